/*
 * Gives the stack instructions their execute, run kernel, listing text and clone, and defines the
 * runOn bodies of Dup, Copy, CopyTo, Fill and Mux; those of Ld, St, SpAdd and Fp live with the
 * shared run bodies. Each execute hands runOn to onMachine, and each runKernel returns quietKernel
 * of the same class, so the stepping machine and the run plan share one body. Cell positions are
 * computed with wrap arithmetic and checked with checkStackRange before each copy.
 */
#include "core/cmd_stack.h"

#include <algorithm>

#include "core/cmd_run_bodies.h"
#include "core/exception.h"
#include "core/stackmachine_interpreter.h"
#include "core/wrap_arithmetic.h"

namespace Karsto {

// Out of line: the good path of Ld and St pays one compare for the address, no call.
void failNullPointer() { failRuntime("NULL-Pointer Exception"); }

// The body pops the address and fails with the null-pointer error on 0 before any cell moves. It
// then checks count cells from sp, copies them from memory and raises sp by count.
void CmdLd::execute(Stackmachine& machine) {
    onMachine(machine, [this](auto& m) { runOn(m); });
}

RunKernel CmdLd::runKernel() const { return &quietKernel<CmdLd>; }

std::string CmdLd::toString() const { return "Ld " + std::to_string(count_); }

CodeItem* CmdLd::clone() const { return withSpanOf(new CmdLd(count_)); }

// The body pops the address, lowers sp by count through the checked addSp, then copies from the
// new sp to memory, so the stored cells leave the stack.
void CmdSt::execute(Stackmachine& machine) {
    onMachine(machine, [this](auto& m) { runOn(m); });
}

RunKernel CmdSt::runKernel() const { return &quietKernel<CmdSt>; }

std::string CmdSt::toString() const { return "St " + std::to_string(count_); }

CodeItem* CmdSt::clone() const { return withSpanOf(new CmdSt(count_)); }

template <class Machine>
void CmdDup::runOn(Machine& m) const {
    const int64_t sp = m.getSp();
    // Source and destination are adjacent: one check covers both.
    m.checkStackRange(wrapSub(sp, count_), wrapMul(count_, 2));
    // For sp 10 and count 3, cells 7 to 9 go to 10 to 12, inside the range from 7 for 6 cells
    // checked above, and sp becomes 13.
    m.copy(sp, wrapSub(sp, count_), count_);
    m.addSp(count_);
}

void CmdDup::execute(Stackmachine& machine) {
    onMachine(machine, [this](auto& m) { runOn(m); });
}

RunKernel CmdDup::runKernel() const { return &quietKernel<CmdDup>; }

std::string CmdDup::toString() const { return "Dup " + std::to_string(count_); }

CodeItem* CmdDup::clone() const { return withSpanOf(new CmdDup(count_)); }

template <class Machine>
void CmdCopy::runOn(Machine& m) const {
    const int64_t sp = m.getSp();
    m.checkStackRange(sp, count_);
    m.checkStackRange(wrapAdd(sp, offset_), count_);
    // For sp 20, offset -5 and count 2, cells 15 and 16 go to 20 and 21, and sp becomes 22.
    m.copy(sp, wrapAdd(sp, offset_), count_);
    m.addSp(count_);
}

void CmdCopy::execute(Stackmachine& machine) {
    onMachine(machine, [this](auto& m) { runOn(m); });
}

RunKernel CmdCopy::runKernel() const { return &quietKernel<CmdCopy>; }

std::string CmdCopy::toString() const {
    return "Copy " + std::to_string(offset_) + " " + std::to_string(count_);
}

CodeItem* CmdCopy::clone() const { return withSpanOf(new CmdCopy(offset_, count_)); }

template <class Machine>
void CmdCopyTo::runOn(Machine& m) const {
    const int64_t sp = m.getSp();
    const int64_t destination = wrapAdd(sp, destinationOffset_);
    const int64_t source = wrapAdd(sp, sourceOffset_);
    m.checkStackRange(destination, count_);
    m.checkStackRange(source, count_);
    // For sp 30, source offset -4, destination offset -8 and count 2, cells 26 and 27 go to 22 and
    // 23; sp stays 30.
    m.copy(destination, source, count_);
}

void CmdCopyTo::execute(Stackmachine& machine) {
    onMachine(machine, [this](auto& m) { runOn(m); });
}

RunKernel CmdCopyTo::runKernel() const { return &quietKernel<CmdCopyTo>; }

std::string CmdCopyTo::toString() const {
    return "CopyTo " + std::to_string(sourceOffset_) + " " + std::to_string(destinationOffset_) +
           " " + std::to_string(count_);
}

CodeItem* CmdCopyTo::clone() const {
    return withSpanOf(new CmdCopyTo(sourceOffset_, destinationOffset_, count_));
}

template <class Machine>
void CmdFill::runOn(Machine& m) const {
    // Returns before touching the machine, so such a Fill needs no value on the stack.
    if (size_ <= 0 || count_ <= 0) return;
    const int64_t value = wrapSub(m.getSp(), size_);
    // Compared before it is multiplied, so that no count wraps into range: more copies
    // than the stack holds are refused as a range one cell longer than the stack.
    constexpr int64_t kStackCells = Stackmachine::kStackEnd - Stackmachine::kStackBase;
    const bool fits = count_ <= kStackCells / size_;
    const int64_t total = fits ? size_ * (count_ + 1) : kStackCells + 1;
    m.checkStackRange(value, total);
    // Doubles the copies already there: a few copies of growing length, not one per
    // value. Each copy's source and destination are disjoint.
    int64_t done = size_;
    while (done < total) {
        // For size 2 and count 2, total is 6: the first pass copies 2 cells to value + 2, the
        // second min(4, 2) = 2 cells to value + 4.
        const int64_t next = std::min(done, total - done);
        m.copy(value + done, value, next);
        done += next;
    }
    // Only the added copies move sp, 4 cells in that example, since the first value was already
    // there.
    m.addSp(total - size_);
}

void CmdFill::execute(Stackmachine& machine) {
    onMachine(machine, [this](auto& m) { runOn(m); });
}

RunKernel CmdFill::runKernel() const { return &quietKernel<CmdFill>; }

std::string CmdFill::toString() const {
    return "Fill " + std::to_string(size_) + " " + std::to_string(count_);
}

CodeItem* CmdFill::clone() const { return withSpanOf(new CmdFill(size_, count_)); }

void CmdSpAdd::execute(Stackmachine& machine) {
    onMachine(machine, [this](auto& m) { runOn(m); });
}

RunKernel CmdSpAdd::runKernel() const { return &quietKernel<CmdSpAdd>; }

std::string CmdSpAdd::toString() const { return "SpAdd " + std::to_string(n_); }

CodeItem* CmdSpAdd::clone() const { return withSpanOf(new CmdSpAdd(n_)); }

void CmdFp::execute(Stackmachine& machine) {
    onMachine(machine, [this](auto& m) { runOn(m); });
}

RunKernel CmdFp::runKernel() const { return &quietKernel<CmdFp>; }

std::string CmdFp::toString() const { return "Fp"; }

CodeItem* CmdFp::clone() const { return withSpanOf(new CmdFp()); }

template <class Machine>
void CmdMux::runOn(Machine& m) const {
    const int64_t k = m.popAddr();
    // For k = 0 the chosen value already lies in place, so only sp moves.
    if (k != 0) {
        const int64_t sp = m.getSp();
        // For size 2, count 3 and sp 20 after the pop, the values lie at 14, 16 and 18; k = 2
        // copies cells 18 and 19 to 14 and 15, and sp then drops by 4 to 16.
        const int64_t destination = wrapSub(sp, wrapMul(count_, size_));
        const int64_t source = wrapAdd(sp, wrapMul(wrapSub(k, count_), size_));
        m.checkStackRange(destination, size_);
        m.checkStackRange(source, size_);
        m.copy(destination, source, size_);
    }
    m.addSp(wrapMul(wrapSub(1, count_), size_));
}

void CmdMux::execute(Stackmachine& machine) {
    onMachine(machine, [this](auto& m) { runOn(m); });
}

RunKernel CmdMux::runKernel() const { return &quietKernel<CmdMux>; }

std::string CmdMux::toString() const {
    return "Mux " + std::to_string(size_) + " " + std::to_string(count_);
}

CodeItem* CmdMux::clone() const { return withSpanOf(new CmdMux(size_, count_)); }

} // namespace Karsto
