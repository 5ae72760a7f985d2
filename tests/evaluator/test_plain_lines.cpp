// Plain G-code lines kept as their text and read as they run must do exactly what their
// compiled items do: the same blocks with the same values and spans, the same steps and
// stack, the same errors at the same places, the same NC commands.

#include <gtest/gtest.h>

#include <cstdint>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "core/code.h"
#include "core/stackmachine_interpreter.h"
#include "evaluator_test_support.h"

namespace Karsto::test {
namespace {

HarnessOptions plainOptions(bool fromText, HarnessOptions options = {}) {
    options.compactLiteralBlocks = true;
    options.plainLinesFromText = fromText;
    return options;
}

std::string spanText(const SourceSpan& span) {
    if (!span.valid) return "(none)";
    return span.toString() + " [" + std::to_string(span.begin.offset) + "," + std::to_string(span.end.offset) + " in " +
           std::to_string(span.begin.inputOffset) + "," + std::to_string(span.end.inputOffset) + "]";
}

// Everything a run shows, as lines.
std::vector<std::string> outcomeOf(const HarnessResult& r) {
    std::vector<std::string> lines;
    if (r.compileError) lines.push_back("compile: " + r.compileError->text + " " + spanText(r.compileError->span));
    if (r.runError) lines.push_back("run: " + r.runError->text + " " + spanText(r.runError->span));
    for (const FakeProcessor::Block& block : r.blocks) lines.push_back(blockText(block) + " @ " + spanText(block.span));
    for (const std::string& line : r.ncLines) lines.push_back("nc: " + line);
    for (const std::string& line : r.logLines) lines.push_back("log: " + line);
    lines.push_back("output: " + r.output);
    lines.push_back("steps " + std::to_string(r.steps) + " sp " + std::to_string(r.sp));
    return lines;
}

int64_t keptRuns(const HarnessResult& r) { return r.compiled() ? plainLinesItems(r.linked()) : 0; }

struct Case {
    std::string source;
    int64_t items; // instructions of plain lines the compile makes
};

// The program's first line is parsed token by token; the plain lines after it are read
// from the text, and lines parted by anything but blanks start a new instruction.
const Case kCases[] = {
    {"N10 G1 X1 Y-2\nG1 X2 Y3\nG1 X-3.5 Y.25 Z-0\nG0 X4. Y007\n", 1},
    {"G0 X0\r\nG1 X1\r\nG1 X2\rG1 X3\n\n\nG1 X4\r\n", 1},
    {"G0 X0\n  G1 X1 \t\n\tG1\tX2\nG1 X - 3\nG1X4Y5\n", 1},
    {"G0 X0\nG1 X1\nG1 X1.5\n(c) G1 X2\nG1 X3\nG1 X4\n", 1},
    {"G0 X0\nG1 X1\nG1 X2\nG1 X123456789012345678\nG1 X3\nG1 X12345678901234567\n", 2},
    {"G0 X0\nG1 X1\nG1 X1.5\nG1 X=2\nG1 X3\nG1 X4\nG1 X5\n", 1},
    {"G0 X0\nG1 X1\nG1 X1e2\nG1 X3\nG1 X4 // c\nG1 X5\n/ G1 X6\nG1 X7\nG1 X8", 1},
    {"G0 X0\nG1 X1\nG1 X0.1 Y0.300000000000004 Z9007199254740993\nG1 X.5 Y5. Z-00000000000000001\n", 1},
    // Block lines read from their tokens (words in braces) join the run as their template's
    // items, and so do empty lines (blanks, comments, line ends) and skip marks; a line
    // whose items leave the run's place (a call) ends it.
    {"{ VAR a : LREAL := 2.5; END_VAR }\nG1 X1\nG1 X2\nG1 X{a + 1}\nG1 X3\n(c)\nG1 X4\n\t\nG1 X5\n\n"
     "G1 X6\n/ G1 X7\nG1 X8\n",
     1},
    {"{ VAR a : LREAL := 2.5; END_VAR }\nG1 X1\nG1 X{a + 1} Y-2\nN5 G1 X{a + 3} Y-4 (c)\n/2 G1 X{a * 3}\n"
     "G1 X{-a} Z=a+1\nG1 X{a + 4.5} Y{(a)}\nG1 X4 (* d *)\nG1 X{a + 5} Y-6\n",
     1},
    // A template outlives a statement line, whose assignment its next line reads, but not
    // a declaration that hides a name it reads.
    {"{ VAR a : LREAL := 2.5; k : INT := 3; END_VAR }\nG1 X1\nG1 X{a + 1} Y-2\n{ a := a + 1.0; }\n"
     "G1 X{a + 2} Y-3\n{ VAR a : INT := 7; END_VAR }\nG1 X{a + 3} Y-4\nG1 X{a + 4} Y{k / (k - 2)}\nG1 X6\n",
     3},
    // Skip marks with levels and without, before numbered and commented blocks; a level
    // longer than the plain numbers' limit is compiled.
    {"G0 X0\n/G1 X1\n/3 N10 G1 X2 (c)\n G1 X3\n/ 12 (c) G1 X4\n/1G1 X5\n/99999999999999999 G1 X6\n"
     "/123456789012345678 G1 X7\nG1 X8\n/4294967297 G1 X9\n",
     2},
    // Comments before, between and after the words, and lines of comments alone, with
    // every line end; comment texts that look like words, nesting as deep as the scanner
    // nests (one level deeper "(*" is text) and ")" alone inside a nested comment.
    {"G0 X0\nG1 X1 (* row 1 *)\n(* pass 2 *)\nG1 X2 Y-3 (c) // d\n  (* a (* b *) *)  \r\n\n"
     "G1 (* x *) X3 Z-.5(*y*)\r(G1 X9)\r\nG1 X4 (* X2 (3) *4 *)\nG1 X5 (*) Y6 *)\n"
     "G1 X6 (* 1 (* 2 (* 3 (* 4 *) *) *)\nG1 X7 (* a *(* b *) // c\n",
     1},
    // Comments the reader leaves to the scanner: across line ends, unclosed on their line
    // (read on into the next lines), and one that a line-by-line reading would end early.
    {"G0 X0\nG1 X1\n(* spans\nlines *)\nG1 X2\nG1 X3 (* open\nG1 X4\n(c)\nG1 X5\n(*) G1 X6\n*)\nG1 X7\n",
     4},
    // Runs stand only in the program's own statement list.
    {"{ VAR i : INT; END_VAR FOR i := 1 TO 3 DO }\nG1 X1 Y-2\nG1 X2\nG1 X3\n{ END_FOR; }\nG1 X=i\nG1 X1\nG1 X2\n", 1},
};

TEST(PlainLines, RunLikeTheirCompiledItems) {
    std::vector<Case> cases(std::begin(kCases), std::end(kCases));
    // A line whose items leave the run's place (a call) ends it; its return address,
    // pushed onto the stack, is the one code address the traces show otherwise.
    cases.push_back({"{ VAR a : LREAL := 2.5; END_VAR FUNCTION f : LREAL f := 1.5; END_FUNCTION }\nG1 X1\n"
                     "G1 X{a + 1} Y-2\n/2 G1 X{a * f()}\nG1 X{-a} Z=a+1\nG1 X{a + 2} Y-3\n",
                     2});
    // So does a call that leaves out an input, entering the callee at code of its own.
    cases.push_back({"{ VAR a : LREAL := 2.5; END_VAR FUNCTION g : LREAL VAR_INPUT u : LREAL := 4.0; v : LREAL; END_VAR\n"
                     "g := u * v; END_FUNCTION }\nG1 X1\nG1 X{a + 1} Y-2\nG1 X{g(v := a)}\nG1 X{g(v := a + 1)}\n"
                     "G1 X{a + 2} Y-3\n",
                     2});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source);
        const HarnessResult compiled = compileAndRun(c.source, plainOptions(false));
        const HarnessResult fromText = compileAndRun(c.source, plainOptions(true));
        ASSERT_TRUE(compiled.ok()) << compiled.errorText();
        EXPECT_EQ(keptRuns(compiled), 0);
        EXPECT_EQ(keptRuns(fromText), c.items) << fromText.listing;
        EXPECT_EQ(outcomeOf(fromText), outcomeOf(compiled));
        // The walk without any compaction agrees as well.
        EXPECT_EQ(outcomeOf(compileAndRun(c.source)), outcomeOf(compiled));
        // So does the interpreter's run loop, which steps such an instruction again and
        // again at the same pc.
        FakeProcessor processor;
        StackmachineInterpreter machine(&processor);
        machine.loadProgram(fromText.linked());
        machine.run();
        ASSERT_EQ(processor.blocks.size(), compiled.blocks.size());
        for (size_t i = 0; i < processor.blocks.size(); ++i)
            EXPECT_EQ(blockText(processor.blocks[i]) + " @ " + spanText(processor.blocks[i].span),
                      blockText(compiled.blocks[i]) + " @ " + spanText(compiled.blocks[i].span));
        EXPECT_EQ(machine.stepCount, compiled.steps);
    }
}

