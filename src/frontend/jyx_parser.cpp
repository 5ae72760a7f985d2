#include "frontend/jyx_parser.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "core/exception.h"
#include "core/gcode.h"
#include "core/log.h"
#include "core/plain_gcode_line.h"
#include "core/plain_lines.h"
#include "frontend/ast_arena.h"
#include "frontend/ast_node.h"
#include "frontend/ast_nodes.h"
#include "frontend/grammar_symbols.h"
#include "frontend/grammar_tables.h"
#include "frontend/scanner_input.h"

namespace Karsto {

namespace {

// Bytes of text per part of the code of the elements evaluated ahead, about, for the
// room it gets (see takePlainLine).
constexpr size_t kBytesPerPartAhead = 6;

// The deepest stack of states a line taken from its tokens may push (a word nests its
// expression's symbols a dozen deep, and each parenthesis a few more).
constexpr size_t kLineDepthMax = 256;

using Grammar::Action;
using Grammar::actionOf;
using Grammar::targetOf;

// The ACTION entry of a state and a token kind; a kind outside the tables is an error.
inline uint16_t actionAt(uint16_t state, int32_t kind) {
    if (kind < 0 || kind >= Grammar::terminalCount) return 0;
    return Grammar::actionTable[state][kind];
}

} // namespace

JyxParser::JyxParser(Scanner* tokenSource) : scanner(tokenSource) {}

JyxParser::~JyxParser() { reset(); }

void JyxParser::releaseProgram() {
    Program* owned = std::exchange(program, nullptr);
    delete owned;
}

void JyxParser::reset() {
    releaseProgram();
    root = nullptr;
    ahead_.reset(); // its code may hold items that handles own
    aheadNode_ = nullptr;
    aheadError_ = nullptr;
    nodeArena->reset();
    elementHandles.releaseHandles();
    releaseHandles();
}

void JyxParser::clearStack() { std::vector<StackEntry>().swap(stack); }

// The whole tree goes with the arena: what the stack held and whatever it led to.
void JyxParser::abandonTree() {
    clearStack();
    ahead_.reset();
    aheadNode_ = nullptr;
    nodeArena->reset();
}

void JyxParser::parse() {
    reset();
    // The compile's own input answers for spans and texts; other inputs are noted.
    nodeArena->readFrom(dynamic_cast<ScannerInputFile*>(scanner->input));
    openLines_ = nullptr;
    aheadReserved_ = false;
    ahead = Ahead::evaluating;
    linesFromText = 0;
    // Labels made by the second walks take their ids when the parse ends, after every
    // label of the first walks, however the elements' walks interleave.
    LabelIdQueue labelIds;
    labelIds_ = &labelIds;
    struct Forget {
        ~Forget() { parser.labelIds_ = nullptr; }
        JyxParser& parser;
    } forget{*this};
    // Every way out of a parse leaves the stack empty, so it starts empty here.
    stack.push_back({0, AstChild()});
    // The look-ahead as its kind and offsets: the compile's input has every token's text
    // and positions; any other input's tokens are noted as they come, the last one kept
    // whole for a syntax error.
    Scanner::Lexeme token{TokenKind::noMatch, 0, 0}; // outside the try: an allocation
    Token whole;                                     // failure is reported at the look-ahead
    try {
        token = nextLookahead(whole);
        // A line can be taken from its text whenever the elements evaluated ahead stand
        // alone on the stack: after the reductions that joined the element before it.
        const auto takesPlainLine = [&] {
            // Only the elements evaluated ahead on the stack: checked here first, since the
            // parse asks after every reduction.
            return compactLiteralBlocks && stack.size() == 2 && stack[1].child.node() == aheadNode_ &&
                   takePlainLine(token);
        };
        while (true) {
            if (takesPlainLine()) continue;
            // Reduce only while the look-ahead is in the reduction's look-ahead set; the
            // tables have no default reductions, so an error shows in the state reached.
            uint16_t entry = actionAt(stack.back().state, static_cast<int32_t>(token.kind));
            const auto lookaheadBegin = static_cast<uint32_t>(token.begin);
            bool tookLine = false;
            while (actionOf(entry) == Action::reduce) {
                reduce(targetOf(entry), lookaheadBegin);
                if (takesPlainLine()) {
                    tookLine = true; // with another look-ahead: start over
                    break;
                }
                entry = actionAt(stack.back().state, static_cast<int32_t>(token.kind));
            }
            if (tookLine) continue;
            if (actionOf(entry) != Action::shift) throw syntaxError(wholeToken(token, whole));

            // A token is its two offsets; the arena keeps its text and positions.
            stack.push_back({targetOf(entry), AstChild::ofToken(lookaheadBegin, static_cast<uint32_t>(token.end))});
            // The shift of "<end>" is the accept.
            if (token.kind == TokenKind::end) break;
            token = nextLookahead(whole);
        }
    } catch (const std::bad_alloc&) {
        abandonTree();
        throw Exception("Out of memory", wholeToken(token, whole).span);
    } catch (...) {
        abandonTree();
        throw;
    }

    // The augmented start reads root and "<end>": the root is the second entry, the
    // terminal of "<end>" the third.
    if (stack.size() != 3 || stack[1].child.node() == nullptr) {
        const size_t entries = stack.size();
        abandonTree();
        throw std::logic_error("LR tables: accept with a stack of " + std::to_string(entries) + " entries");
    }
    root = stack[1].child.node();
    clearStack();
    if (aheadError_ != nullptr) {
        const std::exception_ptr error = std::exchange(aheadError_, nullptr);
        reset();
        std::rethrow_exception(error);
    }
    if (aheadNode_ != nullptr) {
        // The node's walks pass over it: its record is what the elements left.
        aheadNode_->attributes<AstNode_statement_decl>() = std::move(*ahead_);
    }
    evaluate();
}

void JyxParser::reduce(uint16_t production, uint32_t lookaheadBegin) {
    const Grammar::ProductionInfo& info = Grammar::productionTable[production];
    const size_t length = info.length;
    const size_t size = stack.size();
    // Checked before anything moves, so a broken table leaves the stack intact for the
    // caller to free.
    uint16_t target = length < size ? Grammar::gotoTable[stack[size - 1 - length].state][info.lhs] : 0;
    if (actionOf(target) != Action::shift) {
        throw std::logic_error("LR tables: no state after reducing by production " +
                               std::to_string(production));
    }
    // A forwarding production makes no node: its one child stands for it.
    if (info.forwards) {
        stack.back().state = targetOf(target);
        return;
    }

    // An empty right-hand side spans the empty stretch where the look-ahead begins.
    const StackEntry* first = stack.data() + (size - length);
    const uint32_t begin = length > 0 ? first->child.begin() : lookaheadBegin;
    const uint32_t end = length > 0 ? stack.back().child.end() : lookaheadBegin;
    AstNode* node = nodeArena->newNode(production, begin, end);
    for (size_t i = 0; i < length; ++i) nodeArena->setChild(node, i, first[i].child);
    if (compactLiteralBlocks) {
        const size_t at = size - length;
        if (production == static_cast<uint16_t>(Prod::gstatement_2_0))
            node = compactLiteralBlock(node, at);
        else if ((production == static_cast<uint16_t>(Prod::statement_decl_0) ||
                  production == static_cast<uint16_t>(Prod::statement_decl_1)) &&
                 isProgramElement(at))
            node = takeElement(node);
        if (node == nullptr) {
            // The list below stands in the state that the reductions of the element up to
            // the list would have reached: the goto on the same list from the same state.
            stack.resize(at);
            return;
        }
    }
    stack.resize(size - length);
    stack.push_back({targetOf(target), AstChild::ofNode(node)});
}

Scanner::Lexeme JyxParser::nextLookahead(Token& whole) {
    if (nodeArena->fileInput() != nullptr) return scanner->nextLexeme();
    whole = scanner->nextToken();
    nodeArena->addToken(whole);
    return {whole.kind, whole.span.begin.inputOffset, whole.span.end.inputOffset};
}

namespace {

bool isNumber(const Parser::AstNode& node) {
    const auto production = static_cast<Prod>(node.production());
    return production == Prod::gnumber_0 || production == Prod::gnumber_1;
}

// Fills words with the block's word nodes in source order when every word's value is a
// number or a negated number, the bulk of what CAM systems write ("G1 X5 Z-0.18 F300"),
// and no skip level needs reading. Such a block needs no names, so it can be compiled
// when it is parsed.
bool literalBlock(Parser::AstNode& block, std::vector<Parser::AstNode*>& words) {
    if (static_cast<Prod>(block.childNode(0)->production()) == Prod::gstatement_3_2) return false;
    words.clear();
    Parser::AstNode* list = block.childNode(1);
    while (static_cast<Prod>(list->production()) == Prod::gword_list_1) {
        words.push_back(list->childNode(1));
        list = list->childNode(0);
    }
    words.push_back(list);
    for (Parser::AstNode* word : words) {
        if (static_cast<Prod>(word->production()) != Prod::gword_0) return false;
        const Parser::AstNode& value = *word->childNode(1);
        if (!isNumber(value) && static_cast<Prod>(value.production()) != Prod::gvalue_1) return false;
    }
    std::reverse(words.begin(), words.end());
    return true;
}

} // namespace

bool JyxParser::literalBlockCode(int32_t, uint32_t, uint32_t, const std::vector<PlainWord>&, Code&) { return false; }

bool JyxParser::lineBlockCode(const LineToken*, size_t, uint32_t, uint32_t, Code&,
                              std::shared_ptr<const LineTemplate>&) {
    return false;
}

bool JyxParser::keepsLinesAsText() const {
    return plainLineSource != nullptr && plainLineSource.get() == nodeArena->fileInput();
}

Code JyxParser::lrealNegation() { return Code(); }

bool JyxParser::beginAhead() { return false; }

void JyxParser::declareAhead(AstNode&) {}

void JyxParser::compileAhead(AstNode&) {}

bool JyxParser::compileLiteralBlock(AstNode& block, Code& code) {
    if (!literalBlock(block, blockWords_)) return false;
    // The words as the offsets of their tokens and nodes: a negation's node runs from the
    // minus to the number's end.
    plainWords_.clear();
    for (AstNode* word : blockWords_) {
        AstNode& value = *word->childNode(1);
        const bool negated = !isNumber(value);
        const AstNode& number = negated ? *value.childNode(1) : value;
        const AstChild letter = word->child(0);
        plainWords_.push_back(PlainWord{letter.begin(), letter.end(), value.beginOffset(), negated,
                                        number.beginOffset(), number.endOffset()});
    }
    const int32_t skipLevel = static_cast<Prod>(block.childNode(0)->production()) == Prod::gstatement_3_0 ? -1 : 0;
    return literalBlockCode(skipLevel, block.beginOffset(), block.endOffset(), plainWords_, code);
}

Token JyxParser::wholeToken(const Scanner::Lexeme& token, const Token& whole) const {
    if (nodeArena->fileInput() == nullptr) return whole;
    Token made;
    made.kind = token.kind;
    made.text = nodeArena->textOf(static_cast<uint32_t>(token.begin), static_cast<uint32_t>(token.end));
    made.span = nodeArena->spanOf(static_cast<uint32_t>(token.begin), static_cast<uint32_t>(token.end));
    return made;
}

bool JyxParser::isProgramElement(size_t at) const {
    if (at == 1) return true;
    if (at != 2) return false;
    // Only the program's list stands right above the bottom with an element after it.
    const AstNode* list = stack[1].child.node();
    if (list == nullptr) return false;
    const auto nonterminal = static_cast<Nonterminal>(list->nonterminal());
    return nonterminal == Nonterminal::statement_decl_list || nonterminal == Nonterminal::statement_decl;
}

void JyxParser::extendAhead(uint32_t end) { AstArena::extendEnd(aheadNode_, end); }

Parser::AstNode* JyxParser::takeElement(AstNode* element) {
    // Whatever joins the elements now, the open instruction of plain lines no longer ends them.
    openLines_ = nullptr;
    if (ahead == Ahead::stopped) return element;
    // A step that throws keeps its error and leaves the walks at fallBack.
    const auto fails = [this](auto&& step, Ahead fallBack) {
        try {
            step();
            return false;
        } catch (...) {
            aheadError_ = std::current_exception();
            ahead = fallBack;
            return true;
        }
    };
    if (ahead_ == nullptr) {
        aheadMark_ = nodeArena->mark();
        bool begun = false;
        const auto begin = [&] {
            ahead_ = std::make_unique<AstNode_statement_decl>();
            begun = beginAhead();
        };
        if (fails(begin, Ahead::stopped)) return element;
        if (!begun) {
            // Nothing is evaluated ahead: the whole tree stays for the walks.
            ahead_.reset();
            ahead = Ahead::stopped;
            return element;
        }
    }
    // An element that fails is walked no more and stays as it is. A second walk's error
    // is the one to report unless a first walk after it fails.
    if (fails([&] { declareAhead(*element); }, Ahead::stopped)) return element;
    if (ahead == Ahead::declaring) return element;
    if (fails([&] { compileAhead(*element); }, Ahead::declaring)) return element;
    const uint32_t end = element->endOffset();
    // Everything cut since the node of the elements is this element's.
    nodeArena->rollBack(aheadMark_);
    if (aheadNode_ != nullptr) {
        extendAhead(end);
        return nullptr;
    }
    // A statement's node: its walks pass over a node without its child.
    aheadNode_ = nodeArena->newNode(static_cast<int32_t>(Prod::statement_decl_0), element->beginOffset(), end);
    aheadMark_ = nodeArena->mark();
    return aheadNode_;
}

Parser::AstNode* JyxParser::compactLiteralBlock(AstNode* block, size_t at) {
    // Whatever joins the elements now, the open instruction of plain lines no longer ends them.
    openLines_ = nullptr;
    // The block's first node, its skip mark, was cut first: from there on the arena
    // holds the block's subtree and nothing else.
    AstNode* first = block->childNode(0);
    Code code;
    if (first == nullptr || !compileLiteralBlock(*block, code)) return block;
    const int32_t production = block->production();
    const uint32_t begin = block->beginOffset();
    const uint32_t end = block->endOffset();
    const AstChild lineEnd = block->child(2);
    if (at == 2 && ahead == Ahead::evaluating && aheadNode_ != nullptr && stack[1].child.node() == aheadNode_) {
        // An element after the ones evaluated ahead: its walks would only hand on this code.
        nodeArena->rollBack(aheadMark_);
        ahead_->code.append(std::move(code));
        extendAhead(end);
        return nullptr;
    }
    if (!nodeArena->rollBackTo(first)) return block;
    AstNode* compact = nodeArena->newNode(production, begin, end);
    nodeArena->setChild(compact, 2, lineEnd);
    compact->attributes<AstNode_gstatement_2>().code = std::move(code);
    return compact;
}

namespace {

bool isLineEnd(char c) { return c == '\n' || c == '\r'; }

// The offset of the first line end at or after from, or the text's size.
size_t lineEndFrom(std::string_view text, size_t from) {
    const char* begin = text.data() + from;
    const size_t rest = text.size() - from;
    const auto* newline = static_cast<const char*>(std::memchr(begin, '\n', rest));
    const size_t limit = newline != nullptr ? static_cast<size_t>(newline - begin) : rest;
    const auto* carriageReturn = static_cast<const char*>(std::memchr(begin, '\r', limit));
    return from + (carriageReturn != nullptr ? static_cast<size_t>(carriageReturn - begin) : limit);
}

} // namespace

bool JyxParser::takePlainLine(Scanner::Lexeme& lookahead) {
    const ScannerInputFile* input = nodeArena->fileInput();
    if (input == nullptr || scanner->mode != ScannerMode::gcode || stack.size() != 2 || aheadNode_ == nullptr ||
        stack[1].child.node() != aheadNode_ || ahead != Ahead::evaluating)
        return false;
    if (lookahead.kind != TokenKind::gcodeAddress && lookahead.kind != TokenKind::gcodeDivide &&
        lookahead.kind != TokenKind::newline)
        return false;
    // Where the look-ahead reduces what stands on the stack first (the element before it
    // joining the others), the line is taken after those reductions.
    const uint16_t entry = actionAt(stack[1].state, static_cast<int32_t>(lookahead.kind));
    if (actionOf(entry) == Action::reduce && Grammar::productionTable[targetOf(entry)].length > 0) return false;
    const std::string& text = input->expandedText();
    const auto lookaheadEnd = static_cast<size_t>(lookahead.end);
    size_t end = 0;
    if (!takeLineAt(static_cast<size_t>(lookahead.begin), lookaheadEnd, end)) return false;
    ++linesFromText;
    // The next line's first token would be the next look-ahead, and the elements would
    // still stand alone on the stack: this same call would follow. Such lines are taken
    // here, without their first token.
    for (size_t after = 0; end < text.size() && takeLineAt(end, end, after); ++linesFromText) end = after;
    // Lines taken from the text are most of a large file: the code they join gets room
    // for a part per few bytes of the text still to come (a braced block makes a dozen or
    // more parts, a run of plain lines one), so that it is not copied each time it
    // doubles. Pages of that room that no part reaches are never touched.
    if (!aheadReserved_) aheadReserved_ = ahead_->code.reserveParts((text.size() - end) / kBytesPerPartAhead);
    extendAhead(static_cast<uint32_t>(end));
    // The scanner stands after the look-ahead, inside the first line: on past the last
    // line's line ends.
    scanner->input->advance(static_cast<int32_t>(end - lookaheadEnd));
    lookahead = scanner->nextLexeme();
    return true;
}

bool JyxParser::takeLineAt(size_t begin, size_t tokenEnd, size_t& end) {
    const std::string& text = nodeArena->fileInput()->expandedText();
    const size_t size = text.size();
    size_t first = begin;
    while (first < size && (text[first] == ' ' || text[first] == '\t')) ++first;
    const std::string_view rest = std::string_view(text).substr(first);
    PlainLineCheck check;
    const size_t length = checkPlainGcodeLine(rest, check);
    const bool read = length != std::string_view::npos;
    const bool plain = read && check.words > 0;
    // Any other line through the scanner's rules, up to its first line end: a block or
    // an empty line never reaches past it.
    const size_t lineEnd = read ? first + length : lineEndFrom(text, first);
    if (lineEnd == size) return false;
    end = lineEnd;
    while (end < size && isLineEnd(text[end])) ++end;
    if (end < tokenEnd || (plain && end == tokenEnd)) return false;
    // An empty line (blanks and comments) is an empty statement, which adds no code: an
    // open run of plain lines goes on past it.
    if (read && !plain) return true;
    if (!plain) {
        // Any other line token by token with the scanner's rules, up to its line end.
        const size_t count = Scanner::matchLine(rest, lineEnd - first, first, lineTokens_);
        const LineToken& head = lineTokens_.front();
        if (head.braceOpened || head.braceClosed || lineTokens_[count - 1].kind != TokenKind::end) return false;
        if (head.kind == TokenKind::end) return true; // an empty line too, read by the scanner's rules
        // Else a block or nothing taken here: a statement, say.
        if (head.kind != TokenKind::gcodeAddress && head.kind != TokenKind::gcodeDivide) return false;
        // Else the parse of its tokens meets the error in its turn.
        std::shared_ptr<const LineTemplate> form;
        Code& code = ahead_->code;
        if (!lineBlockCode(lineTokens_.data(), count, static_cast<uint32_t>(lineEnd), static_cast<uint32_t>(end), code,
                           form))
            return false;
        if (form == nullptr) {
            openLines_ = nullptr;
            return true;
        }
        // The tokens' offsets, the line's end last, for the template's spans.
        templateTokens_.clear();
        for (size_t i = 0; i + 1 < count; ++i) templateTokens_.push_back({lineTokens_[i].begin, lineTokens_[i].end});
        templateTokens_.push_back({static_cast<uint32_t>(lineEnd), static_cast<uint32_t>(lineEnd)});
        keepPlainLine(head.begin, static_cast<uint32_t>(end), std::move(form));
        return true;
    }
    if (plainLineSource != nullptr && plainLineSource.get() == nodeArena->fileInput() &&
        check.longestNumber <= kPlainNumberLengthMax) {
        keepPlainLine(static_cast<uint32_t>(first + check.blockBegin), static_cast<uint32_t>(end));
        return true;
    }
    PlainSkipMark skip;
    readPlainGcodeLine(rest, kPlainSourceLine, lineWords_, skip);
    int32_t skipLevel = -1;
    try {
        skipLevel = skip.level(rest);
    } catch (const ExceptionKarsto&) {
        return false; // out of range: the parse meets the error in its turn
    }
    plainWords_.clear();
    for (const PlainGcodeWord& word : lineWords_) {
        const auto at = [first](size_t offset) { return static_cast<uint32_t>(first + offset); };
        plainWords_.push_back(PlainWord{at(word.letter), at(word.letter + 1), at(word.minus), word.negated,
                                        at(word.numberBegin), at(word.numberEnd)});
    }
    begin = first + check.blockBegin; // after any comment
    openLines_ = nullptr;
    // Else the parse of its tokens meets the error in its turn.
    return literalBlockCode(skipLevel, static_cast<uint32_t>(begin), static_cast<uint32_t>(end), plainWords_,
                            ahead_->code);
}

bool JyxParser::readLineSymbols(const LineToken* tokens, size_t count, uint32_t lineEnd, LineReader& reader) {
    const uint16_t aheadState = stack[1].state;
    const auto sameKinds = [&](const LineShape& shape) {
        if (shape.aheadState != aheadState || shape.kinds.size() != count) return false;
        for (size_t i = 0; i < count; ++i)
            if (shape.kinds[i] != static_cast<uint16_t>(tokens[i].kind)) return false;
        return true;
    };
    const size_t kept = std::min(lineShapesMade_, kLineShapesKept);
    for (size_t k = 0; k < kept; ++k) {
        const LineShape& shape = lineShapes_[k];
        if (!sameKinds(shape)) continue;
        // The steps the tables gave for these kinds, without the tables.
        size_t i = 0;
        for (const uint16_t step : shape.steps) {
            if (step == kShiftStep) {
                reader.shift(tokens[i++]);
            } else {
                const uint32_t begin = i + 1 == count ? lineEnd : tokens[i].begin;
                if (!reader.reduce(step, Grammar::productionTable[step].length, begin)) return false;
            }
        }
        return true;
    }

    // The states of the stack as the parse has it, the elements evaluated ahead alone on it,
    // and those the line's symbols push above them: a line nested deeper is parsed.
    LineShape& made = lineShapeMade_;
    made.aheadState = aheadState;
    made.kinds.clear();
    made.steps.clear();
    std::array<uint16_t, kLineDepthMax> states;
    states[0] = stack[0].state;
    states[1] = aheadState;
    constexpr size_t kBelow = 2;
    size_t top = kBelow - 1;
    for (size_t i = 0; i < count; ++i) {
        const LineToken& token = tokens[i];
        made.kinds.push_back(static_cast<uint16_t>(token.kind));
        const bool last = i + 1 == count;
        // The line's last token, its end, is the line end the parse would read there.
        const auto kind = static_cast<size_t>(last ? TokenKind::newline : token.kind);
        if (kind >= static_cast<size_t>(Grammar::terminalCount)) return false;
        const uint32_t begin = last ? lineEnd : token.begin;
        uint16_t entry = Grammar::actionTable[states[top]][kind];
        while (actionOf(entry) == Action::reduce) {
            const uint16_t production = targetOf(entry);
            const Grammar::ProductionInfo& info = Grammar::productionTable[production];
            // Nothing of the line reduces together with what stands below it.
            if (info.length + kBelow > top + 1) return false;
            if (!info.forwards) {
                if (!reader.reduce(production, info.length, begin)) return false;
                made.steps.push_back(production);
            }
            top -= info.length;
            const uint16_t target = Grammar::gotoTable[states[top]][info.lhs];
            if (actionOf(target) != Action::shift) return false;
            states[++top] = targetOf(target);
            entry = Grammar::actionTable[states[top]][kind];
        }
        if (actionOf(entry) != Action::shift) return false;
        if (last) {
            std::swap(lineShapes_[lineShapesMade_++ % kLineShapesKept], made);
            return true;
        }
        if (top + 1 == kLineDepthMax) return false;
        reader.shift(token);
        made.steps.push_back(kShiftStep);
        states[++top] = targetOf(entry);
    }
    return false;
}

void JyxParser::keepPlainLine(uint32_t begin, uint32_t end, std::shared_ptr<const LineTemplate> form) {
    if (openLines_ != nullptr) {
        // Only empty lines between the open instruction's last line and this one: what
        // its reader passes over.
        const std::string_view text = nodeArena->fileInput()->expandedText();
        const uint32_t at = openLines_->end();
        if (at <= begin && at + plainGapLength(text.substr(at, begin - at)) == begin) {
            if (form != nullptr)
                openLines_->extendWithTemplate(begin, end, std::move(form), templateTokens_);
            else
                openLines_->extendTo(end);
            return;
        }
    }
    ahead_->code.append(plainLinesCode(begin, end));
    if (form != nullptr) openLines_->extendWithTemplate(begin, end, std::move(form), templateTokens_);
}

Code JyxParser::plainLinesCode(uint32_t begin, uint32_t end) {
    if (plainNegation_.node() == nullptr) plainNegation_ = lrealNegation();
    auto* lines = new CmdPlainLines(plainLineSource, begin, end, plainNegation_);
    Code code(lines);
    lines->setSpan(nodeArena->spanOf(begin, end));
    openLines_ = lines;
    return code;
}

bool JyxParser::isExpected(int32_t kind) const {
    if (stack.empty()) return false;
    // The stack as the reductions would leave it: the real entries below `base`, then
    // the states the reductions pushed. Nothing is copied and nothing written.
    size_t base = stack.size();
    std::vector<uint16_t> pushed;
    auto top = [&] { return pushed.empty() ? stack[base - 1].state : pushed.back(); };
    while (true) {
        uint16_t entry = actionAt(top(), kind);
        if (actionOf(entry) != Action::reduce) return actionOf(entry) == Action::shift;
        const Grammar::ProductionInfo& info = Grammar::productionTable[targetOf(entry)];
        size_t length = info.length;
        size_t fromPushed = std::min(length, pushed.size());
        pushed.resize(pushed.size() - fromPushed);
        length -= fromPushed;
        if (length >= base) return false;
        base -= length;
        uint16_t target = Grammar::gotoTable[top()][info.lhs];
        if (actionOf(target) != Action::shift) return false;
        pushed.push_back(targetOf(target));
    }
}

std::string JyxParser::expectedText(std::span<const int32_t> kinds) {
    // Each notation has kinds of its own for the same characters ('-' in a G-code word
    // and in Structured Text) and the keyword AND reads as '&': the reader sees one
    // token, so the list names it once, where its first kind stands.
    std::vector<std::string> names;
    for (const int32_t kind : kinds) {
        std::string name = Scanner::tokenName(kind);
        if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(std::move(name));
    }
    std::string text;
    for (size_t i = 0; i < names.size(); ++i) {
        if (i > 0) text += i + 1 == names.size() ? " or " : ", ";
        text += names[i];
    }
    return text;
}

Parser::Exception JyxParser::syntaxError(const Token& token) const {
    std::vector<int32_t> expected;
    for (int32_t k = 0; k < Grammar::terminalCount; ++k) {
        if (isExpected(k)) expected.push_back(k);
    }
    // A G-code line end is a token of its own: written as \xHH, it keeps the message on
    // one line.
    std::string message = "Unexpected '" + printableText(token.text) + "'.";
    if (!expected.empty()) message += " Expected " + expectedText(expected);
    return Exception(std::move(message), token.span);
}

} // namespace Karsto
