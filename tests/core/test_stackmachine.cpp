/*
 * Exercises the Stackmachine through its public calls: cell reads and writes of every width, a
 * shared area bound from outside, operation traces, stepping and running a loaded program,
 * sections, wait counters and bounds checks. Programs are lists of TestCmd items whose lambdas act
 * on the machine; they are loaded through the support helper, and HookMachine counts how often the
 * start and end hooks run. Most tests build their own machine. The zeroing test reads what earlier
 * machines left behind in reused memory on purpose. Errors are compared as ExceptionRuntime texts,
 * which begin with "?: " when no span is attached.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/exception.h"
#include "core/machine_test_support.h"
#include "core/stackmachine.h"
#include "core/variable_range.h"

namespace Karsto {
namespace {

using test::codeOf;
using test::HookMachine;
using test::LogCapture;
using test::withSpan;
using test::spanAt;
using test::TestCmd;

using test::kBase;

// Passes the items to the support loader so each test can write its program inline as a list.
void load(Stackmachine& machine, const std::vector<CodeItem*>& items) {
    test::loadItems(machine, items);
}

// Builds an item whose only effect is halt, so the step that runs it is where the end hook should
// fire.
TestCmd* haltCmd() {
    return new TestCmd("Halt", [](Stackmachine& m) { m.halt(); });
}

// Returns the text of an ExceptionRuntime thrown by f, or "no exception" when f returns; other
// exception types pass through and fail the test themselves.
template <class F>
std::string runtimeMessage(F&& f) {
    try {
        f();
    } catch (const ExceptionRuntime& e) {
        return e.what();
    }
    return "no exception";
}

TEST(Stackmachine, NewMachine) {
    Stackmachine m;
    EXPECT_EQ(m.getPc(), 0);
    EXPECT_EQ(m.getSp(), kBase);
    EXPECT_EQ(m.getFp(), kBase);
    EXPECT_EQ(m.getStackBase(), kBase);
    EXPECT_TRUE(m.isRunning());
    EXPECT_FALSE(m.isBlocked());
    EXPECT_EQ(m.sectionLow, 0u);
    EXPECT_EQ(m.sectionHigh, 0u);
    EXPECT_TRUE(m.trace);
    EXPECT_FALSE(m.programLoaded);
    EXPECT_EQ(m.program.size(), 0);
    // Indices 0 to 15 are the valid counters; the bounds test shows 16 refused.
    for (int32_t i = 0; i < 16; ++i) EXPECT_EQ(m.getWaitCounter(i), 1);
    EXPECT_FALSE(m.currentSpan().valid);
}

// A program handed over is moved in: the machine holds the only list of its items. A
// program loaded from one that stays shares the items.
TEST(Stackmachine, LoadProgramMovesAProgramHandedOver) {
    auto* item = new TestCmd("A");
    CodeLinked linked(codeOf(item));
    Stackmachine shared;
    shared.loadProgram(linked);
    // Loading from an lvalue leaves linked holding its own reference, so the item is counted by
    // linked and by shared's program.
    EXPECT_EQ(item->refCount(), 2);
    Stackmachine moved;
    // Moving hands linked's reference to moved's program, so the count stays 2 while linked
    // becomes empty.
    moved.loadProgram(std::move(linked));
    EXPECT_TRUE(linked.empty());
    EXPECT_EQ(item->refCount(), 2); // shared's and moved's
    ASSERT_EQ(moved.program.size(), 1);
    EXPECT_EQ(moved.program.item(0), item);
    EXPECT_TRUE(moved.programLoaded);
}

// ---- cell representation -------------------------------------------------------------

TEST(StackmachineCells, NarrowPushKeepsUpperBytes) {
    Stackmachine m;
    m.pushU64(0x1122334455667788ull);
    // Stepping sp back one cell makes the next push write into the same cell at kBase, so its
    // upper bytes show what a narrow write leaves.
    m.addSp(-1);
    // -2 as a byte is 0xFE and replaces only the lowest byte: ...7788 becomes ...77FE.
    m.pushS8(-2);
    EXPECT_EQ(m.loadU64(kBase), 0x11223344556677FEull);
    EXPECT_EQ(m.popS8(), -2);
    m.pushU16(0xBEEF);
    EXPECT_EQ(m.loadU64(kBase), 0x112233445566BEEFull);
    EXPECT_EQ(m.popU16(), 0xBEEF);
    // -1 as 32 bits fills the low four bytes with 0xFF, leaving 0x11223344 above them.
    m.pushS32(-1);
    EXPECT_EQ(m.loadU64(kBase), 0x11223344FFFFFFFFull);
    EXPECT_EQ(m.popU32(), 0xFFFFFFFFu); // zero-extended
    // popU32 moved sp down; addSp(1) steps back over the same cell, so popS32 reads the same bits
    // sign-extended to -1.
    m.addSp(1);
    EXPECT_EQ(m.popS32(), -1);
}

TEST(StackmachineCells, SignedReadsExtendUnsignedReadsDoNot) {
    Stackmachine m;
    m.storeU64(10, 0);
    // The cell was zeroed first, so the 64-bit read shows only the two written bytes: -300 as 16
    // bits is 65536 - 300 = 65236.
    m.storeS16(10, -300);
    EXPECT_EQ(m.loadS16(10), -300);
    EXPECT_EQ(m.loadU16(10), 65236);
    EXPECT_EQ(m.loadU64(10), 65236u);
    // Cell 11's low byte becomes 0x80, which is 128 read unsigned.
    m.storeS8(11, -128);
    EXPECT_EQ(m.loadS8(11), -128);
    EXPECT_EQ(m.loadU8(11), 128);
}

TEST(StackmachineCells, U1ReadsTheStoredByteUnchanged) {
    Stackmachine m;
    m.storeU8(12, 2);
    // The byte is not reduced to 0 or 1 on read: 2 comes back as 2, while a write of true stores
    // 1.
    EXPECT_EQ(m.loadU1(12), 2);
    m.storeU1(12, true);
    EXPECT_EQ(m.loadU8(12), 1);
    m.pushU1(false);
    EXPECT_EQ(m.loadU8(kBase), 0);
    m.addSp(-1);
    m.pushU8(7);
    // popU1 of a pushed 7 likewise yields 7.
    EXPECT_EQ(m.popU1(), 7);
}

TEST(StackmachineCells, F32StaysAFloatInTheCell) {
    Stackmachine m;
    m.storeU64(13, 0xFFFFFFFF00000000ull);
    // Only the low 32 bits take the float's pattern; the 0xFFFFFFFF upper half survives the write.
    m.storeF32(13, 1.5f);
    uint32_t bits = 0;
    const float f = 1.5f;
    // The expected bits come from memcpy of the same float, so the test holds no hand-written
    // pattern.
    std::memcpy(&bits, &f, sizeof bits);
    EXPECT_EQ(m.loadU64(13), 0xFFFFFFFF00000000ull | bits);
    EXPECT_EQ(m.loadF32(13), 1.5f);
    m.storeF64(14, -0.25);
    EXPECT_EQ(m.loadF64(14), -0.25);
}

TEST(StackmachineCells, EveryFamilyRoundTrips) {
    // The macro is defined before including machine_types.def, so each of its rows expands into
    // one block below. The value 1 fits every family, U1 included, and each push must move sp by
    // exactly one cell.
    Stackmachine m;
    // Each row: push, pop back the same value; store, load back the same value.
#define KARSTO_MACHINE_TYPE(name, In, Out, Cell, PushTrace, PopTrace)                              \
    {                                                                                              \
        const In value = static_cast<In>(1);                                                       \
        m.push##name(value);                                                                       \
        EXPECT_EQ(m.getSp(), kBase + 1) << #name;                                                  \
        EXPECT_EQ(m.pop##name(), static_cast<Out>(value)) << #name;                                \
        EXPECT_EQ(m.getSp(), kBase) << #name;                                                      \
        m.store##name(20, value);                                                                  \
        EXPECT_EQ(m.load##name(20), static_cast<Out>(value)) << #name;                             \
    }
#include "core/machine_types.def"
}

TEST(StackmachineCells, SharedArea) {
    Stackmachine m;
    std::vector<double> shared(10, 0.0);
    // A name maps to an element offset, and address 0x80000000 + offset reaches that element:
    // 0x80000005 is shared[5].
    m.setSharedArea(shared.data(), 10, {{"r5", 5}, {"r0", 0}});
    m.storeF64(0x80000005, 12.5);
    EXPECT_EQ(shared[5], 12.5);
    // Loads read through the bound pointer, so a change made directly in the vector shows on the
    // next load.
    shared[0] = -3.0;
    EXPECT_EQ(m.loadF64(0x80000000), -3.0);
    EXPECT_EQ(m.globalAddress("r5"), 0x80000005);
    EXPECT_EQ(m.globalAddress("r0"), 0x80000000);
    EXPECT_EQ(m.globalAddress("r6"), -1);
    // Binding again merges names: r5 takes its new offset and r0 from the first call stays.
    m.setSharedArea(shared.data(), 10, {{"r5", 7}});
    EXPECT_EQ(m.globalAddress("r5"), 0x80000007); // replaced
    EXPECT_EQ(m.globalAddress("r0"), 0x80000000); // kept
}

TEST(StackmachineCells, SharedRangeAnswersForTheNamesNotEntered) {
    Stackmachine m;
    std::vector<double> shared(40, 0.0);
    // Two owners interleaved below 3, one cell each for 3 and 4: this machine's p1 is cell 3.
    VariableRange range;
    range.prefix = "p";
    range.count = 5;
    range.split = 3;
    range.first = 1;
    range.stride = 2;
    range.common = 6;
    m.setSharedArea(shared.data(), 8, {{"p2", 30}}, &range);
    // Below split, index i maps to first + i * stride: p0 = 1 + 0 * 2 = 1, p1 = 1 + 1 * 2 = 3.
    EXPECT_EQ(m.globalAddress("p0"), 0x80000001);
    EXPECT_EQ(m.globalAddress("p1"), 0x80000003);
    EXPECT_EQ(m.globalAddress("p2"), 0x80000000 + 30); // entered names come first
    // From split on, index i maps to common + (i - split): p3 = 6 + 0, p4 = 6 + 1.
    EXPECT_EQ(m.globalAddress("p3"), 0x80000006);
    EXPECT_EQ(m.globalAddress("p4"), 0x80000007);
    // Only the prefix followed by a plain decimal index under count matches. A leading zero, a
    // sign, a trailing space, another case, another prefix or a bare prefix does not.
    for (const char* outside : {"p5", "p01", "p", "P1", "q1", "p1 ", "p+1"})
        EXPECT_EQ(m.globalAddress(outside), -1) << outside;
    // Unbound and bound again without a range: the range stays, as entered names do.
    m.setSharedArea(nullptr, 0, {});
    m.setSharedArea(shared.data(), 8, {});
    EXPECT_EQ(m.globalAddress("p4"), 0x80000007);
    // With first at 0, p1 now maps to 0 + 1 * 2 = 2.
    range.first = 0;
    m.setSharedArea(shared.data(), 8, {}, &range);
    EXPECT_EQ(m.globalAddress("p1"), 0x80000002); // replaced
}

TEST(StackmachineCells, CopyIsAMemmoveAcrossAreas) {
    Stackmachine m;
    for (int64_t i = 0; i < 5; ++i) m.storeS64(100 + i, i + 1);
    // Upward overlap must read each cell before overwriting it: cells 100..104 go from 1,2,3,4,5
    // to 1,1,2,3,4.
    m.copy(101, 100, 4); // overlapping, upward
    EXPECT_EQ(m.loadS64(100), 1);
    EXPECT_EQ(m.loadS64(101), 1);
    EXPECT_EQ(m.loadS64(102), 2);
    EXPECT_EQ(m.loadS64(104), 4);
    // Downward overlap copies old 101..104 into 100..103, giving 1,2,3,4 and leaving 104 at 4.
    m.copy(100, 101, 4); // overlapping, downward
    EXPECT_EQ(m.loadS64(100), 1);
    EXPECT_EQ(m.loadS64(101), 2);
    EXPECT_EQ(m.loadS64(103), 4);
    std::vector<int64_t> shared(4, 0);
    m.setSharedArea(shared.data(), 4, {});
    // shared[1..3] take cells 100..102, which now hold 1, 2 and 3.
    m.copy(0x80000001, 100, 3);
    EXPECT_EQ(shared, (std::vector<int64_t>{0, 1, 2, 3}));
    // Back out of the shared area: shared[2] and shared[3] land in cells 200 and 201.
    m.copy(200, 0x80000002, 2);
    EXPECT_EQ(m.loadS64(200), 2);
    EXPECT_EQ(m.loadS64(201), 3);
    m.copy(200, 0x7FFFFFFFF, 0); // nothing copied, nothing checked
}

TEST(StackmachineCells, MemoryIsKeptAcrossResetAndUnload) {
    Stackmachine m;
    m.storeU64(1, 42);
    m.reset();
    m.unload();
    // Neither reset nor unload clears cells; only the program and run state change.
    EXPECT_EQ(m.loadU64(1), 42u);
}

// A machine made after others went (the evaluator makes one per constant, on memory the
// last one gave back) starts with every cell 0, global and stack alike: after a machine
// that wrote a few pages (cleared where they are) and after one that wrote hundreds
// (given back whole), in either order.
TEST(StackmachineCells, ANewMachineStartsZeroedAfterOthersWent) {
    const std::vector<int64_t> few = {0, 1, 4096, Stackmachine::kStackBase, Stackmachine::kStackBase + 513,
                                      Stackmachine::kStackEnd - 1};
    std::vector<int64_t> many = few;
    // The many set adds one cell in every 4096 across the whole block, so that machine has written
    // far more pages than the few set touches.
    for (int64_t cell = 7; cell < Stackmachine::kBlockCells; cell += 4096) many.push_back(cell);
    // The order gives the pairs few then few, few then many, many then few and many then many.
    // Each way a machine gives memory back is therefore followed by a new machine both ways.
    const std::vector<const std::vector<int64_t>*> rounds = {&few, &few, &many, &few, &many, &many, &few};
    const std::vector<int64_t>* written = nullptr;
    for (size_t round = 0; round < rounds.size(); ++round) {
        // make_unique ends each machine at the close of its iteration, before the next one is
        // made.
        auto m = std::make_unique<Stackmachine>();
        if (written != nullptr) {
            // The cells the previous machine wrote must read 0 in the new one, even where this
            // round writes nothing.
            for (int64_t cell : *written) ASSERT_EQ(m->loadU64(cell), 0u) << round << " " << cell;
        }
        for (int64_t cell : *rounds[round]) {
            ASSERT_EQ(m->loadU64(cell), 0u) << round << " " << cell;
            // A nonzero marker, so any cell left uncleared shows up in the next round.
            m->storeU64(cell, 0xDEADBEEF);
        }
        written = rounds[round];
    }
}

// A machine of static storage goes at exit after the thread's own objects: keeping or
// giving back its block must use nothing of the thread's that is gone by then (under the
// sanitizers a buffer read into after its thread let it go fails the child).
TEST(StackmachineCells, AMachineOfStaticStorageGoesCleanlyAtExit) {
    // The block runs in a child process. std::exit runs static destructors, which is when kept
    // goes, and the empty pattern accepts any stderr, so only the exit code decides.
    EXPECT_EXIT(
        {
            { Stackmachine first; } // its block becomes the thread's spare
            static Stackmachine kept; // takes the spare, and goes last
            kept.storeU64(Stackmachine::kStackBase, 0xDEADBEEF);
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

// ---- operation traces ----------------------------------------------------------------

TEST(StackmachineTrace, OperationLines) {
    Stackmachine m;
    // Only lines of the listed levels are collected while log lives.
    LogCapture log({LogLevel::debugStackOp});
    m.pushU32(7);
    m.addSp(-1);
    // Unsigned values print unsigned, so ~0 shows as 18446744073709551615.
    m.pushU64(~0ull);
    m.popU64();
    // The same address -1 prints unsigned when pushed but signed when popped.
    m.pushAddr(-1);
    m.popAddr();
    m.pushS16(-3);
    m.popS16();
    m.pushF32(1.5f);
    m.popF32();
    m.pushU1(true);
    m.pushU1(false);
    m.addSp(-2);
    // Absolute moves log with "=" and relative ones with "+=" in decimal (0x100004 is 1048580);
    // copy logs dst and src in hex, then the size.
    m.setFp(0x100004);
    m.addFp(-4);
    m.setSp(kBase);
    m.setPc(3);
    m.copy(0x100000, 5, 2);
    EXPECT_EQ(log.lines, (std::vector<std::string>{
                             "[debugStackOp] push U32 7",
                             "[debugStackOp] sp += -1",
                             "[debugStackOp] push U64 18446744073709551615",
                             "[debugStackOp] pop U64 18446744073709551615",
                             "[debugStackOp] push Addr 18446744073709551615",
                             "[debugStackOp] pop Addr -1",
                             "[debugStackOp] push S16 -3",
                             "[debugStackOp] pop S16 -3",
                             "[debugStackOp] push F32 1.500000",
                             "[debugStackOp] pop F32 1.500000",
                             "[debugStackOp] push U1 1",
                             "[debugStackOp] push U1 0",
                             "[debugStackOp] sp += -2",
                             "[debugStackOp] fp = 1048580",
                             "[debugStackOp] fp += -4",
                             "[debugStackOp] sp = 1048576",
                             "[debugStackOp] pc = 3",
                             "[debugStackOp] copy dst=0x100000 src=0x5 size=2",
                         }));
}

TEST(StackmachineTrace, LoadsStoresAndGettersLogNothing) {
    Stackmachine m;
    // Memory access, getters, reset, unload and jumpToEnd write no line even with all three debug
    // levels captured.
    LogCapture log({LogLevel::debugStackOp, LogLevel::debugStackmachine, LogLevel::debugGCode});
    m.storeU64(3, 1);
    m.storeF32(3, 1.0f);
    (void)m.loadU64(3);
    (void)m.loadAddr(3);
    (void)m.getPc();
    (void)m.getSp();
    (void)m.getFp();
    (void)m.getStackBase();
    m.reset();
    m.unload();
    m.jumpToEnd();
    EXPECT_TRUE(log.lines.empty());
}

TEST(StackmachineTrace, NothingWithoutTraceOrLevel) {
    Stackmachine m;
    {
        LogCapture log({LogLevel::debugStackOp});
        // With trace off nothing is logged, even though the level is captured.
        m.trace = false;
        m.pushU32(7);
        m.popU32();
        m.addSp(1);
        m.copy(kBase, kBase, 1);
        EXPECT_TRUE(log.lines.empty());
        m.trace = true;
    }
    // With trace on but only this level captured, a push still logs nothing: both trace and
    // debugStackOp are needed.
    LogCapture other({LogLevel::debugStackmachine}); // debugStackOp stays off
    m.pushU32(7);
    EXPECT_TRUE(other.lines.empty());
}

// ---- step and run --------------------------------------------------------------------

TEST(StackmachineStep, StepLine) {
    Stackmachine m;
    load(m, {withSpan(new TestCmd("A", [](Stackmachine& s) { s.pushF64(2.5); }), 7),
             new TestCmd("B")});
    LogCapture log({LogLevel::debugStackmachine});
    m.step();
    m.step();
    // Each line is written before its item runs. It holds pc, sp and fp in hex, the span line, the
    // cell just below sp as integer and as double, and the item name. B's line shows the 2.5 that
    // A pushed.
    EXPECT_EQ(log.lines,
              (std::vector<std::string>{
                  "[debugStackmachine] P   0 S100000 F100000 L     7 [                   0         "
                  "0.000000] A",
                  "[debugStackmachine] P   1 S100001 F100000 L    -1 [ 4612811918334230528         "
                  "2.500000] B",
              }));
}

TEST(StackmachineStep, RuntimeErrorTakesTheItemSpan) {
    HookMachine m;
    load(m, {new TestCmd("A"), withSpan(new TestCmd("B"), 3),
             // Halts before it fails: the failing step must still not run the end hook.
             withSpan(new TestCmd("Fail",
                                  [](Stackmachine& s) {
                                      s.halt();
                                      checkRuntime(false, "boom %d", 1);
                                  }),
                      5),
             haltCmd()});
    // The first two steps run A, which fires the start hook, and B. The third runs Fail.
    m.step();
    m.step();
    try {
        m.step();
        FAIL() << "no exception";
    } catch (const ExceptionRuntime& e) {
        EXPECT_TRUE(e.span().valid);
        EXPECT_EQ(e.span().begin.line, 5);
        EXPECT_EQ(e.message(), "boom 1");
    }
    // pc has already moved past the failing item when the error escapes.
    EXPECT_EQ(m.getPc(), 3);
    EXPECT_EQ(m.starts, 1);
    EXPECT_EQ(m.ends, 0);
}

TEST(StackmachineStep, RuntimeErrorWithSpanKeepsIt) {
    Stackmachine m;
    load(m, {withSpan(new TestCmd("Fail",
                                  [](Stackmachine&) {
                                      throw ExceptionRuntime("own", spanAt(11));
                                  }),
                      5)});
    try {
        m.step();
        FAIL() << "no exception";
    } catch (const ExceptionRuntime& e) {
        EXPECT_EQ(e.span().begin.line, 11);
    }
}

TEST(StackmachineStep, OtherErrorsPassUnchanged) {
    Stackmachine m;
    // Only runtime errors receive the item span; a semantic error leaves step without one, shown
    // as "?", and pc still advances to 1.
    load(m, {withSpan(new TestCmd("Fail", [](Stackmachine&) { checkSemantic(false, "sem"); }), 5)});
    try {
        m.step();
        FAIL() << "no exception";
    } catch (const ExceptionSemantic& e) {
        EXPECT_FALSE(e.span().valid);
        EXPECT_STREQ(e.what(), "?: sem");
    }
    EXPECT_EQ(m.getPc(), 1);
}

TEST(StackmachineStep, StartHookOnceEvenWhenItemZeroIsALabel) {
    HookMachine m;
    // Item zero being a Label must neither skip nor repeat the start hook. It fires on the first
    // step and again only after reset, and the label takes a step like any item.
    load(m, {new Label(), new TestCmd("A"), new TestCmd("B")});
    m.step();
    EXPECT_EQ(m.starts, 1);
    m.step();
    m.step();
    EXPECT_EQ(m.starts, 1);
    EXPECT_EQ(m.getPc(), 3);
    m.reset();
    m.step();
    EXPECT_EQ(m.starts, 2);
}

TEST(StackmachineStep, HaltRunsTheEndHookInItsStepOnce) {
    HookMachine m;
    int executedAfter = 0;
    load(m, {new TestCmd("A"), haltCmd(),
             new TestCmd("B", [&executedAfter](Stackmachine&) { ++executedAfter; }), haltCmd()});
    m.step();
    EXPECT_TRUE(m.isRunning());
    // The halting step runs the end hook. Later steps still execute items, as B's counter shows,
    // but the second halt does not call the hook again.
    m.step();
    EXPECT_FALSE(m.isRunning());
    EXPECT_EQ(m.ends, 1);
    m.step();
    m.step();
    EXPECT_EQ(m.ends, 1);
    EXPECT_EQ(executedAfter, 1);
}

TEST(StackmachineStep, RunGoesPastAnEarlyHaltAndCounts) {
    HookMachine m;
    int executedAfter = 0;
    load(m, {new TestCmd("A"), haltCmd(),
             new TestCmd("B", [&executedAfter](Stackmachine&) { ++executedAfter; }), haltCmd()});
    // run keeps stepping after the early halt until pc reaches 4, the item count. stepCount is set
    // from 99 to the four steps taken, not added to.
    m.stepCount = 99;
    m.run();
    EXPECT_EQ(executedAfter, 1);
    EXPECT_EQ(m.getPc(), 4);
    EXPECT_EQ(m.stepCount, 4);
    EXPECT_EQ(m.ends, 1);
    EXPECT_FALSE(m.isRunning());
}

TEST(StackmachineStep, LoadResetUnloadAndJumpToEnd) {
    Stackmachine m;
    load(m, {new TestCmd("A", [](Stackmachine& s) { s.pushU64(1); }), haltCmd(), haltCmd()});
    EXPECT_TRUE(m.programLoaded);
    m.setWaitEnabled(false);
    m.trace = false;
    m.step();
    m.step();
    m.setSections(1, 2);
    m.decWaitCounter(3);
    // reset restores pc, sp, the running flag, sections and wait counters. It keeps the program,
    // trace and the wait switch.
    m.reset();
    EXPECT_TRUE(m.programLoaded);   // kept with the program
    EXPECT_EQ(m.program.size(), 3); // kept
    EXPECT_FALSE(m.trace);          // kept
    EXPECT_FALSE(m.isBlocked());    // waitEnabled kept (off)
    EXPECT_EQ(m.getWaitCounter(3), 1);
    EXPECT_EQ(m.getPc(), 0);
    EXPECT_EQ(m.getSp(), kBase);
    EXPECT_TRUE(m.isRunning());
    EXPECT_EQ(m.sectionHigh, 0u);
    m.step();
    m.setFp(kBase + 1);
    // jumpToEnd puts pc on the last item, index 2 of 3, and brings sp and fp back to the stack
    // base.
    m.jumpToEnd();
    EXPECT_EQ(m.getPc(), 2);
    EXPECT_EQ(m.getSp(), kBase);
    EXPECT_EQ(m.getFp(), kBase);
    m.unload();
    EXPECT_FALSE(m.programLoaded);
    EXPECT_EQ(m.program.size(), 0);
    EXPECT_EQ(m.getPc(), 0);
}

TEST(StackmachineStep, CurrentSpanIsTheItemBeingExecuted) {
    Stackmachine m;
    SourceSpan seen;
    load(m, {new TestCmd("A"),
             withSpan(new TestCmd("B", [&seen](Stackmachine& s) { seen = s.currentSpan(); }), 8)});
    // Before any step there is no current item, so the span is invalid.
    EXPECT_FALSE(m.currentSpan().valid);
    m.step();
    m.step();
    EXPECT_EQ(seen.begin.line, 8);
}

// ---- sections and wait counters ------------------------------------------------------

TEST(StackmachineSections, RangeChecks) {
    Stackmachine m;
    // A low bound above the high one is refused.
    EXPECT_EQ(runtimeMessage([&] { m.setSections(5, 3); }),
              "?: Invalid range of sections (5..3)");
    m.setSections(1, 7);
    // The upper limit may not drop between calls, and a refused call leaves both limits as they
    // were.
    EXPECT_EQ(runtimeMessage([&] { m.setSections(2, 6); }),
              "?: Upper limit of section must rise monotonic, but drops from 7 to 6");
    EXPECT_EQ(m.sectionLow, 1u);
    EXPECT_EQ(m.sectionHigh, 7u);
    // Equal bounds and a lower low are accepted as long as high does not drop.
    m.setSections(7, 7);
    m.setSections(0, 9);
    EXPECT_EQ(m.sectionLow, 0u);
    EXPECT_EQ(m.sectionHigh, 9u);
    // After reset clears the high limit, a lower high is accepted.
    m.reset();
    m.setSections(2, 6);
    EXPECT_EQ(m.sectionHigh, 6u);
    EXPECT_EQ(runtimeMessage([&] { m.setSections(~0ull, 1); }),
              "?: Invalid range of sections (18446744073709551615..1)");
}

TEST(StackmachineWait, CountersBlock) {
    Stackmachine m;
    // Counters start at 1, so two decrements take counter 2 to -1. A counter at 0 still blocks, as
    // the first increment shows.
    m.decWaitCounter(2);
    m.decWaitCounter(2);
    EXPECT_TRUE(m.isBlocked());
    EXPECT_EQ(m.getWaitCounter(2), -1);
    m.incWaitCounter(2);
    EXPECT_TRUE(m.isBlocked());
    m.incWaitCounter(2);
    EXPECT_FALSE(m.isBlocked());
    // Counter 15, the last valid index, blocks after one decrement from 1 to 0.
    m.decWaitCounter(15);
    EXPECT_TRUE(m.isBlocked());
    // Turning waiting off hides the block without touching counters; turning it on shows it again.
    m.setWaitEnabled(false);
    EXPECT_FALSE(m.isBlocked());
    m.setWaitEnabled(true);
    EXPECT_TRUE(m.isBlocked());
}

// ---- bounds checks -------------------------------------------------------------------

TEST(StackmachineBounds, MemoryAndStackAndPcAndCounters) {
    Stackmachine m;
    // Machine cells run from 0 to 0x1FFFFF and shared cells from 0x80000000 up to the bound size.
    // Anything else fails, including -1 and 0x7FFFFFFF.
    EXPECT_EQ(runtimeMessage([&] { m.loadU64(0x300000); }),
              "?: Invalid memory access at address 0x300000");
    EXPECT_EQ(runtimeMessage([&] { m.storeU64(-1, 0); }),
              "?: Invalid memory access at address 0xffffffffffffffff");
    EXPECT_EQ(runtimeMessage([&] { m.loadU64(0x7FFFFFFF); }),
              "?: Invalid memory access at address 0x7fffffff");
    EXPECT_EQ(runtimeMessage([&] { m.loadU64(0x80000000); }),
              "?: Invalid memory access at address 0x80000000"); // no shared area bound
    // copy checks the far end of its range: two cells from 0x1FFFFF reach 0x200000.
    EXPECT_EQ(runtimeMessage([&] { m.copy(0x1FFFFF, kBase, 2); }),
              "?: Invalid memory access at address 0x200000");
    EXPECT_EQ(runtimeMessage([&] { m.copy(0x200000, -1, 1); }),
              "?: Invalid memory access at address 0x200000"); // the destination is checked first
    EXPECT_EQ(runtimeMessage([&] { m.copy(kBase, -1, 1); }),
              "?: Invalid memory access at address 0xffffffffffffffff");
    m.loadU64(0x1FFFFF);
    m.loadU64(0);

    std::vector<double> shared(3, 0.0);
    m.setSharedArea(shared.data(), 3, {});
    // With three shared cells, offset 2 is the last valid one. A copy of three cells from offset 1
    // fails at offset 3.
    m.loadF64(0x80000002);
    EXPECT_EQ(runtimeMessage([&] { m.loadF64(0x80000003); }),
              "?: Invalid memory access at address 0x80000003");
    EXPECT_EQ(runtimeMessage([&] { m.copy(100, 0x80000001, 3); }),
              "?: Invalid memory access at address 0x80000003");

    // Popping at the base fails and leaves sp unmoved.
    EXPECT_EQ(runtimeMessage([&] { m.popU64(); }), "?: Stack underflow");
    EXPECT_EQ(m.getSp(), kBase);
    // sp may sit at 0x200000, the stack end, but a push from there overflows and sp stays. The
    // cell below it can still be popped.
    m.setSp(0x200000);
    EXPECT_EQ(runtimeMessage([&] { m.pushU64(1); }), "?: Stack overflow");
    EXPECT_EQ(m.getSp(), 0x200000);
    m.popU64(); // the last stack cell

    m.reset();
    // After reset, pc 0 lies outside the empty program. jumpToEnd on it sets pc to -1, one before
    // item 0.
    EXPECT_EQ(runtimeMessage([&] { m.step(); }), "?: Program counter 0 outside the program");
    m.jumpToEnd();
    EXPECT_EQ(runtimeMessage([&] { m.step(); }), "?: Program counter -1 outside the program");

    // Increment, decrement and read all check the same index range.
    EXPECT_EQ(runtimeMessage([&] { m.incWaitCounter(16); }), "?: Invalid wait counter 16");
    EXPECT_EQ(runtimeMessage([&] { m.decWaitCounter(-1); }), "?: Invalid wait counter -1");
    EXPECT_EQ(runtimeMessage([&] { m.getWaitCounter(99); }), "?: Invalid wait counter 99");
}

// sp stays in [stack base, stack end]: a move outside is refused and sp stays where it was.
TEST(StackmachineBounds, SpStaysInTheStackRegion) {
    constexpr int64_t kEnd = Stackmachine::kStackEnd;
    struct Case {
        const char* what;
        int64_t start; // sp before
        bool useSet;   // setSp(value) or addSp(value)
        int64_t value;
        const char* expected; // "" accepted
    };
    // Each case starts on a fresh machine with sp set to start. Both ends of the region are
    // accepted, and one cell past either end is refused.
    const Case cases[] = {
        {"set base", kBase + 4, true, kBase, ""},
        {"set end", kBase, true, kEnd, ""},
        {"set below", kBase + 4, true, kBase - 1, "?: Stack underflow"},
        {"set global cell", kBase, true, 20, "?: Stack underflow"},
        {"set negative", kBase, true, -5, "?: Stack underflow"},
        {"set above", kBase, true, kEnd + 1, "?: Stack overflow"},
        {"set shared area", kBase, true, 0x80000000, "?: Stack overflow"},
        {"add down to base", kBase + 3, false, -3, ""},
        {"add up to end", kEnd - 3, false, 3, ""},
        {"add below", kBase + 2, false, -3, "?: Stack underflow"},
        {"add far below", kBase, false, -0x100001, "?: Stack underflow"},
        {"add above", kEnd - 2, false, 3, "?: Stack overflow"},
        {"add far above", kBase, false, 0x7FFFFFFF, "?: Stack overflow"},
    };
    for (const Case& c : cases) {
        Stackmachine m;
        m.setSp(c.start);
        const std::string message = runtimeMessage([&] {
            if (c.useSet)
                m.setSp(c.value);
            else
                m.addSp(c.value);
        });
        // An empty expected text marks an accepted move: sp must then equal the target, or start
        // plus the offset.
        if (*c.expected == 0) {
            EXPECT_EQ(message, "no exception") << c.what;
            EXPECT_EQ(m.getSp(), c.useSet ? c.value : c.start + c.value) << c.what;
        } else {
            EXPECT_EQ(message, c.expected) << c.what;
            // A refused move leaves sp at its start.
            EXPECT_EQ(m.getSp(), c.start) << c.what;
        }
    }
}

TEST(StackmachineBounds, ErrorInsideAStepGetsTheSpan) {
    Stackmachine m;
    // An underflow raised by the machine inside an item's action also takes that item's span.
    load(m, {withSpan(new TestCmd("Pop", [](Stackmachine& s) { s.popAddr(); }), 4)});
    try {
        m.step();
        FAIL() << "no exception";
    } catch (const ExceptionRuntime& e) {
        EXPECT_EQ(e.message(), "Stack underflow");
        EXPECT_EQ(e.span().begin.line, 4);
    }
}

} // namespace
} // namespace Karsto