// The listing and the machine's traces are what the program with its lines compiled
// shows: each item a run of plain lines stands for, numbered as if it stood in the
// program, with its text and line; jumps, calls and returns past a run go to the
// numbers the listing gives their targets.
TEST(PlainLines, ListingAndTracesShowTheItemsTheLinesStandFor) {
    std::vector<std::string> sources;
    for (const Case& c : kCases) sources.push_back(c.source);
    // A loop after a run jumps back over it; the function's body lies after both runs,
    // and its call pushes its entry.
    sources.push_back("{ FUNCTION twice : LREAL VAR_INPUT x : LREAL; END_VAR twice := 2 * x; END_FUNCTION\n"
                      "VAR v : LREAL; i : INT; END_VAR v := twice(1.5); }\n"
                      "G0 X0\nG1 X1 Y-2\nG1 X-2.5\n"
                      "{ FOR i := 1 TO 2 DO }\nG1 X=i\n{ END_FOR; }\n"
                      "G1 X3\nG1 X-4 Z5\n");
    for (const std::string& source : sources) {
        SCOPED_TRACE(source);
        HarnessOptions traced;
        traced.logLevels = {LogLevel::error, LogLevel::debugStackmachine, LogLevel::debugStackOp};
        const HarnessResult compiled = compileAndRun(source, plainOptions(false, traced));
        const HarnessResult fromText = compileAndRun(source, plainOptions(true, traced));
        ASSERT_TRUE(compiled.ok()) << compiled.errorText();
        ASSERT_GE(keptRuns(fromText), 1);
        EXPECT_EQ(renumberLabels(fromText.listing), renumberLabels(compiled.listing));
        ASSERT_GT(compiled.logLines.size(), 0u);
        std::string compiledTrace;
        for (const std::string& line : compiled.logLines) compiledTrace += line + "\n";
        std::string fromTextTrace;
        for (const std::string& line : fromText.logLines) fromTextTrace += line + "\n";
        EXPECT_EQ(renumberLabels(fromTextTrace), renumberLabels(compiledTrace));
    }
}

