// Files the built vordash writes whole (the preview page, the tool data, a scrambled
// source), as users meet them: two writers of one name, a run cut short by any signal, by
// timeout or by a CPU time limit, a reader of its output gone, a small /tmp, a full disk,
// a size limit, the longest name, the file's mode and owner, a directory its user may not
// read. Each writer has a file of its own, without a name while it can, so these runs
// leave one complete file and nothing beside it.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "core/file_save.h"
#include "gcode/preview_page.h"
#include "program_entry_test_support.h"
#include "support/directory_names.h"

namespace Karsto {
namespace {

using namespace entry_test;
using test::namesIn;

// Moves of one sample each, many enough that a run writes its page for a while (about
// half a second, a 15 MB page with 2 MB of line info).
const std::string kLongProgram = "{VAR i : DINT; x, y : LREAL; END_VAR FOR i := 1 TO 600000 DO\n"
                                 "x := (i MOD 2) * 0.05; y := i * 0.0001;}\n"
                                 "G1 X=x Y=y F1000\n"
                                 "{END_FOR;}\n"
                                 "M30\n";

// How a save writes its file: without a name, as where the file system allows it, or
// under a temporary name from the start, as where it does not (forced here).
enum class Kind { unnamed, named };

void PrintTo(Kind kind, std::ostream* out) {
    switch (kind) {
    case Kind::unnamed: *out << "unnamed"; return;
    case Kind::named: *out << "named"; return;
    }
}

class SavedFiles : public ProgramEntry {
protected:
    static size_t temporaryFilesIn(const fs::path& directory) {
        const std::vector<std::string> names = namesIn(directory);
        return static_cast<size_t>(
            std::count_if(names.begin(), names.end(), [](const std::string& name) { return name.ends_with(".tmp"); }));
    }
    // Whether the process has a file open in the directory that is being saved: one
    // without a name ("<directory>/#<inode> (deleted)") or a temporary file.
    static bool writingIn(pid_t pid, const fs::path& directory) {
        const std::string prefix = directory.string() + "/";
        std::error_code error;
        for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
            const std::string target = fs::read_symlink(entry.path(), error).string();
            if (error || target.rfind(prefix, 0) != 0) continue;
            if (target.ends_with(" (deleted)") || target.ends_with(".tmp")) return true;
        }
        return false;
    }
    // Whether the child has ended; looked at, not reaped: finish still collects its end.
    static bool ended(const Child& child) { return test::hasEnded(child.pid); }
    // Waits until the writer (the child, or a process it started) writes a file in the
    // directory; false when the child ended first, or at the guard's deadline.
    static bool waitForWriting(const Child& child, const fs::path& directory) {
        return waitForWriting(child.pid, child, directory);
    }
    static bool waitForWriting(pid_t writer, const Child& child, const fs::path& directory) {
        const auto deadline = std::chrono::steady_clock::now() + kChildPatience;
        while (!writingIn(writer, directory)) {
            if (ended(child) || std::chrono::steady_clock::now() >= deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1)); // polling, bounded above
        }
        return true;
    }
    // The process the child started (timeout's run); -1 when the child ended first, or at
    // the guard's deadline.
    static pid_t childOf(const Child& child) {
        const auto deadline = std::chrono::steady_clock::now() + kChildPatience;
        for (;;) {
            const std::vector<pid_t> started =
                test::processesWhere([&](const test::ProcessPlace& p) { return p.parent == child.pid; });
            if (!started.empty()) return started.front();
            if (ended(child) || std::chrono::steady_clock::now() >= deadline) return -1;
            std::this_thread::sleep_for(std::chrono::milliseconds(1)); // polling, bounded above
        }
    }
    // Stops the child and waits for its stop; false when it ended first. Stopped, it shows
    // what it had done when a signal sent now comes: the signal is taken where it stands
    // once SIGCONT lets it go on.
    static bool stopped(const Child& child) {
        ::kill(child.pid, SIGSTOP);
        siginfo_t state{};
        // Waits for the stop or an end, leaving either to be collected.
        return ::waitid(P_PID, static_cast<id_t>(child.pid), &state, WSTOPPED | WEXITED | WNOWAIT) == 0 &&
               state.si_code == CLD_STOPPED;
    }
    // Leaves the earlier page alone in the working directory, whatever a run left there:
    // each round of a test starts from it.
    void resetToTheEarlierPage() const {
        for (const std::string& name : namesIn(work)) fs::remove_all(work / name);
        writeFile(work / "p.jyx.html", "earlier");
    }
    static bool isWholePage(const std::string& page) {
        return page.rfind(previewPageHead(), 0) == 0 && page.size() > kPreviewPageEnd.size() &&
               page.compare(page.size() - kPreviewPageEnd.size(), kPreviewPageEnd.size(), kPreviewPageEnd) == 0;
    }
    std::vector<std::string> htmlRun(const fs::path& directory, const std::string& file) const {
        return {"nif=html", "searchpath=" + directory.string() + "/", "file=" + file};
    }
    // The sources of the short runs that save one file each: the page of p.jyx, the
    // scrambled copy of s.jyx.
    void writeShortSources() const {
        writeFile(jobs / "p.jyx", "G1 X50 F600\nM30\n");
        writeFile(work / "s.jyx", "G1 X1\n");
    }
    // The words of the short run that saves the file ("p.jyx.html" or "s.jyx.e").
    std::vector<std::string> runSaving(const std::string& file) const {
        return file == "s.jyx.e" ? std::vector<std::string>{"secEncrypt=s.jyx"} : htmlRun(jobs, "p.jyx");
    }
    // The words run by a shell that first runs the command (ulimit, umask), then vordash.
    static std::vector<std::string> afterShell(const std::string& command, const std::vector<std::string>& words) {
        std::vector<std::string> all = {"-c", command + " && exec \"$0\" \"$@\"", vordashExecutable()};
        all.insert(all.end(), words.begin(), words.end());
        return all;
    }
};

