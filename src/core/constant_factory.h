#pragma once
// The two factories through which every part of the compiler emits a constant: the
// class is chosen by the target type's kind (a subrange has its base's kind) and the
// value converted to that class's width on the way. Neither checks the value's range.

#include <cstdint>
#include <string_view>

#include "core/code.h"
#include "core/source_span.h"

namespace Karsto {

class Type;

// A Code holding one new constant instruction with the given span. Raises
// ExceptionSemantic for a kind without a constant class (strings, enumerations and every
// other composite kind) and then creates nothing.
Code makeIntConstant(int64_t value, const Type* type, const SourceSpan& span);
Code makeRealConstant(double value, const Type* type, const SourceSpan& span);
// The same with a span in its compact form, for a maker that has it so (the words of a
// line taken from its text): the constant takes it as it is.
Code makeIntConstantAt(int64_t value, const Type* type, const CompactSpan& span);
Code makeRealConstantAt(double value, const Type* type, const CompactSpan& span);

// The values of literals from their text: an untyped integer literal of digits in base
// (parseIntegerLiteral's), and a real number (an untyped real literal, or a G-code word's
// number; digits with at most one point, as most are, read directly to parseRealLiteral's
// value). The parsers' errors pass unchanged.
int64_t integerLiteralValueOf(std::string_view text, int32_t base);
double realNumberValueOf(std::string_view text);
// The constants they compile to, at a compact span: the integer literal's of type
// typeIntegerLiteral, the real number's of type (the real literal's, or LREAL for a G-code
// word's number).
Code integerLiteralConstantAt(std::string_view text, int32_t base, const CompactSpan& span);
Code realConstantAt(std::string_view text, const Type* type, const CompactSpan& span);

} // namespace Karsto
