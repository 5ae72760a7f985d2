// Type names, VAR blocks, plain names and ":=" from source to the machine: where the
// variables lie, what their flags and types are, what an assignment compiles to and
// stores, the errors with their places, and long programs that only an iterative walk
// and iterative scope searches survive.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/type.h"
#include "core/type_string.h"
#include "core/variable.h"
#include "evaluator_test_support.h"
#include "frontend/ast_node.h"
#include "frontend/ast_nodes.h"
#include "frontend/jyx_parser.h"

namespace Karsto::test {
namespace {

using Lines = std::vector<std::string>;

// Returns null when the name is unknown and records a non-fatal failure, so callers still
// ASSERT_NE before dereferencing the result.
Variable* variableOf(const HarnessResult& r, const std::string& name) {
    Variable* found = r.variable(name);
    if (found == nullptr) ADD_FAILURE() << "no variable " << name;
    return found;
}

// n takes cell 1 and y cell 2. The value 7 is cast to lreal with CastLitiLreal before y's address
// 2 is pushed, and St 1 writes one cell. sp back at kStackBottom shows the statement leaves
// nothing on the stack.
TEST(Assignment, ConvertsTheValueThenStoresThroughTheTargetsAddress) {
    const HarnessResult r = compileAndRun("{VAR n : INT; y : LREAL; END_VAR y := 7;}\n");
    ASSERT_TRUE(r.ok()) << r.errorText();
    EXPECT_EQ(r.real("y"), 7.0);
    EXPECT_TRUE(listsInSequence(r, {"ConstLiti 7", "CastLitiLreal ", "ConstLint 2", "St 1"})) << r.listing;
    EXPECT_EQ(r.sp, kStackBottom);
}

// 300 wraps to 300 - 256 = 44 in SINT, and -1 wraps to 255 in USINT. Both wraps happen silently,
// with no log line.
TEST(Assignment, IntegerValuesWrapToTheTargetWithoutAMessage) {
    const HarnessResult r = compileAndRun("{VAR s8 : SINT; u : USINT; END_VAR s8 := 300; u := -1;}\n");
    ASSERT_TRUE(r.ok()) << r.errorText();
    EXPECT_EQ(r.integer("s8"), 44);
    EXPECT_EQ(r.integer("u"), 255);
    EXPECT_TRUE(r.logLines.empty());
}

TEST(Assignment, RefusedConversionsAndTargetsWithoutStorageFailAtTheStatement) {
    struct Case {
        std::string source;
        std::string error;
    };
    // Each error's span starts at the statement's target, for example column 25 where s8 begins
    // after "{VAR s8 : SINT; END_VAR ". A parenthesised sum such as (a + 1) has no storage and is
    // refused as a location.
    const Case cases[] = {
        {"{VAR s8 : SINT; END_VAR s8 := 1.5;}\n",
         "t.jyx: 1.25-1.34: Invalid implicit conversion from type '<real literal>' to 'sint'."},
        {"{VAR b : BOOL; END_VAR\nb := 1.5 * 2;}\n",
         "t.jyx: 2.1-2.13: Invalid implicit conversion from type 'real' to 'bool'."},
        {"{VAR a : INT; END_VAR (a + 1) := 2;}\n", "t.jyx: 1.23-1.35: Invalid location"},
        {"{VAR st : STRING; c : CHAR; END_VAR c := st;}\n",
         "t.jyx: 1.37-1.44: Invalid implicit conversion from type 'string[255]' to 'char'."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source);
        const HarnessResult r = compileOnly(c.source);
        EXPECT_EQ(r.errorText(), c.error);
    }
}

// Parentheses around a plain variable still give a location. A VAR CONSTANT variable is assigned
// here without any error.
TEST(Assignment, AParenthesisedVariableAndAConstantOneAreTargets) {
    const HarnessResult r = compileAndRun("{VAR a : INT; END_VAR VAR CONSTANT c : INT; END_VAR (a) := 3; c := 1;}\n");
    ASSERT_TRUE(r.ok()) << r.errorText();
    EXPECT_EQ(r.integer("a"), 3);
    EXPECT_EQ(r.integer("c"), 1);
}

// 'abcdef' is cut to s4's four characters. Copying s4 into a 255-character STRING loads its 5
// cells, converts them with CastStr 4 255, and stores all 256 cells of t.
TEST(Assignment, AStringTargetTakesAnotherCapacityAndStoresAllItsCells) {
    const HarnessResult r = compileAndRun("{VAR s4 : STRING[4]; t : STRING; END_VAR s4 := 'abcdef'; t := s4;}\n");
    ASSERT_TRUE(r.ok()) << r.errorText();
    EXPECT_EQ(r.characters("s4"), u"abcd");
    EXPECT_EQ(r.characters("t"), u"abcd");
    // s4 lies at 1 to 5, t from 6 on.
    EXPECT_TRUE(listsInSequence(r, {"ConstLint 1", "Ld 5", "CastStr 4 255", "ConstLint 6", "St 256"})) << r.listing;
    EXPECT_EQ(r.sp, kStackBottom);
}

TEST(Assignment, HostExternalsAreReadAndWrittenInTheSharedArea) {
    // R2 and r2 reach the same external, since names ignore case. The expected results rest on the
    // starting values that withHostExternals provides.
    const HarnessResult r = compileAndRun("{a := a * 3 + b; R2 := r2 / 2;}\n", withHostExternals());
    ASSERT_TRUE(r.ok()) << r.errorText();
    EXPECT_EQ(r.integer("a"), 23);
    EXPECT_EQ(r.real("r2"), 0.75);
}

TEST(Declarations, VariablesLieOneAfterTheOtherInTheGlobalArea) {
    const HarnessResult r =
        compileAndRun("{VAR c : CHAR; st : STRING[3]; t : TOD; u : STRING[0]; k : INT; w : WSTRING[2]; END_VAR}\n");
    ASSERT_TRUE(r.ok()) << r.errorText();
    // STRING[3] takes 4 cells, so st covers 2..5 and t lands at 6. STRING[0] still takes one cell
    // at 7, so k is at 8 and w at 9.
    const std::pair<std::string, int64_t> offsets[] = {{"c", 1}, {"st", 2}, {"t", 6}, {"u", 7}, {"k", 8}, {"w", 9}};
    for (const auto& [name, offset] : offsets) {
        SCOPED_TRACE(name);
        Variable* v = variableOf(r, name);
        ASSERT_NE(v, nullptr);
        EXPECT_EQ(v->offset(), offset);
    }
    EXPECT_EQ(r.variable("u")->type()->toString(), "string[0]");
    EXPECT_EQ(r.variable("w")->type()->toString(), "wstring[2]");
    EXPECT_EQ(r.characters("u"), u"");
}

TEST(Declarations, TypeKeywordsNameTheElementaryTypes) {
    struct Case {
        const char* keyword;
        Type* type;
    };
    // The runtime is prepared before the table below copies the type pointers.
    prepareLanguageRuntime();
    const Case cases[] = {
        {"SINT", typeSint},   {"INT", typeInt},
        {"DINT", typeDint},   {"LINT", typeLint},
        {"USINT", typeUsint}, {"UINT", typeUint},
        {"UDINT", typeUdint}, {"ULINT", typeUlint},
        {"REAL", typeReal},   {"LREAL", typeLreal},
        {"BOOL", typeBool},   {"BYTE", typeByte},
        {"WORD", typeWord},   {"DWORD", typeDword},
        {"LWORD", typeLword}, {"TIME", typeTime},
        {"LTIME", typeLtime}, {"DATE", typeDate},
        {"LDATE", typeLdate}, {"TOD", typeTod},
        {"TIME_OF_DAY", typeTod}, {"LTOD", typeLtod},
        {"LTIME_OF_DAY", typeLtod}, {"DT", typeDt},
        {"DATE_AND_TIME", typeDt}, {"LDT", typeLdt},
        {"LDATE_AND_TIME", typeLdt}, {"CHAR", typeChar},
        {"WCHAR", typeWchar},
    };
    std::string source = "{VAR\n";
    // The source becomes one VAR block with a line per keyword, named v0, v1 and so on. Alias
    // keywords such as TIME_OF_DAY and TOD must give the very same type object.
    for (size_t i = 0; i < std::size(cases); ++i) source += "v" + std::to_string(i) + " : " + cases[i].keyword + ";\n";
    source += "END_VAR}\n";
    const HarnessResult r = compileOnly(source);
    ASSERT_TRUE(r.compiled()) << r.errorText();
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].keyword);
        Variable* v = variableOf(r, "v" + std::to_string(i));
        ASSERT_NE(v, nullptr);
        EXPECT_EQ(v->type(), cases[i].type);
    }
}

