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

#include "codegen/spanned_code.h"
#include "codegen/time_arithmetic.h"
#include "core/code.h"
#include "evaluator/compile_time_evaluation.h"
#include "evaluator/shared_operations.h"
#include "frontend/jyx_parser.h"
#include "frontend/scanner_input.h"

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
    // parts as the items and codes it joins, in order; returns its type. The whole
    // expression spans the word's number offsets, from its first token to its last.
    Type* bracedValue(const PlainWord& word, const std::vector<LineToken>& tokens, std::vector<Code>& parts);

    // The value of a name in a line taken from the text, resolved in the scopes the
    // elements evaluated ahead left, with its items at span: objectValue's code, appended
    // to parts as one or more codes; returns its type. Failures raise as the lookup does.
    Type* lineNameValue(std::string_view text, const CompactSpan& span, std::vector<Code>& parts);
    // arithmeticParts for an operation of a line taken from the text.
    Type* lineOperationParts(Arithmetic operation, Type* left, Type* right, const CompactSpan& span,
                             BinaryParts& parts);
    // The span between two input offsets of the line being compiled, made from its line
    // entry where that holds it.
    SourceSpan lineSpan(uint32_t begin, uint32_t end) const;
    CompactSpan lineCompactSpan(uint32_t begin, uint32_t end) const;
    // Forgets what lines resolved and made: the scopes of the lines after an element may
    // differ, and the types it names may go.
    void forgetLines();

    // The machine of the compile's constant expressions, lent to them while the walks run.
    ConstantMachine constants_;
    std::vector<Code> blockValues_; // scratch of literalBlockCode: the parts of one block
    LineSpans lineSpans_;           // literalBlockCode's: the spans of its words' line
    // The names lineNameValue resolved since the last element, lower-cased, each with
    // the value objectValue made for it the first time; a few suffice for the variables
    // that the lines of a program read.
    struct LineName {
        std::string name;
        ProgramObject* object;
        SpannedCode value; // the value's code
        Type* type;
    };
    static constexpr size_t kLineNamesMax = 16;
    std::vector<LineName> lineNames_;
    // The operations lineOperationParts made since the last element: what arithmeticParts
    // gave for the operation and operand types the first time.
    struct LineOperation {
        Arithmetic operation;
        Type* left;
        Type* right;
        Type* result;
        bool rightFirst;
        SpannedCode firstConversion;
        SpannedCode secondConversion;
        SpannedCode instruction;
    };
    static constexpr size_t kLineOperationsMax = 16;
    std::vector<LineOperation> lineOperations_;
};

} // namespace Karsto
