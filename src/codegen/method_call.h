#pragma once
// The frame shared by the method calls through an object and through an interface
// reference. Below the call's cells lies the cell the caller pushed (the object's
// address, or the interface variable's); a call through a method table that leaves out
// an input or in-out pushes its given-cells next; the return cells and the parameters
// follow, then "this". After the call only the result cells remain, in that cell's place.

#include <cstdint>
#include <span>

#include "codegen/call_compiler.h"

namespace Karsto {

class AParamList;
class MethodUser;

struct MethodCallFrame {
    CallBinding binding;    // the return cells and the formals, and their copy-back
    int64_t resultCells;    // r
    int64_t parameterCells; // P: every formal, given or not
    Code push;              // the given-cells, if any, then the binding's push code
    int64_t givenCells;     // pushed below the return cells

    // The cells between the caller's cell and "this": given-cells, result and formals.
    int64_t aboveCallersCell() const { return givenCells + resultCells + parameterCells; }
};

// Binds the list to the method's formals: its parameter area without the return
// variable and without the hidden "this", which comes last. A call through a method
// table (dispatched) that leaves out an input or in-out pushes its given-cells. The
// binding's messages pass through unchanged.
MethodCallFrame bindMethodCall(MethodUser& method, AParamList* parameters, bool dispatched);

// The formals of the call: the method's without "this".
std::span<Variable* const> methodFormals(MethodUser& method);

// With the address of a method's entry on top (read from a table): the address the call
// goes to, its partial entry for a call that pushed given-cells. The items carry the
// empty span.
Code entryOfCall(const MethodCallFrame& frame);

// After the call returned: drops "this", runs the copy-back and moves the result cells
// down over the given-cells and the caller's cell. The items carry the empty span.
Code methodCallReturn(const MethodCallFrame& frame);

} // namespace Karsto
