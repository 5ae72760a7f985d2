// The data files of the built user server and service as users meet them: the tool data
// saved when they stop, with a data directory that cannot take them or a signal in the
// middle of the save, the snapshot saved on the kernel's request, and the snapshot and the
// registry's values where something that is no regular file stands under their names, the
// tool data and the snapshot where the server may not read what stands there. kernelsim
// plays the kernel from a script each test writes, on a router in the test's directory.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "core/file_save.h"
#include "gcode/snapshot_file.h"
#include "host/program_entry.h"
#include "program_entry_test_support.h"
#include "service_test_support.h"
#include "support/directory_names.h"
#include "support/fifo_deadline.h"

namespace Karsto::saved_data_test {
namespace {

using namespace entry_test;
using test::namesIn;

// Each step of the kernel waits at most this long: a guard against a hang, minutes off.
const std::string kStepTimeout = "timeout " + std::to_string(std::chrono::milliseconds(kChildPatience).count());

// The kernel brings the user server up with channel 2 "Mill" in group 6.
const std::vector<std::string> kServerUp = {
    kStepTimeout,
    "channel 2 Mill 65536 0",
    "group 6 2 0 G6 2 0",
    "lookup UserSrv_Vordash",
    "write user 1 0 -> 0", // REGISTER
    "write user 2 0 -> 0", // INIT: the kernel link starts
    "await-port 11600",
    "command interp 0x401E -> 0",
    "expect-words 2 1",
};
const std::string kUnregister = "write user 3 0 -> 0";
// The first tool's number, written into the channel's tool table.
std::string toolNumberWrite(int number) { return "write interp 0x2002 0x20100 u16:" + std::to_string(number) + " -> 0"; }
// A channel function of channel 2 with the snapshot's request record: 36 bytes, the mask
// of its sections at byte 32 (1 R-parameters, 2 zero offsets, 4 tools).
std::string snapshotRequest(int offset, uint32_t mask, const char* answer) {
    return "write interp 0x2202 " + std::to_string(offset) + " zeros:32 u32:" + std::to_string(mask) + " -> " + answer;
}
constexpr int kSaveSnapshot = 0x24;
constexpr int kLoadSnapshot = 0x25;

// A tool-data file with the first tool's number, all else zero.
std::string toolFile(int firstTool) {
    std::string text = std::to_string(firstTool) + ";0;0;0;0;0;0;0;0;0;0;0;0;0;0;0;\n";
    for (int line = 2; line <= 255; ++line) text += "0;0;0;0;0;0;0;0;0;0;0;0;0;0;0;0;\n";
    return text;
}

// How the data directory refuses a save: full, as a small disk mounted over it is (where
// a mount namespace can be had), or by the saves' fault injection, as if it were.
enum class NoRoom { fullDisk, injected };

class SavedDataFiles : public ProgramEntry {
protected:
    fs::path data() const { return root / "data"; }

    // kernelsim on the steps, its router listening. held: it stays up after the last step
    // until the test ends it.
    Child kernel(const std::vector<std::string>& steps, const std::string& tag, bool held = false) {
        std::string script;
        for (const std::string& step : steps) script += step + "\n";
        // Held past every guard: only the test ends it.
        if (held) script += "hold " + std::to_string(std::chrono::milliseconds(2 * kChildPatience).count()) + "\n";
        const fs::path path = root / (tag + ".ksim");
        writeFile(path, script);
        const Child sim = spawnAsChosen(kernelsimExecutable(), {"--router", routerPath().string(), path.string()}, tag);
        EXPECT_TRUE(waitForOut(sim, "kernelsim: router at ")) << readFile(sim.err);
        return sim;
    }
    // Whether the kernel passed its steps up to the line (one step a line); false at the deadline.
    static bool passedLine(const Child& sim, size_t line) {
        return waitForOut(sim, "line " + std::to_string(line) + ": ok");
    }
    // The script's result, with both sides' output when it failed.
    void expectPassed(const Child& sim, const Child& server) {
        const ChildRun r = finish(sim);
        EXPECT_EQ(r.exitCode, 0) << r.err << r.out << "\n--- vordash:\n" << readFile(server.err);
    }
    Child server(const std::string& tag, const std::vector<std::string>& extra = {}) {
        return spawnAsChosen(vordashExecutable(), {"nif=nc2", "logStderr"}, tag, extra);
    }
    // From here on kernel() and server() run as kOtherUser, who is given the data
    // directory and the router's (a router takes no peer of another user): the server
    // reads and writes only what that user may.
    void runAsOtherUser() {
        fs::create_directories(data());
        for (const fs::path& directory : {data(), socketDirectory()})
            ASSERT_EQ(::chown(directory.c_str(), kOtherUser, kOtherGroup), 0) << directory;
        otherUser_ = true;
    }

