#include "core/stackmachine_interpreter.h"

#include <algorithm>
#include <array>
#include <limits>
#include <type_traits>

#include "core/cell_operations.h"
#include "core/cmd_const.h"
#include "core/cmd_flow.h"
#include "core/cmd_run_bodies.h"
#include "core/cmd_stack.h"
#include "core/exception.h"
#include "core/type_string.h"
#include "core/wrap_arithmetic.h"

namespace Karsto {

// What the run plan does at one item index while the traces are off: one action per row
// of run_plan.def.
enum class RunAction : uint16_t {
#define KARSTO_RUN_NAME(name) name,
#include "core/run_plan.def"
};

// One entry of the plan: an item's action with its operands.
struct RunEntry {
    RunAction action = RunAction::step;
    bool jumpWhenFalse = false; // of the relations with their branch
    // The action's items and the labels after them (stepped over with it unless it
    // jumped): pc and the step count move on by it.
    int64_t advance = 1;
    void* handler = nullptr; // the action's code in runPlan
    RunKernel kernel = nullptr;
    const Cmd* item = nullptr;
    int64_t address = 0; // a global address, a frame offset k, a value or a jump target
    int64_t count = 0;   // cells of the global and frame actions, a jump's steps, a bound
    // A constant right operand, the subtrahend of index; of an item run by its own body,
    // the pc past it.
    int64_t operand = 0;
    int64_t factor = 0;  // of index
    int64_t store = 0;   // the global cell of the stored forms
    // The entries at advance and, where the action jumps, at address: the plan is not
    // moved once made.
    const RunEntry* next = nullptr;
    const RunEntry* target = nullptr;
    // The most steps the action can take, whichever way it goes.
    int64_t reach = 0;
    const unsigned char* source = nullptr; // the right operand's bytes
    const unsigned char* left = nullptr;   // the left operand's bytes
};

// The forms of the typed actions: how many of its operands the action's first items push
// (with: y, both: x and then y), and what takes its result, a store to a global cell or
// a branch (test). The values are bits: pushes in the low two, then store, then test.
enum class RunShape : uint8_t {
    plain = 0, with = 1, both = 2, store = 4, withStore = 5, bothStore = 6, test = 8, testWith = 9, testBoth = 10
};
constexpr unsigned kPushedBits = 3;
constexpr unsigned kShapes = static_cast<unsigned>(RunShape::testBoth) + 1;

// The entries, one per item of the program and one for its end, and the most steps any
// entry can take: a run checks only this against its end until the end comes that near.
struct StackmachineInterpreter::RunPlan {
    std::vector<RunEntry> entries;
    int64_t reach = 0;
};

// What ends a run of the plan: the step count at which it stops; watched, also what
// ends it after a stepped item (the machine halted or blocked, the section bounds it
// started with moved, the flag set).
struct StackmachineInterpreter::RunBound {
    int64_t end = 0;
    bool watch = false;
    uint64_t low = 0;
    uint64_t high = 0;
    const std::atomic<bool>* stop = nullptr;
};

StackmachineInterpreter::StackmachineInterpreter() = default;
StackmachineInterpreter::StackmachineInterpreter(GProcessor* gprocessor) : processor(gprocessor) {}
StackmachineInterpreter::~StackmachineInterpreter() = default;

void StackmachineInterpreter::unload() {
    Stackmachine::unload(); // runs the base reset only: the processor is reset once, below
    planDrop();
    plan_.reset(); // a large program's plan must not outlive it
    if (processor != nullptr) processor->reset();
}

void StackmachineInterpreter::reset() {
    Stackmachine::reset();
    planDrop();
    if (processor != nullptr) processor->reset();
}

void StackmachineInterpreter::executeGcode(int32_t skipLevel, const std::vector<GCodeWord>& words) {
    Stackmachine::executeGcode(skipLevel, words);
    if (processor != nullptr) processor->executeBlock(skipLevel, words, currentSpan());
}

void StackmachineInterpreter::onProgramStart() {
    if (processor != nullptr) processor->startProgram();
}

void StackmachineInterpreter::onProgramEnd() {
    if (processor != nullptr) processor->finishProgram();
}

// ---- what the rows say ------------------------------------------------------------------

namespace {

enum class Leaves : uint8_t { none, value, jump };
enum class Grows : uint8_t { storeAfter, branchAfter, pushBefore };

constexpr size_t kActions = 0
#define KARSTO_RUN_NAME(name) +1
#include "core/run_plan.def"
    ;

// Per action: what it leaves, and for a typed one its op, form and cell.
struct ActionRow {
    RunAction action;
    Leaves leaves;
    RunOp op = RunOp::none;
    RunShape shape = RunShape::plain;
    RunCell cell = RunCell::none;
    bool own = false; // its body is the item's own
};
constexpr ActionRow kActionRows[] = {
#define KARSTO_RUN_FLOW(name, leaves) {RunAction::name, Leaves::leaves},
#define KARSTO_RUN_ACTION(name, leaves, ...) {RunAction::name, Leaves::leaves},
#define KARSTO_RUN_ITEM(name, Class, leaves)                                                       \
    {RunAction::name, Leaves::leaves, RunOp::none, RunShape::plain, RunCell::none, true},
#define KARSTO_RUN_TYPED_CELL(op, form, leaves, Cell, cell, T)                                     \
    {RunAction::op##_##form##_##Cell, Leaves::leaves, RunOp::op, RunShape::form, RunCell::cell},
#include "core/run_plan.def"
};
// The rows in the enum's order, every one: the label table of runPlan lists the same rows.
static_assert(std::size(kActionRows) == kActions);
static_assert([] {
    for (size_t i = 0; i < kActions; ++i)
        if (static_cast<size_t>(kActionRows[i].action) != i) return false;
    return true;
}());

// The typed action of an op, form and cell, or step where there is none; every typed
// row's key once. Indexed by the enums' values, whatever order their members have.
template <class Enum>
constexpr size_t valueOf(Enum value) {
    return static_cast<size_t>(value);
}
constexpr size_t kOps = valueOf(std::ranges::max(kActionRows, {}, &ActionRow::op).op) + 1;
constexpr size_t kCells = valueOf(std::ranges::max(kActionRows, {}, &ActionRow::cell).cell) + 1;
constexpr auto kTyped = [] {
    std::array<std::array<std::array<RunAction, kCells>, kShapes>, kOps> table{};
    for (auto& shapes : table)
        for (auto& cells : shapes) cells.fill(RunAction::step);
    for (const ActionRow& row : kActionRows) {
        if (row.op == RunOp::none) continue;
        RunAction& slot = table[valueOf(row.op)][valueOf(row.shape)][valueOf(row.cell)];
        if (slot != RunAction::step) throw "two typed rows of one op, form and cell";
        slot = row.action;
    }
    return table;
}();

const ActionRow& rowOf(RunAction action) { return kActionRows[valueOf(action)]; }
RunAction typedAction(RunOp op, RunShape shape, RunCell cell) {
    if (valueOf(op) >= kOps || valueOf(cell) >= kCells) return RunAction::step;
    return kTyped[valueOf(op)][valueOf(shape)][valueOf(cell)];
}
// The action a typed one becomes when `by` joins it, where a typed row has one, else
// step. A store or a branch after it joins only the plain form (so a store comes before
// any push), a push before it adds the right operand, then the left.
RunAction grownAction(RunAction action, Grows by) {
    const ActionRow& row = rowOf(action);
    const auto shape = static_cast<unsigned>(row.shape);
    if (row.op == RunOp::none) return RunAction::step;
    if (by != Grows::pushBefore)
        return shape != 0 ? RunAction::step
                          : typedAction(row.op, by == Grows::storeAfter ? RunShape::store : RunShape::test, row.cell);
    if ((shape & kPushedBits) == 2) return RunAction::step;
    return typedAction(row.op, static_cast<RunShape>(shape + 1), row.cell);
}

struct TakesRow {
    RunOp op;
    RunCell cell;
    RunAction action;
};
constexpr TakesRow kTakesRows[] = {
#define KARSTO_RUN_TAKES(op, cell, action) {RunOp::op, RunCell::cell, RunAction::action},
#include "core/run_plan.def"
};
// The action of an item of the form alone: a typed one, else that of its takes row, else
// step.
RunAction takenAlone(RunForm form) {
    for (const TakesRow& row : kTakesRows)
        if (row.op == form.op && (row.cell == RunCell::none || row.cell == form.cell)) return row.action;
    return typedAction(form.op, RunShape::plain, form.cell);
}

struct ByRow {
    Grows by;
    RunAction action;
    int64_t cells;
};
constexpr ByRow kByRows[] = {
#define KARSTO_RUN_BY(by, action, cells) {Grows::by, RunAction::action, cells},
#include "core/run_plan.def"
};

// A typed write into a whole cell held in a register: the value's bytes at the low end,
// the cell's other bytes as they were; and the typed read of such a cell.
template <class T>
uint64_t mergeLow(uint64_t cell, T value) {
    uint64_t low = 0;
    std::memcpy(&low, &value, sizeof value);
    if constexpr (sizeof(T) < sizeof(uint64_t)) low |= cell & ~((uint64_t{1} << (8 * sizeof(T))) - 1);
    return low;
}
template <class T>
T lowOf(uint64_t cell) {
    T value;
    std::memcpy(&value, &cell, sizeof value);
    return value;
}

// ---- building the plan ------------------------------------------------------------------

// A ConstLint (or another push of a fixed 64-bit integer) followed by a Ld or St of the
// given count that moves whole cells of the global area: the address is known before the
// run, so the pair needs no address check.
bool globalRange(CodeItem* constant, int64_t count, int64_t& address) {
    const Cmd* cmd = constant->asCmd();
    if (cmd == nullptr || cmd->runRole() != RunRole::pushS64 || count < 1 || count > Stackmachine::kStackBase)
        return false;
    address = cmd->runValue();
    return address > 0 && address <= Stackmachine::kStackBase - count;
}

// Fp; ConstLint k; an S64 add at pc: the address of a frame cell, pushed; then the Ld or
// St at pc + 3 with its count.
bool frameAddress(const CodeLinked& program, int64_t pc, int64_t& offset) {
    if (pc + 3 >= program.size() || dynamic_cast<const CmdFp*>(program.item(pc)) == nullptr) return false;
    const Cmd* constant = program.item(pc + 1)->asCmd();
    const Cmd* add = program.item(pc + 2)->asCmd();
    if (constant == nullptr || constant->runRole() != RunRole::pushS64 || add == nullptr ||
        add->runRole() != RunRole::addS64)
        return false;
    offset = constant->runValue();
    return true;
}

// The jump of an item with a target inside the program: the target's index, else -1.
int64_t targetOf(const CodeItem* item, int64_t size) {
    const auto* jumping = dynamic_cast<const CmdWithTarget*>(item);
    if (jumping == nullptr || jumping->target() == nullptr) return -1;
    const int64_t address = jumping->target()->address();
    return address >= 0 && address < size ? address : -1;
}

// The count of a Ld or St item, or 0.
template <class Access>
int64_t countOf(const CodeItem* item) {
    const auto* access = dynamic_cast<const Access*>(item);
    return access != nullptr ? access->count() : 0;
}

// Whether an item takes the action of its class's row alone: a load of one cell, a jump
// whose target lies in the program, any other item of the class.
template <class Class>
bool takesItemRow(const Cmd* cmd, Leaves leaves, int64_t target) {
    if constexpr (std::is_same_v<Class, CmdLd>)
        return countOf<Class>(cmd) == 1;
    else
        return dynamic_cast<const Class*>(cmd) != nullptr && (leaves != Leaves::jump || target >= 0);
}

} // namespace

// The action of one item alone (or with the items after it that make up one access).
void StackmachineInterpreter::planItem(int64_t pc) {
    RunEntry& entry = plan_->entries[static_cast<size_t>(pc)];
    const int64_t size = program.size();
    CodeItem* item = program.item(pc);
    if (!item->isCmd()) {
        entry.action = RunAction::label;
        return;
    }
    const auto* cmd = static_cast<const Cmd*>(item);
    entry.item = cmd;
    entry.kernel = cmd->runKernel();
    if (entry.kernel == nullptr) return; // stepped: no kernel, no inline form
    entry.action = RunAction::kernel;
    const auto access = [&](RunAction action, int64_t advance, int64_t address, int64_t count) {
        entry.action = action;
        entry.advance = advance;
        entry.address = address;
        entry.count = count;
    };
    int64_t address = 0;
    if (frameAddress(program, pc, address)) {
        if (const int64_t n = countOf<CmdLd>(program.item(pc + 3)); n >= 1) return access(RunAction::loadFrame, 4, address, n);
        if (const int64_t n = countOf<CmdSt>(program.item(pc + 3)); n >= 1) return access(RunAction::storeFrame, 4, address, n);
    }
    if (pc + 1 < size) {
        const CodeItem* next = program.item(pc + 1);
        if (const int64_t n = countOf<CmdLd>(next); globalRange(item, n, address)) return access(RunAction::loadGlobal, 2, address, n);
        if (const int64_t n = countOf<CmdSt>(next); globalRange(item, n, address)) return access(RunAction::storeGlobal, 2, address, n);
    }
    const int64_t target = targetOf(cmd, size);
    const RunForm form = cmd->runForm();
    if (const auto* spAdd = dynamic_cast<const CmdSpAdd*>(cmd); spAdd != nullptr) {
        entry.action = RunAction::spAdd;
        entry.address = spAdd->n();
    }
#define KARSTO_RUN_ITEM(name, Class, leaves)                                                       \
    else if (takesItemRow<Class>(cmd, Leaves::leaves, target)) entry.action = RunAction::name;
#include "core/run_plan.def"
    // A Concat of more than 64 strings, or of none, stays with its kernel.
    else if (const RunAction taken = takenAlone(form);
             taken != RunAction::step && (rowOf(taken).leaves != Leaves::jump || target >= 0) &&
             (taken != RunAction::concat || (cmd->runValue() >= 1 && cmd->runValue() <= 64))) {
        entry.action = taken;
        entry.address = cmd->runValue();
        entry.count = cmd->runSecond();
    }
    if (rowOf(entry.action).leaves == Leaves::jump) { // to the target's first item after its labels
        int64_t labels = 0;
        while (target + labels < size && !program.item(target + labels)->isCmd()) ++labels;
        entry.address = target + labels;
        entry.count = 1 + labels; // the labels' steps too
    }
    if (rowOf(entry.action).own) entry.operand = pc + 1;
}

// The rules of run_plan.def's joins. Each takes the entry and the one after its items (at
// end), sets the joined entry's operands and returns how many items it adds to the
// entry's, or 0 where it does not take them (and then changes nothing).
struct StackmachineInterpreter::RunJoin {
    std::vector<RunEntry>& entries;
    const unsigned char* block;

