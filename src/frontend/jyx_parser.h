#pragma once
// The parser of the Jyx language: drives the generated LALR(1) tables over the
// scanner's tokens, builds the syntax tree, reports the first syntax error with the
// tokens that would have been accepted, and hands a complete tree to the evaluator.
// What the compiler does with the parse is left to a subclass (JyxCompiler in
// src/evaluator), so that this library does not depend on the compiler.

#include <array>
#include <cstdint>
#include <exception>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/code.h"
#include "core/plain_gcode_line.h"
#include "core/plain_lines.h"
#include "core/program.h"
#include "core/symbol_tables.h"
#include "frontend/ast_arena.h"
#include "frontend/parser.h"
#include "frontend/scanner.h"

namespace Karsto {

class ScannerInputFile;
struct AstNode_statement_decl;

class JyxParser : public Parser {
public:
    // The scanner is not owned; it lives beside the parser, in G-code mode.
    explicit JyxParser(Scanner* tokenSource);
    // Resets (program, tree, then every registered object), then the symbol tables go.
    ~JyxParser() override;

    // Resets, parses the whole input into `root` and calls `evaluate` once on success.
    // Throws Parser::Exception on the first syntax error, with the stack empty and no
    // tree; exceptions of the evaluator pass unchanged and leave everything owned.
    // Over a ScannerInputFile the tree reads its spans and token texts from that input:
    // it must stay (as the compile driver keeps it beside the parser) while the tree is
    // read. Other inputs are not read again.
    void parse() override;
    // Deletes the program, if any.
    void releaseProgram() override;
    // What follows a successful parse: the compiler walks the tree twice, declaring and
    // then compiling, and leaves the Program; a parser that only parses (tests,
    // benchmarks) does what it needs.
    virtual void evaluate() = 0;

    // Whether a token of that kind would be shifted now, after the reductions it
    // causes. Works on a view of the stack: the stack itself is left as it is.
    bool isExpected(int32_t kind) const;
    // What a syntax error lists as expected for these kinds, in their order: their
    // display names joined as "a, b or c", each name once where several kinds share it.
    static std::string expectedText(std::span<const int32_t> kinds);
    // Releases the program, frees the tree (with its attribute records) and deletes every
    // registered object, first registered first.
    void reset();

    // Whether the program is evaluated as it is parsed. Each element of the program's own
    // list (a statement or a declaration outside any other) is walked twice, declaring
    // and compiling, as soon as it is reduced, and its subtree is given up: one node of
    // the list stands for every element before, its record holding their code and the
    // scopes they leave, and the last walks at the end of the parse find only that node.
    // The program is the one two walks over the whole tree make: an element sees the
    // declarations before it and no others, labels are numbered as if every first walk
    // came first (LabelIdQueue), and the first error of an element is reported when the
    // parse ends, unless a syntax error, or a declaration's error after it where the
    // element failed to compile, is the one the whole walks would report. A G-code block
    // whose words are all numbers is compiled right when it is reduced, without walks;
    // elsewhere than in the program's own list its node stays, with the code in its
    // attribute record and no children but its line end. CAM programs are made of such
    // blocks, whose word nodes and records would be most of the tree. Off by default,
    // so that a parse alone yields the whole tree.
    bool compactLiteralBlocks = false;
    // With compactLiteralBlocks, the input being parsed, shared: then the plain lines that
    // join a run are not compiled but kept as their text, which one instruction reads as
    // it runs (CmdPlainLines); the program shares the input and must not outlive what
    // the pointer's owner keeps alive. Null (the default): plain lines are compiled.
    std::shared_ptr<const ScannerInputFile> plainLineSource;

    // Lines the last parse took straight from their text (takePlainLine), blocks and empty
    // lines alike: for tests and fuzz targets, which check that a line did take that way.
    int64_t linesFromText = 0;

    // Objects that only the two walks of one element need (a call's argument list): the
    // compile driver frees them once the element is compiled ahead, instead of keeping
    // them with the program's declarations to the end. What an element leaves here that
    // is not compiled ahead waits for reset.
    HandleOwner elementHandles;

    // The context of the program's elements where they were evaluated as they were
    // parsed (its global area and root namespace stand for the program's); else null.
    const AstNode_statement_decl* programContext() const { return ahead_.get(); }

    Scanner* scanner;           // not owned
    Program* program = nullptr; // owned; set by the evaluator
    // Filled by the compile driver before `parse`; survive every reset and go after
    // everything the compile registered, whose destructors may still look names up.
    SymbolTables symbols;

protected:
    // One word of a block of numbers, as input offsets: its address, its minus sign (if
    // negated) and its number.
    struct PlainWord {
        uint32_t letter;
        uint32_t letterEnd;
        uint32_t minus;
        bool negated;
        uint32_t numberBegin;
        uint32_t numberEnd;
    };
    // A token of a line, as the scanner read it from the line.
    using LineToken = Scanner::LineLexeme;

