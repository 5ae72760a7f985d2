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

// The constants that literals compile to, made from their text at a compact span: an
// untyped integer literal of digits in base (parseIntegerLiteral), and a real number of
// type (an untyped real literal, or a G-code word's number as an LREAL; digits with at
// most one point, as most are, read directly to parseRealLiteral's value). The parsers'
// errors pass unchanged.
Code integerLiteralConstantAt(std::string_view text, int32_t base, const CompactSpan& span);
Code realConstantAt(std::string_view text, const Type* type, const CompactSpan& span);

} // namespace Karsto