    RunEntry& at(int64_t pc) const { return entries[static_cast<size_t>(pc)]; }
    int64_t taken(RunEntry&, const RunEntry& after, int64_t) const { return after.advance; }
    // A store to global cells, then a load of the same cells.
    int64_t sameCells(RunEntry& entry, const RunEntry& after, int64_t) const {
        return after.address == entry.address && after.count == entry.count ? after.advance : 0;
    }
    // SpAdds of one sign: the first refuses what the sum would, and the others then
    // nothing (each SpAdd 0 passes anywhere).
    int64_t sameSign(RunEntry& entry, const RunEntry& after, int64_t) const {
        const auto small = [](int64_t n) { return n >= -INT32_MAX && n <= INT32_MAX; };
        if (!small(entry.address) || !small(after.address) || (entry.address >= 0) != (after.address >= 0)) return 0;
        entry.address += after.address;
        return after.advance;
    }
    // A global cell pushed as the index of an element.
    int64_t indexFromCell(RunEntry& entry, const RunEntry& after, int64_t) const {
        if (entry.count != 1) return 0;
        entry.source = block + entry.address * kCellBytes;
        entry.address = after.address;
        entry.count = after.count;
        entry.operand = after.operand;
        entry.factor = after.factor;
        return after.advance;
    }
    // The AssertRange's bounds, the constants of the subtraction and the multiplication.
    int64_t indexChain(RunEntry& entry, const RunEntry& after, int64_t end) const {
        const auto constant = [](const RunEntry& e, RunOp op) {
            return e.action == typedAction(op, RunShape::with, RunCell::s64) &&
                   e.source == reinterpret_cast<const unsigned char*>(&e.operand);
        };
        const int64_t subAt = end + after.advance;
        const RunEntry& sub = at(subAt);
        if (!constant(sub, RunOp::sub) || !constant(at(subAt + sub.advance), RunOp::mul)) return 0;
        const RunEntry& mul = at(subAt + sub.advance);
        const int64_t addAt = subAt + sub.advance + mul.advance;
        if (at(addAt).action != typedAction(RunOp::add, RunShape::plain, RunCell::s64)) return 0;
        entry.address = after.address;
        entry.count = after.count;
        entry.operand = sub.operand;
        entry.factor = mul.operand;
        return addAt + at(addAt).advance - end;
    }
    // A typed action's operands from the entry that joins it as `by`.
    void grow(RunEntry& entry, const RunEntry& after, Grows by) const {
        switch (by) {
        case Grows::storeAfter:
            entry.store = after.address;
            return;
        case Grows::branchAfter:
            entry.jumpWhenFalse = after.action == RunAction::branchFalse;
            entry.address = after.address;
            entry.count = entry.advance + after.count;
            return;
        case Grows::pushBefore: {
            if (entry.action == RunAction::push8) entry.operand = entry.address;
            const unsigned char* pushed = entry.action == RunAction::push8
                                              ? reinterpret_cast<const unsigned char*>(&entry.operand)
                                              : block + entry.address * kCellBytes;
            // The left operand where the action already pushes its right one.
            const bool left = (static_cast<unsigned>(rowOf(after.action).shape) & kPushedBits) != 0;
            entry.left = left ? pushed : nullptr;
            entry.source = left ? after.source : pushed;
            entry.jumpWhenFalse = after.jumpWhenFalse;
            entry.address = after.address;
            entry.count = entry.advance + after.count;
            entry.store = after.store;
            return;
        }
        }
    }
    using Rule = int64_t (RunJoin::*)(RunEntry&, const RunEntry&, int64_t) const;
    struct JoinRow {
        RunAction first;
        RunAction second;
        RunAction joined;
        Rule rule;
    };
    static constexpr JoinRow kJoinRows[] = {
#define KARSTO_RUN_JOIN(first, second, joined, rule) {RunAction::first, RunAction::second, RunAction::joined, &RunJoin::rule},
#include "core/run_plan.def"
    };
    // Joins the entry at pc with the one after its items where a row fits, in the rows'
    // order; whether it did.
    bool next(int64_t pc) const {
        RunEntry& entry = at(pc);
        const int64_t end = pc + entry.advance;
        const RunEntry& after = at(end);
        for (const ByRow& row : kByRows) {
            const bool before = row.by == Grows::pushBefore;
            const RunEntry& by = before ? entry : after;
            if (by.action != row.action || (row.cells != 0 && by.count != row.cells)) continue;
            const RunAction grown = grownAction(before ? after.action : entry.action, row.by);
            if (grown == RunAction::step) continue;
            grow(entry, after, row.by);
            entry.action = grown;
            entry.advance += after.advance;
            return true;
        }
        for (const JoinRow& row : kJoinRows) {
            if (row.first != entry.action || row.second != after.action) continue;
            const int64_t taken = (this->*row.rule)(entry, after, end);
            if (taken == 0) continue;
            entry.action = row.joined;
            entry.advance += taken;
            return true;
        }
        return false;
    }
};

void StackmachineInterpreter::planRun() {
    const int64_t size = program.size();
    // One more: the end, where the actions that run off the last item arrive.
    if (!plan_) plan_ = std::make_unique<RunPlan>();
    std::vector<RunEntry>& entries = plan_->entries;
    entries.assign(static_cast<size_t>(size) + 1, RunEntry{});
    entries[static_cast<size_t>(size)].action = RunAction::leave;
    for (int64_t pc = 0; pc < size; ++pc) planItem(pc);
    const auto at = [&entries](int64_t pc) -> RunEntry& { return entries[static_cast<size_t>(pc)]; };
    RunJoin join{entries, block_.get()};
    // Backwards, so that each entry sees what its successor became: a cast that keeps the
    // cell goes with the action before it, and every action takes the labels after its
    // items along; the rest as run_plan.def says.
    for (int64_t pc = size - 1; pc >= 0; --pc) {
        RunEntry& entry = at(pc);
        if (entry.action == RunAction::step) continue; // a stepped item stays alone
        int64_t end = pc + entry.advance; // the first item after the action's items
        while (end < size && at(end).action == RunAction::label) ++end;
        if (rowOf(entry.action).leaves == Leaves::value && at(end).action == RunAction::keep)
            end += at(end).advance; // the keep and its labels
        entry.advance = end - pc;
        while (join.next(pc)) {
        }
    }
    plan_->reach = 0;
    for (int64_t pc = 0; pc < size; ++pc) {
        RunEntry& entry = at(pc);
        const bool jumps = rowOf(entry.action).leaves == Leaves::jump;
        entry.next = &at(pc + entry.advance);
        entry.target = jumps ? &at(entry.address) : nullptr;
        entry.reach = std::max(entry.advance, jumps ? entry.count : 0);
        plan_->reach = std::max(plan_->reach, entry.reach);
    }
}

void StackmachineInterpreter::planDrop() {
    if (plan_) plan_->entries.clear();
    planned_ = false;
    unplannedSteps_ = 0;
}

// ---- running it -------------------------------------------------------------------------

void StackmachineInterpreter::run() {
    stepCount = 0;
    gcodeCount = 0;
    RunBound bound;
    bound.end = std::numeric_limits<int64_t>::max();
    runBounded(bound, false);
}

int64_t StackmachineInterpreter::runSteps(int64_t limit, const std::atomic<bool>& stop) {
    const int64_t first = stepCount;
    RunBound bound;
    bound.end = first + std::clamp<int64_t>(limit, 0, std::numeric_limits<int64_t>::max() - std::max<int64_t>(first, 0));
    bound.watch = true;
    bound.low = sectionLow;
    bound.high = sectionHigh;
    bound.stop = &stop;
    runBounded(bound, true);
    return stepCount - first;
}

void StackmachineInterpreter::runBounded(const RunBound& bound, bool stepFirst) {
    // Watched, the base's waits end it: the interpreter does not override isBlocked.
    // The bound in locals, which a step's calls cannot be taken to change.
    const int64_t end = bound.end;
    const bool watch = bound.watch;
    const uint64_t low = bound.low;
    const uint64_t high = bound.high;
    const std::atomic<bool>* const stop = bound.stop;
    const auto mayStep = [&] {
        return stepCount < end &&
               (!watch || (running_ && !Stackmachine::isBlocked() && !stop->load(std::memory_order_relaxed)));
    };
    const auto movedSections = [&] { return watch && ((sectionLow ^ low) | (sectionHigh ^ high)) != 0; };
    const int64_t items = program.size();
    // Building the plan costs about as much as stepping each item a few times: until the
    // steps pay for it, one at a time.
    constexpr int64_t kPlanAfterItems = 2;
    constexpr int64_t kPlanAfterMin = 256;
    const int64_t planAfter = planAfterSteps >= 0 ? planAfterSteps : std::max(kPlanAfterMin, kPlanAfterItems * items);
    // Unwatched, it ends where the program does.
    while (watch || pc_ < items) {
        if (!mayStep()) return;
        // The step until the plan pays for itself, and for the hooks, the traces and a pc
        // outside the program.
        if (stepFirst && !planned_ && unplannedSteps_ < planAfter) {
            const int64_t at = pc_;
            Stackmachine::step();
            if (pc_ != at) ++unplannedSteps_;
        } else if (pc_ >= 0 && pc_ < items && runsQuiet()) {
            // The size too: a program assigned without an unload must not run an old plan.
            if (!planned_ || plan_->entries.size() != static_cast<size_t>(items) + 1) {
                planRun();
                runPlan(true, nullptr);
                planned_ = true;
            }
            try {
                runPlan(false, &bound);
            } catch (ExceptionRuntime& e) {
                // The item being executed: a kernel moves pc only as its last act, and a
                // stepped item's error has its span already.
                if (!e.span().valid && pc_ >= 1 && pc_ <= items) e.setSpan(failureSpan(*program.item(pc_ - 1)));
                throw;
            }
        } else {
            Stackmachine::step();
        }
        if (movedSections()) return;
    }
}

// ---- the actions' bodies ------------------------------------------------------------------

// What an action's body does next: on to the entry after its items, to its address
// (count steps), or step its first item alone because one of its items would fail (the
// error, its span and the step count are then the items' own).
// at: to the pc the item left, one step (Return; checked to lie in the program).
enum class RunGo : uint8_t { next, jump, at, step };

// The registers the actions work on, and the machine as the bodies of the items run
// inline see it: the block, with sp (a local of the run, written back before anything
// reads it from the machine), fp and pc held here, kept by the plan only where the body
// ran through. Each operation does what the machine's does, but refuses where that would
// fail, reach beyond the block (the shared area) or address a single cell outside the
// stack, and does nothing once one refused: the plan then steps the item, which fails as
// it always does or goes on there. sp stays in the stack.
struct StackmachineInterpreter::RunPart {
    StackmachineInterpreter& m;
    unsigned char* const block;
    int64_t sp;
    const RunEntry& e;
    int64_t pc;          // past the entry's first item, as its step leaves it
    const uint64_t size; // of the program
    int64_t fp = m.fp_;
    // Whether the operations check the cells they address: not where the plan checked
    // all that a body reaches.
    bool checked = true;
    bool refused = false;
    bool jumped = false; // pc was set
    bool framed = false; // fp was set

