#pragma once
// The parser with the compiler behind it: after a successful parse the tree is walked
// twice, declaring and then compiling, into the parser's Program; with
// compactLiteralBlocks the program's elements are walked as soon as they are parsed and
// the blocks of numbers, and the lines read straight from the text, compiled at once.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/code.h"
#include "evaluator/compile_time_evaluation.h"
#include "frontend/jyx_parser.h"

namespace Karsto {

class ProgramObject;
class Type;

class JyxCompiler final : public JyxParser {
public:
    using JyxParser::JyxParser;

    void evaluate() override;

private:
    bool literalBlockCode(int32_t skipLevel, uint32_t begin, uint32_t end, const std::vector<PlainWord>& words,
                          const std::vector<LineToken>& tokens, Code& code) override;
    Code lrealNegation() override;
    bool beginAhead() override;
    void declareAhead(AstNode& element) override;
    void compileAhead(AstNode& element) override;

    // The value of a word in braces whose tokens are in `tokens`, as the walks would
    // compile it in the scopes the elements evaluated ahead left: its code appended to
    // parts as the items and codes it joins, in order; returns its type. span becomes the
    // span of the whole expression, which is its word value's too.
    Type* bracedValue(const PlainWord& word, const std::vector<LineToken>& tokens, std::vector<Code>& parts,
                      SourceSpan& span);

    // What a name in a line taken from the text resolves to in the scopes the elements
    // evaluated ahead left; failures raise as the lookup does.
    ProgramObject& lineName(std::string_view text);

    // The machine of the compile's constant expressions, lent to them while the walks run.
    ConstantMachine constants_;
    std::vector<Code> blockValues_; // scratch of literalBlockCode: the parts of one block
    // The names lineName resolved since the last element, lower-cased; a few suffice for
    // the variables that the lines of a program read.
    struct LineName {
        std::string name;
        ProgramObject* object;
    };
    static constexpr size_t kLineNamesMax = 16;
    std::vector<LineName> lineNames_;
};

} // namespace Karsto
