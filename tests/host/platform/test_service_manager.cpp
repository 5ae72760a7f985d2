// The service-manager stand-in: service records, the dispatcher and the process
// functions, with this thread playing the manager.

#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/stat.h>

#include <cerrno>
#include <csignal>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <thread>

#include "core/file_save.h"
#include "host/platform/service_manager.h"
#include "host/platform/win_process.h"
#include "host/service_test_support.h"
#include "support/directory_names.h"
#include "support/forced_named_files.h"

namespace Karsto {
namespace {

using test::ManagerPeer;
using test::ScopedEnv;
using test::TemporaryDirectory;

// Reads the whole file as raw bytes, so the record tests can compare exact text, line ends
// included; a file that cannot be opened reads as an empty string.
std::string fileText(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Creates the "Vordash" record with every optional argument null; the default binary gives the
// six-line record the tests compare against, where win32OwnProcess, demandStart and normal show up
// as type=16, start=3 and error=1.
ScHandle createVordash(ScHandle manager, const char* binary = "/opt/vordash") {
    return CreateService(manager, "Vordash", "Vordash", kServiceAllAccess, ServiceType::win32OwnProcess,
                         ServiceStartType::demandStart, ServiceErrorControl::normal, binary, nullptr,
                         nullptr, nullptr, nullptr, nullptr);
}

// ---- records -------------------------------------------------------------------------

class ServiceRecordTest : public ::testing::Test {
protected:
    // Declared before scmDir, so the directory exists when the variable is set, and the variable
    // is restored before the directory is removed, because members are destroyed in reverse order.
    TemporaryDirectory dir;
    // Points the record store at a "services" folder that does not exist yet, so OpenSCManager
    // must create it.
    ScopedEnv scmDir{"VORDASH_SCM_DIR", (dir.path() / "services").c_str()};
};

TEST_F(ServiceRecordTest, CreateOpenDeleteKeepOneRecordFilePerService) {
    ScHandle manager = OpenSCManager(nullptr, nullptr, kScManagerAllAccess);
    ASSERT_NE(manager, nullptr); // the directory is created
    // Before any create, opening by name fails with 1060, and no record file is made as a side
    // effect.
    EXPECT_EQ(OpenService(manager, "Vordash", kDeleteAccess), nullptr);
    EXPECT_EQ(GetLastError(), 1060u);

    ScHandle created = createVordash(manager);
    ASSERT_NE(created, nullptr);
    EXPECT_EQ(fileText(dir.path() / "services" / "Vordash"),
              "name=Vordash\ndisplay=Vordash\ntype=16\nstart=3\nerror=1\nbinary=/opt/vordash\n");
    // Exclusive: an existing record is never replaced.
    EXPECT_EQ(createVordash(manager, "/elsewhere"), nullptr);
    EXPECT_EQ(GetLastError(), 1073u);
    EXPECT_EQ(fileText(dir.path() / "services" / "Vordash").find("/elsewhere"), std::string::npos);

    ScHandle opened = OpenService(manager, "Vordash", kDeleteAccess);
    ASSERT_NE(opened, nullptr);
    EXPECT_TRUE(DeleteService(opened));
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "services" / "Vordash"));
    // Both handles name the same record file, so a delete through one is seen by the other.
    EXPECT_FALSE(DeleteService(created)); // already gone through the other handle
    EXPECT_EQ(GetLastError(), 1072u);
    // No temporary file stays behind.
    EXPECT_TRUE(std::filesystem::is_empty(dir.path() / "services"));

