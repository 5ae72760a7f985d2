/*
 * Tests the stack instructions of the machine: loads and stores through addresses, copies inside
 * the stack, filling, moves of sp, pushing fp and selection with Mux. Most tests push cells onto a
 * fresh Stackmachine, call one instruction's execute directly and compare the cells from the base
 * up to sp. Others link a small program and drive it through step or run to see the span of the
 * instruction that failed. The region tests give every global cell a pattern, then check in both
 * the base machine and the interpreter that instructions going past either end of the stack fail
 * with underflow or overflow, change no global and leave sp inside the region.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "core/cmd_const.h"
#include "core/cmd_flow.h"
#include "core/cmd_stack.h"
#include "core/exception.h"
#include "core/machine_test_support.h"
#include "core/stackmachine.h"
#include "core/stackmachine_interpreter.h"

namespace Karsto {
namespace {

using test::codeOf;
using test::spanAt;

using test::kBase;

// The stack from the base up to sp as U64 cells, lowest first.
std::vector<uint64_t> stackOf(Stackmachine& m) {
    // Reads each cell as raw U64 bits, so addresses pushed with pushAddr compare as plain numbers.
    std::vector<uint64_t> cells;
    for (int64_t a = kBase; a < m.getSp(); ++a) cells.push_back(m.loadU64(a));
    return cells;
}

// Pushes in the given order, so the last value ends on top.
void pushAll(Stackmachine& m, const std::vector<uint64_t>& values) {
    for (uint64_t v : values) m.pushU64(v);
}

// Ld 3 pops the address 40 and pushes cells 40, 41, 42, so the lowest address ends lowest on the
// stack.
TEST(CmdLd, LoadsCellsInAddressOrder) {
    Stackmachine m;
    m.storeU64(40, 1);
    m.storeU64(41, 2);
    m.storeU64(42, 3);
    m.pushAddr(40);
    CmdLd(3).execute(m);
    EXPECT_EQ(stackOf(m), (std::vector<uint64_t>{1, 2, 3}));
}

// The instruction is given a span and run through step, so the failure is an ExceptionRuntime
// whose what() puts the span before the message.
TEST(CmdLd, NullAddressFailsInStepWithTheSpan) {
    Stackmachine m;
    auto* ld = new CmdLd(1);
    ld->setSpan(spanAt(12, 4));
    m.loadProgram(CodeLinked(codeOf(ld)));
    m.pushAddr(0);
    try {
        m.step();
        FAIL() << "no exception";
    } catch (const ExceptionRuntime& e) {
        EXPECT_EQ(e.message(), "NULL-Pointer Exception");
        EXPECT_EQ(std::string(e.what()), spanAt(12, 4).toString() + ": NULL-Pointer Exception");
        // spanAt(12, 4) covers column 4 up to 5, which gives the text 12.4-12.5 after the file
        // name.
        EXPECT_EQ(std::string(e.what()), "t.jyx: 12.4-12.5: NULL-Pointer Exception");
    }
    // Ld popped its address before it failed and pushed nothing.
    EXPECT_EQ(m.getSp(), kBase); // the address was popped, nothing else changed
}

// St 2 pops the address 50, then the two cells below it, and stores the lower one (7) at 50 and
// the upper one (8) at 51. The 9 beneath them is untouched.
TEST(CmdSt, StoresTheValueBelowTheAddress) {
    Stackmachine m;
    pushAll(m, {9, 7, 8});
    m.pushAddr(50);
    CmdSt(2).execute(m);
    // Four cells were pushed and three removed: the address and the two stored values.
    EXPECT_EQ(m.getSp(), kBase + 1); // 3 lower
    EXPECT_EQ(m.loadU64(50), 7u);
    EXPECT_EQ(m.loadU64(51), 8u);
    EXPECT_EQ(stackOf(m), (std::vector<uint64_t>{9}));
}

TEST(CmdSt, NullAddressIsRefused) {
    Stackmachine m;
    pushAll(m, {7});
    m.pushAddr(0);
    EXPECT_THROW(CmdSt(1).execute(m), ExceptionRuntime);
    // The failed store took the address but left the value 7 in place.
    EXPECT_EQ(m.getSp(), kBase + 1); // only the address was popped
}

// Copy -2 1 pushes one cell read from sp-2 (the 2). Dup n acts as Copy -n n, which the second half
// shows on three cells.
TEST(CmdDupAndCopy, CopiesWithinTheStack) {
    Stackmachine m;
    pushAll(m, {1, 2, 3});
    CmdCopy(-2, 1).execute(m);
    EXPECT_EQ(stackOf(m), (std::vector<uint64_t>{1, 2, 3, 2}));
    CmdDup(1).execute(m);
    EXPECT_EQ(stackOf(m), (std::vector<uint64_t>{1, 2, 3, 2, 2}));

    Stackmachine a, b;
    pushAll(a, {4, 5, 6});
    pushAll(b, {4, 5, 6});
    CmdCopy(-3, 3).execute(a);
    CmdDup(3).execute(b);
    EXPECT_EQ(stackOf(a), (std::vector<uint64_t>{4, 5, 6, 4, 5, 6}));
    EXPECT_EQ(stackOf(a), stackOf(b));
}

// Offsets count from sp, so with five cells -5 is the cell holding 1. Copying forward cell by cell
// would give 1, 1, 1, 1, 5, so the result 1, 1, 2, 3, 5 shows the source is read before any cell
// is written.
TEST(CmdCopyTo, OverlapBehavesAsThroughABuffer) {
    Stackmachine m;
    pushAll(m, {1, 2, 3, 4, 5});
    CmdCopyTo(-5, -4, 3).execute(m); // source 1,2,3 onto the cells of 2,3,4
    EXPECT_EQ(stackOf(m), (std::vector<uint64_t>{1, 1, 2, 3, 5}));
    CmdCopyTo(-4, -5, 3).execute(m); // and back down
    EXPECT_EQ(stackOf(m), (std::vector<uint64_t>{1, 2, 3, 3, 5}));
    CmdCopyTo(-3, -3, 2).execute(m);
    EXPECT_EQ(stackOf(m), (std::vector<uint64_t>{1, 2, 3, 3, 5}));
    EXPECT_EQ(m.getSp(), kBase + 5);
}

// Doubling copies must give exactly count + 1 values for every count, powers of two and
// their neighbours among them, and leave the cells below the value alone.
TEST(CmdFill, RepeatsTheTopValue) {
    // size is the number of cells of the repeated value and count the number of extra copies. Zero
    // or negative counts, and size 0, must add nothing.
    const struct {
        int64_t size;
        int64_t count;
    } cases[] = {{1, 0}, {1, 1}, {1, 2}, {1, 3}, {1, 7}, {1, 8}, {1, 9}, {2, 1}, {2, 4}, {3, 5}, {3, 0}, {0, 5}, {2, -3}};
    for (const auto& c : cases) {
        Stackmachine m;
        pushAll(m, {99});
        std::vector<uint64_t> expected{99};
        // A negative count is clamped to 0 here. For size 2 and count 4 the loop pushes 10, 11
        // once and expects 99 followed by five pairs of 10, 11.
        for (int64_t copy = 0; copy <= std::max<int64_t>(c.count, 0); ++copy)
            for (int64_t cell = 0; cell < c.size; ++cell) {
                if (copy == 0) m.pushU64(static_cast<uint64_t>(10 + cell));
                expected.push_back(static_cast<uint64_t>(10 + cell));
            }
        CmdFill(c.size, c.count).execute(m);
        EXPECT_EQ(stackOf(m), expected) << "Fill " << c.size << " " << c.count;
    }
}

// kCells is the whole stack region. One pushed cell plus kCells - 1 copies must end exactly at
// kStackEnd in both machine kinds.
TEST(CmdFill, FillsTheWholeStackAndNoMore) {
    constexpr int64_t kCells = Stackmachine::kStackEnd - kBase;
    for (Stackmachine* m : {new Stackmachine, static_cast<Stackmachine*>(new StackmachineInterpreter)}) {
        m->pushU64(5);
        CmdFill(1, kCells - 1).execute(*m);
        EXPECT_EQ(m->getSp(), Stackmachine::kStackEnd);
        EXPECT_EQ(m->loadU64(Stackmachine::kStackEnd - 1), 5u);
        delete m;
    }
}

// SpAdd moves sp by a signed amount without writing cells, and Fp pushes the current fp as an
// address.
TEST(CmdSpAddAndFp, MoveSpAndPushFp) {
    Stackmachine m;
    CmdSpAdd(3).execute(m);
    EXPECT_EQ(m.getSp(), kBase + 3);
    CmdSpAdd(-2).execute(m);
    EXPECT_EQ(m.getSp(), kBase + 1);
    m.setFp(kBase + 1);
    CmdFp().execute(m);
    EXPECT_EQ(m.getSp(), kBase + 2);
    // fp was set to base+1, and Fp pushed it into that very cell, so the cell holds its own
    // address.
    EXPECT_EQ(m.loadAddr(kBase + 1), kBase + 1);
}

// Mux size count pops the selector, keeps the selected one of count values of size cells each and
// drops the rest. For 1,2 | 3,4 | 5,6, selector k leaves 2k+1, 2k+2.
TEST(CmdMux, SelectsOneValue) {
    for (int64_t k = 0; k < 3; ++k) {
        Stackmachine m;
        pushAll(m, {1, 2, 3, 4, 5, 6});
        m.pushAddr(k);
        CmdMux(2, 3).execute(m);
        EXPECT_EQ(stackOf(m), (std::vector<uint64_t>{uint64_t(2 * k + 1), uint64_t(2 * k + 2)}))
            << "selector " << k;
    }
    // With single cells, selector 2 keeps the third value, 9.
    Stackmachine m;
    pushAll(m, {7, 8, 9});
    m.pushAddr(2);
    CmdMux(1, 3).execute(m);
    EXPECT_EQ(stackOf(m), (std::vector<uint64_t>{9}));
}

// A selector of INT64_MAX must end in an ExceptionRuntime from the bounds checks.
TEST(CmdMux, WildSelectorIsContainedByTheBoundsChecks) {
    Stackmachine m;
    pushAll(m, {1, 2});
    m.pushAddr(INT64_MAX);
    EXPECT_THROW(CmdMux(1, 2).execute(m), ExceptionRuntime);
}

// The compile-time evaluator's restrictions reach the instructions: they go through
// the machine's virtual operations.
class RestrictedMachine : public Stackmachine {
public:
    // Copies that start or end below kStackBase, in the global cells, are refused. Copies from
    // stack to stack pass on to the base machine.
    void copy(int64_t destination, int64_t source, int64_t count) override {
        checkRuntime(destination >= kStackBase && source >= kStackBase,
                     "Invalid constant expression");
        Stackmachine::copy(destination, source, count);
    }
    // Any read of fp fails.
    int64_t getFp() override {
        checkRuntime(false, "Invalid constant expression");
        return 0;
    }
};

// Fp fails through getFp and Ld from global cell 40 fails, so both go through the overridden
// operations. Dup inside the stack still works.
TEST(StackInstructions, WorkThroughTheVirtualOperations) {
    RestrictedMachine m;
    EXPECT_THROW(CmdFp().execute(m), ExceptionRuntime);
    m.pushAddr(40);
    EXPECT_THROW(CmdLd(1).execute(m), ExceptionRuntime);
    pushAll(m, {1, 2});
    CmdDup(2).execute(m); // stack to stack is allowed
    EXPECT_EQ(stackOf(m), (std::vector<uint64_t>{1, 2, 1, 2}));
}

// ---- issue 73: sp-relative ranges stay inside the stack region ------------------------

// Every global cell gets a value of its own, so any write through a stack instruction
// shows up.
uint64_t patternAt(int64_t address) { return 0x9E3779B97F4A7C15ull * static_cast<uint64_t>(address); }

// Covers cells 1 up to kBase - 1; cell 0 is not filled.
void fillGlobals(Stackmachine& m) {
    for (int64_t a = 1; a < kBase; ++a) m.storeU64(a, patternAt(a));
}

// The first global cell that lost its pattern, or 0.
int64_t firstChangedGlobal(Stackmachine& m) {
    // Scans the same range that fillGlobals filled.
    for (int64_t a = 1; a < kBase; ++a)
        if (m.loadU64(a) != patternAt(a)) return a;
    return 0;
}

// Each case is a short program whose last item must fail. Its span line equals its position, which
// shows which item threw.
TEST(StackRegion, InstructionsNeverReachPastTheStack) {
    // One cell stays free below kStackEnd, so a later instruction that needs two cells overflows
    // by one.
    constexpr int64_t kFill = Stackmachine::kStackEnd - kBase - 1; // leaves one free cell
    struct Case {
        const char* program;
        std::vector<CodeItem*> items; // the last one fails, on line = its position
        const char* message;
    };
    // Wraps CmdConstLint so the cases below stay short.
    auto lint = [](int64_t v) -> CodeItem* { return new CmdConstLint(v); };
    // Underflow cases reach below the base and overflow cases past kStackEnd. Fill 2 2^62 asks for
    // 2^63 cells, which does not fit in int64_t, and must still be refused. Fill 2^32 2^32 fails
    // on its source, since only one cell lies above the base.
    const std::vector<Case> cases = {
        // Each of these read or wrote global cell 0xFFFFF through the stack.
        {"ConstLint 1; Dup 2", {lint(1), new CmdDup(2)}, "Stack underflow"},
        {"ConstLint 99; CopyTo -1 -2 1", {lint(99), new CmdCopyTo(-1, -2, 1)}, "Stack underflow"},
        {"SpAdd -3", {new CmdSpAdd(-3)}, "Stack underflow"},
        {"ConstLint 5; ConstLint 20; St 2", {lint(5), lint(20), new CmdSt(2)}, "Stack underflow"},
        {"ConstLint 1; Copy -3 1", {lint(1), new CmdCopy(-3, 1)}, "Stack underflow"},
        {"ConstLint 99; CopyTo -2 0 1", {lint(99), new CmdCopyTo(-2, 0, 1)}, "Stack underflow"},
        {"ConstLint 7; ConstLint 8; ConstLint -5; Mux 1 2",
         {lint(7), lint(8), lint(-5), new CmdMux(1, 2)}, "Stack underflow"},
        {"ConstLint 1; Fill 2 3", {lint(1), new CmdFill(2, 3)}, "Stack underflow"},
        // The same at the stack's end.
        {"SpAdd full; ConstLint 1; Dup 2", {new CmdSpAdd(kFill), lint(1), new CmdDup(2)},
         "Stack overflow"},
        {"SpAdd full; CopyTo -1 1 1", {new CmdSpAdd(kFill), new CmdCopyTo(-1, 1, 1)},
         "Stack overflow"},
        {"SpAdd full; Copy -1 2", {new CmdSpAdd(kFill), new CmdCopy(-1, 2)}, "Stack overflow"},
        {"SpAdd 0x100001", {new CmdSpAdd(0x100001)}, "Stack overflow"},
        // A frame too large for any stack: sp + n wraps below the base.
        {"SpAdd INT64_MAX", {new CmdSpAdd(INT64_MAX)}, "Stack overflow"},
        {"SpAdd full; ConstLint 20; Ld 2", {new CmdSpAdd(kFill), lint(20), new CmdLd(2)},
         "Stack overflow"},
        {"ConstLint 7; ConstLint 8; ConstLint 0x100000; Mux 1 2",
         {lint(7), lint(8), lint(0x100000), new CmdMux(1, 2)}, "Stack overflow"},
        {"ConstLint 1; Fill 1 full+1", {lint(1), new CmdFill(1, kFill + 1)}, "Stack overflow"},
        // Counts whose cells wrap past 64 bits into a small range.
        {"ConstLint 1; ConstLint 2; Fill 2 2^62", {lint(1), lint(2), new CmdFill(2, INT64_C(1) << 62)},
         "Stack overflow"},
        {"ConstLint 1; Fill 2^32 2^32", {lint(1), new CmdFill(INT64_C(1) << 32, INT64_C(1) << 32)},
         "Stack underflow"},
    };
    // The same linked program runs on both machine kinds, each of them fresh for the case.
    for (const Case& c : cases) {
        Code code;
        int32_t line = 0;
        // Spans are numbered 1, 2, … in item order, matching the expected line of the failing
        // item.
        for (CodeItem* item : c.items) code = code.concat(test::codeOf(test::withSpan(item, ++line)));
        // Halt ends the program if nothing throws, which is then reported as a failure.
        const CodeLinked program(code.concat(test::codeOf(new CmdHalt())));
        Stackmachine base;
        StackmachineInterpreter interpreter;
        for (Stackmachine* m : {&base, static_cast<Stackmachine*>(&interpreter)}) {
            const std::string context =
                std::string(m == &base ? "base: " : "interpreter: ") + c.program;
            // Tracing is off for these runs.
            m->trace = false;
            m->loadProgram(program);
            // Globals are filled after loading, so the check compares against cells as they are
            // when run starts.
            fillGlobals(*m);
            try {
                m->run();
                ADD_FAILURE() << context << ": no exception";
            } catch (const ExceptionRuntime& e) {
                EXPECT_EQ(e.message(), c.message) << context;
                EXPECT_EQ(e.span().begin.line, static_cast<int32_t>(c.items.size())) << context;
            }
            // A failed instruction may leave no mark on the globals, and sp must stay within kBase
            // to kStackEnd.
            EXPECT_EQ(firstChangedGlobal(*m), 0) << context;
            EXPECT_GE(m->getSp(), kBase) << context;
            EXPECT_LE(m->getSp(), Stackmachine::kStackEnd) << context;
        }
    }
}

// The checks refuse only what leaves the region: ranges that touch its two ends pass.
TEST(StackRegion, RangesAtTheEdgesPass) {
    // Dup 2 with sp at base+2 reads from the base itself. CopyTo -4 -1 1 then copies the lowest
    // cell onto the top, giving 1, 2, 1, 1.
    Stackmachine m;
    pushAll(m, {1, 2});
    CmdDup(2).execute(m); // source from the base itself
    CmdCopyTo(-4, -1, 1).execute(m);
    EXPECT_EQ(stackOf(m), (std::vector<uint64_t>{1, 2, 1, 1}));
    // Pushing 5 brings sp to kStackEnd - 1, so Dup 1 writes the very last cell.
    m.setSp(Stackmachine::kStackEnd - 2);
    pushAll(m, {5});
    CmdDup(1).execute(m); // destination up to the last cell
    EXPECT_EQ(m.getSp(), Stackmachine::kStackEnd);
    EXPECT_EQ(m.loadU64(Stackmachine::kStackEnd - 1), 5u);
    // From kStackEnd this returns to kBase, so the region spans 0x100000 cells.
    CmdSpAdd(-0x100000).execute(m); // all the way down
    EXPECT_EQ(m.getSp(), kBase);
    // With sp at the base, Dup 0 copies nothing and passes the checks.
    CmdDup(0).execute(m); // nothing to copy at the base
    EXPECT_EQ(m.getSp(), kBase);
}

// Texts are the name followed by the constructor's operands in order, separated by spaces.
TEST(StackInstructions, Texts) {
    EXPECT_EQ(CmdLd(3).toString(), "Ld 3");
    EXPECT_EQ(CmdSt(2).toString(), "St 2");
    EXPECT_EQ(CmdDup(1).toString(), "Dup 1");
    EXPECT_EQ(CmdCopy(-2, 1).toString(), "Copy -2 1");
    EXPECT_EQ(CmdCopyTo(0, -2, 1).toString(), "CopyTo 0 -2 1");
    EXPECT_EQ(CmdSpAdd(-81).toString(), "SpAdd -81");
    EXPECT_EQ(CmdFp().toString(), "Fp");
    EXPECT_EQ(CmdMux(1, 3).toString(), "Mux 1 3");
    EXPECT_EQ(CmdFill(2, 9).toString(), "Fill 2 9");
}

} // namespace
} // namespace Karsto
