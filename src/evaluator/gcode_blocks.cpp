// G-code blocks: the code that pushes one LREAL per word followed by the block's
// instruction, made in the second walk from the words' values and letters. The words
// themselves keep no records: the block hands the scopes straight to their values. G-code
// expressions compute in the common type of their operands.

#include <algorithm>
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "codegen/cast_emitter.h"
#include "codegen/operation_emitters.h"
#include "codegen/spanned_code.h"
#include "core/constant_factory.h"
#include "core/emitters.h"
#include "core/exception.h"
#include "core/gcode.h"
#include "core/literals.h"
#include "core/name_resolution.h"
#include "core/plain_gcode_line.h"
#include "core/type.h"
#include "evaluator/attribute_access.h"
#include "evaluator/handlers.h"
#include "evaluator/jyx_compiler.h"
#include "evaluator/shared_operations.h"
#include "frontend/ast_arena.h"
#include "frontend/ast_nodes.h"
#include "frontend/grammar_symbols.h"

namespace Karsto::Eval {

namespace {

// The scopes a word value or a G-code operand needs for its names, in either walk; a
// child that names nothing (a number) carries none of them.
template <class R>
void passNameScopes(Evaluator& evaluator, const R& from, AstRecord to) {
    if (evaluator.declaring()) {
        if constexpr (requires { from.classContext; }) {
            inherit(AstAttribute::classContext, to, from.classContext);
            inherit(AstAttribute::functionScope, to, from.functionScope);
        }
        inherit(AstAttribute::typeScope, to, from.typeScope);
    } else {
        inherit(AstAttribute::variableScope, to, from.variableScope);
        if constexpr (requires { from.thisClass; }) inherit(AstAttribute::thisClass, to, from.thisClass);
    }
}


void wordValueOf(Evaluator& evaluator, Parser::AstNode& node, int32_t step, size_t expression) {
    auto& self = node.attributes<AstNode_gvalue>();
    const AstRecord child = childRecord(node, expression);
    if (step == static_cast<int32_t>(expression) - 1) {
        passNameScopes(evaluator, self, child);
    } else if (evaluator.compiling() && step == static_cast<int32_t>(expression)) {
        self.code = gcodeWordValue(attribute(AstAttribute::code, child), attribute(AstAttribute::type, child), node.span());
    }
}

// gexpression and gterm with two operands: both converted to their common type, then
// the operation of that type (the production's row, operatorRuleOf).
template <class R>
void binaryOperation(Evaluator& evaluator, Parser::AstNode& node, int32_t step) {
    auto& self = node.attributes<R>();
    if (step == -1 || step == 1) {
        passNameScopes(evaluator, self, childRecord(node, static_cast<size_t>(step + 1)));
        return;
    }
    if (!evaluator.compiling() || step != 2) return;
    const AstRecord left = childRecord(node, 0);
    const AstRecord right = childRecord(node, 2);
    BinaryParts parts;
    self.type = operatorParts(*operatorRuleOf(node.production()), attribute(AstAttribute::type, left),
                              attribute(AstAttribute::type, right), node.span(), parts);
    self.code = binaryCode(attribute(AstAttribute::code, left), attribute(AstAttribute::code, right), parts);
}

void number(Evaluator& evaluator, Parser::AstNode& node, int32_t step) {
    if (!evaluator.declaring() || step != -1) return;
    auto& self = node.attributes<AstNode_gnumber>();
    // An integer such as 10 is the LREAL 10.0 as well.
    self.type = typeLreal;
    self.code = emitRealLiteral(std::string(node.lexeme(0)), typeLreal, node.span());
}

bool isNumber(const Parser::AstNode& node) {
    const auto production = static_cast<Prod>(node.production());
    return production == Prod::gnumber_0 || production == Prod::gnumber_1;
}

// Calls visit with each word node of the block in source order. The list grows to the
// left, one node per word after the first: down to the first word, then back up.
template <class Visit>
void forEachWord(Parser::AstNode& block, Visit&& visit) {
    Parser::AstNode* list = block.childNode(1);
    Parser::AstNode* node = list;
    while (static_cast<Prod>(node->production()) == Prod::gword_list_1) node = node->childNode(0);
    visit(*node);
    while (node != list) {
        node = node->parent();
        visit(*node->childNode(1));
    }
}

} // namespace

void gstatement_0(Evaluator& evaluator, Parser::AstNode& node, int32_t step) { // empty line
    if (evaluator.compiling() && step == 0) node.attributes<AstNode_gstatement>().code = Code();
}

void gstatement_2_0(Evaluator& evaluator, Parser::AstNode& node, int32_t step) {
    if (step == -1 && node.childNode(0) == nullptr) {
        // Compiled when it was parsed (JyxParser::compactLiteralBlocks): the code is in
        // the record, the words are gone.
        evaluator.passOverChildren = true;
        return;
    }
    auto& self = node.attributes<AstNode_gstatement_2>();
    if (step == -1) {
        // Each value before the walk enters the words: a number needs no scope.
        forEachWord(node, [&](Parser::AstNode& word) {
            Parser::AstNode& value = *word.childNode(1);
            if (!isNumber(value)) passNameScopes(evaluator, self, astRecordOf(value));
        });
        return;
    }
    if (!evaluator.compiling() || step != 1) return;
    // The values left to right, then the instruction that takes them off in reverse.
    GCode block(attribute(AstAttribute::skipLevel, childRecord(node, 0)), node.span());
    Code code;
    forEachWord(node, [&](Parser::AstNode& word) {
        code.append(attribute(AstAttribute::code, childRecord(word, 1)));
        block.addWord(toLowerCopy(word.lexeme(0)));
    });
    code.append(block.code());
    self.code = std::move(code);
}

void gstatement_3_0(Evaluator& evaluator, Parser::AstNode& node, int32_t) { // no skip mark
    if (evaluator.declaring()) node.attributes<AstNode_gstatement_3>().skipLevel = -1;
}

void gstatement_3_1(Evaluator& evaluator, Parser::AstNode& node, int32_t step) { // "/"
    if (evaluator.declaring() && step == 0) node.attributes<AstNode_gstatement_3>().skipLevel = 0;
}

void gstatement_3_2(Evaluator& evaluator, Parser::AstNode& node, int32_t step) { // "/n"
    if (!evaluator.declaring() || step != 1) return;
    node.attributes<AstNode_gstatement_3>().skipLevel = GCode::skipLevelOf(node.lexeme(1));
}

// The block reads its words' letters and values itself.
void gword_list_1(Evaluator&, Parser::AstNode&, int32_t) {}

void gword_0(Evaluator&, Parser::AstNode&, int32_t) {}

void gvalue_1(Evaluator& evaluator, Parser::AstNode& node, int32_t step) { // "-" number
    if (!evaluator.compiling() || step != 1) return;
    node.attributes<AstNode_gvalue>().code =
        attribute(AstAttribute::code, childRecord(node, 1)).concat(emitNeg(typeLreal, node.span()));
}

void gvalue_2(Evaluator& evaluator, Parser::AstNode& node, int32_t step) { // "=" G-code expression
    wordValueOf(evaluator, node, step, 1);
}

void gvalue_3(Evaluator& evaluator, Parser::AstNode& node, int32_t step) { // Structured Text expression
    wordValueOf(evaluator, node, step, 0);
}

void gvalue_4(Evaluator& evaluator, Parser::AstNode& node, int32_t step) { // "=" Structured Text expression
    wordValueOf(evaluator, node, step, 1);
}

void gnumber_0(Evaluator& evaluator, Parser::AstNode& node, int32_t step) { number(evaluator, node, step); }

void gnumber_1(Evaluator& evaluator, Parser::AstNode& node, int32_t step) { number(evaluator, node, step); }

void gexpression_1(Evaluator& evaluator, Parser::AstNode& node, int32_t step) {
    binaryOperation<AstNode_gexpression>(evaluator, node, step);
}

void gexpression_2(Evaluator& evaluator, Parser::AstNode& node, int32_t step) {
    binaryOperation<AstNode_gexpression>(evaluator, node, step);
}

void gterm_1(Evaluator& evaluator, Parser::AstNode& node, int32_t step) {
    binaryOperation<AstNode_gterm>(evaluator, node, step);
}

void gterm_2(Evaluator& evaluator, Parser::AstNode& node, int32_t step) {
    binaryOperation<AstNode_gterm>(evaluator, node, step);
}

void gunary_expression_1(Evaluator& evaluator, Parser::AstNode& node, int32_t step) { // "-" operand
    auto& self = node.attributes<AstNode_gunary_expression>();
    const AstRecord operand = childRecord(node, 1);
    if (step == 0) {
        passNameScopes(evaluator, self, operand);
    } else if (evaluator.compiling() && step == 1) {
        BinaryParts parts;
        self.type = operatorParts(*operatorRuleOf(node.production()), attribute(AstAttribute::type, operand), nullptr,
                                  node.span(), parts);
        self.code = binaryCode(attribute(AstAttribute::code, operand), Code(), parts);
    }
}

void gprimary_expression_1(Evaluator& evaluator, Parser::AstNode& node, int32_t step) { // variable
    auto& self = node.attributes<AstNode_gprimary_expression>();
    const AstRecord variable = childRecord(node, 0);
    if (step == -1) {
        passNameScopes(evaluator, self, variable);
    } else if (evaluator.compiling()) {
        self.type = attribute(AstAttribute::type, variable);
        self.code = gcodeVariableLoad(attribute(AstAttribute::addressCode, variable), self.type, node.span());
    }
}

void gvariable_0(Evaluator& evaluator, Parser::AstNode& node, int32_t step) {
    if (!evaluator.compiling() || step != -1) return;
    auto& self = node.attributes<AstNode_gvariable>();
    // Against the variables in force where the block stands, not the program's last scope.
    Variable* variable =
        ProgramObject::variableOrFail(resolveIdentifier(self.variableScope, self.typeScope, toLowerCopy(node.lexeme(0))));
    TypedCode value = gcodeVariableValue(*variable, node.span());
    self.type = value.type;
    self.addressCode = std::move(value.addressCode);
}

} // namespace Karsto::Eval

