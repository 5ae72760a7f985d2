#pragma once
// The bodies of the instructions that the run plan runs inline: what Ld, St, SpAdd, Fp,
// the jumps, the call and Return do, written once over any machine. Their execute runs
// them on the machine that steps them; the plan runs the same bodies on its view of the
// machine (StackmachineInterpreter::RunPart), whose operations refuse what would fail,
// so that the plan then steps the item. Included by the instructions' sources and the
// interpreter's, not by users of the classes.

#include <cstdint>
#include <type_traits>

#include "core/cmd_flow.h"
#include "core/cmd_stack.h"
#include "core/stackmachine.h"
#include "core/wrap_arithmetic.h"

namespace Karsto {

[[noreturn, gnu::cold]] void failNullPointer(); // "NULL-Pointer Exception"

// The error an item raises where it fails: a machine throws it; a view that refuses
// instead (one with refuse()) refuses the item, whose step then raises it.
template <class Machine, class Fail>
void raiseOn(Machine& machine, Fail fail) {
    if constexpr (requires { machine.refuse(); })
        machine.refuse();
    else
        fail();
}

template <class Machine>
void CmdLd::runOn(Machine& m) const {
    const int64_t address = m.popAddr();
    if (address == 0) [[unlikely]] return raiseOn(m, failNullPointer);
    const int64_t sp = m.getSp();
    m.checkStackRange(sp, count_);
    m.copy(sp, address, count_);
    m.addSp(count_);
}

template <class Machine>
void CmdSt::runOn(Machine& m) const {
    const int64_t address = m.popAddr(); // the address lies on top of the value
    if (address == 0) [[unlikely]] return raiseOn(m, failNullPointer);
    m.addSp(wrapSub(0, count_)); // checked: the value's cells then lie on the stack
    m.copy(address, m.getSp(), count_);
}

template <class Machine>
void CmdSpAdd::runOn(Machine& m) const {
    m.addSp(n_);
}

template <class Machine>
void CmdFp::runOn(Machine& m) const {
    m.pushAddr(m.getFp());
}

// Code addresses are traced as the listing numbers the items (Stackmachine::
// pushCodeAddress); the run loop's quiet view traces nothing.
template <class Machine>
void pushCodeAddress(Machine& machine, int64_t pc) {
    if constexpr (std::is_base_of_v<Stackmachine, Machine>)
        machine.pushCodeAddress(pc);
    else
        machine.pushAddr(pc);
}

// The frame of a call to entry: old fp, entry address, return position (pc already
// points past the call instruction).
template <class Machine>
void callSubroutine(Machine& machine, int64_t entry) {
    const int64_t oldFp = machine.getFp();
    machine.setFp(machine.getSp());
    machine.pushAddr(oldFp);
    pushCodeAddress(machine, entry);
    pushCodeAddress(machine, machine.getPc());
    machine.setPc(entry);
}

template <class Machine>
void CmdJump::runOn(Machine& m) const {
    m.setPc(target()->address());
}

template <class Machine>
void CmdJumpSub::runOn(Machine& m) const {
    callSubroutine(m, target()->address());
}

template <class Machine>
void CmdBranchTrue::runOn(Machine& m) const {
    if (m.popU1() != 0) m.setPc(target()->address());
}

template <class Machine>
void CmdBranchFalse::runOn(Machine& m) const {
    if (m.popU1() == 0) m.setPc(target()->address());
}

template <class Machine>
void CmdReturn::runOn(Machine& m) const {
    const int64_t fp = m.getFp();
    // The return position must be read before sp drops below the frame. A wild fp
    // wraps instead of overflowing, so the machine's bounds check refuses it.
    const auto returnCell = static_cast<int64_t>(static_cast<uint64_t>(fp) + 2u);
    const int64_t returnPosition = m.loadAddr(returnCell);
    m.setSp(fp);
    m.setFp(m.loadAddr(fp));
    m.setPc(returnPosition);
}

} // namespace Karsto
