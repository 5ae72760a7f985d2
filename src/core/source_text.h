#pragma once
// The include-expanded text of a compile's input, for what reads it again once the
// compile is over: plain G-code lines kept as their text read their words from it as
// they run and locate their items through it.

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/source_span.h"

namespace Karsto {

class SourceText {
public:
    virtual ~SourceText() = default;

    // Must not change while anything reads it.
    virtual const std::string& expandedText() const = 0;
    // The position of an offset in the expanded text. hint is the caller's own memory of
    // the line entry found last (start at 0): readers that share the text ask in turn.
    virtual SourcePosition positionAt(int32_t offset, size_t& hint) const = 0;

protected:
    SourceText() = default;
    SourceText(const SourceText&) = default;
    SourceText& operator=(const SourceText&) = default;
};

} // namespace Karsto
