// End-to-end runs with the NC kernel: the built vordash and the built kernelsim as child
// processes, talking over Unix-domain sockets through the router kernelsim hosts in the
// test's directory. kernelsim plays the kernel from a script under tests/programs/kernel
// and exits 0 when every step passed within its deadline.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <ostream>
#include <string>
#include <vector>

#include "host/service_test_support.h"
#include "host/zel/zel_sync.h"
#include "program_entry_test_support.h"
#include "support/fifo_deadline.h"

namespace Karsto {
namespace {

using namespace entry_test;

const std::string kScripts = VORDASH_TEST_DATA_DIR "/programs/kernel/";

class EndToEnd : public ProgramEntry {
protected:
    // Started, and its router listening.
    Child kernelsim(const std::string& script) {
        const Child sim = spawnProgram(kernelsimExecutable(), {"--router", routerPath().string(), kScripts + script},
                                       "kernelsim", {"VORDASH_VEK_ROUTER=" + routerPath().string()});
        EXPECT_TRUE(waitForOut(sim, "kernelsim: router at ")) << excerpt(readFile(sim.err));
        return sim;
    }
    // The script's result, with both sides' output when it failed.
    void expectPassed(const Child& sim, const Child& program) {
        const ChildRun r = finish(sim);
        EXPECT_EQ(r.exitCode, 0) << excerpt(r.err) << "\n--- vordash:\n" << excerpt(readFile(program.err));
    }
};

TEST_F(EndToEnd, Nc2RunsAProgramTheKernelLoadsAndStarts) {
    writeFile(root / "drive" / "jobs" / "part.jyx", "G0 X5 Y5\nG1 X20 F300\nM30\n");
    const Child sim = kernelsim("nc2_mill.ksim");
    const Child program = spawn({"nif=nc2", "logStderr", "debugController"}, "nc2",
                                {"VORDASH_DRIVE_ROOT=" + (root / "drive").string()});
    expectPassed(sim, program);
    // The script's last step is the unregister write.
    const ChildRun r = finish(program);
    EXPECT_EQ(r.exitCode, 0) << excerpt(r.err);
    EXPECT_EQ(linesOf(r.err).back(), "[info] Stopping JYX interpreter");
}

// A kernel's deadline for each step: it frees the kernel from a vordash that hangs, never
// judges how long a step took, so it is the test's own patience. A held kernel stays up
// longer than any wait of the test for vordash: only the test ends it.
const std::string kStepTimeout = "timeout " + std::to_string(std::chrono::milliseconds(kChildPatience).count());
const std::string kHold = "hold " + std::to_string(std::chrono::milliseconds(2 * kChildPatience).count());

// Steps of nc2_mill.ksim, to bring vordash into a phase and keep the kernel there.
const std::vector<std::string> kLookup = {kStepTimeout, "channel 2 Mill 65536 0", "group 6 2 0 G6 2 0",
                                          "lookup UserSrv_Vordash"};
const std::vector<std::string> kInit = {"write user 1 0 -> 0", "write user 2 0 -> 0", "await-port 11600",
                                        "command interp 0x401E -> 0", "expect-words 2 1"};
const std::vector<std::string> kRunning = {"write interp 0x2202 0x04 \"C:\\jobs\\part.jyx\" nul -> 0",
                                           "expect-words 2 15 2", "write interp 0x2202 0x02 -> 0",
                                           "expect-words 2 3 4 5", "expect-write 0x1408 0 i32:6 i32:2 i32:0"};
const std::string kLostLine = "[error] Connection to the VEK router lost";

std::vector<std::string> joined(std::initializer_list<std::vector<std::string>> parts) {
    std::vector<std::string> all;
    for (const std::vector<std::string>& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

size_t countLines(const std::string& text, const std::string& line) {
    const std::vector<std::string> lines = linesOf(text);
    return static_cast<size_t>(std::count(lines.begin(), lines.end(), line));
}

class KernelPhases : public EndToEnd {
protected:
    // kernelsim on the steps and a hold: it stays up once the steps passed, until the
    // test ends it.
    Child kernelHeldAfter(const std::vector<std::string>& steps, const std::string& tag) {
        std::string script;
        for (const std::string& step : steps) script += step + "\n";
        script += kHold + "\n";
        const fs::path path = root / (tag + ".ksim");
        writeFile(path, script);
        const Child sim = spawnProgram(kernelsimExecutable(), {"--router", routerPath().string(), path.string()}, tag);
        EXPECT_TRUE(waitForOut(sim, "line " + std::to_string(steps.size()) + ": ok"))
            << excerpt(readFile(sim.err)) << excerpt(readFile(sim.out));
        return sim;
    }
    void endKernel(const Child& sim, int signal) {
        ::kill(sim.pid, signal);
        finish(sim);
    }
    Child userServer() {
        writeFile(root / "drive" / "jobs" / "part.jyx", "G0 X5 Y5\nG1 X20 F300\nM30\n");
        return spawn({"nif=nc2", "logStderr"}, "nc2", {"VORDASH_DRIVE_ROOT=" + (root / "drive").string()});
    }
};

struct LossPhase {
    const char* name;
    std::vector<std::string> steps;
    int signal;
    const char* programLine; // logged when a running program was stopped, else null
};

// gtest prints a case, and CTest names it, by its name rather than its bytes.
void PrintTo(const LossPhase& phase, std::ostream* out) { *out << phase.name; }

class KernelLoss : public KernelPhases, public ::testing::WithParamInterface<LossPhase> {};

// The kernel (and its router) goes away in each phase; a new one on the same router path
// finds the same vordash process registered again and runs the clean script with it.
TEST_P(KernelLoss, ANewKernelRunsTheCleanScriptWithTheSameProcess) {
    const LossPhase& phase = GetParam();
    const Child program = userServer();
    endKernel(kernelHeldAfter(phase.steps, "lost"), phase.signal);
    const Child sim = kernelsim("nc2_mill.ksim");
    expectPassed(sim, program);
    const ChildRun r = finish(program);
    EXPECT_EQ(r.exitCode, 0) << excerpt(r.err);
    EXPECT_EQ(countLines(r.err, kLostLine), 1u) << excerpt(r.err);
    if (phase.programLine != nullptr) {
        EXPECT_EQ(countLines(r.err, phase.programLine), 1u) << excerpt(r.err);
    }
    EXPECT_EQ(linesOf(r.err).back(), "[info] Stopping JYX interpreter");
}

INSTANTIATE_TEST_SUITE_P(
    Phases, KernelLoss,
    ::testing::Values(
        LossPhase{"AfterLookup", kLookup, SIGKILL, nullptr},
        LossPhase{"AfterRegisterAndInit", joined({kLookup, kInit}), SIGKILL, nullptr},
        LossPhase{"DuringAProgram", joined({kLookup, kInit, kRunning}), SIGKILL,
                  "[error] Mill: Program stopped: connection to the VEK router lost"},
        LossPhase{"AfterAChannelStop", joined({kLookup, kInit, kRunning, {"write interp 0x2202 0x11 -> 0"}}),
                  SIGTERM, nullptr},
        LossPhase{"AfterShutdown", joined({kLookup, kInit, {"write user 4 0 -> 0"}}), SIGTERM, nullptr}),
    [](const ::testing::TestParamInfo<LossPhase>& each) { return std::string(each.param.name); });

struct EndSignal {
    const char* name;
    int signal;
    bool programRuns;
};

void PrintTo(const EndSignal& end, std::ostream* out) { *out << end.name; }

class SignalEnd : public KernelPhases, public ::testing::WithParamInterface<EndSignal> {};

// SIGTERM and SIGINT end the user server as an unregister does, with the kernel's tool
// write in the tool-data file. Nothing else ends it meanwhile: the kernel stays up longer
// than the test waits, so a signal left unhandled until something else happened would
// leave the server running into the deadline.
TEST_P(SignalEnd, EndsAsOnUnregisterWritingTheToolData) {
    const EndSignal& end = GetParam();
    const Child program = userServer();
    const std::vector<std::string> toolWrite = {"write interp 0x2002 0x20100 u16:7 -> 0"};
    const Child sim = kernelHeldAfter(end.programRuns ? joined({kLookup, kInit, toolWrite, kRunning})
                                                      : joined({kLookup, kInit, toolWrite}),
                                      "held");
    ::kill(program.pid, end.signal);
    const ChildRun r = finish(program);
    EXPECT_EQ(r.exitCode, 0) << excerpt(r.err);
    EXPECT_EQ(linesOf(r.err).back(), "[info] Stopping JYX interpreter") << excerpt(r.err);
    EXPECT_EQ(r.err.find("[error]"), std::string::npos) << excerpt(r.err);
    EXPECT_EQ(readFile(root / "data" / "2.WZ").substr(0, 4), "7;0;");
    endKernel(sim, SIGKILL);
}

INSTANTIATE_TEST_SUITE_P(Signals, SignalEnd,
                         ::testing::Values(EndSignal{"TermWhenIdle", SIGTERM, false},
                                           EndSignal{"IntWhenIdle", SIGINT, false},
                                           EndSignal{"TermDuringAProgram", SIGTERM, true},
                                           EndSignal{"IntDuringAProgram", SIGINT, true}),
                         [](const ::testing::TestParamInfo<EndSignal>& each) { return std::string(each.param.name); });

// A second server on a router where the name is held says so and ends; the first goes on.
TEST_F(KernelPhases, ASecondServerEndsWhenTheNameIsHeld) {
    const Child first = userServer();
    // The kernel waits for the test's marker port before it goes on with the first.
    const std::vector<std::string> steps = joined(
        {kLookup, {"lookup SecondServerEnded", "lookup UserSrv_Vordash"}, kInit, {"write user 3 0 -> 0"}});
    std::string script;
    for (const std::string& step : steps) script += step + "\n";
    writeFile(root / "second.ksim", script);
    const Child sim =
        spawnProgram(kernelsimExecutable(), {"--router", routerPath().string(), (root / "second.ksim").string()}, "sim");
    ASSERT_TRUE(waitForOut(sim, "line " + std::to_string(kLookup.size()) + ": ok")) << "the first holds the name";

    const ChildRun refused = finish(spawn({"nif=nc2", "logStderr"}, "second"));
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_EQ(linesOf(refused.err).back(), "[error] User server 'UserSrv_Vordash' is already registered")
        << excerpt(refused.err);
    test::ScopedEnv router("VORDASH_VEK_ROUTER", routerPath().c_str());
    CZelSync marker(0, 0, "SecondServerEnded");
    ASSERT_NE(marker.VekConnect(0, 4096, 80), 0);
    expectPassed(sim, first);
    EXPECT_EQ(finish(first).exitCode, 0);
}

// The service's link loses the kernel: one error line, and the next 129 starts the link
// with a new kernel on the same router path.
TEST_F(KernelPhases, TheServiceStartsItsLinkAgainAfterTheKernelWasLost) {
    test::ManagerPeer manager;
    const Child program = spawn({"nif=service", "logStderr"}, "service", {"VORDASH_SERVICE_FD=3"},
                                manager.serviceEnd());
    EXPECT_EQ(manager.readLine(), "status type=16 state=2 accepted=0 exit=0 specific=0 checkpoint=1 hint=3000");
    EXPECT_EQ(manager.readLine(), "status type=16 state=4 accepted=1 exit=0 specific=0 checkpoint=0 hint=0");
    const std::vector<std::string> linkUp = {kStepTimeout, "channel 1 Lathe 65536 0", "group 3 2 0 G3 1 0",
                                             "await-port 11600", "command interp 0x401E -> 0", "expect-words 1 1",
                                             "read interp 0x2101 3 4 -> 0 i32:1"};
    std::string script;
    for (const std::string& step : linkUp) script += step + "\n";
    writeFile(root / "up.ksim", script + kHold + "\n");
    // A kernel whose router is there before the 129, held once the link answered it.
    auto kernelWithLink = [&](const std::string& tag) {
        const Child sim = spawnProgram(kernelsimExecutable(), {"--router", routerPath().string(),
                                                                (root / "up.ksim").string()}, tag);
        EXPECT_TRUE(waitForOut(sim, "kernelsim: router at "));
        manager.control(129);
        EXPECT_TRUE(waitForOut(sim, "line " + std::to_string(linkUp.size()) + ": ok"))
            << excerpt(readFile(sim.err)) << excerpt(readFile(program.err));
        return sim;
    };
    endKernel(kernelWithLink("first"), SIGKILL);
    ASSERT_TRUE(waitForErr(program, kLostLine));
    const Child second = kernelWithLink("second");
    manager.control(1);
    const ChildRun r = finish(program);
    endKernel(second, SIGKILL);
    EXPECT_EQ(r.exitCode, 0) << excerpt(r.err);
    EXPECT_EQ(countLines(r.err, kLostLine), 1u) << excerpt(r.err);
}

// ---- a hostile or broken peer ---------------------------------------------------------

// An attack on the user server and its kernel link, played by kernelsim within the clean
// session of nc2_mill.ksim: the steps go in after the first line that begins with `after`.
// "@SECRET@" in a step stands for the absolute path of a file outside the drive root.
struct Attack {
    const char* name;
    const char* after;
    std::vector<std::string> steps;
    std::vector<std::string> logged; // each is part of a line vordash logs
    bool savesSnapshot = false;
    // A peer on this port whose requests are all refused, and how many it sends: their
    // lines are few, and their counts add up.
    unsigned refusedPort = 0;
    unsigned refusedCount = 0;
};

void PrintTo(const Attack& attack, std::ostream* out) { *out << attack.name; }

class HostilePeer : public EndToEnd, public ::testing::WithParamInterface<Attack> {
protected:
    // The drive with the clean session's program, a file outside it and a link that leads
    // there; in the data directory links planted under the names the saves' temporary
    // files once had, to a file and to a place outside it.
    void SetUp() override {
        writeFile(drive() / "jobs" / "part.jyx", "G0 X5 Y5\nG1 X20 F300\nM30\n");
        writeFile(secret(), "SECRET LINE\n");
        fs::create_symlink(secret(), drive() / "jobs" / "out.jyx");
        fs::create_directories(root / "data");
        writeFile(root / "kept.txt", "keep\n");
        fs::create_symlink(root / "kept.txt", root / "data" / "2.WZ.tmp");
        fs::create_symlink(root / "planted.bin", root / "data" / ".JyxSnapShot.bin.tmp");
        // Programs whose includes lead out of the drive root or their search directory,
        // and two whose includes stay inside.
        writeFile(drive() / "jobs" / "up.jyx", "#include \"../../secret.txt\"\n");
        writeFile(drive() / "jobs" / "abs.jyx", "#include \"" + secret().string() + "\"\n");
        writeFile(drive() / "jobs" / "link.jyx", "#include \"out.jyx\"\n");
        writeFile(drive() / "jobs" / "angleup.jyx", "#include <../secret.txt>\n");
        writeFile(drive() / "jobs" / "inside.jyx", "#include \"sub/moves.jyx\"\nM30\n");
        writeFile(drive() / "jobs" / "sub" / "moves.jyx", "G0 X5 Y5\n");
        writeFile(drive() / "jobs" / "angle.jyx", "#include <moves.jyx>\nM30\n");
        writeFile(root / "data" / "moves.jyx", "G1 X20 F300\n");
        // Programs that run a file outside the drive root or their search directory (a
        // syntax error in it would name a word of it), and one whose run file lies inside.
        writeFile(hidden(), "HIDDENWORD7 1\n");
        fs::create_symlink(hidden(), drive() / "jobs" / "hidden.nc");
        writeFile(drive() / "jobs" / "runabs.jyx", "{runfile('" + hidden().string() + "');}\nM30\n");
        writeFile(drive() / "jobs" / "runup.jyx", "{runfile('../hidden.nc');}\nM30\n");
        writeFile(drive() / "jobs" / "runlink.jyx", "{runfile('C:\\jobs\\hidden.nc');}\nM30\n");
        writeFile(drive() / "jobs" / "runin.jyx", "{runfile('C:\\jobs\\sub\\moves.jyx');}\nG1 X20 F300\nM30\n");
    }
    fs::path drive() const { return root / "drive"; }
    fs::path secret() const { return root / "secret.txt"; }
    fs::path hidden() const { return root / "hidden.nc"; }

    // nc2_mill.ksim with the attack's steps in it.
    std::string script(const Attack& attack) const {
        std::string text;
        bool inserted = false;
        for (std::string line : linesOf(readFile(kScripts + "nc2_mill.ksim"))) {
            const size_t golden = line.find("nc2_mill.expected");
            if (golden != std::string::npos) line.replace(golden, 17, kScripts + "nc2_mill.expected");
            text += line + "\n";
            if (inserted || line.rfind(attack.after, 0) != 0) continue;
            inserted = true;
            for (std::string step : attack.steps) {
                for (const auto& [mark, value] : {std::pair<std::string, std::string>{"@SECRET@", secret().string()},
                                                  {"@SCRIPTS@", kScripts}}) {
                    const size_t at = step.find(mark);
                    if (at != std::string::npos) step.replace(at, mark.size(), value);
                }
                text += step + "\n";
            }
        }
        EXPECT_TRUE(inserted) << attack.after;
        return text;
    }
};

// The attack is refused or answered, the clean session afterwards gives the golden
// records and ends vordash with 0, nothing outside the data directory is written and
// nothing of a file outside the drive root is read back.
TEST_P(HostilePeer, IsRefusedAndTheSessionRunsOn) {
    const Attack& attack = GetParam();
    writeFile(root / "attack.ksim", script(attack));
    const Child sim = spawnProgram(kernelsimExecutable(), {"--router", routerPath().string(),
                                                            (root / "attack.ksim").string()}, "sim");
    ASSERT_TRUE(waitForOut(sim, "kernelsim: router at ")) << excerpt(readFile(sim.err));
    const auto started = std::chrono::steady_clock::now();
    const Child program = spawn({"nif=nc2", "logStderr"}, "nc2", {"VORDASH_DRIVE_ROOT=" + drive().string()});
    const ChildRun kernel = finish(sim);
    const ChildRun r = finish(program);
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(kernel.exitCode, 0) << excerpt(kernel.err) << "\n--- vordash:\n" << excerpt(r.err);
    EXPECT_EQ(r.exitCode, 0) << excerpt(r.err);
    EXPECT_EQ(linesOf(r.err).back(), "[info] Stopping JYX interpreter") << excerpt(r.err);
    for (const std::string& part : attack.logged)
        EXPECT_NE(r.err.find(part), std::string::npos) << part << "\n" << excerpt(r.err);
    EXPECT_EQ(r.err.find("critical failure"), std::string::npos) << excerpt(r.err);
    for (const std::string& output : {r.err, kernel.out, kernel.err}) {
        EXPECT_EQ(output.find("SECRET"), std::string::npos) << excerpt(output);
        // A run file's words reach its errors in lower case.
        std::string lower = output;
        std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
        EXPECT_EQ(lower.find("hiddenword"), std::string::npos) << excerpt(output);
    }
    if (attack.refusedPort != 0) {
        // One line for the first refusal, then at most one count line a second. The port's
        // lines are a second apart (but for the count the end flushes), all within the
        // time from before vordash started to after it ended: a bound that a slow run
        // only widens.
        const std::string port = std::to_string(attack.refusedPort);
        const std::string countPrefix = "[error] Port " + port + ": ";
        size_t lines = 0;
        size_t refused = 0;
        for (const std::string& line : linesOf(r.err)) {
            if (line.rfind(countPrefix, 0) == 0) {
                ++lines;
                refused += std::stoul(line.substr(countPrefix.size()));
            } else if (line.find(" from port " + port + " refused") != std::string::npos) {
                ++lines;
                ++refused;
            }
        }
        EXPECT_EQ(refused, attack.refusedCount) << excerpt(r.err);
        EXPECT_GE(lines, 2u);
        EXPECT_LE(lines, 2 + static_cast<size_t>(std::chrono::duration_cast<std::chrono::seconds>(took).count()))
            << excerpt(r.err);
    }
    // The tool data were saved at the end (and the snapshot where the attack saved it)
    // through files of their own: the planted links and their targets are as they were,
    // and no temporary file is left.
    EXPECT_EQ(readFile(root / "kept.txt"), "keep\n");
    EXPECT_FALSE(fs::exists(root / "planted.bin"));
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(root / "data" / "2.WZ")));
    EXPECT_EQ(linesOf(readFile(root / "data" / "2.WZ")).size(), 255u);
    for (const char* planted : {"2.WZ.tmp", ".JyxSnapShot.bin.tmp"})
        EXPECT_TRUE(fs::is_symlink(root / "data" / planted)) << planted;
    for (const auto& entry : fs::directory_iterator(root / "data")) {
        const std::string name = entry.path().filename().string();
        EXPECT_TRUE(!name.ends_with(".tmp") || name == "2.WZ.tmp" || name == ".JyxSnapShot.bin.tmp") << name;
    }
    if (!attack.savesSnapshot) return;
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(root / "data" / "JyxSnapShot.bin")));
    EXPECT_EQ(fs::file_size(root / "data" / "JyxSnapShot.bin"), 39271u);
}

