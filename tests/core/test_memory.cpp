/*
 * Checks how memory areas lay out variables. Cell offsets follow declaration order, global areas
 * start at offset 1 and the other areas at 0, and an oversized type saturates the size at
 * INT64_MAX. Aliases reuse their target's cell and direct variables get none. Code is generated
 * only through the address rules installed at the time. Further tests cover shared areas handing
 * their names to a Stackmachine, a VariableRange answering for exactly the names it stands for,
 * the mapping from flags to parameter kind, and variableOrFail.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "core/composite_test_support.h"
#include "core/error_test_support.h"
#include "core/exception.h"
#include "core/flat_name_map.h"
#include "core/memory.h"
#include "core/stackmachine.h"
#include "core/type_array.h"
#include "core/type_enum.h"
#include "core/type_string.h"
#include "core/type_subrange.h"
#include "core/variable.h"
#include "core/variable_range.h"

namespace Karsto {
namespace {

using test::itemTexts;
using Lines = std::vector<std::string>;

// Shorthand for the access level most variables here are declared with.
constexpr VariableAccess kPublic = VariableAccess::PUBLIC;

class MemoryAreas : public test::CompositeTypesTest {};

TEST_F(MemoryAreas, VariablesAreLaidOutInDeclarationOrder) {
    MemoryGlobal globals;
    TypeString ten(10);
    Variable i(&globals, "i", typeInt, 0, kPublic);
    Variable s(&globals, "s", &ten, 0, kPublic);
    Variable r(&globals, "r", typeLreal, 0, kPublic);
    // In the global area, i takes cell 1 and the 10-character string takes 11 cells (2 to 12), so
    // the lreal sits at 13 and the size is 14.
    EXPECT_EQ(i.offset(), 1);
    EXPECT_EQ(s.offset(), 2);
    EXPECT_EQ(r.offset(), 13);
    EXPECT_EQ(globals.size(), 14);
    EXPECT_EQ(globals.variables(), (std::vector<Variable*>{&i, &s, &r}));
    EXPECT_TRUE(i.allocated());
    EXPECT_EQ(i.memory(), &globals);

    MemoryLocal locals;
    MemoryParam params;
    MemoryObject attributes;
    MemoryShared shared;
    // Each of these areas places its first variable at offset 0, and an lreal takes one cell.
    for (Memory* m : std::vector<Memory*>{&locals, &params, &attributes, &shared}) {
        Variable first(m, "v", typeLreal, 0, kPublic);
        EXPECT_EQ(first.offset(), 0);
        EXPECT_EQ(m->size(), 1);
    }
    EXPECT_EQ(globals.kind(), MemoryKind::Global);

    // An absurd size stays at INT64_MAX instead of wrapping into a small one, also for a
    // second variable; the layout checks the limits.
    TypeArray huge(typeLreal, {{0, INT64_MAX - 1}});
    MemoryGlobal full;
    Variable h(&full, "h", &huge, 0, kPublic);
    // The array has INT64_MAX elements, so 1 + INT64_MAX cells would overflow int64_t; the size
    // clamps instead.
    EXPECT_EQ(h.offset(), 1);
    EXPECT_EQ(full.size(), INT64_MAX);
    Variable h2(&full, "h2", &huge, 0, kPublic);
    EXPECT_EQ(full.size(), INT64_MAX);
    EXPECT_EQ(params.kind(), MemoryKind::Param);
    EXPECT_EQ(shared.kind(), MemoryKind::Shared);
}

TEST_F(MemoryAreas, AliasesAndDirectVariablesTakeNoCells) {
    MemoryGlobal globals;
    Variable x(&globals, "x", typeInt, 0, kPublic);
    // The alias takes x's offset 1, adds no cell and is not listed among the area's variables.
    std::unique_ptr<Variable> alias(x.makeAlias("y", typeInt, 0));
    EXPECT_EQ(globals.size(), 2);
    EXPECT_EQ(globals.variables().size(), 1u);
    EXPECT_EQ(alias->offset(), 1);
    EXPECT_EQ(alias->memory(), &globals);
    EXPECT_EQ(alias->access(), VariableAccess::NONE);
    EXPECT_TRUE(alias->allocated());

    // A direct variable is built from two characters plus address parts, and it has no name, type
    // or cells, so the size stays 2.
    Variable direct(&globals, 'i', 'x', 0, kPublic);
    direct.addAddressPart(1);
    direct.addAddressPart(2);
    EXPECT_TRUE(direct.isDirect());
    EXPECT_EQ(direct.name(), "");
    EXPECT_EQ(direct.type(), nullptr);
    EXPECT_FALSE(direct.allocated());
    EXPECT_EQ(direct.addressParts(), (std::vector<int32_t>{1, 2}));
    EXPECT_EQ(globals.size(), 2);
    EXPECT_EQ(test::semanticMessage([&] { direct.addressCode(); }), "Variable '' has no storage.");

    // A null memory leaves the variable unallocated, and asking for its value code reports that it
    // has no storage.
    Variable unplaced(nullptr, "u", typeInt, 0, kPublic);
    EXPECT_FALSE(unplaced.allocated());
    EXPECT_EQ(test::semanticMessage([&] { unplaced.valueCode(SourceSpan()); }),
              "Variable 'u' has no storage.");
}

TEST_F(MemoryAreas, AliasMustMatchTypeAndConstness) {
    MemoryGlobal globals;
    Variable x(&globals, "x", typeInt, 0, kPublic);
    Variable c(&globals, "c", typeInt, flagBit(VariableFlags::CONSTANT), kPublic);
    // delete runs only if makeAlias returns; here it is expected to throw before that.
    EXPECT_EQ(test::semanticMessage([&] { delete x.makeAlias("a", typeLreal, 0); }),
              "Type of referenced variable ('int') does not match type of alias ('lreal')");
    EXPECT_EQ(test::semanticMessage([&] { delete c.makeAlias("a", typeInt, 0); }),
              "Referenced variable is constant, but alias is not");
    // A non-constant variable may get a constant alias; a subrange has the kind of INT.
    TypeSubrange small(typeInt, 1, 10);
    // A constant alias of a non-constant variable is accepted, and an alias may use a subrange of
    // INT while keeping the subrange as its type.
    std::unique_ptr<Variable> constant(x.makeAlias("k", typeInt, flagBit(VariableFlags::CONSTANT)));
    std::unique_ptr<Variable> ranged(x.makeAlias("r", &small, 0));
    EXPECT_EQ(ranged->type(), &small);

    // Enumerations are equal only to themselves.
    TypeEnum colours(typeDint), sameValues(typeDint);
    for (TypeEnum* e : {&colours, &sameValues}) {
        e->addValue("red");
        e->addValue("green");
    }
    Variable paint(&globals, "paint", &colours, 0, kPublic);
    // Both enumerations print the same, yet they count as different types, so the alias is
    // refused.
    EXPECT_EQ(test::semanticMessage([&] { delete paint.makeAlias("p", &sameValues, 0); }),
              "Type of referenced variable ('(green,red)') does not match type of alias "
              "('(green,red)')");
}

TEST_F(MemoryAreas, CodeGoesThroughTheInstalledAddressRules) {
    MemoryGlobal globals;
    TypeString two(2);
    Variable x(&globals, "x", typeInt, 0, kPublic);
    Variable s(&globals, "s", &two, 0, kPublic);
    // Until address rules are installed, asking for address code throws.
    EXPECT_EQ(test::semanticMessage([&] { x.addressCode(); }),
              "No address rules for memory areas are installed.");

    // With offset addressing installed for this scope, an address is its offset as a ConstLint; Ld
    // 3 loads the three cells of the 2-character string.
    test::ScopedOffsetAddressing rules;
    EXPECT_EQ(itemTexts(x.addressCode()), (Lines{"ConstLint 1"}));
    EXPECT_EQ(itemTexts(s.valueCode(SourceSpan())), (Lines{"ConstLint 2", "Ld 3"}));
    // For each variable in order, the initial code pushes the initial value and the address, then
    // stores that many cells: one for x, three for s.
    EXPECT_EQ(itemTexts(globals.initCode()),
              (Lines{"ConstInt 0", "ConstLint 1", "St 1", "SpAdd 2", "ConstLint 0",
                     "ConstLint 2", "St 3"}));
    MemoryLocal empty;
    EXPECT_TRUE(empty.initCode().empty());
    EXPECT_EQ(x.asVariable(), &x);
    EXPECT_EQ(x.asEnumValue(), nullptr);
}

TEST_F(MemoryAreas, SharedVariablesBindToTheMachinesNames) {
    MemoryShared shared;
    std::vector<std::unique_ptr<Variable>> owned;
    std::vector<Variable*> variables;
    // Six host-declared lreal variables r0 to r5 take shared offsets 0 to 5.
    for (int n = 0; n < 6; ++n) {
        owned.push_back(std::make_unique<Variable>(&shared, std::string("r").append(std::to_string(n)), typeLreal,
                                                   flagBit(VariableFlags::HOST_DECLARED),
                                                   VariableAccess::NONE));
        variables.push_back(owned.back().get());
    }
    std::vector<double> cells(6);
    Stackmachine machine;
    // Shared addresses come back with 0x80000000 set above the offset, and a name outside the list
    // gives -1.
    machine.setSharedArea(cells.data(), 6, sharedNamesOf(variables));
    EXPECT_EQ(machine.globalAddress("r5"), 0x80000005);
    EXPECT_EQ(machine.globalAddress("r0"), 0x80000000);
    EXPECT_EQ(machine.globalAddress("r6"), -1);
}

TEST_F(MemoryAreas, ARangeAnswersForExactlyTheNamesItWouldList) {
    // The rule against the list it stands for: every name, as one by one declarations
    // spelled it, and 200,000 random names around them.
    MemoryShared shared;
    // Reserving a range takes 1900 cells starting at offset 0, but creates no Variable objects.
    const int64_t first = shared.allocateRange(2 * 900 + 100);
    EXPECT_EQ(first, 0);
    EXPECT_EQ(shared.size(), 1900);
    EXPECT_TRUE(shared.variables().empty());
    // With these arguments, r3 maps to offset 7 (2*3+1) and r950 to 1850 (1800+950-900), as the
    // offset check below expects.
    const VariableRange range{&shared, typeLreal, flagBit(VariableFlags::HOST_DECLARED), "r", 1000, 900, 1, 2, 1800};
    // Reference list of r0 to r999, one entry per name as separate declarations would give them.
    FlatNameMap<int32_t> listed;
    for (int32_t n = 0; n < 1000; ++n) listed.insert(std::string("r").append(std::to_string(n)), n);
    for (int32_t n = 0; n < 1000; ++n) {
        const std::string name = std::string("r").append(std::to_string(n));
        ASSERT_EQ(range.numberOf(name), n) << name;
        const std::unique_ptr<Variable> variable = range.make(name);
        EXPECT_EQ(variable->offset(), n < 900 ? 2 * n + 1 : 1800 + n - 900) << name;
        EXPECT_EQ(variable->name(), name);
        EXPECT_EQ(variable->type(), typeLreal);
        EXPECT_EQ(variable->flags(), flagBit(VariableFlags::HOST_DECLARED));
        EXPECT_EQ(variable->access(), VariableAccess::NONE);
        EXPECT_TRUE(variable->allocated());
        EXPECT_EQ(variable->memory(), &shared);
    }
    // A fixed seed keeps the random names the same on every run.
    std::mt19937 random(85);
    const std::string alphabet = "rR0123456789x-+ ";
    for (int i = 0; i < 200000; ++i) {
        std::string name;
        const size_t length = random() % 7;
        // The first character comes from "rR0", and later ones from the whole alphabet, so upper
        // case, leading zeros, signs and spaces all get tried.
        for (size_t k = 0; k < length; ++k) name += alphabet[random() % (k == 0 ? 3 : alphabet.size())];
        const int32_t* number = listed.find(name);
        ASSERT_EQ(range.numberOf(name), number != nullptr ? *number : -1) << '"' << name << '"';
    }
    // Digit strings far longer than any listed number must not match, whether through leading
    // zeros or overflow.
    EXPECT_EQ(range.numberOf("r00000000000000000001"), -1);
    EXPECT_EQ(range.numberOf("r99999999999999999999"), -1);
}

TEST_F(MemoryAreas, FlagsTellParameterKindsApart) {
    // Pins the value of kThisFlags, which is used as a case below.
    EXPECT_EQ(kThisFlags, 4208);
    const struct {
        int32_t flags;
        ParameterKind kind;
    } cases[] = {
        {flagBit(VariableFlags::VAR_INPUT), ParameterKind::input},
        {flagBit(VariableFlags::VAR_INPUT) | flagBit(VariableFlags::CONSTANT), ParameterKind::input},
        {flagBit(VariableFlags::VAR_OUTPUT), ParameterKind::output},
        {flagBit(VariableFlags::VAR_IN_OUT) | flagBit(VariableFlags::RETAIN), ParameterKind::inOut},
        {kThisFlags, ParameterKind::none},
        {flagBit(VariableFlags::IMPLICIT), ParameterKind::none},
        {flagBit(VariableFlags::VAR_INPUT) | flagBit(VariableFlags::IMPLICIT), ParameterKind::none},
        {0, ParameterKind::none},
    };
    // IMPLICIT turns any flag set into none, while CONSTANT and RETAIN leave the kind unchanged.
    for (const auto& c : cases) EXPECT_EQ(parameterKindOf(c.flags), c.kind) << c.flags;
}

TEST_F(MemoryAreas, VariableOrFailRefusesEnumerationValues) {
    TypeEnum colours(typeDint);
    EnumValue* red = colours.addValue("red");
    Variable x(nullptr, "x", typeInt, 0, kPublic);
    // A Variable passes through unchanged, while an enumeration value throws.
    EXPECT_EQ(ProgramObject::variableOrFail(&x), &x);
    EXPECT_EQ(test::semanticMessage([&] { ProgramObject::variableOrFail(red); }), "Expected variable.");
}

} // namespace
} // namespace Karsto