TEST(PlainLines, RestartsAndProgramEndsLikeCompiledItems) {
    HarnessOptions twice;
    twice.runs = 2;
    const std::string restarted = "G0 X0\nG1 X1\nG1 X2\nG1 X3\n";
    EXPECT_EQ(outcomeOf(compileAndRun(restarted, plainOptions(true, twice))),
              outcomeOf(compileAndRun(restarted, plainOptions(false, twice))));
    // On a real channel: M30 ends the program inside a run, which must not go on.
    for (const std::string& source : {std::string("G0 X0\nG1 X1 F100\nM30\nG1 X2\nG1 X3\n"),
                                      std::string("G0 X0\nG1 X1 F100\nG1 X2\nM30\n"),
                                      std::string("G0 X0\nG1 X1 F100\nG2 X3 I1 J0\nG1 X3 Y-4 Z-0.5\nM2\n")}) {
        SCOPED_TRACE(source);
        const HarnessResult compiled = runNcProgram(source, plainOptions(false));
        const HarnessResult fromText = runNcProgram(source, plainOptions(true));
        ASSERT_TRUE(compiled.ok()) << compiled.errorText();
        EXPECT_GE(keptRuns(fromText), 1);
        EXPECT_FALSE(compiled.ncLines.empty());
        EXPECT_EQ(outcomeOf(fromText), outcomeOf(compiled));
    }
}

