#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <chrono>
#include <initializer_list>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "core/file_save.h"
#include "host/platform/registry_store.h"
#include "host/registry_test_support.h"
#include "support/fifo_deadline.h"
#include "support/forced_named_files.h"

namespace Karsto {
namespace {

using test::ScopedEnv;

class RegistryStoreTest : public test::RegistryTest {
protected:
    RegistryStore store{root()};

    RegistryStatus set(RegistryKey& key, const std::string& name, const std::string& data,
                       uint32_t type = 1) {
        return key.setValue(name, type,
                            std::span(reinterpret_cast<const unsigned char*>(data.data()), data.size()));
    }
};

TEST_F(RegistryStoreTest, ValuesRoundTripThroughTheirFiles) {
    RegistryKey key;
    ASSERT_EQ(store.createKey("SOFTWARE\\Morvanek\\App", key), RegistryStatus::success);
    EXPECT_EQ(set(key, "nif", std::string("nc2\0", 4)), RegistryStatus::success);
    EXPECT_EQ(set(key, "raw", std::string("\x01\x00\xFF", 3), 3), RegistryStatus::success);
    EXPECT_EQ(set(key, "nif", std::string("html\0", 5)), RegistryStatus::success); // replaces
    EXPECT_EQ(set(key, "", "default"), RegistryStatus::success); // the unnamed value
    EXPECT_EQ(key.close(), RegistryStatus::success);

    const auto dir = keyDir("SOFTWARE/Morvanek/App");
    // No temporary file is left behind.
    EXPECT_EQ(filesIn(dir), (std::vector<std::string>{".val", "nif.val", "raw.val"}));
    EXPECT_EQ(bytesOf(dir / "nif.val"), valueFile(1, std::string("html\0", 5)));
    EXPECT_EQ(bytesOf(dir / "raw.val"), valueFile(3, std::string("\x01\x00\xFF", 3)));

    RegistryKey reader;
    ASSERT_EQ(store.openKey("SOFTWARE\\Morvanek\\App", reader), RegistryStatus::success);
    unsigned char buffer[8] = {};
    uint32_t type = 0;
    uint32_t size = 0;
    ASSERT_EQ(reader.queryValue("raw", type, buffer, size), RegistryStatus::success);
    EXPECT_EQ(type, 3u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), size), std::string("\x01\x00\xFF", 3));
    EXPECT_EQ(reader.queryValue("missing", type, buffer, size), RegistryStatus::notFound);
}

TEST_F(RegistryStoreTest, ValueLongerThanTheBufferReportsItsLength) {
    RegistryKey key;
    ASSERT_EQ(store.createKey("K", key), RegistryStatus::success);
    ASSERT_EQ(set(key, "v", "12345678"), RegistryStatus::success);
    unsigned char buffer[9];
    std::fill(std::begin(buffer), std::end(buffer), '#');
    uint32_t type = 0;
    uint32_t size = 0;
    EXPECT_EQ(key.queryValue("v", type, std::span(buffer, 7), size), RegistryStatus::moreData);
    EXPECT_EQ(size, 8u);
    EXPECT_EQ(type, 1u);
    EXPECT_EQ(buffer[0], '#'); // untouched
    // An exact fit is read and nothing beyond it is written.
    EXPECT_EQ(key.queryValue("v", type, std::span(buffer, 8), size), RegistryStatus::success);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 9), "12345678#");
}

