/*
 * Checks how names are looked up in scope chains. Enumeration values are found through parent and
 * imported type scopes; a value reached in two different enumerations is ambiguous, while one
 * enumeration reached twice is not. resolveIdentifier weighs a variable scope against the type
 * scopes. declareVariables opens one scope per declaration line, and a HandleOwner owns what it
 * makes. Further tests cover StructInit member checks and the rule that SymbolTables delete only
 * the objects they own.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/composite_test_support.h"
#include "core/error_test_support.h"
#include "core/function.h"
#include "core/handle_owner.h"
#include "core/memory.h"
#include "core/name_resolution.h"
#include "core/struct_init.h"
#include "core/symbol_tables.h"
#include "core/type_enum.h"
#include "core/type_scif.h"
#include "core/variable.h"

namespace Karsto {
namespace {

using test::semanticMessage;

// Two enumerations with a value red: colours (red, green) and alarms (red, amber).
class NameResolution : public test::CompositeTypesTest {
protected:
    // Both enumerations hold red, only colours holds green and only alarms holds amber, so each
    // test can pick a unique name or an ambiguous one.
    void SetUp() override {
        colours.addValue("red");
        colours.addValue("green");
        alarms.addValue("red");
        alarms.addValue("amber");
    }
    TypeEnum colours{typeDint};
    TypeEnum alarms{typeDint};
    // An empty variable scope, for resolveIdentifier calls that can only find enumeration values.
    Scope<Variable> noVariables;
};

TEST_F(NameResolution, EnumerationValuesAreFoundThroughParentsAndImports) {
    Scope<Type> outer;
    outer.declare("colour", &colours);
    Scope<Type> inner(&outer);
    inner.declare("number", typeInt);
    EXPECT_EQ(findEnumValue(&inner, "green"), colours.findValue("green"));
    EXPECT_EQ(findEnumValue(&inner, "blue"), nullptr);
    // A null type scope finds nothing instead of throwing.
    EXPECT_EQ(findEnumValue(nullptr, "green"), nullptr);

    Scope<Type> imported;
    imported.declare("alarm", &alarms);
    Scope<Type> importing;
    importing.addImport(&imported);
    // The enumeration is reached only through the import, and resolveIdentifier finds its values
    // the same way.
    EXPECT_EQ(findEnumValue(&importing, "amber"), alarms.findValue("amber"));
    EXPECT_EQ(resolveIdentifier(&noVariables, &importing, "amber"), alarms.findValue("amber"));
}

TEST_F(NameResolution, AValueFoundTwiceIsAmbiguous) {
    const std::string ambiguous = "Enumeration value 'red' is ambiguous.";
    Scope<Type> same;
    same.declare("colour", &colours);
    same.declare("alarm", &alarms);
    // Two enumerations in one scope both holding red throw, while green, held by one of them only,
    // is still found.
    EXPECT_EQ(semanticMessage([&] { findEnumValue(&same, "red"); }), ambiguous);
    EXPECT_EQ(findEnumValue(&same, "green"), colours.findValue("green"));

    // A nearer declaration does not hide a farther one: the search never stops early.
    Scope<Type> outer;
    outer.declare("colour", &colours);
    Scope<Type> inner(&outer);
    inner.declare("alarm", &alarms);
    EXPECT_EQ(semanticMessage([&] { findEnumValue(&inner, "red"); }), ambiguous);

    Scope<Type> imported;
    imported.declare("alarm", &alarms);
    Scope<Type> importing(&outer);
    importing.addImport(&imported);
    // The parent chain and the import each reach a red, so the two paths together are ambiguous.
    EXPECT_EQ(semanticMessage([&] { findEnumValue(&importing, "red"); }), ambiguous);
    EXPECT_EQ(semanticMessage([&] { resolveIdentifier(&noVariables, &importing, "red"); }),
              ambiguous);
}

TEST_F(NameResolution, OneEnumerationReachedTwiceIsNotAmbiguous) {
    // colours under two names, in one scope and along a chain; a copy shares the values.
    Scope<Type> outer;
    outer.declare("colour", &colours);
    outer.declare("colour2", &colours);
    // The clone shares the values, so reaching it as colour3 yields the same value as colours and
    // is not ambiguous.
    std::unique_ptr<Type> copy(colours.clone());
    std::unique_ptr<Scope<Type>> inner(Scope<Type>::createWith(&outer, "colour3", copy.get()));
    EXPECT_EQ(findEnumValue(inner.get(), "green"), colours.findValue("green"));
    inner->declare("alarm", &alarms);
    EXPECT_EQ(semanticMessage([&] { findEnumValue(inner.get(), "red"); }),
              "Enumeration value 'red' is ambiguous.");
}

TEST_F(NameResolution, EnumerationValuesFollowTheScopeTheyAreDeclaredIn) {
    // An enumeration declared empty (being filled) is seen with the values it gets later;
    // one on a side branch is seen from that branch only.
    Scope<Type> root;
    TypeEnum filling{typeDint};
    // Values added after the scope is created are found, so lookup reads the enumeration's current
    // values.
    std::unique_ptr<Scope<Type>> side(Scope<Type>::createWith(&root, "<anonymous>", &filling));
    EXPECT_EQ(findEnumValue(side.get(), "low"), nullptr);
    filling.addValue("low");
    EXPECT_EQ(findEnumValue(side.get(), "low"), filling.findValue("low"));
    std::unique_ptr<Scope<Type>> main(Scope<Type>::createWith(&root, "alarm", &alarms));
    // main and side are siblings under root, so neither sees the other's values.
    EXPECT_EQ(findEnumValue(main.get(), "low"), nullptr);
    EXPECT_EQ(findEnumValue(main.get(), "amber"), alarms.findValue("amber"));
    EXPECT_EQ(findEnumValue(side.get(), "amber"), nullptr);
    EXPECT_EQ(findEnumValue(side.get(), "low"), filling.findValue("low"));
    // After main is gone, a new sibling does not see alarms either.
    main.reset();
    std::unique_ptr<Scope<Type>> again(Scope<Type>::createWith(&root, "number", typeInt));
    EXPECT_EQ(findEnumValue(again.get(), "amber"), nullptr);
}

TEST_F(NameResolution, AnEnumerationFilledApartIsSeenThroughItsDeclaration) {
    // As a TYPE declaration makes it: the values see the enumeration through a scope
    // apart while it is filled; then its name is declared on the line, and the scope
    // apart goes.
    Scope<Type> root;
    root.declare("alarm", &alarms);
    TypeEnum mode{typeDint};
    // While mode is being filled, its values are found through this scope, and the root's
    // declarations stay visible through it.
    auto apart = std::unique_ptr<Scope<Type>>(Scope<Type>::createApart(&root, "<anonymous>", &mode));
    mode.addValue("idle");
    EXPECT_EQ(findEnumValue(apart.get(), "idle"), mode.findValue("idle"));
    EXPECT_EQ(findEnumValue(apart.get(), "amber"), alarms.findValue("amber"));
    // A value may be given an explicit number.
    mode.addValue("hold", 5);
    std::unique_ptr<Scope<Type>> declared(Scope<Type>::createWith(&root, "mode", &mode));
    // createWith leaves root unchanged, so root alone does not reach mode's values.
    EXPECT_EQ(findEnumValue(&root, "idle"), nullptr);
    apart.reset();
    std::unique_ptr<Scope<Type>> next(Scope<Type>::createWith(declared.get(), "number", typeInt));
    // After the separate scope is dropped, mode's values are still found through its named
    // declaration.
    EXPECT_EQ(findEnumValue(next.get(), "hold"), mode.findValue("hold"));
    EXPECT_EQ(resolveIdentifier(&noVariables, next.get(), "idle"), mode.findValue("idle"));
    // The anonymous name is not declared in the chain, and only one run is visited.
    EXPECT_EQ(next->lookup("<anonymous>"), nullptr);
    size_t runs = 0;
    next->visitRuns([&runs](const ScopeRunExtra<Type>&, uint32_t) { ++runs; });
    EXPECT_EQ(runs, 1u);
}

TEST_F(NameResolution, LongChainOfTypeScopesWithoutRecursion) {
    // 200,000 nested types scopes, each declaring a type; the enumeration sits at the root.
    constexpr int kDepth = 200000;
    std::vector<std::unique_ptr<Scope<Type>>> scopes;
    scopes.push_back(std::make_unique<Scope<Type>>());
    scopes.back()->declare("colour", &colours);
    for (int i = 1; i < kDepth; ++i)
        scopes.push_back(std::unique_ptr<Scope<Type>>(
            Scope<Type>::createWith(scopes.back().get(), std::string("t").append(std::to_string(i)), typeInt)));
    Scope<Type>* innermost = scopes.back().get();
    EXPECT_EQ(findEnumValue(innermost, "green"), colours.findValue("green"));
    EXPECT_EQ(resolveIdentifier(&noVariables, innermost, "green"), colours.findValue("green"));
    EXPECT_EQ(findEnumValue(innermost, "amber"), nullptr);

    Scope<Type> imported;
    imported.declare("alarm", &alarms);
    // An import added to the innermost scope later is seen, and it brings a second red, so red
    // becomes ambiguous.
    innermost->addImport(&imported);
    EXPECT_EQ(findEnumValue(innermost, "amber"), alarms.findValue("amber"));
    EXPECT_EQ(semanticMessage([&] { findEnumValue(innermost, "red"); }),
              "Enumeration value 'red' is ambiguous.");
}

TEST_F(NameResolution, IdentifiersResolveToVariablesOrValues) {
    Scope<Type> types;
    types.declare("colour", &colours);
    Variable green(nullptr, "greenish", typeInt, 0, VariableAccess::PUBLIC);
    Variable red(nullptr, "red", typeInt, 0, VariableAccess::PUBLIC);
    Scope<Variable> variables;
    variables.declare("greenish", &green);
    // A variable wins when no enumeration value shares its name, and a value is found when no
    // variable does.
    EXPECT_EQ(resolveIdentifier(&variables, &types, "greenish"), &green);
    EXPECT_EQ(resolveIdentifier(&variables, &types, "green"), colours.findValue("green"));
    EXPECT_EQ(semanticMessage([&] { resolveIdentifier(&variables, &types, "blue"); }),
              "Undeclared variable or enumeration value 'blue'.");
    variables.declare("red", &red);
    // When a variable and a value share one name, resolveIdentifier throws instead of choosing.
    EXPECT_EQ(semanticMessage([&] { resolveIdentifier(&variables, &types, "red"); }),
              "Ambiguity between enumeration value and variable name for identifier 'red'.");
    EXPECT_EQ(semanticMessage([&] {
                  // A resolved enumeration value cannot stand where a variable is required.
                  ProgramObject::variableOrFail(resolveIdentifier(&variables, &types, "green"));
              }),
              "Expected variable.");
}

TEST_F(NameResolution, EachDeclarationLineOpensOneScopeOwnedByTheCompile) {
    auto owner = std::make_unique<HandleOwner>();
    MemoryLocal locals;
    Scope<Variable> root;
    // The line gets its own child scope of root, the variables take offsets 0 and 1 in locals, and
    // the owner holds three handles: the scope and two variables.
    Scope<Variable>* first = declareVariables(&root, {"a", "b"}, &locals, typeLreal, 0,
                                              VariableAccess::PUBLIC, *owner);
    EXPECT_EQ(first->parent(), &root);
    EXPECT_EQ(first->names(), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(first->lookup("b")->offset(), 1);
    EXPECT_EQ(owner->handleCount(), 3u);

    // A later line declaring a again makes a second variable that hides the first.
    Scope<Variable>* second = declareVariables(first, {"a"}, &locals, typeInt,
                                               flagBit(VariableFlags::CONSTANT),
                                               VariableAccess::PRIVATE, *owner);
    EXPECT_EQ(second->parent(), first);
    Variable* a = second->lookup("a");
    EXPECT_EQ(a->offset(), 2);
    EXPECT_EQ(a->type(), typeInt);
    EXPECT_EQ(a->flags(), flagBit(VariableFlags::CONSTANT));
    EXPECT_EQ(a->access(), VariableAccess::PRIVATE);
    EXPECT_EQ(locals.size(), 3);

    EXPECT_EQ(semanticMessage([&] {
                  declareVariables(second, {"a", "b", "a"}, &locals, typeInt, 0,
                                   VariableAccess::PUBLIC, *owner);
              }),
              "Multiple declarations of 'a' in scope.");
    // Everything made so far belongs to the owner, which frees it (LeakSanitizer).
    EXPECT_EQ(owner->handleCount(), 9u);
    owner.reset();
}

TEST_F(NameResolution, StructureInitialiserChecksItsMembers) {
    TypeStruct s;
    s.addMember("a", typeInt);
    s.addMember("b", typeLreal);
    StructInit init(&s);
    // set takes the member name and its code; b gets the constant 2.
    init.set("b", makeIntConstant(2, typeLreal, SourceSpan()), nullptr);
    EXPECT_EQ(semanticMessage([&] { init.set("c", Code(), nullptr); }),
              "Use of undeclared member 'c' in initialization of structure "
              "'Struct (a:int; b:lreal)'");
    EXPECT_EQ(semanticMessage([&] { init.set("b", Code(), nullptr); }),
              "Multiple definitions of member 'b' in initialization of structure "
              "'Struct (a:int; b:lreal)'");
    // The two refused calls leave only the first value stored.
    ASSERT_EQ(init.memberValues().size(), 1u);
    EXPECT_EQ(test::itemTexts(init.memberValues().at("b")),
              (std::vector<std::string>{"ConstLreal 2"}));
    // The missing member a gets its default ConstInt 0, and members come out in declaration order.
    EXPECT_EQ(test::itemTexts(s.initialValueFrom(init.memberValues())),
              (std::vector<std::string>{"ConstInt 0", "ConstLreal 2"}));
    EXPECT_EQ(init.structType(), &s);
}

// Records its destruction.
class CountedFunction final : public Function {
public:
    // deaths is a reference, so it has to outlive the function object.
    CountedFunction(std::string name, int& deaths) : Function(std::move(name)), deaths_(deaths) {}
    ~CountedFunction() override { ++deaths_; }
    Type* getReturnType(AParamList*) override { return typeVoid; }
    void compileCall(Code& out, AParamList*, const SourceSpan&) override { out = Code(); }

private:
    int& deaths_;
};

TEST_F(NameResolution, SymbolTablesDeleteOnlyWhatTheyOwn) {
    int deaths = 0;
    CountedFunction shared("shared", deaths);
    {
        SymbolTables tables;
        // true hands ownership to the tables and false only registers the pointer.
        tables.addFunction(new CountedFunction("owned", deaths), true);
        tables.addFunction(&shared, false);
        tables.addType("colour", &colours, false);
        tables.addType("size", new TypeEnum(typeDint), true);
        tables.ownedVariables.push_back(
            new Variable(nullptr, "r0", typeLreal, flagBit(VariableFlags::HOST_DECLARED),
                         VariableAccess::NONE));
        EXPECT_EQ(tables.functions->lookup("shared"), &shared);
        EXPECT_EQ(tables.types->lookup("colour"), &colours);
        // The tables own a function from the call on, even when its name is taken.
        EXPECT_EQ(semanticMessage([&] {
                      // By the time of clear, deaths counts this refused function as well as
                      // "owned", while shared, which is not owned, is not counted.
                      tables.addFunction(new CountedFunction("shared", deaths), true);
                  }),
                  "Multiple declarations of 'shared' in scope.");
        // clear deletes the owned objects, nulls the function table and empties the ownership
        // list, so destroying the tables afterwards deletes nothing more.
        tables.clear();
        EXPECT_EQ(deaths, 2);
        EXPECT_EQ(tables.functions, nullptr);
        EXPECT_TRUE(tables.ownedFunctions.empty());
    }
    EXPECT_EQ(deaths, 2);
}

} // namespace
} // namespace Karsto
