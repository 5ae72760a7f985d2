// Where the built vordash's output goes when it cannot go where it should: standard output
// on a full disk or to a reader that is gone, a log file that cannot be opened or written,
// and standard descriptors closed at the start. Each failure is said once with its
// reason and fails a console run; nothing meant for the console ends up in another file.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "program_entry_test_support.h"

namespace Karsto {
namespace {

using namespace entry_test;

// Prints more than the C library buffers, so the first failed write comes in the run,
// long before the last flush.
constexpr int kManyPrints = 5000;

class ProgramOutput : public ProgramEntry {
protected:
    ProgramOutput() {
        writeFile(jobs / "few.jyx", "G1 X1 F600\n{print(7);}\n");
        writeFile(jobs / "many.jyx", manyPrintsProgram(kManyPrints));
        writeFile(jobs / "quiet.jyx", "G1 X1 F600\nG1 X2\n");
        writeFile(jobs / "div.jyx", "{VAR a : INT := 0; END_VAR print(1); print(1 / a);}\n");
    }

    // vordash with the words and the redirections, run by a shell after its commands.
    Child shellSpawn(const std::string& before, const std::string& redirections, const std::vector<std::string>& words,
                     const std::string& tag, int passFd = -1) {
        std::vector<std::string> all = {"-c", before + "exec \"$0\" \"$@\" " + redirections, vordashExecutable()};
        all.insert(all.end(), words.begin(), words.end());
        return spawnProgram("/bin/sh", all, tag, {}, passFd);
    }

    std::vector<std::string> offline(const std::string& nif, const std::string& file) const {
        return {"nif=" + nif, "searchpath=" + searchPath(), "file=" + file};
    }
};

// Standard output on a full disk: printed text that cannot be written fails the run with
// one line and the reason, whether the write failed at the end or in the middle, in the
// offline modes and in the service's one-shot actions. No output is no failure.
TEST_F(ProgramOutput, StandardOutputOnAFullDiskFailsTheRunWithItsReason) {
    const std::string line = "Can not write to standard output: No space left on device\n";
    const struct {
        std::vector<std::string> words;
        int exitCode;
        std::string err;
    } cases[] = {
        {offline("null", "few.jyx"), 1, line},
        {offline("null", "many.jyx"), 1, line},
        {offline("html", "many.jyx"), 1, line},
        {offline("null", "quiet.jyx"), 0, ""},
        {offline("html", "quiet.jyx"), 0, ""},
        {{"serviceUninstall"}, 1, line}, // "No service installed"
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.words[0] + " " + c.words.back());
        const ChildRun r = finish(shellSpawn("", ">/dev/full", c.words, "full"));
        EXPECT_EQ(r.exitCode, c.exitCode);
        // A run that says its failure at every print says it thousands of times.
        EXPECT_TRUE(sameBytes(r.err, c.err));
    }
    // The page does not depend on standard output.
    EXPECT_NE(readFile(work / "many.jyx.html").find("</html>"), std::string::npos);

    // A run that failed keeps its own line, and the output's comes after it.
    const ChildRun failed = finish(shellSpawn("", ">/dev/full", offline("null", "div.jyx"), "failed"));
    EXPECT_EQ(failed.exitCode, 1);
    EXPECT_TRUE(failed.err.starts_with("[error] div.jyx: ")) << failed.err;
    EXPECT_TRUE(failed.err.ends_with("Stopping controller.\n" + line)) << failed.err;

