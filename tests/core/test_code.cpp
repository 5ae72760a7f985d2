#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/aligned_block.h"
#include "core/allocation_count.h"
#include "core/cmd_stack.h"
#include "core/code.h"
#include "core/source_lines.h"
#include "core/exception.h"
#include "core/machine_test_support.h"

namespace Karsto {
namespace {

using test::codeOf;
using test::eachItemText;
using test::spanAt;
using test::TestCmd;
using test::TestJump;

TEST(Code, EmptyCodeHoldsNoNode) {
    Code empty;
    EXPECT_TRUE(empty.empty());
    EXPECT_FALSE(empty.containsLabel());
    CodeLinked linked(empty);
    EXPECT_EQ(linked.size(), 0);
    EXPECT_EQ(linked.toString(), "");
}

TEST(Code, ConcatWithEmptyHoldsTheOtherNode) {
    Code x = codeOf(new TestCmd("A"));
    Code empty;
    EXPECT_EQ(empty.concat(x).node(), x.node());
    EXPECT_EQ(x.concat(empty).node(), x.node());
    EXPECT_TRUE(empty.concat(empty).empty());
    EXPECT_EQ(x.node()->refCount(), 1);
}

TEST(Code, ConcatJoinsInOrderAndLeavesInputs) {
    Code a = codeOf(new TestCmd("A"));
    Code b = codeOf(new TestCmd("B"));
    Code ab = a.concat(b);
    EXPECT_NE(ab.node(), a.node());
    EXPECT_EQ(a.node()->refCount(), 2); // the handle and the join
    EXPECT_EQ(eachItemText(ab), (std::vector<std::string>{"A", "B"}));
    EXPECT_EQ(eachItemText(a), (std::vector<std::string>{"A"}));
    Code abab = ab.concat(ab);
    EXPECT_EQ(eachItemText(abab), (std::vector<std::string>{"A", "B", "A", "B"}));
}

// append gives the items concat would, in place where the handle alone holds a sequence,
// and never changes what another handle sees.
TEST(Code, AppendGivesConcatsItemsAndLeavesOtherHoldersAlone) {
    using Texts = std::vector<std::string>;
    Code empty;
    empty.append(Code());
    EXPECT_TRUE(empty.empty());
    Code a = codeOf(new TestCmd("A"));
    CodeNode* aNode = a.node();
    empty.append(a);
    EXPECT_EQ(empty.node(), aNode); // as concat: the other side's own node
    a.append(Code());
    EXPECT_EQ(a.node(), aNode);

    Code run;
    run.append(codeOf(new TestCmd("A")));
    run.append(codeOf(new TestCmd("B")));
    CodeNode* sequence = run.node();
    ASSERT_TRUE(sequence->isSequence());
    Code block; // a sequence that only its handle holds: its parts move over
    block.append(codeOf(new TestCmd("C")));
    block.append(codeOf(new TestCmd("D")).concat(codeOf(new TestCmd("E"))));
    run.append(std::move(block));
    EXPECT_EQ(run.node(), sequence);
    EXPECT_EQ(eachItemText(run), (Texts{"A", "B", "C", "D", "E"}));

    Code copy = run; // now shared: appending makes a new sequence around it
    run.append(codeOf(new TestCmd("F")));
    EXPECT_NE(run.node(), sequence);
    EXPECT_EQ(eachItemText(copy), (Texts{"A", "B", "C", "D", "E"}));
    EXPECT_EQ(eachItemText(run), (Texts{"A", "B", "C", "D", "E", "F"}));
    Code tail; // a shared sequence appended stays whole and unchanged
    tail.append(codeOf(new TestCmd("G")));
    tail.append(codeOf(new TestCmd("H")));
    const Code tailHolder = tail;
    run.append(tail);
    EXPECT_EQ(eachItemText(run), (Texts{"A", "B", "C", "D", "E", "F", "G", "H"}));
    EXPECT_EQ(eachItemText(tailHolder), (Texts{"G", "H"}));
    EXPECT_EQ(eachItemText(run.concat(copy)).size(), 13u);
}

// A sequence appended whole hands over its items at once, but parts that were shared
// when they joined it and are its alone by now are still opened, in their place; the
// same holds when the program is linked.
TEST(Code, AppendOpensPartsThatAreNoLongerShared) {
    using Texts = std::vector<std::string>;
    for (bool keepShared : {false, true}) {
        SCOPED_TRACE(keepShared);
        Code inner = codeOf(new TestCmd("B")).concat(codeOf(new TestCmd("C")));
        Code innerRun;
        innerRun.append(codeOf(new TestCmd("E")));
        innerRun.append(codeOf(new TestCmd("F")));
        Code block;
        block.append(codeOf(new TestCmd("A")));
        block.append(inner); // shared now: one part
        block.append(codeOf(new TestCmd("D")));
        block.append(innerRun); // likewise
        block.append(codeOf(new TestCmd("G")));
        ASSERT_EQ(block.node()->asSequence()->parts().size(), 5u);
        if (!keepShared) {
            inner = Code();
            innerRun = Code();
        }
        Code run;
        run.append(codeOf(new TestCmd("0")));
        run.append(codeOf(new TestCmd("1")));
        run.append(std::move(block));
        EXPECT_EQ(eachItemText(run), (Texts{"0", "1", "A", "B", "C", "D", "E", "F", "G"}));
        // Opened parts leave only items; shared ones stay one part each.
        EXPECT_EQ(run.node()->asSequence()->parts().size(), keepShared ? 7u : 9u);
        CodeLinked linked(std::move(run));
        EXPECT_EQ(linked.toString(), "0\n1\nA\nB\nC\nD\nE\nF\nG\n");
        for (int64_t i = 0; i < linked.size(); ++i) EXPECT_EQ(linked.item(i)->refCount(), 1);
        if (keepShared) {
            EXPECT_EQ(eachItemText(inner), (Texts{"B", "C"}));
        }
    }
}

// appendEach leaves the same parts in the same order as append called for each code in
// turn, whatever holds the codes and the code appended to, and empties the list.
TEST(Code, AppendEachGivesWhatAppendGivesOneByOne) {
    using Texts = std::vector<std::string>;
    // Each part as its item's text, or its items in brackets where it stays whole.
    const auto partsOf = [](const Code& code) {
        Texts parts;
        const CodeSequence* sequence = code.node() != nullptr ? code.node()->asSequence() : nullptr;
        if (sequence == nullptr) return Texts{code.empty() ? "-" : "(" + std::to_string(eachItemText(code).size()) + ")"};
        for (CodeNode* part : sequence->parts()) {
            const Texts items = eachItemText(Code(part));
            parts.push_back(part->asItem() != nullptr ? items[0] : "[" + std::to_string(items.size()) + "]");
        }
        return parts;
    };
    enum class Start { empty, item, soleSequence, sharedSequence };
    for (const Start start : {Start::empty, Start::item, Start::soleSequence, Start::sharedSequence}) {
        for (bool keepShared : {false, true}) {
            SCOPED_TRACE(static_cast<int>(start) * 2 + keepShared);
            // Both lists alike: fresh items, a join and a sequence held by the list alone,
            // a join held elsewhere too, empty codes among them.
            Code sharedJoin = codeOf(new TestCmd("S")).concat(codeOf(new TestCmd("T")));
            const auto list = [&] {
                std::vector<Code> codes;
                codes.push_back(Code());
                codes.push_back(codeOf(new TestCmd("A")));
                codes.push_back(codeOf(new TestCmd("B")).concat(codeOf(new TestCmd("C"))));
                Code run;
                run.append(codeOf(new TestCmd("D")));
                run.append(codeOf(new TestCmd("E")));
                codes.push_back(std::move(run));
                codes.push_back(keepShared ? sharedJoin : codeOf(new TestCmd("S")).concat(codeOf(new TestCmd("T"))));
                codes.push_back(Code());
                codes.push_back(codeOf(new TestCmd("F")));
                return codes;
            };
            std::vector<Code> held; // what else holds the starting code
            const auto startCode = [&] {
                Code code;
                if (start == Start::item) code = codeOf(new TestCmd("0"));
                if (start == Start::soleSequence || start == Start::sharedSequence) {
                    code.append(codeOf(new TestCmd("0")));
                    code.append(codeOf(new TestCmd("1")));
                }
                if (start == Start::sharedSequence) held.push_back(code);
                return code;
            };
            Code oneByOne = startCode();
            for (Code& code : list()) oneByOne.append(std::move(code));
            Code each = startCode();
            std::vector<Code> codes = list();
            each.appendEach(codes);
            EXPECT_TRUE(codes.empty());
            EXPECT_EQ(partsOf(each), partsOf(oneByOne));
            EXPECT_EQ(eachItemText(each), eachItemText(oneByOne));
            // Room reserved first, where the code alone holds a sequence, changes nothing.
            Code reserved = startCode();
            EXPECT_EQ(reserved.reserveParts(1000), start == Start::soleSequence);
            std::vector<Code> again = list();
            reserved.appendEach(again);
            EXPECT_EQ(partsOf(reserved), partsOf(oneByOne));
            EXPECT_EQ(eachItemText(reserved), eachItemText(oneByOne));
            EXPECT_EQ(eachItemText(sharedJoin), (Texts{"S", "T"}));
            for (const Code& code : held) EXPECT_EQ(eachItemText(code), (Texts{"0", "1"}));
        }
    }
    Code empty;
    std::vector<Code> none;
    empty.appendEach(none);
    EXPECT_TRUE(empty.empty());
}

// A long run built by append links to its own items when the handle alone holds it, and
// clones them when a sequence inside is shared; freeing it needs no recursion.
TEST(Code, AppendedRunLinksAndFrees) {
    for (bool shared : {false, true}) {
        SCOPED_TRACE(shared);
        auto* label = new Label();
        Code run = codeOf(label);
        Code inner;
        CodeItem* first500 = nullptr;
        for (int i = 0; i < 100000; ++i) {
            Code block;
            auto* a = new TestCmd("A");
            if (i == 500) first500 = a;
            block.append(codeOf(a));
            block.append(codeOf(new TestCmd("B")));
            if (i == 500 && shared) inner = block;
            run.append(std::move(block));
        }
        run.append(codeOf(new TestJump(label)));
        CodeLinked linked(std::move(run));
        ASSERT_EQ(linked.size(), 200002);
        EXPECT_EQ(linked.item(1)->toString(), "A");
        EXPECT_EQ(linked.item(200000)->toString(), "B");
        EXPECT_EQ(static_cast<TestJump*>(linked.item(200001))->target(), linked.item(0));
        // Only the block held elsewhere as well is cloned.
        EXPECT_EQ(linked.item(0), label);
        EXPECT_EQ(linked.item(1001)->toString(), "A");
        EXPECT_EQ(linked.item(1001) == first500, !shared);
        for (int64_t i = 0; i < linked.size(); i += 997) EXPECT_EQ(linked.item(i)->refCount(), 1);
        // A copy of a list that long shares every item in order.
        const CodeLinked copy(linked);
        ASSERT_EQ(copy.size(), linked.size());
        for (int64_t i = 0; i < linked.size(); i += 991) EXPECT_EQ(copy.item(i), linked.item(i));
        EXPECT_EQ(copy.item(200001), linked.item(200001));
    }
}

// appendItems gives the items concat would, each a part of the sequence on its own, so
// that the joins it read go with their other holders; the link then takes or clones each
// item exactly as it would have taken or cloned the node that held it.
TEST(Code, AppendItemsHoldsItemsAloneAndLinksAsTheTree) {
    using Texts = std::vector<std::string>;
    for (bool sharedTail : {false, true}) {
        SCOPED_TRACE(sharedTail);
        auto* a = new TestCmd("A");
        auto* c = new TestCmd("C");
        Code tail = codeOf(c).concat(codeOf(new TestCmd("D")));
        Code tree = codeOf(a).concat(codeOf(new TestCmd("B"))).concat(tail);
        Code elsewhere = sharedTail ? tail : Code();
        tail = Code();

        Code flat = codeOf(new TestCmd("X"));
        flat.appendItems(tree);
        flat.appendItems(Code());
        ASSERT_TRUE(flat.node()->isSequence());
        for (CodeNode* part : flat.node()->asSequence()->parts()) EXPECT_NE(part->asItem(), nullptr);
        EXPECT_EQ(eachItemText(flat), (Texts{"X", "A", "B", "C", "D"}));
        EXPECT_EQ(eachItemText(tree), (Texts{"A", "B", "C", "D"})); // left as it was
        EXPECT_EQ(a->refCount(), 2);                               // the tree's join and the sequence
        tree = Code();
        EXPECT_EQ(a->refCount(), 1);

        CodeLinked linked(std::move(flat));
        ASSERT_EQ(linked.size(), 5);
        EXPECT_EQ(linked.item(1), a);
        EXPECT_EQ(linked.item(3) == c, !sharedTail); // cloned only while held elsewhere
        EXPECT_EQ(linked.item(3)->toString(), "C");
        if (sharedTail) {
            EXPECT_EQ(eachItemText(elsewhere), (Texts{"C", "D"}));
        }
    }
    Code empty;
    empty.appendItems(codeOf(new TestCmd("A")).concat(codeOf(new TestCmd("B"))));
    EXPECT_EQ(eachItemText(empty), (Texts{"A", "B"}));
}

// Part lists of every length class (within a node's size, the finer list classes, beyond
// the longest pooled list) alive side by side, then freed and made again in other
// lengths from the lists freed before: each keeps exactly its own items, in order, and
// links to them.
TEST(Code, PartListsOfEveryLengthKeepTheirItems) {
    const std::vector<size_t> lengths = {1, 2, 31, 32, 33, 40, 41, 47, 48, 49, 64, 65, 100, 1000, 8191, 8192, 8193, 20000};
    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE(pass);
        std::vector<Code> lists;
        std::vector<std::vector<CodeItem*>> items;
        for (size_t i = 0; i < lengths.size(); ++i) {
            // The second pass takes the lengths in reverse, so that lists come from the
            // free lists of other lengths.
            const size_t length = lengths[pass == 0 ? i : lengths.size() - 1 - i];
            Code tree;
            items.emplace_back();
            for (size_t n = 0; n < length; ++n) {
                auto* item = new TestCmd(std::to_string(i) + "." + std::to_string(n));
                items.back().push_back(item);
                tree = tree.concat(codeOf(item));
            }
            Code flat;
            flat.appendItems(tree);
            lists.push_back(std::move(flat));
        }
        for (size_t i = 0; i < lists.size(); ++i) {
            std::vector<CodeItem*> seen;
            lists[i].forEachItem([&seen](CodeItem* item) {
                seen.push_back(item);
                return true;
            });
            ASSERT_EQ(seen, items[i]) << i;
        }
        for (size_t i = 0; i < lists.size(); ++i) {
            CodeLinked linked(std::move(lists[i]));
            ASSERT_EQ(linked.size(), static_cast<int64_t>(items[i].size()));
            for (size_t n = 0; n < items[i].size(); ++n) ASSERT_EQ(linked.item(static_cast<int64_t>(n)), items[i][n]);
        }
    }
}

// Pages made present ahead keep every byte already written, at the range's ends too,
// which need not fall on page bounds; aligned blocks mapped, filled or not, read as zero
// and take writes.
TEST(Code, PagesFilledAheadKeepTheirBytes) {
    const size_t bytes = (size_t{3} << 20) + 777;
    std::vector<unsigned char> buffer(bytes);
    for (size_t i = 0; i < bytes; ++i) buffer[i] = static_cast<unsigned char>(i * 131 + 7);
    const std::vector<unsigned char> before = buffer;
    for (size_t from : {size_t{0}, size_t{1}, size_t{4095}, size_t{123457}}) {
        fillPagesAhead(buffer.data() + from, bytes - from - 501);
        ASSERT_EQ(buffer, before) << from;
    }
    fillPagesAhead(buffer.data() + 5, 100); // too small to be worth it
    ASSERT_EQ(buffer, before);

    const size_t mapped = size_t{1} << 21;
    for (bool filled : {false, true}) {
        unsigned char* block = mapAlignedBlock(mapped, filled);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % mapped, 0u) << filled;
        EXPECT_EQ(block[0] + block[mapped / 2] + block[mapped - 1], 0) << filled;
        block[mapped - 1] = 3;
        EXPECT_EQ(block[mapped - 1], 3);
        unmapAlignedBlock(block, mapped);
    }
}