// A program that draws a little, then computes for ever: its page is open until the run
// is ended from outside.
const std::string kEndlessProgram = "G1 X10 F600\n{VAR i : DINT; END_VAR WHILE TRUE DO i := i + 1; END_WHILE;}\nM30\n";

// Another user, and a group, of files the tests make.
constexpr uid_t kFileOwner = 1234;
constexpr gid_t kFileGroup = 1234;

struct Ownership {
    uid_t user;
    gid_t group;
    mode_t mode;
    bool operator==(const Ownership&) const = default;
};

void PrintTo(const Ownership& o, std::ostream* out) {
    *out << o.user << ":" << o.group << " " << std::oct << o.mode << std::dec;
}

Ownership ownershipOf(const fs::path& file) {
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) return {};
    return {st.st_uid, st.st_gid, st.st_mode & 0777};
}

void setOwnership(const fs::path& file, const Ownership& o) {
    ASSERT_EQ(::chown(file.c_str(), o.user, o.group), 0) << file;
    ASSERT_EQ(::chmod(file.c_str(), o.mode), 0) << file;
}

// The same, for one way of saving: the environment a child of that way gets.
class SavedFilesEitherWay : public SavedFiles, public ::testing::WithParamInterface<Kind> {
protected:
    std::vector<std::string> way() const {
        return GetParam() == Kind::named ? std::vector<std::string>{std::string(kSaveFaultVariable) + "=named"}
                                         : std::vector<std::string>{};
    }
};

INSTANTIATE_TEST_SUITE_P(Kinds, SavedFilesEitherWay, ::testing::Values(Kind::unnamed, Kind::named),
                         [](const ::testing::TestParamInfo<Kind>& kind) { return ::testing::PrintToString(kind.param); });

// One program given twice is two channels writing one page: both succeed.
TEST_F(SavedFiles, OneProgramAsTwoChannelsWritesItsPageWhole) {
    writeFile(jobs / "a.jyx", "G1 X50 F600\nG1 Y50\nM30\n");
    const ChildRun r = run(htmlRun(jobs, "a.jyx,a.jyx"));
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(isWholePage(readFile(work / "a.jyx.html")));
    EXPECT_EQ(namesIn(work), std::vector<std::string>{"a.jyx.html"});
}

// Run A writes its page; run B, started while A writes, writes a page of the same name
// and fails after A has ended. A ends well and its page is its own, whole; B's failure
// leaves it so. The runs are stopped and continued to put their steps in this order; a
// round where a run got through its page before its stop had come is tried again.
TEST_F(SavedFiles, ARunThatEndsWellKeepsItsPageWhenAnotherOfTheSameNameFailsLater) {
    // Only a machine that hardly ever runs the test within a page's writing runs out.
    constexpr int kAttempts = 10;
    writeFile(root / "a" / "p.jyx", kLongProgram);
    // B writes for as long as A before it fails, so that both are seen writing at once.
    writeFile(root / "b" / "p.jyx", "{VAR a : INT := 0; END_VAR}\n" + kLongProgram.substr(0, kLongProgram.rfind("M30")) +
                                        "{print(1 / a);}\nM30\n");
    // A's page as A writes it alone.
    const ChildRun alone = run(htmlRun(root / "a", "p.jyx"));
    ASSERT_EQ(alone.exitCode, 0) << excerpt(alone.err);
    const std::string pageOfA = readFile(work / "p.jyx.html");
    ASSERT_TRUE(isWholePage(pageOfA));
    fs::remove(work / "p.jyx.html");

    bool bothWriting = false;
    for (int attempt = 0; attempt < kAttempts && !bothWriting; ++attempt) {
        SCOPED_TRACE(attempt);
        for (const std::string& name : namesIn(work)) fs::remove_all(work / name);
        const Child a = spawn(htmlRun(root / "a", "p.jyx"), "a");
        if (!waitForWriting(a, work) || !stopped(a)) {
            EXPECT_EQ(finish(a).exitCode, 0);
            continue;
        }
        const Child b = spawn(htmlRun(root / "b", "p.jyx"), "b");
        // Each run writes a temporary file of its own: B is seen writing while A stands.
        bothWriting = waitForWriting(b, work) && stopped(b);
        if (!bothWriting) {
            EXPECT_EQ(finish(b).exitCode, 1);
            ::kill(a.pid, SIGCONT);
            EXPECT_EQ(finish(a).exitCode, 0);
            continue;
        }
        ::kill(a.pid, SIGCONT);
        const ChildRun endedWell = finish(a);
        EXPECT_EQ(endedWell.exitCode, 0) << excerpt(endedWell.err);
        EXPECT_TRUE(sameBytes(endedWell.err, ""));
        EXPECT_TRUE(sameBytes(readFile(work / "p.jyx.html"), pageOfA)) << "A's page is A's own";
        ::kill(b.pid, SIGCONT);
        const ChildRun failed = finish(b);
        EXPECT_EQ(failed.exitCode, 1) << excerpt(failed.err);
        EXPECT_NE(failed.err.find("Division by zero"), std::string::npos) << excerpt(failed.err);
        EXPECT_TRUE(sameBytes(readFile(work / "p.jyx.html"), pageOfA));
        EXPECT_EQ(namesIn(work), std::vector<std::string>{"p.jyx.html"});
    }
    EXPECT_TRUE(bothWriting) << "a run put its page in place before it was stopped in every round";
}

