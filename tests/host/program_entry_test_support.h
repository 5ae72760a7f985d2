#pragma once
// The vordash executable of this build run as a child process. Every test gets a
// temporary directory of its own: the working directory, the registry store, the
// event-log file and the data directory; and a short one for the router's socket. A child
// runs either to its end (run) or in the background (spawn). Each child leads a process
// group of its own, which the helpers it runs (a shell, timeout, unshare) share, and the
// test is the reaper of their orphans: what a child leaves running is ended when its end
// is collected, and nothing the test started outlives the test.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/byte_excerpt.h"
#include "support/child_process.h"
#include "support/socket_directory.h"

extern char** environ;

namespace Karsto::entry_test {

namespace fs = std::filesystem;
// A run's output, a page and a log may be megabytes: failures show excerpts of them.
using test::excerpt;
using test::sameBytes;

// Every wait for a child ends at this deadline at the latest. It only frees a test from a
// child that hangs, never judges how long a run took: a run under a sanitizer on busy
// cores takes many times its usual time, so the deadline lies minutes off.
inline constexpr auto kChildPatience = test::kChildGuard;

inline std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

inline void writeFile(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

inline std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// A program of this build: at the top of the build tree, two levels above the test.
// A program that prints the numbers 1 to `count` with no separator, and what it prints:
// enough of them outrun the C library's buffer, so a failed write comes in the run.
inline std::string manyPrintsProgram(int count) {
    return "G1 X1 F600\n{VAR i : INT; END_VAR FOR i := 1 TO " + std::to_string(count) +
           " DO print(i); END_FOR;}\n";
}
inline std::string manyPrinted(int count) {
    std::string text;
    for (int i = 1; i <= count; ++i) text += std::to_string(i);
    return text;
}

inline std::string builtProgram(const char* name) {
    return (fs::read_symlink("/proc/self/exe").parent_path().parent_path().parent_path() / name).string();
}
inline std::string vordashExecutable() { return builtProgram("vordash"); }
inline std::string kernelsimExecutable() { return builtProgram("kernelsim"); }

// Waits until the process has stopped (its state in /proc is T); false at the deadline.
inline bool waitForStopped(pid_t pid) {
    const auto deadline = std::chrono::steady_clock::now() + kChildPatience;
    const fs::path stat = "/proc/" + std::to_string(pid) + "/stat";
    for (;;) {
        const std::string text = readFile(stat);
        // The state follows the command's name in parentheses, which may hold anything.
        const size_t close = text.rfind(')');
        if (close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'T') return true;
        if (text.empty() || std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5)); // polling, bounded above
    }
}

struct ChildRun {
    int exitCode = -1;
    std::string out;
    std::string err;
    // The processes of the child's group (what it started) still there when the child
    // ended, ended by the harness then: a helper that ended before its run did.
    size_t strays = 0;
};

// A child started in the background; its output goes to files named after the tag.
struct Child {
    pid_t pid = -1;
    fs::path out;
    fs::path err;
};

// A user of no privilege, and a group it is given in some runs.
inline constexpr uid_t kOtherUser = 65534;
inline constexpr gid_t kOtherGroup = 65534;

// The words that run the program (vordash unless named) as kOtherUser through setpriv,
// which root may run, in the groups given ("" none but its own).
inline std::vector<std::string> asOtherUser(const std::string& groups, const std::vector<std::string>& words,
                                            const std::string& program = vordashExecutable()) {
    std::vector<std::string> all = {"--reuid=" + std::to_string(kOtherUser), "--regid=" + std::to_string(kOtherGroup),
                                    groups.empty() ? "--clear-groups" : "--groups=" + groups, program};
    all.insert(all.end(), words.begin(), words.end());
    return all;
}

// Whether this process may mount in a namespace of its own: root, where unshare is allowed.
inline bool canMountPrivately() {
    static const bool can = ::geteuid() == 0 && std::system("unshare --mount true >/dev/null 2>&1") == 0;
    return can;
}

class ProgramEntry : public ::testing::Test {
protected:
    ProgramEntry() {
        const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
        // A parameterised test's name has a slash: one directory, removed whole.
        std::string name = info->name();
        std::replace(name.begin(), name.end(), '/', '_');
        root = fs::temp_directory_path() / ("vordash_entry_" + std::to_string(::getpid()) + "_" + name);
        fs::remove_all(root);
        work = root / "work";
        jobs = root / "jobs";
        fs::create_directories(work);
        fs::create_directories(jobs);
    }
    ~ProgramEntry() override {
        // What a failed assertion left running, with every process it started, is ended
        // and reaped before its directory goes.
        test::endChildrenExcept(reaper_.earlierChildren());
        std::error_code error;
        fs::remove_all(root, error);
    }