    // Help writes to standard error only.
    const ChildRun help = finish(shellSpawn("", ">/dev/full", {"help"}, "help"));
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_TRUE(help.err.starts_with("JYX Interpreter")) << help.err;
}

// The same output where it can be written: every character arrives, in order.
TEST_F(ProgramOutput, PrintedTextArrivesWhole) {
    const ChildRun few = run(offline("null", "few.jyx"));
    EXPECT_EQ(few.exitCode, 0) << few.err;
    EXPECT_EQ(few.out, "7");
    const ChildRun many = run(offline("html", "many.jyx"));
    EXPECT_EQ(many.exitCode, 0) << excerpt(many.err);
    EXPECT_TRUE(sameBytes(many.out, manyPrinted(kManyPrints)));
}

// A reader that is gone while SIGPIPE is ignored, as supervisors start programs: each
// write fails with EPIPE instead of ending the process; the run says so and fails.
TEST_F(ProgramOutput, AReaderGoneWithSigpipeIgnoredFailsTheRunWithItsReason) {
    for (const std::string file : {"few.jyx", "many.jyx"}) {
        SCOPED_TRACE(file);
        int ends[2];
        ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
        ::close(ends[0]); // no reader from the start: no race with the child's writes
        // The shell has SIGPIPE ignored; exec keeps it so.
        const Child child = shellSpawn("trap '' PIPE; ", ">&3 3>&-", offline("null", file), "gone", ends[1]);
        ::close(ends[1]);
        const ChildRun r = finish(child);
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_TRUE(sameBytes(r.err, "Can not write to standard output: Broken pipe\n"));
    }
}

// A log file that cannot be opened or written: said once on standard error with the file
// and the reason, however many lines it misses; the console run fails.
TEST_F(ProgramOutput, ALogFileThatCannotBeOpenedOrWrittenIsReportedOnceAndFailsTheRun) {
    const struct {
        std::string logFile;
        std::string err;
    } cases[] = {
        {"no_such_dir/x.log", "Can not open log file 'no_such_dir/x.log': No such file or directory\n"},
        {"/dev/full", "Can not write log file '/dev/full': No space left on device\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.logFile);
        std::vector<std::string> words = offline("null", "quiet.jyx");
        words.insert(words.end(), {"debugGCode", "logFile=" + c.logFile});
        const ChildRun r = run(words);
        EXPECT_EQ(r.exitCode, 1);
        // Standard error still gets every log line; the report comes once among them.
        EXPECT_EQ(r.err.find(c.err), r.err.rfind(c.err)) << r.err;
        std::string lines = r.err;
        lines.erase(lines.find(c.err), c.err.size());
        EXPECT_EQ(linesOf(lines).size(), 2u) << r.err;
    }
}

// A server with a log file on a full disk goes on and ends as it would have.
TEST_F(ProgramOutput, AServerGoesOnWithoutItsLogFile) {
    const Child server = spawn({"nif=nc2", "logStderr", "logFile=/dev/full"}, "server");
    ASSERT_TRUE(waitForErr(server, "[info] Starting JYX interpreter"));
    ASSERT_TRUE(waitForErr(server, "Can not write log file"));
    ::kill(server.pid, SIGTERM);
    const ChildRun r = finish(server);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_TRUE(sameBytes(r.err, "[info] Starting JYX interpreter\n"
                                 "Can not write log file '/dev/full': No space left on device\n"
                                 "[info] Stopping JYX interpreter\n"));
}

// A log file on a real disk that fills up: the lines that fit, the report once, exit 1.
TEST_F(ProgramOutput, ALogFileOnAFullDiskIsReportedOnce) {
    if (!canMountPrivately()) GTEST_SKIP() << "needs root and a mount namespace of its own";
    fs::create_directories(work / "disk");
    fs::create_directories(work / "out");
    const std::string script = "set -e; mount -t tmpfs -o size=4k tmpfs disk; head -c 1048576 /dev/zero > disk/fill || true; "
                               "code=0; \"$1\" nif=null searchpath=" + searchPath() + " file=quiet.jyx debugGCode "
                               "logFile=disk/log.txt >/dev/null 2> out/err.txt || code=$?; echo $code > out/code; "
                               "cp disk/log.txt out/";
    const ChildRun r = mounted(script, "fulldisk");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(readFile(work / "out" / "code"), "1\n");
    const std::string line = "Can not write log file 'disk/log.txt': No space left on device\n";
    const std::string err = readFile(work / "out" / "err.txt");
    EXPECT_NE(err.find(line), std::string::npos) << err;
    EXPECT_EQ(err.find(line), err.rfind(line)) << err;
    EXPECT_EQ(linesOf(err).size(), 3u) << err; // the two log lines and the report
    EXPECT_EQ(readFile(work / "out" / "log.txt"), "");
}

// Descriptors 0, 1 and 2 closed at the start: they are opened on /dev/null first, so
// neither the page (and its scratch file) nor the log file takes a closed one's number:
// the page gets no line of standard error, the log file each line once. What went to a
// closed descriptor is no failure.
TEST_F(ProgramOutput, ClosedStandardDescriptorsTakeNoLinesFromOtherFiles) {
    writeFile(jobs / "moves.jyx", "G1 X1 F600\n{print(7);}\nG1 X2\nG1 Y3\nG1 X4\n");
    std::vector<std::string> words = offline("html", "moves.jyx");
    words.insert(words.end(), {"debugGCode", "logFile=open.log"});
    const ChildRun open = run(words);
    ASSERT_EQ(open.exitCode, 0) << open.err;
    const std::string page = readFile(work / "moves.jyx.html");
    const std::string log = readFile(work / "open.log");
    ASSERT_EQ(linesOf(log).size(), 4u) << log;
    EXPECT_EQ(open.err, log);

    words.back() = "logFile=closed.log";
    for (const std::string closing : {"<&- >&- 2>&-", "2>&-", ">&- 2>&-"}) {
        SCOPED_TRACE(closing);
        const ChildRun closed = finish(shellSpawn("", closing, words, "closed"));
        EXPECT_EQ(closed.exitCode, 0);
        EXPECT_TRUE(sameBytes(readFile(work / "moves.jyx.html"), page))
            << "not the page of a run with every descriptor open";
        EXPECT_EQ(readFile(work / "closed.log"), log);
    }
}

} // namespace
} // namespace Karsto