TEST(Declarations, EveryStringKeywordMakesATypeOfItsOwnThatEqualsTheOthers) {
    const HarnessResult r = compileAndRun("{VAR s1, s2 : STRING; s3 : string; w : WSTRING; END_VAR s3 := s1;}\n");
    ASSERT_TRUE(r.ok()) << r.errorText();
    Type* s1 = r.variable("s1")->type();
    Type* s3 = r.variable("s3")->type();
    // The names of one line share one type; the next STRING is another object.
    EXPECT_EQ(r.variable("s2")->type(), s1);
    EXPECT_NE(s3, s1);
    // s1 is a separate object from typeString, yet it equals s3 structurally. Its size of 256 is
    // 255 characters plus the length cell.
    EXPECT_NE(s1, typeString);
    EXPECT_TRUE(typesEqual(s1, s3));
    EXPECT_EQ(s1->size(), 256);
    EXPECT_EQ(r.variable("w")->type()->toString(), "wstring[255]");
    // Equal types need no conversion.
    EXPECT_FALSE(listsInSequence(r, {"CastStr 255 255"}));
}

TEST(Declarations, ALaterLineHidesAnEarlierNameAndBothKeepTheirStorage) {
    // The REAL line hides the INT a for lookup, but the INT keeps cell 1. So the REAL a lies at 2
    // and b at 3.
    const HarnessResult r = compileAndRun("{VAR a : INT; a : REAL; b : INT; END_VAR a := 1.5; b := 2;}\n");
    ASSERT_TRUE(r.ok()) << r.errorText();
    ASSERT_EQ(r.variable("a")->type(), typeReal);
    EXPECT_EQ(r.variable("a")->offset(), 2);
    EXPECT_EQ(r.variable("b")->offset(), 3);
    EXPECT_EQ(r.real("a"), 1.5);
    EXPECT_EQ(r.integer("b"), 2);
}

