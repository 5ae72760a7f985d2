// "print" and "tostring" as the registration enters them and as their calls compile:
// the overload tables, the code of a call (run on a channel's interpreter), the
// dispatch of strings of any capacity, and the refusals with their messages.

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "builtin_test_support.h"
#include "builtins/print_tostring.h"
#include "builtins/register_intrinsics.h"
#include "core/aparam_list.h"
#include "core/constant_factory.h"
#include "core/emitters.h"
#include "core/exception.h"
#include "core/function_native.h"
#include "core/natives_basic.h"
#include "core/symbol_tables.h"
#include "core/type.h"
#include "core/type_pointer.h"
#include "core/type_string.h"
#include "support/jyx_harness.h"

namespace Karsto {
namespace {

// A default STRING takes one cell per character of capacity plus one more. stringResult reads the
// length from that last cell, at offset kDefaultStringCapacity.
constexpr int64_t kStringCells = kDefaultStringCapacity + 1;

// The registration's order of the 29 types of both tables, as the instruction suffixes.
const char* const kPrintOrder[] = {
    "Lint", "Ulint", "Char", "Litr",  "Usint", "Ltime",   "Lword", "Ldt",    "Lreal", "Ltod",
    "Dt",   "Uint",  "Byte", "Dint",  "Int",   "Wstring", "Sint",  "String", "Real",  "Word",
    "Time", "Wchar", "Tod",  "Udint", "Liti",  "Date",    "Ldate", "Dword",  "Bool",
};

class PrintToStringTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::prepareLanguageRuntime();
        registerIntrinsics(tables);
        // Looking up a name is what makes the built-in object. These two lookups are why
        // ownedFunctions holds exactly two entries later.
        print = dynamic_cast<FunctionIntrinsicPrint*>(tables.functions->lookup("print"));
        toString = dynamic_cast<FunctionIntrinsicToString*>(tables.functions->lookup("tostring"));
        ASSERT_NE(print, nullptr);
        ASSERT_NE(toString, nullptr);
    }

    // A type that lives as long as the test.
    template <class T>
    T* keep(T* type) {
        // types takes ownership, so every TypeString made here outlives the argument lists and
        // code that point to it.
        types.emplace_back(type);
        return type;
    }

    // Arguments, added positionally.
    AParamList& integer(AParamList& list, int64_t value, Type* type) {
        // The argument is a constant of the given type with empty code. The list is returned so
        // calls can be chained.
        list.addPositional(makeIntConstant(value, type, SourceSpan()), type, Code());
        return list;
    }
    AParamList& real(AParamList& list, double value, Type* type) {
        list.addPositional(makeRealConstant(value, type, SourceSpan()), type, Code());
        return list;
    }
    // A string literal of exactly its length, as the evaluator types one.
    AParamList& text(AParamList& list, const std::u16string& characters, Type* type = nullptr) {
        // Without a type, one is made whose capacity equals the length: u"abc" becomes STRING[3]
        // and u"" becomes STRING[0].
        if (type == nullptr) type = keep(new TypeString(static_cast<int32_t>(characters.size())));
        // Each UTF-16 unit becomes one uint16_t code, unchanged.
        const std::vector<uint16_t> codes(characters.begin(), characters.end());
        list.addPositional(emitStringLiteral(codes, type, SourceSpan()), type, Code());
        return list;
    }

    // Runs the code; what it printed.
    std::string printed(const Code& code) {
        // Stdout is captured around the run, so only the run's own output is returned.
        test::StdoutCapture out;
        test::runCode(machine, code);
        return out.finish();
    }

    // Runs the code of a tostring call: the STRING it left, as low bytes; the stack
    // must hold that value alone.
    std::string stringResult(const Code& code) {
        test::runCode(machine, code);
        // The result must occupy exactly one default STRING above the stack bottom, with nothing
        // left below or above it.
        EXPECT_EQ(machine.getSp(), test::kStackBottom + kStringCells);
        const int64_t base = test::kStackBottom;
        const int64_t length = machine.loadAddr(base + kDefaultStringCapacity);
        std::string result;
        // Characters start at the stack bottom, one cell each, and only the low byte of each is
        // kept. A wide character therefore reads as its low byte.
        for (int64_t i = 0; i < length; ++i)
            result += static_cast<char>(machine.loadU16(base + i) & 0xFF);
        return result;
    }

    // A fresh scope for each test, filled by registerIntrinsics in SetUp.
    SymbolTables tables;
    FunctionIntrinsicPrint* print = nullptr;
    FunctionIntrinsicToString* toString = nullptr;
    std::vector<std::unique_ptr<Type>> types;
    // One interpreter serves every run within a test, which is why tests check getSp after each
    // run.
    StackmachineInterpreter machine;
};

