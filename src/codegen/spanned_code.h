#pragma once
// Code made once for one span that stands for the same code made for any other span: its
// items copied, each given the other span. That holds only where every item carried the
// span the code was made with and none is a label (whose copy would be another target):
// an emitter that leaves an item without a span, or gives it another one, makes code
// that is not reusable, and such code is to be made anew for each span.

#include <vector>

#include "core/code.h"
#include "core/source_span.h"

namespace Karsto {

class SpannedCode {
public:
    SpannedCode() = default;
    // code as its emitter made it for span.
    SpannedCode(Code code, const SourceSpan& span);

    bool reusable() const { return reusable_; }
    // Fresh copies of the items in order, each with span: what the emitter would make
    // for it. Only for a reusable code. Inline for the common codes of none or one item:
    // an operation's parts are copied so three at a time.
    Code at(const CompactSpan& span) const {
        if (items_.empty()) return Code();
        if (items_.size() == 1) return Code(static_cast<const CodeItem*>(items_.front().node())->cloneAt(span));
        return joinedAt(span);
    }
    // The same copies, each appended to parts as a code of its own.
    void appendTo(std::vector<Code>& parts, const CompactSpan& span) const;

private:
    // at's copies of several items, joined as the emitters join theirs.
    Code joinedAt(const CompactSpan& span) const;

    std::vector<Code> items_; // the code's items in order, each held on its own
    bool reusable_ = true;
};

} // namespace Karsto
