// Threads the system does not give, and handlers that fail on a port's receiving thread:
// each is said with its reason and the program goes on without the thread; nothing
// leaves a thread's body, and no line blames a peer for what the process itself lacks.

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <new>
#include <stdexcept>
#include <string>

#include "host/kernel/zel_server_buffered.h"
#include "host/threads_refused.h"
#include "host/kernel/link_test_support.h"
#include "zel_test_support.h"

namespace ZelTest {
namespace {

using Karsto::ThreadPurpose;
using Karsto::test::kNoThreadReason;
using Karsto::test::ThreadsRefused;
using ThreadsRefusedTest = RouterFixture;

constexpr std::uint16_t kRefusedPort = 40010;

// Whether the router has let the port go: asked of the router, not of the port.
bool portFree(CZelSync& client, std::uint16_t port) {
    return client.VekSyncPortHeld(port) == zelCode(ZelError::targetUnknown);
}

// A port whose receiving thread cannot start is given up: VekConnect fails with the reason,
// said once however often it is tried, the router lets the number go, and once threads
// start again the port connects and serves.
TEST_F(ThreadsRefusedTest, APortWithoutItsReceivingThreadIsGivenUpWithItsReason) {
    KernelTest::SharedLogCapture log({Karsto::LogLevel::error});
    CZelSync client(0, 1, nullptr);
    ASSERT_TRUE(client.VekIsConnected());
    RecordingServer server;
    {
        const ThreadsRefused refused(ThreadPurpose::portReceiver);
        for (int attempt = 0; attempt < 3; ++attempt) {
            EXPECT_EQ(server.VekConnect(kRefusedPort, 4096, 80), 0);
            EXPECT_FALSE(server.VekIsConnected());
            EXPECT_EQ(server.VekConnectFault(), "cannot start the receiving thread of port 40010: " +
                                                    std::string(kNoThreadReason));
            EXPECT_TRUE(within([&] { return portFree(client, kRefusedPort); }));
        }
    }
    EXPECT_EQ(log.lines(), std::vector<std::string>{"[error] Vek port 40010: cannot start its receiving thread: " +
                                                    std::string(kNoThreadReason) + "; the port is given up"});

    ASSERT_NE(server.VekConnect(kRefusedPort, 4096, 80), 0);
    EXPECT_EQ(server.VekConnectFault(), "");
    char name[kZelDeviceNameSize];
    ZelVersion version;
    server.onRequest = [](RecordingServer& self, const Received& r) {
        self.ZelReadDeviceInfoRes(r.source, r.invokeId, 0, "Served", ZelVersion{1, 2, 3});
    };
    EXPECT_EQ(client.ZelSyncReadDeviceInfoReq(localPort(kRefusedPort), name, version), 0u);
    EXPECT_STREQ(name, "Served");
}

// The kernel link's server: a connect without its thread fails with the process's own
// reason, not with what the router or a peer would have done, and the next connect works.
TEST_F(ThreadsRefusedTest, TheLinksServerSaysItHasNoThreadNotThatThePortIsHeld) {
    CZelSync client(0, 1, nullptr);
    Karsto::ZelServerBuffered server(ZelVersion{0, 1, 1});
    {
        const ThreadsRefused refused(ThreadPurpose::portReceiver);
        try {
            server.connect();
            ADD_FAILURE() << "connected without a receiving thread";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), "Error connecting to VEK router: cannot start the receiving thread of "
                                             "port 11600: " + std::string(kNoThreadReason));
        }
        EXPECT_EQ(server.state, Karsto::ZelServerBuffered::kFailed);
    }
    ASSERT_TRUE(within([&] { return portFree(client, Karsto::ZelServerBuffered::kPort); }));
    server.connect();
    EXPECT_EQ(server.state, Karsto::ZelServerBuffered::kConnected);
    server.disconnect(false);
}

// A router without its thread is no router: the constructor says why and leaves no socket
// behind, and a router can listen there once threads start again.
TEST_F(ThreadsRefusedTest, ARouterWithoutItsThreadIsNotMade) {
    const std::string path = dir_ + "/second.sock";
    {
        const ThreadsRefused refused(ThreadPurpose::router);
        try {
            VekRouter router(path);
            ADD_FAILURE() << "a router without its thread";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), "Vek router: cannot listen at '" + path + "': cannot start its thread: " +
                                                 std::string(kNoThreadReason));
        }
        EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(path)));
    }
    VekRouter router(path);
}

// A server whose handler fails (memory) on the receiving thread: a line, the connection ends
// as one the router closed (the server hears of its loss), and the process goes on.
class FailingServer : public CZelR3 {
public:
    FailingServer() : CZelR3(0, 0, nullptr, 1) {}
    ~FailingServer() override { portShutdown(); }
    void ZelWriteInd(const VekAddr&, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t,
                     const std::uint8_t*) override {
        throw std::bad_alloc();
    }
    std::atomic<bool> lost{false};

protected:
    void VekConnectionLost() override { lost = true; }
};

TEST_F(ThreadsRefusedTest, AHandlerThatFailsEndsTheConnectionWithALine) {
    KernelTest::SharedLogCapture log({Karsto::LogLevel::error});
    FailingServer server;
    ASSERT_NE(server.VekConnect(kRefusedPort, 4096, 80), 0);
    CZelSync client(0, 1, nullptr);
    const std::uint8_t data[4] = {1, 2, 3, 4};
    ASSERT_EQ(client.ZelWriteReq(localPort(kRefusedPort), 0, 1, 2, sizeof data, data), 0u);
    EXPECT_TRUE(within([&] { return server.lost.load(); }));
    EXPECT_FALSE(server.VekIsConnected());
    EXPECT_EQ(log.lines(), std::vector<std::string>{"[error] Vek port 40010: a received command could not be "
                                                    "handled: out of memory; the connection is closed"});
}

} // namespace
} // namespace ZelTest
