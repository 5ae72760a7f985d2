#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/error_test_support.h"
#include "core/exception.h"
#include "core/namespace.h"
#include "core/scope.h"
#include "core/space.h"

namespace Karsto {
namespace {

struct Thing {
    int id;
};

using ThingScope = Scope<Thing>;

// root declares x and y; child (under root) declares x; imports declare x and z.
struct ScopeFixture : ::testing::Test {
    Thing rootX{1}, rootY{2}, childX{3}, importX{4}, importZ{5}, otherZ{6};
    ThingScope root;
    ThingScope child{&root};
    ThingScope importA;
    ThingScope importB;

    void SetUp() override {
        root.declare("x", &rootX);
        root.declare("y", &rootY);
        child.declare("x", &childX);
        importA.declare("x", &importX);
        importB.declare("z", &importZ);
    }
};

TEST_F(ScopeFixture, OwnNameHidesParentAndImports) {
    child.addImport(&importA);
    EXPECT_EQ(child.lookup("x"), &childX);
    EXPECT_EQ(root.lookup("x"), &rootX);
}

TEST_F(ScopeFixture, ParentChainAndImportTogetherAreAmbiguous) {
    ThingScope inner(&child);
    inner.addImport(&importA);
    EXPECT_EQ(test::semanticMessage([&] { inner.lookup("x"); }), "Ambiguous name x");
    // y comes only from the parent chain, z only from the second import.
    inner.addImport(&importB);
    EXPECT_EQ(inner.lookup("y"), &rootY);
    EXPECT_EQ(inner.lookup("z"), &importZ);
    EXPECT_EQ(inner.lookup("q"), nullptr);
}

TEST_F(ScopeFixture, ScopeImportedTwiceMakesItsNamesAmbiguous) {
    ThingScope s;
    s.addImport(&importB);
    s.addImport(&importB);
    EXPECT_EQ(test::semanticMessage([&] { s.lookup("z"); }), "Ambiguous name z");
    // ... unless the importing scope declares the name itself.
    s.declare("z", &otherZ);
    EXPECT_EQ(s.lookup("z"), &otherZ);
}

TEST_F(ScopeFixture, ImportsOfTheParentAreSearchedBeforeOwnImports) {
    // The parent's imports belong to the parent's search: z found there and again in an
    // own import is ambiguous; found only there it is returned.
    root.addImport(&importB);
    EXPECT_EQ(child.lookup("z"), &importZ);
    ThingScope other;
    other.declare("z", &otherZ);
    child.addImport(&other);
    EXPECT_EQ(test::semanticMessage([&] { child.lookup("z"); }), "Ambiguous name z");
}

TEST_F(ScopeFixture, ImportsAreSearchedWithTheirOwnParentsAndImports) {
    ThingScope importParent;
    importParent.declare("w", &otherZ);
    ThingScope imported(&importParent);
    imported.addImport(&importB);
    ThingScope s;
    s.addImport(&imported);
    EXPECT_EQ(s.lookup("w"), &otherZ);
    EXPECT_EQ(s.lookup("z"), &importZ);
}

TEST_F(ScopeFixture, DeclareTwiceFailsAndLeavesTheScopeUnchanged) {
    EXPECT_EQ(test::semanticMessage([&] { root.declare("x", &otherZ); }),
              "Multiple declarations of 'x' in scope.");
    EXPECT_EQ(root.lookup("x"), &rootX);
    EXPECT_EQ(root.values().size(), 2u);
    EXPECT_EQ(root.names(), (std::vector<std::string>{"x", "y"}));
}

TEST_F(ScopeFixture, LookupOrFailNamesTheIdentifier) {
    EXPECT_EQ(child.lookupOrFail("y"), &rootY);
    EXPECT_EQ(test::semanticMessage([&] { child.lookupOrFail("q"); }), "Undeclared Identifier 'q'");
}

TEST_F(ScopeFixture, CreateWithAndSetParent) {
    std::unique_ptr<ThingScope> s(ThingScope::createWith(&child, "v", &otherZ));
    EXPECT_EQ(s->lookup("v"), &otherZ);
    EXPECT_EQ(s->lookup("x"), &childX);
    s->setParent(&root);
    EXPECT_EQ(s->lookup("x"), &rootX);
}

TEST_F(ScopeFixture, ImportCycleEnds) {
    // a imports b and b imports a: each search under way contributes nothing again.
    ThingScope a, b;
    a.addImport(&b);
    b.addImport(&a);
    b.declare("n", &otherZ);
    EXPECT_EQ(a.lookup("n"), &otherZ);
    EXPECT_EQ(a.lookup("missing"), nullptr);
}

// Scopes created one under the other share an index; a second child of a scope starts
// a branch. Every scope must still see exactly its own ancestors' declarations.
TEST(ScopeChain, BranchesSeeOnlyTheirOwnAncestors) {
    Thing a{1}, b{2}, c{3}, d{4}, e{5};
    ThingScope root;
    root.declare("a", &a);
    std::unique_ptr<ThingScope> first(ThingScope::createWith(&root, "b", &b));
    std::unique_ptr<ThingScope> firstDeeper(ThingScope::createWith(first.get(), "c", &c));
    // A second child of root while first's line exists, and one of first.
    std::unique_ptr<ThingScope> second(ThingScope::createWith(&root, "b", &d));
    std::unique_ptr<ThingScope> firstOther(ThingScope::createWith(first.get(), "e", &e));
    EXPECT_EQ(second->lookup("b"), &d);
    EXPECT_EQ(second->lookup("a"), &a);
    EXPECT_EQ(second->lookup("c"), nullptr);
    EXPECT_EQ(firstDeeper->lookup("b"), &b);
    EXPECT_EQ(firstDeeper->lookup("c"), &c);
    EXPECT_EQ(firstDeeper->lookup("e"), nullptr);
    EXPECT_EQ(firstOther->lookup("e"), &e);
    EXPECT_EQ(firstOther->lookup("c"), nullptr);
    EXPECT_EQ(firstOther->lookup("b"), &b);
    EXPECT_EQ(first->findOwn("b"), &b);
    EXPECT_EQ(first->findOwn("a"), nullptr);

    // A scope declared into after its children exist: they see the late name, its
    // parent does not.
    first->declare("late", &e);
    EXPECT_EQ(firstDeeper->lookup("late"), &e);
    EXPECT_EQ(root.lookup("late"), nullptr);
    EXPECT_EQ(second->lookup("late"), nullptr);
}

size_t runsOnTheWay(const ThingScope& scope) {
    size_t runs = 0;
    scope.visitRuns([&runs](const ScopeRunExtra<Thing>&, uint32_t) { ++runs; });
    return runs;
}

// A line of declarations with a scope apart beside it, a line under that one, a
// branch, a gone scope and a late declaration: every lookup answers as a walk up the
// parent chain would, whichever runs the index keeps.
TEST(ScopeChain, VisibilityFollowsTheParentChainWhateverTheRuns) {
    Thing a{1}, b1{2}, apartE{3}, c2{4}, underApartB{5}, b3{6}, branchD{7}, g{8}, e4{9}, late{10};
    ThingScope root;
    root.declare("a", &a);
    std::unique_ptr<ThingScope> line1(ThingScope::createWith(&root, "b", &b1));
    std::unique_ptr<ThingScope> apart(ThingScope::createApart(line1.get(), "e", &apartE));
    std::unique_ptr<ThingScope> line2(ThingScope::createWith(line1.get(), "c", &c2));
    // The scope apart left the line in one run: the next scope continued it.
    EXPECT_EQ(runsOnTheWay(*line2), 1u);
    EXPECT_EQ(runsOnTheWay(*apart), 2u);
    std::unique_ptr<ThingScope> underApart(ThingScope::createWith(apart.get(), "b", &underApartB));
    std::unique_ptr<ThingScope> line3(ThingScope::createWith(line2.get(), "b", &b3));
    // A second child of line1 while line2 and line3 exist: they go to a run of their own.
    std::unique_ptr<ThingScope> branch(ThingScope::createWith(line1.get(), "d", &branchD));
    std::unique_ptr<ThingScope> gone(ThingScope::createWith(line3.get(), "g", &g));
    gone.reset();
    std::unique_ptr<ThingScope> line4(ThingScope::createWith(line3.get(), "e", &e4));
    EXPECT_EQ(runsOnTheWay(*line4), 2u);
    line2->declare("late", &late);

    const struct {
        const char* scope;
        const ThingScope* in;
        const char* name;
        const Thing* seen; // null: not visible
    } cases[] = {
        {"root", &root, "a", &a},
        {"root", &root, "b", nullptr},
        {"line1", line1.get(), "b", &b1},
        {"line1", line1.get(), "c", nullptr},
        {"line1", line1.get(), "e", nullptr},
        {"line1", line1.get(), "late", nullptr},
        {"apart", apart.get(), "e", &apartE},
        {"apart", apart.get(), "b", &b1},
        {"apart", apart.get(), "a", &a},
        {"apart", apart.get(), "c", nullptr},
        {"underApart", underApart.get(), "b", &underApartB},
        {"underApart", underApart.get(), "e", &apartE},
        {"underApart", underApart.get(), "c", nullptr},
        {"line2", line2.get(), "c", &c2},
        {"line2", line2.get(), "b", &b1},
        {"line2", line2.get(), "e", nullptr},
        {"line2", line2.get(), "late", &late},
        {"line3", line3.get(), "b", &b3},
        {"line3", line3.get(), "c", &c2},
        {"line3", line3.get(), "late", &late},
        {"line3", line3.get(), "d", nullptr},
        {"line4", line4.get(), "e", &e4},
        {"line4", line4.get(), "g", nullptr},
        {"line4", line4.get(), "late", &late},
        {"line4", line4.get(), "a", &a},
        {"branch", branch.get(), "d", &branchD},
        {"branch", branch.get(), "b", &b1},
        {"branch", branch.get(), "c", nullptr},
        {"branch", branch.get(), "e", nullptr},
        {"branch", branch.get(), "late", nullptr},
    };
    for (const auto& c : cases) EXPECT_EQ(c.in->lookup(c.name), c.seen) << c.scope << " " << c.name;
    EXPECT_EQ(apart->findOwn("e"), &apartE);
    EXPECT_EQ(apart->findOwn("b"), nullptr);
    EXPECT_EQ(apart->parent(), line1.get());
    EXPECT_EQ(line3->findOwn("c"), nullptr);
}

TEST(ScopeChain, SetParentInTheMiddleOfALine) {
    Thing a{1}, b{2}, c{3}, other{4};
    ThingScope root;
    root.declare("a", &a);
    std::unique_ptr<ThingScope> middle(ThingScope::createWith(&root, "b", &b));
    std::unique_ptr<ThingScope> leaf(ThingScope::createWith(middle.get(), "c", &c));
    ThingScope elsewhere;
    elsewhere.declare("a", &other);
    middle->setParent(&elsewhere);
    EXPECT_EQ(leaf->lookup("a"), &other);
    EXPECT_EQ(leaf->lookup("b"), &b);
    EXPECT_EQ(root.lookup("b"), nullptr);
    // root's line continues without them.
    std::unique_ptr<ThingScope> next(ThingScope::createWith(&root, "d", &other));
    EXPECT_EQ(next->lookup("b"), nullptr);
    EXPECT_EQ(next->lookup("a"), &a);
}

TEST(ScopeChain, AGoneScopeLeavesNoNameBehind) {
    Thing a{1}, b{2}, c{3};
    ThingScope root;
    root.declare("a", &a);
    std::unique_ptr<ThingScope> gone(ThingScope::createWith(&root, "b", &b));
    gone.reset();
    std::unique_ptr<ThingScope> next(ThingScope::createWith(&root, "c", &c));
    EXPECT_EQ(next->lookup("b"), nullptr);
    EXPECT_EQ(next->lookup("c"), &c);
    EXPECT_EQ(next->lookup("a"), &a);
}

// A line of twenty scopes over twelve names, each declared again further down: the
// run holds its first names in a short list and moves them to a hash map once there
// are more. On either side of that point a scope at the line's end goes after an
// earlier scope declared a name late, and a branch moves the line's end to a run of
// its own: every lookup answers as a walk up the chain would.
TEST(ScopeChain, ManyNamesInOneRunResolveAsFew) {
    constexpr int kScopes = 20;
    constexpr int kNames = 12;
    std::vector<Thing> things(kScopes);
    for (size_t k = 0; k < things.size(); ++k) things[k].id = static_cast<int>(k);
    Thing passing{100}, lateFew{101}, lateMany{102}, branchThing{103};
    ThingScope root;
    std::vector<std::unique_ptr<ThingScope>> line;
    const auto nameOf = [](int k) { return "n" + std::to_string(k % kNames); };
    const auto extend = [&](int k) {
        ThingScope* parent = k == 0 ? &root : line.back().get();
        line.emplace_back(ThingScope::createWith(parent, nameOf(k), &things[static_cast<size_t>(k)]));
    };
    // A scope at the line's end declaring a name of its own, gone after scope `late`
    // declared another name.
    const auto passBy = [&](int late, const std::string& name, Thing* value) {
        std::unique_ptr<ThingScope> leaf(ThingScope::createWith(line.back().get(), "passing", &passing));
        line[static_cast<size_t>(late)]->declare(name, value);
    };
    for (int k = 0; k < 6; ++k) extend(k);
    passBy(3, "lateFew", &lateFew);
    for (int k = 6; k < kScopes; ++k) extend(k);
    passBy(12, "lateMany", &lateMany);
    std::unique_ptr<ThingScope> branch(ThingScope::createWith(line[16].get(), "n5", &branchThing));

    for (int at = 0; at < kScopes; ++at) {
        const ThingScope& scope = *line[static_cast<size_t>(at)];
        for (int name = 0; name < kNames; ++name) {
            const Thing* expected = nullptr; // the last declaration at or before the scope
            for (int k = at; k >= 0 && expected == nullptr; --k)
                if (k % kNames == name) expected = &things[static_cast<size_t>(k)];
            EXPECT_EQ(scope.lookup(nameOf(name)), expected) << "scope " << at << " name " << name;
        }
        EXPECT_EQ(scope.lookup("passing"), nullptr) << "scope " << at;
        EXPECT_EQ(scope.lookup("lateFew"), at >= 3 ? &lateFew : nullptr) << "scope " << at;
        EXPECT_EQ(scope.lookup("lateMany"), at >= 12 ? &lateMany : nullptr) << "scope " << at;
    }
    EXPECT_EQ(branch->lookup("n5"), &branchThing);
    EXPECT_EQ(branch->lookup("n4"), &things[16]);
    EXPECT_EQ(branch->lookup("n6"), &things[6]);
    EXPECT_EQ(branch->lookup("lateMany"), &lateMany);
}

TEST(ScopeChain, TwoHundredThousandNestedScopesResolveWithoutRecursion) {
    constexpr int kDepth = 200000;
    std::vector<Thing> things(kDepth);
    std::vector<std::unique_ptr<ThingScope>> scopes;
    scopes.reserve(kDepth);
    for (int i = 0; i < kDepth; ++i) {
        ThingScope* parent = scopes.empty() ? nullptr : scopes.back().get();
        scopes.emplace_back(ThingScope::createWith(parent, std::string("n").append(std::to_string(i)), &things[i]));
    }
    ThingScope& innermost = *scopes.back();
    EXPECT_EQ(innermost.lookup("n0"), &things[0]);
    EXPECT_EQ(innermost.lookup("absent"), nullptr);

    Thing shadow{0};
    ThingScope imported;
    imported.declare("n0", &shadow);
    innermost.addImport(&imported);
    EXPECT_EQ(test::semanticMessage([&] { innermost.lookup("n0"); }), "Ambiguous name n0");
}

TEST(ScopeChain, LongImportChainResolvesWithoutRecursion) {
    constexpr int kDepth = 100000;
    std::vector<std::unique_ptr<ThingScope>> scopes;
    for (int i = 0; i < kDepth; ++i) {
        scopes.push_back(std::make_unique<ThingScope>());
        if (i > 0) scopes[static_cast<size_t>(i - 1)]->addImport(scopes.back().get());
    }
    Thing deep{7};
    scopes.back()->declare("deep", &deep);
    EXPECT_EQ(scopes.front()->lookup("deep"), &deep);
}

// Makes a Thing for each name of its list and notes every name it is asked for.
struct ThingCatalogue final : ScopeCatalogue<Thing> {
    std::vector<std::string> names;
    std::vector<std::string> asked;
    std::vector<std::unique_ptr<Thing>> made;