TEST(Code, SelfAssignmentKeepsTheNode) {
    Code c = codeOf(new TestCmd("A"));
    Code& alias = c;
    c = alias;
    ASSERT_FALSE(c.empty());
    EXPECT_EQ(c.node()->refCount(), 1);
    EXPECT_EQ(eachItemText(c), (std::vector<std::string>{"A"}));
    c = std::move(alias);
    ASSERT_FALSE(c.empty());
    EXPECT_EQ(c.node()->refCount(), 1);
}

TEST(Code, CopiesShareAndLastReleaseFrees) {
    Code a = codeOf(new TestCmd("A"));
    {
        Code b = a;
        EXPECT_EQ(a.node()->refCount(), 2);
        Code c;
        c = b;
        EXPECT_EQ(a.node()->refCount(), 3);
    }
    EXPECT_EQ(a.node()->refCount(), 1);
}

TEST(Code, SetSpanReachesEveryItemAndContainsLabel) {
    auto* label = new Label();
    Code code = codeOf(new TestCmd("A")).concat(codeOf(label)).concat(codeOf(new TestCmd("B")));
    EXPECT_TRUE(code.containsLabel());
    EXPECT_FALSE(codeOf(new TestCmd("C")).containsLabel());
    code.setSpan(spanAt(4));
    code.forEachItem([](CodeItem* item) {
        EXPECT_TRUE(item->span().valid);
        EXPECT_EQ(item->span().begin.line, 4);
        return true;
    });
    EXPECT_EQ(label->span().begin.line, 4);
}

