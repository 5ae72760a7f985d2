// The vordash executable run as a child process: options, one-shot actions, the offline
// modes and their exit codes. Every run gets a temporary directory of its own: the
// working directory, the registry store, the event-log file and the data directory.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "controller_test_support.h"
#include "core/stackmachine.h"
#include "core/variable.h"
#include "gcode/preview_page.h"
#include "host/controller.h"
#include "host/program_entry.h"
#include "program_entry_test_support.h"
#include "support/fifo_deadline.h"

namespace Karsto {
namespace {

using namespace entry_test;

TEST_F(ProgramEntry, HelpPrintsTheBannerAndUsageAndSavesNothing) {
    ChildRun r = run({"help", "registrySave"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, "");
    const std::string banner = std::string("JYX Interpreter (build ") + __DATE__ + " ";
    ASSERT_EQ(r.err.rfind(banner, 0), 0u) << r.err;
    const std::vector<std::string> lines = linesOf(r.err);
    ASSERT_GE(lines.size(), 6u);
    EXPECT_EQ(lines[0].size(), banner.size() + std::string("12:34:56)").size()) << lines[0];
    EXPECT_EQ(lines[0].back(), ')');
    EXPECT_EQ(lines[1], "");
    EXPECT_EQ(lines[2], "Command Line Parameters: ");
    EXPECT_EQ(lines[3], "file=<string>");
    EXPECT_EQ(lines[4], "        Path of JYX file to be executed.");
    EXPECT_EQ(lines[5], "");
    EXPECT_FALSE(fs::exists(root / "registry"));
}

TEST_F(ProgramEntry, RegistrySaveStoresTheOptionsAndALaterLoadReadsThem) {
    ChildRun saved = run({"registrySave", "nif=null", "file=absent.jyx"});
    EXPECT_EQ(saved.exitCode, 0);
    EXPECT_TRUE(fs::exists(root / "registry"));

    // No words at all: the options come from the store. The stored registrySave has no
    // effect there, and the stored file is looked for.
    ChildRun loaded = run({});
    EXPECT_EQ(loaded.exitCode, 1);
    EXPECT_NE(loaded.err.find("[info] Loading parameter nif='null' from registry"), std::string::npos) << loaded.err;
    EXPECT_EQ(linesOf(loaded.err).back(), "?: Can not open file 'absent.jyx'");

    // registryLoad: the store's values replace those of the command line.
    ChildRun replaced = run({"registryLoad", "nif=html", "file=other.jyx"});
    EXPECT_EQ(replaced.exitCode, 1);
    EXPECT_EQ(linesOf(replaced.err).back(), "?: Can not open file 'absent.jyx'");

    // Without registryLoad the command line alone counts.
    ChildRun direct = run({"nif=nonsense"});
    EXPECT_EQ(direct.err, "Invalid value for nif\n");
}

TEST_F(ProgramEntry, InvalidOptionValuesEndWithCodeOne) {
    struct Case {
        std::vector<std::string> words;
        std::string err;
    };
    const Case cases[] = {
        {{"nif=NULL"}, "Invalid value for nif\n"},
        {{"nif="}, "Invalid value for nif\n"},
        {{"nif=null", "disablemask=abc"}, "Invalid value 'abc' for option 'disablemask': not an integer.\n"},
        {{"nif=null", "disablemask=18446744073709551616"},
         "Invalid value '18446744073709551616' for option 'disablemask': not in range "
         "-9223372036854775808..9223372036854775807.\n"},
        {{"nif=null", "file=nothere.jyx", "searchpath=" + jobs.string()}, "?: Can not open file 'nothere.jyx'\n"},
        {{"secEncrypt=absent.jyx"}, "?: Can not open file 'absent.jyx'\n"},
    };
    for (const Case& c : cases) {
        ChildRun r = run(c.words);
        EXPECT_EQ(r.exitCode, 1) << c.words[0];
        EXPECT_EQ(r.err, c.err) << c.words[0];
        EXPECT_EQ(r.out, "");
    }
}

TEST_F(ProgramEntry, AnEmptyFileListRunsNoChannel) {
    ChildRun r = run({"nif=null", "file=,,"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.err, "");
}

TEST_F(ProgramEntry, ACompileErrorEndsTheRunWithItsText) {
    writeFile(jobs / "bad.jyx", "G1 X1\nG1 X=nowhere\n");
    ChildRun r = run({"nif=null", "searchpath=" + searchPath(), "file=bad.jyx"});
    EXPECT_EQ(r.exitCode, 1);
    const std::vector<std::string> lines = linesOf(r.err);
    ASSERT_EQ(lines.size(), 2u) << r.err;
    const std::string prefix = "[error] Stackmachine bad.jyx error (";
    const std::string suffix = "). Stopping controller.";
    ASSERT_EQ(lines[0].rfind(prefix, 0), 0u) << r.err;
    ASSERT_GT(lines[0].size(), prefix.size() + suffix.size());
    const std::string text = lines[0].substr(prefix.size(), lines[0].size() - prefix.size() - suffix.size());
    EXPECT_EQ(lines[0].substr(prefix.size() + text.size()), suffix);
    EXPECT_EQ(lines[1], text);
    EXPECT_EQ(text, "bad.jyx: 2.6-2.13: Undeclared variable or enumeration value 'nowhere'.");
}

// An include that does not open names the including file and the directive's line, also
// in a file that is itself included; the main file's own open error has no place.
TEST_F(ProgramEntry, AMissingIncludeIsNamedAtItsDirective) {
    fs::create_directories(jobs / "sub");
    writeFile(jobs / "top.jyx", "G0 X1\n#include \"nosuch.jyx\"\n");
    writeFile(jobs / "outer.jyx", "G0 X1\n#include \"sub/mid.jyx\"\n");
    writeFile(jobs / "sub" / "mid.jyx", "G1 X2\n\n#include <deeper.jyx>\n");
    const std::pair<std::string, std::string> cases[] = {
        {"top.jyx", "top.jyx: 2.1-2.22: Can not open file '" + searchPath() + "nosuch.jyx'\n"},
        {"outer.jyx", searchPath() + "sub/mid.jyx: 3.1-3.22: Can not open file 'deeper.jyx'\n"},
        {"absent.jyx", "?: Can not open file 'absent.jyx'\n"},
    };
    for (const auto& [file, err] : cases) {
        ChildRun r = run({"nif=null", "searchpath=" + searchPath(), "file=" + file});
        EXPECT_EQ(r.exitCode, 1) << file;
        EXPECT_EQ(r.err, err) << file;
        EXPECT_EQ(r.out, "");
    }
}

// Only a regular file is read: a FIFO nobody writes, named as the main file, in an include
// or in a runfile call, is refused without waiting on it, with its name as opened and the
// place that named it (the main file has none, as when it is missing), and the run ends
// with code 1. Should an open wait on the FIFO again, its writer comes once the patience
// for a hung child has passed and the first run that waited is named.
TEST_F(ProgramEntry, AFifoIsRefusedAtOnceWhereverItIsNamed) {
    ASSERT_EQ(::mkfifo((jobs / "p.nc").c_str(), 0600), 0);
    writeFile(jobs / "inc.jyx", "G1 X1 F600\n#include \"p.nc\"\n");
    writeFile(jobs / "run.jyx", "G1 X1 F600\n{runfile('p.nc');}\nG1 X2\n");
    const std::string refused = "File '" + searchPath() + "p.nc' is not a regular file";
    const std::string runError = "run.jyx: 2.2-2.17: " + refused;
    const std::pair<std::string, std::string> cases[] = {
        {"p.nc", "?: " + refused + "\n"},
        {searchPath() + "p.nc", "?: " + refused + "\n"},
        {"inc.jyx", "inc.jyx: 2.1-2.16: " + refused + "\n"},
        {"run.jyx", "[error] run.jyx: " + runError + "\n[error] Stackmachine run.jyx error (" + runError +
                        "). Stopping controller.\n"},
    };
    const std::string fifo = (jobs / "p.nc").string();
    for (const auto& [file, err] : cases) {
        SCOPED_TRACE(file);
        const test::FifoDeadline deadline(fifo, kChildPatience);
        const ChildRun r = finish(spawn({"nif=null", "searchpath=" + searchPath(), "file=" + file}, "fifo"));
        // A run that waited once would wait in every case after it: the first one is enough.
        ASSERT_FALSE(deadline.readerWaited()) << "the run waited on the FIFO";
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(r.err, err);
        EXPECT_EQ(r.out, "");
    }
    // Nor does secEncrypt wait for the FIFO's writer, and it writes nothing.
    const test::FifoDeadline deadline(fifo, kChildPatience);
    const ChildRun r = finish(spawn({"secEncrypt=" + fifo}, "fifo"));
    EXPECT_FALSE(deadline.readerWaited()) << "secEncrypt waited on the FIFO";
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "?: File '" + fifo + "' is not a regular file\n");
    EXPECT_FALSE(fs::exists(jobs / "p.nc.e"));
}

// A run error fails the run once it has ended: the same lines as ever, exit code 1 (and,
// with the preview, no page). A clean run ends with 0, its page whole.
TEST_F(ProgramEntry, ARunErrorEndsTheRunWithCodeOne) {
    writeFile(jobs / "div.jyx", "{VAR a : INT := 0; END_VAR print(1 / a);}\n");
    writeFile(jobs / "ok.jyx", "G1 X1 F600\n{print(7);}\n");
    const std::string error = "div.jyx: 1.34-1.39: Division by zero";
    for (const std::string nif : {"null", "html"}) {
        SCOPED_TRACE(nif);
        const ChildRun failed = run({"nif=" + nif, "searchpath=" + searchPath(), "file=div.jyx"});
        EXPECT_EQ(failed.exitCode, 1);
        EXPECT_EQ(failed.err, "[error] div.jyx: " + error + "\n[error] Stackmachine div.jyx error (" + error +
                                  "). Stopping controller.\n");
        EXPECT_FALSE(fs::exists(work / "div.jyx.html"));

        const ChildRun clean = run({"nif=" + nif, "searchpath=" + searchPath(), "file=ok.jyx"});
        EXPECT_EQ(clean.exitCode, 0);
        EXPECT_EQ(clean.err, "");
        EXPECT_EQ(clean.out, "7");
        EXPECT_EQ(fs::exists(work / "ok.jyx.html"), nif == "html");
    }
    const std::string page = readFile(work / "ok.jyx.html");
    EXPECT_EQ(page.rfind(previewPageHead(), 0), 0u);
    EXPECT_EQ(page.substr(page.size() - kPreviewPageEnd.size()), kPreviewPageEnd);
    EXPECT_NE(page.find("<div class='jyxline' id='jyxline_0'>G1&nbsp;X1&nbsp;F600&nbsp;</div>"), std::string::npos);
    EXPECT_FALSE(fs::exists(work / "ok.jyx.html.tmp"));
}

// A page asked for that cannot be written: its error line and exit code 1, and no file.
TEST_F(ProgramEntry, APreviewPageThatCannotBeWrittenFailsTheRun) {
    writeFile(jobs / "sub" / "a.jyx", "G1 X100 F600\n");
    writeFile(jobs / "a.jyx", "G1 X100 F600\n");
    const std::vector<std::string> words = {"nif=html", "searchpath=" + searchPath()};
    const auto withFile = [&](const char* file) {
        std::vector<std::string> all = words;
        all.push_back(std::string("file=") + file);
        return all;
    };
    // The page goes beside the name as given, below the working directory, which has no "sub".
    const ChildRun missing = run(withFile("sub/a.jyx"));
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_EQ(missing.err, "[error] Can not write preview page 'sub/a.jyx.html': No such file or directory\n");

    // A file-size limit cuts the page short: the write fails, as the program ignores the
    // signal that would end it there, and the earlier page stays. The shell's unit for the
    // limit is 512 or 1024 bytes; either way the page is longer.
    writeFile(work / "a.jyx.html", "earlier");
    std::vector<std::string> limited = {"-c", "ulimit -f 4 && exec \"$0\" \"$@\"", vordashExecutable()};
    for (const std::string& word : withFile("a.jyx")) limited.push_back(word);
    const ChildRun cut = finish(spawnProgram("/bin/sh", limited, "limited"));
    EXPECT_EQ(cut.exitCode, 1);
    EXPECT_EQ(cut.err, "[error] Can not write preview page 'a.jyx.html': File too large\n");
    EXPECT_TRUE(sameBytes(readFile(work / "a.jyx.html"), "earlier"));
    fs::remove(work / "a.jyx.html");
    EXPECT_TRUE(fs::is_empty(work)) << "neither the page nor its temporary file";

    // A working directory that cannot be written (the superuser writes anyway).
    if (::geteuid() != 0) {
        fs::permissions(work, fs::perms::owner_read | fs::perms::owner_exec);
        const ChildRun locked = run(withFile("a.jyx"));
        fs::permissions(work, fs::perms::owner_all);
        EXPECT_EQ(locked.exitCode, 1);
        EXPECT_EQ(locked.err, "[error] Can not write preview page 'a.jyx.html': Permission denied\n");
    }
    EXPECT_TRUE(fs::is_empty(work));
}

TEST_F(ProgramEntry, WithoutSearchPathFilesAreFoundInTheDataDirectory) {
    writeFile(root / "data" / "bad.jyx", "G1 X=nowhere\n");
    ChildRun r = run({"nif=null", "file=bad.jyx"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err.rfind("[error] Stackmachine bad.jyx error (", 0), 0u) << r.err;
}

TEST_F(ProgramEntry, TheLogFileIsTruncatedOrAppended) {
    writeFile(jobs / "bad.jyx", "G1 X=nowhere\n");
    const std::string log = (root / "x.log").string();
    const std::vector<std::string> words = {"nif=null", "searchpath=" + searchPath(), "file=bad.jyx", "logFile=" + log};
    run(words);
    const std::string once = readFile(log);
    EXPECT_EQ(once.rfind("[error] Stackmachine bad.jyx error (", 0), 0u) << once;
    run(words);
    EXPECT_EQ(readFile(log), once);
    std::vector<std::string> appending = words;
    appending.push_back("logFileAppend");
    run(appending);
    EXPECT_EQ(readFile(log), once + once);
}

TEST_F(ProgramEntry, TheEventLogHearsTheStartUpAndLaterOnlyWithLogWin) {
    writeFile(jobs / "bad.jyx", "G1 X=nowhere\n");
    ASSERT_EQ(run({"registrySave", "nif=null", "searchpath=" + searchPath()}).exitCode, 0);
    const fs::path events = root / "events.log";
    fs::remove(events); // the save's own lines

    run({"registryLoad", "file=bad.jyx"});
    std::vector<std::string> lines = linesOf(readFile(events));
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], "4 [info] Loading parameter searchpath='" + searchPath() + "' from registry");
    for (const std::string& line : lines) EXPECT_EQ(line.find("Stackmachine"), std::string::npos) << line;

    fs::remove(events);
    run({"registryLoad", "file=bad.jyx", "logWin"});
    lines = linesOf(readFile(events));
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back().rfind("1 [error] Stackmachine bad.jyx error (", 0), 0u) << lines.back();
}

TEST_F(ProgramEntry, SecEncryptWritesTheScrambledSource) {
    const std::string plain = "G1 X1\nG1 X=nowhere\n";
    writeFile(work / "p.jyx", plain);
    ChildRun r = run({"secEncrypt=p.jyx"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.err, "");
    ASSERT_TRUE(fs::exists(work / "p.jyx.e"));
    const std::string scrambled = readFile(work / "p.jyx.e");
    EXPECT_EQ(scrambled.find("nowhere"), std::string::npos);

    // The scrambled file fails exactly where the plain one does, under its own name.
    ChildRun plainRun = run({"nif=null", "searchpath=" + work.string(), "file=p.jyx"});
    ChildRun scrambledRun = run({"nif=null", "searchpath=" + work.string(), "file=p.jyx.e"});
    EXPECT_EQ(scrambledRun.exitCode, plainRun.exitCode);
    EXPECT_EQ(linesOf(plainRun.err).back(), "p.jyx: 2.6-2.13: Undeclared variable or enumeration value 'nowhere'.");
    EXPECT_EQ(linesOf(scrambledRun.err).back(),
              "p.jyx.e: 2.6-2.13: Undeclared variable or enumeration value 'nowhere'.");
}

// ---- runs that need a successful compile ------------------------------------------------

TEST_F(ProgramEntry, NullRunsQuietlyAndHtmlWritesThePage) {
    writeFile(jobs / "ok.jyx", "G1 X10 F600\nG2 I5\n");
    ChildRun quiet = run({"nif=null", "searchpath=" + searchPath(), "file=ok.jyx"});
    EXPECT_EQ(quiet.exitCode, 0);
    EXPECT_EQ(quiet.out, "");
    EXPECT_FALSE(fs::exists(work / "ok.jyx.html"));

    ChildRun page = run({"nif=html", "searchpath=" + searchPath(), "file=ok.jyx"});
    EXPECT_EQ(page.exitCode, 0) << page.err;
    EXPECT_EQ(page.out, "");
    const std::string html = readFile(work / "ok.jyx.html");
    EXPECT_NE(html.find("G2&nbsp;I5"), std::string::npos);
}

// One of two channels fails: the run still fails.
TEST_F(ProgramEntry, ARunErrorInTheSecondFileEndsWithCodeOne) {
    writeFile(jobs / "a.jyx", "G1 X1 F600\n");
    // A circle whose end does not lie on it fails when it runs.
    writeFile(jobs / "b.jyx", "G1 X0 F600\nG2 X30 I5\n");
    ChildRun r = run({"nif=null", "searchpath=" + searchPath(), "file=a.jyx,,b.jyx"});
    EXPECT_EQ(r.exitCode, 1) << r.err;
    int stackmachineLines = 0;
    for (const std::string& line : linesOf(r.err))
        stackmachineLines += line.rfind("[error] Stackmachine b.jyx error (", 0) == 0 ? 1 : 0;
    EXPECT_EQ(stackmachineLines, 1) << r.err;
}

TEST_F(ProgramEntry, TheDisableMaskReachesEveryChannel) {
    writeFile(jobs / "s.jyx", "/0 G1 X1 F600\n/32 G1 X2\n/63 G1 X3\n");
    auto suppressed = [&](const std::string& mask) {
        ChildRun r = run({"nif=null", "searchpath=" + searchPath(), "file=s.jyx,s.jyx", "debugGCode", "logStderr",
                     "disablemask=" + mask});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        int n = 0;
        for (const std::string& line : linesOf(r.err)) n += line == "[debugGCode] Execution supressed by disablebit";
        return n;
    };
    EXPECT_EQ(suppressed("-1"), 6);
    EXPECT_EQ(suppressed("4294967296"), 2);
    EXPECT_EQ(suppressed("0"), 0);
}


TEST(SearchPaths, PiecesEndInASeparator) {
    struct Case {
        std::string value;
        std::vector<std::string> paths;
    };
    const Case cases[] = {
        {"C:\\jobs;/srv/x/;", {"C:\\jobs/", "/srv/x/"}},
        {";x", {"/", "x/"}},
        {"C:\\a;D:\\b\\;", {"C:\\a/", "D:\\b\\"}},
        {"a;;b", {"a/", "/", "b/"}},
        {";", {"/"}},
        {"", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(splitSearchPath(c.value), c.paths) << c.value;
}

TEST(FileList, EmptyPiecesAreDropped) {
    EXPECT_EQ(splitFileList("a.jyx,,b.jyx"), (std::vector<std::string>{"a.jyx", "b.jyx"}));
    EXPECT_EQ(splitFileList(",a.jyx,"), std::vector<std::string>{"a.jyx"});
    EXPECT_EQ(splitFileList("C:\\jobs\\p.jyx"), std::vector<std::string>{"C:\\jobs\\p.jyx"});
    EXPECT_TRUE(splitFileList(",,").empty());
}

class RParameters : public test::ProgramTest {};

TEST_F(RParameters, OnePerTaskBelow900AndOneForAllFrom900) {
    Controller controller;
    test::FakeKernel kernel(controller);
    std::vector<std::unique_ptr<Stackmachine>> machines;
    std::vector<ControllerTask*> tasks;
    for (int i = 0; i < 3; ++i) {
        machines.push_back(std::make_unique<Stackmachine>());
        tasks.push_back(controller.taskAdd(machines.back().get(), "t" + std::to_string(i)));
    }
    declareRParameters(controller, tasks);
    EXPECT_EQ(controller.memoryShared.size(), 2800);

    // The cell a task's machine finds for a name, and the one its compile declares.
    struct Case {
        size_t task;
        const char* name;
        int64_t cell; // -1: no R-parameter
    };
    static constexpr Case kCases[] = {
        {0, "r0", 0},      {2, "r7", 23},      {1, "r899", 899 * 3 + 1}, {0, "r900", 2700},
        {1, "r901", 2701}, {2, "r999", 2799},  {0, "r1000", -1},         {0, "r07", -1},
        {0, "r", -1},      {0, "R5", -1},      {0, "r-1", -1},           {0, "r5x", -1},
        {0, "x5", -1},     {0, "r99999999999", -1},
    };
    for (const Case& c : kCases) {
        ControllerTask* task = tasks[c.task];
        EXPECT_EQ(task->machine->globalAddress(c.name), c.cell < 0 ? -1 : Stackmachine::kSharedBase + c.cell)
            << c.name;
        const HostVariables externals = controller.sharedVariablesOf(task);
        ASSERT_NE(externals.range, nullptr);
        EXPECT_TRUE(externals.list.empty());
        ASSERT_EQ(externals.range->numberOf(c.name) >= 0, c.cell >= 0) << c.name;
        if (c.cell < 0) continue;
        const std::unique_ptr<Variable> variable = externals.range->make(c.name);
        EXPECT_EQ(variable->name(), c.name);
        EXPECT_EQ(variable->offset(), c.cell) << c.name;
        EXPECT_EQ(variable->type(), typeLreal);
        EXPECT_EQ(variable->flags(), flagBit(VariableFlags::HOST_DECLARED));
        EXPECT_EQ(variable->memory(), &controller.memoryShared);
    }
    for (int64_t cell = 0; cell < controller.memoryShared.size(); ++cell)
        ASSERT_EQ(tasks[0]->machine->loadF64(Stackmachine::kSharedBase + cell), 0.0) << cell;

    // Declared again for two tasks: the layout follows the new count.
    controller.taskRemove(tasks[2]);
    tasks.pop_back();
    declareRParameters(controller, tasks);
    EXPECT_EQ(controller.memoryShared.size(), 1900);
    EXPECT_EQ(tasks[1]->machine->globalAddress("r7"), Stackmachine::kSharedBase + 15);
    EXPECT_EQ(tasks[0]->machine->globalAddress("r900"), Stackmachine::kSharedBase + 1800);

    for (ControllerTask* task : tasks) controller.taskRemove(task);
}

} // namespace
} // namespace Karsto
