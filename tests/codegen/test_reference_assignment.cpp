// The value part of ":=": an object of a class assigned to an interface becomes the
// reference to its part for that interface; every other pair converts implicitly.

#include <gtest/gtest.h>

#include <iterator>
#include <string>
#include <vector>

#include "codegen/cast_emitter.h"
#include "codegen/class_fixture.h"
#include "codegen/codegen_test_support.h"
#include "codegen/operation_emitters.h"
#include "codegen/reference_assignment.h"
#include "core/composite_test_support.h"
#include "core/constant_factory.h"
#include "core/error_test_support.h"
#include "core/machine_test_support.h"
#include "core/type.h"
#include "core/stackmachine.h"
#include "core/type_class.h"
#include "core/type_pointer.h"

namespace Karsto {
namespace {

using test::itemTexts;
using test::Lines;
using test::spanAt;

// Adds nothing to its base fixture; the tests use its type globals and helpers.
class ReferenceAssignment : public test::CodegenTypesTest {};

// Uses the overload without the attempt flag. Given both a value and an address, it builds the
// reference from the address alone.
TEST_F(ReferenceAssignment, AnObjectAssignedToAnInterfaceIsItsAddressPlusTheInterfacesOffset) {
    test::TestInterface shape("Shape");
    test::TestClass circle("Circle", nullptr, {&shape});
    // The interface offset is set directly on the test class, so the expected 3 comes from here
    // and not from a layout.
    circle.interfaceOffsetValue = 3;
    const Code address = makeIntConstant(40, typeAddr, spanAt(1));
    const Code value = makeIntConstant(99, typeAddr, spanAt(1));
    // Address 40 plus offset 3 gives ConstLint 40, ConstLint 3, AddLint. The value 99 never
    // appears in the code.
    const Code code = emitReferenceAssignment(value, address, &circle, &shape, spanAt(7));
    // The object's value is not used; the reference is made from its place.
    EXPECT_EQ(itemTexts(code), (std::vector<std::string>{"ConstLint 40", "ConstLint 3", "AddLint "}));
    // Collects each item's span in item order.
    std::vector<std::string> spans;
    code.forEachItem([&spans](CodeItem* item) {
        spans.push_back(item->span().toString());
        return true;
    });
    EXPECT_EQ(spans, (std::vector<std::string>{spanAt(1).toString(), "?", "?"}));

    // With empty address code the object has no place to refer to, so emission throws instead of
    // falling back to the value.
    EXPECT_EQ(test::semanticMessage([&] { emitReferenceAssignment(value, Code(), &circle, &shape, spanAt(7)); }),
              "Object can not be referenced");
}

// For every pair other than a class into one of its interfaces, the result is the value followed
// by the implicit conversion for the given types.
TEST_F(ReferenceAssignment, OtherPairsAreTheValueAndItsImplicitConversion) {
    test::TestInterface shape("Shape");
    test::TestInterface other("Other");
    test::TestClass circle("Circle", nullptr, {&shape});
    // The same code serves every case: only the from and to types passed in pick the conversion,
    // not the type the value was made with.
    const Code value = makeIntConstant(7, typeIntegerLiteral, spanAt(1));
    // The cases: a literal widened to lreal, equal types adding nothing, a string of length 4 cast
    // to 255, and a class assigned to itself adding nothing.
    const struct {
        Type* from;
        Type* to;
        std::vector<std::string> lines;
    } cases[] = {
        {typeIntegerLiteral, typeLreal, {"ConstLiti 7", "CastLitiLreal "}},
        {typeIntegerLiteral, typeIntegerLiteral, {"ConstLiti 7"}},
        {string(4), string(255), {"ConstLiti 7", "CastStr 4 255"}},
        // an interface value is another interface's only through "?="
        {&circle, &circle, {"ConstLiti 7"}},
    };
    // No address is given, so the value code is the only source.
    for (const auto& c : cases) {
        const Code code = emitReferenceAssignment(value, Code(), c.from, c.to, spanAt(7));
        EXPECT_EQ(itemTexts(code), c.lines) << c.from->toString() << " to " << c.to->toString();
    }
    const Code converted = emitReferenceAssignment(value, Code(), typeIntegerLiteral, typeLreal, spanAt(7));
    converted.forEachItem([](CodeItem* item) {
        const std::string expected = item->toString() == "CastLitiLreal " ? spanAt(7).toString() : spanAt(1).toString();
        EXPECT_EQ(item->span().toString(), expected) << item->toString();
        return true;
    });
    // An interface into a different interface is refused as an implicit conversion, and the
    // message names both types by their texts.
    EXPECT_EQ(test::semanticMessage([&] { emitReferenceAssignment(value, Code(), &shape, &other, spanAt(7)); }),
              "Invalid implicit conversion from type 'Interface Shape ()' to 'Interface Other ()'.");
    // A real literal into sint has no implicit conversion either.
    EXPECT_EQ(test::semanticMessage([&] { emitReferenceAssignment(value, Code(), typeRealLiteral, typeSint, spanAt(7)); }),
              "Invalid implicit conversion from type '<real literal>' to 'sint'.");
}

// r implements i, s extends r and implements j, u is unrelated; the interfaces declare
// no methods. Objects: r's holds its image and the i pointer (cell 1), s's adds the j
// pointer (cell 2).
class ClassReferences : public test::ClassFixture {
protected:
    // Interfaces are made before the classes that implement them, and r before s, which extends
    // it. The objects are globals, so each address code is a single constant cell.
    ClassReferences() {
        i = interface("i", {});
        j = interface("j", {});
        r = define(make("r", nullptr, {i}), {}, {});
        s = define(make("s", r, {j}), {}, {});
        u = define(make("u", nullptr, {}), {}, {});
        objectR = global("objectR", r);
        objectS = global("objectS", s);
        objectU = global("objectU", u);
    }
    // An address a number of cells into the object. For example, plus(objectS, 2) points at s's j
    // pointer and stands in for a j reference.
    Code plus(Variable* object, int64_t cells) {
        return object->addressCode()
            .concat(makeIntConstant(cells, typeAddr, {}))
            .concat(emitAdd(typeAddr, {}));
    }
    Code attempt(const Code& value, Type* from, Type* to) {
        return emitReferenceAssignment(value, Code(), from, to, true, spanAt(9));
    }

