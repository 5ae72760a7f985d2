#pragma once
// Operations every production's actions share.

#include <cstdint>
#include <string>
#include <string_view>

#include "codegen/time_arithmetic.h"
#include "core/code.h"
#include "core/scope.h"
#include "core/source_span.h"

namespace Karsto {

class HandleOwner;
class Memory;
class ProgramObject;
class Type;
class Variable;

// A value as an expression's actions compute it: its type, its code and, for a
// variable, the code of its address. These are what the actions of names, literals and
// arithmetic make of their inputs, also for a reader that has the inputs without nodes.
struct TypedCode {
    Type* type = nullptr;
    Code code;
    Code addressCode;
};

// A plain name in an expression, lower-cased: a variable (its address, then the load) or
// an enumeration value, looked up in the scopes in force where it stands; object, when
// given, is what it names.
TypedCode nameValue(Scope<Variable>* variables, Scope<Type>* types, const std::string& name, const SourceSpan& span,
                    ProgramObject** object = nullptr);
// The value of what a name resolved to, as nameValue makes it.
TypedCode objectValue(ProgramObject& named, const SourceSpan& span);
// An untyped integer literal of digits in base, and an untyped real literal.
TypedCode integerLiteralValue(std::string_view text, int32_t base, const SourceSpan& span);
TypedCode realLiteralValue(std::string_view text, const SourceSpan& span);
// The same at a compact span, as a line taken from its text makes them.
TypedCode integerLiteralValueAt(std::string_view text, int32_t base, const CompactSpan& span);
TypedCode realLiteralValueAt(std::string_view text, const CompactSpan& span);
// + - * / of two values: the result type and the code come from the code generator's
// rules, durations and dates included.
enum class Arithmetic : uint8_t { add, subtract, multiply, divide };
TypedCode arithmeticValue(Arithmetic operation, const TypedCode& left, const TypedCode& right,
                          const SourceSpan& span);
// The result type and the parts that arithmeticValue places around the operands' code.
Type* arithmeticParts(Arithmetic operation, Type* left, Type* right, const SourceSpan& span, BinaryParts& parts);

// The name with every character passed through tolower: identifiers, address letters
// and declared names are compared in this form.
std::string toLowerCopy(std::string_view name);

// The address code of an expression that is stored into or referenced; an expression
// without storage raises "Invalid location".
Code locationCode(const Code& addressCode);

// A new scope under parent (none: a chain of its own) holding one new implicit variable
// of that name and type, allocated in the area; both are handed to the owner.
Scope<Variable>* createVariableScope(HandleOwner& owner, const std::string& name, Type* type, Memory* area,
                                     Scope<Variable>* parent);

// The hidden object reference "this" of a method: allocated at the end of the area,
// typed as the reference to the class or interface (the type's one cached pointer
// type), handed to the owner and declared nowhere.
Variable* createThisVariable(HandleOwner& owner, Memory* area, Type* type);

} // namespace Karsto
