#include "core/stackmachine_interpreter.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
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

// One entry of a range's plan while it is made, one per item of the range: the item's
// action with its operands, as the joins read and grow them.
struct RunEntry {
    RunAction action = RunAction::step;
    bool jumpWhenFalse = false; // of the relations with their branch
    bool call = false;          // the item calls: its return comes back to the item after it
    // The action's items and the labels after them (stepped over with it unless it
    // jumped): pc and the step count move on by it.
    int64_t advance = 1;
    RunKernel kernel = nullptr;
    const Cmd* item = nullptr;
    int64_t address = 0; // a global address, a frame offset k, a value or a jump target
    int64_t count = 0;   // cells of the global and frame actions, a jump's steps, a bound
    // A constant right operand, the subtrahend of index.
    int64_t operand = 0;
    int64_t factor = 0;  // of index
    int64_t store = 0;   // the global cell of the stored forms
    const unsigned char* source = nullptr; // the right operand's bytes
    const unsigned char* left = nullptr;   // the left operand's bytes
    int64_t label = -1; // the label the item jumps to, calls or pushes, or -1
};

// An entry of the plan as it runs: one per action that a range's run can begin with (the
// range's first item, the items its actions go on or jump to, those a call returns to, the
// labels its items call or push), and one per place outside the range its actions go on
// or jump to (a stub, the leave action: set to the entry of the range that begins there,
// where one does). An action's operands share their room with those of other actions;
// each action reads only its own.
struct RunStep {
    void* handler = nullptr;       // the action's code in runPlan
    const RunStep* next = nullptr; // the entry at pc + advance
    int64_t advance = 1;           // as RunEntry's; 0 for a stub
    int32_t pc = 0;                // the action's first item (a stub: where it leads)
    int32_t reach = 0;             // the most steps the action can take, whichever way it goes
    union {
        int64_t count = 0;
        int64_t steps;    // where the action jumps, the steps it then takes
        int64_t from;     // a stub's item that jumps or calls there, or -1 (it goes on there)
        int64_t returnPc; // ret: where the entry at target lies, or -1
    };
    union {
        int64_t address = 0;
        const RunStep* target; // where the action jumps; ret: the entry it returned to last
    };
    union {
        int64_t operand = 0;
        const Cmd* item;
        int64_t store;
        bool jumpWhenFalse; // of a typed action that branches (which stores nothing)
    };
    union {
        int64_t factor = 0;
        RunKernel kernel;
        const unsigned char* left;
        const RunStep** patch; // a stub: its referrer's next or target
        int64_t past;          // of an item run by its own body: pc past it, as its step leaves pc
    };
    const unsigned char* source = nullptr;
};
static_assert(sizeof(RunStep) == 72);

// The forms of the typed actions: how many of its operands the action's first items push
// (with: y, both: x and then y), and what takes its result, a store to a global cell or
// a branch (test). The values are bits: pushes in the low two, then store, then test.
enum class RunShape : uint8_t {
    plain = 0, with = 1, both = 2, store = 4, withStore = 5, bothStore = 6, test = 8, testWith = 9, testBoth = 10
};
constexpr unsigned kPushedBits = 3;
constexpr unsigned kShapes = static_cast<unsigned>(RunShape::testBoth) + 1;

// How often each loop head and function entry was reached by the steps, while its code
// is not planned: the item index and its count, in an open table (found by its index's
// hash, on at the next slot) that doubles once half full.
class RunHeat {
public:
    int64_t& countOf(int64_t pc) {
        if (2 * (used_ + 1) > slots_.size()) grow();
        Slot& slot = find(slots_, pc);
        if (slot.pc != pc) {
            slot.pc = pc;
            ++used_;
        }
        return slot.count;
    }
    void clear() {
        slots_ = {};
        used_ = 0;
    }

private:
    struct Slot {
        int64_t pc = -1;
        int64_t count = 0;
    };
    static Slot& find(std::vector<Slot>& slots, int64_t pc) {
        const size_t mask = slots.size() - 1;
        size_t at = static_cast<size_t>(static_cast<uint64_t>(pc) * 0x9E3779B97F4A7C15u >> 20) & mask;
        while (slots[at].pc != pc && slots[at].pc != -1) at = (at + 1) & mask;
        return slots[at];
    }
    void grow() {
        std::vector<Slot> larger(std::max<size_t>(64, 2 * slots_.size()));
        for (const Slot& slot : slots_)
            if (slot.pc != -1) find(larger, slot.pc) = slot;
        slots_.swap(larger);
    }
    std::vector<Slot> slots_;
    size_t used_ = 0;
};

