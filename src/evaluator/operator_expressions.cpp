// Operator expressions and parentheses: the first walk only hands its context to the
// operands; the second computes each operator's type and code after both operands, by
// the operator's row (operatorRuleOf), which lines taken from their text read as well.
// Operands are evaluated left to right, each followed by its implicit conversion, the
// operator's instruction last; nothing short-circuits. The actions are those constant
// expressions use as well (operator_actions.h), computed in the second walk; only the
// arithmetic operators differ, which here also take durations and dates.

#include <array>
#include <cstddef>
#include <utility>

#include "codegen/cast_emitter.h"
#include "codegen/operation_emitters.h"
#include "codegen/time_arithmetic.h"
#include "core/type.h"
#include "evaluator/attribute_access.h"
#include "evaluator/handlers.h"
#include "evaluator/operator_actions.h"
#include "evaluator/shared_operations.h"
#include "frontend/grammar_symbols.h"
#include "frontend/grammar_tables.h"

namespace Karsto::Eval {

namespace {

// Ordinary expressions compute their type and code in the second walk. In the first walk these
// actions only hand the declaring context down through passToOperand.
constexpr Walk kComputing = Walk::compile;

// A binary operator: its rule makes the parts around the operands' code.
template <class R>
void binaryOperator(Evaluator& evaluator, Parser::AstNode& node, int32_t step) {
    auto& self = node.attributes<R>();
    // binaryOperandsDone passes the context to the left operand at step -1 and to the right
    // operand at step 1, the operator being child 1. It returns true only in the compile walk at
    // step 2, once both operands carry their type and code.
    if (!binaryOperandsDone<kComputing>(evaluator, self, node, step)) return;
    const AstRecord left = childRecord(node, 0);
    const AstRecord right = childRecord(node, 2);
    BinaryParts parts;
    Type* common = nullptr;
    // The rule is looked up by production and dereferenced as found, so every production routed
    // here needs a row in kOperatorRows. The rule's shape picks how the types combine, and common
    // receives the type the operands were brought to.
    self.type = operatorParts(*operatorRuleOf(node.production()), attribute(AstAttribute::type, left),
                              attribute(AstAttribute::type, right), node.span(), parts, &common);
    // Only records that declare operandType take this branch; for other records it is discarded at
    // compile time. For a comparison, self.type is BOOL while operandType keeps the type the
    // operands were compared in.
    if constexpr (requires { self.operandType; }) {
        if (operatorRuleOf(node.production())->shape == OperatorShape::comparison) self.operandType = common;
    }
    // An operator's result has no address, so it cannot be assigned to or taken by REF, unlike a
    // parenthesised variable.
    self.addressCode = Code();
    self.code = binaryCode(attribute(AstAttribute::code, left), attribute(AstAttribute::code, right), parts);
}

// "-", "+" and NOT.
void unaryOperator(Evaluator& evaluator, Parser::AstNode& node, int32_t step) {
    auto& self = node.attributes<AstNode_expression_unary>();
    if (step == 0) {
        passToOperand<kComputing>(evaluator, self, node, 1);
        return;
    }
    // Step 0 already handed the context to the operand, child 1, since child 0 is the operator
    // token. The type and code are computed once the operand is done, in the compile walk only.
    if (!evaluator.compiling() || step != 1) return;
    const AstRecord operand = childRecord(node, 1);
    BinaryParts parts;
    // The right type is null because the unary shape reads only the left one. For unary "+" the
    // rule has no emitter, so unaryParts adds no instruction and the result is the operand's code
    // and type unchanged.
    self.type = operatorParts(*operatorRuleOf(node.production()), attribute(AstAttribute::type, operand), nullptr,
                              node.span(), parts);
    self.addressCode = Code();
    self.code = binaryCode(attribute(AstAttribute::code, operand), Code(), parts);
}

} // namespace

// OR, with the operands brought to their common type, which is also the result's type.
void expression_1(Evaluator& e, Parser::AstNode& n, int32_t step) { binaryOperator<AstNode_expression>(e, n, step); }
void expression_xor_1(Evaluator& e, Parser::AstNode& n, int32_t step) {
    binaryOperator<AstNode_expression_xor>(e, n, step);
}
void expression_and_1(Evaluator& e, Parser::AstNode& n, int32_t step) {
    binaryOperator<AstNode_expression_and>(e, n, step);
}
// "&" takes the same row as AND.
void expression_and_2(Evaluator& e, Parser::AstNode& n, int32_t step) {
    binaryOperator<AstNode_expression_and>(e, n, step);
}

// The comparisons all produce BOOL: expression_cmp_1 and expression_cmp_2 emit equality and
// inequality, expression_equ_1 to expression_equ_4 emit less, greater, less-or-equal and
// greater-or-equal.
void expression_cmp_1(Evaluator& e, Parser::AstNode& n, int32_t step) {
    binaryOperator<AstNode_expression_cmp>(e, n, step);
}
void expression_cmp_2(Evaluator& e, Parser::AstNode& n, int32_t step) {
    binaryOperator<AstNode_expression_cmp>(e, n, step);
}
void expression_equ_1(Evaluator& e, Parser::AstNode& n, int32_t step) {
    binaryOperator<AstNode_expression_equ>(e, n, step);
}
void expression_equ_2(Evaluator& e, Parser::AstNode& n, int32_t step) {
    binaryOperator<AstNode_expression_equ>(e, n, step);
}
void expression_equ_3(Evaluator& e, Parser::AstNode& n, int32_t step) {
    binaryOperator<AstNode_expression_equ>(e, n, step);
}
void expression_equ_4(Evaluator& e, Parser::AstNode& n, int32_t step) {
    binaryOperator<AstNode_expression_equ>(e, n, step);
}

// + and - and the first two of the mul productions go through arithmeticParts, whose rules also
// take durations and dates. expression_mul_3, MOD, uses the common type.
void expression_add_1(Evaluator& e, Parser::AstNode& n, int32_t step) {
    binaryOperator<AstNode_expression_add>(e, n, step);
}
void expression_add_2(Evaluator& e, Parser::AstNode& n, int32_t step) {
    binaryOperator<AstNode_expression_add>(e, n, step);
}
void expression_mul_1(Evaluator& e, Parser::AstNode& n, int32_t step) {
    binaryOperator<AstNode_expression_mul>(e, n, step);
}
void expression_mul_2(Evaluator& e, Parser::AstNode& n, int32_t step) {
    binaryOperator<AstNode_expression_mul>(e, n, step);
}
void expression_mul_3(Evaluator& e, Parser::AstNode& n, int32_t step) {
    binaryOperator<AstNode_expression_mul>(e, n, step);
}

// For "**" the base's type is the result's, and the exponent is cast to it.
void expression_power_1(Evaluator& e, Parser::AstNode& n, int32_t step) {
    binaryOperator<AstNode_expression_power>(e, n, step);
}

void expression_unary_1(Evaluator& e, Parser::AstNode& n, int32_t step) { unaryOperator(e, n, step); }
void expression_unary_2(Evaluator& e, Parser::AstNode& n, int32_t step) { unaryOperator(e, n, step); }
void expression_unary_3(Evaluator& e, Parser::AstNode& n, int32_t step) { unaryOperator(e, n, step); }

// A constant needs no context; its type and code are copied in the compile walk, with no address.
void expression_secondary_1(Evaluator& e, Parser::AstNode& n, int32_t step) { // constant
    literalOperand<kComputing, AstNode_expression_secondary>(e, n, step);
}

// The parentheses keep the inner expression's address, so (x) stays assignable.
void expression_primary_0(Evaluator& e, Parser::AstNode& n, int32_t step) { // "(" expression ")"
    parentheses<kComputing, AstNode_expression_primary>(e, n, step);
}

} // namespace Karsto::Eval

