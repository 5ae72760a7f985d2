#include "core/name_resolution.h"

#include "core/exception.h"
#include "core/handle_owner.h"
#include "core/type.h"
#include "core/type_enum.h"

namespace Karsto {

namespace {

// The root's part first, down to the scope itself; within a scope its imports, then its
// own enumerations in declaration order.
struct EnumValueSearch {
    const std::string& name;
    bool stopAt(const Scope<Type>*, EnumValue*&) const { return false; }
    void own(const Scope<Type>* scope, EnumValue*& result) const {
        for (Type* type : scope->values()) {
            if (type == nullptr || !type->isEnum()) continue;
            merge(result, type->asEnum()->findValue(name));
        }
    }
    // One enumeration reached through several declarations (an alias, a copy that
    // carries an initial value) yields the very same value object: not ambiguous.
    void merge(EnumValue*& result, EnumValue* found) const {
        if (found == nullptr || found == result) return;
        checkSemantic(result == nullptr, "Enumeration value '%s' is ambiguous.", name.c_str());
        result = found;
    }
};

} // namespace

EnumValue* findEnumValue(Scope<Type>* scope, const std::string& name) {
    if (scope == nullptr) return nullptr;
    EnumValueSearch search{name};
    EnumValue* result = nullptr;
    const bool indexed = scope->visitRuns([&](const ScopeRunExtra<Type>& extra, uint32_t last) {
        const ScopeRunExtra<Type>::Index* index = extra.index();
        if (index == nullptr) return;
        if (auto it = index->values.find(name); it != index->values.end()) {
            for (const auto& entry : it->second) {
                if (entry.position > last) break;
                search.merge(result, entry.value);
            }
        }
        for (const auto& [position, enumeration] : index->filling) {
            if (position > last) break;
            search.merge(result, enumeration->findValue(name));
        }
    });
    return indexed ? result : searchScopes<Type, EnumValue*>(scope, search);
}

// An enumeration declared with its values is indexed by them; one declared empty is
// being filled (its values' expressions see it through that declaration) and is
// searched directly. Values added to an enumeration after a declaration that found
// values are not indexed: no enumeration is filled in two steps.
void ScopeRunExtra<Type>::declared(uint32_t position, Type* type) {
    if (type == nullptr || !type->isEnum()) return;
    TypeEnum* enumeration = type->asEnum();
    auto& [values, filling, namesAt] = made();
    if (enumeration->values().empty()) {
        auto at = filling.end();
        while (at != filling.begin() && (at - 1)->first > position) --at;
        filling.insert(at, {position, enumeration});
        return;
    }
    std::vector<std::string>& names = namesAt[position];
    for (const auto& [name, value] : enumeration->values()) {
        std::vector<Entry>& entries = values[name];
        auto at = entries.end();
        while (at != entries.begin() && (at - 1)->position > position) --at;
        entries.insert(at, Entry{position, value});
        names.push_back(name);
    }
}

namespace {

// Takes the entry at position out of the index; null when there is none.
EnumValue* takeEntry(std::unordered_map<std::string, std::vector<ScopeRunExtra<Type>::Entry>>& index,
                     const std::string& name, uint32_t position) {
    auto it = index.find(name);
    if (it == index.end()) return nullptr;
    auto& entries = it->second;
    for (auto e = entries.begin(); e != entries.end(); ++e) {
        if (e->position != position) continue;
        EnumValue* value = e->value;
        entries.erase(e);
        if (entries.empty()) index.erase(it);
        return value;
    }
    return nullptr;
}

} // namespace

void ScopeRunExtra<Type>::forget(uint32_t position) {
    if (index_ == nullptr) return;
    auto& [values, filling, namesAt] = *index_;
    std::erase_if(filling, [position](const auto& f) { return f.first == position; });
    auto names = namesAt.find(position);
    if (names == namesAt.end()) return;
    for (const std::string& name : names->second) takeEntry(values, name, position);
    namesAt.erase(names);
}

// Runs are split in position order, so each moved entry goes to the end of its list.
void ScopeRunExtra<Type>::move(ScopeRunExtra& to, uint32_t from, uint32_t position) {
    if (index_ == nullptr) return;
    auto& [values, filling, namesAt] = *index_;
    for (auto f = filling.begin(); f != filling.end();) {
        if (f->first != from) {
            ++f;
            continue;
        }
        to.made().filling.emplace_back(position, f->second);
        f = filling.erase(f);
    }
    auto names = namesAt.find(from);
    if (names == namesAt.end()) return;
    for (const std::string& name : names->second)
        if (EnumValue* value = takeEntry(values, name, from)) to.made().values[name].push_back(Entry{position, value});
    to.made().namesAt.emplace(position, std::move(names->second));
    namesAt.erase(names);
}

ProgramObject* resolveIdentifier(Scope<Variable>* variables, Scope<Type>* types,
                                 const std::string& name) {
    EnumValue* value = findEnumValue(types, name);
    Variable* variable = variables == nullptr ? nullptr : variables->lookup(name);
    if (variable != nullptr) {
        checkSemantic(value == nullptr,
                      "Ambiguity between enumeration value and variable name for identifier "
                      "'%s'.",
                      name.c_str());
        return variable;
    }
    checkSemantic(value != nullptr, "Undeclared variable or enumeration value '%s'.",
                  name.c_str());
    return value;
}

Scope<Variable>* declareVariables(Scope<Variable>* parent, const std::vector<std::string>& names,
                                  Memory* memory, Type* type, int32_t flags,
                                  VariableAccess access, HandleOwner& owner) {
    auto* scope = owner.handle(new Scope<Variable>(parent));
    for (const std::string& name : names) {
        Variable* variable = owner.handle(new Variable(memory, name, type, flags, access));
        scope->declare(name, variable);
    }
    return scope;
}

} // namespace Karsto