    EXPECT_TRUE(CloseServiceHandle(opened));
    EXPECT_TRUE(CloseServiceHandle(created));
    EXPECT_TRUE(CloseServiceHandle(manager));
    EXPECT_FALSE(CloseServiceHandle(nullptr));
    EXPECT_EQ(GetLastError(), 6u);
}

// A record appears whole or not at all, in either way of saving it: a create that fails
// at any step leaves no record and nothing beside it, and reports the step's error; a
// record that stands is never replaced, also where the named temporary file is linked in.
TEST_F(ServiceRecordTest, ACreateThatFailsLeavesNoRecordAndAnExistingOneStays) {
    ScHandle manager = OpenSCManager(nullptr, nullptr, kScManagerAllAccess);
    ASSERT_NE(manager, nullptr);
    const std::filesystem::path services = dir.path() / "services";
    const std::string record = "name=Vordash\ndisplay=Vordash\ntype=16\nstart=3\nerror=1\nbinary=/opt/vordash\n";
    struct Case {
        SaveStep step;
        bool unnamed; // a step of a record written without a name
        bool named;   // a step of one written under a temporary name
    };
    const Case cases[] = {
        {SaveStep::open, true, true},  {SaveStep::write, true, true}, {SaveStep::mode, true, true},
        {SaveStep::sync, true, true},  {SaveStep::link, true, false},
        {SaveStep::close, true, true},   // a record without a name, linked in before its close, goes again
        {SaveStep::rename, false, true}, // a named record is linked in at this step
    };
    // Each pass runs the same failures under one of the two ways of saving, unnamed or through a
    // named temporary file.
    for (const bool forced : {false, true}) {
        SCOPED_TRACE(forced ? "named" : "unnamed");
        const test::ForcedNamedTemporaryFiles way(forced);
        for (const Case& c : cases) {
            // Skips a step that the current way never reaches: link only on the unnamed path,
            // rename only on the named one.
            if (!(forced ? c.named : c.unnamed)) continue;
            SCOPED_TRACE(saveStepText(c.step));
            // Makes only the next save fail at this step with EACCES; the create then reports 5
            // and must leave the folder empty, with no record and no temporary file.
            failNextSave(c.step, EACCES);
            EXPECT_EQ(createVordash(manager), nullptr);
            EXPECT_EQ(GetLastError(), 5u);
            EXPECT_TRUE(std::filesystem::is_empty(services));
        }
        // After all the forced failures, a plain create in the same way must still succeed, and a
        // second create must not replace the record.
        ScHandle created = createVordash(manager);
        ASSERT_NE(created, nullptr);
        EXPECT_EQ(createVordash(manager, "/elsewhere"), nullptr);
        EXPECT_EQ(GetLastError(), 1073u);
        EXPECT_EQ(fileText(services / "Vordash"), record);
        // Exactly one entry, so the second create left no temporary file beside the record.
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(services), std::filesystem::directory_iterator()), 1);
        // Deleted so the next way starts from an empty folder.
        EXPECT_TRUE(DeleteService(created));
        EXPECT_TRUE(CloseServiceHandle(created));
    }
    EXPECT_TRUE(CloseServiceHandle(manager));
}

// Hands back the handle on success and nullptr on failure, so a result can be compared with
// EXPECT_EQ; only the binary differs from the record created, which keeps every other line
// unchanged.
ScHandle changeVordash(ScHandle service, const char* binary) {
    return ChangeServiceConfig(service, ServiceType::win32OwnProcess, ServiceStartType::demandStart,
                               ServiceErrorControl::normal, binary, nullptr, nullptr, nullptr, nullptr, nullptr,
                               "Vordash")
               ? service
               : nullptr;
}

// A record replaced through its handle is the new one whole, with the old one's mode; a
// replacement that fails at any step of its save leaves the old one as it was and nothing
// beside it; a record deleted meanwhile is not made again.
TEST_F(ServiceRecordTest, AChangedRecordIsReplacedWholeOrLeftAsItWas) {
    ScHandle manager = OpenSCManager(nullptr, nullptr, kScManagerAllAccess);
    ASSERT_NE(manager, nullptr);
    const std::filesystem::path services = dir.path() / "services";
    ScHandle created = createVordash(manager);
    ASSERT_NE(created, nullptr);
    // A mode no default would produce, so the successful change below can show that the new file
    // carries the old one's mode.
    ASSERT_EQ(::chmod((services / "Vordash").c_str(), 0640), 0);
    ScHandle service = OpenService(manager, "Vordash", kServiceChangeConfig);
    ASSERT_NE(service, nullptr);
    const std::string old = "name=Vordash\ndisplay=Vordash\ntype=16\nstart=3\nerror=1\nbinary=/opt/vordash\n";
    for (const bool forced : {false, true}) {
        const test::ForcedNamedTemporaryFiles way(forced);
        // Every step before the new record takes the old one's place.
        for (const SaveStep step : {SaveStep::open, SaveStep::write, SaveStep::mode, SaveStep::sync, SaveStep::close}) {
            SCOPED_TRACE(std::string(forced ? "named " : "unnamed ") + saveStepText(step));
            // ENOSPC reaches the caller as 31, with the system's text for it as the reason, and
            // the old record must stay byte for byte with no other name beside it.
            failNextSave(step, ENOSPC);
            EXPECT_EQ(changeVordash(service, "/new"), nullptr);
            EXPECT_EQ(GetLastError(), 31u);
            EXPECT_EQ(lastErrorReason(), "No space left on device");
            EXPECT_EQ(fileText(services / "Vordash"), old);
            EXPECT_EQ(test::namesIn(services), std::vector<std::string>{"Vordash"});
        }
    }
    EXPECT_EQ(changeVordash(service, "/new\nbinary=/other"), nullptr); // one line per value
    EXPECT_EQ(GetLastError(), 87u);
    // With the failures cleared, the same change now succeeds and rewrites only the binary line.
    EXPECT_EQ(changeVordash(service, "/new"), service);
    EXPECT_EQ(fileText(services / "Vordash"), "name=Vordash\ndisplay=Vordash\ntype=16\nstart=3\nerror=1\nbinary=/new\n");
    struct stat info{};
    ASSERT_EQ(::stat((services / "Vordash").c_str(), &info), 0);
    // Only the permission and special bits are compared, so the file-type bits in st_mode do not
    // matter.
    EXPECT_EQ(info.st_mode & 07777, 0640u);
    EXPECT_TRUE(DeleteService(created));
    // The record was deleted through the other handle; the change must fail with 1072 and must not
    // write the record again, which the empty folder below confirms.
    EXPECT_EQ(changeVordash(service, "/again"), nullptr);
    EXPECT_EQ(GetLastError(), 1072u);
    EXPECT_TRUE(std::filesystem::is_empty(services));
    EXPECT_TRUE(CloseServiceHandle(service));
    EXPECT_TRUE(CloseServiceHandle(created));
    EXPECT_TRUE(CloseServiceHandle(manager));
}

