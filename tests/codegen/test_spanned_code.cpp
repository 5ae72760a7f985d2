// Code made once for one span and copied for another: the copy is what the emitter makes
// for the other span, item by item with spans; code that is not the same at every span
// (an item without the span, a label) is told apart.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "codegen/cast_emitter.h"
#include "codegen/codegen_test_support.h"
#include "codegen/operation_emitters.h"
#include "codegen/spanned_code.h"
#include "codegen/time_arithmetic.h"
#include "core/machine_test_support.h"
#include "core/type.h"

namespace Karsto {
namespace {

using test::spanAt;

class SpannedCodeTest : public test::CodegenTypesTest {};

// Each item's text and span, in order.
std::vector<std::string> itemsWithSpans(const Code& code) {
    std::vector<std::string> items;
    code.forEachItem([&items](CodeItem* item) {
        items.push_back(item->toString() + " @ " + item->span().toString());
        return true;
    });
    return items;
}

TEST_F(SpannedCodeTest, ACopyIsWhatTheEmitterMakesForTheOtherSpan) {
    using SpanEmitter = Code (*)(const SourceSpan&);
    const SpanEmitter emitters[] = {
        [](const SourceSpan&) { return Code(); },
        [](const SourceSpan& span) { return emitImplicitConversion(typeInt, typeLreal, span); },
        [](const SourceSpan& span) { return emitSub(typeLreal, span); },
        [](const SourceSpan& span) {
            return emitImplicitConversion(typeSint, typeLreal, span).concat(emitMul(typeLreal, span));
        },
        [](const SourceSpan& span) { return binaryPartsAdd(typeLreal, typeLreal, typeInt, span).secondConversion; },
    };
    const SourceSpan first = spanAt(3, 7);
    const SourceSpan other = SourceSpan(spanAt(9, 2).begin, spanAt(9, 14).end);
    for (const SpanEmitter emit : emitters) {
        const SpannedCode made(emit(first), first);
        ASSERT_TRUE(made.reusable());
        const Code copy = made.at(CompactSpan(other));
        EXPECT_EQ(itemsWithSpans(copy), itemsWithSpans(emit(other)));
        EXPECT_EQ(itemsWithSpans(made.at(CompactSpan(first))), itemsWithSpans(emit(first)));
    }
}

TEST_F(SpannedCodeTest, CodeNotTheSameAtEverySpanIsNotReusable) {
    const SourceSpan span = spanAt(4, 2);
    // A duration times a real: the conversions around the operation carry no span.
    const BinaryParts parts = binaryPartsMul(typeTime, typeTime, typeLreal, span);
    EXPECT_FALSE(SpannedCode(parts.firstConversion, span).reusable());
    EXPECT_TRUE(SpannedCode(parts.instruction, span).reusable());
    // Items of another span, one of them or all.
    EXPECT_FALSE(SpannedCode(emitSub(typeLreal, spanAt(5, 2)), span).reusable());
    EXPECT_FALSE(SpannedCode(emitSub(typeLreal, span).concat(emitAdd(typeLreal, spanAt(4, 3))), span).reusable());
    // A label: its copy would be another target.
    Label* label = new Label();
    label->setSpan(span);
    EXPECT_FALSE(SpannedCode(Code(label).concat(emitSub(typeLreal, span)), span).reusable());
}

} // namespace
} // namespace Karsto