    CodegenInterface* i;
    CodegenInterface* j;
    CodegenClass* r;
    CodegenClass* s;
    CodegenClass* u;
    Variable* objectR;
    Variable* objectS;
    Variable* objectU;
};

// A plain assignment of an object to an interface is the object's cell plus the interface's cell:
// 2 for j, which s adds, and 1 for i, inherited from r.
TEST_F(ClassReferences, AssignmentOfAnObjectToAnInterface) {
    const Code address = objectS->addressCode();
    const std::string objectCell = "ConstLint " + std::to_string(objectS->offset());
    EXPECT_EQ(itemTexts(emitReferenceAssignment(Code(), address, s, j, false, spanAt(9))),
              (Lines{objectCell, "ConstLint 2", "AddLint "}));
    EXPECT_EQ(itemTexts(emitReferenceAssignment(Code(), address, s, i, false, spanAt(9))),
              (Lines{objectCell, "ConstLint 1", "AddLint "}));
    // A value with no address is refused, even the class's own default value.
    const Code value = s->defaultValue();
    EXPECT_EQ(test::semanticMessage([&] { emitReferenceAssignment(value, Code(), s, j, false, {}); }),
              "Object can not be referenced");
    // Only s adds j, so r's object cannot become a j, and the message names the class and the
    // interface.
    EXPECT_EQ(test::semanticMessage(
                  [&] { emitReferenceAssignment(Code(), objectR->addressCode(), r, j, false, {}); }),
              "Class 'r' does not implement interface 'j'");
    // A reference to an object is no object: only "?=" turns it into an interface.
    EXPECT_EQ(test::semanticMessage([&] {
                  // The address given as a value of type ref_to s is a reference, which has no
                  // implicit conversion to an interface.
                  emitReferenceAssignment(address, Code(), s->pointerTo(), j, false, {});
              }),
              "Invalid implicit conversion from type 'ref_to Class s ()' to 'Interface j ()'.");
    // The conversion emitter refuses a class into an interface outright, so such a pair becomes a
    // reference only through its place.
    EXPECT_EQ(test::semanticMessage([&] { emitImplicitConversion(s, j, {}); }),
              "Invalid cast from 'Class s ()' to 'Interface j ()'.");
}

TEST_F(ClassReferences, AttemptsSearchTheClassesAndTheInterfaceTablesAtRunTime) {
    // An object declared with an initial value has a copy of its class as its type.
    Type* initialized = own(s->cloneWithInitializer(s->defaultValue()));
    // objectC's type is a copy of s with an initializer, and the last two cases expect it to
    // convert exactly as s does.
    Variable* objectC = global("objectC", initialized);
    // Address 0 stands for a null reference, and every attempt from it must yield 0.
    const Code null = makeIntConstant(0, typeAddr, {});
    const int64_t o = objectS->offset();
    // expected is the cell each attempt leaves: the target address on success and 0 on failure.
    // From objectR to ref s gives 0, since r is not s. From a j reference at o+2 to ref r steps
    // back to o. From an i reference at o+1 to j gives o+2.
    const struct {
        Code value;
        Type* from;
        Type* to;
        int64_t expected;
    } cases[] = {
        {objectS->addressCode(), r->pointerTo(), s->pointerTo(), o},
        {objectS->addressCode(), r->pointerTo(), j, o + 2},
        {objectS->addressCode(), r->pointerTo(), i, o + 1},
        {objectR->addressCode(), r->pointerTo(), r->pointerTo(), objectR->offset()},
        {objectR->addressCode(), r->pointerTo(), s->pointerTo(), 0},
        {objectR->addressCode(), r->pointerTo(), j, 0},
        {objectU->addressCode(), u->pointerTo(), r->pointerTo(), 0},
        {objectU->addressCode(), u->pointerTo(), i, 0},
        {plus(objectS, 2), j, r->pointerTo(), o},
        {plus(objectS, 1), i, j, o + 2},
        {plus(objectS, 2), j, i, o + 1},
        {plus(objectR, 1), i, j, 0},
        {null, r->pointerTo(), s->pointerTo(), 0},
        {null, j, r->pointerTo(), 0},
        {null, i, j, 0},
        {objectC->addressCode(), initialized->pointerTo(), s->pointerTo(), objectC->offset()},
        {objectC->addressCode(), initialized->pointerTo(), j, objectC->offset() + 2},
    };
    // One program: each statement has labels of its own and leaves exactly one cell.
    Code main;
    // All statements go into one program, so labels from different attempts must not clash.
    for (const auto& c : cases) main = main.concat(attempt(c.value, c.from, c.to));
    // An empty result means the run reported no error.
    ASSERT_EQ(run(main), "");
    // Exactly one cell per case means no statement left extra cells behind or consumed cells below
    // its own.
    ASSERT_EQ(stackCells(), static_cast<int64_t>(std::size(cases)));
    // Results lie from the stack base up, cell k holding case k, in statement order.
    for (size_t k = 0; k < std::size(cases); ++k) {
        EXPECT_EQ(machine.loadS64(Stackmachine::kStackBase + static_cast<int64_t>(k)),
                  cases[k].expected)
            << cases[k].from->toString() << " to " << cases[k].to->toString() << ", case " << k;
    }
}

// Checks the shape of the code for an attempt from ref r to ref s, which must search at run time.
TEST_F(ClassReferences, AttemptListsTheClassSearchWithTheStatementsSpan) {
    const Code code = attempt(objectR->addressCode(), r->pointerTo(), s->pointerTo());
    // Label ids differ from run to run, so only the first word of each instruction text is kept.
    Lines texts = test::compiledTexts(code);
    // Labels and branches name fresh label ids: compare the instructions' names.
    for (std::string& text : texts) text = text.substr(0, text.find(' '));
    // The exact order of instruction names is pinned, so any change to the emitted search shows up
    // here.
    EXPECT_EQ(texts, (Lines{"ConstLint", "Dup", "ConstLint", "EqLint", "BranchTrue", "Dup",
                            "Label", "Ld", "Dup", "ConstLint", "EqLint", "BranchTrue", "Dup",
                            "ConstLint", "EqLint", "BranchFalse", "SpAdd", "SpAdd", "ConstLint",
                            "Jump", "Label", "SpAdd", "Label", "Label"}));
    // The source's value keeps its own span; the search, whose loads may fail, carries
    // the statement's.
    const Code source = objectR->addressCode();
    source.setSpan(spanAt(2));
    int fromSource = 0;
    attempt(source, r->pointerTo(), s->pointerTo()).forEachItem([&](CodeItem* item) {
        const std::string span = item->span().toString();
        fromSource += span == spanAt(2).toString() ? 1 : 0;
        EXPECT_TRUE(span == spanAt(2).toString() || span == spanAt(9).toString())
            << item->toString();
        return true;
    });
    // Only the global's single address constant keeps the source span; every item of the search
    // carries the statement's span.
    EXPECT_EQ(fromSource, 1);
}

// Attempts from an object rather than a reference, between plain values, or between references to
// unrelated element types are all refused.
TEST_F(ClassReferences, AttemptsBetweenOtherTypesAreRefused) {
    const Code value = makeIntConstant(1, typeInt, {});
    // Besides plain values, the cases include s to j, an object that must use ":=", references to
    // int, and j into the object type s.
    const struct {
        Type* from;
        Type* to;
    } cases[] = {{typeInt, typeLreal}, {s, j}, {typeInt->pointerTo(), s->pointerTo()},
                 {s->pointerTo(), typeInt->pointerTo()}, {j, s}};
    for (const auto& c : cases) {
        EXPECT_EQ(test::semanticMessage([&] { attempt(value, c.from, c.to); }),
                  "Invalid assignment attempt from type '" + c.from->toString() + "' to '" +
                      c.to->toString() + "'.");
    }
    // Repeats one case with a literal message to pin the text format independently of toString.
    EXPECT_EQ(test::semanticMessage([&] { attempt(value, typeInt, typeLreal); }),
              "Invalid assignment attempt from type 'int' to 'lreal'.");
}

} // namespace
} // namespace Karsto
