// Steps 2 to 6 of the registration: the named conversions, built by rules over the
// integer order and the width order; only the to_T order and the A_to_B groups are
// spelled out.

#include <iterator>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "builtins/conversion_builtins.h"
#include "builtins/registration_steps.h"
#include "instructions/conversions/conversion_table.h"
#include "instructions/operators/operator_table.h"

namespace Karsto {

namespace {

using K = TypeKind;

// Signed types, then unsigned, each narrowest first. The kIntegers marker expands in this order,
// and the truncation and BCD rows are made per integer in this order.
constexpr TypeKind kIntegerOrder[] = {K::Sint, K::Int,  K::Dint,  K::Lint,
                                      K::Usint, K::Uint, K::Udint, K::Ulint};
// Bit strings narrowest first. The BCD rows and the BCD overload tables are made per width in this
// order.
constexpr TypeKind kWidthOrder[] = {K::Byte, K::Word, K::Dword, K::Lword};

// to_T, in registration order.
constexpr TypeKind kCastToOrder[] = {
    K::Usint, K::Ltime, K::Lint,  K::Ulint,   K::Char,   K::Dint, K::Byte,  K::Lword, K::Ldt,
    K::Ltod,  K::Lreal, K::Dt,    K::Uint,    K::Word,   K::Time, K::Wchar, K::Int,   K::Wstring,
    K::String, K::Sint, K::Real,  K::Date,    K::Ldate,  K::Dword, K::Bool, K::Tod,   K::Udint,
};

// In an A_to_B target list: the eight integers in the integer order, the source left out.
constexpr TypeKind kIntegers = K::Void;

// One source kind with its target list, which listCastFromTo expands into source_to_target rows.
struct CastGroup {
    TypeKind source;
    std::span<const TypeKind> targets;
};

constexpr TypeKind kFromLreal[] = {K::Real, kIntegers, K::Lword};
constexpr TypeKind kFromReal[] = {K::Lreal, kIntegers, K::Dword};
// All eight integer groups share this list. Its kIntegers slot yields the other seven integers, so
// LINT gets lint_to_dint but no lint_to_lint.
constexpr TypeKind kFromInteger[] = {K::Lreal, K::Real, kIntegers, K::Lword,
                                     K::Dword, K::Word, K::Byte};
constexpr TypeKind kFromLword[] = {kIntegers, K::Bool, K::Byte, K::Word, K::Dword, K::Lreal};
constexpr TypeKind kFromDword[] = {kIntegers, K::Bool, K::Byte, K::Word, K::Lword, K::Real};
constexpr TypeKind kFromWord[] = {kIntegers, K::Bool, K::Byte, K::Dword, K::Lword, K::Wchar};
constexpr TypeKind kFromByte[] = {kIntegers, K::Bool, K::Word, K::Dword, K::Lword, K::Char};
constexpr TypeKind kFromBool[] = {kIntegers, K::Byte, K::Word, K::Dword, K::Lword};
constexpr TypeKind kFromWstring[] = {K::String, K::Wchar};
constexpr TypeKind kFromString[] = {K::Wstring, K::Char};
constexpr TypeKind kFromWchar[] = {K::Char, K::Wstring, K::Bool, K::Byte,
                                   K::Word, K::Dword,   K::Lword};
constexpr TypeKind kFromChar[] = {K::Wchar, K::String, K::Bool, K::Byte,
                                  K::Word,  K::Dword,  K::Lword};
// The time, date and time-of-day groups each convert only to their other-width counterpart.
constexpr TypeKind kToLtime[] = {K::Ltime};
constexpr TypeKind kToTime[] = {K::Time};
constexpr TypeKind kToLdate[] = {K::Ldate};
constexpr TypeKind kToDate[] = {K::Date};
constexpr TypeKind kToLtod[] = {K::Ltod};
constexpr TypeKind kToTod[] = {K::Tod};
// DT and LDT convert to both date kinds, both time-of-day kinds and to each other.
constexpr TypeKind kFromDt[] = {K::Date, K::Ldate, K::Tod, K::Ltod, K::Ldt};
constexpr TypeKind kFromLdt[] = {K::Date, K::Ldate, K::Tod, K::Ltod, K::Dt};

// Rows follow this array, then each target list. For example, the LREAL group yields
// lreal_to_real, then lreal_to_sint through lreal_to_ulint (all eight, since LREAL is not an
// integer), then lreal_to_lword.
constexpr CastGroup kCastGroups[] = {
    {K::Lreal, kFromLreal},     {K::Real, kFromReal},       {K::Lint, kFromInteger},
    {K::Dint, kFromInteger},    {K::Int, kFromInteger},     {K::Sint, kFromInteger},
    {K::Ulint, kFromInteger},   {K::Udint, kFromInteger},   {K::Uint, kFromInteger},
    {K::Usint, kFromInteger},   {K::Lword, kFromLword},     {K::Dword, kFromDword},
    {K::Word, kFromWord},       {K::Byte, kFromByte},       {K::Bool, kFromBool},
    {K::Wstring, kFromWstring}, {K::String, kFromString},   {K::Wchar, kFromWchar},
    {K::Char, kFromChar},       {K::Time, kToLtime},        {K::Ltime, kToTime},
    {K::Date, kToLdate},        {K::Ldate, kToDate},        {K::Tod, kToLtod},
    {K::Ltod, kToTod},          {K::Dt, kFromDt},           {K::Ldt, kFromLdt},
};

// The lower-case name of a named elementary type, as it stands in function names.
std::string_view typeName(TypeKind kind) {
    // Any kind not listed, such as Void, falls to the default and yields an empty view.
    switch (kind) {
    case K::Sint: return "sint";
    case K::Int: return "int";
    case K::Dint: return "dint";
    case K::Lint: return "lint";
    case K::Usint: return "usint";
    case K::Uint: return "uint";
    case K::Udint: return "udint";
    case K::Ulint: return "ulint";
    case K::Real: return "real";
    case K::Lreal: return "lreal";
    case K::Bool: return "bool";
    case K::Byte: return "byte";
    case K::Word: return "word";
    case K::Dword: return "dword";
    case K::Lword: return "lword";
    case K::Time: return "time";
    case K::Ltime: return "ltime";
    case K::Date: return "date";
    case K::Ldate: return "ldate";
    case K::Tod: return "tod";
    case K::Ltod: return "ltod";
    case K::Dt: return "dt";
    case K::Ldt: return "ldt";
    case K::Char: return "char";
    case K::Wchar: return "wchar";
    case K::String: return "string";
    case K::Wstring: return "wstring";
    default: return {};
    }
}

// For example, joined(Lreal, "_to_", Real) gives "lreal_to_real".
std::string joined(TypeKind first, std::string_view middle, TypeKind second) {
    return std::string(typeName(first)).append(middle).append(typeName(second));
}

// A fresh conversion instruction.
Code conversion(TypeKind from, TypeKind to) { return Code(conversionFor(from, to)()); }

// A fresh BCD instruction of the bit string's width.
Code bcd(OperatorFamily family, TypeKind bits) {
    return Code(operatorFor(family, bits)->make(OperatorOperands{}));
}

// The BCD digits are first decoded in the bit string's own width, and only then is the width
// converted to the integer.
Code decodeThenCast(TypeKind bits, TypeKind integer) {
    return bcd(OperatorFamily::BcdDecode, bits).concat(conversion(bits, integer));
}

// This is the reverse order: the integer is first converted to the bit string, then encoded in
// that width.
Code castThenEncode(TypeKind integer, TypeKind bits) {
    return conversion(integer, bits).concat(bcd(OperatorFamily::BcdEncode, bits));
}

// A row's function with its overload entries; the entries' failure frees it.
template <class Kind, class... Types>
std::unique_ptr<Kind> fresh(const IntrinsicRow& row, Types... types) {
    // Each kind is mapped to its type object by overloadType before the constructor receives it,
    // in the order given.
    return std::make_unique<Kind>(row.name, overloadType(types)...);
}

FunctionIntrinsic* makeCastTo(const IntrinsicRow& row) {
    // release hands ownership to the caller, which is the catalogue that stores the function in
    // the tables.
    return fresh<FunctionIntrinsicCastTo>(row, row.first).release();
}

FunctionIntrinsic* makeCastFromTo(const IntrinsicRow& row) {
    return fresh<FunctionIntrinsicCastFromTo>(row, row.first, row.second).release();
}

// A function from first to second with the one entry for second: code(first, second).
// real_trunc_integer (conversion), bits_bcd_to_integer (decodeThenCast) and
// integer_to_bcd_bits (castThenEncode).
template <class Kind, Code (*code)(TypeKind, TypeKind)>
FunctionIntrinsic* makeOneEntry(const IntrinsicRow& row) {
    // Both kinds reach the constructor. The single entry added below is keyed by row.second and
    // computed from row.first to row.second.
    auto function = fresh<Kind>(row, row.first, row.second);
    function->addOverload(overloadType(row.second), code(row.first, row.second));
    return function.release();
}

// trunc_integer: first the integer.
FunctionIntrinsic* makeTruncTo(const IntrinsicRow& row) {
    // Two entries, LREAL then REAL, each converting that real to the integer in row.first. The
    // argument's type picks the entry.
    auto function = fresh<FunctionIntrinsicTruncTo>(row, row.first);
    for (TypeKind real : {K::Lreal, K::Real})
        function->addOverload(overloadType(real), conversion(real, row.first));
    return function.release();
}

// bcd_to_integer: first the integer.
FunctionIntrinsic* makeBcdTo(const IntrinsicRow& row) {
    auto function = fresh<FunctionIntrinsicBcdTo>(row, row.first);
    // Four entries, BYTE through LWORD, each decoding in that width and then converting to
    // row.first.
    for (TypeKind bits : kWidthOrder)
        function->addOverload(overloadType(bits), decodeThenCast(bits, row.first));
    return function.release();
}

// to_bcd_bits: first the bit string.
FunctionIntrinsic* makeToBcd(const IntrinsicRow& row) {
    // Same class as makeBcdTo, but with eight entries, one per integer, each converting to the bit
    // string in row.first and then encoding.
    auto function = fresh<FunctionIntrinsicBcdTo>(row, row.first);
    for (TypeKind integer : kIntegerOrder)
        function->addOverload(overloadType(integer), castThenEncode(integer, row.first));
    return function.release();
}

void listCastTo(IntrinsicRows& rows) {
    // This adds 27 rows, such as to_usint, in kCastToOrder.
    for (TypeKind to : kCastToOrder) rows.add(std::string("to_").append(typeName(to)), makeCastTo, to);
}

void listCastFromTo(IntrinsicRows& rows) {
    for (const CastGroup& group : kCastGroups)
        for (TypeKind target : group.targets) {
            // A concrete target gives exactly one row. The kIntegers marker is expanded in the
            // loop below.
            if (target != kIntegers) {
                rows.add(joined(group.source, "_to_", target), makeCastFromTo, group.source, target);
                continue;
            }
            // Skipping the source keeps an integer group from registering a conversion to itself.
            for (TypeKind integer : kIntegerOrder)
                if (integer != group.source)
                    rows.add(joined(group.source, "_to_", integer), makeCastFromTo, group.source, integer);
        }
}

void listTruncations(IntrinsicRows& rows) {
    // Each integer gets three rows, for example lreal_trunc_sint, real_trunc_sint and trunc_sint,
    // giving 24 rows in all.
    for (TypeKind integer : kIntegerOrder) {
        for (TypeKind real : {K::Lreal, K::Real})
            rows.add(joined(real, "_trunc_", integer), makeOneEntry<FunctionIntrinsicTrunc, conversion>, real,
                     integer);
        rows.add(std::string("trunc_").append(typeName(integer)), makeTruncTo, integer);
    }
}

void listBcdWidths(IntrinsicRows& rows) {
    for (TypeKind integer : kIntegerOrder)
        for (TypeKind bits : kWidthOrder) {
            rows.add(joined(bits, "_bcd_to_", integer), makeOneEntry<FunctionIntrinsicBcd, decodeThenCast>, bits,
                     integer);
            rows.add(joined(integer, "_to_bcd_", bits), makeOneEntry<FunctionIntrinsicBcd, castThenEncode>,
                     integer, bits);
        }
}

void listBcdByArgument(IntrinsicRows& rows) {
    // bcd_to_T rows dispatch on the argument's width. The to_bcd_T rows below dispatch on the
    // argument's integer type.
    for (TypeKind integer : kIntegerOrder)
        rows.add(std::string("bcd_to_").append(typeName(integer)), makeBcdTo, integer);
    for (TypeKind bits : kWidthOrder) rows.add(std::string("to_bcd_").append(typeName(bits)), makeToBcd, bits);
}

} // namespace

// The call order fixes the registration order that intrinsicNames reports.
void listConversions(IntrinsicRows& rows) {
    listCastTo(rows);
    listCastFromTo(rows);
    listTruncations(rows);
    listBcdWidths(rows);
    listBcdByArgument(rows);
}

} // namespace Karsto