// The compile walks and frees millions of small trees: one of a few levels costs no heap
// allocation, whether a lone item, a chain of joins or a sequence.
TEST(Code, SmallTreesAreWalkedAndFreedWithoutAllocating) {
    Code single = codeOf(new TestCmd("A"));
    Code chain = codeOf(new TestCmd("B"));
    for (int i = 0; i < 12; ++i) chain = codeOf(new TestCmd("C")).concat(chain).concat(codeOf(new TestCmd("D")));
    Code run;
    for (int i = 0; i < 12; ++i) run.append(codeOf(new TestCmd("E")));
    // A span of an input: the items keep it compact.
    SourceLines* lines = SourceLines::make();
    lines->files.push_back({lines->partName("t.jyx", 0), false});
    lines->enter({0, 7, 1, 0, 0});
    SourceSpan span;
    span.valid = true;
    size_t hint = 0;
    lines->fill(span.begin, 2, hint);
    lines->fill(span.end, 3, hint);
    for (Code* code : {&single, &chain, &run}) {
        const int64_t before = test::allocationCount();
        code->setSpan(span);
        int items = 0;
        code->forEachItem([&items](CodeItem* item) {
            items += item->span().begin.line == 7 ? 1 : 0;
            return true;
        });
        *code = Code();
        EXPECT_EQ(test::allocationCount() - before, 0) << items;
        EXPECT_GT(items, 0);
    }
    SourceLines::release(lines->number());
}