// Errors inside a run: the block's own (a word the channel refuses) and a push that
// finds the stack full, at each item of a line in turn.
TEST(PlainLines, ErrorsKeepTheirItemsPlaces) {
    const std::string refused = "G0 X0\nG1 X1 F100\nG1 X2 H1 H2\nG1 X3\n";
    const HarnessResult compiled = runNcProgram(refused, plainOptions(false));
    ASSERT_FALSE(compiled.ok());
    EXPECT_EQ(outcomeOf(runNcProgram(refused, plainOptions(true))), outcomeOf(compiled));

    // A line that shares a template fails at its own place: a division by zero as it runs,
    // a number out of range as it compiles. So does a number out of range after a run of
    // plain lines, the same with every way of compiling.
    const char* const failing[] = {
        ("{ VAR a : LREAL := 2.5; k : INT := 3; END_VAR }\nG1 X1\nG1 X{a + 1} Y{k / (k - 2)}\n"
         "N5 G1 X{a + 2} Y{k / (k - 3)}\nG1 X3\n"),
        "{ VAR a : LREAL := 2.5; END_VAR }\nG1 X1\nG1 X{a + 1} Y-2\nG1 X{a + 99999999999999999999} Y-3\n",
        "{ VAR a : LREAL := 2.5; END_VAR }\nG1 X1\nG1 X{a + 1.5} Y-2\nG1 X{a + 1.5e400} Y-3\n",
        "{ VAR a : LREAL := 2.5; END_VAR }\nG1 X1\nG1 X{a + 1.5} Y-2\nG1 X{a + 2.5} Y-1.0e-310\n",
        "G0 X0\nG1 X1\nG1 X2 Y3\nG1 X4 Y1e400\nG1 X5\n",
    };
    for (const char* source : failing) {
        SCOPED_TRACE(source);
        const HarnessResult walked = compileAndRun(source, plainOptions(false));
        ASSERT_FALSE(walked.ok());
        EXPECT_EQ(outcomeOf(compileAndRun(source, plainOptions(true))), outcomeOf(walked));
        EXPECT_EQ(outcomeOf(compileAndRun(source)), outcomeOf(walked));
    }
}

// A push that finds the stack full fails at its own word's number, as the compiled
// constant does: both machines are stopped at the same step inside a run, given a full stack
// and stepped on.
TEST(PlainLines, AFullStackFailsAtTheSameItem) {
    const std::string source = "G0 X0\nG1 X1\nG1 X1 Y-2 Z3\nG1 X4 Y-5\n";
    const HarnessResult compiled = compileAndRun(source, plainOptions(false));
    const HarnessResult fromText = compileAndRun(source, plainOptions(true));
    ASSERT_EQ(keptRuns(fromText), 1);
    // Line 3 begins after the six items of the first two blocks and the program's label.
    constexpr int64_t kRunBegins = 7;
    int overflows = 0;
    for (int64_t into = 0; into < 12; ++into) {
        SCOPED_TRACE(into);
        std::vector<std::string> outcomes;
        for (const HarnessResult* result : {&compiled, &fromText}) {
            FakeProcessor processor;
            StackmachineInterpreter machine(&processor);
            machine.loadProgram(result->linked());
            for (int64_t i = 0; i < kRunBegins + into; ++i) machine.step();
            machine.setSp(Stackmachine::kStackEnd);
            std::string outcome;
            try {
                while (machine.isRunning()) machine.step();
                outcome = "ran to its end";
            } catch (const ExceptionRuntime& error) {
                outcome = std::string(error.what()) + " " + spanText(error.span());
            }
            for (const FakeProcessor::Block& block : processor.blocks) outcome += "; " + blockText(block);
            outcomes.push_back(outcome + "; steps " + std::to_string(machine.stepCount));
        }
        EXPECT_EQ(outcomes[1], outcomes[0]);
        if (outcomes[0].find("Stack overflow") != std::string::npos) ++overflows;
    }
    // Where a block's pops come next, the next line's pushes find room again.
    EXPECT_GE(overflows, 6);
}