    // What reads the symbols of a line as readLineSymbols drives the parse tables over its
    // tokens: the values of the tokens and of what they reduce to, on a stack of its own
    // beside the states.
    class LineReader {
    public:
        virtual ~LineReader() = default;
        // The token is shifted.
        virtual void shift(const LineToken& token) = 0;
        // A reduction by a production that makes a node: its right-hand side is the last
        // length symbols; an empty one spans the empty stretch at lookaheadBegin. A
        // forwarding production is no call: its one symbol stands for it. False where the
        // line is not read this way.
        virtual bool reduce(uint16_t production, size_t length, uint32_t lookaheadBegin) = 0;
    };

    // The compiler's part of compactLiteralBlocks. A parser without a compiler keeps the
    // defaults, which evaluate no element ahead and compile no block: the whole tree
    // stays, and with nothing evaluated ahead no line is taken from its text either.
    // Appends to code the code of the block with that skip level between the input offsets
    // begin and end, whose words are `words` (numbers, or expressions in braces whose
    // tokens are in `tokens`, compiled in the scopes the elements evaluated ahead left),
    // the one its nodes' actions and the walks would give; for a parsed block of numbers
    // and a line read from the text alike. False, with code left as it was, where the
    // block is to be parsed and walked instead (it fails there in its turn when its
    // compile fails).
    virtual bool literalBlockCode(int32_t skipLevel, uint32_t begin, uint32_t end,
                                  const std::vector<PlainWord>& words, Code& code);
    // Appends to code the code of the block that the tokens of a line are (the last one
    // its end, at offset lineEnd; its line ends end at end), as the parse of its tokens and
    // the walks, in the scopes the elements evaluated ahead left, would give. False, with
    // code left as it was, where the line is to be parsed and walked instead. Where the
    // lines are kept as their text (keepsLinesAsText) it may instead give the line's items
    // as a template of them, code left as it was: the line then joins a run of plain lines
    // as its text, read through the template as it runs.
    virtual bool lineBlockCode(const LineToken* tokens, size_t count, uint32_t lineEnd, uint32_t end, Code& code,
                               std::shared_ptr<const LineTemplate>& form);
    // Whether plain lines that join a run are kept as their text (plainLineSource).
    bool keepsLinesAsText() const;
    // Drives the parse tables over the tokens of a line (the last one its end, at offset
    // lineEnd) from the elements evaluated ahead alone on the stack, as the parse would
    // read them, the reader taking each shift and each reduction: true where the line end
    // would be shifted next, what the tokens reduced to standing above those elements. The
    // stack itself is left as it is. The shifts and reductions follow from the kinds of
    // the tokens alone: those of the last few lines of other kinds are kept and taken again
    // without the tables for a line of the same kinds.
    bool readLineSymbols(const LineToken* tokens, size_t count, uint32_t lineEnd, LineReader& reader);
    // The LREAL negation that plain lines kept as their text run for a minus sign.
    virtual Code lrealNegation();
    // The program's context for its elements, made before the first of them is walked
    // (its global area and root namespace, the scopes of the symbol tables), into the
    // fresh ahead_. False where no element is to be evaluated ahead.
    virtual bool beginAhead();
    // Called only after beginAhead gave true. The first walk of the element with the
    // context and the scopes the elements before left in ahead_, which then holds the
    // ones it leaves; and the second walk, with the function bodies so far, its code and
    // bodies then joining ahead_'s. An error passes unchanged.
    virtual void declareAhead(AstNode& element);
    virtual void compileAhead(AstNode& element);

    // The elements' context and what the elements evaluated so far left: the record of
    // the list that stands for them. Null before the first element.
    std::unique_ptr<AstNode_statement_decl> ahead_;
    LabelIdQueue* labelIds_ = nullptr; // the parse's, while it runs

private:
    // The code of a block node whose words are all numbers, as the walks would compile
    // it. False, with code left empty, for any other block and for one whose compile
    // fails: that one is walked and fails in its turn.
    bool compileLiteralBlock(AstNode& block, Code& code);
    // What stands for a just-reduced block at stack position `at`: a compacted node where
    // the block compiles, else the block itself; null where the block is an element of
    // the program's own list after the ones evaluated ahead, whose code it joined, so
    // that nothing is to be pushed.
    AstNode* compactLiteralBlock(AstNode* block, size_t at);
    // Whether a node reduced at stack position `at` is an element of the program's own
    // list: the first one, or one after the list.
    bool isProgramElement(size_t at) const;
    // What stands for a just-reduced element of the program's own list: the node of the
    // elements evaluated ahead, made from this first one; null where the element joined
    // them, so that nothing is to be pushed; the element itself once an element failed
    // or where nothing is evaluated ahead.
    AstNode* takeElement(AstNode* element);
    // The node of the elements evaluated ahead, given their span up to end.
    void extendAhead(uint32_t end);

