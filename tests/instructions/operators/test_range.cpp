// The range checks and range branches: AssertRange tests the top value in place against
// bounds narrowed to its width; the branches consume their operands and jump to their
// label in hand-linked programs on both kinds of machine; linking resolves and remaps
// the label like every label operand.

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/cmd_stack.h"
#include "core/type_string.h"
#include "instructions/operators/operator_test_support.h"

namespace Karsto {
namespace {

using F = OperatorFamily;
using K = TypeKind;

// ---- AssertRange -----------------------------------------------------------------------

struct AssertCase {
    // The kind selects the operator's member and the cell width; lower and upper go to make as the
    // bounds.
    TypeKind kind;
    int64_t lower;
    int64_t upper;
    // The raw 64 bits pushed; the check reads them at the kind's width, so all bits set is -1 for
    // Lint but 18446744073709551615 for Ulint.
    uint64_t value;
    std::optional<std::string> error;
};

TEST(AssertRange, TestsTheTopValueInPlace) {
    // 2^40, that is 1099511627776, a bound beyond 32 bits; the rows with big and big + 1 show Lint
    // bounds are held in full.
    const int64_t big = int64_t{1} << 40;
    // Each row runs on both machines, and bounds are inclusive: for Int -5..5 both -5 and 5 pass
    // while 6 and -6 fail with the exact message.
    const std::vector<AssertCase> cases = {
        {K::Int, -5, 5, i64(-5), std::nullopt},
        {K::Int, -5, 5, 5, std::nullopt},
        {K::Int, -5, 5, 6, "Out of bounds. 6 exceeds range -5..5."},
        {K::Int, -5, 5, i64(-6), "Out of bounds. -6 exceeds range -5..5."},
        // The bounds narrow to the width: 200 is -56 for SINT, so nothing passes.
        {K::Sint, 0, 200, 0, "Out of bounds. 0 exceeds range 0..200."},
        {K::Usint, 0, 200, 200, std::nullopt},
        {K::Usint, 0, 200, 201, "Out of bounds. 201 exceeds range 0..200."},
        {K::Uint, 0, 9, 0xFFFF, "Out of bounds. 65535 exceeds range 0..9."},
        {K::Dint, -1, 1, i64(-1), std::nullopt},
        // The message names the value as its member reads it and the bounds as held, in full.
        {K::Udint, 0, 9, 3000000000, "Out of bounds. 3000000000 exceeds range 0..9."},
        {K::Ulint, 0, 9, ~uint64_t{0}, "Out of bounds. 18446744073709551615 exceeds range 0..9."},
        {K::Lint, 0, 9, ~uint64_t{0}, "Out of bounds. -1 exceeds range 0..9."},
        {K::Lint, 0, 9, 9, std::nullopt},
        {K::Lint, 0, 9, 10, "Out of bounds. 10 exceeds range 0..9."},
        {K::Lint, 0, 9, 4294967306, "Out of bounds. 4294967306 exceeds range 0..9."},
        {K::Lint, -1, big, static_cast<uint64_t>(big), std::nullopt},
        {K::Lint, -1, big, static_cast<uint64_t>(big + 1), "Out of bounds. 1099511627777 exceeds range -1..1099511627776."},
        {K::Ulint, 0, -1, ~uint64_t{0}, std::nullopt}, // the bound is the largest ULINT
        // Lint, the member every index and selector check is: compared and named in 64 bits
        // at the 32-bit edges, also where the low 32 bits would lie in range.
        {K::Lint, 0, 2, 2147483647, "Out of bounds. 2147483647 exceeds range 0..2."},
        {K::Lint, 0, 2, 2147483648, "Out of bounds. 2147483648 exceeds range 0..2."},
        {K::Lint, 0, 2, 4294967295, "Out of bounds. 4294967295 exceeds range 0..2."},
        {K::Lint, 0, 2, 4294967296, "Out of bounds. 4294967296 exceeds range 0..2."},
        {K::Lint, 0, 2, 4294967297, "Out of bounds. 4294967297 exceeds range 0..2."},
        {K::Lint, 0, 2, uint64_t{1} << 63, "Out of bounds. -9223372036854775808 exceeds range 0..2."},
        {K::Lint, 0, 2, INT64_MAX, "Out of bounds. 9223372036854775807 exceeds range 0..2."},
        {K::Lint, 4294967296, 4294967298, 4294967297, std::nullopt},
        {K::Lint, 4294967296, 4294967298, 1, "Out of bounds. 1 exceeds range 4294967296..4294967298."},
        {K::Lint, 3000000000, 3000000001, 3000000001, std::nullopt},
        {K::Lint, 3000000000, 3000000001, 5, "Out of bounds. 5 exceeds range 3000000000..3000000001."},
        {K::Lint, 2147483647, 2147483648, 2147483648, std::nullopt},
        {K::Lint, 2147483647, 2147483648, 2147483649, "Out of bounds. 2147483649 exceeds range 2147483647..2147483648."},
        {K::Lint, INT64_MIN, INT64_MIN + 1, uint64_t{1} << 63, std::nullopt},
        {K::Lint, INT64_MIN, INT64_MIN + 1, 0,
         "Out of bounds. 0 exceeds range -9223372036854775808..-9223372036854775807."},
        {K::Lint, INT64_MAX - 1, INT64_MAX, INT64_MAX, std::nullopt},
        {K::Lint, INT64_MAX - 1, INT64_MAX, uint64_t{1} << 63,
         "Out of bounds. -9223372036854775808 exceeds range 9223372036854775806..9223372036854775807."},
    };
    // Both kinds of machine run every row; reset before each push clears whatever the previous row
    // left.
    StackmachineInterpreter interpreter;
    Stackmachine plain;
    for (const AssertCase& c : cases) {
        // The Code holds the single check and is executed directly, with no linking or run loop.
        const Code code(operatorFor(F::AssertRange, c.kind)->make({c.lower, c.upper}));
        // The cast gives the initializer list one element type, Stackmachine*, so the loop visits
        // the interpreter and the plain machine alike.
        for (Stackmachine* machine : {static_cast<Stackmachine*>(&interpreter), &plain}) {
            machine->reset();
            pushCell(*machine, cellOf(c.kind), c.value);
            // Sampled after the push, so an equal sp afterwards shows the check neither popped nor
            // pushed.
            const int64_t before = machine->getSp();
            std::optional<std::string> error;
            // Only an ExceptionRuntime is caught: its message becomes the observed error, and any
            // other exception escapes and fails the test.
            try {
                test::cmdOf(code).execute(*machine);
            } catch (const ExceptionRuntime& e) {
                error = e.message();
            }
            // The streamed suffix and raw value name the failing row.
            EXPECT_EQ(error, c.error) << suffixRow(c.kind).suffix << " " << c.value;
            // Pass or fail, the value stays on top.
            EXPECT_EQ(machine->getSp(), before);
            // The popped bits must equal the pushed value cut to the kind's width by widthMask,
            // showing the check never changes the value.
            EXPECT_EQ(popCell(*machine, cellOf(c.kind)), c.value & widthMask(c.kind));
        }
    }
}

TEST(AssertRange, AFailureCarriesTheInstructionsSpan) {
    Stackmachine machine;
    Cmd* check = operatorFor(F::AssertRange, K::Lint)->make({0, 9});
    check->setSpan(test::spanAt(6, 3, "range.jyx"));
    // 12 lies above 9, so the check throws before Halt is reached.
    test::loadItems(machine, {new CmdConstLint(12), check, new CmdHalt()});
    machine.reset();
    // run must throw; reaching ADD_FAILURE means the check passed.
    try {
        machine.run();
        ADD_FAILURE() << "no error";
    } catch (const ExceptionRuntime& e) {
        // what() prefixes the file and the span 6.3-6.4 set on the check to the message, which
        // message() alone gives without a location.
        EXPECT_EQ(std::string(e.what()), "range.jyx: 6.3-6.4: Out of bounds. 12 exceeds range 0..9.");
    }
}

// ---- branches -----------------------------------------------------------------------------

// Links "operands; the branch to L; ConstDint 0; Jump E; L: ConstDint 1; E: Halt" and
// runs it on both machines (run steps to the end of the items): whether each jumped,
// the operands all gone.
std::vector<bool> jumpsOnBoth(F family, TypeKind kind, const std::vector<uint64_t>& operands) {
    static StackmachineInterpreter interpreter; // made once: each run loads and resets it
    static Stackmachine plain;
    std::vector<bool> jumped;
    for (Stackmachine* machine : {static_cast<Stackmachine*>(&interpreter), &plain}) {
        // A fresh label per machine; make gets it in the third slot of {0, 0, target}.
        auto* target = new Label();
        std::vector<CodeItem*> items;
        // Pushed in order, so the last operand is on top; the rows give BranchInRange its value,
        // lower and upper in that order.
        for (const uint64_t bits : operands) items.push_back(test::constantOf(kind, bits));
        items.push_back(operatorFor(family, kind)->make({0, 0, target}));
        auto* end = new Label();
        // Falling through pushes 0 and jumps past the label; a taken branch lands on the label and
        // pushes 1, so exactly one Dint is left either way.
        items.insert(items.end(), {new CmdConstDint(0), new CmdJump(end), target,
                                   new CmdConstDint(1), end, new CmdHalt()});
        test::loadItems(*machine, items);
        machine->reset();
        const int64_t before = machine->getSp();
        machine->run();
        // One cell above the start: every operand was consumed and only the 0 or 1 marker remains.
        EXPECT_EQ(machine->getSp(), before + 1);
        // A marker of 1 means the branch was taken.
        jumped.push_back(machine->popS32() == 1);
    }
    return jumped;
}

struct BranchCase {
    F family;
    TypeKind kind;
    // The raw bits pushed in order, read at the kind's width.
    std::vector<uint64_t> operands;
    bool jumps;
};

TEST(RangeBranches, JumpWhenTheTestHoldsAndConsumeTheirOperands) {
    // The bit pattern of a float NaN; every row holding it expects no jump, whichever operand it
    // is.
    const uint64_t nan = f32(std::nanf(""));
    // Rows cover inclusive bounds (-3 and 3 jump, -4 and 4 do not), reversed bounds never jumping,
    // -0.0 counting as equal to 0.0, and width: 255 is above 10 as Usint, while for Sint the same
    // low bits read as -1.
    std::vector<BranchCase> cases = {
        {F::BranchInRange, K::Int, {i64(-3), i64(-3), 3}, true},
        {F::BranchInRange, K::Int, {0, i64(-3), 3}, true},
        {F::BranchInRange, K::Int, {3, i64(-3), 3}, true},
        {F::BranchInRange, K::Int, {i64(-4), i64(-3), 3}, false},
        {F::BranchInRange, K::Int, {4, i64(-3), 3}, false},
        {F::BranchInRange, K::Int, {0, 3, i64(-3)}, false}, // reversed bounds
        {F::BranchInRange, K::Int, {3, 3, i64(-3)}, false},
        {F::BranchInRange, K::Int, {i64(-3), 3, i64(-3)}, false},
        {F::BranchInRange, K::Real, {f32(1.0f), nan, f32(2.0f)}, false},
        {F::BranchInRange, K::Real, {f32(1.0f), f32(0.0f), nan}, false},
        {F::BranchInRange, K::Real, {nan, f32(0.0f), f32(2.0f)}, false},
        {F::BranchInRange, K::Real, {f32(-0.0f), f32(0.0f), f32(0.0f)}, true},
        {F::BranchInRange, K::Lreal, {f64(std::nan("")), f64(-kInf), f64(kInf)}, false},
        {F::BranchInRange, K::Udint, {4294967295, 0, 10}, false},
        {F::BranchInRange, K::Usint, {255, 0, 10}, false},
        {F::BranchInRange, K::Sint, {i64(-1), i64(-1), 10}, true},
        {F::BranchInRange, K::Ulint, {~uint64_t{0}, 1, ~uint64_t{0}}, true},
        {F::BranchInRange, K::Lint, {0x100000000, 0, 0xFFFFFFFF}, false},
        {F::BranchGtEq, K::Sint, {i64(-1), 1}, false},
        {F::BranchGtEq, K::Usint, {255, 1}, true},
        {F::BranchLtEq, K::Usint, {255, 1}, false},
        {F::BranchLtEq, K::Sint, {i64(-1), 1}, true},
        {F::BranchLtEq, K::Dint, {2, 3}, true},
        {F::BranchGtEq, K::Dint, {2, 3}, false},
        {F::BranchLtEq, K::Lreal, {f64(std::nan("")), f64(1.0)}, false},
        {F::BranchGtEq, K::Lreal, {f64(std::nan("")), f64(1.0)}, false},
    };
    // Equal operands jump for LtEq and GtEq of every member.
    for (const std::string_view suffix : {"Lreal", "Real", "Sint", "Int", "Dint", "Lint", "Usint",
                                          "Uint", "Udint", "Ulint", "Litr", "Liti"}) {
        // Every member is reached by its suffix, including Litr and Liti.
        const TypeKind kind = kindOfSuffix(suffix);
        // The cell bits standing for 3 in that member, so each member compares its own encoding.
        const uint64_t three = test::cellValue(kind, 3);
        cases.push_back({F::BranchLtEq, kind, {three, three}, true});
        cases.push_back({F::BranchGtEq, kind, {three, three}, true});
        // With value, lower and upper equal, InRange must jump, showing that both bounds are
        // inclusive.
        cases.push_back({F::BranchInRange, kind, {three, three, three}, true});
    }
    for (const BranchCase& c : cases) {
        // jumpsOnBoth gives one result per machine, so each row is judged on both.
        for (const bool jumped : jumpsOnBoth(c.family, c.kind, c.operands)) {
            EXPECT_EQ(jumped, c.jumps) << operatorFor(c.family, c.kind)->text << "0x" << std::hex
                                       << c.operands[0] << " 0x" << c.operands[1];
        }
    }
}

TEST(RangeBranches, LinkingResolvesAndRemapsTheLabel) {
    for (const OperatorEntry& entry : operatorRegistry()) {
        // Every operator taking a label is checked here, not only the three range branches.
        if (entry.shape != OperandShape::Target) continue;
        auto* target = new Label();
        Cmd* branch = entry.make({0, 0, target});
        // The constant sits at index 0, the branch at 1, Halt at 2 and the label at 3, the address
        // checked below.
        const Code code = Code(new CmdConstLint(0))
                              .concat(Code(branch))
                              .concat(Code(new CmdHalt()))
                              .concat(Code(target));
        EXPECT_FALSE(branch->isResolved()) << entry.text;
        // Linking works on copies: the source branch stays unresolved while the clone at index 1
        // is resolved.
        const CodeLinked linked(code);
        EXPECT_FALSE(branch->isResolved()) << entry.text << "the source is left unchanged";
        CodeItem* clone = linked.item(1);
        EXPECT_EQ(typeid(*clone), typeid(*branch));
        EXPECT_TRUE(clone->isResolved()) << entry.text;
        Label* placed = linked.item(3)->asLabel();
        ASSERT_NE(placed, nullptr);
        // The clone points at the copied label, never back at the source's target.
        EXPECT_NE(placed, target);
        EXPECT_EQ(placed->address(), 3);
        EXPECT_EQ(static_cast<CmdWithTarget*>(clone)->target(), placed) << entry.text;
        // The clone prints as the entry's text followed by the placed label's text.
        EXPECT_EQ(clone->toString(), std::string(entry.text) + placed->toString());
    }
    // The linked clone jumps to the label clone's index: with v = lo = hi the branch skips
    // the constant 7 and leaves only the 1 below it.
    auto* target = new Label();
    // Dint 1 is at index 0, three 4s at 1 to 3, the branch at 4, 7 at 5 and the label at 6; the
    // branch pops 4, 4, 4, finds 4 within 4..4 and lands at 6.
    const Code code = Code(new CmdConstDint(1))
                          .concat(Code(new CmdConstDint(4)))
                          .concat(Code(new CmdConstDint(4)))
                          .concat(Code(new CmdConstDint(4)))
                          .concat(Code(operatorFor(F::BranchInRange, K::Dint)->make({0, 0, target})))
                          .concat(Code(new CmdConstDint(7)))
                          .concat(Code(target))
                          .concat(Code(new CmdHalt()));
    StackmachineInterpreter machine;
    // Unlike the loop above, the program is linked first and then given to loadProgram.
    machine.loadProgram(CodeLinked(code));
    machine.reset();
    const int64_t before = machine.getSp();
    machine.run();
    EXPECT_EQ(machine.getSp(), before + 1);
    // A 1 on top shows the jump; falling through would have left 7 there.
    EXPECT_EQ(machine.popS32(), 1);
}

TEST(RangeBranches, ALabelNotPlacedInTheCodeFailsTheLink) {
    auto* elsewhere = new Label();
    const Code holder(elsewhere); // keeps the label alive, outside the linked code
    // The branch names a label that is not in this code, so building the CodeLinked must throw.
    const Code code = Code(new CmdConstLint(0))
                          .concat(Code(new CmdConstLint(1)))
                          .concat(Code(operatorFor(F::BranchLtEq, K::Lint)->make({0, 0, elsewhere})))
                          .concat(Code(new CmdHalt()));
    try {
        const CodeLinked linked(code);
        ADD_FAILURE() << "linked";
    } catch (const ExceptionSemantic& e) {
        // The message names the label by its id.
        EXPECT_EQ(e.message(), "Jump target Label " + std::to_string(elsewhere->id()) +
                                   " is not placed in the linked code");
    }
}

// ---- a stepped loop allocates nothing ------------------------------------------------------

// Comparisons of default strings, Min of two, a range check and the three branches
// (each to the label right after it, whether it jumps or not), tracing on, logs off.
TEST(RangeBranches, SteppedLoopWithStringComparisonsAndBranchesAllocatesNothing) {
    // Each string takes kCells cells: SpAdd reserves kCells - 1 and ConstLint 3 fills the last
    // one.
    constexpr int64_t kCells = kDefaultStringCapacity + 1;
    std::vector<CodeItem*> body;
    const auto pushStrings = [&body](int32_t count) {
        for (int32_t i = 0; i < count; ++i) {
            body.push_back(new CmdSpAdd(kCells - 1));
            body.push_back(new CmdConstLint(3));
        }
    };
    pushStrings(2);
    body.push_back(test::newOperator(F::Lt, K::String));
    // Drops the one cell the comparison leaves.
    body.push_back(new CmdSpAdd(-1));
    pushStrings(2);
    body.push_back(test::newOperator(F::Ge, K::Wstring));
    body.push_back(new CmdSpAdd(-1));
    pushStrings(2);
    body.push_back(operatorFor(F::Min, K::String)->make({2}));
    // Min of the two strings leaves one string, whose kCells cells are dropped.
    body.push_back(new CmdSpAdd(-kCells));
    body.push_back(new CmdConstLint(4));
    // 4 lies within 0..9, and the check leaves it on top, so the SpAdd below drops it.
    body.push_back(operatorFor(F::AssertRange, K::Lint)->make({0, 9}));
    body.push_back(new CmdSpAdd(-1));
    // The label follows its branch directly, so control goes on at the same place whether or not
    // the branch jumps, and the branch consumes its own operands.
    const auto branch = [&body](F family, std::vector<int32_t> operands) {
        auto* next = new Label();
        for (const int32_t v : operands) body.push_back(new CmdConstDint(v));
        body.push_back(operatorFor(family, K::Dint)->make({0, 0, next}));
        body.push_back(next);
    };
    // 2 within 1..3 jumps and 5 does not; 1 <= 2 jumps for LtEq but not for GtEq, so each family
    // takes both the jump and the fall-through.
    branch(F::BranchInRange, {2, 1, 3});
    branch(F::BranchInRange, {5, 1, 3});
    branch(F::BranchLtEq, {1, 2});
    branch(F::BranchGtEq, {1, 2});
    test::expectLoopAllocatesNothing(body);
}

} // namespace
} // namespace Karsto
