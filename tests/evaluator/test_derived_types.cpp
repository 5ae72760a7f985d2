// Derived types, aggregate initialisers and element access from source to the machine:
// what a subscript compiles to, how array initialisers are completed (and when they
// warn), which type object a TYPE name denotes, and the copies that carry initial
// values without changing the types they copy.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/type.h"
#include "core/type_array.h"
#include "core/type_enum.h"
#include "core/type_pointer.h"
#include "core/variable.h"
#include "evaluator_test_support.h"

namespace Karsto::test {
namespace {

using Lines = std::vector<std::string>;

constexpr const char* kSizeWarning = "[warning] Size of array does not match initialization";

bool warnsAboutSize(const HarnessResult& r) {
    return std::find(r.logLines.begin(), r.logLines.end(), kSizeWarning) != r.logLines.end();
}

TEST(ElementAccess, SubscriptIsCheckedShiftedAndScaledInTheAddressType) {
    const HarnessResult r = compileAndRun("{VAR i : INT := 3; a : ARRAY [0..3] OF INT := [4(7)]; j : INT; END_VAR\n"
                                          "j := a[i];}\n");
    ASSERT_TRUE(r.ok()) << r.errorText();
    EXPECT_EQ(r.integer("j"), 7);
    // address of a, i converted, its check, minus the lower bound, times the element
    // size, added; then the element's load
    EXPECT_TRUE(listsInSequence(r, {"ConstLint 2", "ConstLint 1", "Ld 1", "CastIntLint ", "AssertRange 0 3",
                                    "ConstLint 0", "SubLint ", "ConstLint 1", "MulLint ", "AddLint ", "Ld 1"}))
        << r.listing;
}

TEST(ElementAccess, RowMajorPositionsAndCheckedConstantSubscripts) {
    // b[i, j] lies at ((i - 0) * 4 + (j - 1)) elements of two cells each; a constant
    // subscript gets its check as well.
    const HarnessResult r = compileAndRun(
        "{TYPE Pair : STRUCT lo : INT; hi : INT; END_STRUCT; END_TYPE\n"
        "VAR b : ARRAY [0..2, 1..4] OF Pair; i : INT := 2; j : INT := 3; k : INT; END_VAR\n"
        "b[i, j].hi := 5; b[2, 4].lo := 6; k := b[2, 3].hi * 10 + b[i, j + 1].lo;}\n");
    ASSERT_TRUE(r.ok()) << r.errorText();
    EXPECT_EQ(r.integer("k"), 56);
    EXPECT_TRUE(listsInSequence(r, {"ConstLiti 2", "CastLitiLint ", "AssertRange 0 2", "ConstLint 0", "SubLint ",
                                    "ConstLint 4", "MulLint ", "ConstLiti 4", "CastLitiLint ", "AssertRange 1 4",
                                    "ConstLint 1", "SubLint ", "AddLint ", "ConstLint 2", "MulLint ", "AddLint "}))
        << r.listing;
}

TEST(ElementAccess, MemberIsTheObjectsAddressPlusItsOffsetLoadedWholeInItsSize) {
    const HarnessResult r = compileAndRun(
        "{TYPE Pair : STRUCT lo : INT; hi : INT; END_STRUCT; Box : STRUCT tag : INT; pr : Pair; END_STRUCT; END_TYPE\n"
        "VAR bx : Box := (pr := (hi := 8)); q : Pair; k : INT; END_VAR q := bx.pr; k := q.hi;}\n");
    ASSERT_TRUE(r.ok()) << r.errorText();
    EXPECT_EQ(r.integer("k"), 8);
    // bx lies at 1, pr one cell into it, two cells long; q follows bx
    EXPECT_TRUE(listsInSequence(r, {"ConstLint 1", "ConstLint 1", "AddLint ", "Ld 2", "ConstLint 4", "St 2"}))
        << r.listing;
}

TEST(ArrayInitialisers, AreCompletedToTheElementCountWithAWarningOnMismatch) {
    struct Case {
        std::string declaration;
        std::string values; // a[0] to a[3], or a[1, 0] to a[2, 1], one digit each
        bool warns;
    };
    const std::vector<Case> cases{
        {"a : ARRAY [0..3] OF INT := [3(5)];", "5550", true},
        {"a : ARRAY [0..3] OF INT := [1, 2, 3, 4, 5, 6];", "1234", true},
        {"a : ARRAY [0..3] OF INT := [0(), 9, 8, 7, 6];", "9876", false},
        {"a : ARRAY [0..3] OF INT := [2(), 1, 2(3), 4];", "1334", false},
        {"a : ARRAY [0..3] OF INT := [1, 0(4), 2];", "1200", true},
        // one flat list for all dimensions, the last subscript varying fastest
        {"a : ARRAY [1..2, 0..1] OF INT := [1, 2, 3, 4];", "1234", false},
    };
    for (const Case& c : cases) {
        const bool twoDimensions = c.declaration.find(',') < c.declaration.find(":=");
        const std::string reads =
            twoDimensions ? "print(a[1, 0], a[1, 1], a[2, 0], a[2, 1]);" : "print(a[0], a[1], a[2], a[3]);";
        const HarnessResult r = compileAndRun("{VAR " + c.declaration + " END_VAR " + reads + "}\n");
        ASSERT_TRUE(r.ok()) << c.declaration << ": " << r.errorText();
        EXPECT_EQ(r.output, c.values) << c.declaration;
        EXPECT_EQ(warnsAboutSize(r), c.warns) << c.declaration << ::testing::PrintToString(r.logLines);
    }
}

// A repetition count is read as its literal is written, in 64 bits: a count the stack
// holds fills the array and warns when it does not match it, a larger one is refused
// with the cells it would need, never taken as its low 32 bits (2^32 + 1 as 1).
TEST(ArrayInitialisers, RepetitionCountsAreTakenAsWritten) {
    struct Case {
        const char* count;
        const char* error; // null: the program runs and prints the three elements
        const char* printed;
        bool warns;
    };
    const Case cases[] = {
        {"0", nullptr, "000", true},
        {"3", nullptr, "777", false},
        {"5", nullptr, "777", true},
        {"1048576", nullptr, "777", true}, // the whole stack
        {"1048577", "Array initialization needs 1048577 cells, more than the 1048576 of the stack", "", false},
        {"2147483647", "Array initialization needs 2147483647 cells, more than the 1048576 of the stack", "", false},
        {"2147483648", "Array initialization needs 2147483648 cells, more than the 1048576 of the stack", "", false},
        {"4294967295", "Array initialization needs 4294967295 cells, more than the 1048576 of the stack", "", false},
        {"4294967296", "Array initialization needs 4294967296 cells, more than the 1048576 of the stack", "", false},
        {"4294967297", "Array initialization needs 4294967297 cells, more than the 1048576 of the stack", "", false},
        {"9223372036854775807",
         "Array initialization needs 9223372036854775807 cells, more than the 1048576 of the stack", "", false},
        {"9223372036854775808",
         "Array initialization needs 9223372036854775808 cells, more than the 1048576 of the stack", "", false},
        {"18446744073709551615",
         "Array initialization needs 18446744073709551615 cells, more than the 1048576 of the stack", "", false},
    };
    for (const Case& c : cases) {
        const std::string source = std::string("{VAR av : ARRAY [0..2] OF INT := [") + c.count +
                                   "(7)]; END_VAR print(av[0], av[1], av[2]);}\n";
        SCOPED_TRACE(source);
        const HarnessResult r = compileAndRun(source);
        if (c.error == nullptr) {
            ASSERT_TRUE(r.ok()) << r.errorText();
            EXPECT_EQ(r.output, c.printed);
            EXPECT_EQ(warnsAboutSize(r), c.warns) << ::testing::PrintToString(r.logLines);
        } else {
            EXPECT_EQ(r.errorText(), "t.jyx: 1.35-1." + std::to_string(38 + std::string(c.count).size()) + ": " + c.error);
        }
    }
    // Cells beyond 64 bits are named in full: 2^64 - 1 values of two cells each.
    const HarnessResult wide = compileOnly(
        "{TYPE S1 : STRING[1]; END_TYPE VAR sv : ARRAY [0..2] OF S1 := [18446744073709551615('a')]; END_VAR}\n");
    EXPECT_EQ(wide.errorText(), "t.jyx: 1.64-1.89: Array initialization needs 36893488147419103230 cells, more than "
                                "the 1048576 of the stack");
}

TEST(ArrayInitialisers, ElementsOfStructuresAndNestedArrays) {
    const HarnessResult r = compileAndRun(
        "{TYPE Pt : STRUCT x : INT := 1; y : INT := 2; END_STRUCT; Row : ARRAY [0..1] OF INT; END_TYPE\n"
        "VAR ps : ARRAY [0..2] OF Pt := [(y := 7), 2((x := 5))]; mat : ARRAY [0..1] OF Row := [[1, 2], [3]]; END_VAR\n"
        "print(ps[0].x, ps[0].y, ps[1].x, ps[2].y, mat[0][1], mat[1][0], mat[1][1]);}\n");
    ASSERT_TRUE(r.ok()) << r.errorText();
    EXPECT_EQ(r.output, "1752230");
    // the short inner list warns; the others match
    EXPECT_EQ(std::count(r.logLines.begin(), r.logLines.end(), kSizeWarning), 1) << ::testing::PrintToString(r.logLines);
}

// An aggregate's initial value is its element's value and a Fill: the program of each
// declaration has as many items for 10 elements as for 100000 (or 10^8 in a frame that
// cannot be entered), and runs to the same values.
TEST(ArrayInitialisers, CodeDoesNotGrowWithTheElementCount) {
    struct Case {
        const char* source; // @ stands for the element count
        const char* reads;  // printed after the run, the same for every count
    };
    const Case cases[] = {
        {"VAR a : ARRAY [1..@] OF INT; END_VAR", "a[1], a[@]"},
        {"VAR a : ARRAY [1..@] OF INT := [1, 2(7)]; END_VAR", "a[1], a[2], a[3], a[4], a[@]"},
        {"VAR g : ARRAY [1..2, 1..@] OF LREAL := [3.5]; END_VAR", "g[1, 1], g[2, @]"},
        {"TYPE Pt : STRUCT x : INT := 3; txt : STRING[4] := 'ab'; END_STRUCT; END_TYPE\n"
         "VAR ps : ARRAY [1..@] OF Pt; END_VAR",
         "ps[1].x, ps[@].txt"},
        {"TYPE Five : INT := 5; Bx : STRUCT v : ARRAY [0..@] OF Five; n : INT := 9; END_STRUCT; END_TYPE\n"
         "VAR b : ARRAY [1..2] OF Bx; END_VAR",
         "b[1].v[0], b[2].v[@], b[2].n"},
        {"FUNCTION fn : INT VAR a : ARRAY [1..@] OF SINT := [4]; END_VAR fn := a[1] + a[@]; END_FUNCTION", "fn()"},
        {"FUNCTION fp : INT VAR_INPUT a : ARRAY [1..@] OF SINT; END_VAR fp := a[@] + 1; END_FUNCTION", "fp()"},
    };
    const auto withCount = [](std::string text, const char* count) {
        for (size_t at = 0; (at = text.find('@', at)) != std::string::npos;) text.replace(at, 1, count);
        return text;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source);
        std::string output;
        int64_t items = -1;
        for (const char* count : {"10", "100000"}) {
            const HarnessResult r = compileAndRun(withCount(std::string("{") + c.source + "\nprint(" + c.reads + ");}\n", count));
            ASSERT_TRUE(r.ok()) << count << ": " << r.errorText();
            if (items >= 0) {
                EXPECT_EQ(r.linked().size(), items) << r.listing;
                EXPECT_EQ(r.output, output);
            }
            items = r.linked().size();
            output = r.output;
        }
    }
    // A frame of 10^8 cells is not built: the call fails as it cannot be entered.
    const HarnessResult r = compileAndRun(withCount(
        "{FUNCTION fl : INT VAR a : ARRAY [1..@] OF INT; END_VAR fl := 1; END_FUNCTION print(fl());}\n", "100000000"));
    EXPECT_LT(r.linked().size(), 50) << r.listing;
    EXPECT_EQ(r.errorText(), "t.jyx: 1.2-1.86: Stack overflow");
}

TEST(TypeDeclarations, NamesDenoteTheObjectsTheirSpecificationsYield) {
    const HarnessResult r = compileAndRun(
        "{TYPE A : INT; B : A; C : ARRAY [1..3, 0..1] OF B; A : REAL; Mode : (idle, run := 5, hold, stop := 2); END_TYPE\n"
        "VAR b : B; c : C; a : A; md : Mode; END_VAR}\n");
    ASSERT_TRUE(r.ok()) << r.errorText();
    EXPECT_EQ(r.variable("b")->type(), typeInt);
    EXPECT_EQ(r.variable("a")->type(), typeReal);
    TypeArray* c = r.variable("c")->type()->asArray();
    EXPECT_EQ(c->elementType(), typeInt);
    EXPECT_EQ(c->dimensionCount(), 2);
    EXPECT_EQ(c->elementCount(), 6);
    EXPECT_EQ(c->size(), 6);
    TypeEnum* mode = r.variable("md")->type()->asEnum();
    EXPECT_EQ(mode->baseType(), typeDint);
    EXPECT_EQ(mode->toString(), "(hold,idle,run,stop)");
    EXPECT_EQ(mode->findValue("hold")->value(), 1);
    EXPECT_EQ(mode->firstValue()->name(), "idle");
}

TEST(TypeDeclarations, AnInitialValueForAnExistingTypeGoesToACopy) {
    const HarnessResult r = compileAndRun(
        "{TYPE Five : INT := 5; Six : Five := 6; END_TYPE VAR f : Five; six : Six; i : INT; END_VAR print(f, six, i);}\n");
    ASSERT_TRUE(r.ok()) << r.errorText();
    EXPECT_EQ(r.output, "560");
    EXPECT_FALSE(typeInt->hasInitializer());
    EXPECT_NE(r.variable("f")->type(), typeInt);
    EXPECT_TRUE(typesEqual(r.variable("f")->type(), typeInt));
    // INT variables of a later compile start at 0
    const HarnessResult later = compileAndRun("{VAR i : INT; END_VAR print(i);}\n");
    ASSERT_TRUE(later.ok()) << later.errorText();
    EXPECT_EQ(later.output, "0");
}

TEST(TypeDeclarations, AnInitialValueMayNameTheTypeItBelongsTo) {
    // The name is declared before its initial value is compiled; a new type carries
    // the value itself.
    const HarnessResult r = compileAndRun(
        "{TYPE Col : (red, green) := Col#green; Cols : ARRAY [0..1] OF Col := [red, Col#green]; END_TYPE\n"
        "VAR c : Col; cs : Cols; dv, ev : DINT; END_VAR dv := c; ev := cs[0]; print(dv, ev); dv := cs[1]; print(dv);}\n");
    ASSERT_TRUE(r.ok()) << r.errorText();
    EXPECT_EQ(r.output, "101");
    EXPECT_TRUE(r.variable("c")->type()->hasInitializer());
}

// Each declaration names the one before it twice, once through an array: the last type
// has 2^60 cells, reached along 2^60 paths. Measuring, naming or initialising it path by
// path never ends; each declaration must cost the same however deep the ones before it
// nest, and so must each use of the types.
TEST(TypeDeclarations, TypesReachedAlongManyPathsAreMeasuredOnce) {
    constexpr int kDeclarations = 60;
    std::string types = "{TYPE T0 : STRUCT x : INT := 4; END_STRUCT; END_TYPE\n";
    for (int n = 1; n <= kDeclarations; ++n) {
        const std::string inner = "T" + std::to_string(n - 1);
        types += "TYPE T" + std::to_string(n) + " : STRUCT a : " + inner + "; b : ARRAY [1..1] OF " + inner +
                 "; END_STRUCT; END_TYPE\n";
    }
    const std::string last = "T" + std::to_string(kDeclarations);
    std::string deepest = "x";
    for (int n = 0; n < kDeclarations; ++n) deepest.insert(0, n % 2 == 0 ? "a." : "b[1].");
    const HarnessResult r = compileAndRun(
        types + "VAR v : T5; after : INT := 9; p : REF_TO " + last + "; END_VAR\n" +
        "print(v.a.b[1].a.b[1].a.x, v.b[1].b[1].b[1].b[1].b[1].x, after);\n"
        "v.b[1].a.a.a.a.x := 7; print(v.b[1].a.a.a.a.x, v.a.a.a.a.a.x, v.b[1].a.a.a.b[1].x);\n"
        "IF p <> NULL THEN after := p^." + deepest + "; END_IF}\n");
    ASSERT_TRUE(r.ok()) << r.errorText();
    // every one of the 32 leaves starts at T0's initial value; one of them is written
    EXPECT_EQ(r.output, "449744");
    Variable* v = r.variable("v");
    EXPECT_EQ(v->type()->size(), 32);
    EXPECT_EQ(r.variable("after")->offset(), v->offset() + 32);
    EXPECT_EQ(r.variable("p")->type()->asPointer()->target()->size(), int64_t{1} << kDeclarations);

    // A value of the last type never fits the stack: the frame that holds one, or the
    // call that returns one, fails as for any value beyond the stack.
    const struct {
        std::string program;
        std::string error;
    } beyondTheStack[] = {
        {"FUNCTION holds : INT VAR vv : " + last + "; END_VAR holds := 1; END_FUNCTION\nprint(holds());}\n",
         "t.jyx: 62.1-62.68: Stack overflow"},
        {"FUNCTION whole : " + last + " whole." + deepest + " := 1; END_FUNCTION\nwhole();}\n",
         "t.jyx: 63.1-63.8: Stack overflow"},
    };
    for (const auto& c : beyondTheStack) {
        const HarnessResult beyond = compileAndRun(types + c.program);
        EXPECT_EQ(beyond.errorText(), c.error) << c.program;
    }
}

TEST(TypeDeclarations, EnumerationsCompareAsTheirBaseType) {
    const HarnessResult r = compileAndRun(
        "{TYPE Mode : (idle, run := 5, hold, stop := 2); END_TYPE\n"
        "VAR md : Mode := run; ok : BOOL; e : BOOL := Mode#run = Mode#stop; END_VAR\n"
        "md := hold; ok := md = Mode#hold;}\n");
    ASSERT_TRUE(r.ok()) << r.errorText();
    EXPECT_EQ(r.integer("md"), 1);
    EXPECT_TRUE(r.boolean("ok"));
    EXPECT_FALSE(r.boolean("e"));
    const Lines listing = listingLines(r);
    EXPECT_EQ(std::count(listing.begin(), listing.end(), "EqDint "), 2) << r.listing;
}

} // namespace
} // namespace Karsto::test
