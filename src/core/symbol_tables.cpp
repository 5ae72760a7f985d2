/*
 * Creates the three root scopes, hands the function scope the tables' own catalogue list, records
 * which declared objects the tables own, and frees them all in clear, which the destructor also
 * runs.
 */
#include "core/symbol_tables.h"

#include "core/function.h"
#include "core/type.h"
#include "core/variable.h"

namespace Karsto {

SymbolTables::SymbolTables()
    : variables(new Scope<Variable>), types(new Scope<Type>), functions(new Scope<Function>) {
    functions->setCatalogue(&catalogues_);
}

SymbolTables::~SymbolTables() { clear(); }

void SymbolTables::addFunction(Function* function, bool owned) {
    // Recorded before declaring, so ownership holds even when the declaration fails.
    if (owned) ownedFunctions.push_back(function);
    functions->declare(function->name(), function);
}

void SymbolTables::addType(const std::string& name, Type* type, bool owned) {
    if (owned) ownedTypes.push_back(type);
    types->declare(name, type);
}

void SymbolTables::addFunctionCatalogue(std::unique_ptr<ScopeCatalogue<Function>> catalogue) {
    catalogues_.list.push_back(std::move(catalogue));
}

Function* SymbolTables::Catalogues::make(const std::string& name) {
    // The first catalogue that makes the name wins; later ones are not asked.
    for (const auto& catalogue : list)
        if (Function* function = catalogue->make(name)) return function;
    return nullptr;
}

void SymbolTables::clear() {
    for (Function* f : ownedFunctions) delete f;
    for (Type* t : ownedTypes) delete t;
    for (Variable* v : ownedVariables) delete v;
    // Emptying the lists and nulling the scopes lets clear run twice, as an explicit clear
    // followed by the destructor does, without freeing anything twice.
    ownedFunctions.clear();
    ownedTypes.clear();
    ownedVariables.clear();
    delete variables;
    delete types;
    delete functions;
    variables = nullptr;
    types = nullptr;
    functions = nullptr;
    catalogues_.list.clear();
}

} // namespace Karsto
