// G-code blocks from source to the recording processor: words, skip levels, values and
// G-code expressions, their errors, and sizes that only an iterative walk survives.

#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "evaluator_test_support.h"
#include "frontend/ast_arena.h"
#include "frontend/jyx_parser.h"
#include "support/corpus.h"

namespace Karsto::test {
namespace {

using Lines = std::vector<std::string>;

TEST(GcodeBlocks, WordsAreRecordedInSourceOrderWithTheirValues) {
    const HarnessResult r = compileAndRun("N10 G1 X10 Y-5.5\n");
    ASSERT_TRUE(r.ok()) << r.errorText();
    ASSERT_EQ(r.blocks.size(), 1u);
    EXPECT_EQ(r.blocks[0].skipLevel, -1);
    EXPECT_EQ(blockText(r.blocks[0]), "n=10 g=1 x=10 y=-5.5");
    // Four LREAL constants, the last one negated, then the block.
    const Lines listing = listingLines(r);
    ASSERT_EQ(listing.size(), 12u);
    Lines kinds;
    for (auto line = listing.begin() + 1; line != listing.begin() + 7; ++line) kinds.push_back(line->substr(0, line->find(' ')));
    EXPECT_EQ(kinds, (Lines{"ConstLreal", "ConstLreal", "ConstLreal", "ConstLreal", "NegLreal", "Gcode"}));
    EXPECT_EQ(listing[6], "Gcode 4");
    // The block's span runs from its first word to its line end.
    EXPECT_EQ(r.blocks[0].span.toString(), "t.jyx: 1.1-1.19");
    EXPECT_EQ(r.sp, kStackBottom);
}

// The program as lines of its listing, each item with its span, labels counted from the
// first id of this compile (ids are numbered by the process); or the error.
Lines programOf(const std::string& source, HarnessOptions options, bool compact) {
    options.compactLiteralBlocks = compact;
    const int32_t first = Label().id() + 1;
    const HarnessResult r = compileOnly(source, options);
    if (!r.compiled()) return Lines{r.errorText()};
    const std::regex label("Label ([0-9]+)");
    Lines lines;
    for (int64_t i = 0; i < r.linked().size(); ++i) {
        const CodeItem* item = r.linked().item(i);
        std::string text = item->toString();
        std::string renumbered;
        auto from = text.cbegin();
        for (std::sregex_iterator it(text.begin(), text.end(), label), end; it != end; ++it) {
            const int32_t id = std::stoi(it->str(1)) - first;
            renumbered.append(from, text.cbegin() + it->position()).append("Label #" + std::to_string(id));
            from = text.cbegin() + it->position() + it->length();
        }
        lines.push_back(renumbered.append(from, text.cend()) + " @ " + item->span().toString());
    }
    return lines;
}

// The compile driver evaluates the program's statements and declarations as they are
// parsed, compiles blocks of numbers without walks and drops their trees; the program
// must be the one the two walks over the whole tree make. Every corpus program and a few
// sources aimed at the edges compile to the same listing, item by item with spans and
// label ids, or fail with the same error, either way. The long source reaches past the
// parser's first storage blocks, where a block's words may straddle two of them.
TEST(GcodeBlocks, BlocksCompiledWhileParsedGiveTheWalksProgram) {
    const auto program = programOf;
    std::string longSource;
    for (int i = 0; i < 12000; ++i)
        longSource += (i % 10 == 0 ? "N" + std::to_string(i) + " " : std::string()) + "G1 X" + std::to_string(i % 97) +
                      " Y-" + std::to_string(i % 13) + ".5" + (i % 7 == 0 ? " Z=" + std::to_string(i) : "") + "\n";
    std::vector<std::pair<std::string, HarnessOptions>> sources = {
        {"N10 G1 X10 Y-5.5 Z1\n/ G2 X-.5 I-1_0.25\n/3 G1 X1\nG1 X=1 Y2\nG0 X{1} Y2\n\nM30\n", {}},
        {"G1 X1e999 Z1\n", {}},
        {"G0 X1\nG1 X2 Y-1e999\n", {}},
        {"G1 X1\nG1 X1 }\n", {}},
        // Lines read straight from the text after a run, and their neighbours that are not.
        {"N10 G1 X1 Y-2\n/ G1 X2\n(c) G1 X3 Y4 (d)\nG1 X4\r\nG1 x5.5 y-.5 z6.\n\nG1 X 7 Y - 8\nG1 X1e2\n"
         "G1 X=3\nG1 X9\nG1 X10 // c\nG1 X11\tY12 \nG1 X1_000\nG1 X0012 Y.25\n  G1 X13\n\r\n\nG1 X14\r"
         "G1 XY1\nG1 X1 R2\nG1 X1 Q2\nG1 X1.2.3\nM30",
         {}},
        {"G0 X1\nG1 X2\nG1 X3 }\nG1 X4\n", {}},
        {"G0 X1\nG1 X2\nG1 X" + std::string(400, '9') + "\nG1 X4\n", {}},
        // Numbers out of range: too long for a plain line, or an expression's.
        {"G0 X1\nG1 X2\nG1 X0." + std::string(330, '0') + "1\nG1 X4\n", {}},
        {"G0 X1\nG1 X2\nG1 X=-1.5e-999 Y2\n", {}},
        {"G0 X1\nG1 X2\n{ x := 1; }\nG1 X3\nG1 X4\n", {}},
        {"{ VAR i : INT; END_VAR FOR i := 1 TO 3 DO }\nG1 X1 Y-2\n{ END_FOR; }\nG1 X=i\n", {}},
        // Statements and declarations in turn: labels of both walks, errors of either.
        {"{FUNCTION f : INT VAR_INPUT a : INT; END_VAR IF a > 0 THEN f := 1; END_IF END_FUNCTION\n"
         "VAR r : REF_TO INT; k : INT; END_VAR r ?= REF(k); IF f(2) > 0 THEN k := 3; END_IF\n"
         "FUNCTION g : INT g := f(1); END_FUNCTION WHILE k > 0 DO k := k - 1; END_WHILE}\nG1 X{g()}\n",
         {}},
        {"G1 X1\n{ x := 1; }\nG1 X2\n{ VAR y : INT; y : REAL; END_VAR }\nG1 X3\n", {}},
        {"G1 X1\n{ x := 1; }\nG1 X2\n{ VAR y : INT; END_VAR }\nG1 X=y\n", {}},
        {"G1 X1\n{ VAR y : nosuchtype; END_VAR }\n{ x := 1; }\nG1 X2\n", {}},
        {"G1 X1\n{ x := 1; }\nG1 X2 )\n", {}},
        {"{ VAR y : nosuchtype; END_VAR }\nG1 X2 )\n", {}},
        {"{ VAR a : LREAL := 2.0; END_VAR }\nG1 X{a + 1} Y{a * 2}\n(* c *)\nG1 X1\nG1 X2\n/ G1 X{a}\nG1 X3\n", {}},
        {longSource, {}},
    };
    const std::string corpus = VORDASH_TEST_DATA_DIR "/programs";
    for (const std::string& file : corpusFiles(corpus)) {
        CorpusCase corpusCase = readCorpusCase(corpus, file);
        sources.emplace_back(std::move(corpusCase.source), std::move(corpusCase.options));
    }
    for (const auto& [source, options] : sources) {
        SCOPED_TRACE(source.substr(0, 80));
        const Lines walked = program(source, options, false);
        ASSERT_FALSE(walked.empty());
        EXPECT_EQ(program(source, options, true), walked);
    }
    // And the words really went: well under half of the nodes stays.
    HarnessOptions compact;
    compact.compactLiteralBlocks = true;
    const HarnessResult walked = compileOnly(longSource);
    const HarnessResult compacted = compileOnly(longSource, compact);
    ASSERT_TRUE(walked.compiled() && compacted.compiled());
    EXPECT_LT(compacted.parser()->nodeArena->nodeCount() * 2, walked.parser()->nodeArena->nodeCount());
}

// After the program's first element, a line of words whose values are numbers or names,
// numbers and + - * / in braces, with any skip mark and comments, or an empty line, is
// compiled straight from its text; the program is the walks' all the same. Each case
// counts the lines taken that way: a line the reader leaves to the parse (a construct it
// does not read, or one that spans lines) must still compile alike or fail alike.
TEST(GcodeBlocks, LinesReadFromTheirTextGiveTheWalksProgram) {
    const std::string head = "{VAR a : LREAL := 2.5; k : INT := 3; i : INT; txt : STRING; END_VAR}\n";
    struct Case {
        std::string lines;
        int64_t fromText; // the empty line after the declarations included
    };
    const Case cases[] = {
        {"G1 X{a + 1} Y{a * 2 - k / 2} Z{1.5}\n", 2},
        {"G1 X{a - k - 1} Y{a * k / 2 + a} Z{k / 2 * a - 1.25 * k}\nG1 X{ a }Y{k}\n", 3},
        {"G1 X1 (c) Y{a}\nG1 X2 (* c (* d *) *)\nG1 X3 // c\n(c)\n  \n\t(* e *) // f\n", 7},
        {"/ G1 X4\n/7 G1 X{a}\n/ 8 G1 X-1 Y - 2\nN10 G1 X5 F1_000 Z1e-3\nG1 Q 5 X{a}\n", 6},
        {"G1 X{k * k * k * k * k * k * k * k * k * k}\nG1 X{TRUE}\n", 2},
        // A name read again, in any case, and after an element that shadows it or makes
        // it ambiguous: each line sees the scopes in force where it stands.
        {"G1 X{a + A} Y{K * a}\nG1 X{k} Y{A}\n{VAR a : INT := 7; END_VAR}\nG1 X{a + 1} Y{A}\n", 5},
        {"G1 X{a}\n{TYPE e : (a, z); END_TYPE}\nG1 X1\nG1 X{a + 1}\n", 4},
        // Names and operations made again at other spans, for other type pairs and kinds
        // of literal, and a constant's name.
        {"G1 X{a + 1} Y{a + 2.5} Z{k + 1}\nG1 X{a + 1} Y{k + 2.5} Z{k * a}\nG1 X{k + 1}  Y{a+1}\n", 4},
        {"G1 X{a}\n{VAR CONSTANT c : INT := 4; END_VAR}\nG1 X{c + a}\nG1 X{c * 2} Y{c}\n", 5},
        // Literals the plain reading does not take, made at their places all the same, and
        // one out of range, which the walks report.
        {"G1 X{a + 1.5E3} Y{1_000 + a} Z{k * 2.5e-1}\nG1 X{a - 0.25}\n", 3},
        {"G1 X{a + 99999999999999999999}\n", 1},
        {"G1 X{a + 1.0e400}\n", 1},
        {"G1 X{a + 1.5} Y{k * 2.5e-1}\nG1 X{a + 2.5} Y{k * 2.5e-400}\n", 2},
        // A line of more tokens than a line's first buffer holds, then a short one.
        {"G1 X{a" + [] {
             std::string terms;
             for (int i = 0; i < 100; ++i) terms += " + a";
             return terms;
         }() + "}\nG1 X{k}\n",
         3},
        // Line ends of either kind, alone or in pairs.
        {"G1 X{a}\r\nG1 X{a + 1}\rG1 X{k}\n\rG1 X{a * 2}\r\n", 5},
        // Every expression: signs, parentheses, keywords that name variables, G-code
        // expressions after "=", calls, MOD.
        {"G1 X{-a}\nG1 X{(a)}\nG1 X=a\nG1 X{i}\nG1 X{ABS(a)}\nG1 X{k MOD 2}\nG1 X{a}{+a}\n", 8},
        // Left to the parse: a value or a comment over two lines, a line that leaves the
        // G-code and braces, a syntax error, the last line without its end.
        {"G1 X{a}{a}\nG1 X{a\n+1}\nG1 X (c\n) Y1\nG1 X{a} !k := 1;\nG1 X{k + }\nG1 X{a}", 1},
        // Errors: the parse and the walks report them.
        {"G1 X{zz}\n", 1},
        {"G1 X{txt}\n", 1},
        {"G1 X{a + txt}\n", 1},
        {"G1 X{a} Y2 Z{a * zz}\n", 1}, // a later word fails
        {"/99999999999999999999 G1 X1\n", 1},
        {"/\nG1 X1\n", 1},
        {"/6545454454\nG1 X1\n", 1}, // a level too long for a kept line, and no word
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lines);
        const std::string source = head + c.lines;
        const Lines walked = programOf(source, {}, false);
        EXPECT_EQ(programOf(source, {}, true), walked);
        HarnessOptions compact;
        compact.compactLiteralBlocks = true;
        const HarnessResult r = compileOnly(source, compact);
        ASSERT_NE(r.parser(), nullptr);
        EXPECT_EQ(r.parser()->linesFromText, c.fromText);
    }
}

// Braced words of every shape, and G-code expressions after "=", read from their line's
// tokens against the same lines parsed and walked: the same listing item by item (spans
// and label ids included), the same recorded blocks, or the same error. A word the line
// reader takes is taken in every position of a block (first, between plain words, last,
// after a skip mark and comments), with the name memos made on the first line; one it
// leaves to the parse (a method call, a dereference, a string) still compiles alike.
TEST(GcodeBlocks, BracedWordsOfEveryShapeGiveTheWalksProgram) {
    const std::string head =
        "{VAR base : LREAL := 0.5; k : LREAL := 2.0; dz : LREAL := 0.1; n : DINT := 3; i : INT := 1;\n"
        "  x : LREAL := 1.5; q : LREAL := 2.5; b : BOOL := TRUE; w : WORD := 16#F0; r : REAL := 1.25;\n"
        "  arr : ARRAY[0..9] OF LREAL := [10(1.5)]; grid : ARRAY[1..3, 1..4] OF INT; t : TIME := T#1s;\n"
        "  txt : STRING := 'ab'; END_VAR}\n"
        "{TYPE Pt : STRUCT x : LREAL := 0.25; y : LREAL := 0.5; END_STRUCT; Mode : (idle, cutting, hold := 5);\n"
        "  END_TYPE}\n"
        "{VAR p : Pt; pts : ARRAY[0..3] OF Pt; md : Mode := cutting; pp : REF_TO Pt; END_VAR}\n"
        "{FUNCTION twice : LREAL VAR_INPUT v : LREAL; END_VAR twice := v * 2.0; END_FUNCTION}\n"
        "{FUNCTION scale : LREAL VAR_INPUT v, f : LREAL; END_VAR scale := v * f; END_FUNCTION}\n"
        "{FUNCTION split : LREAL VAR_INPUT v : LREAL; END_VAR VAR_OUTPUT rest : LREAL; END_VAR\n"
        "  rest := v - 1.0; split := v + 1.0; END_FUNCTION}\n"
        "{FUNCTION four : LREAL four := 4.0; END_FUNCTION}\n"
        "{CLASS Counter VAR acc : LREAL := 3.0; END_VAR METHOD PUBLIC get : LREAL get := acc; END_METHOD\n"
        "  END_CLASS}\n"
        "{VAR c : Counter; END_VAR pp := REF(p);}\n";
    struct Case {
        std::string word; // a whole word: its letter, then its value
        bool taken;       // by the line reader, or left to the parse
    };
    const Case cases[] = {
        // signs, parentheses, the arithmetic
        {"X{base + 5}", true}, {"X{5 * k / 2.0}", true}, {"X{-0.27 - dz + 0.5}", true}, {"X{-5.5}", true},
        {"X{-base}", true}, {"X{+base}", true}, {"X{base - -5}", true}, {"X{(base + 5) * 2}", true},
        {"X{((base - 1) * (k + 2))}", true}, {"X{-(base + 1)}", true}, {"X{-(-base)}", true},
        {"X{base + k * 2 - dz / 4 + 1}", true}, {"X{k ** 2 ** 2}", true}, {"X{n MOD 4}", true},
        {"X{i / 2 + n}", true}, {"X{r * 2}", true}, {"X{- -base}", false},
        // comparisons and logic, through a conversion
        {"X{BOOL_TO_INT(base < 1.0)}", true}, {"X{BOOL_TO_INT(NOT flag AND base >= 0.0)}", false},
        {"X{BOOL_TO_INT(NOT b AND base >= 0.0)}", true}, {"X{BOOL_TO_INT(b OR base <> 1.0 XOR k = 2.0)}", true},
        {"X{BOOL_TO_INT(b & k > dz)}", true}, {"X{BOOL_TO_INT(base <= k)}", true},
        {"X{WORD_TO_INT(w AND 16#0F)}", true},
        // calls of built-in and user functions, formal arguments
        {"X{SQRT(k)}", true}, {"X{MIN(base, 5.0)}", true}, {"X{MAX(1, 2, n)}", true}, {"X{ABS(dz - 1.0)}", true},
        {"X{SEL(b, 1.0, 2.0)}", true}, {"X{LIMIT(dz, base, k)}", true}, {"X{DINT_TO_LREAL(n) / 3.0}", true},
        {"X{INT_TO_LREAL(TO_INT(md))}", true}, {"X{twice(base)}", true}, {"X{scale(base, 2.0)}", true},
        {"X{scale(v := base, f := k)}", true}, {"X{scale(v := base)}", true}, {"X{split(v := base, rest => dz)}", true}, {"X{four()}", true},
        {"X{twice(twice(base) + 1)}", true},
        // array elements, members, enumeration values
        {"X{arr[i]}", true}, {"X{arr[i + 1] - base}", true}, {"X{grid[2, 3]}", true}, {"X{p.x}", true},
        {"X{pts[i].y + p.y}", true}, {"X{INT_TO_LREAL(TO_INT(Mode#hold))}", true}, {"X{arr[12]}", true},
        // literals
        {"X{LREAL#1.5}", true}, {"X{INT#5 * i}", true}, {"X{DINT#-5}", true}, {"X{INT#+3}", true},
        {"X{16#FF + base}", true}, {"X{2#1010 + 8#17}", true}, {"X{1.5E3 * dz}", true}, {"X{1_000}", true},
        {"X{WORD_TO_INT(WORD#16#FF)}", true}, {"X{BOOL_TO_INT(BOOL#1)}", true}, {"X{BOOL_TO_INT(TRUE)}", true},
        {"X{BOOL_TO_INT(T#2s > t)}", true}, {"X{BOOL_TO_INT(t * LREAL#2.0 > T#1s)}", true},
        // names of one letter that are keywords elsewhere
        {"X{i}", true}, {"X{x}", true}, {"X{q}", true}, {"X{b AND b}", false}, {"X{BOOL_TO_INT(b)}", true},
        // G-code expressions and Structured Text after "="
        {"X=base", true}, {"X=-base", true}, {"X=base*2+k", true}, {"X=-5", true}, {"X=i*2-n", true},
        {"X={SQRT(k) + 1}", true},
        // left to the parse
        {"X{c.get()}", false}, {"X{pp^.x}", false}, {"X{LEN(txt)}", true}, {"X{LEN('abc')}", false},
        // errors, which the parse and the walks report
        {"X{zz}", false}, {"X{twice(1, 2)}", false}, {"X{twice(txt)}", false}, {"X{grid[1, 2, 3]}", false},
        {"X{txt}", false}, {"X{b}", false}, {"X{REF(base)}", false}, {"X{THIS}", false}, {"X{p.z}", false},
        {"X{arr.x}", false}, {"X{base[1]}", false}, {"X{Mode#none}", false}, {"X{nosuch(1)}", false},
        {"X{99999999999999999999}", false}, {"X{1.0e-310}", false}, {"X{base * 1.0e999}", false},
        {"X=1e999", false}, {"X{LIMIT(0.0, base, 1.0)}", false},
        {"X{split(base, rest => dz)}", false}, {"X=md", true}, {"X=zz", false}, {"X{k +}", false},
        // run-time errors at the word's place
        {"X{i / (n - 3)}", true}, {"X{arr[n * 4]}", true},
    };
    const auto lines = [](const std::string& word) {
        return "G1 " + word + " Y-1\nN10 G1 X2 Y" + word.substr(1) + " Z-3\n/2 (c) G1 X4 " + word +
               " (* d *) Y{k}\n";
    };
    HarnessOptions compact;
    compact.compactLiteralBlocks = true;
    const int64_t plain = compileOnly(head + lines("X7"), compact).parser()->linesFromText;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.word);
        const std::string source = head + lines(c.word);
        const Lines walked = programOf(source, {}, false);
        EXPECT_EQ(programOf(source, {}, true), walked);
        const HarnessResult walkedRun = compileAndRun(source);
        const HarnessResult read = compileAndRun(source, compact);
        EXPECT_EQ(read.errorText(), walkedRun.errorText());
        EXPECT_EQ(read.blocksText(), walkedRun.blocksText());
        EXPECT_EQ(read.steps, walkedRun.steps);
        ASSERT_NE(read.parser(), nullptr);
        if (c.taken)
            EXPECT_EQ(read.parser()->linesFromText, plain);
        else
            EXPECT_LT(read.parser()->linesFromText, plain);
    }
}

