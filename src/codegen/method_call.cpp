/*
 * Builds the caller's side of a method call. bindMethodCall binds the arguments and yields the
 * frame, entryOfCall adjusts the jump target, and methodCallReturn clears the cells below the
 * result afterwards. givenCells, set only for a dispatched call that leaves parameters out, links
 * all three.
 */
#include "codegen/method_call.h"

#include <span>

#include "codegen/address_constant.h"
#include "codegen/operation_emitters.h"
#include "core/emitters.h"
#include "core/function.h"
#include "core/memory.h"
#include "core/type.h"
#include "core/variable.h"

namespace Karsto {

std::span<Variable* const> methodFormals(MethodUser& method) {
    std::span<Variable* const> formals = formalsOf(*method.parameterArea());
    // The parameter area's last formal is left out; an empty area stays empty.
    if (!formals.empty()) formals = formals.first(formals.size() - 1);
    return formals;
}

MethodCallFrame bindMethodCall(MethodUser& method, AParamList* parameters, bool dispatched) {
    const std::span<Variable* const> formals = methodFormals(method);
    Type* returnType = method.getReturnType(parameters);
    MethodCallFrame frame{
        bindCallParameters(formals, parameters, returnType->initialValue(), InitialValues::callee),
        returnType->size(), 0, Code(), 0};
    // Only formals with a parameter kind add to parameterCells.
    for (Variable* formal : formals)
        if (parameterKindOf(formal->flags()) != ParameterKind::none)
            frame.parameterCells += formal->type()->size();
    frame.push = frame.binding.push;
    // Otherwise givenCells stays 0, so entryOfCall emits nothing.
    if (dispatched && frame.binding.leavesOut()) {
        frame.push = frame.binding.givenCells().concat(frame.push);
        frame.givenCells = static_cast<int64_t>(frame.binding.given.size());
    }
    return frame;
}

Code entryOfCall(const MethodCallFrame& frame) {
    if (frame.givenCells == 0) return Code();
    return addressConstant(kPartialEntryOffset).concat(emitAdd(typeAddr, SourceSpan()));
}

Code methodCallReturn(const MethodCallFrame& frame) {
    const SourceSpan none;
    const int64_t r = frame.resultCells;
    const int64_t below = typeAddr->size() + frame.givenCells;
    // With r = 2, an address size of 1 and givenCells 3, below is 4: both result cells move 4 down
    // and sp drops by 4.
    return emitPop(typeAddr, none)
        .concat(frame.binding.copyBack)
        // An overlapping move down: CopyTo moves as if through a buffer.
        .concat(emitCopyTo(none, -r, -(r + below), r))
        .concat(emitSpAdd(none, -below));
}

} // namespace Karsto
