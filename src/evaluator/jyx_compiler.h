#pragma once
// The parser with the compiler behind it: after a successful parse the tree is walked
// twice, declaring and then compiling, into the parser's Program; with
// compactLiteralBlocks the program's elements are walked as soon as they are parsed and
// the blocks of numbers, and the lines read straight from the text, compiled at once.

#include <cstddef>
#include <cstdint>
#include <memory>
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
    explicit JyxCompiler(Scanner* tokenSource);
    ~JyxCompiler() override;

    void evaluate() override;

private:
    class LineBlock;

    bool literalBlockCode(int32_t skipLevel, uint32_t begin, uint32_t end, const std::vector<PlainWord>& words,
                          Code& code) override;
    bool lineBlockCode(const LineToken* tokens, size_t count, uint32_t lineEnd, uint32_t end, Code& code,
                       std::shared_ptr<const LineTemplate>& form) override;
    struct KeptTemplate;
    // What is kept for the line's tokens (their kinds, and their texts but for the numbers
    // a template makes anew), or null; the one found becomes the first.
    const KeptTemplate* keptTemplate(const LineToken* tokens, size_t count);
    // Whether the line's numbers read as the template's constants read them.
    bool numbersRead(const LineTemplate& form, const LineToken* tokens) const;
    // The template of the line whose items are the block's parts, kept for the lines of
    // the same tokens; null, kept so, where an item does not run in a run's place or has
    // a span of no stretch of the line's tokens.
    std::shared_ptr<const LineTemplate> makeTemplate(const LineToken* tokens, size_t count, uint32_t end);
    Code lrealNegation() override;
    bool beginAhead() override;
    void declareAhead(AstNode& element) override;
    void compileAhead(AstNode& element) override;

    // The LREAL constant of a G-code word's number, at span.
    Code numberConstant(std::string_view text, const CompactSpan& span);
    // The span between two input offsets of the line being compiled, made from its line
    // entry where that holds it.
    SourceSpan lineSpan(uint32_t begin, uint32_t end) const;
    CompactSpan lineCompactSpan(uint32_t begin, uint32_t end) const;
    // Forgets what lines resolved and made: the scopes of the lines after an element may
    // differ, and the types it names may go.
    void forgetLines();
    // After an element that declared something: forgets the names lines resolved that now
    // resolve otherwise, and what the operations made.
    void forgetShadowedLines();

    // The machine of the compile's constant expressions, lent to them while the walks run.
    ConstantMachine constants_;
    std::vector<Code> blockValues_; // scratch of the blocks taken from the text: the parts of one block
    LineSpans lineSpans_;           // the spans of the line being compiled
    std::unique_ptr<LineBlock> lineBlock_; // the reader of the lines taken from their tokens
    // The names lines resolved since an element last declared something that hides them,
    // lower-cased, each with the value objectValue made for it the first time: the code of
    // its address (none for a value without storage) and the code that follows it (the
    // load, or the value itself); a few suffice for the variables that the lines of a
    // program read.
    struct LineName {
        std::string name;
        ProgramObject* object;
        Type* type;
        SpannedCode address;
        SpannedCode rest;
    };
    static constexpr size_t kLineNamesMax = 16;
    std::vector<LineName> lineNames_;
    // The operations lines made since an element last declared something: the parts an
    // operator production's rule gave for its operand types the first time.
    struct LineOperation {
        int32_t production;
        Type* left;
        Type* right;
        Type* result;
        bool rightFirst;
        SpannedCode firstConversion;
        SpannedCode secondConversion;
        SpannedCode instruction;
    };
    static constexpr size_t kLineOperationsMax = 32;
    std::vector<LineOperation> lineOperations_;
    // The templates made since an element last declared something, each with what a line
    // must match: the state the elements evaluated ahead stand in, the kinds of its tokens
    // and their texts (empty for a number made anew); without one (null), lines of those
    // tokens are compiled. The one used last first.
    struct KeptTemplate {
        uint16_t aheadState;
        std::vector<uint16_t> kinds;
        std::vector<std::string> texts;
        std::shared_ptr<const LineTemplate> form;
    };
    // A CAM program's braced blocks come in a few dozen shapes (skip marks, feeds and
    // modal words added to some), used in turn: fewer kept would make them again and again.
    static constexpr size_t kTemplatesKept = 32;
    std::vector<KeptTemplate> lineTemplates_;
};

} // namespace Karsto
