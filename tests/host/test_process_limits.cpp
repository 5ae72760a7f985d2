// The built vordash under the limits a shell sets: a file size limit (ulimit -f) that
// standard output, standard error or the log file runs into, and an address space
// (ulimit -v) too small for the run. Each ends as a failed write or a line that says memory
// ran out, with exit code 0 or 1, never by a signal or an abort.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "program_entry_test_support.h"
#include "support/kernelsim/kernel_simulator.h"
#include "support/scoped_env.h"

namespace Karsto {
namespace {

using namespace entry_test;

// A process under RLIMIT_AS that a sanitizer's runtime starts: it reserves terabytes of
// address space for its shadow memory and cannot start under any limit worth scanning, and
// its operator new reports memory run out itself instead of throwing.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitizerRuntime = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kSanitizerRuntime = true;
#else
constexpr bool kSanitizerRuntime = false;
#endif
#else
constexpr bool kSanitizerRuntime = false;
#endif

// Sets its limits on itself, then becomes the program: the child the test waits for and
// ends is vordash itself, with nothing between.
constexpr const char* kPrlimit = "/usr/bin/prlimit";

const std::string kTooLarge = std::string(std::strerror(EFBIG));

// The file size limit of every run here. Well above what ThreadSanitizer's runtime writes
// at its start (512 KiB) before the program runs: the files a test wants past the limit
// are made that long before the run.
constexpr size_t kFileSizeLimit = size_t{1} << 20;

std::string fileSizeLimit() { return "--fsize=" + std::to_string(kFileSizeLimit); }

std::vector<std::string> limitedWords(const std::vector<std::string>& limits, const std::vector<std::string>& words) {
    std::vector<std::string> all = limits;
    all.push_back("--");
    all.push_back(entry_test::vordashExecutable());
    all.insert(all.end(), words.begin(), words.end());
    return all;
}

// 20,000 numbers printed: 88,894 bytes, well past a limit of 64 KiB.
constexpr int kManyNumbers = 20000;

class ProcessLimits : public ProgramEntry {
protected:
    ProcessLimits() {
        writeFile(jobs / "many.jyx", manyPrintsProgram(kManyNumbers));
        writeFile(jobs / "few.jyx", "G1 X1 F600\n{print(7);}\n");
        writeFile(jobs / "quiet.jyx", "G1 X1 F600\nG1 X2\n");
        writeFile(jobs / "div.jyx", "{VAR a : INT := 0; END_VAR print(1); print(1 / a);}\n");
        writeFile(jobs / "bad.jyx", "G1 X=nowhere\n");
    }
    void SetUp() override {
        if (::access(kPrlimit, X_OK) != 0) GTEST_SKIP() << kPrlimit << " sets the child's limits";
    }

    // vordash with the words under the limits ("--fsize=...", "--as=...").
    Child limited(const std::vector<std::string>& limits, const std::vector<std::string>& words,
                  const std::string& tag = "limited") {
        return spawnProgram(kPrlimit, limitedWords(limits, words), tag);
    }

    // vordash with the words under the file size limit, its standard output and standard
    // error appended to files that hold the given numbers of bytes when it starts; what it
    // wrote after them.
    ChildRun limitedAppending(const std::vector<std::string>& words, size_t outBefore, size_t errBefore) {
        const fs::path out = root / "appended.out";
        const fs::path err = root / "appended.err";
        writeFile(out, std::string(outBefore, '.'));
        writeFile(err, std::string(errBefore, '.'));
        // The shell becomes prlimit, which becomes vordash: one process throughout.
        std::vector<std::string> all = {"-c", "out=$1 err=$2; shift 2; exec \"$@\" >>\"$out\" 2>>\"$err\"", "sh",
                                        out.string(), err.string(), kPrlimit};
        for (const std::string& word : limitedWords({fileSizeLimit()}, words)) all.push_back(word);
        ChildRun r = finish(spawnProgram("/bin/sh", all, "appending"));
        const std::string outAll = readFile(out);
        const std::string errAll = readFile(err);
        EXPECT_GE(outAll.size(), outBefore);
        EXPECT_GE(errAll.size(), errBefore);
        r.out = outAll.substr(std::min(outBefore, outAll.size()));
        r.err = errAll.substr(std::min(errBefore, errAll.size()));
        return r;
    }