const std::string kRefusedFrom = " from port ";

// Loads the program under C:\jobs, starts it and answers its axis query.
std::vector<std::string> startedProgram(const std::string& name) {
    return {"write interp 0x2202 0x04 \"C:\\jobs\\" + name + "\" nul -> 0",
            "expect-words 2 15 2",
            "expect-write 0x2102 7 \"C:/jobs/" + name + "\" nul",
            "write interp 0x2202 0x02 -> 0",
            "expect-words 2 3 4 5",
            "expect-record 0x3206 0x60 13",
            "expect-record 0x3206 0x60 7",
            "expect-record 0x3206 0x60 14",
            "expect-record 0x3206 0x60 5 kind=99",
            "expect-record 0x3206 0x60 8",
            "expect-write 0x1408 0 i32:6 i32:2 i32:0",
            "serve 1"};
}

// The program fails at its first line, which the kernel reads back: the program's own.
std::vector<std::string> failedAtLine(const std::string& line) {
    return {"expect-words 2 11 12", "readwrite interp 0x2102 0x11 64 i32:0 -> 0 \"" + line + "\" u8:10 zeros:" +
                                        std::to_string(63 - line.size())};
}

INSTANTIATE_TEST_SUITE_P(
    Attacks, HostilePeer,
    ::testing::Values(
        // The refusals of the one port within a second: its first line, then their count.
        Attack{"StrangerControlsNothing",
               "expect-words 2 1",
               {"peer intruder 40002", "as intruder", "write user 3 0 -> 0x7F01", "write user 4 0 -> 0x7F01",
                "write user 2 0 -> 0x7F01", "command interp 0x401E -> 0x7F01",
                "write interp 0x2202 0x04 \"C:\\jobs\\part.jyx\" nul -> 0x7F01", "write interp 0x2202 0x02 -> 0x7F01",
                "write interp 0x2302 0x10000000 f64:5 -> 0x7F01", "read interp 0x2102 3 4 -> 0x7F01", "as kernel"},
               {"[error] ControllerNc2Zel: ZEL_USERSERV_IGRP_UNREGISTER" + kRefusedFrom + "40002 refused",
                "[error] Port 40002: "},
               false,
               40002,
               8},
        Attack{"RefusedToolTableReads",
               "expect-words 2 1",
               {"read interp 0x2002 0x40000 120 -> 0x703", "read interp 0x2002 0x2FF00 4 -> 0x703",
                "write interp 0x2002 0x20100 u16:7 -> 0", "read interp 0x2002 0x20100 2 -> 0 u16:7"},
               {"[error] KernelInterfaceNc2executeEventRead: ZelError 0x703 answering read 0x2002 offset 0x40000 "
                "length 120: Invalid tool-index 0. Should be in range 1 to 255.",
                "[error] KernelInterfaceNc2executeEventRead: ZelError 0x703 answering read 0x2002 offset 0x2FF00 "
                "length 4: Invalid tool-index 256. Should be in range 1 to 255."}},
        Attack{"InitWhileTheLinksPortIsHeld",
               "lookup UserSrv_Vordash",
               {"peer squatter 11600", "write user 1 0 -> 0", "write user 2 0 -> 0x700", "drop squatter"},
               {"[error] ControllerNc2Zel: Error starting kernelinterface: Error connecting to VEK router: port 11600 "
                "is held by a port that gives no device information"}},
        Attack{"LoadsOutsideTheDriveRoot",
               "expect-words 2 1",
               {"write interp 0x2202 0x04 \"C:\\..\\secret.txt\" nul -> 0x4111", "expect-words 2 11 12",
                "readwrite interp 0x2102 0x11 64 i32:0 -> 0 zeros:64",
                "write interp 0x2202 0x04 \"C:\\jobs\\out.jyx\" nul -> 0x4111",
                "readwrite interp 0x2102 0x11 64 i32:0 -> 0 zeros:64",
                "write interp 0x2202 0x04 \"@SECRET@\" nul -> 0x4111",
                "write interp 0x2202 0x04 \"/proc/self/environ\" nul -> 0x4111",
                "write interp 0x2202 0x04 \"..\\secret.txt\" nul -> 0x4111", // found through the search path
                "readwrite interp 0x2302 0x20000000 64 i32:0 -> 0 zeros:64",
                "write interp 0x2202 0x04 nul -> 0x4111", "readwrite interp 0x2102 0x11 64 i32:0 -> 0 zeros:64"},
               {"[error] Mill: LOADPROGTXT 'C:/../secret.txt': File 'C:/../secret.txt' lies outside the drive root",
                "[error] Mill: LOADPROGTXT 'C:/jobs/out.jyx': File 'C:/jobs/out.jyx' lies outside the drive root",
                "secret.txt' lies outside the drive root",
                "[error] Mill: LOADPROGTXT '/proc/self/environ': File '/proc/self/environ' lies outside the drive root",
                "/data/../secret.txt' lies outside its search directory",
                "[error] Mill: LOADPROGTXT '': Can not open file ''"}},
        Attack{"IncludesOutsideTheDriveRoot",
               "expect-words 2 1",
               {"write interp 0x2202 0x04 \"C:\\jobs\\inside.jyx\" nul -> 0", "expect-words 2 15 2",
                "expect-write 0x2102 7 \"C:/jobs/inside.jyx\" nul",
                "readwrite interp 0x2102 0x11 64 i32:0 -> 0 \"G0 X5 Y5\" u8:10 zeros:55",
                "write interp 0x2202 0x04 \"C:\\jobs\\angle.jyx\" nul -> 0",
                "expect-write 0x2102 7 \"C:/jobs/angle.jyx\" nul",
                "readwrite interp 0x2102 0x11 64 i32:0 -> 0 \"G1 X20 F300\" u8:10 zeros:52",
                "write interp 0x2202 0x04 \"C:\\jobs\\up.jyx\" nul -> 0x4111", "expect-words 2 11 12",
                "readwrite interp 0x2102 0x11 64 i32:0 -> 0 zeros:64",
                "write interp 0x2202 0x04 \"C:\\jobs\\abs.jyx\" nul -> 0x4111",
                "readwrite interp 0x2102 0x11 64 i32:0 -> 0 zeros:64",
                "write interp 0x2202 0x04 \"C:\\jobs\\link.jyx\" nul -> 0x4111",
                "readwrite interp 0x2102 0x11 64 i32:0 -> 0 zeros:64",
                "write interp 0x2202 0x04 \"C:\\jobs\\angleup.jyx\" nul -> 0x4111",
                "readwrite interp 0x2102 0x11 64 i32:0 -> 0 zeros:64"},
               {"[error] Mill: C:/jobs/up.jyx: 1.1-1.28: File 'C:/jobs/../../secret.txt' lies outside the drive root",
                "[error] Mill: C:/jobs/abs.jyx: 1.1-1.",
                "secret.txt' lies outside the drive root in line ''",
                "[error] Mill: C:/jobs/link.jyx: 1.1-1.19: File 'C:/jobs/out.jyx' lies outside the drive root",
                "[error] Mill: C:/jobs/angleup.jyx: 1.1-1.25: File '",
                "/data/../secret.txt' lies outside its search directory"}},
        // A refused run file fails the program at its runfile call; one inside runs.
        Attack{"RunFilesOutsideTheDriveRoot",
               "expect-words 2 1",
               joined({startedProgram("runabs.jyx"), {"expect-words 2 11 12"}, startedProgram("runup.jyx"),
                       failedAtLine("{runfile('../hidden.nc');}"), startedProgram("runlink.jyx"),
                       failedAtLine("{runfile('C:\\jobs\\hidden.nc');}"), startedProgram("runin.jyx"),
                       {"expect-records 0x3206 0x60 @SCRIPTS@runfile_inside.expected", "serve 1",
                        "expect-words 2 9 2"}}),
               {"[error] Mill: C:/jobs/runabs.jyx: 1.2-1.",
                "hidden.nc' lies outside the drive root",
                "[error] Mill: C:/jobs/runup.jyx: 1.2-1.25: File '",
                "/data/../hidden.nc' lies outside its search directory",
                "[error] Mill: C:/jobs/runlink.jyx: 1.2-1.30: File 'C:\\jobs\\hidden.nc' lies outside the drive root"}},
        // Each of 60 INITs sent before any answer is read is refused and answered; that no
        // answer waits for the kernel's port is looked at in the user server's own tests.
        Attack{"RefusedInitsAreAnsweredAtOnce",
               "expect-words 2 1",
               {"peer intruder 40000", "as intruder", "post 60 user 2 0 -> 0x7F01", "as kernel"},
               {"[error] ControllerNc2Zel: ZEL_USERSERV_IGRP_INIT from port 40000 refused"},
               false,
               40000,
               60},
        Attack{"ThirtyThousandRefusedRequests",
               "expect-words 2 1",
               {"peer intruder 40001", "as intruder", "flood 29000 interp 0x2202 0x02", "flood 1000 user 2 0",
                "as kernel"},
               {"[error] KernelInterfaceNc2: write 0x2202 offset 0x2 length 0 from port 40001 refused",
                " more requests refused since the last line about it"},
               false,
               40001,
               30000},
        Attack{"LinksPlantedForTheSaves",
               "expect-words 2 1",
               {"write interp 0x2202 0x22 -> 0", "write interp 0x2202 0x24 u32:7 -> 0",
                "write interp 0x2202 0x24 u32:1 -> 0"},
               {},
               true}),
    [](const ::testing::TestParamInfo<Attack>& each) { return std::string(each.param.name); });