TEST_F(ServiceRecordTest, RefusesNamesAndValuesThatAreNoOneFileOrOneLine) {
    ScHandle manager = OpenSCManager(nullptr, nullptr, kScManagerAllAccess);
    ASSERT_NE(manager, nullptr);
    // Empty, hidden, separator-bearing, parent and absolute names are all refused with 123, on
    // open as well as on create, because each would not name exactly one file in the folder.
    for (const char* name : {"", ".hidden", "a/b", "a\\b", "..", "/abs"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(OpenService(manager, name, kDeleteAccess), nullptr);
        EXPECT_EQ(GetLastError(), 123u);
        EXPECT_EQ(CreateService(manager, name, "x", kServiceAllAccess, ServiceType::win32OwnProcess,
                                ServiceStartType::demandStart, ServiceErrorControl::normal, "/bin/x",
                                nullptr, nullptr, nullptr, nullptr, nullptr),
                  nullptr);
        EXPECT_EQ(GetLastError(), 123u);
    }
    // A newline in the binary would add a line to the record, and an empty binary is refused too;
    // both give 87 and write nothing.
    EXPECT_EQ(createVordash(manager, "/opt/a\nname=other"), nullptr);
    EXPECT_EQ(GetLastError(), 87u);
    EXPECT_EQ(createVordash(manager, ""), nullptr);
    EXPECT_EQ(GetLastError(), 87u);
    EXPECT_TRUE(std::filesystem::is_empty(dir.path() / "services"));
    // Service handles are no manager handles.
    ScHandle created = createVordash(manager);
    ASSERT_NE(created, nullptr);
    EXPECT_EQ(OpenService(created, "Vordash", kDeleteAccess), nullptr);
    EXPECT_EQ(GetLastError(), 6u);
    EXPECT_FALSE(DeleteService(manager));
    EXPECT_EQ(GetLastError(), 6u);
    CloseServiceHandle(created);
    CloseServiceHandle(manager);
}

TEST_F(ServiceRecordTest, ManagerFailsWhereTheDirectoryCannotBeCreatedOrIsRemote) {
    // A regular file where a directory is needed, so creating the folder beneath it must fail.
    std::ofstream(dir.path() / "file") << "x";
    {
        ScopedEnv blocked("VORDASH_SCM_DIR", (dir.path() / "file" / "services").c_str());
        EXPECT_EQ(OpenSCManager(nullptr, nullptr, kScManagerAllAccess), nullptr);
        EXPECT_EQ(GetLastError(), 3u);
    }
    // Any machine name other than null is refused with 87.
    EXPECT_EQ(OpenSCManager("otherhost", nullptr, kScManagerAllAccess), nullptr);
    EXPECT_EQ(GetLastError(), 87u);
}

TEST_F(ServiceRecordTest, DefaultDirectoryFollowsXdgStateHomeThenHome) {
    // With the override unset, the folder is chosen from XDG_STATE_HOME or HOME.
    ScopedEnv noScm("VORDASH_SCM_DIR", nullptr);
    struct Case {
        const char* xdg;
        std::filesystem::path expected;
    };
    const std::string state = (dir.path() / "state").string();
    const Case cases[] = {
        {state.c_str(), dir.path() / "state/vordash/services"},
        {"relative/state", dir.path() / "home/.local/state/vordash/services"}, // ignored
        {nullptr, dir.path() / "home/.local/state/vordash/services"},
    };
    const std::string homeDir = (dir.path() / "home").string();
    ScopedEnv home("HOME", homeDir.c_str());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        ScopedEnv xdg("XDG_STATE_HOME", c.xdg);
        ScHandle manager = OpenSCManager(nullptr, nullptr, kScManagerAllAccess);
        ASSERT_NE(manager, nullptr);
        EXPECT_TRUE(std::filesystem::is_directory(c.expected));
        CloseServiceHandle(manager);
        // Removed so the next case shows a fresh creation, not a folder left from the case before.
        std::filesystem::remove_all(c.expected);
    }
}