    // sp - base as unsigned: sp stays in [base, end], so this is the stack's depth.
    static constexpr auto kDepth = static_cast<uint64_t>(kStackEnd - kStackBase);
    unsigned char* cell(int64_t index) const { return block + index * kCellBytes; }
    template <class T>
    T get(int64_t index) const {
        return readCell<T>(cell(index));
    }
    template <class T>
    void put(int64_t index, T value) const {
        writeCell(cell(index), value);
    }
    // count cells from one address to another, the single cell with one load and store.
    void move(int64_t to, int64_t from, int64_t count) const {
        if (count == 1) [[likely]]
            put(to, get<uint64_t>(from));
        else
            std::memmove(cell(to), cell(from), static_cast<size_t>(count * kCellBytes));
    }
    // Whether count more cells fit on the stack from sp.
    bool room(int64_t count) const {
        return static_cast<uint64_t>(sp - kStackBase) <= kDepth - static_cast<uint64_t>(count);
    }

    // ---- the machine's operations, as the items' bodies call them
    void refuse() { refused = true; }
    // count cells from address, all in the block, and nothing refused yet.
    bool reaches(int64_t address, int64_t count) const {
        const auto a = static_cast<uint64_t>(address);
        return !checked || (!refused && a < static_cast<uint64_t>(kBlockCells) &&
                            static_cast<uint64_t>(count) <= static_cast<uint64_t>(kBlockCells) - a);
    }
    template <class T>
    T pop() {
        if (refused || sp <= kStackBase) [[unlikely]] {
            refuse();
            return T{};
        }
        --sp;
        return get<T>(sp);
    }
    int64_t popAddr() { return pop<int64_t>(); }
    uint8_t popU1() { return pop<uint8_t>(); }
    void pushAddr(int64_t value) {
        if (refused || sp >= kStackEnd) [[unlikely]]
            return refuse();
        put(sp, value);
        ++sp;
    }
    void pushS64(int64_t value) { pushAddr(value); }
    // Only stack cells: what the bodies address one at a time (a frame's cells, a
    // string's length).
    bool onStack(int64_t address) const {
        return !checked || (!refused && static_cast<uint64_t>(address - kStackBase) < kDepth);
    }
    int64_t loadAddr(int64_t address) {
        if (!onStack(address)) [[unlikely]] {
            refuse();
            return 0;
        }
        return get<int64_t>(address);
    }
    void storeAddr(int64_t address, int64_t value) {
        if (!onStack(address)) [[unlikely]]
            return refuse();
        put(address, value);
    }
    // As if through a buffer: nothing onto itself, downwards cell by cell (a string's few
    // characters, a single cell with one load and store), else at once.
    void copy(int64_t destination, int64_t source, int64_t count) {
        if (count <= 0) return;
        if (!reaches(destination, count) || !reaches(source, count)) [[unlikely]]
            return refuse();
        if (destination == source) return;
        if (destination > source)
            std::memmove(cell(destination), cell(source), static_cast<size_t>(count * kCellBytes));
        else
            for (int64_t k = 0; k < count; ++k) put(destination + k, get<uint64_t>(source + k));
    }
    void checkStackRange(int64_t address, int64_t count) {
        if (!inStack(address, count)) [[unlikely]] refuse();
    }
    int64_t getSp() const { return sp; }
    // As checkStackRange(sp, n), its start being sp, in the stack.
    void addSp(int64_t n) {
        const int64_t moved = wrapAdd(sp, n);
        if (refused || static_cast<uint64_t>(moved - kStackBase) > kDepth) [[unlikely]]
            return refuse();
        sp = moved;
    }
    void setSp(int64_t to) {
        if (checked) checkStackRange(to, 0);
        if (!refused) sp = to;
    }
    int64_t getFp() const { return fp; }
    void setFp(int64_t to) {
        fp = to;
        framed = true;
    }
    int64_t getPc() const { return pc; }
    void setPc(int64_t to) {
        pc = to;
        jumped = true;
    }
    // Whether the body ran through; fp then goes to the machine.
    bool ranThrough() {
        if (refused) [[unlikely]]
            return false;
        if (framed) m.fp_ = fp;
        return true;
    }