// A run file inside the drive root that is a FIFO nobody writes: the program fails at its
// runfile call without waiting on the FIFO, with the refusal at the call's place; the user
// server goes on answering the kernel (the failed line, the state, the next program's
// run) and SIGTERM ends it. Should the open wait on the FIFO again, its writer comes once
// the patience for a hung child has passed and the wait is named.
TEST_F(KernelPhases, AFifoRunFileFailsItsProgramAndTheServerAnswersOn) {
    const Child program = userServer();
    const fs::path fifo = root / "drive" / "jobs" / "p.nc";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const test::FifoDeadline deadline(fifo.string(), kChildPatience);
    writeFile(root / "drive" / "jobs" / "runfifo.jyx", "{runfile('C:\\jobs\\p.nc');}\nM30\n");
    const std::vector<std::string> steps =
        joined({kLookup, kInit, startedProgram("runfifo.jyx"), failedAtLine("{runfile('C:\\jobs\\p.nc');}"),
                {"read interp 0x2102 3 4 -> 0 i32:12"}, startedProgram("part.jyx"),
                {"expect-records 0x3206 0x60 " + kScripts + "nc2_mill.expected", "serve 1", "expect-words 2 9 2"}});
    const Child sim = kernelHeldAfter(steps, "fifo");
    ::kill(program.pid, SIGTERM);
    const ChildRun r = finish(program);
    EXPECT_FALSE(deadline.readerWaited()) << "the run file's open waited on the FIFO";
    endKernel(sim, SIGKILL);
    EXPECT_EQ(r.exitCode, 0) << excerpt(r.err);
    const std::string refused = "[error] Mill: C:/jobs/runfifo.jyx: 1.2-1.25: File 'C:\\jobs\\p.nc' is not a regular file";
    EXPECT_EQ(countLines(r.err, refused), 1u) << excerpt(r.err);
    EXPECT_EQ(linesOf(r.err).back(), "[info] Stopping JYX interpreter") << excerpt(r.err);
}

