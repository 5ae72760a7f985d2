// Where the router listens and who may use it: the default place, the socket's mode
// whatever the umask, the users at both ends, and the paths that can never work.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "host/zel/vek_socket.h"
#include "host/kernel/link_test_support.h"
#include "support/child_process.h"
#include "support/scoped_env.h"
#include "support/scoped_umask.h"
#include "support/socket_directory.h"
#include "zel_test_support.h"

namespace ZelTest {
namespace {

using Karsto::LogLevel;
using Karsto::test::ScopedEnv;

// The user the tests that run as root act as: nobody.
constexpr unsigned kOtherUser = 65534;

bool runAsRoot() { return ::geteuid() == 0; }

// Becomes the other user in a child process; only system calls, as after a fork of a
// process with threads.
bool becomeOtherUser() {
    return ::syscall(SYS_setresgid, kOtherUser, kOtherUser, kOtherUser) == 0 &&
           ::syscall(SYS_setresuid, kOtherUser, kOtherUser, kOtherUser) == 0;
}

unsigned modeOf(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? static_cast<unsigned>(st.st_mode) : 0u;
}

// A directory of the test's own that stands for the temporary and the runtime
// directory, and the error and warning lines logged meanwhile.
class RouterPlaceTest : public ::testing::Test {
protected:
    void SetUp() override {
        log_ = std::make_unique<KernelTest::SharedLogCapture>(
            std::vector<LogLevel>{LogLevel::error, LogLevel::warning});
    }
    void TearDown() override { log_.reset(); }

    // Tries to connect as the ports do, several times; true when one attempt worked.
    static bool portConnects(int attempts = 3) {
        bool connected = false;
        for (int i = 0; i < attempts; ++i) {
            CZelSync port(0, 1, nullptr);
            connected = connected || port.VekIsConnected();
        }
        return connected;
    }