TEST(Code, NewItemsHaveInvalidSpanAndCountZero) {
    auto* cmd = new TestCmd("A");
    EXPECT_FALSE(cmd->span().valid);
    EXPECT_EQ(cmd->refCount(), 0);
    EXPECT_EQ(cmd->asCmd(), cmd);
    EXPECT_EQ(cmd->asLabel(), nullptr);
    EXPECT_TRUE(cmd->isResolved());
    Code holder = codeOf(cmd);
    EXPECT_EQ(cmd->refCount(), 1);
}

TEST(Label, IdsRiseAndClonesTakeNewIds) {
    Label a;
    Label b;
    EXPECT_EQ(b.id(), a.id() + 1);
    EXPECT_EQ(a.address(), -1);
    EXPECT_EQ(a.toString(), "Label " + std::to_string(a.id()));
    a.setSpan(spanAt(3));
    Code clone = codeOf(a.clone());
    auto* copy = static_cast<Label*>(clone.node());
    EXPECT_EQ(copy->id(), b.id() + 1);
    EXPECT_EQ(copy->address(), -1);
    EXPECT_EQ(copy->span().begin.line, 3);
    EXPECT_EQ(copy->asLabel(), copy);
    EXPECT_EQ(copy->asCmd(), nullptr);
}

// A copy made at another span is the clone given that span, whether the item's clone
// takes its span through withSpanOf (an instruction, a label) or sets it itself (the
// test instruction); the source keeps its span, and a plain clone after it takes the
// source's again.
TEST(CodeItem, CloneAtIsTheCloneGivenTheSpan) {
    SourceSpan across = spanAt(4, 2, "main.jyx"); // kept whole: its end is in another file
    across.end.file = "inc.jyx";
    const SourceSpan spans[] = {SourceSpan(), spanAt(7, 3), across};
    const std::vector<CodeItem*> items = {new CmdLd(8), new Label(), new TestCmd("A")};
    std::vector<Code> holders;
    for (CodeItem* item : items) holders.push_back(codeOf(item));
    for (CodeItem* item : items) {
        for (const SourceSpan& own : spans) {
            item->setSpan(own);
            for (const SourceSpan& given : spans) {
                SCOPED_TRACE(item->toString() + " " + own.toString() + " at " + given.toString());
                Code copy = codeOf(item->cloneAt(CompactSpan(given)));
                auto* copied = static_cast<CodeItem*>(copy.node());
                EXPECT_EQ(copied->toString().substr(0, 2), item->toString().substr(0, 2));
                EXPECT_EQ(copied->span().toString(), given.toString());
                EXPECT_EQ(copied->span().end.file, given.end.file);
                EXPECT_EQ(item->span().toString(), own.toString());
                Code plain = codeOf(item->clone());
                EXPECT_EQ(static_cast<CodeItem*>(plain.node())->span().toString(), own.toString());
            }
        }
    }
}

