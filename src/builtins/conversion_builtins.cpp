/*
 * Compiles the conversion intrinsics into stack code that pushes the single argument's value and
 * then converts it in one of three ways. It can cast from the argument's own type, or cast from a
 * fixed source type after implicitly converting the argument to that type. Otherwise it appends
 * overloadCode instructions picked by the target type or by the argument's own type.
 */
#include "builtins/conversion_builtins.h"

#include "codegen/cast_emitter.h"
#include "core/aparam_list.h"
#include "core/type.h"

namespace Karsto {

namespace {

// The one argument after the positional and count checks.
const AParam& onlyArgument(const FunctionIntrinsic& function, AParamList* parameters) {
    function.checkNonformal(parameters);
    return *parameters->positional().front();
}

} // namespace

// The result is the target type whatever the arguments; the argument checks happen in compileCall
// through onlyArgument.
Type* FunctionIntrinsicTo::getReturnType(AParamList*) { return toType; }

void FunctionIntrinsicCastTo::compileCall(Code& out, AParamList* parameters,
                                          const SourceSpan& span) {
    const AParam& argument = onlyArgument(*this, parameters);
    out = argument.valueCode().concat(emitCast(argument.type, toType, span));
}

Type* FunctionIntrinsicFromTo::getReturnType(AParamList*) { return toType; }

void FunctionIntrinsicCastFromTo::compileCall(Code& out, AParamList* parameters,
                                              const SourceSpan& span) {
    const AParam& argument = onlyArgument(*this, parameters);
    // Made first: a pair without a cast is reported before a refused argument.
    Code conversion = emitCast(fromType, toType, span);
    // The order in the code differs from the order of making: the argument is first brought to
    // fromType, then converted to toType.
    Code adjustment = emitImplicitConversion(argument.type, fromType, span);
    out = argument.valueCode().concat(adjustment).concat(conversion);
}

void FunctionIntrinsicTableFromTo::compileCall(Code& out, AParamList* parameters,
                                               const SourceSpan& span) {
    const AParam& argument = onlyArgument(*this, parameters);
    // The instructions are picked by the target type and made before the adjustment, in the same
    // order as the cast pair above.
    Code instructions = overloadCode(toType, span);
    Code adjustment = emitImplicitConversion(argument.type, fromType, span);
    out = argument.valueCode().concat(adjustment).concat(instructions);
}

void FunctionIntrinsicTableTo::compileCall(Code& out, AParamList* parameters,
                                           const SourceSpan& span) {
    const AParam& argument = onlyArgument(*this, parameters);
    // There is no adjustment here: the argument's own type picks the instructions.
    out = argument.valueCode().concat(overloadCode(argument.type, span));
}

} // namespace Karsto