TEST_F(RegistryStoreTest, KeysOpenCreateAndDelete) {
    RegistryKey key;
    EXPECT_EQ(store.openKey("A\\B", key), RegistryStatus::notFound);
    EXPECT_FALSE(key.isOpen());
    EXPECT_EQ(store.deleteKey("A\\B"), RegistryStatus::notFound);
    ASSERT_EQ(store.createKey("A\\B\\C", key), RegistryStatus::success); // with the keys above
    ASSERT_EQ(set(key, "x", "1"), RegistryStatus::success);
    ASSERT_EQ(store.createKey("A\\B\\C", key), RegistryStatus::success); // opens an existing one
    EXPECT_EQ(std::filesystem::exists(keyDir("A/B/C/x.val")), true);

    EXPECT_EQ(store.deleteKey("A\\B"), RegistryStatus::accessDenied); // has a subkey
    EXPECT_TRUE(std::filesystem::exists(keyDir("A/B/C/x.val")));
    EXPECT_EQ(store.deleteKey("A\\B\\C"), RegistryStatus::success); // with its values
    EXPECT_FALSE(std::filesystem::exists(keyDir("A/B/C")));
    EXPECT_EQ(store.openKey("A\\B", key), RegistryStatus::success); // the key above stays
    EXPECT_EQ(store.deleteKey("A\\B"), RegistryStatus::success);
    EXPECT_EQ(store.openKey("A\\B\\C", key), RegistryStatus::notFound);

    // A key that vanished under an open handle: its writes fail as not found.
    ASSERT_EQ(store.createKey("D", key), RegistryStatus::success);
    ASSERT_EQ(store.deleteKey("D"), RegistryStatus::success);
    EXPECT_EQ(set(key, "x", "1"), RegistryStatus::notFound);
}

TEST_F(RegistryStoreTest, MalformedPathsAndNamesStayInsideTheStore) {
    RegistryKey key;
    for (const char* path : {"", "\\A", "A\\", "A\\\\B", "A\\..\\B", "..", ".", "A/B", "../x"}) {
        EXPECT_EQ(store.createKey(path, key), RegistryStatus::failure) << path;
        EXPECT_EQ(store.openKey(path, key), RegistryStatus::failure) << path;
        EXPECT_EQ(store.deleteKey(path), RegistryStatus::failure) << path;
    }
    EXPECT_EQ(store.createKey(std::string("A\0B", 3), key), RegistryStatus::failure);
    ASSERT_EQ(store.createKey("A", key), RegistryStatus::success);
    EXPECT_EQ(set(key, "../../escape", "x"), RegistryStatus::failure);
    unsigned char buffer[4];
    uint32_t type = 0;
    uint32_t size = 0;
    EXPECT_EQ(key.queryValue("../A", type, buffer, size), RegistryStatus::failure);
    EXPECT_EQ(filesIn(root()), (std::vector<std::string>{"HKLM"}));
    EXPECT_EQ(filesIn(root() / "HKLM"), (std::vector<std::string>{"A"}));

    // A closed key refuses everything.
    EXPECT_EQ(key.close(), RegistryStatus::success);
    EXPECT_EQ(key.close(), RegistryStatus::failure);
    EXPECT_EQ(set(key, "x", "1"), RegistryStatus::failure);
    EXPECT_EQ(key.queryValue("x", type, buffer, size), RegistryStatus::failure);
}

