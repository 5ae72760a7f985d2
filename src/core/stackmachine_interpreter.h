#pragma once
// The stack machine of one NC channel: drives the channel's G-code processor. It starts
// the processor before the first instruction, hands it every executed G-code block,
// finishes it in the step that halts the program and resets it with the machine.
//
// Every operation an instruction uses is final here and does exactly what the base
// does, bound statically to the base's inline body. Code that knows it drives an
// interpreter (the controller's step, and instructions through onMachine) therefore
// pays no virtual call and gets single loads and stores for the cells.

#include <atomic>
#include <cstdint>
#include <memory>
#include <typeinfo>
#include <vector>

#include "core/gprocessor.h"
#include "core/stackmachine.h"

namespace Karsto {

struct RunEntry;
struct RunStep;

class StackmachineInterpreter : public Stackmachine {
public:
    // The processor is stored by the creator (or given here); construction does not
    // reset it.
    StackmachineInterpreter();
    explicit StackmachineInterpreter(GProcessor* gprocessor);
    ~StackmachineInterpreter() override;

#define KARSTO_MACHINE_TYPE(name, In, Out, Cell, PushTrace, PopTrace)                              \
    void push##name(In value) final { Stackmachine::push##name(value); }                           \
    Out pop##name() final { return Stackmachine::pop##name(); }                                    \
    Out load##name(int64_t address) final { return Stackmachine::load##name(address); }            \
    void store##name(int64_t address, In value) final { Stackmachine::store##name(address, value); }
#include "core/machine_types.def"

    void copy(int64_t destination, int64_t source, int64_t count) final {
        Stackmachine::copy(destination, source, count);
    }
    int64_t getPc() final { return Stackmachine::getPc(); }
    void setPc(int64_t pc) final { Stackmachine::setPc(pc); }
    int64_t getSp() final { return Stackmachine::getSp(); }
    int64_t getStackBase() final { return Stackmachine::getStackBase(); }
    void addSp(int64_t n) final { Stackmachine::addSp(n); }
    void setSp(int64_t sp) final { Stackmachine::setSp(sp); }
    int64_t getFp() final { return Stackmachine::getFp(); }
    void addFp(int64_t n) final { Stackmachine::addFp(n); }
    void setFp(int64_t fp) final { Stackmachine::setFp(fp); }
    void step() final { Stackmachine::step(); }
    // As the base: steps while pc is below the number of items. While every trace is off
    // it runs a plan of the loops and functions that run often: the common items inline
    // on the cells, frequent sequences of them as one step, the rest through their
    // kernels, with the same values, cells (the dead stack cells included), errors, spans
    // and step count as stepping them. It is runSteps without a limit and without its
    // other ends.
    void run() final;
    bool isRunning() final { return Stackmachine::isRunning(); }
    // As up to `limit` calls of step(), each made only while the machine runs, is not
    // blocked (as the base counts it) and `stop` is not set, and none after a step that
    // changed the section bounds: the same steps, values, cells, errors, spans, hooks and
    // G-code blocks, in the same order. Returns the steps taken; the step count goes on
    // from where it was. While every trace is off it runs the plan where pc lies in its
    // code, and plans a loop or a function once it has run often enough (see
    // planAfterRuns); the plan is kept for the loaded program. What ends it is tested
    // before the first step and after every stepped item, and only there:
    // an item that may halt, block, move the sections or set `stop` has no kernel (a
    // kernel sees only the cells and registers, see RunKernel) and is stepped; `stop` is
    // otherwise set by another thread, at any moment.
    int64_t runSteps(int64_t limit, const std::atomic<bool>& stop);
    // The runs and bounded runs plan the items of a loop (from the label its jump back
    // goes to, to that jump) once the jump back was taken this many times since the
    // program was loaded or reset, and those of a function (from its entry to its return)
    // once it was called this many times, together with every planned range they overlap;
    // code that runs once (plain G-code) is never planned. Below 0, a number of runs that
    // pays for the plan; 0, the whole program at once, when a run first finds the traces
    // off. Only the speed depends on it.
    int64_t planAfterRuns = -1;
    // The bytes the plan may hold before it keeps only the ranges the run is in or may
    // return to, and those they lead to: below 0, a share of what the program's items
    // take; 0, it does so at every range it plans. Where most ranges planned since it
    // last gave ranges up were given up twice before, it keeps them instead and may hold
    // twice as much from then on. Only the speed depends on it.
    int64_t planBytes = -1;
    // Whether any code of the loaded program is planned, and the bytes its plan holds.
    bool hasPlan() const;
    size_t plannedBytes() const;

    // As the base, then GProcessor::reset; both drop the plan.
    void unload() override;
    void reset() override;
    // As the base, then GProcessor::executeBlock with the span of the instruction being
    // executed.
    void executeGcode(int32_t skipLevel, const std::vector<GCodeWord>& words) override;
    void onProgramStart() override; // GProcessor::startProgram
    void onProgramEnd() override;   // GProcessor::finishProgram