TEST(Label, IdsKeepRisingAcrossCompilations) {
    // Two programs compiled and linked one after the other: the second one's labels and
    // their clones continue the count, none starts again at 0.
    auto compileAndLink = [] {
        auto* label = new Label();
        return CodeLinked(codeOf(label).concat(codeOf(new TestJump(label))));
    };
    CodeLinked first = compileAndLink();
    CodeLinked second = compileAndLink();
    const int32_t firstId = first.item(0)->asLabel()->id();
    const int32_t secondId = second.item(0)->asLabel()->id();
    EXPECT_GT(firstId, 0);
    EXPECT_EQ(secondId, firstId + 2); // the second source label, then its clone
}

TEST(CodeLinked, LabelPlacedOnceIsSharedByEveryReference) {
    auto* label = new Label();
    auto* jump = new TestJump(label);
    Code code = codeOf(jump)
                    .concat(codeOf(new TestCmd("A")))
                    .concat(codeOf(label))
                    .concat(codeOf(new TestJump(label)));
    CodeLinked linked(code);
    ASSERT_EQ(linked.size(), 4);
    Label* clone = linked.item(2)->asLabel();
    ASSERT_NE(clone, nullptr);
    EXPECT_NE(clone, label);
    EXPECT_EQ(clone->address(), 2);
    EXPECT_EQ(static_cast<TestJump*>(linked.item(0))->target(), clone);
    EXPECT_EQ(static_cast<TestJump*>(linked.item(3))->target(), clone);
    EXPECT_TRUE(linked.item(0)->isResolved());
    // The source stays unlinked and can be linked again.
    EXPECT_EQ(label->address(), -1);
    EXPECT_FALSE(jump->isResolved());
    EXPECT_EQ(jump->target(), label);
    CodeLinked again(code);
    EXPECT_NE(again.item(2), clone);
    EXPECT_EQ(again.item(2)->asLabel()->address(), 2);
}

TEST(CodeLinked, LabelPlacedTwiceResolvesToTheLastPosition) {
    auto* label = new Label();
    Code sub = codeOf(label).concat(codeOf(new TestCmd("A")));
    Code code = codeOf(new TestJump(label)).concat(sub).concat(sub);
    CodeLinked linked(code);
    ASSERT_EQ(linked.size(), 5);
    Label* first = linked.item(1)->asLabel();
    Label* last = linked.item(3)->asLabel();
    ASSERT_NE(first, nullptr);
    ASSERT_NE(last, nullptr);
    EXPECT_NE(first, last);
    EXPECT_NE(first->id(), last->id());
    EXPECT_EQ(first->address(), 1);
    EXPECT_EQ(last->address(), 3);
    EXPECT_EQ(static_cast<TestJump*>(linked.item(0))->target(), last);
    EXPECT_NE(linked.item(2), linked.item(4)); // each position has its own clone
}

TEST(CodeLinked, ListingIsOneLinePerItem) {
    auto* label = new Label();
    Code code = codeOf(label).concat(codeOf(new TestCmd("Ld 1"))).concat(codeOf(new TestJump(label)));
    CodeLinked linked(code);
    const int32_t id = linked.item(0)->asLabel()->id();
    EXPECT_EQ(linked.toString(), "Label " + std::to_string(id) + "\nLd 1\nTestJump Label " +
                                     std::to_string(id) + "\n");
}

TEST(CodeLinked, UnplacedLabelIsRefused) {
    Label unplaced;
    Code code = codeOf(new TestCmd("A")).concat(codeOf(new TestJump(&unplaced)));
    try {
        CodeLinked linked(code);
        FAIL() << "no exception";
    } catch (const ExceptionSemantic& e) {
        EXPECT_EQ(e.message(), "Jump target Label " + std::to_string(unplaced.id()) +
                                   " is not placed in the linked code");
        EXPECT_FALSE(e.span().valid);
    }
}