// A signal in the middle of a page: the run ends by the signal as before (128 + its
// number to a shell), nothing of the page is left, the earlier page stays. SIGKILL can
// be handled by nobody: only a page without a name is gone with it. No core file is
// made for the signals that dump one, which would stand beside the page. The run is
// stopped while it writes and the signal sent while it stands still, so that the test
// knows what the run had done when the signal came: a run that had put its page in
// place, or had ended, in a moment the test was not running keeps its page whole, and
// the signal is tried again on another run.
TEST_P(SavedFilesEitherWay, ASignalEndsARunLeavingTheEarlierPageAndNothingElse) {
    // Only a machine that hardly ever runs the test within a page's writing runs out.
    constexpr int kAttempts = 10;
    writeFile(jobs / "p.jyx", kLongProgram);
    std::vector<int> signals = {SIGINT,  SIGTERM, SIGHUP,  SIGQUIT,   SIGPIPE, SIGABRT,
                                SIGALRM, SIGUSR1, SIGUSR2, SIGVTALRM, SIGPROF, SIGXCPU};
    if (GetParam() == Kind::unnamed) signals.push_back(SIGKILL);
    for (const int signal : signals) {
        SCOPED_TRACE(strsignal(signal));
        bool midPage = false;
        for (int attempt = 0; attempt < kAttempts && !midPage; ++attempt) {
            SCOPED_TRACE(attempt);
            resetToTheEarlierPage();
            const Child child =
                spawnProgram("/bin/sh", afterShell("ulimit -c 0", htmlRun(jobs, "p.jyx")), "signalled", way());
            // A run ended before it was seen writing, or before it stopped, ran to its end.
            if (!waitForWriting(child, work) || !stopped(child)) {
                const ChildRun r = finish(child);
                EXPECT_EQ(r.exitCode, 0) << excerpt(r.err);
                EXPECT_EQ(namesIn(work), std::vector<std::string>{"p.jyx.html"});
                EXPECT_TRUE(isWholePage(readFile(work / "p.jyx.html")));
                continue;
            }
            // SIGKILL leaves what the run had made: a temporary name, where the run had
            // given its page one for the moment before its rename.
            const std::vector<std::string> namesAtTheSignal = namesIn(work);
            const std::string pageAtTheSignal = readFile(work / "p.jyx.html");
            midPage = pageAtTheSignal == "earlier";
            ::kill(child.pid, signal);
            ::kill(child.pid, SIGCONT);
            const ChildRun r = finish(child);
            EXPECT_EQ(r.exitCode, 128 + signal) << excerpt(r.err);
            EXPECT_EQ(namesIn(work), signal == SIGKILL ? namesAtTheSignal : std::vector<std::string>{"p.jyx.html"});
            EXPECT_TRUE(sameBytes(readFile(work / "p.jyx.html"), pageAtTheSignal));
            if (!midPage) {
                EXPECT_TRUE(isWholePage(pageAtTheSignal)) << "a page in place is whole";
            }
        }
        EXPECT_TRUE(midPage) << "every run put its page in place before it was stopped";
    }
}

// A CPU time limit ends a run that computes for ever (SIGXCPU at the soft limit): the run
// ends by that signal, and leaves the earlier page and nothing else.
TEST_P(SavedFilesEitherWay, ACpuTimeLimitEndsARunLeavingTheEarlierPageAndNothingElse) {
    writeFile(jobs / "p.jyx", kEndlessProgram);
    writeFile(work / "p.jyx.html", "earlier");
    const ChildRun r = finish(
        spawnProgram("/bin/sh", afterShell("ulimit -c 0 && ulimit -S -t 1", htmlRun(jobs, "p.jyx")), "limited", way()));
    EXPECT_EQ(r.exitCode, 128 + SIGXCPU) << excerpt(r.err);
    EXPECT_EQ(namesIn(work), std::vector<std::string>{"p.jyx.html"});
    EXPECT_TRUE(sameBytes(readFile(work / "p.jyx.html"), "earlier"));
}

// A signal the run was started with ignored (nohup, a shell's trap '') stays ignored: the
// run goes on to its end and its page.
TEST_F(SavedFiles, ASignalIgnoredAtTheStartStaysIgnored) {
    writeFile(jobs / "p.jyx", "{VAR i : DINT; END_VAR FOR i := 1 TO 600000 DO}\nG1 X=i*0.0001 F1000\n{END_FOR;}\nM30\n");
    const Child child = spawnProgram("/bin/sh", afterShell("trap '' HUP USR1", htmlRun(jobs, "p.jyx")), "ignoring");
    ASSERT_TRUE(waitForWriting(child, work));
    ::kill(child.pid, SIGHUP);
    ::kill(child.pid, SIGUSR1);
    const ChildRun r = finish(child);
    EXPECT_EQ(r.exitCode, 0) << excerpt(r.err);
    EXPECT_TRUE(isWholePage(readFile(work / "p.jyx.html")));
    EXPECT_EQ(namesIn(work), std::vector<std::string>{"p.jyx.html"});
}