    Thing* make(const std::string& name) override {
        asked.push_back(name);
        for (const std::string& known : names) {
            if (known != name) continue;
            made.push_back(std::make_unique<Thing>(Thing{100 + static_cast<int>(made.size())}));
            return made.back().get();
        }
        return nullptr;
    }
    size_t timesAsked(const std::string& name) const { return std::count(asked.begin(), asked.end(), name); }
};

// The catalogue's names act as declared in the root before anything else, wherever they
// are looked up from; each is made once, at its first lookup.
TEST(ScopeCatalogue, ANameIsMadeOnceAtItsFirstLookupAndDeclaredInTheRoot) {
    ThingCatalogue catalogue;
    catalogue.names = {"sin", "cos", "tan"};
    ThingScope root;
    root.setCatalogue(&catalogue);
    Thing x{1}, mine{2};
    root.declare("x", &x);
    ThingScope line1(&root);
    ThingScope line2(&line1);
    ThingScope branch(&line1); // takes line2's place in the run
    ThingScope other;
    ThingScope importer(&line2);
    importer.addImport(&other); // searched by walking the chain

    Thing* sin = line2.lookup("sin");
    ASSERT_NE(sin, nullptr);
    EXPECT_EQ(branch.lookup("sin"), sin);
    EXPECT_EQ(importer.lookup("sin"), sin);
    EXPECT_EQ(root.findOwn("sin"), sin);
    EXPECT_EQ(importer.lookup("cos"), root.lookup("cos"));
    EXPECT_EQ(catalogue.made.size(), 2u);
    EXPECT_EQ(catalogue.timesAsked("sin"), 1u);
    EXPECT_EQ(root.names(), (std::vector<std::string>{"x", "sin", "cos"}));

    // A name it lacks is asked for again; a declared name only by its declaration.
    EXPECT_EQ(branch.lookup("atan"), nullptr);
    EXPECT_EQ(line2.lookup("atan"), nullptr);
    EXPECT_EQ(catalogue.timesAsked("atan"), 2u);
    EXPECT_EQ(line2.lookup("x"), &x);
    EXPECT_EQ(root.findOwn("x"), &x);
    EXPECT_EQ(catalogue.timesAsked("x"), 1u);

    // A declaration below hides one; in the root it clashes, made before or not.
    line1.declare("tan", &mine);
    EXPECT_EQ(line2.lookup("tan"), &mine);
    EXPECT_NE(root.lookup("tan"), &mine);
    EXPECT_EQ(test::semanticMessage([&] { root.declare("sin", &mine); }), "Multiple declarations of 'sin' in scope.");
    ThingCatalogue fresh;
    fresh.names = {"sin"};
    ThingScope second;
    second.setCatalogue(&fresh);
    EXPECT_EQ(test::semanticMessage([&] { second.declare("sin", &mine); }), "Multiple declarations of 'sin' in scope.");
    EXPECT_THROW(line1.setCatalogue(&fresh), std::logic_error);
}

TEST(Namespace, FindAndFindOrCreate) {
    Namespace root;
    EXPECT_EQ(root.find(""), &root);
    Namespace* a = root.findOrCreate("a");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(root.find("a.b"), nullptr);
    Namespace* b = root.findOrCreate("a.b");
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->parent(), a);
    EXPECT_EQ(b->name(), "b");
    EXPECT_EQ(root.findOrCreate("a.b"), b);
    EXPECT_EQ(root.find("a.b"), b);
    EXPECT_EQ(a->find("b"), b);
    // Creating from a child still hands ownership to the root (LeakSanitizer checks).
    Namespace* d = b->findOrCreate("c.d");
    EXPECT_EQ(root.find("a.b.c.d"), d);
    EXPECT_EQ(root.find("a.x.c"), nullptr);
}

TEST(Space, DeclaringTwiceLeavesTwoSlotsAndIndexesTheSecond) {
    Space space;
    SpaceSlot* first = space.declare("x");
    first->value = 5;
    space.declare("y");
    SpaceSlot* second = space.declare("x");
    EXPECT_EQ(space.slots().size(), 3u);
    EXPECT_NE(first, second);
    EXPECT_EQ(space.find("x"), second);
    EXPECT_EQ(second->value, 0);
    EXPECT_EQ(second->owner, &space);
    EXPECT_EQ(first->value, 5);
    EXPECT_EQ(space.find("q"), nullptr);
}

} // namespace
} // namespace Karsto
