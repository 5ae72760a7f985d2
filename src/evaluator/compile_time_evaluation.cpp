#include "evaluator/compile_time_evaluation.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <utility>

#include "codegen/cast_emitter.h"
#include "core/emitters.h"
#include "core/exception.h"
#include "core/type.h"

namespace Karsto {

namespace {

// A range of count cells that lies wholly in the stack.
bool onStack(int64_t address, int64_t count) {
    const uint64_t offset = static_cast<uint64_t>(address) - static_cast<uint64_t>(Stackmachine::kStackBase);
    const auto size = static_cast<uint64_t>(Stackmachine::kStackEnd - Stackmachine::kStackBase);
    return offset < size && (count <= 0 || static_cast<uint64_t>(count) <= size - offset);
}

[[noreturn]] void refuse() { failRuntime("Invalid constant expression"); }

// The expression, its conversion to the target type and the closing Halt. A label
// and a type that does not convert are refused before any machine exists.
Code constantProgram(const Code& code, Type* type, Type* target) {
    checkSemantic(!code.containsLabel(), "Constant expression must not contain control-flow");
    const SourceSpan none;
    return code.concat(emitImplicitConversion(type, target, none)).concat(emitHalt(none));
}

// The lender of the thread's evaluations, if any.
thread_local ConstantMachine* activeLender = nullptr;

// Builds the program, then runs it on the lent machine or a fresh one and pops the
// value, which has the target's type. Only the instructions' own run-time errors become
// compile errors, without their place; a fresh machine is freed and a lent one cleared
// on every path.
template <class Pop>
auto evaluate(const Code& code, Type* type, Type* target, Pop pop) {
    const Code program = constantProgram(code, type, target);
    std::optional<StackmachineEvaluator> fresh;
    StackmachineEvaluator* lent = ConstantMachine::lent();
    StackmachineEvaluator& machine = lent != nullptr ? *lent : fresh.emplace();
    machine.trace = false; // the step trace reads fp, which this machine refuses
    struct Clear {
        ~Clear() { machine.clearWritten(); }
        StackmachineEvaluator& machine;
    } clear{machine};
    std::optional<CodeLinked> linked;
    try {
        linked.emplace(program);
    } catch (const ExceptionSemantic&) {
        // Linking fails only on a jump out of the expression, such as the call of a
        // function whose body lies elsewhere: that is no constant either.
        throw ExceptionSemantic("Invalid constant expression", SourceSpan());
    }
    machine.loadProgram(std::move(*linked));
    try {
        machine.run();
    } catch (const ExceptionRuntime& error) {
        throw ExceptionSemantic(error.message(), SourceSpan());
    }
    return pop(machine);
}

} // namespace

ConstantMachine::ConstantMachine() = default;

ConstantMachine::~ConstantMachine() = default;

ConstantMachine::Active::Active(ConstantMachine& lender) : outer_(std::exchange(activeLender, &lender)) {}

ConstantMachine::Active::~Active() { activeLender = outer_; }

StackmachineEvaluator* ConstantMachine::lent() {
    if (activeLender == nullptr) return nullptr;
    std::unique_ptr<StackmachineEvaluator>& machine = activeLender->machine_;
    if (machine == nullptr) machine = std::make_unique<StackmachineEvaluator>();
    return machine.get();
}

void StackmachineEvaluator::noteWritten(int64_t address, int64_t count) {
    if (count <= 0 || address < 0 || address >= kBlockCells) return;
    writtenLow_ = std::min(writtenLow_, address);
    writtenHigh_ = std::max(writtenHigh_, address + std::min(count, kBlockCells - address));
}

void StackmachineEvaluator::clearWritten() {
    if (writtenHigh_ > writtenLow_)
        std::memset(cellsAt(writtenLow_, writtenHigh_ - writtenLow_), 0,
                    static_cast<size_t>(writtenHigh_ - writtenLow_) * kCellBytes);
    writtenLow_ = kBlockCells;
    writtenHigh_ = 0;
}

// A push writes the cell at sp, whether or not it then fails.
#define KARSTO_MACHINE_TYPE(name, In, Out, Cell, PushTrace, PopTrace)                              \
    void StackmachineEvaluator::push##name(In value) {                                             \
        noteWritten(Stackmachine::getSp(), 1);                                                     \
        Stackmachine::push##name(value);                                                           \
    }                                                                                              \
    void StackmachineEvaluator::store##name(int64_t address, In value) {                           \
        noteWritten(address, 1);                                                                   \
        Stackmachine::store##name(address, value);                                                 \
    }
#include "core/machine_types.def"

void StackmachineEvaluator::copy(int64_t destination, int64_t source, int64_t count) {
    // Global cells are never initialised here and the shared area is not bound: a
    // constant may only move values that it pushed itself.
    if (!onStack(destination, count) || !onStack(source, count)) refuse();
    noteWritten(destination, count);
    Stackmachine::copy(destination, source, count);
}

int64_t StackmachineEvaluator::getFp() { refuse(); }

void StackmachineEvaluator::addFp(int64_t) { refuse(); }

void StackmachineEvaluator::setFp(int64_t) { refuse(); }

int32_t evaluateConstInt(const Code& code, Type* type) {
    return evaluate(code, type, typeDint, [](StackmachineEvaluator& machine) { return machine.popS32(); });
}

int64_t evaluateConstLint(const Code& code, Type* type) {
    return evaluate(code, type, typeLint, [](StackmachineEvaluator& machine) { return machine.popS64(); });
}

uint64_t evaluateWrittenNumber(const Code& code, Type* type) {
    return static_cast<uint64_t>(evaluateConstLint(code, type));
}

double evaluateConstReal(const Code& code, Type* type) {
    return evaluate(code, type, typeLreal, [](StackmachineEvaluator& machine) { return machine.popF64(); });
}

} // namespace Karsto
