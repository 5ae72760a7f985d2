// End-to-end runs with the NC kernel: the built vordash and the built kernelsim as child
// processes, talking over Unix-domain sockets through the router kernelsim hosts in the
// test's directory. kernelsim plays the kernel from a script under tests/programs/kernel
// and exits 0 when every step passed within its deadline.

#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "host/service_test_support.h"
#include "host/zel/zel_sync.h"
#include "program_entry_test_support.h"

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
        EXPECT_TRUE(waitForOut(sim, "kernelsim: router at ")) << readFile(sim.err);
        return sim;
    }
    // The script's result, with both sides' output when it failed.
    void expectPassed(const Child& sim, const Child& program) {
        const ChildRun r = finish(sim);
        EXPECT_EQ(r.exitCode, 0) << r.err << "\n--- vordash:\n" << readFile(program.err);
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
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(linesOf(r.err).back(), "[info] Stopping JYX interpreter");
}

// Steps of nc2_mill.ksim, to bring vordash into a phase and keep the kernel there.
const std::vector<std::string> kLookup = {"timeout 10000", "channel 2 Mill 65536 0", "group 6 2 0 G6 2 0",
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
        script += "hold 20000\n";
        const fs::path path = root / (tag + ".ksim");
        writeFile(path, script);
        const Child sim = spawnProgram(kernelsimExecutable(), {"--router", routerPath().string(), path.string()}, tag);
        EXPECT_TRUE(waitForOut(sim, "line " + std::to_string(steps.size()) + ": ok"))
            << readFile(sim.err) << readFile(sim.out);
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
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(countLines(r.err, kLostLine), 1u) << r.err;
    if (phase.programLine != nullptr) {
        EXPECT_EQ(countLines(r.err, phase.programLine), 1u) << r.err;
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

class SignalEnd : public KernelPhases, public ::testing::WithParamInterface<EndSignal> {};

// SIGTERM and SIGINT end the user server as an unregister does, within a second, with
// the kernel's tool write in the tool-data file.
TEST_P(SignalEnd, EndsAsOnUnregisterWritingTheToolData) {
    const EndSignal& end = GetParam();
    const Child program = userServer();
    const std::vector<std::string> toolWrite = {"write interp 0x2002 0x20100 u16:7 -> 0"};
    const Child sim = kernelHeldAfter(end.programRuns ? joined({kLookup, kInit, toolWrite, kRunning})
                                                      : joined({kLookup, kInit, toolWrite}),
                                      "held");
    const auto sent = std::chrono::steady_clock::now();
    ::kill(program.pid, end.signal);
    const ChildRun r = finish(program);
    const auto took = std::chrono::steady_clock::now() - sent;
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_LT(took, std::chrono::seconds(1));
    EXPECT_EQ(linesOf(r.err).back(), "[info] Stopping JYX interpreter") << r.err;
    EXPECT_EQ(r.err.find("[error]"), std::string::npos) << r.err;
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
        << refused.err;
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
    const std::vector<std::string> linkUp = {"timeout 10000", "channel 1 Lathe 65536 0", "group 3 2 0 G3 1 0",
                                             "await-port 11600", "command interp 0x401E -> 0", "expect-words 1 1",
                                             "read interp 0x2101 3 4 -> 0 i32:1"};
    std::string script;
    for (const std::string& step : linkUp) script += step + "\n";
    writeFile(root / "up.ksim", script + "hold 20000\n");
    // A kernel whose router is there before the 129, held once the link answered it.
    auto kernelWithLink = [&](const std::string& tag) {
        const Child sim = spawnProgram(kernelsimExecutable(), {"--router", routerPath().string(),
                                                                (root / "up.ksim").string()}, tag);
        EXPECT_TRUE(waitForOut(sim, "kernelsim: router at "));
        manager.control(129);
        EXPECT_TRUE(waitForOut(sim, "line " + std::to_string(linkUp.size()) + ": ok"))
            << readFile(sim.err) << readFile(program.err);
        return sim;
    };
    endKernel(kernelWithLink("first"), SIGKILL);
    ASSERT_TRUE(waitForErr(program, kLostLine));
    const Child second = kernelWithLink("second");
    manager.control(1);
    const ChildRun r = finish(program);
    endKernel(second, SIGKILL);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(countLines(r.err, kLostLine), 1u) << r.err;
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
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.err.find("[debugController] ControllerNc2Service::ctrlHandler initsrv\n"), std::string::npos);
    EXPECT_EQ(linesOf(r.err).back(), "[info] Stop JYX-Interpreter service");
}

} // namespace
} // namespace Karsto
