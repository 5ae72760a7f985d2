/*
 * Small helpers the production actions share: ASCII-only lower-casing of names, the "Invalid
 * location" check on address code, a one-variable scope, the hidden "this" variable, and the error
 * thrown when a node's record lacks an attribute.
 */
#include "evaluator/shared_operations.h"

#include "core/exception.h"
#include "core/handle_owner.h"
#include "core/type.h"
#include "core/type_pointer.h"
#include "core/variable.h"
#include "evaluator/attribute_access.h"
#include "frontend/grammar_symbols.h"

namespace Karsto {

std::string toLowerCopy(std::string_view name) {
    std::string lower(name);
    // What tolower does in the C locale, which the program never leaves: A to Z only.
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return lower;
}

Code locationCode(const Code& addressCode) {
    // Only empty address code is refused; any other comes back as it was given.
    checkSemantic(!addressCode.empty(), "Invalid location");
    return addressCode;
}

Scope<Variable>* createVariableScope(HandleOwner& owner, const std::string& name, Type* type, Memory* area,
                                     Scope<Variable>* parent) {
    auto* scope = owner.handle(new Scope<Variable>(parent));
    auto* variable =
        owner.handle(new Variable(area, name, type, flagBit(VariableFlags::IMPLICIT), VariableAccess::NONE));
    // The name is declared as given, not lower-cased here, so callers pass it already lower-cased.
    scope->declare(name, variable);
    return scope;
}

Variable* createThisVariable(HandleOwner& owner, Memory* area, Type* type) {
    return owner.handle(new Variable(area, "this", type->pointerTo(), kThisFlags, VariableAccess::NONE));
}

void missingAttribute(uint16_t nonterminal) {
    // The number in the message is the nonterminal's numeric id, not its grammar name.
    throw std::logic_error("syntax tree: an action needs an attribute that the record of nonterminal " +
                           std::to_string(nonterminal) + " does not carry");
}

} // namespace Karsto
