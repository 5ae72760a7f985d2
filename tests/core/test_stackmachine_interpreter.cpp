/*
 * Tests that StackmachineInterpreter hands G-code blocks to an attached processor, using
 * FakeProcessor as that processor. A block run inside a step reaches the processor with its skip
 * level, its words and the span of the item being executed, and also writes one debugGCode log
 * line. Calls made outside a step carry an invalid span. Every executeGcode call adds one to
 * gcodeCount, even with no processor attached. reset, unload and loadProgram each reset the
 * processor, and starting and halting a program start and finish it. The last test counts heap
 * allocations and TextCounter::toString calls while the step loop runs with its trace levels off.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/allocation_count.h"
#include "core/cmd_const.h"
#include "core/cmd_flow.h"
#include "core/cmd_stack.h"
#include "core/exception.h"
#include "core/gcode.h"
#include "core/machine_test_support.h"
#include "core/stackmachine_interpreter.h"

namespace Karsto {
namespace {

using test::codeOf;
using test::FakeProcessor;
using test::loadItems;
using test::LogCapture;
using test::spanAt;
using test::TestCmd;

// The fractional and negative values show the two-decimal log format; for example -12.5 is written
// as -12.50.
std::vector<GCodeWord> threeWords() { return {{"g", 1.0}, {"x", -12.5}, {"z", 3.0}}; }

// A program of one instruction (span line 6) that executes a G-code block itself.
void loadBlock(StackmachineInterpreter& m, int32_t skipLevel) {
    // skipLevel is captured by value because the command runs during a later m.step(), after
    // loadBlock has returned.
    auto* cmd = new TestCmd("Block", [skipLevel](Stackmachine& s) {
        s.executeGcode(skipLevel, threeWords());
    });
    cmd->setSpan(spanAt(6));
    // The block is the second item after "A", so the tests take two steps to reach it.
    m.loadProgram(CodeLinked(codeOf(new TestCmd("A")).concat(codeOf(cmd))));
}

TEST(StackmachineInterpreter, BlockGoesToTheProcessorWithTheItemSpan) {
    FakeProcessor processor;
    StackmachineInterpreter m(&processor);
    loadBlock(m, 0);
    // Capture starts after loading, so only lines from the steps are seen; skip level 0 prints a
    // bare "/".
    LogCapture log({LogLevel::debugGCode});
    m.step();
    m.step();
    EXPECT_EQ(log.lines,
              (std::vector<std::string>{"[debugGCode] gcodeExecute / g=1.00 x=-12.50 z=3.00 "}));
    ASSERT_EQ(processor.blocks.size(), 1u);
    const FakeProcessor::Block& block = processor.blocks[0];
    EXPECT_EQ(block.skipLevel, 0);
    ASSERT_EQ(block.words.size(), 3u);
    EXPECT_EQ(block.words[0].name, "g");
    EXPECT_EQ(block.words[0].value, 1.0);
    EXPECT_EQ(block.words[1].name, "x");
    EXPECT_EQ(block.words[1].value, -12.5);
    EXPECT_EQ(block.words[2].name, "z");
    EXPECT_EQ(block.words[2].value, 3.0);
    EXPECT_TRUE(block.span.valid);
    EXPECT_EQ(block.span.begin.line, 6);
    // gcodeCount counts executeGcode calls, one here.
    EXPECT_EQ(m.gcodeCount, 1);
}

TEST(StackmachineInterpreter, BlockTextOfSkipLevels) {
    FakeProcessor processor;
    StackmachineInterpreter m(&processor);
    LogCapture log({LogLevel::debugGCode});
    // A direct call outside step() still reaches the processor; skip level -1 prints no "/", and 2
    // prints "/2".
    m.executeGcode(-1, threeWords());
    m.executeGcode(2, {{"x", 10.0}, {"f", 250.5}});
    // An empty word list still makes a block and a log line.
    m.executeGcode(0, {});
    // A huge value prints all its digits: 2^256 exactly, negated.
    m.executeGcode(1, {{"y", -0x1p256}});
    EXPECT_EQ(log.lines,
              (std::vector<std::string>{
                  "[debugGCode] gcodeExecute g=1.00 x=-12.50 z=3.00 ",
                  "[debugGCode] gcodeExecute /2 x=10.00 f=250.50 ",
                  "[debugGCode] gcodeExecute / ",
                  "[debugGCode] gcodeExecute /1 y=-1157920892373161954235709850086879078532699846656"
                  "40564039457584007913129639936.00 ",
              }));
    ASSERT_EQ(processor.blocks.size(), 4u);
    EXPECT_EQ(processor.blocks[0].skipLevel, -1);
    EXPECT_FALSE(processor.blocks[0].span.valid); // outside a step
    EXPECT_EQ(m.gcodeCount, 4);
}

TEST(StackmachineInterpreter, ProcessorErrorTakesTheBlockSpan) {
    FakeProcessor processor;
    processor.failWith = [] { checkRuntime(false, "Unknown G-code %d", 99); };
    StackmachineInterpreter m(&processor);
    loadBlock(m, -1);
    // The first step does not reach the block and must not throw.
    m.step();
    try {
        m.step();
        FAIL() << "no exception";
    } catch (const ExceptionRuntime& e) {
        EXPECT_EQ(e.span().begin.line, 6);
        EXPECT_EQ(e.message(), "Unknown G-code 99");
    }
}

TEST(StackmachineInterpreter, ResetAndUnloadResetTheProcessorOnce) {
    FakeProcessor processor;
    StackmachineInterpreter m(&processor);
    // Each of reset, unload and loadProgram resets the processor exactly once.
    EXPECT_EQ(processor.resets, 0); // construction does not
    m.reset();
    EXPECT_EQ(processor.resets, 1);
    m.unload();
    EXPECT_EQ(processor.resets, 2);
    m.loadProgram(CodeLinked(codeOf(new TestCmd("A"))));
    EXPECT_EQ(processor.resets, 3);
    EXPECT_TRUE(m.programLoaded);
}

TEST(StackmachineInterpreter, HooksStartAndFinishTheProcessor) {
    FakeProcessor processor;
    StackmachineInterpreter m;
    // A processor assigned after construction through the public member is used in the same way.
    m.processor = &processor;
    m.loadProgram(CodeLinked(codeOf(new TestCmd("A"))
                                 .concat(codeOf(new TestCmd("Halt", [](Stackmachine& s) { s.halt(); })))));
    // The first step starts the processor; finish comes only once the Halt item has run.
    m.step();
    EXPECT_EQ(processor.starts, 1);
    EXPECT_EQ(processor.finishes, 0);
    m.step();
    EXPECT_EQ(processor.starts, 1);
    EXPECT_EQ(processor.finishes, 1);
}

TEST(StackmachineInterpreter, WithoutProcessorNothingIsCalled) {
    // With no processor, reset, unload and executeGcode call nothing, but the block is still
    // counted.
    StackmachineInterpreter m;
    m.reset();
    m.unload();
    m.executeGcode(0, threeWords());
    EXPECT_EQ(m.gcodeCount, 1);
}

// ---- the step loop allocates and formats nothing while tracing is off ------------------

// An instruction that counts how often its text is built.
class TextCounter final : public Cmd {
public:
    // count_ is not owned; the caller's int must outlive every instruction and clone that shares
    // it.
    explicit TextCounter(int* count) : count_(count) {}
    void execute(Stackmachine&) override {}
    // Each call counts one build of the instruction's text, so a count of 0 proves no step line
    // was formatted.
    std::string toString() const override {
        ++*count_;
        return "TextCounter";
    }
    // A clone shares the same counter and keeps the span through withSpanOf.
    CodeItem* clone() const override { return withSpanOf(new TextCounter(count_)); }

private:
    int* count_;
};

// The word list a block hands on is kept from block to block: each block still hands on
// exactly its own names, whatever names, lengths and counts the block before it had.
TEST(StackmachineInterpreter, EachBlockHandsOnItsOwnNames) {
    FakeProcessor processor;
    StackmachineInterpreter m(&processor);
    // The name lists grow, shrink, empty and repeat, so a reused word list that kept stale names
    // or lengths would show.
    const std::vector<std::vector<std::string>> shapes = {
        {"q1", "x"}, {"q", "xy"}, {"g"}, {"q1", "x"}, {}, {"feed", "x", "q12"}, {"f", "x"}};
    std::vector<CodeItem*> items;
    double value = 0.0;
    for (const std::vector<std::string>& names : shapes) {
        GCode block(-1, spanAt(3));
        for (const std::string& name : names) {
            block.addWord(name);
            // One constant is pushed per word, numbered 1, 2, 3, ..., and the block takes these as
            // its word values in order.
            items.push_back(new CmdConstLreal(++value));
        }
        items.push_back(new CmdGcode(block));
    }
    loadItems(m, items);
    for (size_t i = 0; i < items.size(); ++i) m.step();
    ASSERT_EQ(processor.blocks.size(), shapes.size());
    // The second pass recounts the same numbers; for example block 1, {"q","xy"}, must get 3 and
    // 4.
    value = 0.0;
    for (size_t i = 0; i < shapes.size(); ++i) {
        const std::vector<GCodeWord>& words = processor.blocks[i].words;
        ASSERT_EQ(words.size(), shapes[i].size()) << i;
        for (size_t k = 0; k < words.size(); ++k) {
            EXPECT_EQ(words[k].name, shapes[i][k]) << i;
            EXPECT_EQ(words[k].value, ++value) << i;
        }
    }
}

TEST(StackmachineInterpreter, StepLoopAllocatesAndFormatsNothingWhileTracingIsOff) {
    int texts = 0;
    FakeProcessor processor;
    // With no recording, the fake's own storage adds no allocations to the count.
    processor.recordBlocks = false;
    StackmachineInterpreter m(&processor);
    auto* loop = new Label();
    auto* function = new Label();
    GCode block(-1, spanAt(4));
    block.addWord("x");
    block.addWord("feed");
    SourcePosition at; // a file name too long for any inline string
    at.file = "/programs/channel1/a_long_program_name_for_the_test.jyx";
    at.line = 4;
    auto* gcode = new CmdGcode(block);
    gcode->setSpan(SourceSpan(at, at));
    // The loop stores 10 in slot 1, pushes the two word values, runs the block, calls the
    // subroutine and jumps back; 19 items in all, labels included.
    loadItems(m, {loop, new TextCounter(&texts), new CmdConstLint(10), new CmdLd(1),
                  new CmdConstLint(10), new CmdSt(1), new CmdConstLreal(1.0),
                  new CmdConstLreal(250.0), gcode, new CmdJumpSub(function),
                  new CmdConstBool(true), new CmdBranchFalse(loop), new CmdJump(loop), function,
                  new CmdSpAdd(1), new CmdFp(), new CmdLd(1), new CmdSpAdd(-2), new CmdReturn()});
    ASSERT_TRUE(m.trace); // the channel's machine always traces; only the levels are off
    // Allocations made while the program starts fall before the measured window.
    for (int i = 0; i < 40; ++i) m.step(); // the first steps start the program

    const int64_t before = test::allocationCount();
    for (int i = 0; i < 2000; ++i) m.step();
    EXPECT_EQ(test::allocationCount() - before, 0);
    EXPECT_EQ(texts, 0);
    // One pass through loop and subroutine covers the 19 items, so 2000 steps run at least 2000/19
    // = 105 blocks.
    EXPECT_GE(m.gcodeCount, 2000 / 19); // the blocks did run
    EXPECT_GT(m.stepCount, 2000);

    // The same loop traced: the counters do see a step line being built.
    LogCapture log({LogLevel::debugStackmachine});
    const int64_t traced = test::allocationCount();
    for (int i = 0; i < 20; ++i) m.step();
    EXPECT_GT(test::allocationCount(), traced);
    EXPECT_GT(texts, 0);
}

} // namespace
} // namespace Karsto