    // The channel's processor; not owned (the channel outlives the machine's use of it).
    GProcessor* processor = nullptr;

private:
    friend class QuietMachine;
    struct RunPlan;
    struct RunPart; // the actions' bodies, on the machine as the items' bodies see it in the plan
    struct RunJoin; // the rules of the plan's joins
    // What ends a run of the plan.
    struct RunBound;
    // The run and the bounded run: the plan where pc begins one of its entries, else the
    // step, counting the runs of loops and functions as the steps and the plan go there.
    void runBounded(const RunBound& bound);
    int64_t planThreshold() const;
    RunPlan& planOfProgram();
    const RunStep* planEntry();
    [[gnu::noinline]] const RunStep* planEntryAt(int64_t pc) const;
    void noteTransfer(int64_t from, int64_t to);
    // A range of the program's items and the entries a run of it may take.
    void planRange(int64_t lo, int64_t hi);
    void planItem(int64_t pc, int64_t end, RunEntry& entry);
    void planPrune();
    void planDrop();
    size_t planBudget() const;
    // Runs the plan's entries from first while the machine stays quiet and pc in planned
    // code, having taken only steps that fit below the bound's end; without first, only
    // hands the plan the actions' handlers.
    void runPlan(const RunStep* first, const RunBound* bound);
    // No hook is due and no trace a step would write is on.
    bool runsQuiet() const { return !startPending_ && running_ && !tracing(); }
    // Whether a trace that a step would write is on: both levels in one mask test.
    static_assert(static_cast<int32_t>(LogLevel::debugStackOp) ==
                  static_cast<int32_t>(LogLevel::debugStackmachine) + 1);
    bool tracing() const {
        return trace && ((globalLog.mask() >> static_cast<int32_t>(LogLevel::debugStackmachine)) & 0x3u) != 0;
    }
    std::unique_ptr<RunPlan> plan_; // made by the first run, kept for the next
};

// The interpreter with every trace off: the same operations, checks and cell writes as
// its own, without the trace tests. Only the run loop makes one, after finding the traces
// off; the instruction kernels run on it. It has nothing that halts, waits, moves the
// sections or executes a block, so no kernel can end a bounded run.
class QuietMachine {
public:
    explicit QuietMachine(StackmachineInterpreter& machine) : m_(machine) {}

#define KARSTO_MACHINE_TYPE(name, In, Out, Cell, PushTrace, PopTrace)                              \
    void push##name(In value) { m_.quietPush##name(value); }                                       \
    Out pop##name() { return m_.quietPop##name(); }                                                \
    Out load##name(int64_t address) { return m_.Stackmachine::load##name(address); }               \
    void store##name(int64_t address, In value) { m_.Stackmachine::store##name(address, value); }
#include "core/machine_types.def"

    void copy(int64_t destination, int64_t source, int64_t count) { m_.quietCopy(destination, source, count); }
    int64_t getPc() const { return m_.pc_; }
    void setPc(int64_t pc) { m_.pc_ = pc; }
    int64_t getSp() const { return m_.sp_; }
    static int64_t getStackBase() { return Stackmachine::kStackBase; }
    void addSp(int64_t n) { m_.quietAddSp(n); }
    void setSp(int64_t sp) { m_.quietSetSp(sp); }
    int64_t getFp() const { return m_.fp_; }
    void addFp(int64_t n) { m_.quietAddFp(n); }
    void setFp(int64_t fp) { m_.fp_ = fp; }
    void checkStackRange(int64_t address, int64_t count) const { m_.checkStackRange(address, count); }

private:
    StackmachineInterpreter& m_;
};

// The kernel of an instruction class whose body is `template <class Machine> void
// runOn(Machine&) const`, the same body its execute runs.
template <class Self>
void quietKernel(QuietMachine& machine, const Cmd& item) {
    static_cast<const Self&>(item).runOn(machine);
}

// Runs an instruction's body on the machine it executes on. On a channel's interpreter
// the body sees the machine as StackmachineInterpreter, so the operations bind to the
// final overrides and inline; on any other machine (the base, the compile-time
// evaluator, a specialisation of the interpreter) the same body runs through the
// virtual operations. Both paths do the same, so the choice is never observable.
template <class Body>
inline void onMachine(Stackmachine& machine, Body&& body) {
    // The type_info objects' addresses: a copy of the interpreter's type_info in another
    // shared object only sends the body the virtual way.
    if (&typeid(machine) == &typeid(StackmachineInterpreter)) [[likely]]
        body(static_cast<StackmachineInterpreter&>(machine));
    else
        body(machine);
}

} // namespace Karsto
