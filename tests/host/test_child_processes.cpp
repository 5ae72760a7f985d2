// The harness that runs the built program and the helpers around it (a shell, unshare):
// what a child leaves running is ended and collected before its end is judged, and
// nothing a test started outlives the test, whichever group it ends up in.

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "program_entry_test_support.h"
#include "support/child_process.h"
#include "support/temporary_directory.h"

namespace Karsto {
namespace {

using namespace entry_test;

// Whether the process is gone, reaped too: no zombie is left of it.
bool gone(pid_t pid) { return !test::placeOf(pid).has_value(); }

class ChildProcesses : public ProgramEntry {
protected:
    // The id a shell wrote to the file, once it is there.
    pid_t idIn(const std::string& name) {
        EXPECT_TRUE(waitForText(work / name, "\n", kChildPatience)) << name;
        return static_cast<pid_t>(std::stol(readFile(work / name)));
    }
};

// A shell that ends while what it started in the background still runs: its end says so
// (strays), and the background process is ended and reaped by then.
TEST_F(ChildProcesses, WhatAChildLeftRunningIsEndedWhenItsEndIsCollected) {
    const Child shell = spawnProgram("/bin/sh", {"-c", "sleep 600 & echo $! > left; exit 3"}, "shell");
    const pid_t left = idIn("left");
    const ChildRun r = finish(shell);
    EXPECT_EQ(r.exitCode, 3);
    EXPECT_EQ(r.strays, 1u);
    EXPECT_TRUE(gone(left));

    const ChildRun alone = finish(spawnProgram("/bin/sh", {"-c", "sleep 0 & wait; exit 4"}, "alone"));
    EXPECT_EQ(alone.exitCode, 4);
    EXPECT_EQ(alone.strays, 0u) << "what ended before its shell is no stray";
}

// Ending a child ends what it started, a process in a PID namespace of its own included:
// nothing of its group is left, and its end is by the signal.
TEST_F(ChildProcesses, EndingAChildEndsEveryProcessItStarted) {
    std::vector<std::vector<std::string>> ways = {{"/bin/sh", "-c", "sleep 600 & sleep 600 & echo > started; wait"}};
    if (::geteuid() == 0 && std::system("unshare -p -f true >/dev/null 2>&1") == 0)
        ways.push_back({"/usr/bin/unshare", "-p", "-f", "/bin/sh", "-c", "sleep 600 & echo > started; wait"});
    for (const std::vector<std::string>& way : ways) {
        SCOPED_TRACE(way.front());
        fs::remove(work / "started");
        const Child child = spawnProgram(way.front(), {way.begin() + 1, way.end()}, "tree");
        ASSERT_TRUE(waitForText(work / "started", "\n", kChildPatience));
        EXPECT_GE(test::othersInGroup(child.pid).size(), 1u);
        const ChildRun r = end(child);
        EXPECT_EQ(r.exitCode, 128 + SIGKILL);
        EXPECT_EQ(test::processesWhere([&](const test::ProcessPlace& p) { return p.group == child.pid; }),
                  std::vector<pid_t>{});
    }
}

// A process that left its group (a session of its own) and whose parent ended comes to
// the test, which ends and reaps it when the reaper's scope ends; the reaper's role is
// given up then.
TEST(OrphanReaper, EndsAndReapsTheOrphansThatCameToIt) {
    const test::TemporaryDirectory directory("vdorphan");
    const std::string file = (directory.path() / "orphan").string();
    pid_t orphan = -1;
    {
        const test::OrphanReaper reaper;
        const int code = test::exitCodeOfChild([&] {
            const pid_t grandchild = ::fork();
            if (grandchild == 0) {
                ::setsid();
                ::execl("/bin/sleep", "sleep", "600", static_cast<char*>(nullptr));
                ::_exit(127);
            }
            FILE* out = std::fopen(file.c_str(), "w");
            if (grandchild < 0 || out == nullptr) return 1;
            std::fprintf(out, "%d\n", static_cast<int>(grandchild));
            std::fclose(out);
            return 0;
        });
        ASSERT_EQ(code, 0);
        orphan = static_cast<pid_t>(std::stol(readFile(file)));
        EXPECT_TRUE(test::isChildOfThisProcess(orphan)) << "the orphan came to the test";
    }
    EXPECT_TRUE(gone(orphan));
    int reaper = -1;
    ASSERT_EQ(::prctl(PR_GET_CHILD_SUBREAPER, &reaper), 0);
    EXPECT_EQ(reaper, 0);
}

// A child that does not end within its guard is killed and reaped, and the test that
// waited for it fails.
TEST(ChildGuard, AChildThatDoesNotEndIsKilledAndReaped) {
    pid_t child = -1;
    std::optional<int> status;
    EXPECT_NONFATAL_FAILURE(
        {
            child = ::fork();
            if (child == 0) {
                ::pause();
                ::_exit(0);
            }
            status = test::waitWithGuard(child, std::chrono::milliseconds(0));
        },
        "did not end within the guard");
    EXPECT_FALSE(status.has_value());
    EXPECT_TRUE(gone(child));
}

} // namespace
} // namespace Karsto
