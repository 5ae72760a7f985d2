// The stored options at their limits, through the built vordash: a value is saved only
// where a load reads it whole, and what stands under the key file's name is read only
// where it is a regular file.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "host/platform/socket_node.h"
#include "program_entry_test_support.h"

namespace Karsto::stored_option_limits_test {
namespace {

using namespace entry_test;

// The key file of the program's options below the store's root.
const fs::path kKeyFilePath = "HKLM/SOFTWARE/Morvanek/Pelorix3/Nc/Vordash.key";
// The longest value a load reads: 1,024 bytes with the NUL that ends it.
constexpr size_t kLongestValue = 1023;

class StoredOptionLimits : public ProgramEntry {
protected:
    fs::path store() const { return root / "registry"; }
    fs::path keyFile() const { return store() / kKeyFilePath; }

    // The jobs directory as a search path of exactly `length` bytes: "<jobs>/" padded with
    // "./" (and one more '/' where the padding is odd), which names the same directory.
    std::string searchPathOf(size_t length) const {
        std::string path = searchPath();
        if ((length - path.size()) % 2 != 0) path += '/';
        while (path.size() < length) path += "./";
        return path;
    }
    // Every entry below the store with its bytes ("/" for a directory): a set compared whole.
    std::map<std::string, std::string> storeFiles() const {
        std::map<std::string, std::string> files;
        for (const auto& entry : fs::recursive_directory_iterator(store()))
            files[fs::relative(entry.path(), store()).string()] =
                entry.is_directory() ? "/" : readFile(entry.path());
        return files;
    }
    // The line of a save refused for the value of `option`, `length` bytes long.
    std::string refusedLine(const std::string& option, size_t length) const {
        return "[error] Error setting registry value (234) in the registry store '" + store().string() +
               "': the value of '" + option + "' is " + std::to_string(length) +
               " bytes long, more than the 1023 a load reads; the stored options are unchanged\n";
    }
};

// A value of the longest length a load reads is saved, loaded and used: the program is
// found in the search path it names. One byte longer, in any option, fails the save whole
// with one line naming the option and the bound, and ends it with 1: nothing is written,
// into a store that holds no key yet too, and the set stored before loads as it was.
TEST_F(StoredOptionLimits, AValueALoadReadsRoundTripsAndALongerOneFailsTheSave) {
    writeFile(jobs / "ok.jyx", "G1 X10 F600\n");
    const std::string longest = searchPathOf(kLongestValue);
    const std::string tooLong = searchPathOf(kLongestValue + 1);

    const ChildRun first = run({"registrySave", "nif=null", "searchpath=" + tooLong, "file=ok.jyx"});
    EXPECT_EQ(first.exitCode, 1);
    EXPECT_EQ(first.err, refusedLine("searchpath", kLongestValue + 1));
    EXPECT_FALSE(fs::exists(store()));

    const ChildRun saved = run({"registrySave", "nif=null", "searchpath=" + longest, "file=ok.jyx"});
    ASSERT_EQ(saved.exitCode, 0) << saved.err;
    const std::map<std::string, std::string> stored = storeFiles();
    const auto expectTheLongestLoaded = [&] {
        const ChildRun loaded = run({"registryLoad"});
        EXPECT_EQ(loaded.exitCode, 0) << excerpt(loaded.err);
        EXPECT_EQ(loaded.err, "[info] Loading parameter file='ok.jyx' from registry\n"
                              "[info] Loading parameter searchpath='" + longest + "' from registry\n"
                              "[info] Loading parameter nif='null' from registry\n"
                              "[info] Loading parameter registrySave='' from registry\n");
    };
    expectTheLongestLoaded();

    struct Case {
        std::vector<std::string> words;
        std::string option; // the one the line names: the first too long in row order
        size_t length;
    };
    const Case cases[] = {
        {{"searchpath=" + tooLong, "file=ok.jyx"}, "searchpath", kLongestValue + 1},
        {{"logFile=" + std::string(5000, 'l'), "searchpath=" + longest}, "logFile", 5000},
        {{"group=" + std::string(kLongestValue + 1, '1'), "file=" + std::string(2000, 'f')}, "file", 2000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.option);
        std::vector<std::string> words = {"registrySave", "nif=html"};
        words.insert(words.end(), c.words.begin(), c.words.end());
        const ChildRun refused = run(words);
        EXPECT_EQ(refused.exitCode, 1);
        EXPECT_EQ(refused.err, refusedLine(c.option, c.length));
        EXPECT_EQ(storeFiles(), stored);
        expectTheLongestLoaded();
    }
}

// Under the key file's name, what is no regular file loads nothing and ends the run with 1,
// whether it opens or not: a socket never opens, nor a device without its driver, and
// a link is not followed. A regular file the user may not read is no damaged key: its
// warning is said and the run goes on without the stored options.
TEST_F(StoredOptionLimits, NoRegularFileAtTheKeysNameEndsTheRunWithOne) {
    writeFile(jobs / "ok.jyx", "G1 X10 F600\n");
    const std::vector<std::string> words = {"registryLoad", "nif=null", "searchpath=" + searchPath(), "file=ok.jyx"};
    ASSERT_EQ(run({"registrySave", "nif=html"}).exitCode, 0);
    const std::string refused = "[error] Error opening registry key (1009) in the registry store '" +
                                store().string() + "': '" + keyFile().string() +
                                "' is no regular file; no option was loaded\n";
    struct Place {
        const char* name;
        std::function<std::string()> make; // "" where made, else why not
    };
    const Place places[] = {
        {"a socket", [&] { return test::bindSocketNode(keyFile()); }},
        {"a device without its driver",
         [&] {
             return ::mknod(keyFile().c_str(), S_IFCHR | 0600, makedev(1, 200)) == 0
                        ? std::string()
                        : std::string("no device node may be made here: ") + std::strerror(errno);
         }},
        {"a link to a device", [&] {
             fs::create_symlink("/dev/zero", keyFile());
             return std::string();
         }},
    };
    for (const Place& place : places) {
        SCOPED_TRACE(place.name);
        fs::remove(keyFile());
        if (const std::string unmade = place.make(); !unmade.empty()) {
            std::cout << "[  NOTE    ] " << place.name << ": " << unmade << "\n";
            continue;
        }
        const ChildRun r = run(words);
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(r.err, refused);
    }

    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run as another user";
    fs::remove(keyFile());
    ASSERT_EQ(run({"registrySave", "nif=html"}).exitCode, 0);
    ASSERT_EQ(::chmod(keyFile().c_str(), 0600), 0);
    const fs::path data = root / "nobody-data";
    fs::create_directories(data);
    ASSERT_EQ(::chown(data.c_str(), kOtherUser, kOtherGroup), 0);
    const ChildRun unreadable = finish(spawnProgram("/usr/bin/setpriv", asOtherUser("", words), "unreadable",
                                                    {"VORDASH_DATA_DIR=" + data.string()}));
    EXPECT_EQ(unreadable.exitCode, 0) << unreadable.err;
    EXPECT_EQ(unreadable.err, "[warning] Error opening registry key (5)\n");
}

} // namespace
} // namespace Karsto::stored_option_limits_test