// A value file too short for its type is damaged: a failure. Anything under a value's
// name that is no regular file is no value at all, found without waiting: not found, as
// a missing one, so a reader takes its default and logs nothing.
TEST_F(RegistryStoreTest, DamagedValueFileIsAFailureAndNoRegularFileIsNoValue) {
    RegistryKey key;
    ASSERT_EQ(store.createKey("K", key), RegistryStatus::success);
    { std::ofstream(keyDir("K/short.val"), std::ios::binary) << "ab"; } // no whole type
    std::filesystem::create_directory(keyDir("K/dir.val"));
    ASSERT_EQ(::mkfifo(keyDir("K/fifo.val").c_str(), 0600), 0);
    std::filesystem::create_symlink("/dev/zero", keyDir("K/device.val"));
    std::filesystem::create_symlink(keyDir("K/none"), keyDir("K/dangling.val"));
    const test::FifoDeadline deadline(keyDir("K/fifo.val"), std::chrono::seconds(5));
    const struct {
        const char* name;
        RegistryStatus expected;
    } cases[] = {
        {"short", RegistryStatus::failure},     {"dir", RegistryStatus::notFound},
        {"fifo", RegistryStatus::notFound},     {"device", RegistryStatus::notFound},
        {"dangling", RegistryStatus::notFound}, {"missing", RegistryStatus::notFound},
    };
    for (const auto& c : cases) {
        unsigned char buffer[4] = {'#', '#', '#', '#'};
        uint32_t type = 77;
        uint32_t size = 77;
        EXPECT_EQ(key.queryValue(c.name, type, buffer, size), c.expected) << c.name;
        EXPECT_EQ(type, 77u) << c.name;
        EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 4), "####") << c.name;
    }
    EXPECT_FALSE(deadline.readerWaited()) << "the read waited on the FIFO";
    // A key whose place holds a file: there is no such key, and none can be made there.
    { std::ofstream(keyDir("F"), std::ios::binary) << "x"; }
    EXPECT_EQ(store.openKey("F", key), RegistryStatus::notFound);
    EXPECT_EQ(store.openKey("F\\G", key), RegistryStatus::notFound);
    EXPECT_EQ(store.createKey("F\\G", key), RegistryStatus::failure);
    EXPECT_EQ(store.createKey("F", key), RegistryStatus::failure);
}

// ---- replacing a key whole ------------------------------------------------------------

class RegistryReplaceTest : public RegistryStoreTest {
protected:
    static std::vector<RegistryValue> valuesOf(std::initializer_list<std::pair<const char*, const char*>> pairs) {
        std::vector<RegistryValue> values;
        for (const auto& [name, data] : pairs) values.push_back({name, 1, std::string(data) + '\0'});
        return values;
    }
    // The old set: two values and a subkey with one of its own.
    void seedOldSet() {
        RegistryKey key;
        ASSERT_EQ(store.createKey("P\\K\\Sub", key), RegistryStatus::success);
        ASSERT_EQ(set(key, "deep", "d"), RegistryStatus::success);
        ASSERT_EQ(store.createKey("P\\K", key), RegistryStatus::success);
        ASSERT_EQ(set(key, "a", "old a"), RegistryStatus::success);
        ASSERT_EQ(set(key, "b", "old b"), RegistryStatus::success);
        ASSERT_EQ(::chmod(keyDir("P/K").c_str(), 0750), 0);
    }
    void expectOldSet() {
        EXPECT_EQ(filesIn(keyDir("P")), (std::vector<std::string>{".K.lock", "K"})); // nothing beside the key but its lock
        EXPECT_EQ(filesIn(keyDir("P/K")), (std::vector<std::string>{"Sub", "a.val", "b.val"}));
        EXPECT_EQ(bytesOf(keyDir("P/K/a.val")), valueFile(1, "old a"));
        EXPECT_EQ(bytesOf(keyDir("P/K/b.val")), valueFile(1, "old b"));
        EXPECT_EQ(bytesOf(keyDir("P/K/Sub/deep.val")), valueFile(1, "d"));
    }
};

