// Constant expressions on a lent machine against fresh machines. The input is a list of
// expressions, a line each; each byte of a line adds one piece (a push, a stack cell read
// or written by address, cells reserved above sp, arithmetic, a refused global cell).
// Every expression evaluates on a fresh machine and then, in the input's order, on one
// lent machine: both must give the same value or the same error, and the lent machine's
// block must read as zero after each.

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "codegen/operation_emitters.h"
#include "core/code.h"
#include "core/constant_factory.h"
#include "core/emitters.h"
#include "core/exception.h"
#include "core/stackmachine.h"
#include "core/type.h"
#include "evaluator/compile_time_evaluation.h"
#include "fuzz_support.h"
#include "language_support.h"

namespace Karsto::Fuzz {
namespace {

// Enough for any mix of reads and writes a line can make; a longer input adds nothing.
constexpr size_t kMostExpressions = 24;
constexpr int64_t kStackCells = 64; // the stack cells a piece reads or writes

Code piece(uint8_t byte) {
    const SourceSpan none;
    Type* const integer = typeIntegerLiteral;
    const int64_t operand = byte / 16;
    const Code stackCell = makeIntConstant(Stackmachine::kStackBase + (byte / 16) % kStackCells, typeAddr, none);
    switch (byte % 16) {
    case 0:
    case 1:
        return makeIntConstant(operand - 3, integer, none);
    case 2:
        return emitDup(integer, none);
    case 3:
        return emitAdd(integer, none);
    case 4:
        return emitMul(integer, none);
    case 5:
        return emitDiv(integer, none);
    case 6:
        return emitMod(integer, none);
    case 7:
        return emitNeg(integer, none);
    case 8:
    case 9:
        return stackCell.concat(emitLd(integer, none));
    case 10:
        return stackCell.concat(emitSt(integer, none));
    case 11:
        return emitSpAdd(none, operand % 8);
    case 12:
        return emitPop(integer, none);
    case 13:
        return makeIntConstant(operand, typeAddr, none).concat(emitLd(integer, none)); // a global cell
    case 14:
        return emitSpAdd(none, -(operand % 4));
    default:
        return emitDup(integer, none).concat(emitSt(integer, none));
    }
}

// The value's text or the error's message.
std::string evaluated(const Code& code, bool real) {
    try {
        return real ? std::to_string(evaluateConstReal(code, typeIntegerLiteral))
                    : std::to_string(evaluateConstInt(code, typeIntegerLiteral));
    } catch (const ExceptionSemantic& error) {
        return "error: " + error.message();
    }
}

} // namespace
} // namespace Karsto::Fuzz

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    Karsto::Fuzz::prepareLanguage();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace Karsto;
    using namespace Karsto::Fuzz;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::vector<Code> expressions;
    size_t from = 0;
    while (from <= text.size() && expressions.size() < kMostExpressions) {
        size_t end = text.find('\n', from);
        if (end == std::string_view::npos) end = text.size();
        Code code;
        for (size_t i = from; i < end; ++i) code = code.concat(piece(static_cast<uint8_t>(text[i])));
        expressions.push_back(code);
        from = end + 1;
    }
    std::vector<std::string> fresh;
    for (size_t i = 0; i < expressions.size(); ++i) fresh.push_back(evaluated(expressions[i], i % 2 == 1));

    static const std::vector<unsigned char> zeros(static_cast<size_t>(Stackmachine::kBlockCells) * 8, 0);
    ConstantMachine lender;
    ConstantMachine::Active lend(lender);
    for (size_t i = 0; i < expressions.size(); ++i) {
        const std::string lent = evaluated(expressions[i], i % 2 == 1);
        require(lent == fresh[i], "expression %zu: '%s' on the lent machine, '%s' on a fresh one", i, lent.c_str(),
                fresh[i].c_str());
        require(lender.machine() == nullptr ||
                    std::memcmp(lender.machine()->blockBytes(), zeros.data(), zeros.size()) == 0,
                "expression %zu left cells written on the lent machine", i);
    }
    return 0;
}
