// The helpers that compare runs of one program (support/run_comparison.h): each must see
// every difference it is there to find, wherever it lies.

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <vector>

#include "core/cmd_flow.h"
#include "core/machine_test_support.h"
#include "core/stackmachine_interpreter.h"
#include "support/run_comparison.h"

namespace Karsto::test {
namespace {

// One cell written differently in one machine, the same cell as the other's elsewhere:
// the global cells at both ends, the stack at both ends (a dead cell far above sp), and a
// difference in the high bytes of a cell alone.
TEST(RunComparison, FirstDifferentCellFindsACellAnywhereInTheBlock) {
    const struct {
        int64_t address;
        uint64_t value;
    } cases[] = {
        {1, 5},
        {Stackmachine::kStackBase - 1, 1},
        {Stackmachine::kStackBase, 7},
        {Stackmachine::kStackEnd - 1, 9},
        {4000, uint64_t{1} << 63},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        StackmachineInterpreter a;
        StackmachineInterpreter b;
        for (StackmachineInterpreter* machine : {&a, &b}) machine->storeU64(300, 42);
        EXPECT_EQ(firstDifferentCell(a, b), std::nullopt);
        a.storeU64(c.address, c.value);
        EXPECT_EQ(firstDifferentCell(a, b), c.address);
        EXPECT_EQ(firstDifferentCell(b, a), c.address);
        b.storeU64(c.address, c.value);
        EXPECT_EQ(firstDifferentCell(a, b), std::nullopt);
    }
    // A zero written where the other machine never wrote leaves them alike.
    StackmachineInterpreter a;
    StackmachineInterpreter b;
    a.storeU64(Stackmachine::kStackBase + 100, 0);
    EXPECT_EQ(firstDifferentCell(a, b), std::nullopt);
}

// A loop without end, in calls of 3 steps up to 10 in all: the last call gets what is left.
TEST(RunComparison, BoundedCallsStopAtTheStepBound) {
    StackmachineInterpreter machine;
    auto* loop = new Label();
    loadItems(machine, {loop, new TestJump(loop)});
    std::atomic<bool> stop = false;
    const std::vector<BoundedCall> calls = boundedCalls(
        machine, stop, {3}, [&](int64_t limit) { return stepsOneByOne(machine, limit, stop); }, 10);
    std::vector<int64_t> steps;
    for (const BoundedCall& call : calls) steps.push_back(call.steps);
    EXPECT_EQ(steps, (std::vector<int64_t>{3, 3, 3, 1}));
    EXPECT_EQ(machine.stepCount, 10);
    EXPECT_TRUE(calls.back().state.running);
}

TEST(RunComparison, InterleavingOfTwoTexts) {
    EXPECT_TRUE(interleaves("", "", ""));
    EXPECT_TRUE(interleaves("1122", "12", "12"));
    EXPECT_TRUE(interleaves("1212", "12", "12"));
    EXPECT_TRUE(interleaves("ab ab ", "ab ", "ab "));
    EXPECT_TRUE(interleaves("aab b ", "ab ", "ab "));
    EXPECT_TRUE(interleaves("a1b2", "ab", "12"));
    EXPECT_TRUE(interleaves("abc", "abc", ""));
    EXPECT_TRUE(interleaves("xaby", "ab", "xy")); // one text inside the other
    EXPECT_FALSE(interleaves("12", "12", "12"));
    EXPECT_FALSE(interleaves("2121", "12", "12"));
    EXPECT_FALSE(interleaves("1221", "12", "12")); // a copy out of order
    EXPECT_FALSE(interleaves("1112", "12", "12"));
    EXPECT_FALSE(interleaves("b1a2", "ab", "12"));
    EXPECT_FALSE(interleaves("abc", "", "abd"));
}

} // namespace
} // namespace Karsto::test