// The names of the instructions of the code, in order.
std::vector<std::string> instructionNames(const Code& code) {
    std::vector<std::string> names;
    code.forEachItem([&names](CodeItem* item) {
        // Each item's text in order, for example "PrintInt " for an instruction without an
        // operand.
        names.push_back(item->toString());
        return true;
    });
    return names;
}

TEST_F(PrintToStringTest, TablesHoldTheTwentyNineTypesInPrintOrder) {
    // Both tables have as many entries as kPrintOrder. Entry i of each holds one instruction named
    // "Print" or "ToString" plus kPrintOrder[i] and a space, and both entries share the same
    // argument type.
    ASSERT_EQ(print->overloadTable().size(), std::size(kPrintOrder));
    ASSERT_EQ(toString->overloadTable().size(), std::size(kPrintOrder));
    for (size_t i = 0; i < std::size(kPrintOrder); ++i) {
        const FunctionIntrinsic::Overload& p = print->overloadTable()[i];
        const FunctionIntrinsic::Overload& t = toString->overloadTable()[i];
        EXPECT_EQ(instructionNames(p.instructions),
                  std::vector<std::string>{std::string("Print") + kPrintOrder[i] + " "});
        EXPECT_EQ(instructionNames(t.instructions),
                  std::vector<std::string>{std::string("ToString") + kPrintOrder[i] + " "});
        EXPECT_EQ(p.argumentType, t.argumentType);
        // Only the table holds each print entry, no entry has a span, and print and tostring never
        // share a node.
        EXPECT_EQ(p.instructions.node()->refCount(), 1) << kPrintOrder[i];
        EXPECT_FALSE(p.instructions.node()->asItem()->span().valid);
        EXPECT_NE(p.instructions.node(), t.instructions.node());
    }
    // The global type objects: literal types, LINT itself, the default strings.
    EXPECT_EQ(print->overloadTable()[0].argumentType, typeLint);
    // kPrintOrder's "Litr" at index 3 is the real literal type, "Wstring" at 15 and "String" at 17
    // are the default strings, and "Liti" at 24 is the integer literal type.
    EXPECT_EQ(print->overloadTable()[3].argumentType, typeRealLiteral);
    EXPECT_EQ(print->overloadTable()[15].argumentType, typeWstring);
    EXPECT_EQ(print->overloadTable()[17].argumentType, typeString);
    EXPECT_EQ(print->overloadTable()[24].argumentType, typeIntegerLiteral);
    EXPECT_EQ(print->arity, FunctionIntrinsic::kAnyArity);
    // Only the two looked up are made; every other built-in is a name until asked for.
    EXPECT_EQ(tables.ownedFunctions.size(), 2u);
    // The full name list has a fixed size, even though only two objects exist at this point.
    EXPECT_EQ(intrinsicNames().size(), 410u);
}

// Two scopes registered separately get different print objects with different table nodes.
// Destroying the first scope must leave the second's print usable, as the final run shows.
TEST_F(PrintToStringTest, EachCompileRegistersObjectsOfItsOwn) {
    auto first = std::make_unique<SymbolTables>();
    SymbolTables second;
    registerIntrinsics(*first);
    registerIntrinsics(second);
    Function* firstPrint = first->functions->lookup("print");
    auto* secondPrint = dynamic_cast<FunctionIntrinsicPrint*>(second.functions->lookup("print"));
    ASSERT_NE(secondPrint, nullptr);
    EXPECT_NE(firstPrint, secondPrint);
    EXPECT_NE(dynamic_cast<FunctionIntrinsic*>(firstPrint)->overloadTable()[0].instructions.node(),
              secondPrint->overloadTable()[0].instructions.node());
    first.reset();

    AParamList list;
    integer(list, 7, typeInt);
    EXPECT_EQ(printed(emitCall(secondPrint, &list, SourceSpan())), "7");
}

// The basic natives are declared after the registration, into the same scope.
TEST_F(PrintToStringTest, BasicNativesDoNotReuseABuiltInName) {
    std::vector<FunctionNative*> natives;
    registerBasicNatives(natives);
    ASSERT_FALSE(natives.empty());
    for (FunctionNative* native : natives) {
        // Each native is retained before it is added and released after the loop, so the
        // references taken here balance out. No add may throw, so no native's name may clash with
        // a built-in's name.
        native->retain();
        EXPECT_NO_THROW(tables.addFunction(native, false)) << native->name();
    }
    for (FunctionNative* native : natives) native->release();
}