// The new set replaces the old one whole: values not in it are gone, the subkeys and the
// key's mode stay, and nothing is left beside the key.
TEST_F(RegistryReplaceTest, TheNewSetTakesTheOldOnesPlaceWithItsSubkeysAndMode) {
    seedOldSet();
    RegistryReplaceFailure failure;
    ASSERT_EQ(store.replaceKey("P\\K", valuesOf({{"b", "new b"}, {"c", ""}}), failure), RegistryStatus::success)
        << failure.text;
    EXPECT_EQ(filesIn(keyDir("P")), (std::vector<std::string>{".K.lock", "K"}));
    EXPECT_EQ(filesIn(keyDir("P/K")), (std::vector<std::string>{"Sub", "b.val", "c.val"}));
    EXPECT_EQ(bytesOf(keyDir("P/K/b.val")), valueFile(1, std::string("new b\0", 6)));
    EXPECT_EQ(bytesOf(keyDir("P/K/c.val")), valueFile(1, std::string(1, '\0')));
    EXPECT_EQ(bytesOf(keyDir("P/K/Sub/deep.val")), valueFile(1, "d"));
    struct stat info{};
    ASSERT_EQ(::stat(keyDir("P/K").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0750u);

    // A key that did not exist is made with the keys above it; an empty set leaves it empty.
    ASSERT_EQ(store.replaceKey("Q\\R", {}, failure), RegistryStatus::success) << failure.text;
    EXPECT_TRUE(filesIn(keyDir("Q/R")).empty());
    EXPECT_EQ(filesIn(keyDir("Q")), (std::vector<std::string>{".R.lock", "R"}));
}

// A value save that fails at any of its steps, written either way, leaves the old set
// byte for byte and nothing else, and says which value, which step and why.
TEST_F(RegistryReplaceTest, AFailedSaveLeavesTheOldSetAndNothingElse) {
    seedOldSet();
    for (const bool forced : {false, true}) {
        const test::ForcedNamedTemporaryFiles way(forced);
        for (const SaveStep step : {SaveStep::open, SaveStep::write, SaveStep::mode, SaveStep::sync,
                                    SaveStep::close, SaveStep::directorySync}) {
            SCOPED_TRACE(std::string(forced ? "named " : "unnamed ") + saveStepText(step));
            failNextSave(step, ENOSPC);
            RegistryReplaceFailure failure;
            EXPECT_EQ(store.replaceKey("P\\K", valuesOf({{"a", "new a"}, {"c", "c"}}), failure),
                      RegistryStatus::failure);
            EXPECT_EQ(failure.step, RegistryReplaceStep::setValue);
            EXPECT_EQ(failure.error, ENOSPC);
            EXPECT_TRUE(failure.text.starts_with("value 'a': ")) << failure.text;
            EXPECT_TRUE(failure.text.ends_with(" failed: No space left on device")) << failure.text;
            expectOldSet();
        }
    }
    // A name that makes no file fails before anything is written.
    RegistryReplaceFailure failure;
    EXPECT_EQ(store.replaceKey("P\\K", valuesOf({{"a", "x"}, {"../b", "y"}}), failure), RegistryStatus::failure);
    EXPECT_EQ(failure.text, "the value name '../b' names no file");
    expectOldSet();
}

// The value "a" of the key as it reads now.
std::string valueA(const RegistryStore& store) {
    RegistryKey key;
    if (store.openKey("P\\K", key) != RegistryStatus::success) return "(no key)";
    unsigned char buffer[16];
    uint32_t type = 0;
    uint32_t size = 0;
    const RegistryStatus status = key.queryValue("a", type, buffer, size);
    key.close();
    return status == RegistryStatus::success ? std::string(reinterpret_cast<char*>(buffer), size) : "(no value)";
}

// Where the file system exchanges nothing, a save cut between its two renames leaves the
// key missing, its old set put aside and the new set complete beside it, holding the
// subkeys. Reading the key then reads the old set, and changes nothing; the next save
// puts the old set back, replaces it, returns the subkeys and removes every hidden set of
// the key, whatever process number it carries: a live one here (this process's parent),
// as another PID namespace or machine may show any. Names of other keys stay.
TEST_F(RegistryReplaceTest, ASaveCutBetweenItsRenamesLeavesTheOldSetReadable) {
    seedOldSet();
    const std::string live = std::to_string(::getppid()) + "-0";
    namespace fs = std::filesystem;
    fs::rename(keyDir("P/K"), keyDir("P/.K." + live + ".old"));
    fs::create_directories(keyDir("P/.K." + live + ".tmp"));
    fs::rename(keyDir("P/.K." + live + ".old/Sub"), keyDir("P/.K." + live + ".tmp/Sub"));
    { std::ofstream(keyDir("P/.K." + live + ".tmp/a.val"), std::ios::binary) << valueFile(1, "cut a"); }
    fs::create_directories(keyDir("P/.K." + std::to_string(::getpid()) + "-3.tmp"));
    { std::ofstream(keyDir("P/.K." + std::to_string(::getpid()) + "-3.tmp/a.val"), std::ios::binary) << valueFile(1, "3"); }
    const std::vector<std::string> others = {".K.x-0.tmp", ".KK." + live + ".tmp", ".K." + live + ".tmp.old"};
    for (const std::string& other : others) fs::create_directories(keyDir("P/" + other));
    const std::vector<std::string> before = filesIn(keyDir("P"));

    EXPECT_EQ(valueA(store), "old a");
    EXPECT_EQ(filesIn(keyDir("P")), before);

    RegistryReplaceFailure failure;
    ASSERT_EQ(store.replaceKey("P\\K", valuesOf({{"c", "c"}}), failure), RegistryStatus::success) << failure.text;
    std::vector<std::string> left = others;
    left.push_back(".K.lock");
    left.push_back("K");
    std::sort(left.begin(), left.end());
    EXPECT_EQ(filesIn(keyDir("P")), left);
    EXPECT_EQ(filesIn(keyDir("P/K")), (std::vector<std::string>{"Sub", "c.val"}));
    EXPECT_EQ(bytesOf(keyDir("P/K/Sub/deep.val")), valueFile(1, "d"));

    // createKey takes a set put aside back as well, rather than make an empty key.
    RegistryKey key;
    fs::rename(keyDir("P/K"), keyDir("P/.K." + live + ".old"));
    ASSERT_EQ(store.createKey("P\\K", key), RegistryStatus::success);
    EXPECT_EQ(filesIn(keyDir("P")), left);
    EXPECT_EQ(filesIn(keyDir("P/K")), (std::vector<std::string>{"Sub", "c.val"}));
}

// Sets that saves cut short at different points left, named with live process numbers: a
// save cut after its new set took the key's place leaves its old set beside the key; a
// second one cut between its two renames then puts the key aside as well, leaving two old
// sets and no key. A load reads the set stored last (by when its values were written, the
// names in either order), and the next save removes every other, the subkeys kept.
TEST_F(RegistryReplaceTest, WhatCutsLeftIsReadAsTheSetStoredLastAndSettledByTheNextSave) {
    namespace fs = std::filesystem;
    const std::string live = std::to_string(::getpid());
    const auto ageValues = [](const fs::path& set, int hours) {
        const auto when = fs::file_time_type::clock::now() - std::chrono::hours(hours);
        for (const auto& entry : fs::directory_iterator(set))
            if (entry.is_regular_file()) fs::last_write_time(entry.path(), when);
    };
    struct State {
        const char* name;
        bool keyMissing;
        const char* older; // the set stored first, put aside by the first cut save
        const char* newer; // the set the second cut save put aside, or "" where none did
    };
    const State states[] = {
        {"new set in place, old set beside it", false, "-0.old", ""},
        {"two old sets, no key", true, "-0.old", "-1.old"},
        {"two old sets, no key, names the other way", true, "-1.old", "-0.old"},
    };
    for (const State& state : states) {
        SCOPED_TRACE(state.name);
        fs::remove_all(keyDir("P"));
        seedOldSet();
        // The first cut save: its new set took the key's place, the old one stayed beside.
        fs::rename(keyDir("P/K"), keyDir("P/.K." + live + state.older));
        fs::create_directories(keyDir("P/K"));
        fs::rename(keyDir("P/.K." + live + state.older + "/Sub"), keyDir("P/K/Sub"));
        { std::ofstream(keyDir("P/K/a.val"), std::ios::binary) << valueFile(1, "new a"); }
        ageValues(keyDir("P/.K." + live + state.older), 2);
        ageValues(keyDir("P/K"), 1);
        if (state.keyMissing) {
            // The second, cut between its renames: the key aside, its new set holding the subkeys.
            fs::rename(keyDir("P/K"), keyDir("P/.K." + live + state.newer));
            fs::create_directories(keyDir("P/.K." + live + "-1.tmp"));
            fs::rename(keyDir("P/.K." + live + state.newer + "/Sub"), keyDir("P/.K." + live + "-1.tmp/Sub"));
            { std::ofstream(keyDir("P/.K." + live + "-1.tmp/a.val"), std::ios::binary) << valueFile(1, "cut a"); }
        }
        EXPECT_EQ(valueA(store), "new a");
        RegistryReplaceFailure failure;
        ASSERT_EQ(store.replaceKey("P\\K", valuesOf({{"a", "last a"}}), failure), RegistryStatus::success)
            << failure.text;
        EXPECT_EQ(filesIn(keyDir("P")), (std::vector<std::string>{".K.lock", "K"}));
        EXPECT_EQ(filesIn(keyDir("P/K")), (std::vector<std::string>{"Sub", "a.val"}));
        EXPECT_EQ(bytesOf(keyDir("P/K/Sub/deep.val")), valueFile(1, "d"));
        EXPECT_EQ(valueA(store), std::string("last a\0", 7));
    }
}

// Something else than a file at the lock's name, a FIFO or a link (which may lead into
// the store's key itself): a save opens it neither waiting nor through the link, fails
// saying so and changes nothing; a load reads without the lock.
TEST_F(RegistryReplaceTest, ALockThatIsNoRegularFileFailsTheSaveAtOnce) {
    namespace fs = std::filesystem;
    seedOldSet();
    struct Case {
        const char* name;
        std::function<void()> make;
        std::string reason;
    };
    const fs::path lock = keyDir("P/.K.lock");
    const Case cases[] = {
        {"FIFO", [&] { ASSERT_EQ(::mkfifo(lock.c_str(), 0600), 0); }, "it is no regular file"},
        {"link", [&] { fs::create_symlink(keyDir("P/K/a.val"), lock); }, std::strerror(ELOOP)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(lock);
        c.make();
        RegistryReplaceFailure failure;
        EXPECT_EQ(store.replaceKey("P\\K", valuesOf({{"a", "new a"}}), failure), RegistryStatus::failure);
        EXPECT_EQ(failure.step, RegistryReplaceStep::createKey);
        EXPECT_EQ(failure.text, "opening the lock '" + lock.string() + "' failed: " + c.reason);
        EXPECT_EQ(valueA(store), "old a");
        EXPECT_EQ(fs::symlink_status(lock).type(), c.name == std::string("FIFO") ? fs::file_type::fifo : fs::file_type::symlink);
        EXPECT_EQ(bytesOf(keyDir("P/K/a.val")), valueFile(1, "old a"));
    }
}

TEST(RegistryStoreRoot, ComesFromTheEnvironment) {
    ScopedEnv home("HOME", "/home/op");
    {
        ScopedEnv dir("VORDASH_REGISTRY_DIR", "/srv/reg");
        ScopedEnv state("XDG_STATE_HOME", "/state");
        EXPECT_EQ(RegistryStore::fromEnvironment().root(), "/srv/reg");
    }
    ScopedEnv dir("VORDASH_REGISTRY_DIR", nullptr);
    {
        ScopedEnv state("XDG_STATE_HOME", "/state");
        EXPECT_EQ(RegistryStore::fromEnvironment().root(), "/state/vordash/registry");
    }
    {
        ScopedEnv state("XDG_STATE_HOME", "relative"); // not absolute: ignored
        EXPECT_EQ(RegistryStore::fromEnvironment().root(), "/home/op/.local/state/vordash/registry");
    }
    ScopedEnv state("XDG_STATE_HOME", nullptr);
    EXPECT_EQ(RegistryStore::fromEnvironment().root(), "/home/op/.local/state/vordash/registry");
}

} // namespace
} // namespace Karsto
