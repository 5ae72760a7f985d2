// End-to-end runs of the built vordash (nif=nc2) and kernelsim around the router: an
// impostor of the user server and notices sent by a port, a socket planted at the
// default place, router paths that can never work, and the router at its descriptor
// limit. Each run the kernel survives ends with its clean session (nc2_mill.ksim: the
// program loaded and started, its golden records, UNREGISTER ending vordash with 0).

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <iostream>
#include <map>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "host/zel/vek_router.h"
#include "host/zel/vek_socket.h"
#include "host/zel/zel_sync.h"
#include "program_entry_test_support.h"
#include "support/scoped_env.h"

namespace Karsto {
namespace {

using namespace entry_test;

const std::string kMillScripts = VORDASH_TEST_DATA_DIR "/programs/kernel/";
const std::string kStopped = "[info] Stopping JYX interpreter";

size_t linesEqual(const std::string& text, const std::string& line) {
    const std::vector<std::string> lines = linesOf(text);
    return static_cast<size_t>(std::count(lines.begin(), lines.end(), line));
}

// How long each thread of the process has been runnable so far, on a processor or waiting
// for one, in nanoseconds (the scheduler's own count, /proc/<pid>/task/<tid>/schedstat),
// by thread id; empty where the kernel keeps no such count.
std::map<std::string, long long> runnableTimes(pid_t pid) {
    std::map<std::string, long long> times;
    std::error_code error;
    for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
        std::istringstream fields(readFile(task.path() / "schedstat"));
        long long running = 0;
        long long waiting = 0;
        if (fields >> running >> waiting) times[task.path().filename().string()] = running + waiting;
    }
    return times;
}

class RouterEndToEnd : public ProgramEntry {
protected:
    // nc2_mill.ksim (its golden records beside it) with the steps inserted after the
    // first line that begins with `after`. Every wait of the kernel is given the test's
    // patience: a deadline that frees it from a vordash that hangs, never one that judges
    // how long a step took.
    fs::path millScript(const std::string& after = "", const std::vector<std::string>& inserted = {}) {
        const std::string timeout = "timeout " + std::to_string(std::chrono::milliseconds(kChildPatience).count());
        std::string script;
        for (const std::string& line : linesOf(readFile(kMillScripts + "nc2_mill.ksim"))) {
            script += line.rfind("timeout ", 0) == 0 ? timeout : line;
            script += "\n";
            if (!after.empty() && line.rfind(after, 0) == 0)
                for (const std::string& step : inserted) script += step + "\n";
        }
        fs::copy_file(kMillScripts + "nc2_mill.expected", root / "nc2_mill.expected",
                      fs::copy_options::overwrite_existing);
        writeFile(root / "mill.ksim", script);
        return root / "mill.ksim";
    }
    // kernelsim on the script, its router listening; at the default place when the
    // router path is empty.
    Child kernelsim(const fs::path& script, const std::string& router, const std::vector<std::string>& extra = {}) {
        std::vector<std::string> words;
        if (!router.empty()) words = {"--router", router};
        words.push_back(script.string());
        const Child sim = spawnProgram(kernelsimExecutable(), words, "kernelsim", extra);
        EXPECT_TRUE(waitForOut(sim, "kernelsim: router at ")) << excerpt(readFile(sim.err));
        return sim;
    }
    Child userServer(const std::vector<std::string>& extra = {}) {
        writeFile(root / "drive" / "jobs" / "part.jyx", "G0 X5 Y5\nG1 X20 F300\nM30\n");
        std::vector<std::string> environment = {"VORDASH_DRIVE_ROOT=" + (root / "drive").string()};
        environment.insert(environment.end(), extra.begin(), extra.end());
        return spawn({"nif=nc2", "logStderr"}, "nc2", environment);
    }
    // The kernel's session passed and ended vordash; what vordash wrote.
    std::string expectCleanSession(const Child& sim, const Child& program) {
        const ChildRun kernel = finish(sim);
        EXPECT_EQ(kernel.exitCode, 0) << excerpt(kernel.err) << "\n--- vordash:\n" << excerpt(readFile(program.err));
        const ChildRun r = finish(program);
        EXPECT_EQ(r.exitCode, 0) << excerpt(r.err);
        EXPECT_FALSE(linesOf(r.err).empty());
        if (!linesOf(r.err).empty()) {
            EXPECT_EQ(linesOf(r.err).back(), kStopped) << excerpt(r.err);
        }
        return r.err;
    }
};

// A port that takes the user server's name (on port 1) is refused and the look-up keeps
// answering vordash; the notices a port sends to vordash's ports never arrive. The kernel's
// session afterwards is clean and vordash never lost its connection.
TEST_F(RouterEndToEnd, AnImpostorAndForgedNoticesLeaveTheSessionClean) {
    // The kernel waits for the test's marker, then looks the user server up again.
    const Child sim = kernelsim(millScript("await-port 11600", {"lookup AttacksDone", "lookup UserSrv_Vordash"}),
                                routerPath().string());
    const Child program = userServer();
    const test::ScopedEnv router("VORDASH_VEK_ROUTER", routerPath().c_str());
    CZelSync attacker(0, 1, nullptr);
    ASSERT_TRUE(attacker.VekIsConnected());
    const VekAddr link{vekLocalNetId(), 11600};
    const auto deadline = std::chrono::steady_clock::now() + kChildPatience;
    char name[kZelDeviceNameSize];
    ZelVersion version;
    while (attacker.ZelSyncReadDeviceInfoReq(link, name, version) != 0) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline)
            << excerpt(readFile(sim.err)) << excerpt(readFile(program.err));
        std::this_thread::sleep_for(std::chrono::milliseconds(20)); // polling, bounded above
    }
    VekAddr userServer;
    ASSERT_EQ(attacker.VekSyncFindPort("UserSrv_Vordash", userServer), 0u);

    CZelSync impostor(0, 0, "UserSrv_Vordash");
    EXPECT_EQ(impostor.VekConnect(1, 4096, 80), 0);
    for (const VekAddr& target : {userServer, link}) {
        for (uint16_t notice : {251, 252}) {
            VekHead head;
            attacker.VekMakeHead(head, notice, 0, target, 0, 0, 0);
            VekCmd answer;
            ASSERT_EQ(attacker.VekSyncRequest(VekCmd(head, {}), answer), 0u);
            EXPECT_EQ(answer.head().errorCode, 0x7F01u) << notice << " to " << target.port;
        }
    }
    VekAddr found;
    ASSERT_EQ(attacker.VekSyncFindPort("UserSrv_Vordash", found), 0u);
    EXPECT_EQ(found, userServer);
    CZelSync marker(0, 0, "AttacksDone");
    ASSERT_NE(marker.VekConnect(0, 4096, 80), 0);

    const std::string err = expectCleanSession(sim, program);
    EXPECT_EQ(err.find("[error]"), std::string::npos) << excerpt(err);
    const std::string routerLog = readFile(sim.err);
    EXPECT_EQ(std::count(routerLog.begin(), routerLog.end(), '\n'), 5) << excerpt(routerLog);
    EXPECT_NE(routerLog.find("[warning] Vek router: refused port 1 named 'UserSrv_Vordash' to process " +
                             std::to_string(::getpid()) + ": the name is held by port " +
                             std::to_string(userServer.port) + " 'UserSrv_Vordash' (process " +
                             std::to_string(program.pid) + ")\n"),
              std::string::npos)
        << excerpt(routerLog);
}