// ---- process functions ---------------------------------------------------------------

TEST(WinProcessTest, ModuleFileNameIsTheRunningProgramAndIsCutToTheBuffer) {
    // The path the kernel reports for this process, which GetModuleFileNameW must return for the
    // null module.
    const std::string own = std::filesystem::read_symlink("/proc/self/exe").string();
    char path[kMaxPath];
    ASSERT_LT(own.size(), kMaxPath) << "the build directory is too deep for this test";
    EXPECT_EQ(GetModuleFileNameW(nullptr, path, kMaxPath), own.size());
    EXPECT_EQ(std::string(path), own);

    char small[5] = {'x', 'x', 'x', 'x', 'x'};
    // With a buffer of 5, four characters and a NUL are written, the buffer size is returned, and
    // 122 is set: "/pro" for any absolute path.
    EXPECT_EQ(GetModuleFileNameW(nullptr, small, sizeof small), 5u);
    EXPECT_EQ(GetLastError(), 122u);
    EXPECT_EQ(std::string(small), own.substr(0, 4));

    // Any module other than the running program is refused with 0 and 87.
    EXPECT_EQ(GetModuleFileNameW(&own, path, kMaxPath), 0u);
    EXPECT_EQ(GetLastError(), 87u);
}

TEST(WinProcessTest, LastErrorIsPerThread) {
    SetLastError(WinError::serviceExists);
    uint32_t other = 99;
    // A new thread starts with a last error of 0, unaffected by this thread's serviceExists.
    std::thread([&] { other = GetLastError(); }).join();
    EXPECT_EQ(other, 0u);
    EXPECT_EQ(GetLastError(), 1073u);
}

// ---- dispatcher ----------------------------------------------------------------------

// What the service's main function and handler do in a test; plain functions reach it
// through this pointer.
struct ServiceScript {
    std::function<void()> main;
    // Guards codes and handlerThreads, which the dispatcher thread writes while the test thread
    // reads them.
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<uint32_t> codes;
    std::vector<std::thread::id> handlerThreads;

    void handle(uint32_t code) {
        {
            std::lock_guard lock(mutex);
            codes.push_back(code);
            handlerThreads.push_back(std::this_thread::get_id());
        }
        // Notified after the lock is released, so a waiter wakes to a free mutex.
        changed.notify_all();
    }
    // True once at least n codes have arrived; false after kServicePatience, which lets a test
    // fail rather than hang.
    bool waitForCodes(size_t n) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, test::kServicePatience, [&] { return codes.size() >= n; });
    }
};

// The dispatcher takes plain function pointers with no context argument, so they reach the
// fixture's script through this global, which is set only while a DispatcherTest lives.
ServiceScript* runningScript = nullptr;

void scriptHandler(uint32_t code) { runningScript->handle(code); }
// The dispatcher calls the main function with no arguments, which these two checks assert.
void scriptMain(uint32_t argc, char** argv) {
    EXPECT_EQ(argc, 0u);
    EXPECT_EQ(argv, nullptr);
    runningScript->main();
}

class DispatcherTest : public ::testing::Test {
protected:
    DispatcherTest() { runningScript = &service; }
    ~DispatcherTest() override { runningScript = nullptr; }

