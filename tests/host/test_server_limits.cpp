// The built vordash as the nc2 user server at the limits a shell sets: a thread it cannot
// start (the seam VORDASH_THREAD_FAULT stands in for the user's process limit) and
// descriptors used up (ulimit -n). Each is said with its reason, never blamed on the
// router or the kernel, and the server goes on; a session that ends saves its tool data.

#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "program_entry_test_support.h"

namespace Karsto {
namespace {

using namespace entry_test;

const std::string kLimitScripts = VORDASH_TEST_DATA_DIR "/programs/kernel/";
const std::string kServerStopped = "[info] Stopping JYX interpreter";

size_t linesThatAre(const std::string& text, const std::string& line) {
    const std::vector<std::string> lines = linesOf(text);
    return static_cast<size_t>(std::count(lines.begin(), lines.end(), line));
}

// The undefined-behaviour sanitizer checks a dynamic type it meets first by probing
// memory through a pipe, two descriptors that a process at a descriptor limit of a few
// does not have: there it takes each such check for a fault and ends the run.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitizerNeedsDescriptors = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kSanitizerNeedsDescriptors = true;
#else
constexpr bool kSanitizerNeedsDescriptors = false;
#endif
#else
constexpr bool kSanitizerNeedsDescriptors = false;
#endif

class ServerLimits : public ProgramEntry {
protected:
    // kernelsim on the steps, its router at the test's place, every wait given the
    // test's patience: a deadline that frees it from a vordash that hangs.
    Child kernel(const std::vector<std::string>& steps) {
        std::string script = "timeout " + std::to_string(std::chrono::milliseconds(kChildPatience).count()) + "\n";
        for (const std::string& step : steps) script += step + "\n";
        writeFile(root / "limits.ksim", script);
        const Child sim =
            spawnProgram(kernelsimExecutable(), {"--router", routerPath().string(), (root / "limits.ksim").string()},
                         "kernelsim");
        EXPECT_TRUE(waitForOut(sim, "kernelsim: router at ")) << excerpt(readFile(sim.err));
        return sim;
    }
    // nc2_mill.ksim (the program loaded and run, its golden records, UNREGISTER) with the
    // steps inserted once the kernel has initialised the interpreter.
    std::vector<std::string> millSession(const std::vector<std::string>& inserted) {
        std::vector<std::string> steps;
        bool done = false;
        for (std::string line : linesOf(readFile(kLimitScripts + "nc2_mill.ksim"))) {
            if (line.rfind("timeout ", 0) == 0) continue;
            const size_t golden = line.find("nc2_mill.expected");
            if (golden != std::string::npos) line.replace(golden, 17, kLimitScripts + "nc2_mill.expected");
            steps.push_back(line);
            if (done || line.rfind("expect-words 2 1", 0) != 0) continue;
            steps.insert(steps.end(), inserted.begin(), inserted.end());
            done = true;
        }
        EXPECT_TRUE(done);
        return steps;
    }
    // vordash nif=nc2, under the shell's descriptor limit when one is given.
    Child userServer(int descriptorLimit, const std::vector<std::string>& extra = {}) {
        writeFile(root / "drive" / "jobs" / "part.jyx", "G0 X5 Y5\nG1 X20 F300\nM30\n");
        std::vector<std::string> environment = {"VORDASH_DRIVE_ROOT=" + (root / "drive").string()};
        environment.insert(environment.end(), extra.begin(), extra.end());
        if (descriptorLimit == 0) return spawn({"nif=nc2", "logStderr"}, "nc2", environment);
        // exec: the shell's process becomes vordash, so the test signals and reaps vordash.
        const std::string script = "ulimit -n " + std::to_string(descriptorLimit) + " && exec \"$0\" nif=nc2 logStderr";
        return spawnProgram("/bin/sh", {"-c", script, vordashExecutable()}, "nc2", environment);
    }
    std::string noDescriptorLine() const {
        return "cannot connect to '" + routerPath().string() + "': Too many open files";
    }
};

// The refusal log cannot start the thread that writes its counts: that is said once, the
// count is written where it is counted (here by the link's stop), the kernel's session
// runs on to its end, and the channel saves its tool data.
TEST_F(ServerLimits, WithoutTheRefusalLogsThreadTheServerAnswersGoesOnAndSavesItsToolData) {
    const Child sim = kernel(millSession({"peer intruder 40002", "as intruder", "write user 4 0 -> 0x7F01",
                                          "write user 4 0 -> 0x7F01", "write user 4 0 -> 0x7F01", "as kernel"}));
    const Child program = userServer(0, {"VORDASH_THREAD_FAULT=refusal-log"});
    const ChildRun k = finish(sim);
    const ChildRun r = finish(program);
    EXPECT_EQ(k.exitCode, 0) << excerpt(k.err) << "\n--- vordash:\n" << excerpt(r.err);
    EXPECT_EQ(r.exitCode, 0) << excerpt(r.err);
    ASSERT_FALSE(linesOf(r.err).empty());
    EXPECT_EQ(linesOf(r.err).back(), kServerStopped) << excerpt(r.err);
    EXPECT_EQ(linesThatAre(r.err, "[error] Refusal counts: cannot start their thread: Resource temporarily "
                                  "unavailable; each count is written with its port's next refusal after its "
                                  "second, or when the link stops"),
              1u)
        << excerpt(r.err);
    // The first refusal's own line, the others counted: the lines account for all three.
    size_t refused = 0;
    for (const std::string& line : linesOf(r.err)) {
        if (line.find(" from port 40002 refused") != std::string::npos) ++refused;
        if (line.rfind("[error] Port 40002: ", 0) == 0) refused += std::stoul(line.substr(20));
    }
    EXPECT_EQ(refused, 3u) << excerpt(r.err);
    EXPECT_EQ(r.err.find("terminate"), std::string::npos) << excerpt(r.err);
    EXPECT_EQ(linesOf(readFile(root / "data" / "2.WZ")).size(), 255u) << "the channel's tool data saved";
}

// With one descriptor left, which the link's client holds from the start, the user server
// cannot make a socket for the router: one line says so with its reason, and the server
// goes on trying as it does for a missing router, until a signal ends it.
TEST_F(ServerLimits, AtFourDescriptorsTheServerSaysWhyItCannotConnectAndWaits) {
    if (kSanitizerNeedsDescriptors) GTEST_SKIP() << "the sanitizer's type checks need descriptors a run at the limit lacks";
    const Child sim = kernel({"hold " + std::to_string(std::chrono::milliseconds(kChildPatience).count())});
    const Child program = userServer(4);
    const std::string line = "[error] Vek router: " + noDescriptorLine();
    ASSERT_TRUE(waitForErr(program, line)) << excerpt(readFile(program.err));
    ASSERT_EQ(::kill(program.pid, SIGTERM), 0);
    const ChildRun r = finish(program);
    EXPECT_EQ(r.exitCode, 0) << excerpt(r.err);
    EXPECT_EQ(linesThatAre(r.err, line), 1u) << excerpt(r.err);
    ASSERT_FALSE(linesOf(r.err).empty());
    EXPECT_EQ(linesOf(r.err).back(), kServerStopped) << excerpt(r.err);
    end(sim);
}

// With two descriptors left the user server connects, but the link's server cannot: the
// kernel's INIT is refused with the process's own reason, not "the router refused port
// 11600", and the next request (UNREGISTER) is served.
TEST_F(ServerLimits, AtFiveDescriptorsTheLinksStartFailsWithItsOwnReason) {
    if (kSanitizerNeedsDescriptors) GTEST_SKIP() << "the sanitizer's type checks need descriptors a run at the limit lacks";
    const Child sim = kernel({"lookup UserSrv_Vordash", "write user 1 0 -> 0", "write user 2 0 -> 0x700",
                              "write user 3 0 -> 0"});
    const Child program = userServer(5);
    const ChildRun k = finish(sim);
    const ChildRun r = finish(program);
    EXPECT_EQ(k.exitCode, 0) << excerpt(k.err) << "\n--- vordash:\n" << excerpt(r.err);
    EXPECT_EQ(r.exitCode, 0) << excerpt(r.err);
    EXPECT_EQ(linesThatAre(r.err, "[error] ControllerNc2Zel: Error starting kernelinterface: Error connecting to VEK "
                                  "router: " + noDescriptorLine()),
              1u)
        << excerpt(r.err);
    EXPECT_EQ(r.err.find("refused port 11600"), std::string::npos) << excerpt(r.err);
    EXPECT_EQ(r.err.find("is held by"), std::string::npos) << excerpt(r.err);
}

} // namespace
} // namespace Karsto
