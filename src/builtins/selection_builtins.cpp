/*
 * Compiles calls of the selection built-ins: a two-way choice, an n-way choice by integer
 * selector, minimum, maximum and clamping. Each getReturnType checks the call's parameter style
 * and derives one result type from the arguments. Each compileCall calls it first, so the checks
 * run before any code is built. It then pushes the arguments' values converted to that type and
 * ends with one instruction (Mux, Min or Max) that takes them off the stack.
 */
#include "builtins/selection_builtins.h"

#include "builtins/intrinsic_arguments.h"
#include "codegen/cast_emitter.h"
#include "codegen/operation_emitters.h"
#include "core/aparam_list.h"
#include "core/emitters.h"
#include "core/exception.h"
#include "core/type.h"

namespace Karsto {

namespace {

// Every argument's value converted to the type, in order.
Code convertedValues(Arguments arguments, Type* type, const SourceSpan& span) {
    Code code;
    for (const auto& argument : arguments)
        code = code.concat(convertedValue(*argument, type, span));
    return code;
}

} // namespace

// Only the two inputs decide the type; the selector at position 0 is converted to BOOL later
// instead.
Type* FunctionIntrinsicSel::getReturnType(AParamList* parameters) {
    checkNonformal(parameters);
    const auto& arguments = parameters->positional();
    return commonTypeOrFail(arguments[1]->type, arguments[2]->type);
}

void FunctionIntrinsicSel::compileCall(Code& out, AParamList* parameters, const SourceSpan& span) {
    // Recomputed here so that the style check and the common-type check run on every compile, not
    // only on type inference.
    Type* result = getReturnType(parameters);
    const auto& arguments = parameters->positional();
    Code inputs = convertedValue(*arguments[1], result, span)
                      .concat(convertedValue(*arguments[2], result, span));
    // FALSE selects group 0, TRUE group 1.
    Code selector =
        convertedValue(*arguments[0], typeBool, span).concat(emitCast(typeBool, typeAddr, span));
    out = inputs.concat(selector).concat(emitMux(result, 2, span));
}

Type* FunctionIntrinsicMux::getReturnType(AParamList* parameters) {
    checkNonformal(parameters);
    const auto& arguments = parameters->positional();
    checkSemantic(arguments.size() >= 2, "Number of actual parameters (%d) must be at least 2.",
                  static_cast<int>(arguments.size()));
    // The selector is skipped, so MUX(K, a, b, c) folds the types of a, b and c only.
    return foldedCommonType(Arguments(arguments).subspan(1));
}

void FunctionIntrinsicMux::compileCall(Code& out, AParamList* parameters, const SourceSpan& span) {
    Type* result = getReturnType(parameters);
    const Arguments arguments = parameters->positional();
    const Arguments inputs = arguments.subspan(1);
    Code code = convertedValues(inputs, result, span);
    const AParam& selector = *arguments.front();
    checkSemantic(isIndexKind(selector.type),
                  "Expected integer-type for selector, but '%s' is given.",
                  selector.type->toString().c_str());
    // With three inputs, groups is 3 and the assertion admits selectors 0 to 2.
    const auto groups = static_cast<int64_t>(inputs.size());
    // The range check leaves the selector for the Mux to pop.
    out = code.concat(castValue(selector, typeAddr, span))
              .concat(emitAssertRange(0, groups - 1, span))
              .concat(emitMux(result, groups, span));
}

Type* FunctionIntrinsicMinMax::getReturnType(AParamList* parameters) {
    // Unlike the others, MIN and MAX test the style directly and name the function in the error.
    checkSemantic(parameters->style() == AParamStyle::positional,
                  "Call of function '%s' must be nonformal.", name().c_str());
    // Every argument counts, since none of them is a selector.
    return foldedCommonType(parameters->positional());
}

Code FunctionIntrinsicMinMax::extremumCode(AParamList* parameters, const SourceSpan& span,
                                           ExtremumEmitter emit) {
    Type* result = getReturnType(parameters);
    const Arguments arguments = parameters->positional();
    // MIN(a, b, c) pushes three converted values, then emitMin(result, 3).
    return convertedValues(arguments, result, span)
        .concat(emit(result, static_cast<int64_t>(arguments.size()), span));
}

void FunctionIntrinsicMin::compileCall(Code& out, AParamList* parameters, const SourceSpan& span) {
    out = extremumCode(parameters, span, emitMin);
}

void FunctionIntrinsicMax::compileCall(Code& out, AParamList* parameters, const SourceSpan& span) {
    out = extremumCode(parameters, span, emitMax);
}

Type* FunctionIntrinsicLimit::getReturnType(AParamList* parameters) {
    checkNonformal(parameters);
    // Unlike MIN and MAX, only MN sets the type, and IN and MX are converted to it.
    return parameters->positional().front()->type;
}

void FunctionIntrinsicLimit::compileCall(Code& out, AParamList* parameters,
                                         const SourceSpan& span) {
    // Computes MIN(MAX(MN, IN), MX). For MN 0, IN 12 and MX 10, MAX gives 12 and then MIN gives
    // 10.
    Type* result = getReturnType(parameters);
    const auto& arguments = parameters->positional();
    // MN is taken as it is: it decides the type.
    out = arguments[0]
              ->valueCode()
              .concat(convertedValue(*arguments[1], result, span))
              .concat(emitMax(result, 2, span))
              .concat(convertedValue(*arguments[2], result, span))
              .concat(emitMin(result, 2, span));
}

} // namespace Karsto
