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

class AParamList;
class Function;
class HandleOwner;
class Memory;
class ProgramObject;
class Type;
class TypeArray;
class TypeEnum;
class TypeScif;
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
// The name that a keyword production of identifier stands for ("i" for I, "mod" for
// MOD, ...); null for any other production.
const char* keywordIdentifierOf(int32_t production);
// The value of what a name resolved to, as nameValue makes it.
TypedCode objectValue(ProgramObject& named, const SourceSpan& span);
// An untyped integer literal of digits in base, and an untyped real literal.
TypedCode integerLiteralValue(std::string_view text, int32_t base, const SourceSpan& span);
TypedCode realLiteralValue(std::string_view text, const SourceSpan& span);
// The same at a compact span, as a line taken from its text makes them.
TypedCode integerLiteralValueAt(std::string_view text, int32_t base, const CompactSpan& span);
TypedCode realLiteralValueAt(std::string_view text, const CompactSpan& span);
// The elementary type a type-name production names (INT, LREAL, WORD, ...); null for
// any other production.
Type* elementaryTypeNameOf(int32_t production);
// "<type name> # literal": the untyped literal converted to the type when it runs.
TypedCode typedLiteralValue(const Code& literal, Type* literalType, Type* type, const SourceSpan& span);
// "-" integer of a typed literal: the negation runs after the digits.
TypedCode negatedIntegerValue(const Code& integer, Type* type, const SourceSpan& span);
// TRUE and FALSE (1, 0), BOOL # digit, and the literals of durations, dates and times.
TypedCode booleanLiteralValue(int64_t value, const SourceSpan& span);
TypedCode booleanDigitValue(std::string_view digit, const SourceSpan& span);
TypedCode timeLiteralValue(std::string_view text, const SourceSpan& span);
// NULL.
TypedCode nullValue(const SourceSpan& span);
// A G-code word's value: the expression's value converted to LREAL, at the span of the
// word's value.
Code gcodeWordValue(const Code& code, Type* type, const SourceSpan& span);
// A variable named in a G-code expression: its type and its address at the span, and
// the load of its value after that address.
TypedCode gcodeVariableValue(Variable& variable, const SourceSpan& span);
Code gcodeVariableLoad(const Code& address, Type* type, const SourceSpan& span);
// The enumeration type of that (lower-cased) name, and the code of its value of that
// name: the two halves of T#V.
TypeEnum* enumerationOf(Scope<Type>* types, const std::string& name);
Code enumerationValue(TypeEnum* enumeration, const std::string& name, const SourceSpan& span);
// + - * / of two values: the result type and the code come from the code generator's
// rules, durations and dates included.
enum class Arithmetic : uint8_t { add, subtract, multiply, divide };
TypedCode arithmeticValue(Arithmetic operation, const TypedCode& left, const TypedCode& right,
                          const SourceSpan& span);
// The result type and the parts that arithmeticValue places around the operands' code.
Type* arithmeticParts(Arithmetic operation, Type* left, Type* right, const SourceSpan& span, BinaryParts& parts);

// An emitter of one typed operation (src/codegen/operation_emitters.h).
using OperationEmitter = Code (*)(Type*, const SourceSpan&);

// How an operator production makes its code, as BinaryParts around its operands' code
// (a unary operator's operand stands where the left one does, with no right one).
enum class OperatorShape : uint8_t {
    arithmetic,  // + - * /: the code generator's rules, durations and dates included
    commonType,  // both operands converted to their common type, the result's
    comparison,  // the same, the result a BOOL
    power,       // "**": the base's type; the exponent cast to it
    unary,       // "-", "+" (no emitter: nothing) and NOT, in the operand's type
    gcodeBinary, // + - * / of G-code expressions, in the operands' common type
    gcodeNeg,    // "-" of a G-code expression, in the operand's type
};
struct OperatorRule {
    OperatorShape shape;
    OperationEmitter emit;              // all but arithmetic
    Arithmetic arithmetic = Arithmetic::add; // arithmetic
};
// The rule of an operator production of ordinary or G-code expressions: one row per
// production, which the production's action and a line taken from its text both read.
// Null for any other production.
const OperatorRule* operatorRuleOf(int32_t production);
// The parts of the operation and its result type; right is null for a unary operator.
// common, when given, receives the type the operands were converted to (a comparison's
// operand type). Raises as the production's action does, before anything is kept.
Type* operatorParts(const OperatorRule& rule, Type* left, Type* right, const SourceSpan& span, BinaryParts& parts,
                    Type** common = nullptr);
// The same for the operators that constant expressions share with ordinary ones: the
// operands converted to their common type (the operator made first, then the right
// conversion, then the left one: that order decides which error is reported), "**"
// (the operation first, then the exponent's cast) and a unary operator (emit null: none).
Type* commonTypeParts(OperationEmitter emit, Type* left, Type* right, const SourceSpan& span, BinaryParts& parts);
Type* powerParts(Type* base, Type* exponent, const SourceSpan& span, BinaryParts& parts);
Type* unaryParts(OperationEmitter emit, Type* operand, const SourceSpan& span, BinaryParts& parts);

// Array elements and members (their productions' actions and lines taken from their
// text alike). A subscript as an address value: only what converts implicitly is taken.
Code subscriptValue(const Code& code, Type* type, const SourceSpan& span);
// The linear position of the subscripts up to dimension k: earlier (those before k, none
// for k 0) times the dimension's length plus the zero-based position of subscript in
// dimension k, after the run-time check that it lies in the dimension's bounds.
Code subscriptPosition(const TypeArray* array, int32_t k, const Code& earlier, const Code& subscript,
                       const SourceSpan& span);
// As many subscripts as the array has dimensions.
void checkSubscriptCount(const TypeArray* array, int32_t given);
// The element at the array's address plus the linear position times the element's size.
TypedCode arrayElementValue(const TypeArray* array, const Code& arrayAddress, const Code& subscripts,
                            const SourceSpan& span);
// The member (lower-cased name) at the object's address plus its offset, as the class
// being compiled (null: none) may access it.
TypedCode memberValue(TypeScif* object, const Code& objectAddress, const std::string& name, Type* classContext,
                      const SourceSpan& span);

// A call of the function with the parameters (its actual parameter list), from a
// method of thisClass (null: none): the return type, then the call's code.
TypedCode callValue(Function* callee, AParamList* parameters, Type* thisClass, const SourceSpan& span);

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
