/*
 * Type checking and inline code generation for the five operator shapes. Each getReturnType
 * validates the call and picks the operation type. Each compileCall obtains that type, then
 * concatenates the argument values with the overload instructions stored for that type. Binary,
 * variadic and comparison forms first convert every operand to a common type. The unary and shift
 * forms dispatch on the first argument's own type.
 */
#include "builtins/operator_builtins.h"

#include "builtins/intrinsic_arguments.h"
#include "codegen/cast_emitter.h"
#include "core/aparam_list.h"
#include "core/type.h"

namespace Karsto {

namespace {

// The first argument's type after the positional and count checks.
Type* ownType(const FunctionIntrinsic& function, AParamList* parameters) {
    // The style and count check comes first, so front() is read only after checkNonformal has
    // accepted the call.
    function.checkNonformal(parameters);
    Type* type = parameters->positional().front()->type;
    function.checkOverloaded(type);
    return type;
}

} // namespace

Type* FunctionIntrinsicArithBinary::getReturnType(AParamList* parameters) {
    checkNonformal(parameters);
    const auto& arguments = parameters->positional();
    // Indices 0 and 1 are read only after checkNonformal has passed. commonTypeOrFail raises when
    // the two argument types have no common type.
    return commonTypeOrFail(arguments[0]->type, arguments[1]->type);
}

void FunctionIntrinsicArithBinary::compileCall(Code& out, AParamList* parameters,
                                               const SourceSpan& span) {
    Type* operation = getReturnType(parameters);
    const auto& arguments = parameters->positional();
    Code first = convertedValue(*arguments[0], operation, span);
    // The common type is both the conversion target of each operand and the key into the overload
    // table.
    Code instruction = overloadCode(operation, span);
    out = first.concat(convertedValue(*arguments[1], operation, span)).concat(instruction);
}

Type* FunctionIntrinsicArithVariadic::getReturnType(AParamList* parameters) {
    checkNonformal(parameters);
    // All arguments are folded into one type, so every step of the chain below uses the same
    // instruction.
    Type* operation = foldedCommonType(parameters->positional());
    checkOverloaded(operation);
    return operation;
}

void FunctionIntrinsicArithVariadic::compileCall(Code& out, AParamList* parameters,
                                                 const SourceSpan& span) {
    Type* operation = getReturnType(parameters);
    const auto& arguments = parameters->positional();
    Code code = convertedValue(*arguments.front(), operation, span);
    // This is a left fold. For three arguments a, b, c the code is a, b, op, c, op: two
    // instructions for three values, each step combining the previous result with the next value.
    for (size_t index = 1; index < arguments.size(); ++index)
        code = code.concat(convertedValue(*arguments[index], operation, span))
                   .concat(overloadCode(operation, span));
    out = code;
}

// The result is always BOOL. The argument checks happen only in compileCall.
Type* FunctionIntrinsicCmpBinary::getReturnType(AParamList*) { return typeBool; }

void FunctionIntrinsicCmpBinary::compileCall(Code& out, AParamList* parameters,
                                             const SourceSpan& span) {
    checkNonformal(parameters);
    const auto& arguments = parameters->positional();
    Type* operation = commonTypeOrFail(arguments[0]->type, arguments[1]->type);
    // Pointers would be compared as addresses; no implicit conversion leads there, so
    // such a call is refused by the argument's conversion.
    if (operation->kind() == TypeKind::Pointer) operation = typeAddr;
    checkOverloaded(operation);
    Code instruction = overloadCode(operation, span);
    out = convertedValue(*arguments[0], operation, span)
              .concat(convertedValue(*arguments[1], operation, span))
              .concat(instruction);
}

Type* FunctionIntrinsicArithUnary::getReturnType(AParamList* parameters) {
    return ownType(*this, parameters);
}

void FunctionIntrinsicArithUnary::compileCall(Code& out, AParamList* parameters,
                                              const SourceSpan& span) {
    Type* operation = getReturnType(parameters);
    // No conversion is emitted because the overload was chosen by this operand's own type.
    out = parameters->positional().front()->valueCode().concat(overloadCode(operation, span));
}

Type* FunctionIntrinsicBitshift::getReturnType(AParamList* parameters) {
    return ownType(*this, parameters);
}

void FunctionIntrinsicBitshift::compileCall(Code& out, AParamList* parameters,
                                            const SourceSpan& span) {
    Type* operation = getReturnType(parameters);
    const auto& arguments = parameters->positional();
    // Only the first argument selects the overload. The second argument's value is pushed and then
    // cast to INT whatever its type, directly before the shift instruction.
    Code instruction = overloadCode(operation, span);
    Code distance = emitCast(arguments[1]->type, typeInt, span);
    out = arguments[0]->valueCode()
              .concat(arguments[1]->valueCode())
              .concat(distance)
              .concat(instruction);
}

} // namespace Karsto
