// The registry store: a key's values as one file replaced whole, read whole; subkeys left
// alone; failed saves that leave the old set; damaged files refused; keys that earlier
// versions stored as value files read as before and replaced.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/file_save.h"
#include "host/platform/registry_store.h"
#include "host/platform/socket_node.h"
#include "host/registry_test_support.h"
#include "support/fifo_deadline.h"
#include "support/forced_named_files.h"

namespace Karsto {
namespace {

namespace fs = std::filesystem;
using test::ScopedEnv;

class RegistryStoreTest : public test::RegistryTest {
protected:
    RegistryStore store{root()};

    static std::vector<RegistryValue> textsOf(std::initializer_list<std::pair<const char*, const char*>> pairs) {
        std::vector<RegistryValue> values;
        for (const auto& [name, data] : pairs) values.push_back({name, 1, std::string(data) + '\0'});
        return values;
    }
    RegistryStatus save(const std::string& path, const std::vector<RegistryValue>& values) {
        RegistryReplaceFailure failure;
        const RegistryStatus status = store.replaceKey(path, values, failure);
        EXPECT_EQ(status, RegistryStatus::success) << failure.text;
        return status;
    }
    // Every value of the key as a load reads it, by name: its type and bytes, or what its
    // query reported; "(open N)" where the key did not open.
    std::map<std::string, std::string> loaded(const std::string& path,
                                              const std::vector<std::string>& names) const {
        RegistryKey key;
        std::string why;
        const RegistryStatus opened = store.openKey(path, key, why);
        if (opened != RegistryStatus::success)
            return {{"(open " + std::to_string(static_cast<int>(opened)) + ")", why}};
        std::map<std::string, std::string> values;
        for (const std::string& name : names) {
            unsigned char buffer[64];
            uint32_t type = 0;
            uint32_t size = 0;
            const RegistryStatus status = key.queryValue(name, type, buffer, size);
            if (status == RegistryStatus::notFound) continue;
            values[name] = status == RegistryStatus::success
                               ? std::to_string(type) + ":" + std::string(reinterpret_cast<char*>(buffer), size)
                               : "(" + std::to_string(static_cast<int>(status)) + ")";
        }
        EXPECT_EQ(key.close(), RegistryStatus::success);
        return values;
    }
    // A value file as earlier versions wrote it into the key's directory.
    void writeEarlierValue(const fs::path& directory, const std::string& name, uint32_t type, const std::string& data) {
        fs::create_directories(directory);
        std::ofstream(directory / (name + ".val"), std::ios::binary) << valueFile(type, data);
    }
    static void writeBytes(const fs::path& file, const std::string& bytes) {
        std::ofstream(file, std::ios::binary) << bytes;
    }
    // A character device node of the memory driver's that it has no device for: its open
    // fails (ENXIO). Where no node may be made (no CAP_MKNOD), nothing is, and it is said.
    static void makeDeviceWithoutDriver(const fs::path& file) {
        if (::mknod(file.c_str(), S_IFCHR | 0600, makedev(1, 200)) != 0)
            std::cout << "[  NOTE    ] no device node may be made here: " << std::strerror(errno) << "\n";
    }
};

TEST_F(RegistryStoreTest, ValuesRoundTripThroughTheKeysFile) {
    const std::vector<RegistryValue> values = {
        {"nif", 1, std::string("nc2\0", 4)},
        {"raw", 3, std::string("\x01\x00\xFF", 3)},
        {"", 1, "default"}, // the unnamed value, a text without its NUL
    };
    ASSERT_EQ(save("SOFTWARE\\Morvanek\\App", values), RegistryStatus::success);
    // One file in the key's parent, nothing else beside it.
    EXPECT_EQ(filesIn(keyDir("SOFTWARE/Morvanek")), std::vector<std::string>{"App.key"});
    EXPECT_EQ(bytesOf(keyDir("SOFTWARE/Morvanek/App.key")), encodeKeyFile(values));
    EXPECT_EQ(loaded("SOFTWARE\\Morvanek\\App", {"nif", "raw", "", "missing"}),
              (std::map<std::string, std::string>{
                  {"", "1:default"}, {"nif", std::string("1:nc2\0", 6)}, {"raw", std::string("3:\x01\x00\xFF", 5)}}));
}

TEST_F(RegistryStoreTest, AValueLongerThanTheBufferReportsItsLength) {
    ASSERT_EQ(save("K", {{"v", 1, "12345678"}}), RegistryStatus::success);
    RegistryKey key;
    std::string why;
    ASSERT_EQ(store.openKey("K", key, why), RegistryStatus::success);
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
    // A closed key refuses everything.
    EXPECT_EQ(key.close(), RegistryStatus::success);
    EXPECT_EQ(key.close(), RegistryStatus::failure);
    EXPECT_EQ(key.queryValue("v", type, buffer, size), RegistryStatus::failure);
}

// A save replaces the whole set: values not in it are gone. The key's subkeys, its
// subkeys' own files and directories, and the file's mode stay; nothing is left beside.
TEST_F(RegistryStoreTest, ASaveReplacesTheWholeSetAndLeavesTheSubkeysAlone) {
    ASSERT_EQ(save("P\\K\\Sub", textsOf({{"deep", "d"}})), RegistryStatus::success);
    ASSERT_EQ(save("P\\K", textsOf({{"a", "old a"}, {"b", "old b"}})), RegistryStatus::success);
    ASSERT_EQ(::chmod(keyDir("P/K.key").c_str(), 0640), 0);
    const std::string subkey = bytesOf(keyDir("P/K/Sub.key"));
    ASSERT_EQ(save("P\\K", textsOf({{"b", "new b"}, {"c", ""}})), RegistryStatus::success);
    EXPECT_EQ(loaded("P\\K", {"a", "b", "c"}),
              (std::map<std::string, std::string>{{"b", std::string("1:new b\0", 8)}, {"c", std::string("1:\0", 3)}}));
    EXPECT_EQ(filesIn(keyDir("P")), (std::vector<std::string>{"K", "K.key"}));
    EXPECT_EQ(filesIn(keyDir("P/K")), std::vector<std::string>{"Sub.key"});
    EXPECT_EQ(bytesOf(keyDir("P/K/Sub.key")), subkey);
    struct stat info{};
    ASSERT_EQ(::stat(keyDir("P/K.key").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0640u);

    // An empty set is a key without values.
    ASSERT_EQ(save("Q\\R", {}), RegistryStatus::success);
    EXPECT_TRUE(loaded("Q\\R", {"a"}).empty());
    RegistryKey key;
    std::string why;
    EXPECT_EQ(store.openKey("Q\\S", key, why), RegistryStatus::notFound);
    EXPECT_EQ(store.openKey("X\\Y", key, why), RegistryStatus::notFound);
    EXPECT_FALSE(key.isOpen());
}

// A path that names no key, a part that would take a key file's name, and a set with a
// name given twice fail before anything is written.
TEST_F(RegistryStoreTest, MalformedPathsAndSetsWriteNothing) {
    RegistryKey key;
    std::string why;
    for (const std::string& path : std::vector<std::string>{"", "\\A", "A\\", "A\\\\B", "A\\..\\B", "..", ".", "A/B", "../x", "A\\B.key",
                                   "x.key\\B", std::string("A\0B", 3)}) {
        SCOPED_TRACE(path);
        RegistryReplaceFailure failure;
        EXPECT_EQ(store.replaceKey(path, textsOf({{"a", "1"}}), failure), RegistryStatus::failure);
        EXPECT_EQ(failure.text, "the key path '" + path + "' names no key");
        EXPECT_EQ(store.openKey(path, key, why), RegistryStatus::failure);
    }
    RegistryReplaceFailure failure;
    EXPECT_EQ(store.replaceKey("A", textsOf({{"a", "1"}, {"b", "2"}, {"a", "3"}}), failure), RegistryStatus::failure);
    EXPECT_EQ(failure.step, RegistryReplaceStep::setValue);
    EXPECT_EQ(failure.text, "the value 'a' is given twice");
    EXPECT_TRUE(filesIn(root()).empty());

    // The key's parents cannot be made where a file stands.
    writeBytes(root() / "HKLM", "x");
    EXPECT_EQ(store.replaceKey("A\\B", textsOf({{"a", "1"}}), failure), RegistryStatus::failure);
    EXPECT_EQ(failure.step, RegistryReplaceStep::createKey);
    EXPECT_EQ(failure.text, "creating '" + (root() / "HKLM" / "A").string() + "' failed: Not a directory");
}

// A save that fails at any step of its file, written either way, leaves the old set byte
// for byte and nothing beside it, and says which step failed and why. Only a failed sync
// of the directory comes after the new file took the key's name: it is in force, but
// may not outlive a power cut, and the save says so by failing.
TEST_F(RegistryStoreTest, AFailedSaveLeavesTheOldSetAndNothingElse) {
    ASSERT_EQ(save("P\\K", textsOf({{"a", "old a"}})), RegistryStatus::success);
    const std::string old = bytesOf(keyDir("P/K.key"));
    const std::string newer = encodeKeyFile(textsOf({{"a", "new a"}}));
    const struct {
        SaveStep step;
        RegistryReplaceStep reported;
    } steps[] = {
        {SaveStep::open, RegistryReplaceStep::createKey},       {SaveStep::write, RegistryReplaceStep::setValue},
        {SaveStep::mode, RegistryReplaceStep::setValue},        {SaveStep::sync, RegistryReplaceStep::setValue},
        {SaveStep::link, RegistryReplaceStep::setValue},        {SaveStep::close, RegistryReplaceStep::setValue},
        {SaveStep::rename, RegistryReplaceStep::replaceKey},    {SaveStep::directorySync, RegistryReplaceStep::replaceKey},
    };
    for (const bool forced : {false, true}) {
        const test::ForcedNamedTemporaryFiles way(forced);
        for (const auto& [step, reported] : steps) {
            if (forced && step == SaveStep::link) continue; // a named file is not linked
            SCOPED_TRACE(std::string(forced ? "named " : "unnamed ") + saveStepText(step));
            writeBytes(keyDir("P/K.key"), old);
            failNextSave(step, ENOSPC);
            RegistryReplaceFailure failure;
            EXPECT_EQ(store.replaceKey("P\\K", textsOf({{"a", "new a"}}), failure), RegistryStatus::failure);
            EXPECT_EQ(failure.step, reported);
            EXPECT_EQ(failure.error, ENOSPC);
            EXPECT_TRUE(failure.text.starts_with(std::string(saveStepText(step)) + " of ")) << failure.text;
            EXPECT_TRUE(failure.text.ends_with(" failed: No space left on device")) << failure.text;
            EXPECT_EQ(bytesOf(keyDir("P/K.key")), step == SaveStep::directorySync ? newer : old);
            EXPECT_EQ(filesIn(keyDir("P")), std::vector<std::string>{"K.key"});
        }
    }
}

// A key file that is damaged, too large, no regular file or no key file of this store
// opens as corrupt, naming the file and its fault, and nothing is read: neither of it nor
// of value files an earlier version left. Nothing waits on a FIFO, no link is followed;
// what is no regular file is refused alike whether it opens or not (a socket, a device
// without its driver).
TEST_F(RegistryStoreTest, ADamagedKeyFileIsRefusedWholeNamingItsFault) {
    ASSERT_EQ(save("Elsewhere", textsOf({{"a", "linked"}})), RegistryStatus::success);
    writeEarlierValue(keyDir("K"), "a", 1, "earlier");
    const fs::path file = keyDir("K.key");
    const std::string named = "'" + file.string() + "' ";
    struct Case {
        const char* name;
        std::function<void()> make;
        std::string why;
    };
    const Case cases[] = {
        {"an empty file", [&] { writeBytes(file, ""); },
         named + "the first line is not \"vordash registry key 1\": no key file of this store"},
        {"a value cut short", [&] { writeBytes(file, encodeKeyFile(textsOf({{"a", "x"}})) + "\"b\" = \"y"); },
         named + "line 7, column 7: the quote opened here is not closed on its line"},
        {"too large", [&] {
             writeBytes(file, encodeKeyFile(textsOf({{"a", "x"}})));
             fs::resize_file(file, RegistryStore::kMaxKeyFileBytes + 1);
         },
         named + "holds more than 16777216 bytes"},
        {"a FIFO", [&] { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); }, named + "is no regular file"},
        {"a directory", [&] { fs::create_directory(file); }, named + "is no regular file"},
        {"a link to a key file", [&] { fs::create_symlink(keyDir("Elsewhere.key"), file); }, named + "is no regular file"},
        {"a link to a device", [&] { fs::create_symlink("/dev/zero", file); }, named + "is no regular file"},
        {"a socket", [&] { ASSERT_EQ(test::bindSocketNode(file), ""); }, named + "is no regular file"},
        {"a device without its driver", [&] { makeDeviceWithoutDriver(file); }, named + "is no regular file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(file);
        c.make();
        if (!fs::exists(fs::symlink_status(file))) continue; // no device node may be made here
        std::optional<test::FifoDeadline> deadline;
        if (fs::is_fifo(fs::symlink_status(file))) deadline.emplace(file.string(), test::kFifoPatience);
        EXPECT_EQ(loaded("K", {"a"}), (std::map<std::string, std::string>{{"(open 1009)", c.why}}));
        if (deadline) {
            EXPECT_FALSE(deadline->readerWaited()) << "the open waited on the FIFO";
        }
    }
    // The largest file a load reads is read.
    fs::remove_all(file);
    std::string largest = encodeKeyFile(textsOf({{"a", "x"}}));
    largest += std::string(RegistryStore::kMaxKeyFileBytes - largest.size(), '\n');
    writeBytes(file, largest);
    EXPECT_EQ(loaded("K", {"a"}), (std::map<std::string, std::string>{{"a", std::string("1:x\0", 4)}}));
}

// ---- keys of earlier versions ------------------------------------------------------------

// A key an earlier version stored as a directory of value files loads as it did: each
// regular "<name>.val" a value, a damaged one a failure of its query, anything else no
// value, nothing waiting on a FIFO. The first save stores the key's file and then removes
// the value files; the subkeys stay. Where both stand (a save ended between), the file is
// the key.
TEST_F(RegistryStoreTest, AKeyOfValueFilesLoadsAsBeforeAndTheFirstSaveReplacesIt) {
    const fs::path directory = keyDir("P/K");
    writeEarlierValue(directory, "a", 1, std::string("old a\0", 6));
    writeEarlierValue(directory, "raw", 3, std::string("\x01\x00", 2));
    writeEarlierValue(directory, "long", 1, std::string(100, 'l'));
    writeBytes(directory / "short.val", "ab"); // no whole type
    fs::create_directory(directory / "dir.val");
    ASSERT_EQ(::mkfifo((directory / "fifo.val").c_str(), 0600), 0);
    fs::create_symlink("/dev/zero", directory / "device.val");
    ASSERT_EQ(test::bindSocketNode(directory / "socket.val"), "");
    writeEarlierValue(directory / "Sub", "deep", 1, "d");
    writeBytes(directory / "notes.txt", "notes");
    {
        const test::FifoDeadline deadline((directory / "fifo.val").string(), test::kFifoPatience);
        EXPECT_EQ(loaded("P\\K", {"a", "raw", "long", "short", "dir", "fifo", "device", "socket", "missing"}),
                  (std::map<std::string, std::string>{{"a", std::string("1:old a\0", 8)},
                                                      {"raw", std::string("3:\x01\x00", 4)},
                                                      {"long", "(234)"},
                                                      {"short", "(31)"}}));
        EXPECT_FALSE(deadline.readerWaited()) << "the load waited on the FIFO";
    }

    ASSERT_EQ(save("P\\K", textsOf({{"b", "new b"}})), RegistryStatus::success);
    EXPECT_EQ(filesIn(keyDir("P")), (std::vector<std::string>{"K", "K.key"}));
    EXPECT_EQ(filesIn(directory), (std::vector<std::string>{"Sub", "dir.val", "notes.txt"}));
    EXPECT_EQ(bytesOf(directory / "Sub" / "deep.val"), valueFile(1, "d"));
    EXPECT_EQ(loaded("P\\K", {"a", "b"}), (std::map<std::string, std::string>{{"b", std::string("1:new b\0", 8)}}));
    writeEarlierValue(directory, "a", 1, "cut");
    EXPECT_EQ(loaded("P\\K", {"a", "b"}), (std::map<std::string, std::string>{{"b", std::string("1:new b\0", 8)}}));

    // A key of value files alone: its directory goes with its last value file.
    writeEarlierValue(keyDir("Q"), "a", 1, "q");
    ASSERT_EQ(save("Q", textsOf({{"a", "new q"}})), RegistryStatus::success);
    EXPECT_EQ(filesIn(root() / "HKLM"), (std::vector<std::string>{"P", "Q.key"}));
}

// Where others may rename in the key's parent (written by a group or by all, not sticky),
// any of them may give a directory the key's name: a save leaves the value files there and
// succeeds, the key's file in force. In a sticky parent they go.
TEST_F(RegistryStoreTest, ValueFilesStayWhereOthersMayRenameBesideTheKey) {
    const struct {
        mode_t mode;
        bool removed;
    } cases[] = {{0775, false}, {0777, false}, {01777, true}, {0755, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        fs::remove_all(keyDir("P"));
        writeEarlierValue(keyDir("P/K"), "a", 1, "old a");
        ASSERT_EQ(::chmod(keyDir("P").c_str(), c.mode), 0);
        ASSERT_EQ(save("P\\K", textsOf({{"a", "new a"}})), RegistryStatus::success);
        EXPECT_EQ(fs::exists(keyDir("P/K/a.val")), !c.removed);
        EXPECT_EQ(loaded("P\\K", {"a"}), (std::map<std::string, std::string>{{"a", std::string("1:new a\0", 8)}}));
    }
}

// What earlier versions left beside a key while they saved (their lock file, hidden sets
// put aside or half made) is neither read nor changed.
TEST_F(RegistryStoreTest, WhatEarlierVersionsLeftBesideAKeyIsLeftAlone) {
    fs::create_directories(keyDir("P"));
    writeBytes(keyDir("P/.K.lock"), "");
    writeEarlierValue(keyDir("P/.K.4000-0.old"), "a", 1, "put aside");
    writeEarlierValue(keyDir("P/.K.4000-1.tmp"), "a", 1, "half made");
    writeEarlierValue(keyDir("P/.K.4000-1.tmp/Sub"), "deep", 1, "d");
    const std::vector<std::string> before = filesIn(keyDir("P"));
    RegistryKey key;
    std::string why;
    EXPECT_EQ(store.openKey("P\\K", key, why), RegistryStatus::notFound);
    ASSERT_EQ(save("P\\K", textsOf({{"a", "new a"}})), RegistryStatus::success);
    std::vector<std::string> after = before;
    after.push_back("K.key");
    EXPECT_EQ(filesIn(keyDir("P")), after);
    EXPECT_EQ(bytesOf(keyDir("P/.K.4000-0.old/a.val")), valueFile(1, "put aside"));
    EXPECT_EQ(filesIn(keyDir("P/.K.4000-1.tmp")), (std::vector<std::string>{"Sub", "a.val"}));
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