TEST(CodeLinked, CopiesShareItemsAndAssignmentReplacesThem) {
    Code code = codeOf(new TestCmd("A")).concat(codeOf(new TestCmd("B")));
    CodeLinked linked(code);
    CodeItem* a = linked.item(0);
    EXPECT_EQ(a->refCount(), 1);
    {
        CodeLinked copy(linked);
        EXPECT_EQ(copy.item(0), a);
        EXPECT_EQ(a->refCount(), 2);
        CodeLinked assigned;
        assigned = linked;
        EXPECT_EQ(a->refCount(), 3);
        assigned = CodeLinked();
        EXPECT_EQ(assigned.size(), 0);
        EXPECT_EQ(a->refCount(), 2);
    }
    EXPECT_EQ(a->refCount(), 1);
    CodeLinked& alias = linked;
    linked = alias;
    EXPECT_EQ(a->refCount(), 1);
    EXPECT_EQ(linked.size(), 2);
}

TEST(CodeLinked, ClonesKeepSpans) {
    Code code = codeOf(new TestCmd("A"));
    code.setSpan(spanAt(9, 2));
    CodeLinked linked(code);
    EXPECT_NE(linked.item(0), code.node());
    EXPECT_EQ(linked.item(0)->span().begin.line, 9);
    EXPECT_EQ(linked.item(0)->span().begin.column, 2);
    EXPECT_EQ(linked.item(0)->refCount(), 1);
}

// Linking a handle takes the items that only its tree holds; a node with another holder
// (the root, a join, an item) stays with it, and its items are cloned. Either way labels
// resolve to the program's own items and the handle is emptied.
TEST(CodeLinked, MovedTreeTakesWhatOnlyItHoldsAndClonesTheRest) {
    enum class Holder { none, root, join, item };
    for (Holder holder : {Holder::none, Holder::root, Holder::join, Holder::item}) {
        SCOPED_TRACE(static_cast<int>(holder));
        auto* label = new Label();
        auto* first = new TestCmd("A");
        auto* jump = new TestJump(label);
        Code inner = codeOf(first).concat(codeOf(jump));
        Code code = codeOf(label).concat(inner);
        Code other;
        if (holder == Holder::root) other = code;
        if (holder == Holder::join) other = inner;
        if (holder == Holder::item) other = Code(jump);
        inner = Code();
        CodeLinked linked(std::move(code));
        EXPECT_TRUE(code.empty());
        ASSERT_EQ(linked.size(), 3);
        EXPECT_EQ(linked.item(0)->asLabel()->address(), 0);
        EXPECT_EQ(static_cast<TestJump*>(linked.item(2))->target(), linked.item(0));
        EXPECT_EQ(linked.item(0) == label, holder != Holder::root);
        EXPECT_EQ(linked.item(1) == first, holder == Holder::none || holder == Holder::item);
        EXPECT_EQ(linked.item(2) == jump, holder == Holder::none);
        for (int64_t i = 0; i < linked.size(); ++i) EXPECT_EQ(linked.item(i)->refCount(), 1);
        if (holder == Holder::item) {
            EXPECT_EQ(jump->refCount(), 1); // held by `other` alone
        }
    }
}

// A subtree the tree uses twice (a loop variable's address, say): its first occurrence
// is cloned, the last one, by then held by the tree alone, is taken.
TEST(CodeLinked, ASubtreeUsedTwiceIsClonedThenTaken) {
    auto* a = new TestCmd("A");
    auto* b = new TestCmd("B");
    Code twice = codeOf(a).concat(codeOf(b));
    Code code = twice.concat(codeOf(new TestCmd("C"))).concat(twice);
    twice = Code();
    CodeLinked linked(std::move(code));
    EXPECT_EQ(linked.toString(), "A\nB\nC\nA\nB\n");
    EXPECT_NE(linked.item(0), a);
    EXPECT_NE(linked.item(1), b);
    EXPECT_EQ(linked.item(3), a);
    EXPECT_EQ(linked.item(4), b);
    for (int64_t i = 0; i < linked.size(); ++i) EXPECT_EQ(linked.item(i)->refCount(), 1);
}