TEST(Declarations, NamesAreFoundOnlyAfterTheirLineAndTypesOnlyWhenDeclared) {
    struct Case {
        std::string source;
        std::string error;
    };
    // The missing type is reported lower-cased as 'missing'. a and A clash because names ignore
    // case. The two large capacities are out of range, while the 20-digit number does not fit 64
    // bits and fails as a literal instead.
    const Case cases[] = {
        {"{y := 1; VAR y : INT; END_VAR}\n", "t.jyx: 1.2-1.3: Undeclared variable or enumeration value 'y'."},
        {"{VAR a, A : INT; END_VAR}\n", "t.jyx: 1.6-1.16: Multiple declarations of 'a' in scope."},
        {"{VAR p : Missing; END_VAR}\n", "t.jyx: 1.10-1.17: Undeclared Identifier 'missing'"},
        {"{VAR x : INT; END_VAR x := section;}\n", "t.jyx: 1.28-1.35: Undeclared variable or enumeration value 'section'."},
        {"{VAR sx : STRING[4294967295]; END_VAR}\n", "t.jyx: 1.11-1.29: Invalid string length 4294967295"},
        {"{VAR sx : WSTRING[2147483648]; END_VAR}\n", "t.jyx: 1.11-1.30: Invalid string length 2147483648"},
        {"{VAR sx : STRING[99999999999999999999]; END_VAR}\n", "t.jyx: 1.18-1.38: Invalid literal '99999999999999999999'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source);
        const HarnessResult r = compileOnly(c.source);
        EXPECT_EQ(r.errorText(), c.error);
    }
}

// A capacity is read as its literal is written, in 64 bits: up to INT32_MAX a string
// type of that capacity, beyond it an error at the type naming the number written, never
// a capacity made of its low 32 bits.
TEST(Declarations, StringCapacitiesAreTakenAsWritten) {
    struct Case {
        std::string capacity;
        const char* error; // null: the program runs and prints the value
        const char* printed;
    };
    // STRING[2147483647] is still a valid type, but it needs 2147483647 + 1 = 2147483648 cells,
    // far beyond the 1048575 global cells.
    const Case cases[] = {
        {"0", nullptr, ""},
        {"4", nullptr, "abcd"},
        {"2147483647", "Global variables need 2147483648 cells, more than the 1048575 of global memory", ""},
        {"2147483648", "Invalid string length 2147483648", ""},
        {"4294967295", "Invalid string length 4294967295", ""},
        {"4294967296", "Invalid string length 4294967296", ""},
        {"4294967297", "Invalid string length 4294967297", ""},
        {"4294967300", "Invalid string length 4294967300", ""},
        {"9223372036854775807", "Invalid string length 9223372036854775807", ""},
        {"9223372036854775808", "Invalid string length 9223372036854775808", ""},
        {"18446744073709551615", "Invalid string length 18446744073709551615", ""},
        {"4_294_967_300", "Invalid string length 4294967300", ""},
    };
    // Every capacity is tried for both STRING and WSTRING, each with its own quote character for
    // the literal.
    for (const std::string keyword : {"STRING", "WSTRING"}) {
        const std::string quote = keyword == "STRING" ? "'" : "\"";
        for (const Case& c : cases) {
            const std::string typeText = keyword + "[" + c.capacity + "]";
            const std::string source = "{VAR sx : " + typeText + "; END_VAR sx := " + quote + "abcdefgh" + quote +
                                       "; print(sx);}\n";
            SCOPED_TRACE(source);
            const HarnessResult r = compileAndRun(source);
            if (c.error == nullptr) {
                ASSERT_TRUE(r.ok()) << r.errorText();
                EXPECT_EQ(r.output, c.printed);
                continue;
            }
            // A type error lies on the type, the memory a declaration needs on the declaration.
            const bool typeError = std::string(c.error).starts_with("Invalid");
            // The type text starts at column 11, after "{VAR sx : ", so its span ends at 11 plus
            // its length. For example, "STRING[4294967295]" has 18 characters and ends at 1.29. A
            // memory error starts at column 6, where sx begins.
            const std::string end = std::to_string(11 + typeText.size());
            EXPECT_EQ(r.errorText(), std::string("t.jyx: 1.") + (typeError ? "11" : "6") + "-1." + end + ": " + c.error);
        }
    }
}

TEST(Declarations, GlobalVariablesEndBelowTheMachinesStack) {
    // STRING[1048573] takes 1048574 cells at 1..1048574, so b lands at 1048575 = 0xFFFFF, the last
    // global cell. Adding c and e raises the total to 1048577 cells.
    HarnessResult r = compileAndRun("{VAR a : STRING[1048573]; b : INT; END_VAR b := 5;}\n");
    ASSERT_TRUE(r.ok()) << r.errorText();
    EXPECT_EQ(r.variable("b")->offset(), 0xFFFFF);
    EXPECT_EQ(r.integer("b"), 5);
    r = compileOnly("{VAR a : STRING[1048573]; b : INT;\nc, e : INT; END_VAR}\n");
    EXPECT_EQ(r.errorText(), "t.jyx: 2.1-2.11: Global variables need 1048577 cells, more than the 1048575 of global memory");
}

TEST(Declarations, NamesAreCaseInsensitiveAndTenKeywordsMayBeNames) {
    // The names are matched in any spelling: COUNT, Count and count all reach one variable.
    HarnessResult r = compileAndRun("{VAR Count, xor, x : INT; END_VAR COUNT := 4; XOR := 5; X := count * Xor;}\n");
    ASSERT_TRUE(r.ok()) << r.errorText();
    EXPECT_EQ(r.integer("x"), 20);

    // In mod := i + q MOD 2 + b, MOD binds tighter than +, giving 1 + (2 MOD 2) + 3 = 4.
    r = compileAndRun("{VAR I, q, B, w, L, OR, and, Mod : INT; END_VAR\n"
                      "i := 1; Q := 2; b := 3; W := 4; l := 5; or := 6; AND := 7; mod := i + q MOD 2 + b;}\n");
    ASSERT_TRUE(r.ok()) << r.errorText();
    const std::pair<std::string, int64_t> values[] = {{"i", 1}, {"q", 2}, {"b", 3},   {"w", 4},
                                                      {"l", 5}, {"or", 6}, {"and", 7}, {"mod", 4}};
    for (const auto& [name, value] : values) EXPECT_EQ(r.integer(name), value) << name;

    // Other keywords, single letters among them, are no names.
    for (const char* keyword : {"D", "H", "M", "S", "MS", "TO"}) {
        SCOPED_TRACE(keyword);
        r = compileOnly(std::string("{VAR ") + keyword + " : INT; END_VAR}\n");
        EXPECT_FALSE(r.compiled());
    }
}

TEST(Declarations, BlockModifiersAndAccessSpecifiersGiveFlagsAndAccess) {
    struct Case {
        std::string block;
        int32_t flags;
        VariableAccess access;
    };
    // CONSTANT sets 1, RETAIN 2, NON_RETAIN 4, R_EDGE 0x400 and F_EDGE 0x800, and they combine by
    // bits: RETAIN with F_EDGE gives 0x802. Access defaults to INTERNAL.
    const Case cases[] = {
        {"VAR v : INT; END_VAR", 0, VariableAccess::INTERNAL},
        {"VAR CONSTANT v : INT; END_VAR", 1, VariableAccess::INTERNAL},
        {"VAR RETAIN v : INT; END_VAR", 2, VariableAccess::INTERNAL},
        {"VAR NON_RETAIN v : INT; END_VAR", 4, VariableAccess::INTERNAL},
        {"VAR PUBLIC v : INT; END_VAR", 0, VariableAccess::PUBLIC},
        {"VAR PROTECTED v : INT; END_VAR", 0, VariableAccess::PROTECTED},
        {"VAR PRIVATE v : INT; END_VAR", 0, VariableAccess::PRIVATE},
        {"VAR INTERNAL v : INT; END_VAR", 0, VariableAccess::INTERNAL},
        {"VAR CONSTANT PUBLIC v : INT; END_VAR", 1, VariableAccess::PUBLIC},
        {"VAR v : BOOL R_EDGE; END_VAR", 0x400, VariableAccess::INTERNAL},
        {"VAR RETAIN PRIVATE v : BOOL F_EDGE; END_VAR", 0x802, VariableAccess::PRIVATE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.block);
        const HarnessResult r = compileOnly("{" + c.block + "}\n");
        ASSERT_TRUE(r.compiled()) << r.errorText();
        Variable* v = variableOf(r, "v");
        ASSERT_NE(v, nullptr);
        EXPECT_EQ(v->flags(), c.flags);
        EXPECT_EQ(v->access(), c.access);
    }
    // F_EDGE on a line of two names gives both names the flag and the BOOL type. e2 still follows
    // e1 at offset 2.
    const HarnessResult r = compileOnly("{VAR e1, e2 : BOOL F_EDGE; END_VAR}\n");
    ASSERT_TRUE(r.compiled()) << r.errorText();
    for (const char* name : {"e1", "e2"}) {
        EXPECT_EQ(r.variable(name)->type(), typeBool);
        EXPECT_EQ(r.variable(name)->flags(), 0x800);
    }
    EXPECT_EQ(r.variable("e2")->offset(), 2);
}

// The records of the direct addresses in the tree, in source order.
std::vector<Variable*> directRecords(const HarnessResult& r) {
    // The tree is walked depth-first with an explicit stack rather than recursion. Children are
    // pushed last to first so they pop in source order, and null children are skipped.
    std::vector<Variable*> records;
    std::vector<Parser::AstNode*> pending{r.parser()->root};
    while (!pending.empty()) {
        Parser::AstNode* node = pending.back();
        pending.pop_back();
        if (node->nonterminal() == AstNode_direct_variable::nonterminal)
            records.push_back(node->attributes<AstNode_direct_variable>().directVariable);
        for (size_t i = node->childCount(); i-- > 0;)
            if (Parser::AstNode* child = node->childNode(i)) pending.push_back(child);
    }
    return records;
}

TEST(Declarations, AddressedLinesBuildTheirRecordAndDeclareNothing) {
    // Only three records are expected from four addressed lines, because the z line with '*'
    // yields none. A line without a size letter records '\0'. 4294967298 = 2^32 + 2 is kept as its
    // low 32 bits, 2.
    HarnessResult r = compileAndRun("{VAR AT %Q W 4 : WORD; z AT %I * : INT; y AT %M 7 : INT; AT %I X 1 . 4294967298 . 3 : BOOL;\n"
                                    "k : INT; END_VAR k := 5;}\n");
    ASSERT_TRUE(r.ok()) << r.errorText();
    EXPECT_EQ(r.variable("z"), nullptr);
    EXPECT_EQ(r.variable("y"), nullptr);
    // Nothing took storage before k.
    EXPECT_EQ(r.variable("k")->offset(), 1);
    const std::vector<Variable*> records = directRecords(r);
    ASSERT_EQ(records.size(), 3u);
    struct Expected {
        char location;
        char size;
        std::vector<int32_t> parts;
    };
    const Expected expected[] = {{'q', 'w', {4}}, {'m', '\0', {7}}, {'i', 'x', {1, 2, 3}}};
    for (size_t i = 0; i < records.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(records[i]->isDirect());
        EXPECT_EQ(records[i]->location(), expected[i].location);
        EXPECT_EQ(records[i]->sizeLetter(), expected[i].size);
        EXPECT_EQ(records[i]->addressParts(), expected[i].parts);
        EXPECT_EQ(records[i]->memory(), nullptr);
        EXPECT_EQ(records[i]->access(), VariableAccess::INTERNAL);
    }
    // An addressed line declares no name, so the later use of z is reported as undeclared,
    // spanning only the name z.
    r = compileOnly("{VAR AT %Q W 4 : WORD; z AT %I * : INT; END_VAR z := 1;}\n");
    EXPECT_EQ(r.errorText(), "t.jyx: 1.49-1.50: Undeclared variable or enumeration value 'z'.");
}

TEST(Declarations, LongDeclarationListsNeedNoNativeRecursion) {
    // 50,000 lines would go 50,000 frames deep in any walk that recursed once per line. v0 lies at
    // 1, so v49999 lies at 50000.
    constexpr int kLines = 50'000;
    std::string source = "{VAR\n";
    // Roughly 16 characters are reserved per generated line, so the string is not reallocated
    // again and again while it grows.
    source.reserve(kLines * 16);
    for (int i = 0; i < kLines; ++i) source += "v" + std::to_string(i) + " : INT;\n";
    source += "END_VAR\nv0 := 3; v49999 := v0 + 1;}\n";
    HarnessResult r = compileAndRun(source);
    ASSERT_TRUE(r.ok()) << r.errorText();
    EXPECT_EQ(r.integer("v0"), 3);
    EXPECT_EQ(r.integer("v49999"), 4);
    EXPECT_EQ(r.variable("v49999")->offset(), kLines);

    // One line of many names, and many blocks of one line each.
    source = "{VAR w0";
    for (int i = 1; i < kLines; ++i) source += ", w" + std::to_string(i);
    // One line carries 50,000 LREAL names followed by 5,000 one-line blocks. w49999 at 50000 shows
    // each LREAL name takes one cell, starting at 1.
    source += " : LREAL; END_VAR\n";
    for (int i = 0; i < kLines / 10; ++i) source += "VAR b" + std::to_string(i) + " : INT; END_VAR\n";
    source += "w0 := 1.5; b0 := 2;}\n";
    r = compileAndRun(source);
    ASSERT_TRUE(r.ok()) << r.errorText();
    EXPECT_EQ(r.real("w0"), 1.5);
    EXPECT_EQ(r.integer("b0"), 2);
    EXPECT_EQ(r.variable("w49999")->offset(), kLines);
}

} // namespace
} // namespace Karsto::test