    // With the look-ahead at the start of a line (an address letter, a skip mark or the
    // line end of an empty line) and the elements evaluated ahead alone on the stack:
    // when the look-ahead's line is a block (of numbers, G-code expressions after "=" or
    // expressions in braces, with any skip mark, comments, blanks and tabs) that the
    // compiler takes from its tokens, or an empty line, its code joins theirs straight
    // from the text,
    // as the parse of its tokens and the walks would have added it; so do the lines after
    // it that are read the same way, and the token after the last one's line ends becomes
    // the look-ahead. False, with nothing read, for any other line.
    bool takePlainLine(Scanner::Lexeme& lookahead);
    // The line from offset begin, joined to the elements evaluated ahead, with end then
    // after its line ends; false, with nothing joined, for a line not read that way, one
    // that ends within the first token (which ends at tokenEnd) or fails to compile. A
    // plain line (letters, numbers of digits and at most one point, minus signs, blanks
    // and tabs) is kept as its text with plainLineSource; any other is compiled.
    bool takeLineAt(size_t begin, size_t tokenEnd, size_t& end);
    // A new instruction for the plain line between the input offsets begin and end,
    // which becomes the open one (openLines_).
    Code plainLinesCode(uint32_t begin, uint32_t end);
    // Joins the plain line between begin and end, kept as its text, to the elements
    // evaluated ahead: to the open instruction of plain lines where only blanks part
    // them, else as a new one. With a template, the line, whose tokens are in
    // templateTokens_, is read through it.
    void keepPlainLine(uint32_t begin, uint32_t end, std::shared_ptr<const LineTemplate> form = nullptr);

    // The next look-ahead: from the compile's input, whose text and positions answer for
    // it, only its kind and offsets; from any other input the whole token, noted by the
    // arena and kept in whole.
    Scanner::Lexeme nextLookahead(Token& whole);
    // The whole token of a look-ahead, for the messages of a syntax error.
    Token wholeToken(const Scanner::Lexeme& token, const Token& whole) const;
    // Reduces by production p on the stack; an empty right-hand side spans the empty
    // stretch at the look-ahead's begin (an offset in the expanded input).
    void reduce(uint16_t production, uint32_t lookaheadBegin);
    // The syntax error at this token: what would have been accepted instead.
    Exception syntaxError(const Token& token) const;
    void clearStack();
    // Empties the stack and frees every node made so far.
    void abandonTree();

    // The evaluation of the program's elements as they are parsed: going on, only
    // declaring (after an element failed to compile: a declaration's error after it is
    // the one to report), or stopped (after an element failed to declare).
    enum class Ahead : uint8_t { evaluating, declaring, stopped };
    Ahead ahead = Ahead::evaluating;
    AstNode* aheadNode_ = nullptr; // the node that stands for the elements evaluated ahead on the stack
    AstArena::Mark aheadMark_{};   // the arena after that node: elements after it are cut later
    std::exception_ptr aheadError_; // the error to report once the parse succeeded

    std::vector<AstNode*> blockWords_; // scratch of compileLiteralBlock
    std::vector<PlainWord> plainWords_; // scratch of compileLiteralBlock and takePlainLine
    // Scratch of takePlainLine: the tokens of a line read with the scanner's rules (a
    // buffer that only grows; matchLine tells how many it read).
    std::vector<LineToken> lineTokens_;
    std::vector<LineTemplateToken> templateTokens_; // scratch of takePlainLine
    // What readLineSymbols read for a line of these token kinds from that state of the
    // elements evaluated ahead: its steps in order, each a production reduced by or a
    // shift of the next token (kShiftStep).
    struct LineShape {
        uint16_t aheadState = 0;
        std::vector<uint16_t> kinds;
        std::vector<uint16_t> steps;
    };
    static constexpr uint16_t kShiftStep = 0xFFFF;
    static constexpr size_t kLineShapesKept = 8;
    std::array<LineShape, kLineShapesKept> lineShapes_;
    size_t lineShapesMade_ = 0; // the next one made replaces the oldest
    LineShape lineShapeMade_;   // scratch: the shape being read
    std::vector<PlainGcodeWord> lineWords_; // scratch of takePlainLine
    // The instruction of plain lines that ends the code of the elements evaluated ahead,
    // while the next plain line may join it; null once anything else joined them.
    CmdPlainLines* openLines_ = nullptr;
    // Whether the code of the elements evaluated ahead has room for a whole file's items.
    bool aheadReserved_ = false;
    Code plainNegation_; // the LREAL negation every instruction of plain lines shares
};

} // namespace Karsto