    // Where the test's sockets go: root's path holds the test's name and $TMPDIR, too long
    // for a socket's at times.
    const fs::path& socketDirectory() const { return sockets_.path(); }
    // The router's socket the children use.
    fs::path routerPath() const { return socketDirectory() / "r.sock"; }

    // Starts vordash with the words in the working directory. extra: more environment
    // entries, each in place of a default of its name; passFd: a descriptor the child gets as its descriptor 3.
    Child spawn(const std::vector<std::string>& words, const std::string& tag = "child",
                const std::vector<std::string>& extra = {}, int passFd = -1) {
        return spawnProgram(vordashExecutable(), words, tag, extra, passFd);
    }
    // The same for another program of the build.
    // The shell script in a mount namespace of its own (canMountPrivately), in the working
    // directory, with vordash as $1.
    ChildRun mounted(const std::string& script, const std::string& tag) {
        return finish(spawnProgram("/usr/bin/unshare", {"--mount", "/bin/sh", "-c", script, "sh", vordashExecutable()},
                                   tag));
    }
    Child spawnProgram(const std::string& program, const std::vector<std::string>& words, const std::string& tag,
                       const std::vector<std::string>& extra = {}, int passFd = -1) {
        std::vector<std::string> environment = {
            "VORDASH_REGISTRY_DIR=" + (root / "registry").string(),
            "VORDASH_EVENTLOG_FILE=" + (root / "events.log").string(),
            "VORDASH_DATA_DIR=" + (root / "data").string(),
            "VORDASH_VEK_ROUTER=" + routerPath().string(),
            "HOME=" + root.string(),
            "XDG_DATA_HOME=" + (root / "xdg-data").string(),
            "XDG_STATE_HOME=" + (root / "xdg-state").string(),
            // How long a child's request waits for its answer: an answer that is due comes
            // long before it however slow the run.
            "VORDASH_ZEL_TIMEOUT_MS=" + std::to_string(std::chrono::milliseconds(kChildPatience).count()),
        };
        // An extra entry replaces the default of its name ("NAME=" leaves it empty).
        for (const std::string& entry : extra) {
            const std::string name = entry.substr(0, entry.find('=') + 1);
            std::erase_if(environment, [&](const std::string& e) { return e.rfind(name, 0) == 0; });
        }
        environment.insert(environment.end(), extra.begin(), extra.end());
        // The sanitizers' settings of the test run reach the child too.
        for (char** variable = environ; *variable != nullptr; ++variable) {
            const std::string entry = *variable;
            if (entry.rfind("ASAN_OPTIONS=", 0) == 0 || entry.rfind("UBSAN_OPTIONS=", 0) == 0 ||
                entry.rfind("TSAN_OPTIONS=", 0) == 0 || entry.rfind("PATH=", 0) == 0)
                environment.push_back(entry);
        }
        std::vector<std::string> argv = {program};
        argv.insert(argv.end(), words.begin(), words.end());
        std::vector<char*> args;
        for (std::string& word : argv) args.push_back(word.data());
        args.push_back(nullptr);
        std::vector<char*> env;
        for (std::string& entry : environment) env.push_back(entry.data());
        env.push_back(nullptr);

        // A group of its own, which every process it starts shares unless it leaves it.
        // Every signal at its default action and none blocked, whatever this process was
        // started with: a test run as a script's background job ignores SIGINT and
        // SIGQUIT, which a child would keep.
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        sigset_t all;
        sigset_t none;
        sigfillset(&all);
        sigemptyset(&none);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
        posix_spawnattr_setpgroup(&attributes, 0);
        posix_spawnattr_setsigdefault(&attributes, &all);
        posix_spawnattr_setsigmask(&attributes, &none);
        Child child;
        child.out = root / (tag + ".out");
        child.err = root / (tag + ".err");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, child.out.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, child.err.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
        // dup2 clears close-on-exec on the copy.
        if (passFd >= 0) posix_spawn_file_actions_adddup2(&actions, passFd, 3);
        // Nothing else of this process's: a descriptor the test runner left open would take
        // a place a run at a descriptor limit counts on, and would keep a pipe open.
        posix_spawn_file_actions_addclosefrom_np(&actions, passFd >= 0 ? 4 : 3);
        // The working directory of the child: spawn does not change it, so change ours
        // around the spawn (the tests run one at a time per process).
        const fs::path saved = fs::current_path();
        fs::current_path(work);
        const int spawned = posix_spawn(&child.pid, args[0], &actions, &attributes, args.data(), env.data());
        fs::current_path(saved);
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
        if (spawned != 0) {
            ADD_FAILURE() << "cannot start " << args[0];
            child.pid = -1;
            return child;
        }
        return child;
    }