// Which items of a range begin an entry, and the index of each one's entry among the
// leaders, which lie in the order of their items: a bit per item, 64 items to a word,
// and per word the entries that begin before it (12 bytes per 64 items); an item's entry
// is found by counting the bits below its own.
struct RunBegins {
    static constexpr size_t kItemsPerWord = 64;
    static size_t wordsFor(size_t items) { return (items + kItemsPerWord - 1) / kItemsPerWord; }
    uint64_t* bits = nullptr;
    uint32_t* before = nullptr;
    bool has(size_t k) const { return (bits[k / kItemsPerWord] >> (k % kItemsPerWord) & 1u) != 0; }
    void mark(size_t k) { bits[k / kItemsPerWord] |= uint64_t{1} << (k % kItemsPerWord); }
    // Sets each word's count from the bits.
    void count(size_t words) {
        uint32_t entries = 0;
        for (size_t w = 0; w < words; ++w) {
            before[w] = entries;
            entries += static_cast<uint32_t>(std::popcount(bits[w]));
        }
    }
    // The index of the entry item k begins; only for an item that begins one.
    size_t indexOf(size_t k) const {
        const uint64_t below = (uint64_t{1} << (k % kItemsPerWord)) - 1;
        return before[k / kItemsPerWord] + static_cast<size_t>(std::popcount(bits[k / kItemsPerWord] & below));
    }
};

// A planned range of items [lo, hi) in one block: the entries its runs may begin with
// (leaders), by their first item, then its stubs, the constants its entries read, and
// which items begin an entry. Entries of other ranges lead here only by way of the stubs,
// so that a range can be given up: its referrers' stubs are set back.
struct RunRange {
    int64_t lo = 0;
    int64_t hi = 0;
    std::unique_ptr<std::byte[]> block;
    size_t bytes = 0;
    RunStep* steps = nullptr;
    size_t leaders = 0;
    size_t stubs = 0;
    RunBegins begins;
    // What the range takes: its block and itself.
    size_t held() const { return bytes + sizeof(RunRange); }
    const RunStep* entryAt(int64_t pc) const {
        const auto k = static_cast<size_t>(pc - lo);
        return begins.has(k) ? steps + begins.indexOf(k) : nullptr;
    }
};

// The plan of a program: its ranges, planned as their loops and functions came to run
// often (or the whole program at once), and what makes them. A range that a larger one
// took in is no longer found, but its block is kept until the plan is pruned: stubs and
// returns of other ranges may still lead there, and its entries run its items as the
// larger range's do.
struct StackmachineInterpreter::RunPlan {
    std::vector<RunRange> ranges; // by their first item; none overlaps another
    std::vector<RunRange> retired;
    RunHeat heat;
    // The program planned: its size and first item.
    int64_t size = -1;
    const CodeItem* first = nullptr;
    // The most steps any entry can take: a run checks only this against its end until
    // the end comes that near.
    int64_t reach = 0;
    void* const* labels = nullptr; // runPlan's handler of each action
    // Where the last run of the plan left it for code that has no plan: the item that
    // jumped or called there, or -1 (it went on there, or it returned).
    int64_t exitFrom = -1;
    // The bytes of every range, and the bytes above which the plan keeps only the ranges
    // that the machine's pc and return positions lie in and those they lead to.
    size_t bytes = 0;
    size_t pruneAt = 0;
    // The least bytes a prune leaves room for: planBudget at first, doubled at each prune
    // that finds most ranges planned since the last one made for the third time or more,
    // so that code which keeps running (a loop calling more functions than the plan
    // holds) stays planned, while code run in a pass or two does not grow the plan.
    size_t budget = 0;
    // The first items of the ranges the prunes gave up, in order: once, and twice or more.
    std::vector<int32_t> droppedOnce;
    std::vector<int32_t> droppedAgain;
    // The ranges planned since the last prune, and how many of them begin where a range
    // was given up twice or more.
    size_t made = 0;
    size_t remade = 0;
    // Working room of the range being planned, kept for the next one while it is small.
    static constexpr size_t kKeptDrafts = 4096;
    std::vector<RunEntry> drafts;
    std::vector<int64_t> leaders;
    std::vector<uint64_t> marks; // the bits of RunBegins
    mutable size_t hint = 0; // the range found last