    // ---- the actions
    // ConstLint a pushes the address at sp (or Fp; ConstLint k; an S64 add push fp at sp
    // and k at sp + 1 and leave their sum a at sp), then a Ld pops it and copies the cells
    // there, or a St pops it, lowers sp by the count and copies the cells from there; with
    // reload, ConstLint a at the new sp and Ld n copy them back where they came from: only
    // sp moves, back to where it was. Only cells of the block go this way.
    template <bool kFrame, bool kLoad, int64_t kReload = 0>
    RunGo access() {
        const int64_t count = e.count;
        const int64_t address = kFrame ? wrapAdd(m.fp_, e.address) : e.address;
        if ((kFrame && !room(2)) || (kLoad ? !room(count) : sp - count < kStackBase || (!kFrame && sp >= kStackEnd)) ||
            (kFrame && (address <= 0 || address > kBlockCells - count))) [[unlikely]]
            return RunGo::step; // the first item alone; the others then fail as they do when stepped
        if (kFrame || !kLoad) put(sp, address);
        if (kFrame) put(sp + 1, e.address);
        if (kLoad) {
            move(sp, address, count);
            sp += count;
            return RunGo::next;
        }
        move(address, sp - count, count);
        sp -= count * (1 - kReload);
        return RunGo::next;
    }
    // A constant of bytes bytes, pushed in its own bytes.
    RunGo push(int64_t value, int64_t bytes) {
        if (sp >= kStackEnd) [[unlikely]]
            return RunGo::step;
        if (bytes == 8)
            put(sp, value);
        else if (bytes == 4)
            put(sp, static_cast<uint32_t>(value));
        else
            put(sp, static_cast<uint16_t>(value));
        ++sp;
        return RunGo::next;
    }
    // After a body on the machine's operations that does not jump.
    RunGo ranOn() { return ranThrough() ? RunGo::next : RunGo::step; }
    // The item's own body. Where it set pc: a jump's target is the entry's; any other pc
    // (Return's) must lie in the program.
    template <class Item, Leaves kLeaves>
    RunGo own() {
        static_cast<const Item&>(*e.item).runOn(*this);
        if (jumped && kLeaves != Leaves::jump && static_cast<uint64_t>(pc) > size) [[unlikely]]
            return RunGo::step;
        if (!ranThrough()) [[unlikely]]
            return RunGo::step;
        if (!jumped) return RunGo::next;
        return kLeaves == Leaves::jump ? RunGo::jump : RunGo::at;
    }
    RunGo extendS32() {
        if (sp <= kStackBase) [[unlikely]]
            return RunGo::step;
        put(sp - 1, static_cast<int64_t>(get<int32_t>(sp - 1)));
        return RunGo::next;
    }
    // Reads the top cell without popping (below the stack base that is a global cell, as
    // it is for the kernel).
    RunGo assertRange() {
        const auto value = get<int64_t>(sp - 1);
        return value < e.address || value > e.count ? RunGo::step : RunGo::next;
    }
    // Its strings lie on the stack: nothing it reaches then fails, so nothing is checked.
    RunGo concat() {
        if (sp - e.address * (kDefaultStringCapacity + 1) < kStackBase) [[unlikely]]
            return RunGo::step;
        RunPart unchecked{m, block, sp, e, pc, size};
        unchecked.checked = false;
        concatStrings(unchecked, e.address);
        sp = unchecked.sp;
        return RunGo::next;
    }
    // [a, i] with i a DINT: CastDintLint widens i in its cell; AssertRange tests it; the
    // subtrahend is pushed above it and subtracted, the factor pushed there and
    // multiplied, and AddLint leaves the sum in a's cell. With kLoads, a Ld 1 then loads
    // that address's cell there. With kWith, i is pushed first from the global cell.
    template <bool kWith, bool kLoads>
    RunGo indexed() {
        const int64_t top = kWith ? sp + 1 : sp; // sp once i is pushed
        if (top < kStackBase + 2 || top >= kStackEnd) [[unlikely]]
            return RunGo::step;
        const auto i = static_cast<int64_t>(readCell<int32_t>(kWith ? e.source : cell(sp - 1)));
        if (i < e.address || i > e.count) [[unlikely]]
            return RunGo::step; // the first item alone; the AssertRange then fails
        const int64_t offset = wrapMul(wrapSub(i, e.operand), e.factor);
        const int64_t address = wrapAdd(get<int64_t>(top - 2), offset);
        if (kLoads && static_cast<uint64_t>(address) - 1 >= static_cast<uint64_t>(kBlockCells - 1)) [[unlikely]]
            return RunGo::step; // a NULL or an address off the block: the items, one by one
        // i's own cell ends as the offset, whatever pushed i there.
        put(top, e.factor);
        put(top - 1, offset);
        put(top - 2, address);
        if (kLoads) move(top - 2, address, 1);
        sp = top - 1;
        return RunGo::next;
    }

