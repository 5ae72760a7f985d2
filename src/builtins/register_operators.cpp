// Step 7 of the registration: the operators and mathematical functions, each with one
// instruction of its operation family per type of its overload set.

#include <iterator>
#include <memory>
#include <span>

#include "builtins/operator_builtins.h"
#include "builtins/registration_steps.h"
#include "instructions/operators/operator_table.h"

namespace Karsto {

namespace {

using K = TypeKind;
using F = OperatorFamily;

// The overload sets, each in registration order.
constexpr TypeKind kNumbers[] = {K::Lreal, K::Real, K::Sint,  K::Int,   K::Dint, K::Lint,
                                 K::Usint, K::Uint, K::Udint, K::Ulint, K::Litr, K::Liti};
// The eight integers plus Liti: the overload set of mod.
constexpr TypeKind kIntegerKinds[] = {K::Sint, K::Int,  K::Dint,  K::Lint, K::Usint,
                                  K::Uint, K::Udint, K::Ulint, K::Liti};
// LREAL, REAL and Litr: the overload set of atan2, expt and the mathematical functions.
constexpr TypeKind kReals[] = {K::Lreal, K::Real, K::Litr};
constexpr TypeKind kBits[] = {K::Bool, K::Byte, K::Word, K::Dword, K::Lword, K::Liti};
// kBits without Liti, used only by inv.
constexpr TypeKind kBitsWithoutLiteral[] = {K::Bool, K::Byte, K::Word, K::Dword, K::Lword};
constexpr TypeKind kBitStrings[] = {K::Byte, K::Word, K::Dword, K::Lword};
// The comparison set, which also covers the time, string, character and date kinds.
constexpr TypeKind kAllValues[] = {
    K::Lreal, K::Real,  K::Sint,  K::Int,    K::Dint, K::Lint,  K::Usint, K::Uint,
    K::Udint, K::Ulint, K::Time,  K::Ltime,  K::Bool, K::Byte,  K::Word,  K::Dword,
    K::Lword, K::String, K::Wstring, K::Char, K::Wchar, K::Date, K::Ldate, K::Tod,
    K::Ltod,  K::Dt,    K::Ldt,   K::Liti,   K::Litr,
};

// Selects which FunctionIntrinsic subclass create builds for an operator row.
enum class Shape { ArithBinary, ArithVariadic, CmpBinary, ArithUnary, Bitshift };

struct OperatorFunction {
    const char* name;
    Shape shape;
    OperatorFamily family;
    std::span<const TypeKind> types;
};

// A row's index is its position in this array. Reordering the array changes both the registration
// order and the entry makeOperator reads for a row.
constexpr OperatorFunction kOperatorFunctions[] = {
    {"atan2", Shape::ArithBinary, F::Atan2, kReals},
    {"add", Shape::ArithVariadic, F::Add, kNumbers},
    {"sub", Shape::ArithBinary, F::Sub, kNumbers},
    {"mul", Shape::ArithVariadic, F::Mul, kNumbers},
    {"div", Shape::ArithBinary, F::Div, kNumbers},
    {"mod", Shape::ArithBinary, F::Mod, kIntegerKinds},
    {"or", Shape::ArithVariadic, F::Or, kBits},
    {"xor", Shape::ArithVariadic, F::Xor, kBits},
    {"and", Shape::ArithVariadic, F::And, kBits},
    {"expt", Shape::ArithBinary, F::Expt, kReals},
    {"shl", Shape::Bitshift, F::Shl, kBitStrings},
    {"shr", Shape::Bitshift, F::Shr, kBitStrings},
    {"rol", Shape::Bitshift, F::Rol, kBitStrings},
    {"ror", Shape::Bitshift, F::Ror, kBitStrings},
    {"eq", Shape::CmpBinary, F::Eq, kAllValues},
    {"ne", Shape::CmpBinary, F::Ne, kAllValues},
    {"lt", Shape::CmpBinary, F::Lt, kAllValues},
    {"gt", Shape::CmpBinary, F::Gt, kAllValues},
    {"le", Shape::CmpBinary, F::Le, kAllValues},
    {"ge", Shape::CmpBinary, F::Ge, kAllValues},
    {"abs", Shape::ArithUnary, F::Abs, kNumbers},
    {"sqrt", Shape::ArithUnary, F::Sqrt, kReals},
    {"ln", Shape::ArithUnary, F::Ln, kReals},
    {"log", Shape::ArithUnary, F::Log, kReals},
    {"exp", Shape::ArithUnary, F::Exp, kReals},
    {"sin", Shape::ArithUnary, F::Sin, kReals},
    {"cos", Shape::ArithUnary, F::Cos, kReals},
    {"tan", Shape::ArithUnary, F::Tan, kReals},
    {"asin", Shape::ArithUnary, F::Asin, kReals},
    {"acos", Shape::ArithUnary, F::Acos, kReals},
    {"atan", Shape::ArithUnary, F::Atan, kReals},
    {"neg", Shape::ArithUnary, F::Neg, kNumbers},
    {"inv", Shape::ArithUnary, F::Inv, kBitsWithoutLiteral},
    {"bcdencode", Shape::ArithUnary, F::BcdEncode, kBitStrings},
    {"bcddecode", Shape::ArithUnary, F::BcdDecode, kBitStrings},
    {"round", Shape::ArithUnary, F::Round, kReals},
};

// The switch covers every Shape value. The nullptr below is reached only for a value outside the
// enum.
FunctionIntrinsic* create(const OperatorFunction& function) {
    switch (function.shape) {
    case Shape::ArithBinary: return new FunctionIntrinsicArithBinary(function.name);
    case Shape::ArithVariadic: return new FunctionIntrinsicArithVariadic(function.name);
    case Shape::CmpBinary: return new FunctionIntrinsicCmpBinary(function.name);
    case Shape::ArithUnary: return new FunctionIntrinsicArithUnary(function.name);
    case Shape::Bitshift: return new FunctionIntrinsicBitshift(function.name);
    }
    return nullptr;
}

FunctionIntrinsic* makeOperator(const IntrinsicRow& row) {
    // listOperators stored this entry's array position in row.index.
    const OperatorFunction& entry = kOperatorFunctions[row.index];
    // The function is held in a unique_ptr, so it is freed if a later operator lookup or
    // addOverload throws.
    std::unique_ptr<FunctionIntrinsic> function(create(entry));
    // Each entry gets an instruction object of its own.
    for (TypeKind kind : entry.types)
        function->addOverload(overloadType(kind), Code(operatorFor(entry.family, kind)->make(OperatorOperands{})));
    return function.release();
}

} // namespace

void listOperators(IntrinsicRows& rows) {
    // The kinds are passed as Void because operator rows are identified only by their index.
    for (size_t i = 0; i < std::size(kOperatorFunctions); ++i)
        rows.add(kOperatorFunctions[i].name, makeOperator, TypeKind::Void, TypeKind::Void, i);
}

} // namespace Karsto