    // The range that holds pc, or null.
    const RunRange* rangeOf(int64_t pc) const {
        if (hint < ranges.size() && pc >= ranges[hint].lo && pc < ranges[hint].hi) return &ranges[hint];
        const auto above = std::upper_bound(ranges.begin(), ranges.end(), pc,
                                            [](int64_t at, const RunRange& range) { return at < range.lo; });
        if (above == ranges.begin() || pc >= (above - 1)->hi) return nullptr;
        hint = static_cast<size_t>(above - 1 - ranges.begin());
        return &*(above - 1);
    }
    // The entry that begins at pc, or null.
    const RunStep* entryAt(int64_t pc) const {
        const RunRange* range = rangeOf(pc);
        return range != nullptr ? range->entryAt(pc) : nullptr;
    }
    // The first item after pc at which a step that goes on by one item may reach an entry.
    int64_t nextLook(int64_t pc) const {
        if (rangeOf(pc) != nullptr) return pc + 1;
        const auto above = std::upper_bound(ranges.begin(), ranges.end(), pc,
                                            [](int64_t at, const RunRange& range) { return at < range.lo; });
        return above != ranges.end() ? above->lo : std::numeric_limits<int64_t>::max();
    }
    void clear() {
        ranges.clear();
        retired.clear();
        heat.clear();
        size = -1;
        first = nullptr;
        reach = 0;
        bytes = 0;
        pruneAt = 0;
        budget = 0;
        droppedOnce.clear();
        droppedAgain.clear();
        made = 0;
        remade = 0;
        hint = 0;
    }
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

// The kinds of rows, and the operands of their entries: a flow row's are runPlan's own;
// an action's are its address and count (index's also its operand, factor and source);
// an item run by its own body has the item (and a jump its target); a typed action its
// target where it branches, the global cell it stores to and its operands' bytes.
enum class RowKind : uint8_t { flow, action, item, typed };

// Per action: what it leaves, its kind, and for a typed one its op, form and cell.
struct ActionRow {
    RunAction action;
    Leaves leaves;
    RowKind kind;
    RunOp op = RunOp::none;
    RunShape shape = RunShape::plain;
    RunCell cell = RunCell::none;
};
constexpr ActionRow kActionRows[] = {
#define KARSTO_RUN_FLOW(name, leaves) {RunAction::name, Leaves::leaves, RowKind::flow},
#define KARSTO_RUN_ACTION(name, leaves, ...) {RunAction::name, Leaves::leaves, RowKind::action},
#define KARSTO_RUN_ITEM(name, Class, leaves) {RunAction::name, Leaves::leaves, RowKind::item},
#define KARSTO_RUN_TYPED_CELL(op, form, leaves, Cell, cell, T)                                     \
    {RunAction::op##_##form##_##Cell, Leaves::leaves, RowKind::typed, RunOp::op, RunShape::form, RunCell::cell},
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

// The role of an item: what the plan knows of its kind without a class test.
RunRole roleOf(const CodeItem* item) {
    return item->isCmd() ? static_cast<const Cmd*>(item)->runRole() : RunRole::none;
}

// A ConstLint (or another push of a fixed 64-bit integer) followed by a Ld or St of the
// given count that moves whole cells of the global area: the address is known before the
// run, so the pair needs no address check.
bool globalRange(const Cmd* constant, int64_t count, int64_t& address) {
    if (constant->runRole() != RunRole::pushS64 || count < 1 || count > Stackmachine::kStackBase) return false;
    address = constant->runValue();
    return address > 0 && address <= Stackmachine::kStackBase - count;
}

// Fp; ConstLint k; an S64 add at pc, all below end: the address of a frame cell, pushed;
// then the Ld or St at pc + 3 with its count.
bool frameAddress(const CodeLinked& program, int64_t pc, int64_t end, int64_t& offset) {
    if (pc + 3 >= end) return false;
    const CodeItem* constant = program.item(pc + 1);
    if (roleOf(constant) != RunRole::pushS64 || roleOf(program.item(pc + 2)) != RunRole::addS64) return false;
    offset = static_cast<const Cmd*>(constant)->runValue();
    return true;
}

// The index of the label an item jumps to, calls or pushes, or -1.
int64_t labelOf(const Cmd* cmd) {
    const Label* label = cmd->runTarget();
    return label != nullptr ? label->address() : -1;
}

// The count of a Ld or St item (by its role), or 0.
int64_t countOf(const CodeItem* item, RunRole role) {
    return roleOf(item) == role ? static_cast<const Cmd*>(item)->runValue() : 0;
}

// Whether an item takes the action of its class's row alone: an item of the class's role,
// a load of one cell, a jump whose target lies in the program.
template <class Class>
bool takesItemRow(const Cmd* cmd, RunRole role, Leaves leaves, int64_t target) {
    if (role != Class::kRunRole) return false;
    if constexpr (std::is_same_v<Class, CmdLd>)
        return cmd->runValue() == 1;
    else
        return leaves != Leaves::jump || target >= 0;
}

} // namespace

// The action of one item alone (or with the items after it, below end, that make up one
// access).
void StackmachineInterpreter::planItem(int64_t pc, int64_t end, RunEntry& entry) {
    const int64_t size = program.size();
    CodeItem* item = program.item(pc);
    if (!item->isCmd()) {
        entry.action = RunAction::label;
        return;
    }
    const auto* cmd = static_cast<const Cmd*>(item);
    const RunRole role = cmd->runRole();
    entry.item = cmd;
    entry.call = role == RunRole::call || role == RunRole::callIndirect;
    entry.label = labelOf(cmd);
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
    if (role == RunRole::fp && frameAddress(program, pc, end, address)) {
        if (const int64_t n = countOf(program.item(pc + 3), RunRole::load); n >= 1) return access(RunAction::loadFrame, 4, address, n);
        if (const int64_t n = countOf(program.item(pc + 3), RunRole::store); n >= 1) return access(RunAction::storeFrame, 4, address, n);
    }
    if (pc + 1 < end) {
        const CodeItem* next = program.item(pc + 1);
        if (const int64_t n = countOf(next, RunRole::load); globalRange(cmd, n, address)) return access(RunAction::loadGlobal, 2, address, n);
        if (const int64_t n = countOf(next, RunRole::store); globalRange(cmd, n, address)) return access(RunAction::storeGlobal, 2, address, n);
    }
    const int64_t target = entry.label >= 0 && entry.label < size ? entry.label : -1;
    const RunForm form = cmd->runForm();
    if (role == RunRole::spAdd) {
        entry.action = RunAction::spAdd;
        entry.address = cmd->runValue();
    }
#define KARSTO_RUN_ITEM(name, Class, leaves)                                                       \
    else if (takesItemRow<Class>(cmd, role, Leaves::leaves, target)) entry.action = RunAction::name;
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
}

// The rules of run_plan.def's joins. Each takes the entry and the one after its items (at
// end), sets the joined entry's operands and returns how many items it adds to the
// entry's, or 0 where it does not take them (and then changes nothing).
struct StackmachineInterpreter::RunJoin {
    std::vector<RunEntry>& entries;
    const unsigned char* block;
    int64_t base; // the item of the first entry

    RunEntry& at(int64_t pc) const { return entries[static_cast<size_t>(pc - base)]; }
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

// Plans the items [lo, hi) as one range, with every planned range it overlaps: the entries
// of each item as the joins make them, then one entry per action a run of the range can
// begin with, each pointing at the entries it goes on or jumps to in the range, and at a
// stub for each place outside it (set to the entry of the range that begins there, where
// one does).
void StackmachineInterpreter::planRange(int64_t lo, int64_t hi) {
    RunPlan& plan = *plan_;
    const int64_t asked = lo;
    std::vector<RunRange>& ranges = plan.ranges;
    auto first = std::upper_bound(ranges.begin(), ranges.end(), lo,
                                  [](int64_t at, const RunRange& range) { return at < range.hi; });
    auto last = first;
    for (; last != ranges.end() && last->lo < hi; ++last) {
        lo = std::min(lo, last->lo);
        hi = std::max(hi, last->hi);
    }
    const int64_t size = program.size();
    // The steps' item indexes are 32-bit: a larger program is stepped.
    if (lo < 0 || hi <= lo || hi > size || size > std::numeric_limits<int32_t>::max()) return;
    const auto slot = [lo](int64_t pc) { return static_cast<size_t>(pc - lo); };

    // One more: past the range, where the actions that run off its last item arrive.
    std::vector<RunEntry>& drafts = plan.drafts;
    drafts.assign(slot(hi) + 1, RunEntry{});
    drafts[slot(hi)].action = RunAction::leave;
    for (int64_t pc = lo; pc < hi; ++pc) planItem(pc, hi, drafts[slot(pc)]);
    const auto at = [&drafts, &slot](int64_t pc) -> RunEntry& { return drafts[slot(pc)]; };
    RunJoin join{drafts, block_.get(), lo};
    // Backwards, so that each entry sees what its successor became: a cast that keeps the
    // cell goes with the action before it, and every action takes the labels after its
    // items along; the rest as run_plan.def says.
    for (int64_t pc = hi - 1; pc >= lo; --pc) {
        RunEntry& entry = at(pc);
        if (entry.action == RunAction::step) continue; // a stepped item stays alone
        int64_t end = pc + entry.advance; // the first item after the action's items
        while (end < hi && at(end).action == RunAction::label) ++end;
        if (rowOf(entry.action).leaves == Leaves::value && at(end).action == RunAction::keep)
            end += at(end).advance; // the keep and its labels
        entry.advance = end - pc;
        while (join.next(pc)) {
        }
    }

    // The entries a run can begin with: the range's first item, the labels its items call
    // or push (an indirect call goes there), and from each entry the one after its items,
    // the one it jumps to and, after a call, the item its return comes back to.
    std::vector<int64_t>& leaders = plan.leaders;
    leaders.clear();
    // Which items begin an entry: while they are found, in the plan's working room, then
    // in the block.
    const size_t words = RunBegins::wordsFor(slot(hi));
    std::vector<uint64_t>& marks = plan.marks;
    marks.assign(words, 0);
    RunBegins marked{marks.data(), nullptr};
    const auto lead = [&](int64_t pc) {
        if (pc < lo || pc >= hi || marked.has(slot(pc))) return;
        marked.mark(slot(pc));
        leaders.push_back(pc);
    };
    lead(lo);
    for (int64_t pc = lo; pc < hi; ++pc) // a jump's label: its action goes on past the label
        if (at(pc).call || rowOf(at(pc).action).leaves != Leaves::jump) lead(at(pc).label);
    for (size_t k = 0; k < leaders.size(); ++k) {
        const int64_t pc = leaders[k];
        const RunEntry& entry = at(pc);
        lead(pc + entry.advance);
        if (rowOf(entry.action).leaves == Leaves::jump) lead(entry.address);
        if (entry.call) lead(pc + 1);
    }
    std::sort(leaders.begin(), leaders.end());

    // The block: the leaders' entries, a stub for each place outside the range an entry
    // leads to, the constants the typed entries read (they lay in the drafts), which items
    // begin an entry.
    const auto* draftsBegin = reinterpret_cast<const unsigned char*>(drafts.data());
    const auto* draftsEnd = reinterpret_cast<const unsigned char*>(drafts.data() + drafts.size());
    const auto inDrafts = [&](const unsigned char* bytes) { return bytes >= draftsBegin && bytes < draftsEnd; };
    const auto jumps = [](const RunEntry& entry) { return rowOf(entry.action).leaves == Leaves::jump; };
    size_t stubs = 0;
    size_t constants = 0;
    for (const int64_t pc : leaders) {
        const RunEntry& entry = at(pc);
        stubs += pc + entry.advance >= hi;
        stubs += jumps(entry) && (entry.address < lo || entry.address >= hi);
        if (rowOf(entry.action).kind == RowKind::typed) constants += inDrafts(entry.left) + inDrafts(entry.source);
    }
    const size_t stepBytes = (leaders.size() + stubs) * sizeof(RunStep);
    const size_t constantBytes = constants * sizeof(int64_t);
    const size_t bitBytes = words * sizeof(uint64_t);
    const size_t bytes = stepBytes + constantBytes + bitBytes + words * sizeof(uint32_t);
    RunRange range;
    range.lo = lo;
    range.hi = hi;
    range.block = std::make_unique_for_overwrite<std::byte[]>(bytes);
    range.bytes = bytes;
    std::byte* const room = range.block.get();
    for (size_t k = 0; k < leaders.size() + stubs; ++k) new (room + k * sizeof(RunStep)) RunStep{};
    RunStep* const steps = std::launder(reinterpret_cast<RunStep*>(room));
    std::byte* constant = room + stepBytes;
    RunBegins& begins = range.begins;
    begins.bits = reinterpret_cast<uint64_t*>(room + stepBytes + constantBytes);
    begins.before = reinterpret_cast<uint32_t*>(room + stepBytes + constantBytes + bitBytes);
    std::memcpy(begins.bits, marks.data(), bitBytes);
    begins.count(words);
    range.steps = steps;
    range.leaders = leaders.size();
    range.stubs = stubs;

    RunStep* stub = steps + leaders.size();
    // The entry at pc for a referrer's next or target: in the range, else the entry of
    // the range that begins there, by way of a stub made for it.
    const auto entryFor = [&](int64_t pc, const RunStep** field, int64_t from) -> const RunStep* {
        if (pc >= lo && pc < hi) return steps + begins.indexOf(slot(pc));
        stub->handler = plan.labels[valueOf(RunAction::leave)];
        stub->pc = static_cast<int32_t>(pc);
        stub->advance = 0;
        stub->from = from;
        stub->address = pc;
        stub->patch = field;
        RunStep* const made = stub++;
        const RunStep* found = plan.entryAt(pc);
        return found != nullptr ? found : made;
    };
    // A constant that an entry's operand points at, moved out of the drafts.
    const auto kept = [&](const unsigned char* operand) -> const unsigned char* {
        if (!inDrafts(operand)) return operand; // a global cell
        std::memcpy(constant, operand, sizeof(int64_t));
        const auto* moved = reinterpret_cast<const unsigned char*>(constant);
        constant += sizeof(int64_t);
        return moved;
    };
    for (size_t k = 0; k < leaders.size(); ++k) {
        const int64_t pc = leaders[k];
        const RunEntry& entry = at(pc);
        const ActionRow& row = rowOf(entry.action);
        RunStep& step = steps[k];
        step.handler = plan.labels[valueOf(entry.action)];
        step.pc = static_cast<int32_t>(pc);
        step.advance = entry.advance;
        step.reach = static_cast<int32_t>(entry.advance);
        step.next = entryFor(pc + entry.advance, &step.next, -1);
        if (row.leaves == Leaves::jump) {
            // The item that jumps: the action's last, before the labels after it.
            int64_t from = pc + entry.advance - 1;
            while (from > pc && !program.item(from)->isCmd()) --from;
            step.steps = entry.count;
            step.reach = static_cast<int32_t>(std::max(entry.advance, entry.count));
            step.target = entryFor(entry.address, &step.target, from);
        }
        switch (row.kind) {
        case RowKind::flow:
            if (entry.action == RunAction::kernel) {
                step.item = entry.item;
                step.kernel = entry.kernel;
            }
            break;
        case RowKind::item:
            step.item = entry.item;
            step.past = pc + 1;
            if (row.leaves != Leaves::jump) step.returnPc = -1; // ret: none returned to yet
            break;
        case RowKind::action:
            step.count = entry.count;
            step.address = entry.address;
            step.operand = entry.operand;
            step.factor = entry.factor;
            step.source = entry.source;
            break;
        case RowKind::typed:
            if ((static_cast<unsigned>(row.shape) & static_cast<unsigned>(RunShape::test)) != 0)
                step.jumpWhenFalse = entry.jumpWhenFalse;
            else
                step.store = entry.store;
            step.left = kept(entry.left);
            step.source = kept(entry.source);
            break;
        }
        plan.reach = std::max<int64_t>(plan.reach, step.reach);
    }
    plan.bytes += range.held();
    ++plan.made;
    if (std::ranges::binary_search(plan.droppedAgain, asked)) ++plan.remade;
    for (auto taken = first; taken != last; ++taken) plan.retired.push_back(std::move(*taken));
    ranges.insert(ranges.erase(first, last), std::move(range));
    plan.hint = 0;
    if (drafts.capacity() > RunPlan::kKeptDrafts) {
        drafts = {};
        marks = {};
    }
}

// Keeps the ranges that pc and the return positions of the machine's frames lie in, and
// those their stubs and returns lead to, each stub and return set back to look up where it
// leads when it next runs; gives up the other ranges, the retired ones and the counts.
void StackmachineInterpreter::planPrune() {
    RunPlan& plan = *plan_;
    std::vector<bool> keep(plan.ranges.size());
    std::vector<size_t> work;
    const auto reach = [&](int64_t pc) {
        const RunRange* range = plan.rangeOf(pc);
        if (range == nullptr) return;
        const auto k = static_cast<size_t>(range - plan.ranges.data());
        if (keep[k]) return;
        keep[k] = true;
        work.push_back(k);
    };
    reach(pc_);
    // From fp down the chain of saved fps, each below the one before: a frame holds the
    // caller's fp, the entry and the return position.
    const auto cell = [this](int64_t address) { return readCell<int64_t>(block_.get() + address * kCellBytes); };
    for (int64_t frame = fp_; frame >= kStackBase && frame + 2 < kStackEnd;) {
        reach(cell(frame + 2));
        const int64_t caller = cell(frame);
        if (caller >= frame) break;
        frame = caller;
    }
    while (!work.empty()) {
        const RunRange& range = plan.ranges[work.back()];
        work.pop_back();
        for (size_t k = 0; k < range.stubs; ++k) {
            const RunStep& stub = range.steps[range.leaders + k];
            if (*stub.patch != &stub) reach(stub.address);
        }
        for (size_t k = 0; k < range.leaders; ++k)
            if (range.steps[k].handler == plan.labels[valueOf(RunAction::ret)] && range.steps[k].returnPc >= 0)
                reach(range.steps[k].returnPc);
    }
    // Remaking most of what it gave up, the plan grows instead: it gives up only the
    // retired ranges, and counts on until it gives ranges up again.
    const bool grow = plan.budget > 0 && 2 * plan.remade > plan.made;
    if (grow) {
        plan.budget *= 2;
        keep.assign(keep.size(), true);
    }
    std::vector<int32_t> once; // given up the first time now; then the second time
    std::vector<int32_t> again;
    std::vector<RunRange> kept;
    size_t bytes = 0;
    for (size_t k = 0; k < plan.ranges.size(); ++k) {
        RunRange& range = plan.ranges[k];
        if (!keep[k]) {
            const auto lo = static_cast<int32_t>(range.lo);
            if (!std::ranges::binary_search(plan.droppedOnce, lo))
                once.push_back(lo);
            else if (!std::ranges::binary_search(plan.droppedAgain, lo))
                again.push_back(lo);
            continue;
        }
        for (size_t s = 0; s < range.stubs; ++s) {
            RunStep& stub = range.steps[range.leaders + s];
            *stub.patch = &stub;
        }
        for (size_t s = 0; s < range.leaders; ++s)
            if (range.steps[s].handler == plan.labels[valueOf(RunAction::ret)]) range.steps[s].returnPc = -1;
        bytes += range.held();
        kept.push_back(std::move(range));
    }
    plan.ranges.swap(kept);
    const auto enter = [](std::vector<int32_t>& firsts, const std::vector<int32_t>& more) {
        const auto middle = static_cast<std::ptrdiff_t>(firsts.size());
        firsts.insert(firsts.end(), more.begin(), more.end());
        std::inplace_merge(firsts.begin(), firsts.begin() + middle, firsts.end());
    };
    enter(plan.droppedOnce, once);
    enter(plan.droppedAgain, again);
    plan.retired.clear();
    plan.heat.clear();
    plan.bytes = bytes;
    if (!grow) {
        plan.made = 0;
        plan.remade = 0;
    }
    plan.pruneAt = std::max(plan.budget, 2 * bytes);
    plan.hint = 0;
}

void StackmachineInterpreter::planDrop() {
    if (plan_) plan_->clear();
}

// The bytes a plan may take before it is first pruned: a small share of what the
// program's items take, so that running the loops of a program that has many costs it
// little more memory than not running them (the prunes grow it where code keeps running).
size_t StackmachineInterpreter::planBudget() const {
    if (planBytes >= 0) return static_cast<size_t>(planBytes);
    constexpr size_t kPlanBytesPerItem = 1;
    constexpr size_t kPlanMinBytes = size_t{1} << 19;
    return std::max(kPlanMinBytes, kPlanBytesPerItem * static_cast<size_t>(program.size()));
}

// Out of the run loop's way: it comes only where a run leaves its range by a kernel, a
// step, a return or a stub.
const RunStep* StackmachineInterpreter::planEntryAt(int64_t pc) const { return plan_->entryAt(pc); }

bool StackmachineInterpreter::hasPlan() const { return plan_ && !plan_->ranges.empty(); }

size_t StackmachineInterpreter::plannedBytes() const { return plan_ ? plan_->bytes : 0; }

// ---- running it -------------------------------------------------------------------------

void StackmachineInterpreter::run() {
    stepCount = 0;
    gcodeCount = 0;
    RunBound bound;
    bound.end = std::numeric_limits<int64_t>::max();
    runBounded(bound);
}

int64_t StackmachineInterpreter::runSteps(int64_t limit, const std::atomic<bool>& stop) {
    const int64_t first = stepCount;
    RunBound bound;
    bound.end = first + std::clamp<int64_t>(limit, 0, std::numeric_limits<int64_t>::max() - std::max<int64_t>(first, 0));
    bound.watch = true;
    bound.low = sectionLow;
    bound.high = sectionHigh;
    bound.stop = &stop;
    runBounded(bound);
    return stepCount - first;
}

// A loop is planned once its back edge was taken this many times, a function once it was
// called this many times: planning a range costs about as much as stepping its items six
// times, and the run of a loop that ran this often mostly goes on for a while.
constexpr int64_t kPlanAfterRuns = 8;

int64_t StackmachineInterpreter::planThreshold() const {
    return planAfterRuns >= 0 ? planAfterRuns : kPlanAfterRuns;
}

// The plan of the loaded program, made empty for it where there is none, or one of
// another program: a program assigned without an unload must not run an old plan.
StackmachineInterpreter::RunPlan& StackmachineInterpreter::planOfProgram() {
    if (!plan_) {
        plan_ = std::make_unique<RunPlan>();
        runPlan(nullptr, nullptr); // the handlers
    }
    RunPlan& plan = *plan_;
    const int64_t items = program.size();
    const CodeItem* first = items > 0 ? program.item(0) : nullptr;
    if (plan.size != items || plan.first != first) {
        planDrop();
        plan.size = items;
        plan.first = first;
        plan.budget = planBudget();
        plan.pruneAt = plan.budget;
    }
    return plan;
}

// The plan's entry at pc for a run that may begin there; the whole program is planned
// first where every range is planned at once.
const RunStep* StackmachineInterpreter::planEntry() {
    const int64_t items = program.size();
    if (pc_ < 0 || pc_ >= items) return nullptr;
    RunPlan& plan = planOfProgram();
    if (planThreshold() == 0 && plan.ranges.empty()) planRange(0, items);
    return plan.entryAt(pc_);
}

// A step or an action went from the item at from to the one at to: a call makes a
// function, a jump back a loop, run once more. Once it ran often enough, its code is
// planned.
void StackmachineInterpreter::noteTransfer(int64_t from, int64_t to) {
    const int64_t items = program.size();
    const int64_t threshold = planThreshold();
    if (threshold == 0 || from < 0 || from >= items || to < 0 || to >= items) return;
    RunPlan& plan = planOfProgram();
    const RunRole role = roleOf(program.item(from));
    if (role == RunRole::ret) return; // back into a caller, no run of a loop
    const bool call = role == RunRole::call || role == RunRole::callIndirect;
    if (!call && to > from) return; // a jump forward
    // Already planned: the function's entry, the whole loop.
    const RunRange* range = plan.rangeOf(to);
    if (range != nullptr && (call ? range->entryAt(to) != nullptr : from < range->hi)) return;
    int64_t& runs = plan.heat.countOf(to);
    if (++runs < threshold) return;
    runs = 0;
    // A function's items end with its return.
    int64_t end = from;
    if (call)
        for (end = to; end + 1 < items && roleOf(program.item(end)) != RunRole::ret;) ++end;
    planRange(to, end + 1);
    if (plan.bytes > plan.pruneAt) planPrune();
}

void StackmachineInterpreter::runBounded(const RunBound& bound) {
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
    // Below it, a step that moves pc on by one item reaches no entry of the plan: pc is
    // looked up only there and after a step that went elsewhere.
    int64_t look = pc_;
    // Unwatched, it ends where the program does.
    while (watch || pc_ < items) {
        if (!mayStep()) return;
        // The plan where pc begins an entry; the step for the hooks, the traces and the
        // rest.
        if (pc_ >= look && runsQuiet()) {
            if (const RunStep* entry = planEntry()) {
                try {
                    runPlan(entry, &bound);
                } catch (ExceptionRuntime& e) {
                    // The item being executed: a kernel moves pc only as its last act, and
                    // a stepped item's error has its span already.
                    if (!e.span().valid && pc_ >= 1 && pc_ <= items) e.setSpan(failureSpan(*program.item(pc_ - 1)));
                    throw;
                }
                noteTransfer(plan_->exitFrom, pc_);
                look = pc_;
                if (movedSections()) return;
                continue;
            }
            look = plan_ ? plan_->nextLook(pc_) : std::numeric_limits<int64_t>::max();
        }
        const int64_t at = pc_;
        Stackmachine::step();
        if (pc_ != at + 1 && pc_ != at) {
            noteTransfer(at, pc_);
            look = pc_;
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
    const RunStep& e;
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
// the end of the program, code that is not planned, or a stepped item (a native, say)
// may have turned a trace on or halted. Jumps inside the plan were checked when it was
// made; a pc that a kernel, a step or a return set is looked up before it is used, a
// return's where it returned to last first.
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
KARSTO_RUN_OWN_TAILS void StackmachineInterpreter::runPlan(const RunStep* first, const RunBound* bound) {
    static constexpr void* kLabels[] = {
#define KARSTO_RUN_NAME(name) &&name,
#include "core/run_plan.def"
    };
    static_assert(std::size(kLabels) == kActions);
    if (first == nullptr) {
        plan_->labels = kLabels;
        return;
    }
    plan_->exitFrom = -1;
    // Locals: no kernel can change the program or the block, and the optimiser could not
    // know that.
    const auto size = static_cast<uint64_t>(program.size());
    unsigned char* const block = block_.get();
    const RunStep* entry = first; // the entry at pc
    int64_t sp = sp_;
    const int64_t end = bound->end;
    const int64_t guard = end - std::min(plan_->reach, end);
    int64_t left = guard - stepCount; // the steps before the guard; below 0 past it

#define KARSTO_SAVE()                                                                              \
    do {                                                                                           \
        pc_ = entry->pc;                                                                           \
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
    // To the pc a kernel or a step left; where no entry begins, the caller takes over (the
    // item at from jumped or called there, or -1).
#define KARSTO_FROM_PC(steps, from)                                                                \
    do {                                                                                           \
        const RunStep* found_ = planEntryAt(pc_);                                                  \
        if (found_ == nullptr) [[unlikely]] {                                                      \
            plan_->exitFrom = (from);                                                              \
            return;                                                                                \
        }                                                                                          \
        KARSTO_GO(found_, steps);                                                                  \
    } while (false)
    // To where a return went, one step: where it went last, else the entry there, noted
    // for the next time; where none begins, the caller takes over.
#define KARSTO_RETURN_TO(to)                                                                       \
    do {                                                                                           \
        const int64_t to_ = (to);                                                                  \
        if (to_ == entry->returnPc) KARSTO_GO(entry->target, 1);                                   \
        const RunStep* found_ = planEntryAt(to_);                                                  \
        if (found_ == nullptr) [[unlikely]] {                                                      \
            left -= 1;                                                                             \
            pc_ = to_;                                                                             \
            sp_ = sp;                                                                              \
            stepCount = guard - left;                                                              \
            return;                                                                                \
        }                                                                                          \
        RunStep& returned_ = const_cast<RunStep&>(*entry); /* the plan's own, writable room */    \
        returned_.returnPc = to_;                                                                  \
        returned_.target = found_;                                                                 \
        KARSTO_GO(found_, 1);                                                                      \
    } while (false)
    // What a body's outcome says.
#define KARSTO_RUN(past, ...)                                                                      \
    do {                                                                                           \
        RunPart part{*this, block, sp, *entry, past, size};                                        \
        const RunGo go = part.__VA_ARGS__;                                                         \
        if (go != RunGo::step) sp = part.sp; /* a refused body leaves the registers as they were */ \
        switch (go) {                                                                              \
        case RunGo::next: KARSTO_GO(entry->next, entry->advance);                                  \
        case RunGo::jump: KARSTO_GO(entry->target, entry->steps);                                  \
        case RunGo::at: KARSTO_RETURN_TO(part.pc);                                                 \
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
    goto step; // a stub (leave) reaches 0 steps: never stepped here
leave: { // a stub: on in the range that begins an entry there since, else the caller takes over
    if (const RunStep* found = planEntryAt(entry->address)) {
        *entry->patch = found; // its referrer goes there at once from now on
        KARSTO_GO(found, 0);
    }
    KARSTO_SAVE();
    plan_->exitFrom = entry->from;
    return;
}
step: { // also an inline action whose checks refused: its first item, stepped alone
    KARSTO_SAVE();
    const int64_t stepped = pc_;
    Stackmachine::step();
    sp = sp_;
    left = guard - stepCount;
    const int64_t from = pc_ != stepped + 1 && pc_ != stepped ? stepped : -1;
    // Watched: what the step may have changed ends the run (only a stepped item can).
    if (!runsQuiet() ||
        (bound->watch && (sectionLow != bound->low || sectionHigh != bound->high || Stackmachine::isBlocked() ||
                          bound->stop->load(std::memory_order_relaxed)))) {
        plan_->exitFrom = from;
        return;
    }
    KARSTO_FROM_PC(0, from);
}
label: // a run of labels
    KARSTO_GO(entry->next, entry->advance);
kernel: {
    // With pc past its item and the step counted, as the step has them.
    QuietMachine quiet(*this);
    const int64_t past = entry->pc + int64_t{1};
    pc_ = past;
    sp_ = sp;
    stepCount = guard - left + 1;
    entry->kernel(quiet, *entry->item);
    sp = sp_;
    if (pc_ != past) KARSTO_FROM_PC(1, entry->pc); // it jumped: the labels stay
    KARSTO_GO(entry->next, entry->advance);
}
#define KARSTO_RUN_ACTION(name, leaves, ...)                                                       \
    name:                                                                                          \
    KARSTO_RUN(entry->pc + int64_t{1}, name##Body());
#define KARSTO_RUN_ITEM(name, Class, leaves)                                                       \
    name:                                                                                          \
    KARSTO_RUN(entry->past, own<Class, Leaves::leaves>());
#define KARSTO_RUN_TYPED_CELL(op, form, leaves, Cell, cell, T)                                     \
    op##_##form##_##Cell:                                                                          \
    KARSTO_RUN(entry->pc + int64_t{1}, typed<RunShape::form, RunOp::op, T>());
#include "core/run_plan.def"
#undef KARSTO_RUN
#undef KARSTO_RETURN_TO
#undef KARSTO_FROM_PC
#undef KARSTO_GO
#undef KARSTO_SAVE
}
#undef KARSTO_RUN_OWN_TAILS

} // namespace Karsto