    Karsto::test::SocketDirectory directory_;
    const std::string dir_ = directory_.path().string();
    std::unique_ptr<KernelTest::SharedLogCapture> log_;
    ScopedEnv unnamed_{"VORDASH_VEK_ROUTER", nullptr};
    ScopedEnv noRuntime_{"XDG_RUNTIME_DIR", nullptr};
};

TEST_F(RouterPlaceTest, TheDefaultPlaceIsPrivateAndTheSocketTheOwnersOnlyWhateverTheUmask) {
    const std::string uidDirectory = dir_ + "/vordash-" + std::to_string(::geteuid());
    ASSERT_EQ(::mkdir((dir_ + "/run").c_str(), 0700), 0);
    struct Case {
        const char* named;   // VORDASH_VEK_ROUTER
        const char* runtime; // XDG_RUNTIME_DIR
        std::string path;
        std::string privateDirectory;
    };
    const std::string named = dir_ + "/named.sock";
    const std::string runtime = dir_ + "/run";
    const Case cases[] = {
        {named.c_str(), runtime.c_str(), named, ""},
        {nullptr, runtime.c_str(), runtime + "/vordash-vek.sock", ""},
        {"", "", uidDirectory + "/vordash-vek.sock", uidDirectory}, // empty counts as unset
    };
    const ScopedEnv temp("TMPDIR", dir_.c_str());
    const Karsto::test::ScopedUmask open(0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const ScopedEnv router("VORDASH_VEK_ROUTER", c.named);
        const ScopedEnv run("XDG_RUNTIME_DIR", c.runtime);
        const VekRouterPlace place = vekRouterPlace();
        EXPECT_EQ(place.path, c.path);
        EXPECT_EQ(place.named, c.named != nullptr && *c.named != '\0');
        EXPECT_EQ(place.privateDirectory, c.privateDirectory);
        {
            VekRouter there;
            EXPECT_EQ(modeOf(c.path), S_IFSOCK | 0600u);
            if (!c.privateDirectory.empty()) {
                EXPECT_EQ(modeOf(c.privateDirectory), S_IFDIR | 0700u);
            }
            CZelSync port(0, 1, "OwnPort");
            EXPECT_TRUE(port.VekIsConnected());
            VekAddr found;
            EXPECT_EQ(port.VekSyncFindPort("OwnPort", found), 0u);
        }
        EXPECT_EQ(modeOf(c.path), 0u) << "the router removes its socket";
    }
    EXPECT_TRUE(log_->lines().empty()) << ::testing::PrintToString(log_->lines());
}

struct Planting {
    const char* name;
    bool needsRoot;
    std::function<void(const std::string& socket, const std::string& directory)> plant;
    std::string reason; // after "refused '<socket>': "; <dir> stands for the directory
    bool ofTheSocket;   // a fault of the socket itself, not of the default place's directory
};

// A socket at the default place that another user could have put there, or that others
// may write, is not used; the port says why once, however often it tries. Named
// explicitly, the same socket is refused alike; only the default place's directory is
// not looked at then.
TEST_F(RouterPlaceTest, APlantedSocketAtTheDefaultPlaceIsRefusedWithOneLine) {
    const ScopedEnv temp("TMPDIR", dir_.c_str());
    const std::vector<Planting> plantings = {
        {"WritableByOthers", false, [](const std::string& s, const std::string&) { ::chmod(s.c_str(), 0666); },
         "group or others may write the socket (mode 0666)", true},
        {"OfAnotherUser", true,
         [](const std::string& s, const std::string&) { ASSERT_EQ(::chown(s.c_str(), kOtherUser, kOtherUser), 0); },
         "the socket belongs to user 65534, not to this user or root", true},
        {"DirectoryOpenToOthers", false, [](const std::string&, const std::string& d) { ::chmod(d.c_str(), 0755); },
         "group or others may use directory '<dir>' (mode 0755)", false},
        {"DirectoryOfAnotherUser", true,
         [](const std::string&, const std::string& d) { ASSERT_EQ(::chown(d.c_str(), kOtherUser, kOtherUser), 0); },
         "directory '<dir>' belongs to user 65534", false},
    };
    for (const Planting& planting : plantings) {
        SCOPED_TRACE(planting.name);
        if (planting.needsRoot && !runAsRoot()) continue; // only root can give a file away
        const VekRouterPlace place = vekRouterPlace();
        VekRouter planted(place);
        planting.plant(place.path, place.privateDirectory);
        log_->clear();
        EXPECT_FALSE(portConnects());
        std::string reason = planting.reason;
        if (const size_t at = reason.find("<dir>"); at != std::string::npos)
            reason.replace(at, 5, place.privateDirectory);
        const std::vector<std::string> refusal = {"[error] Vek router: refused '" + place.path + "': " + reason};
        EXPECT_EQ(log_->lines(), refusal);

        const ScopedEnv named("VORDASH_VEK_ROUTER", place.path.c_str());
        if (planting.ofTheSocket) {
            EXPECT_FALSE(portConnects()) << "named explicitly, it is refused as well";
            EXPECT_EQ(log_->lines(), refusal) << "for the same reason: said once";
        } else {
            EXPECT_TRUE(portConnects(1)) << "named explicitly, its directory is not the default place's";
        }
        std::error_code ignored;
        std::filesystem::remove_all(place.privateDirectory, ignored);
    }
}

// A directory of the default place that is not fit for it is not made into one: the
// router refuses to listen there.
TEST_F(RouterPlaceTest, TheRouterRefusesADefaultDirectoryOthersMayUse) {
    const ScopedEnv temp("TMPDIR", dir_.c_str());
    const VekRouterPlace place = vekRouterPlace();
    ASSERT_EQ(::mkdir(place.privateDirectory.c_str(), 0700), 0);
    ASSERT_EQ(::chmod(place.privateDirectory.c_str(), 0733), 0);
    try {
        VekRouter refused(place);
        ADD_FAILURE() << "listens in a directory others may write";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "Vek router: cannot listen at '" + place.path +
                                             "': group or others may use directory '" + place.privateDirectory +
                                             "' (mode 0733)");
    }
}

// Listens as the other user on a socket bound at the path by this one (so the file is
// this user's own) until destroyed, as a router of another user would.
class OtherUsersListener {
public:
    explicit OtherUsersListener(const std::string& path) : path_(path) {
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address;
        if (!VekSocket::makeAddress(path, address) ||
            ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::chmod(path.c_str(), 0600) != 0)
            return;
        int ready[2];
        if (::pipe2(ready, O_CLOEXEC) != 0 || ::pipe2(stop_, O_CLOEXEC) != 0) return;
        child_ = ::fork();
        if (child_ == 0) {
            ::close(stop_[1]); // else the read below never sees the end
            char byte = 1;
            if (!becomeOtherUser() || ::listen(fd_, 8) != 0 || ::write(ready[1], &byte, 1) != 1) ::_exit(1);
            (void)::read(stop_[0], &byte, 1); // until the test closes its end
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(stop_[0]);
        char byte = 0;
        listening_ = ::read(ready[0], &byte, 1) == 1;
        ::close(ready[0]);
    }
    ~OtherUsersListener() {
        if (child_ > 0) {
            ::close(stop_[1]);
            const std::optional<int> status = Karsto::test::waitWithGuard(child_);
            EXPECT_EQ(status, 0) << "the child listened as the other user";
        }
        ::close(fd_);
        ::unlink(path_.c_str());
    }
    OtherUsersListener(const OtherUsersListener&) = delete;
    OtherUsersListener& operator=(const OtherUsersListener&) = delete;

    bool listening() const { return listening_; }

private:
    std::string path_;
    int fd_ = -1;
    int stop_[2] = {-1, -1};
    pid_t child_ = -1;
    bool listening_ = false;
};

// Both ends ask the system who the other runs as: a port uses no router of another user,
// at the default place or at a path named explicitly, and a router takes no connection
// of another user.
TEST_F(RouterPlaceTest, EachEndRefusesAnotherUsersPeer) {
    if (!runAsRoot()) GTEST_SKIP() << "acting as another user needs root";
    ASSERT_EQ(::mkdir((dir_ + "/run").c_str(), 0700), 0);
    const ScopedEnv runtime("XDG_RUNTIME_DIR", (dir_ + "/run").c_str());
    const std::string path = vekRouterPath();
    for (const std::string& named : {std::string(), dir_ + "/named.sock"}) {
        const std::string at = named.empty() ? path : named;
        SCOPED_TRACE(at);
        const ScopedEnv place("VORDASH_VEK_ROUTER", named.empty() ? nullptr : named.c_str());
        const OtherUsersListener other(at);
        ASSERT_TRUE(other.listening());
        log_->clear();
        EXPECT_FALSE(portConnects());
        EXPECT_EQ(log_->lines(), std::vector<std::string>{"[error] Vek router: refused '" + at +
                                                          "': the router there runs as user 65534, not as this "
                                                          "user or root"});
    }

    VekRouter router(path);
    // Open the way to the socket, so that only the router's own check is left.
    ASSERT_EQ(::chmod(dir_.c_str(), 0711), 0);
    ASSERT_EQ(::chmod((dir_ + "/run").c_str(), 0711), 0);
    ASSERT_EQ(::chmod(path.c_str(), 0666), 0);
    VekHead head;
    head.target = localPort(0);
    head.cmdId = static_cast<std::uint16_t>(VekRouterCommandId::connect);
    const std::vector<std::uint8_t> body = {0, 0};
    const VekCmd connect(head, body);
    const std::vector<std::uint8_t> wire(connect.wire().begin(), connect.wire().end());
    sockaddr_un address;
    ASSERT_TRUE(VekSocket::makeAddress(path, address));
    log_->clear();
    const pid_t child = ::fork();
    if (child == 0) {
        // 0: the router closed the connection without an answer; 1: it answered.
        if (!becomeOtherUser()) ::_exit(2);
        int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) ::_exit(3);
        if (::send(fd, wire.data(), wire.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(wire.size()))
            ::_exit(0); // closed already
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 10000) != 1) ::_exit(4);
        char byte;
        ::_exit(::read(fd, &byte, 1) > 0 ? 1 : 0);
    }
    ASSERT_GE(child, 0);
    const std::optional<int> status = Karsto::test::waitWithGuard(child);
    ASSERT_TRUE(status && WIFEXITED(*status));
    EXPECT_EQ(WEXITSTATUS(*status), 0) << "1: answered, else the child failed before";
    EXPECT_EQ(log_->lines(),
              std::vector<std::string>{"[warning] Vek router: refused a connection of user 65534 (process " +
                                       std::to_string(child) + ") at '" + path +
                                       "': only this user and root may connect"});
    ASSERT_EQ(::chmod(path.c_str(), 0600), 0); // the way closed again: a port takes no socket others may write
    EXPECT_TRUE(portConnects(1)) << "this user's ports still connect";
}

