// Literals and the elementary type names that typed literals carry: every literal gets
// its type and the code that pushes its value in the first walk, after its children;
// the second walk passes over them. Nothing is folded: a sign and a typed prefix are
// instructions that run with the literal.

#include <string>
#include <utility>

#include "codegen/cast_emitter.h"
#include "codegen/operation_emitters.h"
#include "core/constant_factory.h"
#include "core/emitters.h"
#include "core/exception.h"
#include "core/literals.h"
#include "core/plain_gcode_line.h"
#include "core/type.h"
#include "core/type_pointer.h"
#include "core/type_string.h"
#include "evaluator/attribute_access.h"
#include "evaluator/handlers.h"
#include "evaluator/shared_operations.h"
#include "frontend/grammar_symbols.h"

namespace Karsto::Eval {

namespace {

// A production whose only symbol is a keyword naming an elementary type
// (elementaryTypeNameOf).
template <class R>
void typeName(Evaluator& evaluator, Parser::AstNode& node) {
    // Runs at every step of the first walk and ignores the step. The production holds only a
    // keyword, so each run stores the same type. A production missing from kTypeNameRows makes
    // elementaryTypeNameOf return nullptr, and that null becomes the node's type.
    if (evaluator.declaring()) node.attributes<R>().type = elementaryTypeNameOf(node.production());
}

// A production whose only child names the type.
template <class R>
void typeNameOfChild(Evaluator& evaluator, Parser::AstNode& node, int32_t step) {
    // Step 0 comes after child 0 has been walked, so its type is already set and can be copied up.
    // Later steps of the first walk leave the copy alone.
    if (evaluator.declaring() && step == 0)
        node.attributes<R>().type = attribute(AstAttribute::type, childRecord(node, 0));
}

// An untyped integer literal in the given base: the 64-bit pattern of its digits.
template <class R>
void integerConstant(Evaluator& evaluator, Parser::AstNode& node, int32_t step, int32_t base) {
    // Runs once, at step -1. An untyped integer has no child nonterminal to wait for: its digits
    // are token 0.
    if (!evaluator.declaring() || step != -1) return;
    auto& self = node.attributes<R>();
    // The result is typed as the untyped integer-literal type. No conversion happens here; a typed
    // prefix or the context decides the final type.
    TypedCode value = integerLiteralValue(node.lexeme(0), base, node.span());
    self.type = value.type;
    self.code = std::move(value.code);
}

// "<type name> # literal": the untyped literal, then its conversion to the named type,
// made when the code runs (no range check: the low bits are kept).
template <class R>
void typedNumber(Evaluator& evaluator, Parser::AstNode& node, int32_t step) {
    // Children are the type name (0), '#' (1) and the literal (2). Step 2 is the first point where
    // both the type name and the literal carry their attributes.
    if (!evaluator.declaring() || step != 2) return;
    auto& self = node.attributes<R>();
    const AstRecord literal = childRecord(node, 2);
    // The literal's code runs first and the conversion after it. For "INT # 5", the
    // integer-literal constant 5 is pushed, then converted from the literal type to INT.
    TypedCode value = typedLiteralValue(attribute(AstAttribute::code, literal), attribute(AstAttribute::type, literal),
                                        attribute(AstAttribute::type, childRecord(node, 0)), node.span());
    self.code = std::move(value.code);
    self.type = value.type;
}

// The caller picks the value by production, 1 or 0, so each spelling of TRUE and FALSE shares this
// body.
void booleanConstant(Evaluator& evaluator, Parser::AstNode& node, int32_t step, int64_t value) {
    if (!evaluator.declaring() || step != -1) return;
    auto& self = node.attributes<AstNode_boolean_literal>();
    TypedCode constant = booleanLiteralValue(value, node.span());
    self.type = constant.type;
    self.code = std::move(constant.code);
}

// A quoted string: one character is a CHAR (WCHAR) constant, any other count a STRING
// (WSTRING) of exactly that many characters.
template <class R, class StringType>
void characterString(Evaluator& evaluator, Parser::AstNode& node, int32_t step, int32_t bytesPerCharacter,
                     Type* characterType) {
    // Quoted strings are single tokens, so all the work happens at step -1.
    if (!evaluator.declaring() || step != -1) return;
    auto& self = node.attributes<R>();
    // Each parsed character is bytesPerCharacter wide: 1 for a single-byte string, 2 for a
    // double-byte string.
    self.characters = parseStringLiteral(std::string(node.lexeme(0)), bytesPerCharacter);
    // Exactly one character gives a character constant. Zero characters fall through and become a
    // STRING (or WSTRING) of length 0.
    if (self.characters.size() == 1) {
        self.type = characterType;
        self.code = makeIntConstant(self.characters[0], characterType, node.span());
        return;
    }
    // A fresh string type is made for each literal, sized to its character count. For example,
    // 'abc' gets a STRING of 3. The pointer returned by evaluator.handle is stored as the type.
    self.type = evaluator.handle(new StringType(static_cast<int32_t>(self.characters.size())));
    self.code = emitStringLiteral(self.characters, self.type, node.span());
}

// "STRING # '...'" and its kin: the literal cast to the named type.
void typedCharacterString(Evaluator& evaluator, Parser::AstNode& node, int32_t step, Type* type) {
    // As in typedNumber, step 2 is reached once the quoted literal (child 2) has its code and
    // type.
    if (!evaluator.declaring() || step != 2) return;
    auto& self = node.attributes<AstNode_character_string>();
    const AstRecord literal = childRecord(node, 2);
    // The source type of the cast is the literal's own type: CHAR or WCHAR for one character,
    // otherwise a sized STRING or WSTRING.
    self.code = attribute(AstAttribute::code, literal)
                    .concat(emitCast(attribute(AstAttribute::type, literal), type, node.span()));
    self.type = type;
}

// The whole literal is one token, handled at step -1. The text alone decides both the type and the
// value.
void timeConstant(Evaluator& evaluator, Parser::AstNode& node, int32_t step) {
    if (!evaluator.declaring() || step != -1) return;
    auto& self = node.attributes<AstNode_time_literal>();
    TypedCode constant = timeLiteralValue(node.lexeme(0), node.span());
    self.type = constant.type;
    self.code = std::move(constant.code);
}

} // namespace

// ---- type names ------------------------------------------------------------------------

void signed_integer_type_name_0(Evaluator& e, Parser::AstNode& n, int32_t) {
    // Production 0 maps to SINT through kTypeNameRows. Productions 1 to 3 map to INT, DINT and
    // LINT.
    typeName<AstNode_signed_integer_type_name>(e, n);
}
void signed_integer_type_name_1(Evaluator& e, Parser::AstNode& n, int32_t) {
    typeName<AstNode_signed_integer_type_name>(e, n);
}
void signed_integer_type_name_2(Evaluator& e, Parser::AstNode& n, int32_t) {
    typeName<AstNode_signed_integer_type_name>(e, n);
}
void signed_integer_type_name_3(Evaluator& e, Parser::AstNode& n, int32_t) {
    typeName<AstNode_signed_integer_type_name>(e, n);
}
// Productions 0 to 3 map to USINT, UINT, UDINT and ULINT.
void unsigned_integer_type_name_0(Evaluator& e, Parser::AstNode& n, int32_t) {
    typeName<AstNode_unsigned_integer_type_name>(e, n);
}
void unsigned_integer_type_name_1(Evaluator& e, Parser::AstNode& n, int32_t) {
    typeName<AstNode_unsigned_integer_type_name>(e, n);
}
void unsigned_integer_type_name_2(Evaluator& e, Parser::AstNode& n, int32_t) {
    typeName<AstNode_unsigned_integer_type_name>(e, n);
}
void unsigned_integer_type_name_3(Evaluator& e, Parser::AstNode& n, int32_t) {
    typeName<AstNode_unsigned_integer_type_name>(e, n);
}
// The integer type name takes its type from its single child, a signed or unsigned type name.
void integer_type_name_0(Evaluator& e, Parser::AstNode& n, int32_t step) {
    typeNameOfChild<AstNode_integer_type_name>(e, n, step);
}
void integer_type_name_1(Evaluator& e, Parser::AstNode& n, int32_t step) {
    typeNameOfChild<AstNode_integer_type_name>(e, n, step);
}
// Production 0 maps to REAL and production 1 to LREAL.
void real_type_name_0(Evaluator& e, Parser::AstNode& n, int32_t) { typeName<AstNode_real_type_name>(e, n); }
void real_type_name_1(Evaluator& e, Parser::AstNode& n, int32_t) { typeName<AstNode_real_type_name>(e, n); }
// Production 0 is BOOL; productions 1 to 4 map to BYTE, WORD, DWORD and LWORD.
void bit_string_type_name_0(Evaluator& e, Parser::AstNode& n, int32_t) {
    typeName<AstNode_bit_string_type_name>(e, n);
}
void bit_string_type_name_1(Evaluator& e, Parser::AstNode& n, int32_t) {
    typeName<AstNode_bit_string_type_name>(e, n);
}
void bit_string_type_name_2(Evaluator& e, Parser::AstNode& n, int32_t) {
    typeName<AstNode_bit_string_type_name>(e, n);
}
void bit_string_type_name_3(Evaluator& e, Parser::AstNode& n, int32_t) {
    typeName<AstNode_bit_string_type_name>(e, n);
}
void bit_string_type_name_4(Evaluator& e, Parser::AstNode& n, int32_t) {
    typeName<AstNode_bit_string_type_name>(e, n);
}
// Without BOOL the numbering shifts by one: production 0 here is BYTE, and production 3 is LWORD.
void bit_string_type_name_no_bool_0(Evaluator& e, Parser::AstNode& n, int32_t) {
    typeName<AstNode_bit_string_type_name_no_bool>(e, n);
}
void bit_string_type_name_no_bool_1(Evaluator& e, Parser::AstNode& n, int32_t) {
    typeName<AstNode_bit_string_type_name_no_bool>(e, n);
}
void bit_string_type_name_no_bool_2(Evaluator& e, Parser::AstNode& n, int32_t) {
    typeName<AstNode_bit_string_type_name_no_bool>(e, n);
}
void bit_string_type_name_no_bool_3(Evaluator& e, Parser::AstNode& n, int32_t) {
    typeName<AstNode_bit_string_type_name_no_bool>(e, n);
}

// ---- numbers ---------------------------------------------------------------------------

void integer_0(Evaluator& e, Parser::AstNode& n, int32_t step) { integerConstant<AstNode_integer>(e, n, step, 10); }
// The four integer productions share integerConstant and differ only in the base handed to the
// digit parser.
void binary_integer_0(Evaluator& e, Parser::AstNode& n, int32_t step) {
    integerConstant<AstNode_binary_integer>(e, n, step, 2);
}
void octal_integer_0(Evaluator& e, Parser::AstNode& n, int32_t step) {
    integerConstant<AstNode_octal_integer>(e, n, step, 8);
}
void hex_integer_0(Evaluator& e, Parser::AstNode& n, int32_t step) {
    integerConstant<AstNode_hex_integer>(e, n, step, 16);
}

// A plus sign adds no instruction. The child's type and code pass up unchanged, so "+5" compiles
// exactly like "5".
void signed_integer_1(Evaluator& evaluator, Parser::AstNode& node, int32_t step) { // "+" integer
    if (!evaluator.declaring() || step != 1) return;
    auto& self = node.attributes<AstNode_signed_integer>();
    const AstRecord integer = childRecord(node, 1);
    self.type = attribute(AstAttribute::type, integer);
    self.code = attribute(AstAttribute::code, integer);
}

// Step 1 follows the integer (child 1). For "-5", the constant 5 is pushed and a negation is
// emitted after it. The type stays the child's type.
void signed_integer_2(Evaluator& evaluator, Parser::AstNode& node, int32_t step) { // "-" integer
    if (!evaluator.declaring() || step != 1) return;
    auto& self = node.attributes<AstNode_signed_integer>();
    const AstRecord integer = childRecord(node, 1);
    TypedCode value =
        negatedIntegerValue(attribute(AstAttribute::code, integer), attribute(AstAttribute::type, integer), node.span());
    self.type = value.type;
    self.code = std::move(value.code);
}

// Typed integer, for example "INT # 5": the integer literal, then a conversion to the named type.
void integer_literal_1(Evaluator& e, Parser::AstNode& n, int32_t step) { typedNumber<AstNode_integer_literal>(e, n, step); }

// An untyped real is a single token typed as the real-literal type. Its conversion is left to a
// typed prefix or the context.
void real_literal_2_0(Evaluator& evaluator, Parser::AstNode& node, int32_t step) {
    if (!evaluator.declaring() || step != -1) return;
    auto& self = node.attributes<AstNode_real_literal_2>();
    TypedCode value = realLiteralValue(node.lexeme(0), node.span());
    self.type = value.type;
    self.code = std::move(value.code);
}

// Typed reals and bit-string literals take the same path as typed integers. Only the attribute
// record differs.
void real_literal_1(Evaluator& e, Parser::AstNode& n, int32_t step) { typedNumber<AstNode_real_literal>(e, n, step); }

void bit_string_literal_0(Evaluator& e, Parser::AstNode& n, int32_t step) {
    typedNumber<AstNode_bit_string_literal>(e, n, step);
}

// ---- Booleans --------------------------------------------------------------------------

void boolean_literal_0(Evaluator& evaluator, Parser::AstNode& node, int32_t step) { // BOOL # <decimal>
    // Every symbol is a token, so step -1 suffices. Token 2 is the digit after '#'.
    if (!evaluator.declaring() || step != -1) return;
    auto& self = node.attributes<AstNode_boolean_literal>();
    TypedCode value = booleanDigitValue(node.lexeme(2), node.span());
    self.type = value.type;
    self.code = std::move(value.code);
}

// Productions 1 and 2 yield 1 and productions 3 and 4 yield 0. All four become BOOL constants.
void boolean_literal_1(Evaluator& e, Parser::AstNode& n, int32_t step) { booleanConstant(e, n, step, 1); }
void boolean_literal_2(Evaluator& e, Parser::AstNode& n, int32_t step) { booleanConstant(e, n, step, 1); }
void boolean_literal_3(Evaluator& e, Parser::AstNode& n, int32_t step) { booleanConstant(e, n, step, 0); }
void boolean_literal_4(Evaluator& e, Parser::AstNode& n, int32_t step) { booleanConstant(e, n, step, 0); }

// ---- character strings -----------------------------------------------------------------

void single_byte_character_string_0(Evaluator& e, Parser::AstNode& n, int32_t step) {
    // Single-byte strings read one byte per character. One character gives CHAR, any other count a
    // STRING.
    characterString<AstNode_single_byte_character_string, TypeString>(e, n, step, 1, typeChar);
}
// Double-byte strings read two bytes per character. One character gives WCHAR, any other count a
// WSTRING.
void double_byte_character_string_0(Evaluator& e, Parser::AstNode& n, int32_t step) {
    characterString<AstNode_double_byte_character_string, TypeWstring>(e, n, step, 2, typeWchar);
}

// Each production fixes the target of the cast. Productions 6 and 7 cast to WSTRING and WCHAR, the
// same targets as productions 3 and 4.
void character_string_1(Evaluator& e, Parser::AstNode& n, int32_t step) { typedCharacterString(e, n, step, typeString); }
void character_string_2(Evaluator& e, Parser::AstNode& n, int32_t step) { typedCharacterString(e, n, step, typeChar); }
void character_string_3(Evaluator& e, Parser::AstNode& n, int32_t step) { typedCharacterString(e, n, step, typeWstring); }
void character_string_4(Evaluator& e, Parser::AstNode& n, int32_t step) { typedCharacterString(e, n, step, typeWchar); }
void character_string_6(Evaluator& e, Parser::AstNode& n, int32_t step) { typedCharacterString(e, n, step, typeWstring); }
void character_string_7(Evaluator& e, Parser::AstNode& n, int32_t step) { typedCharacterString(e, n, step, typeWchar); }

// ---- durations, dates, times of day and NULL -------------------------------------------

void time_literal_0(Evaluator& e, Parser::AstNode& n, int32_t step) { timeConstant(e, n, step); }
// The four time-literal productions share timeConstant.
void time_literal_1(Evaluator& e, Parser::AstNode& n, int32_t step) { timeConstant(e, n, step); }
void time_literal_2(Evaluator& e, Parser::AstNode& n, int32_t step) { timeConstant(e, n, step); }
void time_literal_3(Evaluator& e, Parser::AstNode& n, int32_t step) { timeConstant(e, n, step); }

// NULL is typed as the null pointer type, which sets it apart from an integer zero.
void constant_5(Evaluator& evaluator, Parser::AstNode& node, int32_t step) { // NULL
    if (!evaluator.declaring() || step != -1) return;
    auto& self = node.attributes<AstNode_constant>();
    TypedCode value = nullValue(node.span());
    self.type = value.type;
    self.code = std::move(value.code);
}

} // namespace Karsto::Eval