// A router socket at the default place that another user could have put there (or that
// others may write) is refused with one line, however long vordash waits; kernelsim at the
// same default place is then found, and its session is clean.
TEST_F(RouterEndToEnd, ASocketPlantedAtTheDefaultPlaceIsRefusedAndTheOwnRouterFound) {
    const fs::path run = socketDirectory() / "run";
    fs::create_directories(run);
    fs::permissions(run, fs::perms::owner_all, fs::perm_options::replace);
    const std::string socket = (run / "vordash-vek.sock").string();
    const std::vector<std::string> defaultPlace = {"VORDASH_VEK_ROUTER=", "XDG_RUNTIME_DIR=" + run.string()};
    std::string refusal;
    Child program;
    {
        VekRouter planted(socket);
        if (::geteuid() == 0) {
            ASSERT_EQ(::chown(socket.c_str(), 65534, 65534), 0);
            refusal = "the socket belongs to user 65534, not to this user or root";
        } else {
            ASSERT_EQ(::chmod(socket.c_str(), 0666), 0);
            refusal = "group or others may write the socket (mode 0666)";
        }
        refusal = "[error] Vek router: refused '" + socket + "': " + refusal;
        program = userServer(defaultPlace);
        ASSERT_TRUE(waitForErr(program, refusal)) << excerpt(readFile(program.err));
        // vordash tries every 500 ms meanwhile.
        std::this_thread::sleep_for(std::chrono::milliseconds(1600));
    }
    const Child sim = kernelsim(millScript(), "", defaultPlace);
    EXPECT_NE(readFile(sim.out).find("kernelsim: router at " + socket + "\n"), std::string::npos);
    const std::string err = expectCleanSession(sim, program);
    EXPECT_EQ(linesEqual(err, refusal), 1u) << excerpt(err);
}

struct HopelessPath {
    const char* name;
    // Both given the test's socket directory.
    std::string (*path)(const fs::path& directory);
    std::string (*reason)(const fs::path& directory, const std::string& path);
    bool mendable; // the directory can be made meanwhile
};

// gtest prints a case, and CTest names it, by its name rather than its bytes.
void PrintTo(const HopelessPath& hopeless, std::ostream* out) { *out << hopeless.name; }

class RouterPathEndToEnd : public RouterEndToEnd, public ::testing::WithParamInterface<HopelessPath> {};

