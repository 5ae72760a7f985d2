#pragma once
// Values a declaration needs while it is compiled (bounds, lengths, enumeration values,
// repetition counts, the FOR step) are computed by running their ordinary code on a
// private machine that may only compute with values on its own stack. Nothing is
// folded in the tree.

#include <cstdint>
#include <memory>

#include "core/code.h"
#include "core/stackmachine.h"

namespace Karsto {

class Type;

// A machine that refuses every frame-pointer operation and every copy from or to a
// cell outside its stack (global data, the shared area, anything beyond its block)
// with ExceptionRuntime "Invalid constant expression". It notes the cells its pushes,
// stores and copies write, the only ways an instruction writes a cell here (a code
// address is pushed only by items with a label operand, which no constant links), so
// that clearWritten can make it as good as new.
class StackmachineEvaluator final : public Stackmachine {
public:
    void copy(int64_t destination, int64_t source, int64_t count) override;
    int64_t getFp() override;
    void addFp(int64_t n) override;
    void setFp(int64_t fp) override;
#define KARSTO_MACHINE_TYPE(name, In, Out, Cell, PushTrace, PopTrace)                              \
    void push##name(In value) override;                                                            \
    void store##name(int64_t address, In value) override;
#include "core/machine_types.def"

    // Makes every cell written since the last clearing read as zero again, as the cells
    // of a fresh machine do.
    void clearWritten();

private:
    // Notes count cells from address as written; only cells of the block count, as a
    // write anywhere else is refused.
    void noteWritten(int64_t address, int64_t count);

    int64_t writtenLow_ = kBlockCells; // the written cells lie in [writtenLow_, writtenHigh_)
    int64_t writtenHigh_ = 0;
};

// Lends one machine to the constant expressions evaluated on its thread while it is
// active, instead of a fresh machine for each: a compile evaluates one per enumeration
// value, bound and length, and a fresh machine costs its block's reset when it goes (a
// read of the process's page map). After each evaluation the machine is cleared of what
// it wrote and loads the next program as a fresh machine would, so each expression gives
// the same value or error either way. One per compile, active while it walks.
class ConstantMachine {
public:
    ConstantMachine();
    ~ConstantMachine();
    ConstantMachine(const ConstantMachine&) = delete;
    ConstantMachine& operator=(const ConstantMachine&) = delete;

    class Active {
    public:
        explicit Active(ConstantMachine& lender);
        ~Active();
        Active(const Active&) = delete;
        Active& operator=(const Active&) = delete;

    private:
        ConstantMachine* outer_;
    };

    // The machine the active lender of the thread lends, made at its first use; null
    // while none is active.
    static StackmachineEvaluator* lent();
    // The machine made so far, for tests; null before the first evaluation.
    const StackmachineEvaluator* machine() const { return machine_.get(); }

private:
    std::unique_ptr<StackmachineEvaluator> machine_;
};

// Runs the code, which pushes one value of the type, on the lent machine (see
// ConstantMachine) or else a fresh StackmachineEvaluator and returns the value
// converted implicitly to DINT (LREAL). Every failure is an ExceptionSemantic without a
// span: a code holding a label, a type that does not convert, a refused access and any
// run-time error of the instructions, with its message. The code is left unchanged.
int32_t evaluateConstInt(const Code& code, Type* type);
// As evaluateConstInt, converted to LINT: for values that may exceed 32 bits.
int64_t evaluateConstLint(const Code& code, Type* type);
// The number a decimal integer literal's code stands for, as written: the literal keeps
// all 64 bits of its digits (one beyond 2^64 - 1 is refused where it is read), so they
// read unsigned give the written number, never a negative or a wrapped one. For the sizes
// and counts that are written as such a literal (STRING[n], a repetition n(...)).
uint64_t evaluateWrittenNumber(const Code& code, Type* type);
double evaluateConstReal(const Code& code, Type* type);

} // namespace Karsto
