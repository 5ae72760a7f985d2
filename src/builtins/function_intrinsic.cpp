/*
 * Implements the overload table and the call checks shared by the built-ins. Entries are appended
 * in registration order and found by a linear scan with typesEqual, where the first match wins.
 * overloadCode and checkOverloaded raise a semantic error when no entry matches. checkNonformal
 * enforces the positional style and, unless the arity is kAnyArity, the exact argument count.
 */
#include "builtins/function_intrinsic.h"

#include "core/aparam_list.h"
#include "core/exception.h"
#include "core/type.h"

namespace Karsto {

void FunctionIntrinsic::addOverload(Type* argumentType, const Code& instructions) {
    overloads.push_back(Overload{argumentType, instructions});
}

const FunctionIntrinsic::Overload* FunctionIntrinsic::findOverload(Type* type) const {
    for (const Overload& overload : overloads)
        if (typesEqual(overload.argumentType, type)) return &overload;
    return nullptr;
}

bool FunctionIntrinsic::hasOverload(Type* type) const { return findOverload(type) != nullptr; }

Code FunctionIntrinsic::overloadCode(Type* type, const SourceSpan& span) const {
    const Overload* overload = findOverload(type);
    if (overload == nullptr)
        failSemantic("Function '%s' is not overloaded for type '%s'", name().c_str(),
                     type->toString().c_str());
    // The copy takes the call's span, so errors and positions refer to the call site rather than
    // to the registration.
    return overload->instructions.copyWithSpan(span);
}

void FunctionIntrinsic::checkOverloaded(Type* type) const {
    if (!hasOverload(type))
        failSemantic("Function '%s' is not overloaded for type '%s'.", name().c_str(),
                     type->toString().c_str());
}

void FunctionIntrinsic::checkNonformal(AParamList* parameters) const {
    checkSemantic(parameters->style() == AParamStyle::positional,
                  "Call of function '%s' must be nonformal.", name().c_str());
    const auto passed = static_cast<int>(parameters->positional().size());
    // For example, arity 2 with three positional arguments fails and reports 3 and 2. An arity of
    // -1 short-circuits the count check, so any count passes.
    checkSemantic(arity < 0 || passed == arity,
                  "Number of actual parameters (%d) and number of formal parameters (%d) do not "
                  "match in non-formal function call.",
                  passed, static_cast<int>(arity));
}

} // namespace Karsto