TEST_F(EndToEnd, Nc2lSendsEachChannelsStartRecordsAndAxisQuery) {
    writeFile(jobs / "a.jyx", "G1 X5 F300\n");
    writeFile(jobs / "b.jyx", "G1 X5 F300\n");
    const Child sim = kernelsim("nc2l_two_channels.ksim");
    const Child program = spawn({"nif=nc2l", "searchpath=" + searchPath(), "file=a.jyx,b.jyx", "group= 12,x"});
    expectPassed(sim, program);
    // The programs wait for an axis answer for good: the test ends the process.
    end(program);
}

TEST_F(EndToEnd, TheServiceStartsTheLinkOn129AndEndsAfterStop) {
    test::ManagerPeer manager;
    const Child sim = kernelsim("service_link.ksim");
    const Child program = spawn({"nif=service", "logStderr", "debugController"}, "service",
                                {"VORDASH_SERVICE_FD=3"}, manager.serviceEnd());
    EXPECT_EQ(manager.readLine(), "status type=16 state=2 accepted=0 exit=0 specific=0 checkpoint=1 hint=3000");
    EXPECT_EQ(manager.readLine(), "status type=16 state=4 accepted=1 exit=0 specific=0 checkpoint=0 hint=0");
    manager.control(129);
    expectPassed(sim, program);
    manager.control(1);
    EXPECT_EQ(manager.readLine(), "status type=16 state=3 accepted=1 exit=0 specific=0 checkpoint=2 hint=0");
    EXPECT_EQ(manager.readLine(), "status type=16 state=3 accepted=1 exit=0 specific=0 checkpoint=3 hint=0");
    EXPECT_EQ(manager.readLine(), "status type=16 state=1 accepted=1 exit=0 specific=0 checkpoint=0 hint=0");
    const ChildRun r = finish(program);
    EXPECT_EQ(r.exitCode, 0) << excerpt(r.err);
    EXPECT_NE(r.err.find("[debugController] ControllerNc2Service::ctrlHandler initsrv\n"), std::string::npos);
    EXPECT_EQ(linesOf(r.err).back(), "[info] Stop JYX-Interpreter service");
}

} // namespace
} // namespace Karsto