namespace Karsto {

Code gcodeWordValue(const Code& code, Type* type, const SourceSpan& span) {
    return code.concat(emitImplicitConversion(type, typeLreal, span));
}

TypedCode gcodeVariableValue(Variable& variable, const SourceSpan& span) {
    TypedCode value;
    value.type = variable.type();
    value.addressCode = variable.addressCode();
    value.addressCode.setSpan(span);
    return value;
}

Code gcodeVariableLoad(const Code& address, Type* type, const SourceSpan& span) {
    return address.concat(emitLd(type, span));
}

bool JyxCompiler::literalBlockCode(int32_t skipLevel, uint32_t begin, uint32_t end,
                                   const std::vector<PlainWord>& words, Code& code) {
    // The values, the same items, spans and order that the word nodes' actions give, then
    // the block's instruction. The block record lives only as long as this call, since the
    // instruction keeps its own copy of the letters and a whole file of such records would
    // stay until the compile ends. Each part joins code only once all are made, so that a
    // block that fails leaves code as it was; joined one by one, they need no sequence of
    // their own on the way.
    std::vector<Code>& values = blockValues_;
    values.clear();
    try {
        const AstArena& arena = *nodeArena;
        lineSpans_ = words.empty() ? LineSpans() : arena.lineSpansOf(begin, words.back().numberEnd);
        // The words lie within the block: their texts are read from its own.
        const std::string_view blockText = arena.textOf(begin, end);
        const auto textOf = [blockText, begin](uint32_t from, uint32_t to) {
            return blockText.substr(from - begin, to - from);
        };
        // The block's span is made last: it ends on the next line, and the spans of the
        // words are found fastest after each other on their own line.
        GCode block(skipLevel, SourceSpan());
        block.words.reserve(words.size());
        for (const PlainWord& word : words) {
            values.push_back(numberConstant(textOf(word.numberBegin, word.numberEnd),
                                            lineCompactSpan(word.numberBegin, word.numberEnd)));
            if (word.negated) values.push_back(emitNeg(typeLreal, lineSpan(word.minus, word.numberEnd)));
            block.addWord(toLowerCopy(textOf(word.letter, word.letterEnd)));
        }
        block.span = arena.spanOf(begin, end);
        values.push_back(block.code());
    } catch (const ExceptionKarsto&) { // a literal out of range among them: the walks report it
        values.clear();
    }
    lineSpans_ = LineSpans(); // it reads the input, which may go before the next line
    if (values.empty()) return false;
    code.appendEach(values);
    return true;
}

Code JyxCompiler::numberConstant(std::string_view text, const CompactSpan& span) {
    // The value the number's action gives (emitRealLiteral).
    return realConstantAt(text, typeLreal, span);
}

SourceSpan JyxCompiler::lineSpan(uint32_t begin, uint32_t end) const {
    const auto from = static_cast<int32_t>(begin);
    const auto to = static_cast<int32_t>(end);
    return lineSpans_.holds(from, to) ? lineSpans_.span(from, to) : nodeArena->spanOf(begin, end);
}

CompactSpan JyxCompiler::lineCompactSpan(uint32_t begin, uint32_t end) const {
    const auto from = static_cast<int32_t>(begin);
    const auto to = static_cast<int32_t>(end);
    return lineSpans_.holds(from, to) ? lineSpans_.compact(from, to) : nodeArena->compactSpanOf(begin, end);
}

Code JyxCompiler::lrealNegation() { return emitNeg(typeLreal, SourceSpan()); }

} // namespace Karsto
