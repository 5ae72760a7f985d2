/*
 * Checks that HandleOwner deletes each object handed to it exactly once, in registration order, on
 * releaseHandles or when the owner is destroyed, and that handleCount follows registrations and
 * releases. Each Tracked writes its name into a shared journal as it is destroyed, so the
 * journal's order is the deletion order. Registering adds a new object from inside its own
 * destructor, to show that objects registered during a release are deleted by that same release.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "core/handle_owner.h"

namespace Karsto {
namespace {

// Records its destruction in a shared journal.
struct Tracked {
    Tracked(std::vector<std::string>& log, std::string label)
        : journal(log), name(std::move(label)) {}
    // The journal is held by reference, so it must outlive every Tracked; each test declares it
    // before the owner.
    virtual ~Tracked() { journal.push_back(name); }
    std::vector<std::string>& journal;
    std::string name;
};

struct TrackedDerived : Tracked {
    using Tracked::Tracked;
    // Runs before the base destructor, which is why "derived b" lands just ahead of "b" in the
    // journal.
    ~TrackedDerived() override { journal.push_back("derived " + name); }
};

TEST(HandleOwner, DeletesEveryObjectOnceInRegistrationOrder) {
    std::vector<std::string> journal;
    {
        HandleOwner owner;
        Tracked* a = owner.handle(new Tracked(journal, "a"));
        EXPECT_EQ(a->name, "a");
        // Registered as its base, deleted through the virtual destructor.
        owner.handle<Tracked>(new TrackedDerived(journal, "b"));
        owner.handle(new Tracked(journal, "c"));
        // A container of pointers frees only itself.
        auto* list = owner.handle(new std::vector<Tracked*>{a});
        EXPECT_EQ(list->front(), a);
        EXPECT_EQ(owner.handleCount(), 4u);
        EXPECT_TRUE(journal.empty());
        owner.releaseHandles();
        EXPECT_EQ(journal, (std::vector<std::string>{"a", "derived b", "b", "c"}));
        EXPECT_EQ(owner.handleCount(), 0u);
        // The owner stays usable after a release; "d" is deleted by the owner's destructor at the
        // closing brace, making the fifth entry.
        owner.handle(new Tracked(journal, "d"));
    }
    EXPECT_EQ(journal.back(), "d");
    EXPECT_EQ(journal.size(), 5u);
}

// Registers another object with the owner as it goes.
struct Registering : Tracked {
    Registering(std::vector<std::string>& log, std::string label, HandleOwner& owner)
        : Tracked(log, std::move(label)), owner_(owner) {}
    // Runs while the owner is deleting, and the test expects "late a0" to follow "b0" within the
    // same round with the count back at zero.
    ~Registering() override { owner_.handle(new Tracked(journal, "late " + name)); }
    HandleOwner& owner_;
};

TEST(HandleOwner, AnObjectRegisteredWhileOthersGoGoesWithThem) {
    std::vector<std::string> journal;
    HandleOwner owner;
    // Released again and again, as the compile releases each element's handles.
    for (int round = 0; round < 3; ++round) {
        const std::string r = std::to_string(round);
        owner.handle<Tracked>(new Registering(journal, "a" + r, owner));
        owner.handle(new Tracked(journal, "b" + r));
        owner.releaseHandles();
        EXPECT_EQ(owner.handleCount(), 0u);
    }
    EXPECT_EQ(journal, (std::vector<std::string>{"a0", "b0", "late a0", "a1", "b1", "late a1", "a2", "b2", "late a2"}));
}

TEST(HandleOwner, NullObjectIsSkipped) {
    HandleOwner owner;
    EXPECT_EQ(owner.handle<std::set<int>>(nullptr), nullptr);
    // The null pointer comes back unchanged but still counts as a handle.
    EXPECT_EQ(owner.handleCount(), 1u);
}

} // namespace
} // namespace Karsto