// Two channels running the one linked program step by step in turn each keep their own
// place in a run.
TEST(PlainLines, EachMachineKeepsItsOwnPlace) {
    const std::string source = "G0 X0\nG1 X1 Y-1\nG1 X2\nG1 X3 Y-3\nG1 X4\n";
    const HarnessResult alone = compileAndRun(source, plainOptions(true));
    ASSERT_TRUE(alone.ok()) << alone.errorText();
    ASSERT_EQ(keptRuns(alone), 1);
    FakeProcessor first;
    FakeProcessor second;
    StackmachineInterpreter one(&first);
    StackmachineInterpreter two(&second);
    one.loadProgram(alone.linked());
    two.loadProgram(alone.linked());
    // The second starts two steps late, so the two stand at different items throughout.
    one.step();
    one.step();
    while (one.isRunning() || two.isRunning()) {
        if (one.isRunning()) one.step();
        if (two.isRunning()) two.step();
    }
    for (const FakeProcessor* processor : {&first, &second}) {
        ASSERT_EQ(processor->blocks.size(), alone.blocks.size());
        for (size_t i = 0; i < alone.blocks.size(); ++i) {
            EXPECT_EQ(blockText(processor->blocks[i]), blockText(alone.blocks[i]));
            EXPECT_EQ(spanText(processor->blocks[i].span), spanText(alone.blocks[i].span));
        }
    }
    EXPECT_EQ(one.stepCount, alone.steps);
    EXPECT_EQ(two.stepCount, alone.steps);
}

// Random sources of lines that are plain, nearly plain or not at all, with every kind of
// line end and blank between them.
TEST(PlainLines, RandomLinesRunLikeCompiledItems) {
    std::mt19937 random(20261211);
    const auto pick = [&random](const std::vector<std::string>& from) {
        return from[std::uniform_int_distribution<size_t>(0, from.size() - 1)(random)];
    };
    // Mostly plain words and line ends, now and then one that is not.
    const std::vector<std::string> letters = {"G", "X", "Y", "z", "F", "I", "j", "N", "M", "S", "T", "x", "g"};
    const std::vector<std::string> oddLetters = {"R", "Q", "XY"};
    const std::vector<std::string> numbers = {"0",   "1",  "-1", "2.5", "-.5", "5.", "007", "-0", "12345678901234567",
                                              "0.1", "-12", "3.25", "99", "-7.", ".0", "4"};
    const std::vector<std::string> oddNumbers = {"123456789012345678", "1e3", "1_0", "=3", "- 4", "1.2.3"};
    const std::vector<std::string> blanks = {"", " ", "  ", "\t", " \t"};
    const std::vector<std::string> ends = {"\n", "\r\n", "\r", "\n\n", "\n \n", "\n\r\n"};
    const std::vector<std::string> oddEnds = {"\n(c)\n", " // c\n", " (c)\n", "\n(* a (* b *) *)\r\n", "(*)\n"};
    // Closed, nested, unclosed, or holding what looks like words and comment marks.
    const std::vector<std::string> comments = {"(c)", "(* r 1 *)", "(* a (* b *) *)", "//c", "(*)", "(* (",
                                               "(* X1 *", "(G1 X2)", "(* *( ((* *) *)", "(**)"};
    const std::vector<std::string> skips = {"/", "/2 ", "/ 1", "/0", "/(c)", "/1_0 ", "//"};
    const auto rarely = [&random] { return random() % 16 == 0; };
    int64_t items = 0;
    for (int program = 0; program < 60; ++program) {
        std::string source = "G0 X0\n";
        const int lines = std::uniform_int_distribution<int>(1, 30)(random);
        for (int line = 0; line < lines; ++line) {
            source += pick(blanks);
            if (random() % 8 == 0) source += pick(skips);
            const int words = std::uniform_int_distribution<int>(1, 5)(random);
            for (int word = 0; word < words; ++word) {
                source += pick(rarely() ? oddLetters : letters) + pick(blanks) + pick(rarely() ? oddNumbers : numbers) +
                          pick(blanks);
                if (random() % 4 == 0) source += ' ';
                if (random() % 8 == 0) source += pick(comments);
            }
            source += pick(rarely() ? oddEnds : ends);
        }
        SCOPED_TRACE(source);
        const HarnessResult compiled = compileAndRun(source, plainOptions(false));
        const HarnessResult fromText = compileAndRun(source, plainOptions(true));
        items += keptRuns(fromText);
        EXPECT_EQ(outcomeOf(fromText), outcomeOf(compiled));
        EXPECT_EQ(renumberLabels(fromText.listing), renumberLabels(compiled.listing));
    }
    EXPECT_GT(items, 30) << "the generator no longer makes runs of plain lines";
}

} // namespace
} // namespace Karsto::test
