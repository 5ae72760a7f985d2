/*
 * Gives each control-flow instruction its execute, run kernel, listing text and clone, and defines
 * the runOn bodies of JumpSubInd and ConstLabel. Each execute hands runOn, as a generic lambda, to
 * onMachine. Each runKernel returns quietKernel of the same class, so the run plan runs the same
 * body on its view of the machine. Clones keep the target label pointer as it is, and linking
 * remaps it later. Halt alone has no runOn and no kernel of its own.
 */
#include "core/cmd_flow.h"

#include <type_traits>

#include "core/cmd_run_bodies.h"
#include "core/stackmachine_interpreter.h"

namespace Karsto {

namespace {

// Picks the pop at compile time: a Stackmachine or a class derived from it uses popCodeAddress,
// and any other machine, such as the run plan's view, uses plain popAddr, as pushCodeAddress does
// for pushes.
template <class Machine>
int64_t popCodeAddress(Machine& machine) {
    if constexpr (std::is_base_of_v<Stackmachine, Machine>)
        return machine.popCodeAddress();
    else
        return machine.popAddr();
}

} // namespace

void CmdJump::execute(Stackmachine& machine) {
    onMachine(machine, [this](auto& m) { runOn(m); });
}

RunKernel CmdJump::runKernel() const { return &quietKernel<CmdJump>; }

std::string CmdJump::toString() const { return textWithTarget("Jump"); }

// The clone points at the same label; remapLabels later moves it to that label's clone in the
// linked code.
CodeItem* CmdJump::clone() const { return withSpanOf(new CmdJump(target())); }

void CmdJumpSub::execute(Stackmachine& machine) {
    onMachine(machine, [this](auto& m) { runOn(m); });
}

RunKernel CmdJumpSub::runKernel() const { return &quietKernel<CmdJumpSub>; }

std::string CmdJumpSub::toString() const { return textWithTarget("JumpSub"); }

CodeItem* CmdJumpSub::clone() const { return withSpanOf(new CmdJumpSub(target())); }

template <class Machine>
void CmdJumpSubInd::runOn(Machine& m) const {
    const int64_t entry = popCodeAddress(m); // the target address lies on top
    callSubroutine(m, entry);
}

void CmdJumpSubInd::execute(Stackmachine& machine) {
    onMachine(machine, [this](auto& m) { runOn(m); });
}

RunKernel CmdJumpSubInd::runKernel() const { return &quietKernel<CmdJumpSubInd>; }

std::string CmdJumpSubInd::toString() const { return "JumpSubInd"; }

CodeItem* CmdJumpSubInd::clone() const { return withSpanOf(new CmdJumpSubInd()); }

void CmdBranchTrue::execute(Stackmachine& machine) {
    onMachine(machine, [this](auto& m) { runOn(m); });
}

RunKernel CmdBranchTrue::runKernel() const { return &quietKernel<CmdBranchTrue>; }

std::string CmdBranchTrue::toString() const { return textWithTarget("BranchTrue"); }

CodeItem* CmdBranchTrue::clone() const { return withSpanOf(new CmdBranchTrue(target())); }

void CmdBranchFalse::execute(Stackmachine& machine) {
    onMachine(machine, [this](auto& m) { runOn(m); });
}

RunKernel CmdBranchFalse::runKernel() const { return &quietKernel<CmdBranchFalse>; }

std::string CmdBranchFalse::toString() const { return textWithTarget("BranchFalse"); }

CodeItem* CmdBranchFalse::clone() const { return withSpanOf(new CmdBranchFalse(target())); }

void CmdReturn::execute(Stackmachine& machine) {
    onMachine(machine, [this](auto& m) { runOn(m); });
}

RunKernel CmdReturn::runKernel() const { return &quietKernel<CmdReturn>; }

std::string CmdReturn::toString() const { return "Return"; }

CodeItem* CmdReturn::clone() const { return withSpanOf(new CmdReturn()); }

// Halt overrides neither runOn nor runKernel, so Cmd::runKernel's null result applies to it.
void CmdHalt::execute(Stackmachine& machine) { machine.halt(); }

std::string CmdHalt::toString() const { return "Halt"; }

CodeItem* CmdHalt::clone() const { return withSpanOf(new CmdHalt()); }

template <class Machine>
void CmdConstLabel::runOn(Machine& m) const {
    // The address is the label's item index, the same kind of value JumpSubInd pops as its entry.
    pushCodeAddress(m, target()->address());
}

void CmdConstLabel::execute(Stackmachine& machine) {
    onMachine(machine, [this](auto& m) { runOn(m); });
}

RunKernel CmdConstLabel::runKernel() const { return &quietKernel<CmdConstLabel>; }

std::string CmdConstLabel::toString() const { return textWithTarget("ConstLabel"); }

CodeItem* CmdConstLabel::clone() const { return withSpanOf(new CmdConstLabel(target())); }

} // namespace Karsto
