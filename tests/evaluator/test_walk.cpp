// The walk itself, with actions of the test's own over a parsed tree: the order of the
// steps, and what leaves the walk when an action throws.

#include <gtest/gtest.h>

#include <new>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "core/exception.h"
#include "evaluator/evaluator.h"
#include "frontend/grammar_symbols.h"
#include "frontend/probe_parser.h"
#include "support/jyx_harness.h"

namespace Karsto {
namespace {

using Step = std::pair<const Parser::AstNode*, int32_t>;

std::vector<Step> visited;
const Parser::AstNode* failAt = nullptr; // the node whose entry throws
void (*raise)(const Parser::AstNode&) = nullptr;

// Records the step before it may throw, so the failing entry is always the last step in visited.
void recordingAction(Evaluator&, Parser::AstNode& node, int32_t step) {
    visited.emplace_back(&node, step);
    // Throws only on entry (step -1), so none of the failing node's children or later steps run;
    // raise must be set whenever failAt is not null.
    if (&node == failAt && step == -1) raise(node);
}

// The order of the definition: entry, then after each symbol, children entered in
// place (a test of the iterative walk against the recursive statement of it).
void expectedSteps(const Parser::AstNode* node, std::vector<Step>& out) {
    out.emplace_back(node, -1);
    for (size_t i = 0; i < node->childCount(); ++i) {
        if (const Parser::AstNode* child = node->childNode(i)) expectedSteps(child, out);
        // The step for symbol i comes after the whole subtree of child i, and a token child adds
        // only this step: a node n holding a token and then a node c gives (n,-1), (n,0), (c,-1),
        // …, (n,1).
        out.emplace_back(node, static_cast<int32_t>(i));
    }
}

// The first node of the production, depth first.
Parser::AstNode* findNode(Parser::AstNode* node, Prod production) {
    // The node is checked before its children, so when matches nest, the outermost one is
    // returned.
    if (node->production() == static_cast<int32_t>(production)) return node;
    for (size_t i = 0; i < node->childCount(); ++i) {
        if (Parser::AstNode* child = node->childNode(i))
            if (Parser::AstNode* found = findNode(child, production)) return found;
    }
    return nullptr;
}

// Parses the source and runs one walk of the recording action from the root.
template <class Check>
void walkSource(const std::string& source, Check check) {
    StringCompile compile(source);
    // The check runs inside the parser's step hook, on the tree that parser.root holds there;
    // visited is emptied first so that each walk is compared alone.
    compile.parser.step = [&](ProbeParser& parser) {
        visited.clear();
        check(parser);
    };
    compile.parser.parse();
    // Requires exactly one evaluation, so a check that never ran cannot pass silently.
    EXPECT_EQ(compile.parser.evaluations, 1);
}

TEST(EvaluatorWalk, EntersEveryNodeOnceAndRunsEveryStepInOrder) {
    // A G-code line with a number word, a block-skip level and an expression value, an empty
    // block, and braces inside an address value.
    for (const std::string source : {"N10 G1 X10 Y-5.5\n/3 G0 X=1+2*R1\n", "{;}\n\n", "G1 X{2}\n"}) {
        SCOPED_TRACE(source);
        walkSource(source, [](ProbeParser& parser) {
            // Resets a failAt left over from an earlier test, so that no entry throws here.
            failAt = nullptr;
            Evaluator evaluator(parser, Walk::declare);
            runWalk(evaluator, parser.root, recordingAction);
            std::vector<Step> expected;
            expectedSteps(parser.root, expected);
            EXPECT_EQ(visited, expected);
        });
    }
}

TEST(EvaluatorWalk, ASemanticErrorTakesTheSpanOfTheNodeWhoseActionRan) {
    walkSource("G1 X=2*3\n", [](ProbeParser& parser) {
        // The first gterm_1 node, depth first, is the node whose entry throws.
        failAt = findNode(parser.root, Prod::gterm_1);
        ASSERT_NE(failAt, nullptr);
        raise = [](const Parser::AstNode&) {
            // The thrown span names another file and place; the test expects the walk to replace
            // it with the span of the node whose action threw.
            SourcePosition begin{"inner.jyx", 7, 3, 0, 0, false};
            SourcePosition end{"inner.jyx", 7, 9, 6, 6, false};
            throw ExceptionSemantic("inner failure", SourceSpan(begin, end));
        };
        Evaluator evaluator(parser, Walk::compile);
        try {
            runWalk(evaluator, parser.root, recordingAction);
            FAIL() << "no exception";
        } catch (const ExceptionSemantic& error) {
            // The message keeps its text, and what() puts the node's span and ": " in front of it.
            EXPECT_EQ(error.span().toString(), failAt->span().toString());
            EXPECT_EQ(error.message(), "inner failure");
            EXPECT_EQ(std::string(error.what()), failAt->span().toString() + ": inner failure");
        }
        // Nothing after the failing entry ran.
        EXPECT_EQ(visited.back(), Step(failAt, -1));
    });
}

TEST(EvaluatorWalk, AnAllocationFailureTakesTheSpanOfTheNodeWhoseActionRan) {
    walkSource("G1 X=2*3\n", [](ProbeParser& parser) {
        failAt = findNode(parser.root, Prod::gterm_1);
        ASSERT_NE(failAt, nullptr);
        // An allocation failure is expected to leave the walk as an ExceptionSemantic with the
        // text "Out of memory" at the node's span.
        raise = [](const Parser::AstNode&) { throw std::bad_alloc(); };
        Evaluator evaluator(parser, Walk::compile);
        try {
            runWalk(evaluator, parser.root, recordingAction);
            FAIL() << "no exception";
        } catch (const ExceptionSemantic& error) {
            EXPECT_EQ(std::string(error.what()), failAt->span().toString() + ": Out of memory");
        }
    });
}

TEST(EvaluatorWalk, OtherExceptionsPassUnchanged) {
    walkSource("G1 X=2*3\n", [](ProbeParser& parser) {
        failAt = findNode(parser.root, Prod::gterm_1);
        raise = [](const Parser::AstNode&) { throw std::out_of_range("a library range error"); };
        Evaluator evaluator(parser, Walk::declare);
        EXPECT_THROW(
            {
                try {
                    runWalk(evaluator, parser.root, recordingAction);
                } catch (const std::out_of_range& error) {
                    EXPECT_STREQ(error.what(), "a library range error");
                    // Rethrown, so that EXPECT_THROW sees the original type as well as its text.
                    throw;
                }
            },
            std::out_of_range);
        // The same evaluator walks again; an ExceptionRuntime is expected to leave as its own
        // type, not as a semantic error.
        raise = [](const Parser::AstNode&) { throw ExceptionRuntime("at run time", SourceSpan()); };
        EXPECT_THROW(runWalk(evaluator, parser.root, recordingAction), ExceptionRuntime);
    });
}

} // namespace
} // namespace Karsto