// timeout ends the run with SIGTERM, sent to the run and at once to its process group:
// two signals close together, which must not end the run before its handler removed what
// it was writing. The test sets timeout off as its timer does (SIGALRM) once the run
// writes its page, in some rounds a little later; the timer itself, set a minute off,
// only ends a run the test did not reach. A run so ended leaves the earlier page, or its
// whole page where it had put it in place before the signal came; one that ended before
// timeout acted leaves its whole page; nothing else is left either way. The run's own
// exit status tells how it ended (--preserve-status: timeout's 124 would say only that
// it sent the signal). Rounds go on until enough runs were ended in the middle of their
// pages that a fault hitting one run in twenty shows.
//
// A round counts only where timeout did end its run. A timeout whose start of the run has
// not come back to it yet when the signal comes takes it for one that came before it had
// a child: it exits at once, with the code a run ended by SIGTERM has, and signals nobody.
// Its run, still writing, is left in timeout's process group then (a stray of the
// harness's): it is ended and collected before the round ends, and the round is neither
// passed nor failed.
TEST_P(SavedFilesEitherWay, RunsEndedByTimeoutLeaveTheEarlierPageAndNothingElse) {
    constexpr int kEndedMidPage = 80;
    // Rounds whose run put its page in place before the signal came, and those where
    // timeout left its run, do not count; only a machine that delivers hardly any signal
    // within a page's writing runs out of these.
    constexpr int kMaxRounds = 10 * kEndedMidPage;
    writeFile(jobs / "p.jyx", kLongProgram);
    // The page of a run that is not ended, as a run that put its page in place leaves it.
    const ChildRun whole = finish(spawn(htmlRun(jobs, "p.jyx"), "whole", way()));
    ASSERT_EQ(whole.exitCode, 0) << excerpt(whole.err);
    const std::string page = readFile(work / "p.jyx.html");
    ASSERT_TRUE(isWholePage(page));

    int endedMidPage = 0;
    int leftByTimeout = 0;
    for (int round = 0; round < kMaxRounds && endedMidPage < kEndedMidPage; ++round) {
        SCOPED_TRACE(round);
        resetToTheEarlierPage();
        std::vector<std::string> words = {"--preserve-status", "-s", "TERM", "60", vordashExecutable()};
        for (const std::string& word : htmlRun(jobs, "p.jyx")) words.push_back(word);
        const Child timed = spawnProgram("/usr/bin/timeout", words, "timed", way());
        // The run is timeout's child: the test watches its files and signals timeout.
        const pid_t run = childOf(timed);
        if (run > 0 && waitForWriting(run, timed, work)) {
            // Where in the page the signal comes varies; no verdict depends on it.
            std::this_thread::sleep_for(std::chrono::milliseconds(round % 5 * 10));
            ::kill(timed.pid, SIGALRM);
        }
        const ChildRun r = finish(timed);
        if (r.strays > 0) {
            ++leftByTimeout;
            continue;
        }
        const std::string left = readFile(work / "p.jyx.html");
        EXPECT_TRUE(r.exitCode == 128 + SIGTERM || r.exitCode == 0) << r.exitCode << " " << excerpt(r.err);
        EXPECT_EQ(namesIn(work), std::vector<std::string>{"p.jyx.html"});
        if (r.exitCode == 128 + SIGTERM && left == "earlier") {
            ++endedMidPage;
        } else { // ended by itself, or by the signal after its page was in place
            EXPECT_TRUE(sameBytes(left, page)) << "exit code " << r.exitCode;
        }
        // One round that failed shows the fault; the rounds after it would repeat it.
        if (HasFailure()) return;
    }
    EXPECT_EQ(endedMidPage, kEndedMidPage) << "the runs put their pages in place before timeout ended them; in "
                                           << leftByTimeout << " rounds timeout ended before its run";
}

// A page of a name of 255 bytes, the longest a directory takes, is saved: the temporary
// name, where there is one, is cut to fit.
TEST_P(SavedFilesEitherWay, APageOfTheLongestNameIsSaved) {
    const std::string source = std::string(246, 'p') + ".jyx";
    writeFile(jobs / source, "G1 X50 F600\nM30\n");
    const ChildRun r = finish(spawn(htmlRun(jobs, source), "long", way()));
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");
    ASSERT_EQ((source + ".html").size(), 255u);
    EXPECT_TRUE(isWholePage(readFile(work / (source + ".html"))));
    EXPECT_EQ(namesIn(work), std::vector<std::string>{source + ".html"});
}

// Output piped into a reader that goes away (head): the run ends by SIGPIPE at its next
// write, and leaves the earlier page and nothing else.
TEST_F(SavedFiles, AReaderOfTheOutputGoneEndsTheRunLeavingTheEarlierPage) {
    writeFile(jobs / "p.jyx", "{VAR i : DINT; END_VAR FOR i := 1 TO 600000 DO print(i);}\n"
                              "G1 X=i*0.0001 F1000\n{END_FOR;}\nM30\n");
    writeFile(work / "p.jyx.html", "earlier");
    const ChildRun r = finish(spawnProgram(
        "/bin/sh",
        {"-c", "{ \"$0\" nif=html searchpath=../jobs/ file=p.jyx; echo $? > ../code; } | head -c 100 > /dev/null",
         vordashExecutable()},
        "piped"));
    EXPECT_EQ(r.exitCode, 0) << excerpt(r.err);
    EXPECT_EQ(readFile(root / "code"), std::to_string(128 + SIGPIPE) + "\n");
    EXPECT_EQ(namesIn(work), std::vector<std::string>{"p.jyx.html"});
    EXPECT_TRUE(sameBytes(readFile(work / "p.jyx.html"), "earlier"));
}

