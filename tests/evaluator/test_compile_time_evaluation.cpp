// Values computed while compiling: the code of an expression run on a machine that may
// only compute with what it pushed itself.

#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "codegen/operation_emitters.h"
#include "core/code.h"
#include "core/constant_factory.h"
#include "core/emitters.h"
#include "core/exception.h"
#include "core/type.h"
#include "core/type_string.h"
#include "evaluator/compile_time_evaluation.h"
#include "support/jyx_harness.h"

namespace Karsto::test {
namespace {

// SetUp runs prepareLanguageRuntime before every test, ahead of any Code the static helpers build.
// Each helper yields a small Code piece that tests join with concat into a postfix program, with
// operands first and the operation last.
class CompileTimeEvaluation : public ::testing::Test {
protected:
    void SetUp() override { prepareLanguageRuntime(); }

    // The literal is read in radix 10 and stays at full width as text, so values past 32 bits such
    // as "4294967301" are accepted here and only cut when evaluated.
    static Code integer(const std::string& text) { return emitIntegerLiteral(text, 10, typeIntegerLiteral, span()); }
    static Code real(const std::string& text) { return emitRealLiteral(text, typeRealLiteral, span()); }
    // A typed value: the integer literal converted to the type.
    static Code typed(int64_t value, Type* type) { return makeIntConstant(value, type, span()); }
    // Loading through this constant reads the machine cell with that number. The evaluator allows
    // such a read only for cells these tests treat as stack cells and refuses every other cell.
    static Code address(int64_t cell) { return makeIntConstant(cell, typeAddr, span()); }
    // The span is default-constructed. semanticError requires that each raised error also carries
    // an invalid span, so the evaluator must not attach a place of its own.
    static SourceSpan span() { return SourceSpan(); }