// A path that no router can ever listen at is said once, however often the port tries;
// a router that is just not there yet is no news.
TEST_F(RouterPlaceTest, APathThatCanNeverWorkIsSaidOnce) {
    const std::string tooLong = dir_ + "/" + std::string(200, 'x') + ".sock";
    const std::string missing = dir_ + "/missing/r.sock";
    const std::string absent = dir_ + "/absent.sock";
    struct Case {
        std::string path;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {tooLong,
         {"[error] Vek router: cannot use '" + tooLong + "': a socket path has at most 107 bytes, this one " +
          std::to_string(tooLong.size())}},
        {missing,
         {"[error] Vek router: cannot use '" + missing + "': directory '" + dir_ + "/missing' does not exist"}},
        {absent, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const ScopedEnv named("VORDASH_VEK_ROUTER", c.path.c_str());
        log_->clear();
        EXPECT_FALSE(portConnects());
        EXPECT_EQ(log_->lines(), c.lines);
    }
    // Once the directory is there, a router there is found.
    ASSERT_EQ(::mkdir((dir_ + "/missing").c_str(), 0700), 0);
    const ScopedEnv named("VORDASH_VEK_ROUTER", missing.c_str());
    VekRouter router(missing);
    EXPECT_TRUE(portConnects(1));
}

} // namespace
} // namespace ZelTest