// A saved file keeps the mode of the one it replaces (a page, a scrambled source); a new
// page gets 0666 less the umask.
TEST_F(SavedFiles, ASavedFileKeepsTheModeOfTheOneItReplaces) {
    writeShortSources();
    const auto modeOf = [](const fs::path& file) { return fs::status(file).permissions() & fs::perms::all; };
    writeFile(work / "p.jyx.html", "earlier");
    fs::permissions(work / "p.jyx.html", fs::perms::owner_read | fs::perms::owner_write);
    writeFile(work / "s.jyx.e", "earlier");
    fs::permissions(work / "s.jyx.e", fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(run(htmlRun(jobs, "p.jyx")).exitCode, 0);
    EXPECT_EQ(run({"secEncrypt=s.jyx"}).exitCode, 0);
    EXPECT_EQ(modeOf(work / "p.jyx.html"), fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(modeOf(work / "s.jyx.e"), fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_TRUE(isWholePage(readFile(work / "p.jyx.html")));
    EXPECT_NE(readFile(work / "s.jyx.e"), "earlier");

    fs::remove(work / "p.jyx.html");
    const ChildRun r = finish(spawnProgram("/bin/sh", afterShell("umask 002", htmlRun(jobs, "p.jyx")), "umask"));
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(modeOf(work / "p.jyx.html"), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                               fs::perms::group_write | fs::perms::others_read);
}

// Root re-saving a user's page or scrambled copy leaves it the user's: owner, group and
// mode as they were. A user who may not give the owner (or the group) saves all the same,
// as the file's new owner; a group the user belongs to is kept.
TEST_F(SavedFiles, ASavedFileKeepsTheOwnerAndGroupWhereTheProcessMayGiveThem) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root, to make files of other users and run as one";
    writeShortSources();
    struct Case {
        const char* name;
        const char* groups; // nullptr: run as root; else as kOtherUser in these groups
        std::vector<std::string> words;
        const char* file;
        Ownership before;
        Ownership after;
    };
    const std::vector<std::string> page = htmlRun(jobs, "p.jyx");
    const Case cases[] = {
        {"root, a page", nullptr, page, "p.jyx.html", {kFileOwner, kFileGroup, 0600}, {kFileOwner, kFileGroup, 0600}},
        {"root, a scrambled copy", nullptr, {"secEncrypt=s.jyx"}, "s.jyx.e", {kFileOwner, kFileGroup, 0600},
         {kFileOwner, kFileGroup, 0600}},
        {"a user, another's page", "", page, "p.jyx.html", {kFileOwner, kFileGroup, 0644},
         {kOtherUser, kOtherGroup, 0644}},
        {"a user in the page's group", "1234", page, "p.jyx.html", {kFileOwner, kFileGroup, 0660},
         {kOtherUser, kFileGroup, 0660}},
    };
    ASSERT_EQ(::chown(work.c_str(), kOtherUser, kOtherGroup), 0);
    writeFile(work / "p.jyx.html", "earlier");
    writeFile(work / "s.jyx.e", "earlier");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(work / c.file, "earlier");
        setOwnership(work / c.file, c.before);
        const ChildRun r = c.groups == nullptr
                               ? finish(spawn(c.words, "root"))
                               : finish(spawnProgram("/usr/bin/setpriv", asOtherUser(c.groups, c.words), "user"));
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(ownershipOf(work / c.file), c.after);
        EXPECT_NE(readFile(work / c.file), "earlier");
        EXPECT_EQ(namesIn(work), (std::vector<std::string>{"p.jyx.html", "s.jyx", "s.jyx.e"}));
    }
}

// Root saving a page or a scrambled copy where another user may have put something under
// the name first. In a sticky directory of root's (01777, as /tmp) a link, a second name
// (hard link) of a file elsewhere, even one of root's, and a file of another user give no
// owner or group: the file is root's with 0666 less the umask, but no permission bit more
// than the file under the name, or the one root's link or the second name leads to, had,
// and its group no more than everyone had where that file's group was another. Another
// user's link there is not looked through: the file is 0600, whoever's file it leads to.
// Nobody else may write it, and the file a link or a second name leads to stays as it
// was. A user re-saving its own file that has a second name gets no more either. A user's
// file in a directory that is not sticky, or in the user's own sticky directory, and
// root's own file stay as they were; the user's link in its own sticky directory narrows
// by its target.
TEST_F(SavedFiles, ASaveTakesOwnerAndModeOnlyFromAFileItMayTrust) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root, to make files of other users";
    writeShortSources();
    // link: a link of the owner of the file it leads to; usersLink: one of kOtherUser's.
    enum class Planted { file, link, usersLink, hardLink };
    enum class Saver { rootUser, otherUser }; // otherUser: kOtherUser, in no group but its own
    struct Case {
        const char* name;
        const char* file;
        uid_t directoryOwner;
        mode_t directoryMode;
        Planted planted;
        Ownership before; // of the file, or of what the link or the second name leads to
        Saver saver;
        Ownership after;
    };
    constexpr mode_t kShared = 01777;
    const Ownership roots = {0, 0, 0644}; // umask 022
    const Ownership rootsPrivate = {0, 0, 0600};
    const Ownership users = {kOtherUser, kOtherGroup, 0666};
    const Ownership usersPrivate = {kOtherUser, kOtherGroup, 0600};
    const Ownership thirds = {kFileOwner, kFileGroup, 0640};
    const Ownership owners = {kFileOwner, kFileGroup, 0600};
    constexpr Saver byRoot = Saver::rootUser;
    const Case cases[] = {
        {"a link to the user's own file", "p.jyx.html", 0, kShared, Planted::link, users, byRoot, rootsPrivate},
        {"a link to the user's own file, scrambled", "s.jyx.e", 0, kShared, Planted::link, users, byRoot,
         rootsPrivate},
        {"the user's link to root's file everyone may write, scrambled", "s.jyx.e", 0, kShared, Planted::usersLink,
         {0, 0, 0666}, byRoot, rootsPrivate},
        {"the user's link to its own file in the user's own sticky directory", "p.jyx.html", kFileOwner, kShared,
         Planted::link, {kFileOwner, kFileGroup, 0644}, byRoot, roots},
        {"a link to a third user's file", "p.jyx.html", 0, kShared, Planted::link, thirds, byRoot, rootsPrivate},
        {"a link to a third user's file, scrambled", "s.jyx.e", 0, kShared, Planted::link, thirds, byRoot,
         rootsPrivate},
        {"root's own link to its private file, scrambled", "s.jyx.e", 0, kShared, Planted::link, rootsPrivate, byRoot,
         rootsPrivate},
        {"the user's world-writable file", "p.jyx.html", 0, kShared, Planted::file, users, byRoot, roots},
        {"the user's world-writable file, scrambled", "s.jyx.e", 0, kShared, Planted::file, users, byRoot, roots},
        {"a third user's file its group may read", "p.jyx.html", 0, kShared, Planted::file, thirds, byRoot,
         rootsPrivate},
        {"the user's file where nothing is sticky", "s.jyx.e", 0, 0777, Planted::file, users, byRoot, users},
        {"the user's file in the user's own sticky directory", "p.jyx.html", kFileOwner, kShared, Planted::file,
         owners, byRoot, owners},
        {"the user's file in the user's own sticky directory, scrambled", "s.jyx.e", kFileOwner, kShared,
         Planted::file, owners, byRoot, owners},
        {"root's own file", "s.jyx.e", 0, kShared, Planted::file, rootsPrivate, byRoot, rootsPrivate},
        {"a second name of root's file of another group", "s.jyx.e", 0, kShared, Planted::hardLink,
         {0, kFileGroup, 0640}, byRoot, rootsPrivate},
        {"a second name of root's private file", "p.jyx.html", 0, kShared, Planted::hardLink, rootsPrivate, byRoot,
         rootsPrivate},
        {"a second name of the user's file", "p.jyx.html", 0, kShared, Planted::hardLink, users, byRoot, roots},
        {"the user's own private file with a second name, saved by the user", "s.jyx.e", 0, kShared,
         Planted::hardLink, usersPrivate, Saver::otherUser, usersPrivate},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = work / c.file;
        // What a link or a second name leads to stands where only its owner may enter.
        const fs::path elsewhere = work / "elsewhere";
        const fs::path target = elsewhere / "target";
        fs::remove(file);
        fs::remove_all(elsewhere);
        fs::create_directory(elsewhere);
        setOwnership(elsewhere, {c.before.user, c.before.group, 0700});
        const fs::path planted = c.planted == Planted::file ? file : target;
        writeFile(planted, "planted");
        setOwnership(planted, c.before);
        if (c.planted == Planted::link || c.planted == Planted::usersLink) {
            fs::create_symlink("elsewhere/target", file);
            const Ownership link = c.planted == Planted::link ? c.before : Ownership{kOtherUser, kOtherGroup, 0};
            ASSERT_EQ(::lchown(file.c_str(), link.user, link.group), 0);
        }
        if (c.planted == Planted::hardLink) fs::create_hard_link(target, file);
        ASSERT_EQ(::chown(work.c_str(), c.directoryOwner, static_cast<gid_t>(-1)), 0);
        ASSERT_EQ(::chmod(work.c_str(), c.directoryMode), 0);
        // The umask reaches the child from here: a shell of the other user could not start
        // vordash where the build lies below a directory of root's alone.
        const mode_t previous = ::umask(022);
        const ChildRun r = c.saver == Saver::rootUser
                               ? finish(spawn(runSaving(c.file), "root"))
                               : finish(spawnProgram("/usr/bin/setpriv", asOtherUser("", runSaving(c.file)), "user"));
        ::umask(previous);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_FALSE(fs::is_symlink(file));
        EXPECT_EQ(ownershipOf(file), c.after);
        EXPECT_EQ(fs::hard_link_count(file), 1u);
        EXPECT_NE(readFile(file), "planted");
        if (c.planted != Planted::file) {
            EXPECT_EQ(readFile(target), "planted");
            EXPECT_EQ(ownershipOf(target), c.before);
        }
        EXPECT_EQ(temporaryFilesIn(work), 0u);
    }
}