    // The message of the ExceptionSemantic that evaluating raises, and that it has no span.
    template <class Evaluate>
    static std::string semanticError(Evaluate evaluate) {
        // Only ExceptionSemantic is caught; any other exception escapes to gtest and fails the
        // test. A normal return records a failure and gives an empty string, which matches none of
        // the expected messages.
        try {
            evaluate();
        } catch (const ExceptionSemantic& error) {
            EXPECT_FALSE(error.span().valid);
            return error.message();
        }
        ADD_FAILURE() << "no ExceptionSemantic";
        return {};
    }
};

// 4294967301 is 2^32 + 5, so keeping its low 32 bits as a signed dint gives 5. 3000000000 is above
// INT32_MAX and wraps to 3000000000 - 2^32 = -1294967296. Sums, negations and typed sint, uint and
// dint constants come back unchanged.
TEST_F(CompileTimeEvaluation, IntegersAreCutToDint) {
    EXPECT_EQ(evaluateConstInt(integer("4294967301"), typeIntegerLiteral), 5);
    EXPECT_EQ(evaluateConstInt(integer("3000000000"), typeIntegerLiteral), -1294967296);
    EXPECT_EQ(evaluateConstInt(integer("3").concat(integer("4")).concat(emitAdd(typeIntegerLiteral, span())),
                               typeIntegerLiteral),
              7);
    EXPECT_EQ(evaluateConstInt(integer("5").concat(emitNeg(typeIntegerLiteral, span())), typeIntegerLiteral), -5);
    EXPECT_EQ(evaluateConstInt(typed(-3, typeSint), typeSint), -3);
    EXPECT_EQ(evaluateConstInt(typed(65535, typeUint), typeUint), 65535);
    EXPECT_EQ(evaluateConstInt(typed(-7, typeDint), typeDint), -7);
}

// Results come back as doubles: the integer-literal program 3 NEG widens to -3.0, and udint and
// real constants widen without loss. 0.25 and 0.5 are exact in binary, so exact equality on
// doubles holds.
TEST_F(CompileTimeEvaluation, RealsAreLreal) {
    EXPECT_EQ(evaluateConstReal(real("0.25"), typeRealLiteral), 0.25);
    EXPECT_EQ(evaluateConstReal(integer("3").concat(emitNeg(typeIntegerLiteral, span())), typeIntegerLiteral), -3.0);
    EXPECT_EQ(evaluateConstReal(typed(7, typeUdint), typeUdint), 7.0);
    EXPECT_EQ(evaluateConstReal(makeRealConstant(0.5, typeReal, span()), typeReal), 0.5);
}

TEST_F(CompileTimeEvaluation, TypesThatDoNotConvertAreRefusedBeforeRunning) {
    struct Case {
        Type* type;
        bool real;
        std::string message;
    };
    // When real is set, the case goes through evaluateConstReal, whose target is lreal; otherwise
    // it uses evaluateConstInt, whose target is dint. Each listed type lacks an implicit
    // conversion to that target, and the message names both types.
    const Case cases[] = {
        {typeUdint, false, "Invalid implicit conversion from type 'udint' to 'dint'."},
        {typeLint, false, "Invalid implicit conversion from type 'lint' to 'dint'."},
        {typeRealLiteral, false, "Invalid implicit conversion from type '<real literal>' to 'dint'."},
        {typeBool, false, "Invalid implicit conversion from type 'bool' to 'dint'."},
        {typeUlint, true, "Invalid implicit conversion from type 'ulint' to 'lreal'."},
        {typeLint, true, "Invalid implicit conversion from type 'lint' to 'lreal'."},
        {typeTime, true, "Invalid implicit conversion from type 'time' to 'lreal'."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        // Code that would fail if it ran: the conversion is refused first.
        const Code code = integer("1").concat(integer("0")).concat(emitDiv(typeIntegerLiteral, span()));
        // Every case evaluates the same 1 / 0 program, which would raise Division by zero if it
        // ran. Getting the conversion message instead shows the type check happens before any
        // execution.
        EXPECT_EQ(semanticError([&] {
                      if (c.real)
                          evaluateConstReal(code, c.type);
                      else
                          evaluateConstInt(code, c.type);
                  }),
                  c.message);
    }
}

TEST_F(CompileTimeEvaluation, RunTimeErrorsAndRefusedAccessesBecomeSemanticErrors) {
    TypeString twoCells(1); // one character and the length
    struct Case {
        std::string name;
        Code code;
        std::string message;
    };
    // Each program goes through both entry points with an integer-literal target, which converts
    // to dint and to lreal alike, so only running can fail. The frame-pointer case pops fp and
    // pushes 1, so the refusal comes from touching fp itself. The last case's two-cell load starts
    // at the last stack cell and reaches one cell past it.
    const Case cases[] = {
        {"7 / 0", integer("7").concat(integer("0")).concat(emitDiv(typeIntegerLiteral, span())), "Division by zero"},
        {"7 MOD 0", integer("7").concat(integer("0")).concat(emitMod(typeIntegerLiteral, span())), "Modulo by zero"},
        {"label", integer("1").concat(emitCodeItem(new Label(), span())),
         "Constant expression must not contain control-flow"},
        {"global cell 3", address(3).concat(emitLd(typeIntegerLiteral, span())), "Invalid constant expression"},
        {"frame pointer", emitFp(span()).concat(emitPop(typeAddr, span())).concat(integer("1")),
         "Invalid constant expression"},
        {"shared area", address(0x80000004).concat(emitLd(typeIntegerLiteral, span())), "Invalid constant expression"},
        {"beyond the block", address(0x200000).concat(emitLd(typeIntegerLiteral, span())),
         "Invalid constant expression"},
        {"last stack cell and beyond", address(0x1FFFFF).concat(emitLd(&twoCells, span())).concat(integer("1")),
         "Invalid constant expression"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both entry points must report the same message for the same failure.
        EXPECT_EQ(semanticError([&] { evaluateConstInt(c.code, typeIntegerLiteral); }), c.message);
        EXPECT_EQ(semanticError([&] { evaluateConstReal(c.code, typeIntegerLiteral); }), c.message);
    }
}

TEST_F(CompileTimeEvaluation, ValuesOnTheStackMoveFreely) {
    // Dup copies within the stack.
    const Code code = integer("6").concat(emitDup(typeIntegerLiteral, span())).concat(emitMul(typeIntegerLiteral, span()));
    // Dup makes 6 6, and Mul leaves 6 * 6 = 36.
    EXPECT_EQ(evaluateConstInt(code, typeIntegerLiteral), 36);
    // The same Code evaluates again to the same value.
    EXPECT_EQ(evaluateConstInt(code, typeIntegerLiteral), 36);
}

TEST_F(CompileTimeEvaluation, WritesNoLogLineWhateverIsSwitchedOn) {
    // Every listed level is switched on, including the stack machine and stack-operation debug
    // levels. A successful integer run, a real run and a refused load must all stay silent.
    LogCapture capture({LogLevel::error, LogLevel::warning, LogLevel::info, LogLevel::debugCode,
                        LogLevel::debugStackmachine, LogLevel::debugStackOp, LogLevel::debugGCode,
                        LogLevel::debugGProcessor, LogLevel::debugKiState, LogLevel::debugKiIO, LogLevel::debugKiGeo,
                        LogLevel::debugController, LogLevel::debugNCmdQueue});
    EXPECT_EQ(evaluateConstInt(integer("2").concat(integer("3")).concat(emitMul(typeIntegerLiteral, span())),
                               typeIntegerLiteral),
              6);
    EXPECT_EQ(evaluateConstReal(real("1.5"), typeRealLiteral), 1.5);
    EXPECT_EQ(semanticError([&] { evaluateConstInt(address(3).concat(emitLd(typeDint, span())), typeDint); }),
              "Invalid constant expression");
    // The streamed message is evaluated only when the check fails, so front() is never called on
    // an empty vector.
    EXPECT_TRUE(capture.lines.empty()) << capture.lines.front();
}

// Each case run on one lent machine must give exactly what a fresh machine gives. After every case
// the whole block must be zero again, so no earlier push, store or failure is visible to a later
// read.
TEST_F(CompileTimeEvaluation, ALentMachineGivesWhatFreshMachinesGiveAndIsLeftAsNew) {
    // Stack cells read straight by address: a fresh machine reads 0 in every cell the
    // expression did not write itself, wherever an earlier expression wrote.
    const auto stackCell = [](int64_t k) { return address(Stackmachine::kStackBase + k); };
    struct Case {
        std::string name;
        Code code;
        bool real;
    };
    // The order matters. Case 2 stores 9 in stack cell 40 just before case 3 reads that cell. The
    // division failure leaves its pushes behind just before cell 0 is read. That read is repeated
    // through evaluateConstReal at the end.
    const Case cases[] = {
        {"6 dup *", integer("6").concat(emitDup(typeIntegerLiteral, span())).concat(emitMul(typeIntegerLiteral, span())),
         false},
        {"stack cell 1 after a push there", stackCell(1).concat(emitLd(typeIntegerLiteral, span())), false},
        {"9 stored in stack cell 40", integer("9").concat(stackCell(40)).concat(emitSt(typeIntegerLiteral, span()))
                                          .concat(integer("1")), false},
        {"stack cell 40 after a store there", stackCell(40).concat(emitLd(typeIntegerLiteral, span())), false},
        {"cells reserved above sp", emitSpAdd(span(), 3).concat(stackCell(2)).concat(emitLd(typeIntegerLiteral, span()))
                                        .concat(emitMul(typeIntegerLiteral, span())).concat(emitPop(typeIntegerLiteral, span())), false},
        {"7 / 0 after its pushes", integer("7").concat(integer("0")).concat(emitDiv(typeIntegerLiteral, span())), false},
        {"stack cell 0 after a failure", stackCell(0).concat(emitLd(typeIntegerLiteral, span())), true},
        {"a refused global cell", address(3).concat(emitLd(typeIntegerLiteral, span())), false},
        {"0.25", real("0.25"), true},
        {"stack cell 0 as a real", stackCell(0).concat(emitLd(typeIntegerLiteral, span())), true},
    };
    // What each gives on its own fresh machine: the value's text or the error message.
    const auto run = [](const Case& c) -> std::string {
        try {
            return c.real ? std::to_string(evaluateConstReal(c.code, typeIntegerLiteral))
                          : std::to_string(evaluateConstInt(c.code, typeIntegerLiteral));
        } catch (const ExceptionSemantic& error) {
            return "error: " + error.message();
        }
    };
    std::vector<std::string> fresh;
    // These results come from machines built per evaluation, with no lender active, and serve as
    // the reference.
    for (const Case& c : cases) fresh.push_back(run(c));
    // Even right after case 2 stored 9 in cell 40, a fresh machine reads 0 there.
    EXPECT_EQ(fresh[3], "0");
    EXPECT_EQ(fresh[5], "error: Division by zero");

    // The expected block is kBlockCells cells of 8 bytes each, all zero, compared byte for byte
    // with blockBytes after every case.
    const std::vector<unsigned char> zeros(static_cast<size_t>(Stackmachine::kBlockCells) * 8, 0);
    ConstantMachine lender;
    {
        ConstantMachine::Active lend(lender);
        // Two full rounds show the machine is still fully reset after a whole pass over every
        // case, not only after the first use.
        for (int round = 0; round < 2; ++round) {
            for (size_t i = 0; i < std::size(cases); ++i) {
                SCOPED_TRACE(cases[i].name);
                EXPECT_EQ(run(cases[i]), fresh[i]);
                // ASSERT stops the test before blockBytes would be read through a null machine.
                ASSERT_NE(lender.machine(), nullptr);
                EXPECT_EQ(std::memcmp(lender.machine()->blockBytes(), zeros.data(), zeros.size()), 0);
            }
        }
    }
    // Outside its activity, evaluations take fresh machines again.
    const StackmachineEvaluator* lent = lender.machine();
    EXPECT_EQ(run(cases[0]), fresh[0]);
    EXPECT_EQ(lender.machine(), lent);
}

// A 16 MiB block taken and freed per evaluation costs the sanitizers' allocator about
// 40 ms; a few hundred evaluations still show a leak per evaluation there.
#if defined(__SANITIZE_ADDRESS__)
constexpr int kEvaluationPairs = 250;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr int kEvaluationPairs = 250;
#else
constexpr int kEvaluationPairs = 10'000;
#endif
#else
constexpr int kEvaluationPairs = 10'000;
#endif

TEST_F(CompileTimeEvaluation, ManyEvaluationsInARow) {
    // Each builds and frees its own machine, half of them failing; under LeakSanitizer
    // nothing may remain.
    const Code good = integer("40").concat(integer("2")).concat(emitAdd(typeIntegerLiteral, span()));
    const Code bad = integer("1").concat(integer("0")).concat(emitDiv(typeIntegerLiteral, span()));
    int64_t sum = 0;
    int failures = 0;
    // Each pass adds 40 + 2 = 42 and divides 1 by 0 once. So the sum must be 42 times the pass
    // count, and every call to evaluateConstReal must throw.
    for (int i = 0; i < kEvaluationPairs; ++i) {
        sum += evaluateConstInt(good, typeIntegerLiteral);
        try {
            evaluateConstReal(bad, typeIntegerLiteral);
        } catch (const ExceptionSemantic&) {
            ++failures;
        }
    }
    EXPECT_EQ(sum, int64_t{42} * kEvaluationPairs);
    EXPECT_EQ(failures, kEvaluationPairs);
}

} // namespace
} // namespace Karsto::test