    // A typed action: its operands pushed (with: y from source; both: x from left, then
    // y), the operation on the top two cells, and what follows it. Every write is of a
    // whole cell, the result's bytes at its low end and the rest as they were, so that a
    // later read of the whole cell is served from that write at once.
    template <RunShape kShape, RunOp kOp, class T>
    RunGo typed() {
        constexpr auto kBits = static_cast<unsigned>(kShape);
        constexpr bool kBoth = (kBits & kPushedBits) == 2;
        constexpr bool kWith = (kBits & kPushedBits) == 1;
        constexpr bool kStore = (kBits & 4) != 0;
        constexpr bool kTest = (kBits & 8) != 0;
        constexpr bool kBranch = kOp == RunOp::branchLe || kOp == RunOp::branchGe;
        constexpr bool kRelation = kOp != RunOp::add && kOp != RunOp::sub && kOp != RunOp::mul;
        const int64_t top = sp + (kBoth ? 2 : kWith ? 1 : 0); // sp once both operands lie on the stack
        if ((!kBoth && top < kStackBase + 2) || (top != sp && top > kStackEnd)) [[unlikely]]
            return RunGo::step;
        const auto x = kBoth ? readCell<uint64_t>(e.left) : get<uint64_t>(top - 2);
        const auto y = kBoth || kWith ? readCell<uint64_t>(e.source) : get<uint64_t>(top - 1);
        if constexpr (kBoth) put(top - 2, x);
        if constexpr ((kBoth || kWith) && !kStore) put(top - 1, y);
        const T left = lowOf<T>(x);
        const T right = lowOf<T>(y);
        if constexpr (kBranch) {
            sp = top - 2;
            return cellHolds<kOp == RunOp::branchLe ? RunOp::le : RunOp::ge>(left, right) ? RunGo::jump : RunGo::next;
        } else if constexpr (kRelation) {
            const bool value = cellHolds<kOp>(left, right);
            put(top - 2, mergeLow<uint8_t>(x, value ? 1 : 0));
            sp = top - (kTest ? 2 : 1);
            return kTest && value != e.jumpWhenFalse ? RunGo::jump : RunGo::next;
        } else {
            const uint64_t result = mergeLow<T>(x, cellApply<kOp>(left, right));
            put(top - 2, result);
            if constexpr (kStore) {
                put(top - 1, e.store); // the operand's push, then ConstLint a's
                put(e.store, result);
            }
            sp = top - (kStore ? 2 : 1);
            return RunGo::next;
        }
    }