// A user who may not give the old file's group (one it is not in) saves in a
// set-group-ID directory of one of its own: the group the new file gets has no more
// rights than the old file gave everyone.
TEST_F(SavedFiles, ASaveThatCannotKeepTheGroupGivesTheNewGroupNoMoreThanOthersHad) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root, to make files of other users and run as one";
    constexpr gid_t kStrangeGroup = 4321;
    writeShortSources();
    ASSERT_EQ(::chown(work.c_str(), kOtherUser, kFileGroup), 0);
    ASSERT_EQ(::chmod(work.c_str(), 02775), 0);
    const struct {
        const char* file;
        mode_t before;
        mode_t after;
    } cases[] = {
        {"p.jyx.html", 0660, 0600}, {"p.jyx.html", 0664, 0644}, {"s.jyx.e", 0660, 0600},
        {"s.jyx.e", 0646, 0646},    {"s.jyx.e", 0606, 0606},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.file << " " << std::oct << c.before);
        writeFile(work / c.file, "earlier");
        setOwnership(work / c.file, {kFileOwner, kStrangeGroup, c.before});
        const ChildRun r = finish(spawnProgram("/usr/bin/setpriv", asOtherUser("1234", runSaving(c.file)), "user"));
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(ownershipOf(work / c.file), (Ownership{kOtherUser, kFileGroup, c.after}));
        EXPECT_NE(readFile(work / c.file), "earlier");
    }
}