TEST(GcodeBlocks, SkipLevelsAndLetters) {
    struct Case {
        std::string source;
        std::string block;
    };
    const Case cases[] = {
        {"G0 X1\n", "g=0 x=1"},
        {"/ G0 X1\n", "/0 g=0 x=1"},
        {"/12 G0 X1\n", "/12 g=0 x=1"},
        {"/4294967299 G0 X1\n", "/3 g=0 x=1"}, // the low 32 bits
        {"g01 x2 Z3\n", "g=1 x=2 z=3"},
        {"G1 X.5 Y1_000 Z2.5e3\n", "g=1 x=0.5 y=1000 z=2500"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source);
        const HarnessResult r = compileAndRun(c.source);
        ASSERT_TRUE(r.ok()) << r.errorText();
        EXPECT_EQ(r.blocksText(), c.block + "\n");
    }
    const HarnessResult r = compileOnly("/18446744073709551616 G0 X1\n");
    EXPECT_EQ(r.errorText(), "t.jyx: 1.1-1.22: Invalid literal '18446744073709551616'");
}

TEST(GcodeBlocks, ExpressionsComputeInTheCommonTypeOfTheirOperands) {
    struct Case {
        std::string source;
        std::string block;
    };
    const Case cases[] = {
        {"G1 X=R2*4-1\n", "g=1 x=5"},
        {"G1 X=a/b+0.5\n", "g=1 x=3.5"}, // INT division first
        {"G1 X=-a\n", "g=1 x=-7"},
        {"G1 X=a-b*2-1 Y=-r2/-2\n", "g=1 x=2 y=0.75"},
        {"G1 X=A*B Y=a/2\n", "g=1 x=14 y=3.5"},
        {"G1 X=1.5\n", "g=1 x=1.5"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source);
        const HarnessResult r = compileAndRun(c.source, withHostExternals());
        ASSERT_TRUE(r.ok()) << r.errorText();
        EXPECT_EQ(r.blocksText(), c.block + "\n");
        EXPECT_EQ(r.sp, kStackBottom);
    }
    const HarnessResult r = compileAndRun("G1 X=a/b+0.5\n", withHostExternals());
    const Lines listing = listingLines(r);
    auto position = [&listing](const std::string& item) {
        for (size_t i = 0; i < listing.size(); ++i)
            if (listing[i].starts_with(item)) return i;
        return listing.size();
    };
    EXPECT_LT(position("DivInt"), position("CastIntLreal"));
    EXPECT_LT(position("CastIntLreal"), position("AddLreal"));
}

