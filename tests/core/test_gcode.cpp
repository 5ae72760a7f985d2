/*
 * These tests cover G-code blocks. A GCode record keeps a skip level, a source span and word names
 * in order. CmdGcode, when executed on a stack machine, pops one double per word and hands the
 * processor a block pairing each name with its value in source order. FakeProcessor records every
 * block it receives and can be set to fail. That lets the tests check the error span, that a clone
 * owns its record, and that names and values from one execution never carry into the next.
 */
#include <gtest/gtest.h>

#include <memory>
#include <utility>
#include <string>
#include <vector>

#include "core/exception.h"
#include "core/gcode.h"
#include "core/machine_test_support.h"
#include "core/stackmachine_interpreter.h"

namespace Karsto {
namespace {

using test::FakeProcessor;
using test::loadItems;
using test::spanAt;

using test::kBase;

GCode xyf(int32_t skipLevel) {
    GCode block(skipLevel, spanAt(3, 1));
    block.addWord("x");
    block.addWord("y");
    block.addWord("f");
    return block;
}

TEST(GCode, RecordsWordsInOrder) {
    GCode block = xyf(2);
    EXPECT_EQ(block.skipLevel, 2);
    EXPECT_EQ(block.words, (std::vector<std::string>{"x", "y", "f"}));
    EXPECT_EQ(block.span.begin.line, 3);
    EXPECT_TRUE(GCode(-1, SourceSpan()).words.empty());
}

TEST(CmdGcode, HandsTheWordsInSourceOrder) {
    // The skip level is handed through unchanged, a negative one included.
    for (int32_t skipLevel : {-1, 0, 3}) {
        FakeProcessor processor;
        StackmachineInterpreter m(&processor);
        CmdGcode cmd(xyf(skipLevel));
        m.pushF64(1.0);
        m.pushF64(2.0);
        m.pushF64(300.0);
        cmd.execute(m);
        // All three values are popped, so sp returns to kBase. The last value pushed, 300, pairs
        // with the last word, f.
        EXPECT_EQ(m.getSp(), kBase);
        ASSERT_EQ(processor.blocks.size(), 1u);
        const auto& block = processor.blocks[0];
        EXPECT_EQ(block.skipLevel, skipLevel);
        ASSERT_EQ(block.words.size(), 3u);
        EXPECT_EQ(block.words[0].name, "x");
        EXPECT_EQ(block.words[0].value, 1.0);
        EXPECT_EQ(block.words[1].name, "y");
        EXPECT_EQ(block.words[1].value, 2.0);
        EXPECT_EQ(block.words[2].name, "f");
        EXPECT_EQ(block.words[2].value, 300.0);
    }
}

// A block with no words pops nothing, so the 5.0 stays on the stack, yet the processor still
// receives an empty block.
TEST(CmdGcode, BlockWithoutWordsPopsNothing) {
    FakeProcessor processor;
    StackmachineInterpreter m(&processor);
    m.pushF64(5.0);
    CmdGcode(GCode(0, SourceSpan())).execute(m);
    EXPECT_EQ(m.getSp(), kBase + 1);
    ASSERT_EQ(processor.blocks.size(), 1u);
    EXPECT_EQ(processor.blocks[0].skipLevel, 0);
    EXPECT_TRUE(processor.blocks[0].words.empty());
}

TEST(CmdGcode, ProcessorErrorArrivesWithTheBlockSpan) {
    FakeProcessor processor;
    // The failure is raised inside the processor after it has recorded the block, which is why one
    // block is still counted afterwards.
    processor.failWith = [] { checkRuntime(false, "Invalid feed"); };
    StackmachineInterpreter m(&processor);
    GCode block = xyf(-1);
    auto* cmd = new CmdGcode(block);
    cmd->setSpan(block.span);
    loadItems(m, {cmd});
    m.pushF64(1.0);
    m.pushF64(2.0);
    m.pushF64(300.0);
    // Run through step, the error comes out prefixed with the span set on the command.
    try {
        m.step();
        FAIL() << "no exception";
    } catch (const ExceptionRuntime& e) {
        EXPECT_EQ(std::string(e.what()), "t.jyx: 3.1-3.2: Invalid feed");
    }
    ASSERT_EQ(processor.blocks.size(), 1u);
    EXPECT_EQ(processor.blocks[0].span.begin.line, 3);
}

// The clone is made before both the original command and the GCode it came from are destroyed.
// Executing the clone afterwards still yields the skip level, names and span, so the clone holds
// its own record.
TEST(CmdGcode, CloneOwnsItsRecord) {
    auto block = std::make_unique<GCode>(xyf(1));
    auto* original = new CmdGcode(*block);
    original->setSpan(spanAt(9));
    Code clone(original->clone());
    {
        Code holder(original);
    } // the original goes
    block.reset();
    FakeProcessor processor;
    StackmachineInterpreter m(&processor);
    m.pushF64(1.0);
    m.pushF64(2.0);
    m.pushF64(3.0);
    // node()->asItem() reaches the single item held by the Code.
    auto* copy = static_cast<CmdGcode*>(clone.node()->asItem());
    EXPECT_EQ(copy->span().begin.line, 9);
    copy->execute(m);
    ASSERT_EQ(processor.blocks.size(), 1u);
    EXPECT_EQ(processor.blocks[0].skipLevel, 1);
    EXPECT_EQ(processor.blocks[0].words[2].name, "f");
    EXPECT_EQ(processor.blocks[0].words[2].value, 3.0);
}

// Every execution hands its own values, also after one that failed halfway through the
// pops; the names stay those of the record.
TEST(CmdGcode, EveryExecutionHandsItsOwnValues) {
    FakeProcessor processor;
    StackmachineInterpreter m(&processor);
    CmdGcode cmd(xyf(-1));
    for (double v : {1.0, 2.0, 3.0}) m.pushF64(v);
    cmd.execute(m);
    // The failing execution records no block. The next one, with three fresh values, still hands
    // exactly 4, 5 and 6 under the record's names.
    m.pushF64(7.0); // one value where three are needed
    EXPECT_THROW(cmd.execute(m), ExceptionRuntime);
    for (double v : {4.0, 5.0, 6.0}) m.pushF64(v);
    cmd.execute(m);
    ASSERT_EQ(processor.blocks.size(), 2u);
    const std::vector<std::pair<std::string, double>> expected[] = {
        {{"x", 1.0}, {"y", 2.0}, {"f", 3.0}}, {{"x", 4.0}, {"y", 5.0}, {"f", 6.0}}};
    for (size_t b = 0; b < 2; ++b) {
        std::vector<std::pair<std::string, double>> words;
        for (const GCodeWord& word : processor.blocks[b].words) words.emplace_back(word.name, word.value);
        EXPECT_EQ(words, expected[b]) << "block " << b;
    }
}

// Blocks run one after another reuse the names the list holds from the block before:
// each block still hands exactly its own names, whatever the lengths of those it
// replaces (a letter where two stood, two where one stood, more or fewer words).
TEST(CmdGcode, EachBlockHandsItsOwnNamesAfterOthers) {
    // The name lists change in length and count between neighbours, and include an empty name and
    // repeated names.
    const std::vector<std::vector<std::string>> blocks = {
        {"x", "q1", "y"}, {"q2", "z", "f"}, {"x", "q1", "y"}, {"g"}, {"x", "y", "z", "a"}, {"xy", "x", "y", "x"},
        {"x", "xy", "", "y"},
    };
    FakeProcessor processor;
    StackmachineInterpreter m(&processor);
    for (const std::vector<std::string>& names : blocks) {
        GCode block(-1, spanAt(1, 1));
        for (const std::string& name : names) block.addWord(name);
        CmdGcode cmd(block);
        // The values are just 0, 1, 2 and so on; only the names are compared.
        for (size_t i = 0; i < names.size(); ++i) m.pushF64(static_cast<double>(i));
        cmd.execute(m);
    }
    ASSERT_EQ(processor.blocks.size(), blocks.size());
    for (size_t b = 0; b < blocks.size(); ++b) {
        std::vector<std::string> names;
        for (const GCodeWord& word : processor.blocks[b].words) names.push_back(word.name);
        EXPECT_EQ(names, blocks[b]) << "block " << b;
    }
}

// The text gives the word count, 0 for a block without words.
TEST(CmdGcode, Text) {
    EXPECT_EQ(CmdGcode(xyf(-1)).toString(), "Gcode 3");
    EXPECT_EQ(CmdGcode(GCode(-1, SourceSpan())).toString(), "Gcode 0");
}

} // namespace
} // namespace Karsto
