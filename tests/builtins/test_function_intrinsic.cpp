// The built-in function model: the overload table's lookup, the shared checks and
// their messages, and what the table holds.

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "builtins/function_intrinsic.h"
#include "core/aparam_list.h"
#include "core/cmd_stack.h"
#include "core/constant_factory.h"
#include "core/emitters.h"
#include "core/exception.h"
#include "core/type.h"
#include "core/type_string.h"
#include "core/machine_test_support.h"
#include "support/jyx_harness.h"

namespace Karsto {
namespace {

// A kind with a fixed arity whose calls compile to nothing.
class TestIntrinsic final : public FunctionIntrinsic {
public:
    explicit TestIntrinsic(int32_t argumentCount) : FunctionIntrinsic("pair", argumentCount) {}
    // No test in this file calls either override; both return fixed results, so the tests reach
    // only the behaviour the base class shares.
    Type* getReturnType(AParamList*) override { return typeVoid; }
    void compileCall(Code& out, AParamList*, const SourceSpan&) override { out = Code(); }
};

class FunctionIntrinsicTest : public ::testing::Test {
protected:
    // Runs before every test, so each test starts from a prepared language runtime with the global
    // type objects it compares against.
    void SetUp() override { test::prepareLanguageRuntime(); }
};

// The message of the semantic error that the call raises, or "" when none.
template <class Call>
std::string semanticError(Call&& call) {
    // Only ExceptionSemantic is caught, so any other exception escapes and fails the test. A call
    // that returns normally yields the empty string, which the case tables below use to mean "no
    // error".
    try {
        call();
    } catch (const ExceptionSemantic& error) {
        return error.message();
    }
    return "";
}

// Adds integer-literal constants 0 to count-1 as positional arguments with empty code. A count of
// 0 leaves the list empty.
void addPositionals(AParamList& list, int count) {
    for (int i = 0; i < count; ++i)
        list.addPositional(makeIntConstant(i, typeIntegerLiteral, SourceSpan()), typeIntegerLiteral,
                           Code());
}

TEST_F(FunctionIntrinsicTest, CheckNonformalWantsPositionalArgumentsOfTheArity) {
    const TestIntrinsic pair(2);
    const std::string nonformal = "Call of function 'pair' must be nonformal.";
    // message is the whole expected error text; the empty string means the call must pass.
    struct Case {
        int positional;
        bool formal;
        std::string message;
    };
    // With arity 2, zero arguments fails as nonformal rather than as a count mismatch. Exactly two
    // arguments pass. One or three arguments give the count message, which quotes both numbers.
    // One formal input with no positionals is also refused as nonformal.
    const Case cases[] = {
        {0, false, nonformal}, // no argument is no positional call
        {2, false, ""},
        {1, false,
         "Number of actual parameters (1) and number of formal parameters (2) do not match in "
         "non-formal function call."},
        {3, false,
         "Number of actual parameters (3) and number of formal parameters (2) do not match in "
         "non-formal function call."},
        {0, true, nonformal},
    };
    for (const Case& c : cases) {
        AParamList list;
        addPositionals(list, c.positional);
        // The formal input is added after any positionals, so a case could mix both kinds.
        if (c.formal)
            list.addFormalInput("x", makeIntConstant(1, typeIntegerLiteral, SourceSpan()),
                                typeIntegerLiteral, Code());
        EXPECT_EQ(semanticError([&] { pair.checkNonformal(&list); }), c.message)
            << c.positional << " positional, formal " << c.formal;
    }

    // With kAnyArity every positional count passes (1 and 7 here), but an empty list is still
    // refused as nonformal, just as with a fixed arity.
    const TestIntrinsic any(FunctionIntrinsic::kAnyArity);
    for (int count : {1, 7}) {
        AParamList list;
        addPositionals(list, count);
        EXPECT_EQ(semanticError([&] { any.checkNonformal(&list); }), "") << count;
    }
    AParamList none;
    EXPECT_EQ(semanticError([&] { any.checkNonformal(&none); }),
              "Call of function 'pair' must be nonformal.");
}

TEST_F(FunctionIntrinsicTest, LookupComparesTypesInTableOrder) {
    TestIntrinsic function(1);
    const Code first(new CmdSpAdd(1));
    const Code second(new CmdSpAdd(2));
    const Code text(new CmdSpAdd(3));
    // The table keeps insertion order and duplicates, so its size is three even though two entries
    // share typeLint.
    function.addOverload(typeLint, first);
    function.addOverload(typeLint, second); // not checked; never reached
    function.addOverload(typeString, text);
    ASSERT_EQ(function.overloadTable().size(), 3u);

    // Kinds decide: the address and enumeration base types are LINT values.
    EXPECT_TRUE(function.hasOverload(typeAddr));
    EXPECT_TRUE(function.hasOverload(typeEnumBase));
    // typeAddr resolves to the first LINT entry, whose one instruction prints as "SpAdd 1". This
    // shows that the earlier of two matching entries wins.
    EXPECT_EQ(function.overloadCode(typeAddr, {}).node()->asItem()->toString(), "SpAdd 1");
    // typeInt is not a LINT value, so no entry matches it.
    EXPECT_FALSE(function.hasOverload(typeInt));
    // Strings also by capacity.
    EXPECT_TRUE(function.hasOverload(typeString));
    // A STRING of capacity 10 does not match the entry made for typeString, and neither does the
    // wide string type.
    TypeString ten(10);
    EXPECT_FALSE(function.hasOverload(&ten));
    EXPECT_FALSE(function.hasOverload(typeWstring));
}

// The table's items are shared by every compile: a call gets copies with its own span.
TEST_F(FunctionIntrinsicTest, OverloadCodeCopiesTheTableItemsWithTheCallsSpan) {
    auto function = std::make_unique<TestIntrinsic>(1);
    // Two instructions are joined, so the table entry holds one node with two items.
    const Code instructions = Code(new CmdSpAdd(1)).concat(Code(new CmdSpAdd(2)));
    function->addOverload(typeReal, instructions);
    // Records the table's own item pointers so the test can check that the call's items are
    // different objects.
    std::vector<CodeItem*> table;
    instructions.forEachItem([&table](CodeItem* item) {
        table.push_back(item);
        return true;
    });
    const SourceSpan span = test::spanAt(3, 7);
    const Code handed = function->overloadCode(typeReal, span);
    std::vector<std::string> texts;
    handed.forEachItem([&](CodeItem* item) {
        texts.push_back(item->toString());
        EXPECT_EQ(item->span().toString(), span.toString());
        // Each handed item carries the call's span and is none of the table's pointers, so
        // overloadCode returned copies.
        EXPECT_EQ(std::count(table.begin(), table.end(), item), 0);
        return true;
    });
    EXPECT_EQ(texts, (std::vector<std::string>{"SpAdd 1", "SpAdd 2"}));
    // The copies leave the table's items as they were, still with no valid span.
    for (CodeItem* item : table) EXPECT_FALSE(item->span().valid);
    // Only this handle and the table refer to the node. The handed code, which is still alive,
    // holds no reference to it.
    EXPECT_EQ(instructions.node()->refCount(), 2); // this handle and the table's

    // A placed label cannot be copied.
    function->addOverload(typeLreal, emitCodeItem(new Label(), {}));
    EXPECT_EQ(semanticError([&] { (void)function->overloadCode(typeLreal, span); }),
              "Internal error: a placed label is copied");
}

TEST_F(FunctionIntrinsicTest, MissingOverloadMessagesDifferInTheFullStop) {
    TestIntrinsic function(1);
    function.addOverload(typeReal, Code(new CmdSpAdd(1)));
    // The same missing type gives two texts: checkOverloaded's message ends in a full stop, while
    // overloadCode's message does not.
    EXPECT_EQ(semanticError([&] { function.checkOverloaded(typeLreal); }),
              "Function 'pair' is not overloaded for type 'lreal'.");
    EXPECT_EQ(semanticError([&] { (void)function.overloadCode(typeLreal, {}); }),
              "Function 'pair' is not overloaded for type 'lreal'");
    // typeReal has an entry, so the check raises nothing.
    EXPECT_EQ(semanticError([&] { function.checkOverloaded(typeReal); }), "");
}

} // namespace
} // namespace Karsto