namespace Karsto {

namespace {

// Each row holds the address of a type global, not its value. That address is a constant
// expression, so the table can be constexpr, while the global's value is read at each lookup.
struct TypeNameRow {
    Prod production;
    TypeSimple* const* type; // the elementary type's global, set at start-up
};

// BYTE through LWORD appear twice: once for the bit-string names with BOOL and once for those
// without.
constexpr TypeNameRow kTypeNameRows[] = {
    {Prod::signed_integer_type_name_0, &typeSint},        {Prod::signed_integer_type_name_1, &typeInt},
    {Prod::signed_integer_type_name_2, &typeDint},        {Prod::signed_integer_type_name_3, &typeLint},
    {Prod::unsigned_integer_type_name_0, &typeUsint},     {Prod::unsigned_integer_type_name_1, &typeUint},
    {Prod::unsigned_integer_type_name_2, &typeUdint},     {Prod::unsigned_integer_type_name_3, &typeUlint},
    {Prod::real_type_name_0, &typeReal},                  {Prod::real_type_name_1, &typeLreal},
    {Prod::bit_string_type_name_0, &typeBool},            {Prod::bit_string_type_name_1, &typeByte},
    {Prod::bit_string_type_name_2, &typeWord},            {Prod::bit_string_type_name_3, &typeDword},
    {Prod::bit_string_type_name_4, &typeLword},           {Prod::bit_string_type_name_no_bool_0, &typeByte},
    {Prod::bit_string_type_name_no_bool_1, &typeWord},    {Prod::bit_string_type_name_no_bool_2, &typeDword},
    {Prod::bit_string_type_name_no_bool_3, &typeLword},
};

} // namespace

// Linear scan, returning the first row whose production matches. Any other production yields
// nullptr.
Type* elementaryTypeNameOf(int32_t production) {
    for (const TypeNameRow& row : kTypeNameRows)
        if (static_cast<int32_t>(row.production) == production) return *row.type;
    return nullptr;
}

// The result is typed as the named type whatever the literal's type was. The conversion code is
// appended after the literal's code.
TypedCode typedLiteralValue(const Code& literal, Type* literalType, Type* type, const SourceSpan& span) {
    return {type, literal.concat(emitImplicitConversion(literalType, type, span)), Code()};
}

// The result keeps the operand's type.
TypedCode negatedIntegerValue(const Code& integer, Type* type, const SourceSpan& span) {
    // The sign is an instruction: the digits were read unsigned.
    return {type, integer.concat(emitNeg(type, span)), Code()};
}

// The caller's value becomes a BOOL constant as it stands.
TypedCode booleanLiteralValue(int64_t value, const SourceSpan& span) {
    return {typeBool, makeIntConstant(value, typeBool, span), Code()};
}

// Only one digit, 0 or 1, is accepted: "BOOL # 2" and "BOOL # 01" both fail the semantic check.
// The digit is then read in base 10 as a BOOL constant.
TypedCode booleanDigitValue(std::string_view digit, const SourceSpan& span) {
    const std::string digits(digit);
    checkSemantic(digits.size() == 1 && (digits[0] == '0' || digits[0] == '1'), "Invalid boolean literal");
    return {typeBool, emitIntegerLiteral(digits, 10, typeBool, span), Code()};
}

// The text is lower-cased once, so the type lookup and the value parser see the same
// case-insensitive spelling.
TypedCode timeLiteralValue(std::string_view text, const SourceSpan& span) {
    const std::string lower = toLowerCopy(text);
    Type* type = typedLiteralType(lower);
    return {type, makeIntConstant(parseTimeLiteral(lower), type, span), Code()};
}

// The value is a zero constant built with the address type, so it has the width of an address.
TypedCode nullValue(const SourceSpan& span) { return {typeNullPointer, makeIntConstant(0, typeAddr, span), Code()}; }

// The digits are parsed in the given base into one constant of the integer-literal type.
TypedCode integerLiteralValue(std::string_view text, int32_t base, const SourceSpan& span) {
    return {typeIntegerLiteral, makeIntConstant(parseIntegerLiteral(std::string(text), base), typeIntegerLiteral, span),
            Code()};
}

// Variant for a compact span: integerLiteralConstantAt builds the constant from the text directly.
TypedCode integerLiteralValueAt(std::string_view text, int32_t base, const CompactSpan& span) {
    return {typeIntegerLiteral, integerLiteralConstantAt(text, base, span), Code()};
}

TypedCode realLiteralValue(std::string_view text, const SourceSpan& span) {
    // Digits with a point, as most are, read directly to the same value.
    double value = 0.0;
    // value starts at 0.0. When readPlainNumber refuses the text, parseRealLiteral reads it
    // instead.
    if (!readPlainNumber(text, value)) value = parseRealLiteral(std::string(text));
    return {typeRealLiteral, makeRealConstant(value, typeRealLiteral, span), Code()};
}

// Compact-span variant: realConstantAt builds the real constant from the text under the
// real-literal type.
TypedCode realLiteralValueAt(std::string_view text, const CompactSpan& span) {
    return {typeRealLiteral, realConstantAt(text, typeRealLiteral, span), Code()};
}

} // namespace Karsto