    // Waits for the child's end; at the deadline it is killed with its group and the test
    // fails. What the child started and left running (strays) is ended and reaped before
    // the result is read, so nothing judged is still being written.
    ChildRun finish(const Child& child, std::chrono::milliseconds patience = kChildPatience) {
        ChildRun result;
        if (child.pid < 0) return result;
        const auto deadline = std::chrono::steady_clock::now() + patience;
        const bool ended = test::waitForEnd(child.pid, deadline);
        if (!ended && !test::isChildOfThisProcess(child.pid)) {
            ADD_FAILURE() << "the child " << child.pid << " was collected elsewhere";
            return result;
        }
        if (!ended) ADD_FAILURE() << "the child did not end in time";
        // Unreaped, the child holds its id: the group it names is the child's.
        result.strays = test::othersInGroup(child.pid).size();
        if (!ended || result.strays > 0) ::kill(-child.pid, SIGKILL);
        const std::optional<int> status = test::reap(child.pid);
        if (!test::reapGroup(child.pid, std::chrono::steady_clock::now() + kChildPatience))
            ADD_FAILURE() << "what the child started did not end";
        if (status) result.exitCode = test::shellCode(*status);
        result.out = readFile(child.out);
        result.err = readFile(child.err);
        return result;
    }

    // Ends a child that would not end by itself, with what it started.
    ChildRun end(const Child& child) {
        if (child.pid >= 0 && test::isChildOfThisProcess(child.pid)) ::kill(-child.pid, SIGKILL);
        return finish(child);
    }

    // Waits until the child's standard error (or output) holds the text; false at the
    // deadline.
    static bool waitForErr(const Child& child, const std::string& text,
                           std::chrono::milliseconds patience = kChildPatience) {
        return waitForText(child.err, text, patience);
    }
    static bool waitForOut(const Child& child, const std::string& text,
                           std::chrono::milliseconds patience = kChildPatience) {
        return waitForText(child.out, text, patience);
    }
    static bool waitForText(const fs::path& file, const std::string& text, std::chrono::milliseconds patience) {
        const auto deadline = std::chrono::steady_clock::now() + patience;
        while (readFile(file).find(text) == std::string::npos) {
            if (std::chrono::steady_clock::now() >= deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10)); // polling, bounded above
        }
        return true;
    }

    // Runs vordash with the words in the working directory to its end.
    ChildRun run(const std::vector<std::string>& words) { return finish(spawn(words, "run")); }

    std::string searchPath() const { return jobs.string() + "/"; }

    fs::path root;
    fs::path work;
    fs::path jobs;

private:
    test::SocketDirectory sockets_;
    // Declared last: ended last, after the destructor ended what the test left.
    test::OrphanReaper reaper_;
};

} // namespace Karsto::entry_test
