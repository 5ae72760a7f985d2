// Names and the assignment ":=": the identifier nonterminal (a plain name or one of the
// ten keywords that may be names), a plain name in an expression resolved in the second
// walk against the variables in force at its statement, and the statement that stores
// a value through the target's address.

#include <string>
#include <utility>

#include "codegen/reference_assignment.h"
#include "core/emitters.h"
#include "core/name_resolution.h"
#include "core/type.h"
#include "evaluator/attribute_access.h"
#include "evaluator/handlers.h"
#include "evaluator/shared_operations.h"
#include "frontend/grammar_symbols.h"

namespace Karsto::Eval {

namespace {

// A keyword that may stand as a name: the name is its lower-case spelling.
void keywordName(Evaluator& evaluator, Parser::AstNode& node, int32_t step) {
    if (evaluator.declaring() && step == -1) node.attributes<AstNode_identifier>().name = keywordIdentifierOf(node.production());
}

} // namespace

void identifier_0(Evaluator& evaluator, Parser::AstNode& node, int32_t step) { // <identifier>
    // As written: whoever declares or looks it up lower-cases it.
    if (evaluator.declaring() && step == -1) node.attributes<AstNode_identifier>().name = node.lexeme(0);
}
void identifier_1(Evaluator& e, Parser::AstNode& n, int32_t step) { keywordName(e, n, step); }
void identifier_2(Evaluator& e, Parser::AstNode& n, int32_t step) { keywordName(e, n, step); }
void identifier_3(Evaluator& e, Parser::AstNode& n, int32_t step) { keywordName(e, n, step); }
void identifier_4(Evaluator& e, Parser::AstNode& n, int32_t step) { keywordName(e, n, step); }
void identifier_5(Evaluator& e, Parser::AstNode& n, int32_t step) { keywordName(e, n, step); }
void identifier_6(Evaluator& e, Parser::AstNode& n, int32_t step) { keywordName(e, n, step); }
void identifier_7(Evaluator& e, Parser::AstNode& n, int32_t step) { keywordName(e, n, step); }
void identifier_8(Evaluator& e, Parser::AstNode& n, int32_t step) { keywordName(e, n, step); }
void identifier_9(Evaluator& e, Parser::AstNode& n, int32_t step) { keywordName(e, n, step); }
void identifier_10(Evaluator& e, Parser::AstNode& n, int32_t step) { keywordName(e, n, step); }

// A plain name in an expression: a variable or an enumeration value, found in the
// second walk on entering the node.
void expression_primary_ident_0(Evaluator& evaluator, Parser::AstNode& node, int32_t step) {
    if (!evaluator.compiling() || step != -1) return;
    auto& self = node.attributes<AstNode_expression_primary_ident>();
    const std::string name = toLowerCopy(attribute(AstAttribute::name, childRecord(node, 0)));
    TypedCode value = nameValue(self.variableScope, self.typeScope, name, node.span(), &self.object);
    self.type = value.type;
    self.addressCode = std::move(value.addressCode);
    self.code = std::move(value.code);
}

namespace {

// "target := source" and "target ?= source": the value converted for the target (by
// the attempt of a reference conversion for "?="), the target's address, the store. The
// source runs before anything of the target, its index expressions included.
template <class R>
void storeStatement(Evaluator& evaluator, Parser::AstNode& node, int32_t step, bool attempt) {
    auto& self = node.attributes<R>();
    if (step == -1 || step == 1) {
        const AstRecord operand = childRecord(node, static_cast<size_t>(step + 1));
        if (evaluator.declaring())
            passContext(self, operand);
        else
            passCompileContext(self, operand);
        return;
    }
    if (!evaluator.compiling() || step != 2) return;
    const AstRecord target = childRecord(node, 0);
    const AstRecord source = childRecord(node, 2);
    Type* targetType = attribute(AstAttribute::type, target);
    const SourceSpan span = node.span();
    const Code value = emitReferenceAssignment(attribute(AstAttribute::code, source), addressCodeOf(source),
                                               attribute(AstAttribute::type, source), targetType, attempt, span);
    self.code = value.concat(locationCode(attribute(AstAttribute::addressCode, target))).concat(emitSt(targetType, span));
}

} // namespace

void assignment_statement_0(Evaluator& e, Parser::AstNode& n, int32_t step) { // expression_lhs ':=' expression
    storeStatement<AstNode_assignment_statement>(e, n, step, false);
}

// expression_lhs '?=' expression: a reference that does not fit the target is stored as
// null; operands that are no class references or interfaces are refused by the
// conversion.
void dynassignment_statement_0(Evaluator& e, Parser::AstNode& n, int32_t step) {
    storeStatement<AstNode_dynassignment_statement>(e, n, step, true);
}

} // namespace Karsto::Eval

namespace Karsto {

namespace {

struct KeywordNameRow {
    Prod production;
    const char* name;
};

// The keywords that the grammar takes as names where a name stands.
constexpr KeywordNameRow kKeywordNames[] = {
    {Prod::identifier_1, "i"},   {Prod::identifier_2, "q"},  {Prod::identifier_3, "x"},
    {Prod::identifier_4, "b"},   {Prod::identifier_5, "w"},  {Prod::identifier_6, "l"},
    {Prod::identifier_7, "xor"}, {Prod::identifier_8, "or"}, {Prod::identifier_9, "and"},
    {Prod::identifier_10, "mod"},
};

} // namespace

const char* keywordIdentifierOf(int32_t production) {
    for (const KeywordNameRow& row : kKeywordNames)
        if (static_cast<int32_t>(row.production) == production) return row.name;
    return nullptr;
}

TypedCode nameValue(Scope<Variable>* variables, Scope<Type>* types, const std::string& name, const SourceSpan& span,
                    ProgramObject** object) {
    ProgramObject* named = resolveIdentifier(variables, types, name);
    if (object != nullptr) *object = named;
    return objectValue(*named, span);
}

TypedCode objectValue(ProgramObject& named, const SourceSpan& span) {
    TypedCode value;
    value.type = named.type();
    // Fresh items: their pushes name the variable, should the stack run full there.
    value.addressCode = named.addressCode();
    value.addressCode.setSpan(span);
    if (value.addressCode.empty())
        value.code = named.valueCode(span);
    else // a variable's value is its address followed by the load: one address code serves both
        value.code = value.addressCode.concat(emitLd(value.type, span));
    return value;
}

} // namespace Karsto