    // The bodies the rows name.
#define KARSTO_RUN_ACTION(name, leaves, ...)                                                       \
    RunGo name##Body() { return __VA_ARGS__; }
#include "core/run_plan.def"
};

// Direct dispatch: every action ends in its own jump to the next entry's handler, until
// the end of the program or a stepped item (a native, say) may have turned a trace on
// or halted. Jumps inside the plan were checked when it was made; a pc that a kernel or
// a step set is checked before it is used.
//
// The entry, sp and the steps left before the guard live in locals; they are written
// back before anything that reads them from the machine (a kernel, a step) and read
// again after it. Every action whose steps surely fit below the bound's end runs at
// once; past the guard (the plan's reach before the end) each must fit on its own, else
// its first item is stepped alone.
//
// Without cross-jumping: the optimiser would merge the actions' identical dispatch tails
// into a few shared indirect jumps, each then far harder to predict. The attribute is
// GCC's; clang has none by that name.
#if defined(__clang__)
#define KARSTO_RUN_OWN_TAILS
#else
#define KARSTO_RUN_OWN_TAILS [[gnu::optimize("no-crossjumping")]]
#endif
KARSTO_RUN_OWN_TAILS void StackmachineInterpreter::runPlan(bool resolve, const RunBound* bound) {
    static constexpr void* kLabels[] = {
#define KARSTO_RUN_NAME(name) &&name,
#include "core/run_plan.def"
    };
    static_assert(std::size(kLabels) == kActions);
    if (resolve) {
        for (RunEntry& planned : plan_->entries) planned.handler = kLabels[static_cast<size_t>(planned.action)];
        return;
    }
    // Locals: no kernel can change the program or the block, and the optimiser could not
    // know that.
    RunEntry* const plan = plan_->entries.data();
    const auto size = static_cast<uint64_t>(program.size());
    unsigned char* const block = block_.get();
    const RunEntry* entry = plan + pc_; // called with pc in the program
    int64_t sp = sp_;
    const int64_t end = bound->end;
    const int64_t guard = end - std::min(plan_->reach, end);
    int64_t left = guard - stepCount; // the steps before the guard; below 0 past it

#define KARSTO_SAVE()                                                                              \
    do {                                                                                           \
        pc_ = entry - plan;                                                                        \
        sp_ = sp;                                                                                  \
        stepCount = guard - left;                                                                  \
    } while (false)
    // To the entry's handler, after taking the steps; by way of the tail past the guard.
#define KARSTO_GO(to, steps)                                                                       \
    do {                                                                                           \
        left -= (steps);                                                                           \
        entry = (to);                                                                              \
        if (left < 0) [[unlikely]]                                                                 \
            goto tail;                                                                             \
        goto* entry->handler;                                                                      \
    } while (false)
    // To the pc a kernel or a step left; outside the program the caller takes over.
#define KARSTO_FROM_PC(steps)                                                                      \
    do {                                                                                           \
        if (static_cast<uint64_t>(pc_) > size) [[unlikely]]                                        \
            return;                                                                                \
        KARSTO_GO(plan + pc_, steps);                                                              \
    } while (false)
    // What a body's outcome says.
#define KARSTO_RUN(...)                                                                            \
    do {                                                                                           \
        RunPart part{*this, block, sp, *entry, entry->operand, size};                              \
        const RunGo go = part.__VA_ARGS__;                                                         \
        if (go != RunGo::step) sp = part.sp; /* a refused body leaves the registers as they were */ \
        switch (go) {                                                                              \
        case RunGo::next: KARSTO_GO(entry->next, entry->advance);                                  \
        case RunGo::jump: KARSTO_GO(entry->target, entry->count);                                  \
        case RunGo::at: KARSTO_GO(plan + part.pc, 1);                                              \
        case RunGo::step: goto step;                                                               \
        }                                                                                          \
    } while (false)

    KARSTO_GO(entry, 0);
tail: // near the end: the action only where all its steps fit
    if (guard - left >= end) {
        KARSTO_SAVE();
        return;
    }
    if (guard - left + entry->reach <= end) goto* entry->handler;
    goto step; // the end (leave) reaches 0 steps: never stepped here
leave:
    KARSTO_SAVE();
    return;
step: // also an inline action whose checks refused: its first item, stepped alone
    KARSTO_SAVE();
    Stackmachine::step();
    sp = sp_;
    left = guard - stepCount;
    if (!runsQuiet()) return;
    // Watched: what the step may have changed ends the run (only a stepped item can).
    if (bound->watch && (sectionLow != bound->low || sectionHigh != bound->high || Stackmachine::isBlocked() ||
                         bound->stop->load(std::memory_order_relaxed)))
        return;
    KARSTO_FROM_PC(0);
label: // a run of labels
    KARSTO_GO(entry->next, entry->advance);
kernel: {
    // With pc past its item and the step counted, as the step has them.
    QuietMachine quiet(*this);
    const int64_t past = entry - plan + 1;
    pc_ = past;
    sp_ = sp;
    stepCount = guard - left + 1;
    entry->kernel(quiet, *entry->item);
    sp = sp_;
    if (pc_ != past) KARSTO_FROM_PC(1); // it jumped: the labels stay
    KARSTO_GO(entry->next, entry->advance);
}
#define KARSTO_RUN_ACTION(name, leaves, ...)                                                       \
    name:                                                                                          \
    KARSTO_RUN(name##Body());
#define KARSTO_RUN_ITEM(name, Class, leaves)                                                       \
    name:                                                                                          \
    KARSTO_RUN(own<Class, Leaves::leaves>());
#define KARSTO_RUN_TYPED_CELL(op, form, leaves, Cell, cell, T)                                     \
    op##_##form##_##Cell:                                                                          \
    KARSTO_RUN(typed<RunShape::form, RunOp::op, T>());
#include "core/run_plan.def"
#undef KARSTO_RUN
#undef KARSTO_FROM_PC
#undef KARSTO_GO
#undef KARSTO_SAVE
}
#undef KARSTO_RUN_OWN_TAILS

} // namespace Karsto