// A router path that can never work is said once while vordash keeps trying; where
// trying can help, the router once there is found.
TEST_P(RouterPathEndToEnd, IsSaidOnce) {
    const HopelessPath& hopeless = GetParam();
    const std::string path = hopeless.path(socketDirectory());
    const std::string line =
        "[error] Vek router: cannot use '" + path + "': " + hopeless.reason(socketDirectory(), path);
    const Child program = userServer({"VORDASH_VEK_ROUTER=" + path});
    ASSERT_TRUE(waitForErr(program, line)) << excerpt(readFile(program.err));
    std::this_thread::sleep_for(std::chrono::milliseconds(1600));
    std::string err;
    if (hopeless.mendable) {
        fs::create_directories(fs::path(path).parent_path());
        err = expectCleanSession(kernelsim(millScript(), path), program);
    } else {
        ::kill(program.pid, SIGTERM);
        const ChildRun r = finish(program);
        EXPECT_EQ(r.exitCode, 0);
        err = r.err;
    }
    EXPECT_EQ(linesEqual(err, line), 1u) << excerpt(err);
    const std::vector<std::string> lines = linesOf(err);
    const auto isError = [](const std::string& l) { return l.rfind("[error]", 0) == 0; };
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(), isError), 1) << excerpt(err);
}

INSTANTIATE_TEST_SUITE_P(
    Paths, RouterPathEndToEnd,
    ::testing::Values(
        HopelessPath{"TooLong",
                     [](const fs::path& directory) { return (directory / std::string(200, 'x')).string(); },
                     [](const fs::path&, const std::string& path) {
                         return "a socket path has at most 107 bytes, this one " + std::to_string(path.size());
                     },
                     false},
        HopelessPath{"InAMissingDirectory",
                     [](const fs::path& directory) { return (directory / "missing" / "r.sock").string(); },
                     [](const fs::path& directory, const std::string&) {
                         return "directory '" + (directory / "missing").string() + "' does not exist";
                     },
                     true}),
    [](const ::testing::TestParamInfo<HopelessPath>& each) { return std::string(each.param.name); });

// Connections that hold every descriptor kernelsim may open: the router says so once and
// idles, new connections wait, and once the holders leave the waiting vordash is served
// and the session is clean.
TEST_F(RouterEndToEnd, AtItsDescriptorLimitTheRouterIdlesAndServesOnceDescriptorsFree) {
    constexpr rlim_t kLimit = 64;
    const fs::path script = millScript();
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit lowered = saved;
    lowered.rlim_cur = kLimit;
    // The child starts with the lowered limit; this process gets its own back at once.
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
    const Child sim = spawnProgram(kernelsimExecutable(), {"--router", routerPath().string(), script.string()},
                                   "kernelsim");
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
    ASSERT_TRUE(waitForOut(sim, "kernelsim: router at ")) << excerpt(readFile(sim.err));
    {
        // The undefined-behaviour sanitizer looks at a type through a pipe the first time it
        // meets it, and at the limit it would take the object for none at all: so, while
        // descriptors are free, a line of the router's (the log's file stream) and an answer
        // of the kernel's port (its receiving thread, which may not have run yet on busy
        // processors).
        const test::ScopedEnv router("VORDASH_VEK_ROUTER", routerPath().c_str());
        CZelSync warning(0, 1, nullptr);
        const VekAddr kernelPort{vekLocalNetId(), 500};
        VekHead head;
        warning.VekMakeHead(head, 252, 0, kernelPort, 0, 0, 0);
        VekCmd answer;
        ASSERT_EQ(warning.VekSyncRequest(VekCmd(head, {}), answer), 0u);
        char name[kZelDeviceNameSize];
        ZelVersion version;
        EXPECT_EQ(warning.ZelSyncReadDeviceInfoReq(kernelPort, name, version), zelCode(ZelError::notSupported));
    }

    sockaddr_un address;
    ASSERT_TRUE(VekSocket::makeAddress(routerPath().string(), address));
    std::vector<int> holders;
    for (rlim_t i = 0; i < kLimit + 32; ++i) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        ASSERT_GE(fd, 0);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            ::close(fd); // the queue of waiting connections is full
            break;
        }
        holders.push_back(fd);
    }
    const std::string exhausted = "[error] Vek router: cannot accept connections at '" + routerPath().string() +
                                  "': Too many open files; they wait until a connection ends";
    ASSERT_TRUE(waitForErr(sim, exhausted)) << excerpt(readFile(sim.err));
    const Child program = userServer();

    // A router that retried at once would never sleep: its thread would be runnable the
    // whole time, however busy the processors are and however long the look takes. One
    // that idles is runnable only for its short wake-ups, even under a sanitizer.
    const std::map<std::string, long long> before = runnableTimes(sim.pid);
    const auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const std::map<std::string, long long> after = runnableTimes(sim.pid);
    const long long elapsed =
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count();
    if (before.empty()) std::cout << "[ NOTE     ] no scheduler counts here: the router's idling is not looked at\n";
    for (const auto& [thread, runnable] : after) {
        const auto earlier = before.find(thread);
        if (earlier == before.end()) continue;
        EXPECT_LT(runnable - earlier->second, elapsed / 2)
            << "thread " << thread << " was runnable most of the time with every descriptor held";
    }

    for (int fd : holders) ::close(fd);
    expectCleanSession(sim, program);
    EXPECT_EQ(linesEqual(readFile(sim.err), exhausted), 1u) << excerpt(readFile(sim.err));
}

} // namespace
} // namespace Karsto