    // Waits until the child's standard error holds the text; false at the deadline or as
    // soon as the child has ended without it (left to finish to reap).
    static bool waitForErrWhileRunning(const Child& child, const std::string& text) {
        const auto deadline = std::chrono::steady_clock::now() + kChildPatience;
        while (readFile(child.err).find(text) == std::string::npos) {
            siginfo_t info{};
            const bool ended = ::waitid(P_PID, static_cast<id_t>(child.pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
                               info.si_pid == child.pid;
            if (ended) return readFile(child.err).find(text) != std::string::npos;
            if (std::chrono::steady_clock::now() >= deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10)); // polling, bounded above
        }
        return true;
    }

    std::vector<std::string> offline(const std::string& nif, const std::string& file) const {
        return {"nif=" + nif, "searchpath=" + searchPath(), "file=" + file};
    }
};


// Standard output that grows past the limit fails the run with its reason, as on a full
// disk: every byte up to the limit arrived, the rest is said to be missing.
TEST_F(ProcessLimits, StandardOutputPastTheFileSizeLimitFailsTheRunWithItsReason) {
    constexpr size_t kRoom = 65536;
    const ChildRun r = limitedAppending(offline("null", "many.jyx"), kFileSizeLimit - kRoom, 0);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(sameBytes(r.err, "Can not write to standard output: " + kTooLarge + "\n"));
    EXPECT_TRUE(sameBytes(r.out, manyPrinted(kManyNumbers).substr(0, kRoom)));
}

// Standard error that is a file past the limit loses its lines, and only them: the run
// ends with the exit code it has without the limit. Standard output, standard error and
// the log file are all at the limit here.
TEST_F(ProcessLimits, StandardErrorPastTheFileSizeLimitLosesItsLinesNotTheExitCode) {
    const std::string earlier(kFileSizeLimit, 'e');
    writeFile(work / "l.txt", earlier);
    const struct {
        std::vector<std::string> words;
        int exitCode;
    } cases[] = {
        {{"nif=null", "searchpath=" + searchPath(), "file=quiet.jyx", "debugGCode"}, 0},
        {offline("html", "quiet.jyx"), 0}, // the page is no larger than the limit
        {offline("null", "div.jyx"), 1}, // a run error, and its print lost
        {offline("null", "bad.jyx"), 1}, // a compile error
        {offline("null", "few.jyx"), 1}, // standard output lost
        {{"nif=null", "searchpath=" + searchPath(), "file=quiet.jyx", "debugGCode", "logFile=l.txt", "logFileAppend"},
         1},
        {{"help"}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.words.back());
        const ChildRun r = limitedAppending(c.words, kFileSizeLimit, kFileSizeLimit);
        EXPECT_EQ(r.exitCode, c.exitCode) << "not ended by SIGXFSZ (153)";
        EXPECT_EQ(r.err, "") << "no limit";
        EXPECT_EQ(r.out, "");
    }
    EXPECT_TRUE(sameBytes(readFile(work / "l.txt"), earlier));
    EXPECT_NE(readFile(work / "quiet.jyx.html").find("</html>"), std::string::npos);
}

// A log file that is at the limit when the run begins: its first line fails, the failure
// is said once among the log's lines on standard error, and the offline run fails; the file
// keeps what it had.
TEST_F(ProcessLimits, ALogFilePastTheFileSizeLimitIsSaidOnceAndFailsTheRun) {
    const std::string earlier(kFileSizeLimit, 'e');
    writeFile(work / "l.txt", earlier);
    std::vector<std::string> words = offline("null", "quiet.jyx");
    words.insert(words.end(), {"debugGCode", "logFile=l.txt", "logFileAppend"});
    const ChildRun r = finish(limited({fileSizeLimit()}, words));
    EXPECT_EQ(r.exitCode, 1);
    const std::string report = "Can not write log file 'l.txt': " + kTooLarge + "\n";
    EXPECT_TRUE(sameBytes(r.err, "[debugGCode] gcodeExecute g=1.00 x=1.00 f=600.00 \n" + report +
                                     "[debugGCode] gcodeExecute g=1.00 x=2.00 \n"));
    EXPECT_TRUE(sameBytes(readFile(work / "l.txt"), earlier));
}

// A server whose log file is at the limit says so at its first line and goes on: it still
// waits for its router, registers there once the router comes, and stops on SIGTERM as it
// would have.
TEST_F(ProcessLimits, AServerGoesOnPastTheFileSizeLimitOfItsLog) {
    // Room for everything said on standard error; the log file is full from the start.
    const std::string earlier(kFileSizeLimit, 'e');
    writeFile(work / "srv.log", earlier);
    const Child server = limited({fileSizeLimit()},
                                 {"nif=nc2", "logStderr", "debugController", "logFile=srv.log", "logFileAppend"},
                                 "server");
    const std::string report = "Can not write log file 'srv.log': " + kTooLarge + "\n";
    ASSERT_TRUE(waitForErrWhileRunning(server, "[info] Starting JYX interpreter\n" + report)) << excerpt(readFile(server.err));
    ASSERT_TRUE(waitForErrWhileRunning(server, "[debugController] ControllerNc2: wait for ZEL-router\n"));

    const test::ScopedEnv router("VORDASH_VEK_ROUTER", routerPath().c_str());
    auto sim = std::make_unique<KernelSim::KernelSimulator>(routerPath().string());
    ASSERT_TRUE(waitForErrWhileRunning(server, "[debugController] ControllerNc2: ZEL-router available\n"));
    const auto deadline = std::chrono::steady_clock::now() + kChildPatience;
    VekAddr port;
    while (sim->findPort("UserSrv_Vordash", port) != 0) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the server never registered";
        std::this_thread::sleep_for(std::chrono::milliseconds(5)); // polling, bounded above
    }