    // Runs the dispatcher on a thread of its own, the one that calls the handler.
    void start() {
        // dispatched and dispatchError are written on this thread and read only after finish()
        // joins it.
        dispatcher = std::thread([this] {
            dispatcherThread = std::this_thread::get_id();
            const ServiceTableEntry table[] = {{"Vordash", scriptMain}, {nullptr, nullptr}};
            dispatched = StartServiceCtrlDispatcherW(table);
            // Read right after the call, on the same thread, because the last error is kept per
            // thread.
            dispatchError = GetLastError();
        });
    }
    void finish() {
        if (dispatcher.joinable()) dispatcher.join();
    }

    static ServiceStatusHandle registerScript() {
        ServiceStatusHandle handle = RegisterServiceCtrlHandlerW("Vordash", scriptHandler);
        EXPECT_NE(handle, nullptr);
        return handle;
    }
    // Reports the state with only stop accepted, which appears in the status line as accepted=1.
    static void reportState(ServiceStatusHandle handle, ServiceState state, uint32_t checkPoint = 0) {
        ServiceStatus status;
        status.currentState = state;
        status.controlsAccepted = kServiceAcceptStop;
        status.checkPoint = checkPoint;
        EXPECT_TRUE(SetServiceStatus(handle, &status));
    }

    ServiceScript service;
    std::thread dispatcher;
    std::thread::id dispatcherThread;
    bool dispatched = false;
    uint32_t dispatchError = 0;
};

TEST_F(DispatcherTest, FailsWithoutAnOpenSocketDescriptor) {
    // A pipe gives an open descriptor that is no socket, the last of the values the dispatcher
    // must refuse.
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    const std::string pipeEnd = std::to_string(pipeFds[0]);
    // Unset, empty, not a number, negative, not open, past the int range, and not a socket: each
    // must fail with 1063 before main runs.
    for (const char* value : {static_cast<const char*>(nullptr), "", "12x", "-3", "99999",
                              "99999999999999", pipeEnd.c_str()}) {
        SCOPED_TRACE(value == nullptr ? "unset" : value);
        ScopedEnv fd("VORDASH_SERVICE_FD", value);
        bool ran = false;
        service.main = [&] { ran = true; };
        start();
        finish();
        EXPECT_FALSE(dispatched);
        EXPECT_EQ(dispatchError, 1063u);
        EXPECT_FALSE(ran);
    }
    ::close(pipeFds[0]);
    ::close(pipeFds[1]);
}

TEST_F(DispatcherTest, ReportsStatusLinesAndHandsEveryCodeLineToTheHandlerOnItsThread) {
    ManagerPeer manager;
    service.main = [&] {
        ServiceStatusHandle handle = registerScript();
        ServiceStatus status;
        status.currentState = ServiceState::startPending;
        status.win32ExitCode = 5;
        status.serviceSpecificExitCode = 6;
        status.checkPoint = 7;
        status.waitHint = 3000;
        EXPECT_TRUE(SetServiceStatus(handle, &status));
        EXPECT_TRUE(service.waitForCodes(3));
        reportState(handle, ServiceState::stopped);
    };
    start();
    // The status line carries each field as set, with startPending written as state=2.
    EXPECT_EQ(manager.readLine(),
              "status type=16 state=2 accepted=0 exit=5 specific=6 checkpoint=7 hint=3000");
    // Split across three writes: "4" gives 4, "stop" and the empty line are dropped, "129\r" gives
    // 129 despite the CR, "13" and "0" join into 130, and 4294967296, past 32 bits, is dropped.
    manager.write("4\nstop\n\n129\r\n");
    manager.write("13");
    manager.write("0\n4294967296\n");
    EXPECT_EQ(manager.readLine(), "status type=16 state=1 accepted=1 exit=0 specific=0 checkpoint=0 hint=0");
    finish();
    EXPECT_TRUE(dispatched);
    EXPECT_EQ(service.codes, (std::vector<uint32_t>{4, 129, 130}));
    // Every handler call runs on the dispatcher's thread, never on the one running main.
    for (std::thread::id id : service.handlerThreads) EXPECT_EQ(id, dispatcherThread);
}

TEST_F(DispatcherTest, ControlsWaitForTheHandlerRegistration) {
    ManagerPeer manager;
    std::promise<void> written;
    service.main = [&] {
        // Holds back registration until control 131 has been written, so the dispatcher must keep
        // that control until a handler exists.
        written.get_future().wait();
        ServiceStatusHandle handle = registerScript();
        EXPECT_TRUE(service.waitForCodes(1));
        reportState(handle, ServiceState::stopped);
    };
    start();
    manager.control(131);
    written.set_value();
    EXPECT_EQ(manager.readLine(), "status type=16 state=1 accepted=1 exit=0 specific=0 checkpoint=0 hint=0");
    finish();
    EXPECT_EQ(service.codes, std::vector<uint32_t>{131});
}