// Where the file is written under a temporary name (forced, as on a file system without
// nameless files), no one but its process may open it while it is written: it is 0600
// until the commit gives it the old file's mode, or a new file's (0666 less the umask).
// The save stops its process just before (a test seam), to be looked at.
TEST_F(SavedFiles, AFileWrittenUnderATemporaryNameIsItsProcesssAloneUntilItsCommit) {
    writeShortSources();
    const struct {
        const char* file;
        mode_t before; // 0: none stands
        mode_t after;
    } cases[] = {{"p.jyx.html", 0644, 0644}, {"p.jyx.html", 0, 0664}, {"s.jyx.e", 0664, 0664}, {"s.jyx.e", 0, 0664}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.file << " " << std::oct << c.before);
        fs::remove(work / c.file);
        if (c.before != 0) {
            writeFile(work / c.file, "earlier");
            ASSERT_EQ(::chmod((work / c.file).c_str(), c.before), 0);
        }
        const Child child = spawnProgram("/bin/sh", afterShell("umask 002", runSaving(c.file)), "stopped",
                                         {std::string(kSaveFaultVariable) + "=named,mode:stop"});
        siginfo_t state{};
        // Waits for the stop (or an end), leaving either to be collected.
        ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(child.pid), &state, WSTOPPED | WEXITED | WNOWAIT), 0);
        ASSERT_EQ(state.si_code, CLD_STOPPED) << readFile(child.err);
        std::vector<std::string> temporary = namesIn(work);
        std::erase_if(temporary, [](const std::string& name) { return !name.ends_with(".tmp"); });
        ASSERT_EQ(temporary.size(), 1u);
        struct stat status {};
        EXPECT_EQ(::lstat((work / temporary[0]).c_str(), &status), 0);
        EXPECT_EQ(status.st_mode & 07777, 0600u);
        ::kill(child.pid, SIGCONT);
        const ChildRun r = finish(child);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(ownershipOf(work / c.file).mode, c.after);
        EXPECT_EQ(temporaryFilesIn(work), 0u);
    }
}

// A directory its user may write and search but not read (0300) cannot be synced by that
// user: a scrambled copy saved there stands, and the run says so by its exit code 0.
TEST_F(SavedFiles, SecEncryptInADirectoryItsUserMayNotReadSavesAndSucceeds) {
    const bool asRoot = ::geteuid() == 0;
    const fs::path closed = work / "closed";
    writeFile(closed / "s.jyx", "G1 X1\n");
    if (asRoot) {
        ASSERT_EQ(::chown(closed.c_str(), kOtherUser, kOtherGroup), 0);
        ASSERT_EQ(::chown((closed / "s.jyx").c_str(), kOtherUser, kOtherGroup), 0);
    }
    ASSERT_EQ(::chmod(closed.c_str(), 0300), 0);
    const std::vector<std::string> words = {"secEncrypt=closed/s.jyx"};
    const ChildRun r = asRoot ? finish(spawnProgram("/usr/bin/setpriv", asOtherUser("", words), "user"))
                              : finish(spawn(words, "user"));
    ASSERT_EQ(::chmod(closed.c_str(), 0700), 0);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(namesIn(closed), (std::vector<std::string>{"s.jyx", "s.jyx.e"}));
    EXPECT_NE(readFile(closed / "s.jyx.e"), "");
}

// secEncrypt that cannot save its file says which step failed and why.
TEST_F(SavedFiles, SecEncryptNamesWhyItCouldNotSave) {
    writeFile(work / "s.jyx", "G1 X1\n");
    const ChildRun r = finish(spawn({"secEncrypt=s.jyx"}, "denied", {std::string(kSaveFaultVariable) + "=open:13"}));
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "?: Can not save file 's.jyx.e': open of a temporary file in '.' failed: Permission denied\n");
    EXPECT_EQ(namesIn(work), std::vector<std::string>{"s.jyx"});
}

// Two user servers, each with its own kernel, save the tool data of channel 2 into one
// data directory again and again, each with its own first tool. Every save is answered
// as done (kernelsim checks each answer), and whenever the file is read it is one of the
// two complete files.
TEST_F(SavedFiles, TwoServersSavingOneToolDataFileLeaveOneOfTheirFilesWhole) {
    constexpr int kSaves = 150;
    const auto toolFile = [](int firstTool) {
        std::string text = std::to_string(firstTool) + ";0;0;0;0;0;0;0;0;0;0;0;0;0;0;0;\n";
        for (int line = 2; line <= 255; ++line) text += "0;0;0;0;0;0;0;0;0;0;0;0;0;0;0;0;\n";
        return text;
    };
    const std::string files[] = {toolFile(7), toolFile(9)};
    std::vector<Child> kernels;
    std::vector<Child> servers;
    for (const int firstTool : {7, 9}) {
        const std::string tag = "tools" + std::to_string(firstTool);
        const fs::path router = socketDirectory() / (std::to_string(firstTool) + ".sock");
        std::string script = "timeout " + std::to_string(std::chrono::milliseconds(kChildPatience).count()) +
                             "\nchannel 2 Mill 65536 0\ngroup 6 2 0 G6 2 0\nlookup UserSrv_Vordash\n"
                             "write user 1 0 -> 0\nwrite user 2 0 -> 0\nawait-port 11600\n"
                             "command interp 0x401E -> 0\nexpect-words 2 1\n";
        script += "write interp 0x2002 0x20100 u16:" + std::to_string(firstTool) + " -> 0\n";
        for (int i = 0; i < kSaves; ++i) script += "write interp 0x2202 0x22 -> 0\n"; // SAVE TOOL DATA
        script += "write user 3 0 -> 0\n";                                           // UNREGISTER
        writeFile(root / (tag + ".ksim"), script);
        kernels.push_back(spawnProgram(kernelsimExecutable(),
                                       {"--router", router.string(), (root / (tag + ".ksim")).string()}, tag + "sim",
                                       {"VORDASH_VEK_ROUTER=" + router.string()}));
        servers.push_back(spawn({"nif=nc2", "logStderr"}, tag, {"VORDASH_VEK_ROUTER=" + router.string()}));
    }
    const fs::path saved = root / "data" / "2.WZ";
    std::atomic<bool> running{true};
    int reads = 0;
    std::vector<size_t> badSizes;
    std::thread reader([&] {
        bool seen = false;
        while (running.load()) {
            const std::string text = readFile(saved);
            ++reads;
            if (text.empty() && !seen) continue; // not saved yet
            seen = true;
            if (text != files[0] && text != files[1] && badSizes.size() < 10) badSizes.push_back(text.size());
        }
    });
    for (size_t i = 0; i < kernels.size(); ++i) {
        const ChildRun kernel = finish(kernels[i]);
        EXPECT_EQ(kernel.exitCode, 0) << excerpt(kernel.err) << excerpt(kernel.out) << "\n--- vordash:\n"
                                      << excerpt(readFile(servers[i].err));
        const ChildRun server = finish(servers[i]);
        EXPECT_EQ(server.exitCode, 0) << excerpt(server.err);
        const size_t error = server.err.find("[error]");
        EXPECT_EQ(error, std::string::npos) << excerpt(server.err.substr(std::min(error, server.err.size())));
    }
    running.store(false);
    reader.join();
    EXPECT_TRUE(badSizes.empty()) << badSizes.size() << " reads of " << reads << " were neither file, the first "
                                  << badSizes.front() << " bytes";
    const std::string last = readFile(saved);
    EXPECT_TRUE(last == files[0] || last == files[1]) << last.substr(0, 40);
    EXPECT_EQ(temporaryFilesIn(root / "data"), 0u);
}

