/*
 * Checks that each code emitter yields the expected instruction text and stamps the given source
 * span on every item it makes. String literals push one 16-bit code per character, reserve the
 * unused capacity, then push the length; one test runs such a literal on a HookMachine to check
 * where each value lands on the stack. Literal parse errors must surface as ExceptionSemantic.
 * Further tests cover repeatValue collapsing repeats into one Fill, emitCodeItem reusing a label,
 * and jumps naming their target.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/code.h"
#include "core/emitters.h"
#include "core/exception.h"
#include "core/type.h"
#include "core/machine_test_support.h"
#include "core/composite_test_support.h"
#include "core/type_string.h"

namespace Karsto {
namespace {

using test::spanAt;

// Every item of the code carries the span.
void expectSpans(const Code& code, const SourceSpan& span) {
    code.forEachItem([&](CodeItem* item) {
        // Spans are compared by their text form, and the item's own text is streamed so a failure
        // names the offending item.
        EXPECT_EQ(item->span().toString(), span.toString()) << item->toString();
        return true;
    });
}

class Emitters : public test::CompositeTypesTest {};

// Each case pairs one emitter call with its exact instruction lines, and the same span must reach
// every item. A pop is a stack-pointer adjustment by minus the type's slot count, so void gives
// SpAdd 0. Integer literals are stored as the target type's bit pattern: 16#FF in SINT reads back
// as -1.
TEST_F(Emitters, EachEmitterMakesItsInstructionWithTheSpan) {
    const SourceSpan span = spanAt(7);
    const struct {
        Code code;
        std::vector<std::string> lines;
    } cases[] = {
        {emitLd(typeLreal, span), {"Ld 1"}},
        {emitSt(typeInt, span), {"St 1"}},
        {emitPop(typeLreal, span), {"SpAdd -1"}},
        {emitPop(typeVoid, span), {"SpAdd 0"}},
        {emitDup(typeBool, span), {"Dup 1"}},
        {emitMux(typeLint, 4, span), {"Mux 1 4"}},
        {emitCopy(span, -2, 1), {"Copy -2 1"}},
        {emitCopyTo(span, 0, -2, 1), {"CopyTo 0 -2 1"}},
        {emitFp(span), {"Fp"}},
        {emitSpAdd(span, -3), {"SpAdd -3"}},
        {emitJumpSubInd(span), {"JumpSubInd"}},
        {emitReturn(span), {"Return"}},
        {emitHalt(span), {"Halt"}},
        {emitIntegerLiteral("16#FF", 16, typeSint, span), {"ConstSint -1"}},
        {emitIntegerLiteral("2#1010_1010", 2, typeUsint, span), {"ConstUsint 170"}},
        {emitIntegerLiteral("1_000", 10, typeLreal, span), {"ConstLreal 1000"}},
        {emitRealLiteral("2.5", typeDint, span), {"ConstDint 2"}},
        {emitRealLiteral("1_000.75", typeLreal, span), {"ConstLreal 1000"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(test::itemTexts(c.code), c.lines);
        expectSpans(c.code, span);
    }
}

TEST_F(Emitters, StringLiteralPushesCharactersReserveAndLength) {
    const SourceSpan span = spanAt(3);
    TypeString four(4), three(3), full(255);
    // With "ab" at capacity 4, two characters are pushed, SpAdd 2 reserves the remaining 4 - 2
    // slots, and the length 2 goes last as a Lint.
    const Code ab = emitStringLiteral({'a', 'b'}, &four, span);
    EXPECT_EQ(test::itemTexts(ab),
              (std::vector<std::string>{"ConstUint 97", "ConstUint 98", "SpAdd 2", "ConstLint 2"}));
    expectSpans(ab, span);
    // Exactly as many characters as the capacity: no reserve.
    EXPECT_EQ(test::itemTexts(emitStringLiteral({'a', 'b', 'c'}, &three, span)),
              (std::vector<std::string>{"ConstUint 97", "ConstUint 98", "ConstUint 99",
                                        "ConstLint 3"}));
    // An empty literal pushes no characters, only the full 255-slot reserve and length 0.
    EXPECT_EQ(test::itemTexts(emitStringLiteral({}, &full, span)),
              (std::vector<std::string>{"SpAdd 255", "ConstLint 0"}));
    // Wide characters keep their 16-bit codes.
    EXPECT_EQ(test::itemTexts(emitStringLiteral({0x20AC}, &three, span)).front(), "ConstUint 8364");
}

TEST_F(Emitters, StringLiteralRunsToItsStackForm) {
    TypeString four(4);
    test::HookMachine machine;
    machine.loadProgram(CodeLinked(emitStringLiteral({'h', 'i'}, &four, SourceSpan())));
    machine.run();
    const int64_t base = Stackmachine::kStackBase;
    // The stack ends 5 slots up: 4 capacity slots, then the length at base + 4.
    EXPECT_EQ(machine.getSp(), base + 5);
    EXPECT_EQ(machine.loadU16(base), 'h');
    EXPECT_EQ(machine.loadU16(base + 1), 'i');
    EXPECT_EQ(machine.loadAddr(base + 4), 2);
}

TEST_F(Emitters, LiteralErrorsPropagate) {
    // A hex literal too wide for 64 bits, a real past the range of LREAL, and an integer literal
    // given a string type all throw.
    EXPECT_THROW(emitIntegerLiteral("16#1_0000_0000_0000_0000", 16, typeLint, SourceSpan()),
                 ExceptionSemantic);
    EXPECT_THROW(emitRealLiteral("1e999", typeLreal, SourceSpan()), ExceptionSemantic);
    EXPECT_THROW(emitIntegerLiteral("1", 10, typeStringLiteral, SourceSpan()), ExceptionSemantic);
}

TEST_F(Emitters, RepeatValueFillsInsteadOfRepeatingTheCode) {
    const Code x = emitFp(SourceSpan());
    // A count of zero or below gives empty code, and a count of 1 returns x's own node unchanged.
    EXPECT_TRUE(repeatValue(x, 1, 0, spanAt(3)).empty());
    EXPECT_TRUE(repeatValue(x, 1, -4, spanAt(3)).empty());
    EXPECT_EQ(repeatValue(x, 1, 1, spanAt(3)).node(), x.node());
    // A million copies cost one Fill, which alone takes the span.
    const Code many = repeatValue(x, 2, 1000000, spanAt(3));
    // For 1000000 copies, x is emitted once and Fill 2 999999 adds the remaining count - 1 values
    // of size 2.
    EXPECT_EQ(test::itemTexts(many), (std::vector<std::string>{"Fp", "Fill 2 999999"}));
    many.forEachItem([](CodeItem* item) {
        // Only the Fill carries a valid span; the Fp keeps the default span from its SourceSpan()
        // argument.
        EXPECT_EQ(item->span().valid, item->toString() != "Fp") << item->toString();
        return true;
    });
}

TEST_F(Emitters, CodeItemPlacesTheSameLabelAndTheLastSpanWins) {
    Label* label = new Label;
    const Code first = emitCodeItem(label, spanAt(1));
    const Code second = emitCodeItem(label, spanAt(2));
    EXPECT_EQ(first.node(), label);
    EXPECT_EQ(second.node(), label);
    EXPECT_EQ(label->span().toString(), spanAt(2).toString());
    // Placing one label twice yields two references to the same node, and the second span
    // overwrites the first.
    EXPECT_EQ(label->refCount(), 2);
}

TEST_F(Emitters, JumpsReferToTheirTargets) {
    Label* label = new Label;
    const Code placed = emitCodeItem(label, SourceSpan());
    const Code program = placed.concat(emitJump(label, spanAt(4)))
                             .concat(emitJumpSub(label, spanAt(4)));
    // Linking clones the label; both instructions go to the clone.
    const std::vector<std::string> lines = test::itemTexts(program);
    ASSERT_EQ(lines.size(), 3u);
    // rfind with position 0 succeeds only at the start, so this is a prefix test.
    EXPECT_EQ(lines[0].rfind("Label ", 0), 0u);
    EXPECT_EQ(lines[1], "Jump " + lines[0]);
    EXPECT_EQ(lines[2], "JumpSub " + lines[0]);
    // The subroutine call does not test its target.
    EXPECT_NO_THROW(emitJumpSub(nullptr, SourceSpan()));
}

TEST_F(Emitters, JumpToNothingIsRefusedBeforeAnythingIsMade) {
    try {
        emitJump(nullptr, spanAt(9));
        FAIL() << "no error";
    } catch (const ExceptionSemantic& e) {
        // The exact message is compared, position prefix included.
        EXPECT_STREQ(e.what(), "?: Control-flow to undefined location.");
    }
}

} // namespace
} // namespace Karsto