TEST_F(PrintToStringTest, PrintWritesEachArgumentWithoutSeparator) {
    struct Argument {
        int64_t value;
        Type* type;
    };
    // -1 as ULINT prints as 18446744073709551615, which is 2^64-1. BYTE 171 prints as ab and WORD
    // 4096 prints as 1000, both in hex. The CHAR ' ' arguments supply every space.
    const std::vector<Argument> wide = {{-12, typeLint},  {' ', typeChar}, {-1, typeUlint},
                                        {' ', typeChar},  {171, typeByte}, {' ', typeChar},
                                        {4096, typeWord}, {' ', typeChar}, {0xDEADBEEF, typeDword}};
    // The BOOLs 1 and 0 print with nothing between them, which gives the closing "10".
    const std::vector<Argument> narrow = {
        {-3, typeSint},    {' ', typeChar}, {200, typeUsint},        {' ', typeChar},
        {60000, typeUint}, {' ', typeChar}, {4000000000, typeUdint}, {' ', typeChar},
        {1, typeBool},     {0, typeBool}};
    const std::pair<const std::vector<Argument>*, std::string> cases[] = {
        {&wide, "-12 18446744073709551615 ab 1000 deadbeef"},
        {&narrow, "-3 200 60000 4000000000 10"},
    };
    for (const auto& [arguments, expected] : cases) {
        AParamList list;
        for (const Argument& argument : *arguments) integer(list, argument.value, argument.type);
        EXPECT_EQ(printed(emitCall(print, &list, SourceSpan())), expected);
        EXPECT_EQ(machine.getSp(), test::kStackBottom);
    }

    // Two joined calls print "1" and then "2.500000" with no separator. Literal types are accepted
    // without a cast.
    AParamList one, two;
    integer(one, 1, typeIntegerLiteral);
    real(two, 2.5, typeRealLiteral);
    EXPECT_EQ(
        printed(emitCall(print, &one, SourceSpan()).concat(emitCall(print, &two, SourceSpan()))),
        "12.500000");
}

// Every string goes to the default type of its width and leaves all of its cells.
TEST_F(PrintToStringTest, StringsOfAnyCapacityPrintAsTheDefaultOnes) {
    AParamList list;
    integer(list, 'x', typeChar);
    // This WCHAR prints as ';', which is its low byte 0x3B.
    integer(list, 0x263B, typeWchar);
    text(list, u"abc");
    text(list, u"");
    text(list, u"q", typeString);
    const Code code = emitCall(print, &list, SourceSpan());
    EXPECT_EQ(printed(code), "x;abcq");
    EXPECT_EQ(machine.getSp(), test::kStackBottom);
    const std::vector<std::string> names = instructionNames(code);
    // Each cast lists the source and target capacity: STRING[3] and STRING[0] both go to 255.
    const std::vector<std::string> conversions = {"CastStr 3 255", "CastStr 0 255"};
    std::vector<std::string> found;
    for (const std::string& name : names)
        if (name.rfind("CastStr", 0) == 0) found.push_back(name);
    EXPECT_EQ(found, conversions); // the default STRING needs none

    AParamList wide;
    // A wide string of capacity 4 goes to the default wide type in the same way. 16#263A prints as
    // ':', its low byte.
    auto* type = keep(new TypeWstring(4));
    text(wide, u"\u263Ade", type);
    EXPECT_EQ(printed(emitCall(print, &wide, SourceSpan())), ":de");
}

TEST_F(PrintToStringTest, EmptyCallsHaveNoTextAndNoCode) {
    AParamList none;
    // print with no arguments compiles to no code and raises no error, whereas checkNonformal
    // refuses an empty list.
    EXPECT_TRUE(emitCall(print, &none, SourceSpan()).empty());
    // tostring's return type stays the default STRING even with no arguments, and its code yields
    // the empty string.
    EXPECT_EQ(print->getReturnType(&none), typeVoid);
    EXPECT_EQ(toString->getReturnType(&none), typeString);

    AParamList empty;
    EXPECT_EQ(stringResult(emitCall(toString, &empty, SourceSpan())), "");
}

TEST_F(PrintToStringTest, ToStringJoinsTheTextsIntoOneDefaultString) {
    AParamList list;
    integer(list, 42, typeIntegerLiteral);
    integer(list, '-', typeChar);
    integer(list, 0, typeBool);
    // An integer literal, a CHAR and a BOOL join as "42", "-" and "0".
    EXPECT_EQ(stringResult(emitCall(toString, &list, SourceSpan())), "42-0");

    AParamList negative;
    real(negative, -2.5, typeLreal);
    EXPECT_EQ(stringResult(emitCall(toString, &negative, SourceSpan())), "-2.500000");

    AParamList huge;
    // The text of 1.0e300 is longer than a default STRING can hold, so tostring's result is cut to
    // 255 characters. print of the same value writes all of it.
    real(huge, 1.0e300, typeLreal);
    EXPECT_EQ(stringResult(emitCall(toString, &huge, SourceSpan())).size(), 255u);
    AParamList hugePrinted;
    real(hugePrinted, 1.0e300, typeLreal);
    const std::string whole = printed(emitCall(print, &hugePrinted, SourceSpan()));
    EXPECT_EQ(whole.size(), 308u); // 301 digits, the point and six decimals
    EXPECT_EQ(whole.substr(whole.size() - 7), ".000000");

    // Joined texts beyond the capacity are cut to it.
    AParamList many;
    for (int i = 0; i < 30; ++i) real(many, 1.0e10, typeLreal); // 17 characters each
    // Thirty texts of 17 characters make 510 characters, twice the capacity, and the result stops
    // at 255.
    EXPECT_EQ(stringResult(emitCall(toString, &many, SourceSpan())).size(), 255u);
}