// A sequence of items that only the tree holds, with items before and after it: the
// link keeps the sequence's own list as the program's, behind what came before it, with
// an item held elsewhere as well cloned in its place, unless the program has more than a
// few items before it (then the list is copied). Either way the program is the tree's
// items in order, labels placed and every jump resolved to the program's own label.
TEST(CodeLinked, ASequenceOfItemsBetweenOthersLinksInOrder) {
    struct Case {
        int before;  // items before the sequence, a label first when any
        int inside;  // items of the sequence
        int after;   // items after it, the last a jump when any
        int shared;  // the index of the sequence's item held elsewhere as well, or -1
        int labelAt; // the index of the sequence's label, or -1; the jump goes there
    };
    const Case cases[] = {
        {0, 2, 0, -1, -1},   {3, 5, 2, -1, -1},   {1, 200, 0, -1, -1}, {3, 200, 2, -1, -1},
        {70, 5, 2, -1, -1},  {70, 300, 3, -1, 7}, {3, 5, 2, 4, -1},    {3, 200, 2, 0, -1},
        {0, 1, 1, -1, -1},   {3, 200, 2, -1, 99}, {0, 200, 1, 50, 50}, {2, 200, 1, 199, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.before << " " << c.inside << " " << c.after << " " << c.shared << " "
                                        << c.labelAt);
        Label* first = c.before > 0 ? new Label() : nullptr;
        Code before;
        std::vector<std::string> texts;
        for (int i = 0; i < c.before; ++i) {
            before = before.concat(i == 0 ? codeOf(first) : codeOf(new TestCmd("P" + std::to_string(i))));
            texts.push_back(i == 0 ? first->toString() : "P" + std::to_string(i));
        }
        Code sequence;
        std::vector<CodeItem*> own;
        Code other;
        Label* inner = nullptr;
        for (int i = 0; i < c.inside; ++i) {
            CodeItem* item = nullptr;
            if (i == c.labelAt) {
                inner = new Label();
                item = inner;
            } else {
                item = new TestCmd("S" + std::to_string(i));
                texts.push_back(item->toString());
            }
            own.push_back(item);
            if (i == c.shared) other = Code(item);
            sequence.append(codeOf(item));
        }
        Label* target = inner != nullptr ? inner : first;
        Code after;
        for (int i = 0; i < c.after; ++i) {
            const bool jump = i == c.after - 1 && target != nullptr;
            after = after.concat(jump ? codeOf(new TestJump(target)) : codeOf(new TestCmd("A" + std::to_string(i))));
        }
        Code code = before.concat(sequence).concat(after);
        before = sequence = after = Code();
        CodeLinked linked(std::move(code));
        ASSERT_EQ(linked.size(), c.before + c.inside + c.after);
        for (int i = 0; i < c.before + c.inside; ++i) {
            CodeItem* item = linked.item(i);
            if (c.labelAt >= 0 && i - c.before == c.labelAt) {
                ASSERT_NE(item->asLabel(), nullptr) << i;
                EXPECT_EQ(item->asLabel()->address(), i);
                continue;
            }
            EXPECT_EQ(item->toString(), texts[static_cast<size_t>(i - (i - c.before > c.labelAt && c.labelAt >= 0))]) << i;
        }
        for (int i = 0; i < c.inside; ++i)
            EXPECT_EQ(linked.item(c.before + i) == own[static_cast<size_t>(i)], i != c.shared) << i;
        for (int64_t i = 0; i < linked.size(); ++i) EXPECT_EQ(linked.item(i)->refCount(), 1);
        if (first != nullptr) {
            EXPECT_EQ(linked.item(0), first);
            EXPECT_EQ(first->address(), 0);
        }
        if (target != nullptr && c.after > 0) {
            const int64_t at = inner != nullptr ? c.before + c.labelAt : 0;
            EXPECT_EQ(static_cast<TestJump*>(linked.item(linked.size() - 1))->target(), linked.item(at));
        }
    }
}

// An instruction larger than any class of nodes the pool cuts.
class WideCmd : public TestCmd {
public:
    explicit WideCmd(std::string name) : TestCmd(std::move(name)) { payload_.fill(0x5a); }
    CodeItem* clone() const override { return withSpanOf(new WideCmd(toString())); }
    bool intact() const {
        return std::all_of(payload_.begin(), payload_.end(), [](unsigned char b) { return b == 0x5a; });
    }

private:
    std::array<unsigned char, 1000> payload_{};
};

// Lists hold their nodes by a handle where nodes are pooled: a node of any size, made on
// any thread, is the same node read back through a sequence and a linked program, on
// another thread too, and copies of the program share it.
TEST(CodeLinked, ItemsOfEverySizeAndThreadAreReadBackFromTheirLists) {
    std::vector<CodeItem*> made;
    Code code;
    std::thread maker([&] {
        for (int i = 0; i < 300; ++i) {
            CodeItem* item = i % 3 == 0 ? static_cast<CodeItem*>(new WideCmd("W" + std::to_string(i)))
                                        : new TestCmd("T" + std::to_string(i));
            made.push_back(item);
            code.append(codeOf(item));
        }
    });
    maker.join();
    std::vector<CodeItem*> seen;
    code.forEachItem([&seen](CodeItem* item) {
        seen.push_back(item);
        return true;
    });
    ASSERT_EQ(seen, made);
    std::unique_ptr<CodeLinked> linked;
    std::thread linker([&] { linked = std::make_unique<CodeLinked>(std::move(code)); });
    linker.join();
    const CodeLinked copy(*linked);
    ASSERT_EQ(linked->size(), 300);
    for (int64_t i = 0; i < 300; ++i) {
        ASSERT_EQ(linked->item(i), made[static_cast<size_t>(i)]) << i;
        ASSERT_EQ(copy.item(i), made[static_cast<size_t>(i)]) << i;
        EXPECT_EQ(linked->item(i)->toString(), (i % 3 == 0 ? "W" : "T") + std::to_string(i));
        if (i % 3 == 0) {
            EXPECT_TRUE(static_cast<WideCmd*>(linked->item(i))->intact()) << i;
        }
    }
    linked.reset();
    EXPECT_EQ(copy.item(299)->refCount(), 1);
}