    // The user server with the files of seed() in its data directory and no room for any
    // save there. With a full disk, what the directory holds when the server has ended is
    // copied to dataAfter(), since the disk goes with the namespace.
    Child serverWithoutRoom(NoRoom way, const std::string& tag) {
        fs::create_directories(seedDirectory());
        fs::create_directories(data());
        if (way == NoRoom::injected) {
            fs::copy(seedDirectory(), data(), fs::copy_options::recursive);
            return server(tag, {std::string(kSaveFaultVariable) + "=write:28"});
        }
        const std::string script =
            "mount -t tmpfs -o size=64k tmpfs \"$2\" || exit 90; cp -a \"$3/.\" \"$2/\" || exit 91; "
            "head -c 1048576 /dev/zero > \"$2/fill\" 2>/dev/null; "
            "\"$1\" nif=nc2 logStderr; code=$?; "
            "rm -f \"$2/fill\"; mkdir -p \"$4\" && cp -a \"$2/.\" \"$4/\" || exit 92; exit $code";
        return spawnProgram("/usr/bin/unshare",
                            {"--mount", "/bin/sh", "-c", script, "sh", vordashExecutable(), data().string(),
                             seedDirectory().string(), (root / "data-after").string()},
                            tag);
    }
    void seed(const std::string& name, const std::string& text) { writeFile(seedDirectory() / name, text); }
    fs::path dataAfter(NoRoom way) const { return way == NoRoom::injected ? data() : root / "data-after"; }
    // A full disk where it can be had.
    static NoRoom noRoomHere() { return canMountPrivately() ? NoRoom::fullDisk : NoRoom::injected; }

    // The line of a save that found no room, the file named as the server names it.
    std::string noRoomLine(const std::string& file) const {
        return "Can not save file '" + (data() / file).string() + "': write of a temporary file in '" +
               data().string() + "' failed: No space left on device";
    }

private:
    fs::path seedDirectory() const { return root / "seed"; }
    Child spawnAsChosen(const std::string& program, const std::vector<std::string>& words, const std::string& tag,
                        const std::vector<std::string>& extra = {}) {
        if (!otherUser_) return spawnProgram(program, words, tag, extra);
        return spawnProgram("/usr/bin/setpriv", asOtherUser("", words, program), tag, extra);
    }

