/*
 * Builds constant Code nodes from integer or real values, or from literal text, and attaches a
 * source span to each. All four public makers go through two templates. Each template looks up the
 * CmdConstInfo for the type's kind, rejects kinds that have none, and asks that info for the Cmd.
 * Text is turned into a number by a quick path first, and the general parsers handle the rest.
 */
#include "core/constant_factory.h"

#include <string>

#include "core/cmd_const.h"
#include "core/exception.h"
#include "core/literals.h"
#include "core/plain_gcode_line.h"
#include "core/type.h"

namespace Karsto {

namespace {

// The Code takes the one reference before the span is set, so nothing leaks if setting
// it fails.
template <class Span>
Code holdWithSpan(Cmd* cmd, const Span& span) {
    Code code(cmd);
    cmd->setSpan(span);
    return code;
}

template <class Span>
Code intConstant(int64_t value, const Type* type, const Span& span) {
    // A kind without constant info fails the semantic check before fromInteger is ever reached.
    const CmdConstInfo* info = cmdConstForKind(type->kind());
    checkSemantic(info != nullptr, "Can not construct integer constant for given type.");
    return holdWithSpan(info->fromInteger(value), span);
}

template <class Span>
Code realConstant(double value, const Type* type, const Span& span) {
    const CmdConstInfo* info = cmdConstForKind(type->kind());
    checkSemantic(info != nullptr, "Can not construct float constant for given type.");
    return holdWithSpan(info->fromReal(value), span);
}

} // namespace

Code makeIntConstant(int64_t value, const Type* type, const SourceSpan& span) { return intConstant(value, type, span); }
Code makeRealConstant(double value, const Type* type, const SourceSpan& span) { return realConstant(value, type, span); }
Code makeIntConstantAt(int64_t value, const Type* type, const CompactSpan& span) {
    return intConstant(value, type, span);
}
Code makeRealConstantAt(double value, const Type* type, const CompactSpan& span) {
    return realConstant(value, type, span);
}

int64_t integerLiteralValueOf(std::string_view text, int32_t base) {
    // Decimal digits too few to overflow, as most are, read directly to the same value.
    constexpr size_t kDigitsMax = 18;
    // Eighteen digits give at most 999,999,999,999,999,999, which is below the int64_t maximum of
    // about 9.22e18.
    if (base == 10 && !text.empty() && text.size() <= kDigitsMax) {
        int64_t value = 0;
        for (const char c : text) {
            // Any non-digit hands the whole text to the general parser. For example, "42" reads as
            // 4, then 4*10+2=42.
            if (c < '0' || c > '9') return parseIntegerLiteral(std::string(text), base);
            value = value * 10 + (c - '0');
        }
        return value;
    }
    return parseIntegerLiteral(std::string(text), base);
}

double realNumberValueOf(std::string_view text) {
    double value = 0.0;
    // The general parser runs only when readPlainNumber reports failure.
    if (!readPlainNumber(text, value)) value = parseRealLiteral(std::string(text));
    return value;
}

Code integerLiteralConstantAt(std::string_view text, int32_t base, const CompactSpan& span) {
    // Integer text always gets typeIntegerLiteral, while realConstantAt uses the caller's type.
    return makeIntConstantAt(integerLiteralValueOf(text, base), typeIntegerLiteral, span);
}

Code realConstantAt(std::string_view text, const Type* type, const CompactSpan& span) {
    return makeRealConstantAt(realNumberValueOf(text), type, span);
}

} // namespace Karsto