// A label the link takes over is found at its own address, with no entry for it; of the
// places of one label, a jump goes to the last, taken or cloned.
TEST(CodeLinked, JumpsFindTheLastPlaceOfTheirLabel) {
    for (bool heldElsewhere : {false, true}) {
        SCOPED_TRACE(heldElsewhere);
        auto* label = new Label();
        Code twice = codeOf(label).concat(codeOf(new TestCmd("A")));
        Code code = codeOf(new TestJump(label)).concat(twice).concat(codeOf(new TestCmd("C"))).concat(twice);
        code = code.concat(codeOf(new TestJump(label)));
        if (!heldElsewhere) twice = Code();
        CodeLinked linked(std::move(code));
        ASSERT_EQ(linked.size(), 7);
        EXPECT_EQ(linked.item(2)->toString() + linked.item(3)->toString() + linked.item(5)->toString(), "ACA");
        ASSERT_NE(linked.item(1)->asLabel(), nullptr);
        ASSERT_NE(linked.item(4)->asLabel(), nullptr);
        EXPECT_EQ(linked.item(4) == label, !heldElsewhere); // the last occurrence is taken when only the tree holds it
        EXPECT_NE(linked.item(1), label);
        EXPECT_EQ(linked.item(1)->asLabel()->address(), 1);
        EXPECT_EQ(linked.item(4)->asLabel()->address(), 4);
        EXPECT_EQ(static_cast<TestJump*>(linked.item(0))->target(), linked.item(4));
        EXPECT_EQ(static_cast<TestJump*>(linked.item(6))->target(), linked.item(4));
    }
}

// A label another program took over has an address that is in range here, but it is not
// placed in this code.
TEST(CodeLinked, ALabelOfAnotherProgramIsNotPlacedHere) {
    auto* label = new Label();
    Code code = codeOf(label).concat(codeOf(new TestCmd("A")));
    const CodeLinked first(std::move(code));
    ASSERT_EQ(first.item(0), label);
    ASSERT_EQ(label->address(), 0);
    for (bool moved : {false, true}) {
        SCOPED_TRACE(moved);
        code = codeOf(new TestCmd("B")).concat(codeOf(new TestJump(label)));
        try {
            CodeLinked second = moved ? CodeLinked(std::move(code)) : CodeLinked(code);
            FAIL() << "no exception";
        } catch (const ExceptionSemantic& e) {
            EXPECT_EQ(e.message(), "Jump target Label " + std::to_string(label->id()) + " is not placed in the linked code");
        }
    }
    EXPECT_EQ(label->address(), 0);
}

TEST(CodeLinked, MovedSoleTreeWithAnUnplacedLabelIsRefused) {
    Label unplaced;
    Code code = codeOf(new TestCmd("A")).concat(codeOf(new TestJump(&unplaced)));
    try {
        CodeLinked linked(std::move(code));
        FAIL() << "no exception";
    } catch (const ExceptionSemantic& e) {
        EXPECT_EQ(e.message(), "Jump target Label " + std::to_string(unplaced.id()) +
                                   " is not placed in the linked code");
    }
}

// Deep trees: built, walked, linked and freed without recursion (run under ASan too).
TEST(CodeLimits, LeftDeepTreeOf100000Joins) {
    auto* label = new Label();
    Code code = codeOf(label);
    for (int i = 0; i < 100000; ++i) code = code.concat(codeOf(new TestCmd("A")));
    code = code.concat(codeOf(new TestJump(label)));
    EXPECT_TRUE(code.containsLabel());
    code.setSpan(spanAt(1));
    CodeLinked linked(code);
    ASSERT_EQ(linked.size(), 100002);
    EXPECT_EQ(static_cast<TestJump*>(linked.item(100001))->target(), linked.item(0));
    code = Code(); // frees the tree
    EXPECT_EQ(linked.item(1)->toString(), "A");
}

TEST(CodeLimits, RightDeepTreeOf100000Joins) {
    Code code = codeOf(new TestCmd("Z"));
    for (int i = 0; i < 100000; ++i) code = codeOf(new TestCmd("A")).concat(code);
    CodeLinked linked(code);
    ASSERT_EQ(linked.size(), 100001);
    EXPECT_EQ(linked.item(100000)->toString(), "Z");
}

// Linking formats no text on the good path: the only allocation per jump is its clone
// (plus the growth of the linker's own arrays), however many jumps the program has.
TEST(CodeLimits, LinkingOf100000JumpsFormatsNoText) {
    constexpr int kJumps = 100000;
    auto* label = new Label();
    Code code = codeOf(label);
    for (int i = 0; i < kJumps; ++i) code = code.concat(codeOf(new TestJump(label)));
    const int64_t before = test::allocationCount();
    CodeLinked linked(code);
    const int64_t allocations = test::allocationCount() - before;
    ASSERT_EQ(linked.size(), kJumps + 1);
    EXPECT_EQ(static_cast<TestJump*>(linked.item(kJumps))->target(), linked.item(0));
    // One clone per item, unless the clones come from the node pool; a formatted text per
    // jump would add one allocation per jump.
    const int64_t clones = CodeNode::isPooled(sizeof(TestJump)) ? 0 : kJumps + 1;
    EXPECT_GE(allocations, clones);
    EXPECT_LT(allocations, clones + 100) << "allocations beyond one clone per item";
}

} // namespace
} // namespace Karsto