TEST(GcodeBlocks, ValuesThatAreNoNumberFailWithThePlaceOfTheirConstruct) {
    struct Case {
        std::string source;
        std::string error;
    };
    const Case cases[] = {
        {"G1 X=f\n", "t.jyx: 1.5-1.7: Invalid implicit conversion from type 'bool' to 'lreal'."},
        {"G0 Y=zz\n", "t.jyx: 1.6-1.8: Undeclared variable or enumeration value 'zz'."},
        {"G0 Y=2*zz\n", "t.jyx: 1.8-1.10: Undeclared variable or enumeration value 'zz'."},
        {"G1 X=f+1\n", "t.jyx: 1.6-1.9: Types 'bool' and 'lreal' can not be combined"},
        {"G1 X=-f\n", "t.jyx: 1.6-1.8: Operation Neg is not overloaded for given type."},
        {"G1 X=f*f\n", "t.jyx: 1.6-1.9: Operation Mul is not overloaded for given type."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source);
        const HarnessResult r = compileOnly(c.source, withHostExternals());
        EXPECT_EQ(r.errorText(), c.error);
    }
}

TEST(GcodeBlocks, AStructuredTextValueIsConvertedAtThePlaceOfItsExpression) {
    HarnessResult r = compileAndRun("G1 X{2} Y{-0.5}\n");
    ASSERT_TRUE(r.ok()) << r.errorText();
    EXPECT_EQ(r.blocksText(), "g=1 x=2 y=-0.5\n");
    r = compileOnly("G1 X{TRUE}\n");
    ASSERT_TRUE(r.compileError.has_value());
    EXPECT_EQ(r.compileError->text, "t.jyx: 1.6-1.10: Invalid implicit conversion from type 'bool' to 'lreal'.");
}