    bool otherUser_ = false;
};

// How many threads of the process take the signal when it is sent to the process: those
// that do not block it.
size_t threadsTakingSignal(pid_t pid, int signal) {
    size_t count = 0;
    std::error_code error;
    for (const fs::directory_entry& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
        for (const std::string& line : linesOf(readFile(task.path() / "status"))) {
            if (!line.starts_with("SigBlk:")) continue;
            const unsigned long long blocked = std::stoull(line.substr(std::strlen("SigBlk:")), nullptr, 16);
            if (((blocked >> (signal - 1)) & 1) == 0) ++count;
        }
    }
    return count;
}

size_t countLines(const std::string& text, const std::string& line) {
    size_t count = 0;
    for (const std::string& each : linesOf(text)) count += each == line ? 1 : 0;
    return count;
}

// The tool data of a channel the kernel changed cannot be saved when the server stops,
// whether the kernel unregisters it or a signal ends it: the error line names the file
// and the reason, the server's exit code says the data is lost, and the file from before
// stays as it was, with nothing beside it.
TEST_F(SavedDataFiles, ToolDataThatCannotBeSavedAtTheStopIsAnErrorAndFailsTheServer) {
    struct Stop {
        const char* name;
        int signal; // 0: the kernel unregisters the server
        NoRoom way;
    };
    const Stop stops[] = {
        {"unregister", 0, noRoomHere()},
        {"SIGTERM", SIGTERM, NoRoom::injected},
        {"SIGINT", SIGINT, NoRoom::injected},
    };
    std::vector<std::string> steps = kServerUp;
    steps.push_back(toolNumberWrite(7));
    std::vector<std::string> unregistering = steps;
    unregistering.push_back(kUnregister);
    const std::string errorLine = "[error] " + noRoomLine("2.WZ");
    for (const Stop& stop : stops) {
        SCOPED_TRACE(stop.name);
        fs::remove_all(data());
        fs::remove_all(root / "data-after");
        seed("2.WZ", toolFile(5));
        const Child sim = stop.signal == 0 ? kernel(unregistering, "kernel") : kernel(steps, "kernel", true);
        const Child program = serverWithoutRoom(stop.way, "server");
        if (stop.signal == 0) {
            expectPassed(sim, program);
        } else {
            // Once the tool write was answered, the server's table differs from its file.
            EXPECT_TRUE(passedLine(sim, steps.size())) << readFile(sim.err) << readFile(program.err);
            ::kill(program.pid, stop.signal);
        }
        const ChildRun r = finish(program);
        if (stop.signal != 0) end(sim);
        EXPECT_EQ(r.exitCode, 1) << r.err;
        EXPECT_EQ(countLines(r.err, errorLine), 1u) << r.err;
        EXPECT_EQ(namesIn(dataAfter(stop.way)), std::vector<std::string>{"2.WZ"});
        EXPECT_EQ(readFile(dataAfter(stop.way) / "2.WZ"), toolFile(5));
    }
}

// A signal that ends the user server or the service while it saves the tool data at its
// stop, where the file is written under a temporary name (forced, as on a file system
// without nameless files): the process ends by the signal, and the data directory holds
// the old tool data and nothing else. The save stops the process at its sync (a test
// seam), so that the signal comes in the middle of it. The thread that saves is the only
// one that takes the signal: its handler runs before the save goes on, whichever thread
// runs first after the stop, in every build.
TEST_F(SavedDataFiles, ASignalThatEndsAServerWhileItSavesTheToolDataLeavesTheOldFileAlone) {
    struct Stop {
        const char* mode;
        int signal;
    };
    const Stop stops[] = {{"nc2", SIGHUP}, {"nc2", SIGUSR1}, {"nc2", SIGALRM}, {"service", SIGHUP}};
    const std::string fault = std::string(kSaveFaultVariable) + "=named,sync:stop";
    for (const Stop& stop : stops) {
        SCOPED_TRACE(std::string(stop.mode) + " " + strsignal(stop.signal));
        fs::remove_all(data());
        writeFile(data() / "2.WZ", toolFile(5));
        std::vector<std::string> steps = kServerUp;
        steps.push_back(toolNumberWrite(7));
        Child program;
        Child sim;
        std::optional<test::ManagerPeer> manager;
        if (std::string(stop.mode) == "nc2") {
            steps.push_back(kUnregister);
            sim = kernel(steps, "kernel");
            program = server("server", {fault});
            expectPassed(sim, program);
        } else {
            // The service's link starts on the manager's 129; its stop (1) saves the data.
            manager.emplace();
            std::erase_if(steps, [](const std::string& step) {
                return step.starts_with("lookup") || step.starts_with("write user");
            });
            sim = kernel(steps, "kernel", true);
            program = spawn({"nif=service", "logStderr"}, "service", {fault, "VORDASH_SERVICE_FD=3"},
                            manager->serviceEnd());
            manager->control(129);
            EXPECT_TRUE(passedLine(sim, steps.size())) << readFile(sim.err) << readFile(program.err);
            manager->control(1);
        }
        ASSERT_TRUE(waitForStopped(program.pid)) << readFile(program.err);
        EXPECT_EQ(threadsTakingSignal(program.pid, stop.signal), 1u);
        const std::vector<std::string> saving = namesIn(data());
        ASSERT_EQ(saving.size(), 2u);
        EXPECT_TRUE(saving[1].starts_with("2.WZ.") && saving[1].ends_with(".tmp")) << saving[1];
        ::kill(program.pid, stop.signal);
        ::kill(program.pid, SIGCONT);
        const ChildRun r = finish(program);
        if (manager) end(sim);
        EXPECT_EQ(r.exitCode, 128 + stop.signal) << r.err;
        EXPECT_EQ(namesIn(data()), std::vector<std::string>{"2.WZ"});
        EXPECT_EQ(readFile(data() / "2.WZ"), toolFile(5));
    }
}

// The first SAVE SNAPSHOT of all, into a data directory without room, is answered as a
// failed save (0x700) and leaves no snapshot and nothing else: no empty snapshot is
// written first. Its mask keeps the R-parameters, read from no file at all.
TEST_F(SavedDataFiles, AFirstSnapshotSaveWithoutRoomLeavesNoFile) {
    const NoRoom way = noRoomHere();
    std::vector<std::string> steps = kServerUp;
    steps.push_back(snapshotRequest(kSaveSnapshot, 6, "0x700"));
    steps.push_back(kUnregister);
    const Child sim = kernel(steps, "kernel");
    const Child program = serverWithoutRoom(way, "server");
    expectPassed(sim, program);
    const ChildRun r = finish(program);
    EXPECT_EQ(countLines(r.err, "[error] Mill: SAVE SNAPSHOT: " + noRoomLine("JyxSnapShot.bin")), 1u) << r.err;
    // The tool data found no room either when the server stopped.
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_EQ(namesIn(dataAfter(way)), std::vector<std::string>{});
}

// LOAD SNAPSHOT finds a FIFO or a directory under the snapshot's name as it finds no file:
// the same answer and the same log, at once (a FIFO without a writer is never waited on),
// and what stands there is left alone.
TEST_F(SavedDataFiles, ASnapshotThatIsNoRegularFileLoadsAsAMissingOne) {
    const fs::path snapshot = data() / "JyxSnapShot.bin";
    struct Place {
        const char* name;
        std::function<void()> make;
        fs::file_type stands;
    };
    const Place places[] = {
        {"missing", [] {}, fs::file_type::not_found},
        {"FIFO", [&] { ASSERT_EQ(::mkfifo(snapshot.c_str(), 0600), 0); }, fs::file_type::fifo},
        {"directory", [&] { fs::create_directories(snapshot / "inner"); }, fs::file_type::directory},
    };
    std::vector<std::string> steps = kServerUp;
    steps.push_back(snapshotRequest(kLoadSnapshot, 7, "0x700"));
    steps.push_back(kUnregister);
    std::string missingLog;
    for (const Place& place : places) {
        SCOPED_TRACE(place.name);
        fs::remove_all(data());
        fs::create_directories(data());
        place.make();
        std::optional<test::FifoDeadline> deadline;
        if (place.stands == fs::file_type::fifo) deadline.emplace(snapshot.string(), test::kFifoPatience);
        const Child sim = kernel(steps, "kernel");
        const Child program = server("server");
        expectPassed(sim, program);
        const ChildRun r = finish(program);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        if (place.stands == fs::file_type::not_found) {
            missingLog = r.err;
            EXPECT_EQ(countLines(r.err, "[error] Mill: LOAD SNAPSHOT: File '" + snapshot.string() + "' not found!"), 1u)
                << r.err;
        } else {
            EXPECT_EQ(r.err, missingLog);
        }
        if (deadline) {
            EXPECT_FALSE(deadline->readerWaited()) << "the load waited on the FIFO";
        }
        EXPECT_EQ(fs::symlink_status(snapshot).type(), place.stands);
    }
}

// What stands under a data file's name that the server's user may not read: root's file
// of mode 0600, or a link whose target is gone (as one on a medium that is offline).
enum class Unreadable { othersFile, linkToNothing };

struct UnreadableCase {
    Unreadable kind;
    const char* name;
    const char* reason; // the system's, as the server names it
};
const UnreadableCase kUnreadable[] = {
    {Unreadable::othersFile, "another user's 0600 file", "Permission denied"},
    {Unreadable::linkToNothing, "a link whose target is gone", "No such file or directory"},
};

void placeUnreadable(Unreadable kind, const fs::path& at, const std::string& text) {
    fs::remove_all(at);
    switch (kind) {
    case Unreadable::othersFile:
        writeFile(at, text);
        ASSERT_EQ(::chmod(at.c_str(), 0600), 0);
        return;
    case Unreadable::linkToNothing:
        fs::create_symlink(at.parent_path().parent_path() / "offline" / at.filename(), at);
        return;
    }
}

// What stands under the name, to compare before and after: a link and its target, or a
// file's owner, group, mode, size and bytes (as their hash, for a short message).
std::string standing(const fs::path& path) {
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0) return "nothing";
    if (S_ISLNK(status.st_mode)) return "a link to " + fs::read_symlink(path).string();
    return std::to_string(status.st_uid) + ":" + std::to_string(status.st_gid) + " mode " +
           std::to_string(status.st_mode & 07777) + ", " + std::to_string(status.st_size) + " bytes, hash " +
           std::to_string(std::hash<std::string>()(readFile(path)));
}

// Tool data or a snapshot that stand under their names but cannot be read by the server's
// user are left as they were, and the run says so with a line that names the file and the
// reason. Tool data refuse the channel, as corrupt tool data do: the kernel's
// initialisation fails (0x4000), and the server goes on for the kernel to unregister it.
// A SAVE SNAPSHOT of the R-parameters alone, which would keep the file's other sections, is
// answered as a failed save (0x700), and a LOAD SNAPSHOT too; the tool data, which were not
// there, are saved at the stop.
TEST_F(SavedDataFiles, ToolDataAndASnapshotTheServerMayNotReadAreLeftAsTheyWere) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root, to run the server as another user";
    std::vector<std::string> refused = kServerUp;
    // No channel comes up, so none reports its state.
    std::erase(refused, "expect-words 2 1");
    std::replace(refused.begin(), refused.end(), std::string("command interp 0x401E -> 0"),
                 std::string("command interp 0x401E -> 0x4000"));
    refused.push_back(kUnregister);
    std::vector<std::string> snapshotRequests = kServerUp;
    snapshotRequests.push_back(snapshotRequest(kSaveSnapshot, 1, "0x700"));
    snapshotRequests.push_back(snapshotRequest(kLoadSnapshot, 7, "0x700"));
    snapshotRequests.push_back(kUnregister);
    SnapshotSections sections;
    for (int32_t i = 0; i < SnapshotFile::kRParameters; ++i) sections.rParameters.push_back(i + 0.5);
    for (int32_t i = 0; i < SnapshotFile::kZeroOffsets; ++i) sections.zeroOffsets.push_back(ZeroOffset{.x = i + 0.25});
    for (int32_t i = 0; i < SnapshotFile::kTools; ++i) sections.tools.push_back(ToolEntry{.number = 1000 + i});
    const std::string snapshot = SnapshotFile::encode(sections);
    ASSERT_EQ(snapshot.size(), 39271u);
    struct DataFile {
        const char* name;
        std::string text;
        const std::vector<std::string>& steps;
        std::vector<std::string> linesBefore; // each followed by the file's "cannot read" text
        std::vector<std::string> names;      // in the data directory afterwards
    };
    const DataFile files[] = {
        {"2.WZ", toolFile(5), refused, {"[error] Initialization of interpreter failed: ?: "}, {"2.WZ"}},
        {"JyxSnapShot.bin", snapshot, snapshotRequests,
         {"[error] Mill: SAVE SNAPSHOT: ", "[error] Mill: LOAD SNAPSHOT: "}, {"2.WZ", "JyxSnapShot.bin"}},
    };
    for (const DataFile& f : files) {
        for (const UnreadableCase& c : kUnreadable) {
            SCOPED_TRACE(std::string(f.name) + ", " + c.name);
            fs::remove_all(data());
            runAsOtherUser();
            const fs::path file = data() / f.name;
            placeUnreadable(c.kind, file, f.text);
            const std::string before = standing(file);
            const Child sim = kernel(f.steps, "kernel");
            const Child program = server("server");
            expectPassed(sim, program);
            const ChildRun r = finish(program);
            EXPECT_EQ(r.exitCode, 0) << r.err;
            const std::string cannotRead = "Can not read file '" + file.string() + "': " + c.reason;
            for (const std::string& line : f.linesBefore) EXPECT_EQ(countLines(r.err, line + cannotRead), 1u) << r.err;
            EXPECT_EQ(standing(file), before);
            EXPECT_EQ(namesIn(data()), f.names);
        }
    }
}