class SavedFilesMounted : public SavedFiles {
protected:
    void SetUp() override {
        if (!canMountPrivately()) GTEST_SKIP() << "needs root and a mount namespace of its own";
    }
};

// A /tmp of 1 MiB while the page and its 3 MB of line info have room beside it: the
// scratch file goes beside the page, not to /tmp, and the page is written.
TEST_F(SavedFilesMounted, ASmallTmpDoesNotStopAPageWithRoomBesideIt) {
    writeFile(jobs / "p.jyx", kLongProgram);
    // The test's directories, and the program where the build lies under /tmp, stay
    // reachable where the new /tmp hides them: the directories from the working directory
    // by relative names, the program through a descriptor opened before the mount.
    const ChildRun r = mounted("set -e; exec 3< \"$1\"; mount -t tmpfs -o size=1m tmpfs /tmp; "
                               "exec /proc/self/fd/3 nif=html searchpath=../jobs/ file=p.jyx",
                               "smalltmp");
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(isWholePage(readFile(work / "p.jyx.html")));
    EXPECT_EQ(namesIn(work), std::vector<std::string>{"p.jyx.html"});
}

// A disk of 2 MiB for a page of 15 MB, with the log on it (standard error and logFile=):
// the page's files are gone before the error is logged, so both logs hold the error line,
// and the disk holds the logs and the earlier page only. What the disk held is copied out
// before the namespace ends.
TEST_F(SavedFilesMounted, AFullDiskKeepsTheErrorLineAndTheEarlierPage) {
    writeFile(jobs / "p.jyx", kLongProgram);
    fs::create_directories(work / "disk");
    fs::create_directories(work / "out");
    const ChildRun r = mounted("set -e; mount -t tmpfs -o size=2m tmpfs disk; cd disk; "
                               "printf earlier > p.jyx.html; code=0; "
                               "\"$1\" nif=html searchpath=" + jobs.string() + "/ file=p.jyx logFile=log.txt "
                               "2> err.txt || code=$?; echo $code > ../out/code; ls -A > ../out/listing; "
                               "cp err.txt log.txt p.jyx.html ../out/",
                               "fulldisk");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::string line = "[error] Can not write preview page 'p.jyx.html': No space left on device";
    EXPECT_EQ(readFile(work / "out" / "code"), "1\n");
    EXPECT_EQ(readFile(work / "out" / "err.txt"), line + "\n");
    EXPECT_NE(readFile(work / "out" / "log.txt").find(line.substr(8)), std::string::npos)
        << readFile(work / "out" / "log.txt");
    EXPECT_EQ(readFile(work / "out" / "listing"), "err.txt\nlog.txt\np.jyx.html\n");
    EXPECT_EQ(readFile(work / "out" / "p.jyx.html"), "earlier");
}

// secEncrypt on a disk that is full, and on one that is read-only: the line says which
// step failed and why, and nothing is left beside the source.
TEST_F(SavedFilesMounted, SecEncryptOnADiskWithoutRoomOrReadOnlySaysWhy) {
    fs::create_directories(work / "disk");
    fs::create_directories(work / "out");
    const ChildRun r = mounted("set -e; mount -t tmpfs -o size=64k tmpfs disk; cd disk; "
                               "head -c 24000 /dev/zero | tr '\\0' 'G' > s.jyx; "
                               "head -c 1048576 /dev/zero > fill 2>/dev/null || true; "
                               "code=0; \"$1\" secEncrypt=s.jyx 2> ../out/full.txt || code=$?; echo $code >> ../out/codes; "
                               "rm fill; ls -A > ../out/listing; mount -o remount,ro .; cd ..; cd disk; "
                               "code=0; \"$1\" secEncrypt=s.jyx 2> ../out/readonly.txt || code=$?; echo $code >> ../out/codes",
                               "secencrypt");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(readFile(work / "out" / "codes"), "1\n1\n");
    EXPECT_EQ(readFile(work / "out" / "full.txt"),
              "?: Can not save file 's.jyx.e': write of a temporary file in '.' failed: No space left on device\n");
    EXPECT_EQ(readFile(work / "out" / "readonly.txt"),
              "?: Can not save file 's.jyx.e': open of a temporary file in '.' failed: Read-only file system\n");
    EXPECT_EQ(readFile(work / "out" / "listing"), "s.jyx\n");
}

} // namespace
} // namespace Karsto