    ::kill(server.pid, SIGTERM);
    const ChildRun r = finish(server);
    sim.reset();
    EXPECT_EQ(r.exitCode, 0) << excerpt(r.err);
    EXPECT_EQ(r.err.find(report), r.err.rfind(report)) << excerpt(r.err);
    EXPECT_EQ(linesOf(r.err).back(), "[info] Stopping JYX interpreter");
    EXPECT_TRUE(sameBytes(readFile(work / "srv.log"), earlier));
}

// Each mode run under address space limits from where the program can be loaded at all up
// to where it runs to its end: every run that starts ends with exit code 0, or 1 and a line
// that says memory ran out (what the run was doing, or the program's place where it ran out
// in the program), never by abort (134) and never with the bare name of the exception. No
// temporary file is left and a failed scramble leaves no scrambled file.
TEST_F(ProcessLimits, MemoryThatRunsOutIsALineInEveryMode) {
    if (kSanitizerRuntime) GTEST_SKIP() << "a sanitizer's runtime cannot start under an address space limit";
    writeFile(jobs / "p.jyx", "G1 X1 F600\n{VAR i : INT; END_VAR FOR i := 1 TO 100 DO print(i); END_FOR;}\nG1 X2\n");
    const std::string scrambledFile = (jobs / "p.jyx.e").string();
    ASSERT_EQ(run({"registrySave", "nif=null", "searchpath=" + searchPath(), "file=p.jyx"}).exitCode, 0);
    ASSERT_EQ(run({"registryLoad"}).exitCode, 0);
    const struct {
        const char* mode;
        std::vector<std::string> words;
    } modes[] = {
        {"null", offline("null", "p.jyx")},
        {"html", offline("html", "p.jyx")},
        {"registrySave", {"registrySave", "nif=null", "searchpath=" + searchPath(), "file=p.jyx"}},
        {"registryLoad", {"registryLoad"}},
        {"secEncrypt", {"secEncrypt=" + (jobs / "p.jyx").string()}},
    };
    // Below the lowest limit no program is loaded; the highest is far above what a run needs.
    constexpr size_t kLowestKiB = 8 * 1024;
    constexpr size_t kHighestKiB = 512 * 1024;
    constexpr size_t kStepKiB = 512;
    for (const auto& m : modes) {
        fs::remove(scrambledFile);
        bool started = false;
        bool ended = false;
        for (size_t kib = kLowestKiB; kib <= kHighestKiB && !ended; kib += kStepKiB) {
            SCOPED_TRACE(std::string(m.mode) + " at " + std::to_string(kib) + " KiB");
            const ChildRun r = finish(limited({"--as=" + std::to_string(kib * 1024)}, m.words));
            // Before the program runs: the kernel cannot map it (SIGSEGV in exec) or the
            // loader cannot map a library (127, its own line). Past the first run that
            // started, a larger limit never loads less.
            const bool notLoaded = (r.exitCode == 128 + SIGSEGV && r.err.empty()) ||
                                   (r.exitCode == 127 && (r.err.find("while loading shared libraries") !=
                                                              std::string::npos ||
                                                          r.err.find("cannot allocate TLS") != std::string::npos));
            if (!started && notLoaded) continue;
            started = true;
            ended = r.exitCode == 0;
            if (!ended) {
                EXPECT_EQ(r.exitCode, 1) << excerpt(r.err);
                EXPECT_NE(r.err.find("Out of memory"), std::string::npos) << excerpt(r.err);
                EXPECT_EQ(r.err.find("terminate called"), std::string::npos) << excerpt(r.err);
                for (const std::string& line : linesOf(r.err)) EXPECT_NE(line, "std::bad_alloc");
                if (m.words[0].starts_with("secEncrypt")) {
                    EXPECT_FALSE(fs::exists(scrambledFile));
                }
            }
            for (const fs::path& directory : {work, jobs, root / "registry"})
                for (const fs::directory_entry& entry : fs::directory_iterator(directory))
                    EXPECT_NE(entry.path().extension(), ".tmp") << entry.path();
            if (::testing::Test::HasFailure()) return; // one run's report, not hundreds
        }
        EXPECT_TRUE(started) << m.mode << ": never loaded";
        EXPECT_TRUE(ended) << m.mode << ": never ran to its end";
    }
}

} // namespace
} // namespace Karsto