TEST_F(DispatcherTest, TermAndIntSignalsBecomeTheStopCodeWhileTheDispatcherRuns) {
    ManagerPeer manager;
    // Saved so the test can check that the dispatcher puts the SIGTERM action back once it
    // returns.
    struct sigaction before{};
    ASSERT_EQ(::sigaction(SIGTERM, nullptr, &before), 0);
    service.main = [&] {
        ServiceStatusHandle handle = registerScript();
        reportState(handle, ServiceState::running);
        EXPECT_TRUE(service.waitForCodes(2));
        reportState(handle, ServiceState::stopped);
    };
    start();
    EXPECT_EQ(manager.readLine(), "status type=16 state=4 accepted=1 exit=0 specific=0 checkpoint=0 hint=0");
    ASSERT_EQ(::kill(::getpid(), SIGTERM), 0);
    // Waits for the first code before raising SIGINT, so both signals arrive while the dispatcher
    // runs and the codes come in a known order.
    ASSERT_TRUE(service.waitForCodes(1));
    ASSERT_EQ(::kill(::getpid(), SIGINT), 0);
    finish();
    // SIGTERM and SIGINT both become code 1, the code the handler gets for stop.
    EXPECT_EQ(service.codes, (std::vector<uint32_t>{1, 1}));
    struct sigaction after{};
    ASSERT_EQ(::sigaction(SIGTERM, nullptr, &after), 0);
    EXPECT_EQ(after.sa_handler, before.sa_handler);
}

TEST_F(DispatcherTest, NoControlIsDispatchedAfterTheStoppedReport) {
    ManagerPeer manager;
    std::promise<void> written;
    service.main = [&] {
        ServiceStatusHandle handle = registerScript();
        reportState(handle, ServiceState::stopped);
        // Returns once the dispatcher has taken the control written after the report; it
        // hands on (or drops) what it took before it sees that the service has ended.
        written.get_future().wait();
        const auto deadline = std::chrono::steady_clock::now() + test::kServicePatience;
        int unread = 1;
        // FIONREAD on the service end counts the bytes not yet read; the loop ends once the
        // dispatcher has read control 1 or the patience runs out.
        while (::ioctl(manager.serviceEnd(), FIONREAD, &unread) == 0 && unread != 0 &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1)); // polling, bounded above
        EXPECT_EQ(unread, 0);
    };
    start();
    EXPECT_EQ(manager.readLine(), "status type=16 state=1 accepted=1 exit=0 specific=0 checkpoint=0 hint=0");
    manager.control(1);
    written.set_value();
    finish();
    EXPECT_TRUE(dispatched);
    // The control was read after the stopped report, so it never reaches the handler.
    EXPECT_TRUE(service.codes.empty());
}

TEST_F(DispatcherTest, RegistrationAndReportsNeedTheRunningDispatcher) {
    // With no dispatcher running, registration fails with 1083, and a null status handle is
    // refused with 6.
    EXPECT_EQ(RegisterServiceCtrlHandlerW("Vordash", scriptHandler), nullptr);
    EXPECT_EQ(GetLastError(), 1083u);
    ServiceStatus status;
    EXPECT_FALSE(SetServiceStatus(nullptr, &status));
    EXPECT_EQ(GetLastError(), 6u);

    ManagerPeer manager;
    service.main = [&] {
        EXPECT_EQ(RegisterServiceCtrlHandlerW("Other", scriptHandler), nullptr);
        EXPECT_EQ(GetLastError(), 1083u);
        // One dispatcher per process.
        const ServiceTableEntry table[] = {{"Vordash", scriptMain}, {nullptr, nullptr}};
        // A second dispatcher inside the first one is refused with 1056.
        EXPECT_FALSE(StartServiceCtrlDispatcherW(table));
        EXPECT_EQ(GetLastError(), 1056u);
        ServiceStatusHandle handle = registerScript();
        EXPECT_FALSE(SetServiceStatus(handle, nullptr));
        EXPECT_EQ(GetLastError(), 87u);
    };
    start();
    finish();
    // No SetServiceStatus succeeded, so nothing reaches the manager, and readLine gives
    // "<timeout>" after 50 ms.
    EXPECT_TRUE(dispatched); // the main function returned without any report
    EXPECT_EQ(manager.readLine(std::chrono::milliseconds(50)), "<timeout>");
}

} // namespace
} // namespace Karsto