TEST(GcodeBlocks, DivisionByZeroStopsTheRunAtTheBlock) {
    HarnessOptions options = withHostExternals();
    options.externals[2].value = 0; // b
    const HarnessResult r = compileAndRun("G0 X1\nG1 X=a/b\n", options);
    ASSERT_TRUE(r.compiled()) << r.errorText();
    ASSERT_TRUE(r.runError.has_value());
    EXPECT_EQ(r.runError->text, "t.jyx: 2.6-2.9: Division by zero");
    EXPECT_EQ(r.blocksText(), "g=0 x=1\n");
}

// Under AddressSanitizer on the default stack: nothing on the way recurses per line or
// per operand.
TEST(GcodeBlocks, LongProgramsNeedNoNativeRecursion) {
    std::string lines;
    for (int i = 0; i < 200000; ++i) lines += "G1 X1\n";
    const HarnessResult r = compileAndRun(lines);
    ASSERT_TRUE(r.ok()) << r.errorText();
    EXPECT_EQ(r.blocks.size(), 200000u);
    EXPECT_EQ(r.sp, kStackBottom);
}

TEST(GcodeBlocks, LongExpressionsNeedNoNativeRecursion) {
    std::string sum = "G1 X=1";
    for (int i = 1; i < 100000; ++i) sum += "+1";
    const HarnessResult r = compileAndRun(sum + "\n");
    ASSERT_TRUE(r.ok()) << r.errorText();
    ASSERT_EQ(r.blocks.size(), 1u);
    EXPECT_EQ(blockText(r.blocks[0]), "g=1 x=100000");
}

} // namespace
} // namespace Karsto::test
