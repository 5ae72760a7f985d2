#pragma once
// The parser with the compiler behind it: after a successful parse the tree is walked
// twice, declaring and then compiling, into the parser's Program; with
// compactLiteralBlocks the blocks of numbers are compiled as they are parsed.

#include <cstdint>
#include <vector>

#include "core/code.h"
#include "frontend/jyx_parser.h"

namespace Karsto {

class JyxCompiler final : public JyxParser {
public:
    using JyxParser::JyxParser;

    void evaluate() override;

private:
    bool literalBlockCode(int32_t skipLevel, uint32_t begin, uint32_t end, const std::vector<PlainWord>& words,
                          Code& code) override;
    Code lrealNegation() override;
};

} // namespace Karsto