// Something that is no regular file (a FIFO, a directory, a link to a device) where a
// load looks for stored options, found without waiting on the FIFO. In the place of one
// value file of a key an earlier version stored, it is no value: registryLoad logs what
// it logs for a missing one, no warning, and the command line's value stands. In the
// place of the key's file, nothing is loaded: one line says why and the run ends with 1.
TEST_F(SavedDataFiles, StoredOptionsThatAreNoRegularFileLoadNothingFromIt) {
    std::string key = kOptionsRegistryKey;
    std::replace(key.begin(), key.end(), '\\', '/');
    const fs::path store = root / "registry";
    const fs::path directory = store / "HKLM" / key;
    const fs::path keyFile = directory.string() + ".key";
    writeFile(directory / "nif.val", std::string("\1\0\0\0null\0", 9));
    struct Place {
        const char* name;
        std::function<void(const fs::path&)> make;
    };
    const Place places[] = {
        {"missing", [](const fs::path&) {}},
        {"FIFO", [](const fs::path& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }},
        {"directory", [](const fs::path& path) { fs::create_directories(path / "inner"); }},
        {"link to /dev/zero", [](const fs::path& path) { fs::create_symlink("/dev/zero", path); }},
    };
    for (const bool ofTheKey : {false, true}) {
        const fs::path path = ofTheKey ? keyFile : directory / "file.val";
        std::string missingLog;
        for (const Place& place : places) {
            SCOPED_TRACE(std::string(place.name) + (ofTheKey ? " as the key's file" : " as a value file"));
            const bool missing = &place == &places[0];
            fs::remove_all(path);
            place.make(path);
            std::optional<test::FifoDeadline> deadline;
            if (fs::is_fifo(path)) deadline.emplace(path.string(), test::kFifoPatience);
            const ChildRun r = run({"registryLoad", "file=line.jyx"});
            EXPECT_EQ(r.exitCode, 1) << r.err;
            if (missing) {
                missingLog = r.err;
                EXPECT_NE(r.err.find("[info] Loading parameter nif='null' from registry"), std::string::npos) << r.err;
                EXPECT_EQ(r.err.find("registry value"), std::string::npos) << r.err;
                EXPECT_EQ(linesOf(r.err).back(), "?: Can not open file 'line.jyx'") << r.err;
            } else if (ofTheKey) {
                EXPECT_EQ(r.err, "[error] Error opening registry key (1009) in the registry store '" + store.string() +
                                     "': '" + keyFile.string() + "' is no regular file; no option was loaded\n");
            } else {
                EXPECT_EQ(r.err, missingLog);
            }
            if (deadline) {
                EXPECT_FALSE(deadline->readerWaited()) << "the load waited on the FIFO";
            }
        }
        fs::remove_all(path);
    }
}

} // namespace
} // namespace Karsto::saved_data_test
