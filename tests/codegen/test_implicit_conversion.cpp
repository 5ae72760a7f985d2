/*
 * Tests emitImplicitConversion and emitArrayInit by comparing the text of each emitted item and,
 * for array initialisers, by running the code on a Stackmachine. The conversion tests list the
 * pairs that are allowed with their cast items, and the refused pairs with their messages. They
 * also cover a class-to-interface pair that passes isImplicitlyConvertible but fails in the cast.
 * The initialiser tests check that too few values are padded and too many dropped, so that exactly
 * the array's element count remains, with a warning logged for each mismatch.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "codegen/cast_emitter.h"
#include "codegen/codegen_test_support.h"
#include "core/composite_test_support.h"
#include "core/constant_factory.h"
#include "core/error_test_support.h"
#include "core/log.h"
#include "core/machine_test_support.h"
#include "core/type.h"
#include "core/type_array.h"
#include "core/type_enum.h"
#include "core/type_string.h"
#include "core/type_subrange.h"

namespace Karsto {
namespace {

using test::itemTexts;
using test::spanAt;

class ImplicitConversion : public test::CodegenTypesTest {};

// An empty line list means the two types count as equal and no item is emitted: equal strings,
// arrays declared apart with the same bounds, and subranges against their base or each other.
TEST_F(ImplicitConversion, AllowedConversionsListTheCastsCode) {
    Type* colour = enumeration();
    Type* range = keep(new TypeSubrange(typeInt, 1, 10));
    Type* otherRange = keep(new TypeSubrange(typeInt, -5, 5));
    const struct {
        Type* from;
        Type* to;
        std::vector<std::string> lines;
    } cases[] = {
        {typeUsint, typeInt, {"CastUsintInt "}},
        {typeUdint, typeLreal, {"CastUdintLreal "}},
        {typeInt, typeReal, {"CastIntReal "}},
        {typeReal, typeLreal, {"CastRealLreal "}},
        {typeIntegerLiteral, typeWord, {"CastLitiWord "}},
        {typeIntegerLiteral, typeBool, {"CastLitiBool "}},
        {typeRealLiteral, typeReal, {"CastLitrReal "}},
        {typeBool, typeLword, {"CastBoolLword "}},
        {typeDt, typeLdt, {"CastDtLdt "}},
        {colour, typeLint, {"CastEnumLint "}},
        // strings of one kind, whatever the capacities; equal types need nothing
        {wstring(10), wstring(80), {"CastStr 10 80"}},
        {string(80), string(10), {"CastStr 80 10"}},
        {string(10), string(10), {}},
        {typeChar, string(20), {"CastCharStr 20"}},
        // equal by structure: arrays declared apart, subranges and their base
        {array(typeInt, {{1, 3}}), array(typeInt, {{1, 3}}), {}},
        {range, typeInt, {}},
        {typeInt, range, {}},
        {range, otherRange, {}},
    };
    const SourceSpan span = spanAt(5, 9);
    for (const auto& c : cases) {
        const Code code = emitImplicitConversion(c.from, c.to, span);
        EXPECT_EQ(itemTexts(code), c.lines) << c.from->toString() << " to " << c.to->toString();
        // Every emitted item must carry the span given to the conversion.
        test::expectSpans(code, span);
    }
}

TEST_F(ImplicitConversion, RefusesWhatIsNoWideningWithItsOwnMessage) {
    Type* colour = enumeration();
    Type* other = enumeration();
    TypeClass* base = keep(new test::TestClass("tool", nullptr));
    Type* derived = keep(new test::TestClass("mill", base));
    const struct {
        Type* from;
        Type* to;
    } cases[] = {
        {typeLint, typeLreal}, {typeUdint, typeReal}, {typeDint, typeReal},
        {typeReal, typeInt},   {typeSint, typeUsint}, {typeLreal, typeReal},
        {typeChar, wstring(5)}, {string(5), wstring(5)}, {wstring(5), string(5)},
        {typeInt, colour},     {colour, other},       {base, derived},
        {array(typeInt, {{1, 3}}), array(typeInt, {{0, 2}})},
    };
    // semanticWhat returns the full text, whose leading "?: " takes the place of a position.
    for (const auto& c : cases) {
        EXPECT_EQ(test::semanticWhat([&] { emitImplicitConversion(c.from, c.to, spanAt(2)); }),
                  "?: Invalid implicit conversion from type '" + c.from->toString() + "' to '" +
                      c.to->toString() + "'.");
    }
    // semanticMessage gives the same refusal without the "?: " prefix.
    EXPECT_EQ(test::semanticMessage([&] { emitImplicitConversion(typeLint, typeLreal, spanAt(2)); }),
              "Invalid implicit conversion from type 'lint' to 'lreal'.");
}

// A class passes the test of the masks towards an interface it implements, but the cast
// table has no such entry.
TEST_F(ImplicitConversion, ClassToItsInterfaceIsRefusedByTheCast) {
    TypeInterface* shape = keep(new test::TestInterface("shape"));
    Type* box = keep(new test::TestClass("box", nullptr, {shape}));
    // The mask check accepts box to shape, so the refusal comes from the cast table, with "Invalid
    // cast" instead of "Invalid implicit conversion".
    ASSERT_TRUE(isImplicitlyConvertible(box, shape));
    EXPECT_EQ(test::semanticMessage([&] { emitImplicitConversion(box, shape, spanAt(2)); }),
              "Invalid cast from 'Class box ()' to 'Interface shape ()'.");
}

// ---- array initialisers ---------------------------------------------------------------------

struct InitResult {
    std::vector<std::string> lines;
    std::vector<std::string> log;
};

// Captures warnings only while the initialiser is emitted, so the log holds just what
// emitArrayInit reported.
InitResult arrayInit(int32_t count, TypeArray* type, const SourceSpan& span) {
    test::LogCapture capture({LogLevel::warning});
    const Code code = emitArrayInit(count, type, span);
    test::expectSpans(code, span);
    return {itemTexts(code), capture.lines};
}

TEST_F(ImplicitConversion, ArrayInitPadsOrDropsToTheElementCountAndWarns) {
    const std::string warning = "[warning] Size of array does not match initialization";
    const std::string zero = itemTexts(typeLreal->defaultValue()).at(0);
    TypeArray* reals = array(typeLreal, {{0, 3}});
    const SourceSpan span = spanAt(8, 2);

    // reals has 4 one-cell elements. With 1 given, one default is pushed, and Fill's second
    // operand is what is still missing: 4 - 1 - 1 = 2.
    InitResult r = arrayInit(1, reals, span);
    EXPECT_EQ(r.lines, (std::vector<std::string>{zero, "Fill 1 2"}));
    EXPECT_EQ(r.log, std::vector<std::string>{warning});

    // Two values too many for one-cell elements are dropped by moving the stack pointer back 2.
    r = arrayInit(6, reals, span);
    EXPECT_EQ(r.lines, std::vector<std::string>{"SpAdd -2"});
    EXPECT_EQ(r.log, std::vector<std::string>{warning});

    // An exact count emits nothing and logs nothing.
    r = arrayInit(4, reals, span);
    EXPECT_TRUE(r.lines.empty());
    EXPECT_TRUE(r.log.empty());

    // With no values given, the pushed default plus 3 copies make the 4 elements: 4 - 0 - 1 = 3.
    r = arrayInit(0, reals, span);
    EXPECT_EQ(r.lines, (std::vector<std::string>{zero, "Fill 1 3"}));
    EXPECT_EQ(r.log, std::vector<std::string>{warning});

    // 3 x 2 elements of 5 cells each: three values too many drop 15 cells.
    TypeArray* names = array(string(4), {{1, 3}, {0, 1}});
    // A 3 x 2 array has 6 elements, so 9 values are 3 too many.
    r = arrayInit(9, names, span);
    EXPECT_EQ(r.lines, std::vector<std::string>{"SpAdd -15"});
    EXPECT_EQ(r.log, std::vector<std::string>{warning});
}

TEST_F(ImplicitConversion, ArrayInitPadsWithTheElementsOwnInitializer) {
    // Padding uses the element type's own initializer, so the filler is 7 rather than zero. 5
    // elements, 3 given: one pushed plus Fill 1 1 gives 3 + 1 + 1 = 5.
    Type* seven = keep(typeInt->cloneWithInitializer(makeIntConstant(7, typeInt, SourceSpan())));
    TypeArray* sevens = array(seven, {{1, 5}});
    const InitResult r = arrayInit(3, sevens, spanAt(4));
    EXPECT_EQ(r.lines, (std::vector<std::string>{"ConstInt 7", "Fill 1 1"}));
}

// After the given values and the completion exactly the element count lies on the stack,
// the values given first kept in order.
TEST_F(ImplicitConversion, ArrayInitLeavesExactlyTheElementsOnTheStack) {
    TypeArray* ints = array(typeLint, {{1, 3}});
    Stackmachine machine;
    // The counts 1, 3 and 5 take the padding, exact and dropping paths in turn.
    for (const int32_t count : {1, 3, 5}) {
        machine.reset();
        const int64_t base = machine.getSp();
        // Each value is 100 plus its position, so a popped value shows which given value survived.
        for (int32_t i = 0; i < count; ++i) machine.pushS64(100 + i);
        test::runStraight(machine, emitArrayInit(count, ints, spanAt(1)));
        ASSERT_EQ(machine.getSp() - base, 3) << count;
        // Pops run from the top down, so element 2 comes first. With 5 given, 103 and 104 were
        // dropped and 102 is on top. With 1 given, elements 1 and 2 are the zero padding.
        for (int64_t i = 2; i >= 0; --i) {
            EXPECT_EQ(machine.popS64(), i < count ? 100 + i : 0) << count << " values, element " << i;
        }
    }
}

} // namespace
} // namespace Karsto