TEST_F(PrintToStringTest, CallCodeIsTheEmptyStringTheArgumentsAndOneConcat) {
    AParamList list;
    integer(list, 5, typeInt);
    text(list, u"ab");
    SourcePosition at;
    at.file = "t.jyx";
    at.line = 4;
    const Code code = emitCall(toString, &list, SourceSpan(at, at));
    const std::vector<std::string> names = instructionNames(code);
    // The code ends with the STRING[2] argument cast to capacity 255, its ToStringString
    // conversion, and one Concat of three strings: the empty start string plus the two argument
    // texts.
    ASSERT_GE(names.size(), 4u);
    EXPECT_EQ(names[names.size() - 1], "Concat 3");
    EXPECT_EQ(names[names.size() - 2], "ToStringString ");
    EXPECT_EQ(names[names.size() - 3], "CastStr 2 255");
    // The empty string, the conversions and the concatenation carry the call's span.
    CodeItem* firstItem = nullptr;
    CodeItem* lastItem = nullptr;
    // The first item, the empty start string, and the last item, the Concat, are both found by
    // walking all items, and both must be on the call's line.
    code.forEachItem([&](CodeItem* item) {
        if (firstItem == nullptr) firstItem = item;
        lastItem = item;
        return true;
    });
    EXPECT_EQ(firstItem->span().begin.line, 4);
    EXPECT_EQ(lastItem->span().begin.line, 4);
}

// Each call gets its own copy of the table's instruction, with the call's span; the
// table's stays as it was.
TEST_F(PrintToStringTest, EachCallCopiesTheTableInstructionWithItsSpan) {
    AParamList first, second;
    integer(first, 1, typeInt);
    integer(second, 2, typeInt);
    SourcePosition at;
    at.file = "t.jyx";
    at.line = 2;
    const Code a = emitCall(print, &first, SourceSpan(at, at));
    at.line = 3;
    const Code b = emitCall(print, &second, SourceSpan(at, at));
    std::vector<CodeItem*> copies;
    // The joined code holds one PrintInt copy per call. They are different objects, each with its
    // own call's line, while every item in print's table keeps an invalid span.
    a.concat(b).forEachItem([&](CodeItem* item) {
        if (item->toString() == "PrintInt ") copies.push_back(item);
        return true;
    });
    ASSERT_EQ(copies.size(), 2u);
    EXPECT_NE(copies[0], copies[1]);
    EXPECT_EQ(copies[0]->span().begin.line, 2);
    EXPECT_EQ(copies[1]->span().begin.line, 3);
    for (const FunctionIntrinsic::Overload& overload : print->overloadTable())
        overload.instructions.forEachItem([](CodeItem* item) {
            EXPECT_FALSE(item->span().valid) << item->toString();
            return true;
        });
}

TEST_F(PrintToStringTest, RefusalsNameTheFunction) {
    auto message = [](Function* function, AParamList& list) {
        try {
            (void)emitCall(function, &list, SourceSpan());
        } catch (const ExceptionSemantic& error) {
            return error.message();
        }
        return std::string();
    };
    AParamList null;
    // A null-pointer constant typed typeNullPointer matches no entry in print's table. The message
    // uses the type's text, "NullPointer".
    null.addPositional(makeIntConstant(0, typeAddr, SourceSpan()), typeNullPointer, Code());
    EXPECT_EQ(message(print, null), "Function 'print' is not overloaded for type 'NullPointer'.");

    // The check comes per argument: a good first argument does not hide a bad second.
    AParamList second;
    integer(second, 1, typeInt);
    // An argument with empty code typed typeVoid follows a valid INT argument. The message shows
    // it as "<void>".
    second.addPositional(Code(), typeVoid, Code());
    EXPECT_EQ(message(toString, second),
              "Function 'tostring' is not overloaded for type '<void>'.");

    // Both functions refuse a formal input with the nonformal message, each naming itself.
    for (Function* function : {static_cast<Function*>(print), static_cast<Function*>(toString)}) {
        AParamList formal;
        formal.addFormalInput("x", makeIntConstant(1, typeIntegerLiteral, SourceSpan()),
                              typeIntegerLiteral, Code());
        EXPECT_EQ(message(function, formal),
                  "Call of function '" + function->name() + "' must be nonformal.");
    }
}

} // namespace
} // namespace Karsto
