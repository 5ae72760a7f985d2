#pragma once
// The calls of user and native functions. Every call binds its actual parameters by one
// set of rules: the push code builds the parameter area (the return cells, then each
// formal in declaration order: an input or in-out its argument, the cells of an output
// and of any formal left out) and the copy-back code, run after the call, consumes that
// area from the top down, storing outputs and in-outs into the caller's variables and
// dropping the rest, so that only the return value remains.
//
// What an output and a formal left out start with is the initial value the callee
// declares, computed in the callee's frame after the given formals are in place, in
// declaration order together with the callee's locals (an initial value may read a formal
// or local declared before it; FunctionUser::frameLayout): a user function gives its
// outputs, and the locals declared before a formal, theirs in its entry code on every call
// (compileEntry). A call that leaves out an input or in-out of a callee it knows jumps
// into the callee's frame to code of its own that gives those, the outputs and such
// locals their initial values and goes on at the callee's body (enterBound). A call
// through a method table, which may run an override that declares other initial values,
// pushes one BOOL cell per input and in-out, in declaration order, below the return cells
// (true: given) and goes to the method's partial entry, whose code reads them. A native
// has no entry code: its caller pushes the initial values.

#include <span>
#include <vector>

#include "core/code.h"
#include "core/function.h"

namespace Karsto {

class AParamList;
class Variable;

// Who gives an output and a formal left out its initial value.
enum class InitialValues { caller, callee };

struct CallBinding {
    Code push;     // the return value's code first, then one piece per formal
    Code copyBack; // the last formal's piece first
    // Per input and in-out, in declaration order: whether the call gives it.
    std::vector<bool> given;

    bool leavesOut() const;
    // The BOOL cells of `given`, in order.
    Code givenCells() const;
};

// Binds the list (null: no parameters given) to the formals, in declaration order
// (without the return variable; a method call also leaves out "this"). returnValue is
// the code that starts the area. Raises ExceptionSemantic without a span, before any
// code is kept, on the first failing check. The pieces carry the empty span, the
// arguments' code aside.
CallBinding bindCallParameters(std::span<Variable* const> formals, AParamList* parameters,
                               const Code& returnValue, InitialValues initialValues);

// The entry of a call of a callee known at compile time, its area pushed: a jump to the
// callee's entry, or, for a call that leaves out an input or in-out, into the callee's
// frame at code placed here that gives the outputs, the formals left out and the locals
// declared before a formal their initial values (FunctionUser::entryInitialisation) and
// goes on at the callee's body. The items carry the call's span, but for the locals'
// initial values, which name the callee as they do in its own entry code.
Code enterBound(FunctionUser& callee, const CallBinding& binding, const SourceSpan& span);

// The formals of a function's parameter area: every variable after the return variable.
std::span<Variable* const> formalsOf(const MemoryParam& area);

class CodegenCallCompiler final : public CallCompiler {
public:
    void compileNativeCall(FunctionNative& function, Code& out, AParamList* parameters,
                           const SourceSpan& span) const override;
    void compileUserCall(FunctionUser& function, Code& out, AParamList* parameters,
                         const SourceSpan& span) const override;
    SubprogramEntry compileEntry(const FunctionUser& function) const override;
};

} // namespace Karsto