namespace Karsto {

namespace {

// Pairs a grammar production with the rule that builds its code. G-code productions have rows here
// as well.
struct OperatorRow {
    Prod production;
    OperatorRule rule;
};

// One row per operator production. Ordinary expressions compute + - * / by the code
// generator's rules (durations and dates included), G-code expressions in the common type.
constexpr OperatorRow kOperatorRows[] = {
    {Prod::expression_1, {OperatorShape::commonType, emitOr}},
    {Prod::expression_xor_1, {OperatorShape::commonType, emitXor}},
    {Prod::expression_and_1, {OperatorShape::commonType, emitAnd}},
    {Prod::expression_and_2, {OperatorShape::commonType, emitAnd}}, // "&", the same as AND
    {Prod::expression_cmp_1, {OperatorShape::comparison, emitEq}},
    {Prod::expression_cmp_2, {OperatorShape::comparison, emitNe}},
    {Prod::expression_equ_1, {OperatorShape::comparison, emitLt}},
    {Prod::expression_equ_2, {OperatorShape::comparison, emitGt}},
    {Prod::expression_equ_3, {OperatorShape::comparison, emitLe}},
    {Prod::expression_equ_4, {OperatorShape::comparison, emitGe}},
    {Prod::expression_add_1, {OperatorShape::arithmetic, nullptr, Arithmetic::add}},
    {Prod::expression_add_2, {OperatorShape::arithmetic, nullptr, Arithmetic::subtract}},
    {Prod::expression_mul_1, {OperatorShape::arithmetic, nullptr, Arithmetic::multiply}},
    {Prod::expression_mul_2, {OperatorShape::arithmetic, nullptr, Arithmetic::divide}},
    {Prod::expression_mul_3, {OperatorShape::commonType, emitMod}},
    {Prod::expression_power_1, {OperatorShape::power, nullptr}},
    {Prod::expression_unary_1, {OperatorShape::unary, emitNeg}},
    {Prod::expression_unary_2, {OperatorShape::unary, nullptr}},
    {Prod::expression_unary_3, {OperatorShape::unary, emitInv}},
    {Prod::gexpression_1, {OperatorShape::gcodeBinary, emitAdd}},
    {Prod::gexpression_2, {OperatorShape::gcodeBinary, emitSub}},
    {Prod::gterm_1, {OperatorShape::gcodeBinary, emitMul}},
    {Prod::gterm_2, {OperatorShape::gcodeBinary, emitDiv}},
    {Prod::gunary_expression_1, {OperatorShape::gcodeNeg, emitNeg}},
};

} // namespace

// The table is built on the first call only, as a function-local static. Productions without a row
// stay null from the value-initialised array. Where two rows name one production, the later row
// wins. A production outside 0..productionCount-1 also gives null.
const OperatorRule* operatorRuleOf(int32_t production) {
    // Indexed by production once, from the rows.
    static const auto kByProduction = [] {
        std::array<const OperatorRule*, Grammar::productionCount> table{};
        for (const OperatorRow& row : kOperatorRows) table[static_cast<size_t>(row.production)] = &row.rule;
        return table;
    }();
    if (production < 0 || production >= Grammar::productionCount) return nullptr;
    return kByProduction[static_cast<size_t>(production)];
}

// Both conversions target the common type. They are produced instruction first, then the right
// one, then the left; the order they run in comes from binaryCode, not from this order.
Type* commonTypeParts(OperationEmitter emit, Type* left, Type* right, const SourceSpan& span, BinaryParts& parts) {
    Type* type = commonTypeOrFail(left, right);
    parts.rightFirst = false;
    parts.instruction = emit(type, span);
    parts.secondConversion = emitImplicitConversion(right, type, span);
    parts.firstConversion = emitImplicitConversion(left, type, span);
    return type;
}

// The base is never converted, so firstConversion is empty. The exponent goes through emitCast
// rather than an implicit conversion, which is what lets it narrow to the base's type.
Type* powerParts(Type* base, Type* exponent, const SourceSpan& span, BinaryParts& parts) {
    parts.rightFirst = false;
    parts.instruction = emitExpt(base, span);
    parts.secondConversion = emitCast(exponent, base, span);
    parts.firstConversion = Code();
    return base;
}

Type* unaryParts(OperationEmitter emit, Type* operand, const SourceSpan& span, BinaryParts& parts) {
    // Resetting parts clears any conversions left from earlier use. With a null emitter no
    // instruction is added either.
    parts = BinaryParts();
    if (emit != nullptr) parts.instruction = emit(operand, span);
    return operand;
}

// common is optional. It receives the operands' common type for comparisons and the result type
// for every other shape.
Type* operatorParts(const OperatorRule& rule, Type* left, Type* right, const SourceSpan& span, BinaryParts& parts,
                    Type** common) {
    Type* type = nullptr;
    switch (rule.shape) {
    case OperatorShape::arithmetic: type = arithmeticParts(rule.arithmetic, left, right, span, parts); break;
    case OperatorShape::commonType: type = commonTypeParts(rule.emit, left, right, span, parts); break;
    case OperatorShape::comparison:
        if (common != nullptr) *common = commonTypeParts(rule.emit, left, right, span, parts);
        else commonTypeParts(rule.emit, left, right, span, parts);
        // Returning here skips the assignment at the end, so for "a < b" *common keeps the common
        // type of a and b while the result is typeBool.
        return typeBool;
    case OperatorShape::power: type = powerParts(left, right, span, parts); break;
    case OperatorShape::unary: type = unaryParts(rule.emit, left, span, parts); break;
    // This is the same common-type scheme as commonTypeParts, except that the parts are made left
    // conversion, right conversion, then instruction.
    case OperatorShape::gcodeBinary:
        // Made in the order they run: the conversions, then the operation.
        type = commonTypeOrFail(left, right);
        parts.rightFirst = false;
        parts.firstConversion = emitImplicitConversion(left, type, span);
        parts.secondConversion = emitImplicitConversion(right, type, span);
        parts.instruction = rule.emit(type, span);
        break;
    case OperatorShape::gcodeNeg:
        // Negation keeps the operand's type, so the conversion is from that type to itself.
        type = left;
        parts.rightFirst = false;
        parts.firstConversion = emitImplicitConversion(left, type, span);
        parts.secondConversion = Code();
        parts.instruction = rule.emit(type, span);
        break;
    }
    if (common != nullptr) *common = type;
    return type;
}

Type* arithmeticParts(Arithmetic operation, Type* left, Type* right, const SourceSpan& span, BinaryParts& parts) {
    using ResultType = Type* (*)(Type*, Type*);
    using PartsEmitter = BinaryParts (*)(Type*, Type*, Type*, const SourceSpan&);
    struct Rules {
        ResultType resultType;
        PartsEmitter parts;
    };
    static constexpr Rules kRules[] = {
        {resultTypeAdd, binaryPartsAdd}, // order matters: indexed by Arithmetic
        {resultTypeSub, binaryPartsSub},
        {resultTypeMul, binaryPartsMul},
        {resultTypeDiv, binaryPartsDiv},
    };
    // The Arithmetic value selects the row: the expression_mul_2 row carries Arithmetic::divide
    // and so uses resultTypeDiv and binaryPartsDiv. The result type is decided first and handed to
    // the parts emitter, which builds the conversions toward it.
    const Rules& rules = kRules[static_cast<size_t>(operation)];
    Type* result = rules.resultType(left, right);
    parts = rules.parts(result, left, right, span);
    return result;
}

// Does the same work as arithmeticParts on already typed code without an AST node, joining both
// operands' code with the parts into one typed value.
TypedCode arithmeticValue(Arithmetic operation, const TypedCode& left, const TypedCode& right,
                          const SourceSpan& span) {
    BinaryParts parts;
    TypedCode value;
    value.type = arithmeticParts(operation, left.type, right.type, span, parts);
    value.code = binaryCode(left.code, right.code, parts);
    return value;
}

} // namespace Karsto
