// The router and the ports: connecting, port numbers, names, limits.

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "host/zel/vek_socket.h"
#include "host/zel/zel_wire.h"
#include "host/kernel/link_test_support.h"
#include "support/scoped_env.h"
#include "support/socket_directory.h"
#include "zel_test_support.h"

namespace ZelTest {
namespace {

using VekRouterTest = RouterFixture;

TEST(VekHeadWire, FieldsSitAtTheirOffsetsLittleEndian) {
    VekHead head;
    head.target = VekAddr{VekNetId{{1, 2, 3, 4, 5, 6}}, 0x2D50};
    head.source = VekAddr{VekNetId{{7, 8, 9, 10, 11, 12}}, 0x8001};
    head.cmdId = 0x4016;
    head.stateFlags = 0x0005;
    head.dataLength = 0x01020304;
    head.errorCode = 0x423F;
    head.invokeId = 0xA0B0C0D0;
    std::uint8_t bytes[kVekHeadSize];
    vekEncodeHead(head, bytes);
    const std::uint8_t expected[kVekHeadSize] = {
        1,    2,    3,    4,    5,    6,    0x50, 0x2D, // target
        7,    8,    9,    10,   11,   12,   0x01, 0x80, // source
        0x16, 0x40, 0x05, 0x00,                         // command id, state flags
        0x04, 0x03, 0x02, 0x01,                         // data length
        0x3F, 0x42, 0x00, 0x00,                         // error code
        0xD0, 0xC0, 0xB0, 0xA0,                         // invoke id
    };
    EXPECT_EQ(std::vector<std::uint8_t>(bytes, bytes + kVekHeadSize),
              std::vector<std::uint8_t>(expected, expected + kVekHeadSize));
    VekHead back = vekDecodeHead(bytes);
    EXPECT_EQ(back.target, head.target);
    EXPECT_EQ(back.source, head.source);
    EXPECT_EQ(back.cmdId, head.cmdId);
    EXPECT_EQ(back.stateFlags, head.stateFlags);
    EXPECT_EQ(back.dataLength, head.dataLength);
    EXPECT_EQ(back.errorCode, head.errorCode);
    EXPECT_EQ(back.invokeId, head.invokeId);
}

TEST_F(VekRouterTest, PortNumbersAddressesAndNames) {
    CZelSync fixed(0, 0, nullptr);
    ASSERT_NE(fixed.VekConnect(11600, 4096, 80), 0);
    EXPECT_EQ(fixed.VekGetPort(), 11600);
    EXPECT_EQ(fixed.VekConnect(11600, 4096, 80), 0) << "a connected port connects once";

    CZelSync second(0, 0, nullptr);
    EXPECT_EQ(second.VekConnect(11600, 4096, 80), 0) << "port in use";
    EXPECT_FALSE(second.VekIsConnected());

    CZelSync any(0, 0, nullptr);
    ASSERT_NE(any.VekConnect(0, 4096, 80), 0);
    EXPECT_GE(any.VekGetPort(), 0x8000);
    const VekAddr addr = any.VekGetAddr();
    EXPECT_EQ(addr.netId, (VekNetId{{127, 0, 0, 1, 1, 1}}));
    EXPECT_EQ(addr.port, any.VekGetPort());

    CZelSync other(0, 1, nullptr);
    ASSERT_TRUE(other.VekIsConnected()) << "connectNow 1 connects at construction";
    EXPECT_GE(other.VekGetPort(), 0x8000);
    EXPECT_NE(other.VekGetPort(), any.VekGetPort());

    RecordingServer named;
    named.VekSetName("UserSrv_Vordash");
    ASSERT_NE(named.VekConnect(0, 4096, 80), 0);
    VekAddr found;
    ASSERT_EQ(any.VekSyncFindPort("UserSrv_Vordash", found), 0u);
    EXPECT_EQ(found, named.VekGetAddr());
    EXPECT_EQ(any.VekSyncFindPort("nobody", found), 0x7F04u);

    // Whether a port number is held, asked of the router: fixed has no thread that
    // would answer anything itself.
    EXPECT_EQ(any.VekSyncPortHeld(11600), 0u);
    EXPECT_EQ(any.VekSyncPortHeld(named.VekGetPort()), 0u);
    EXPECT_EQ(any.VekSyncPortHeld(11601), 0x7F04u);
    EXPECT_EQ(any.VekSyncPortHeld(0), 0x7F04u) << "the router's own number is no connection's";

    // A freed port can be taken again once the router has seen the connection end.
    ASSERT_NE(fixed.VekDisconnect(), 0);
    EXPECT_TRUE(within([&] { return any.VekSyncPortHeld(11600) == 0x7F04u; })) << "no longer held";
    auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (!second.VekConnect(11600, 4096, 80) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(second.VekIsConnected());
}

// Without a router nothing waits for an answer: with a Zel timeout beyond the test's
// patience, a connect or request that waited for one would run past it, however fast the
// machine, while one that does not wait stays far within it, however slow.
TEST(VekRouterAbsent, ConnectFailsAtOnceAndRequestsReportNotConnected) {
    const Karsto::test::SocketDirectory directory;
    const std::string missing = (directory.path() / "no-router.sock").string();
    ::setenv("VORDASH_VEK_ROUTER", missing.c_str(), 1);
    const auto zelTimeout = std::chrono::milliseconds(kPatience) + std::chrono::minutes(1);
    const Karsto::test::ScopedEnv timeout("VORDASH_ZEL_TIMEOUT_MS", std::to_string(zelTimeout.count()).c_str());
    auto start = std::chrono::steady_clock::now();
    CZelSync client(0, 1, nullptr);
    EXPECT_FALSE(client.VekIsConnected());
    EXPECT_EQ(client.VekConnect(11600, 4096, 80), 0);
    RecordingServer server;
    EXPECT_EQ(server.VekConnect(11600, 4096, 80), 0);
    std::uint8_t byte = 0;
    EXPECT_EQ(client.ZelSyncReadReq(localPort(500), 0x1100, 1, 1, &byte), 0x7F03u);
    EXPECT_EQ(client.ZelWriteReq(localPort(500), 0, 1, 0, 1, &byte), 0x7F03u);
    EXPECT_LT(std::chrono::steady_clock::now() - start, kPatience) << "something waited for the Zel timeout";
}

TEST(VekRouterStart, RefusesASecondRouterOnTheSamePath) {
    const Karsto::test::SocketDirectory directory;
    const std::string path = (directory.path() / "r.sock").string();
    {
        VekRouter first(path);
        EXPECT_THROW(VekRouter second(path), std::runtime_error);
        EXPECT_THROW(VekRouter tooLong((directory.path() / std::string(200, 'x')).string()), std::runtime_error);
    }
    // The first router removed its socket; a new one starts there.
    EXPECT_NO_THROW(VekRouter again(path));
}

// A raw connection that registers a port and then does as the test says.
int rawPort(const std::string& path, std::uint16_t port) {
    int fd = VekSocket::connectTo(path);
    if (fd < 0)
        return -1;
    VekHead head;
    head.target = localPort(0);
    head.cmdId = static_cast<std::uint16_t>(VekRouterCommandId::connect);
    std::vector<std::uint8_t> body;
    vekPut16(body, port);
    VekCmd connect(head, body);
    VekSocket::FrameReader reader;
    VekCmd answer;
    auto deadline = VekSocket::deadlineIn(5000);
    if (VekSocket::sendAll(fd, connect.wire(), deadline) != VekSocket::SendResult::sent ||
        reader.read(fd, deadline, answer) != VekSocket::ReadResult::frame || answer.head().errorCode != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

TEST_F(VekRouterTest, OversizedCommandClosesOnlyItsSender) {
    RecordingServer server;
    server.onRequest = [](RecordingServer& s, const Received& r) {
        s.ZelWriteRes(r.source, r.invokeId, 0);
    };
    ASSERT_NE(server.VekConnect(11600, 4096, 80), 0);
    CZelSync client(0, 1, nullptr);

    int fd = rawPort(path_, 0x7000);
    ASSERT_GE(fd, 0);
    VekHead head;
    head.target = localPort(11600);
    head.dataLength = kVekMaxDataLength + 1;
    std::uint8_t bytes[kVekHeadSize];
    vekEncodeHead(head, bytes);
    ASSERT_EQ(VekSocket::sendAll(fd, bytes, VekSocket::deadlineIn(5000)), VekSocket::SendResult::sent);
    // The router ends the connection: reading it ends without any command.
    VekSocket::FrameReader reader;
    VekCmd nothing;
    EXPECT_EQ(reader.read(fd, VekSocket::deadlineIn(10000), nothing), VekSocket::ReadResult::closed);
    ::close(fd);

    const std::uint8_t data[3] = {1, 2, 3};
    EXPECT_EQ(client.ZelSyncWriteReq(server.VekGetAddr(), 1, 2, 3, data), 0u);
    ASSERT_TRUE(server.waitFor(1));
    EXPECT_EQ(server.received().size(), 1u) << "nothing of the oversized command arrived";

    // A command of exactly the limit still passes.
    std::vector<std::uint8_t> big(kVekMaxDataLength - 12, 0x5A);
    EXPECT_EQ(client.ZelSyncWriteReq(server.VekGetAddr(), 1, 2, static_cast<std::uint32_t>(big.size()), big.data()), 0u);
    ASSERT_TRUE(server.waitFor(2));
    EXPECT_EQ(server.received()[1].data, big);
}

TEST_F(VekRouterTest, APortThatStopsReadingStallsNobodyElse) {
    RecordingServer server;
    server.onRequest = [](RecordingServer& s, const Received& r) {
        s.ZelWriteRes(r.source, r.invokeId, 0);
    };
    ASSERT_NE(server.VekConnect(11600, 4096, 80), 0);
    int stalled = rawPort(path_, 0x7001);
    ASSERT_GE(stalled, 0);

    // More than the router queues for one connection, plus what the socket holds.
    CZelSync flooder(0, 1, nullptr);
    std::vector<std::uint8_t> chunk(512 * 1024, 0xEE);
    const int chunks = static_cast<int>(2 * VekRouter::kOutputLimit / chunk.size());
    for (int i = 0; i < chunks; ++i)
        ASSERT_EQ(flooder.ZelWriteReq(localPort(0x7001), 0, 1, 0, static_cast<std::uint32_t>(chunk.size()), chunk.data()), 0u) << i;

    // The flood's excess came back as timeouts; a request that does not fit either gets
    // one too, at once.
    EXPECT_EQ(flooder.ZelSyncWriteReq(localPort(0x7001), 1, 0, static_cast<std::uint32_t>(chunk.size()), chunk.data()), 0x7F02u);
    CZelSync client(0, 1, nullptr);
    std::uint8_t byte = 7;
    EXPECT_EQ(client.ZelSyncWriteReq(server.VekGetAddr(), 9, 9, 1, &byte), 0u);
    EXPECT_EQ(flooder.ZelSyncWriteReq(server.VekGetAddr(), 9, 9, 1, &byte), 0u);
    ::close(stalled);
}

std::string processText() { return "(process " + std::to_string(::getpid()) + ")"; }

// A port number or a name has one holder at a time: a second connect for either is
// refused with one line, and the look-up keeps answering the holder.
TEST_F(VekRouterTest, APortOrANameHasOneHolder) {
    KernelTest::SharedLogCapture log({Karsto::LogLevel::warning});
    RecordingServer holder("UserSrv_Vordash");
    ASSERT_NE(holder.VekConnect(0, 4096, 80), 0);
    const std::string held = "port " + std::to_string(holder.VekGetPort()) + " 'UserSrv_Vordash' " + processText();

    CZelSync impostor(0, 0, "UserSrv_Vordash");
    EXPECT_EQ(impostor.VekConnect(1, 4096, 80), 0) << "a free port, a held name";
    EXPECT_EQ(impostor.VekConnect(0, 4096, 80), 0);
    CZelSync one(0, 0, nullptr);
    ASSERT_NE(one.VekConnect(1, 4096, 80), 0) << "port 1 itself was free";
    CZelSync another(0, 0, "Another");
    EXPECT_EQ(another.VekConnect(1, 4096, 80), 0);
    const std::string asker = " to process " + std::to_string(::getpid()) + ": ";
    EXPECT_EQ(log.lines(), (std::vector<std::string>{
                               "[warning] Vek router: refused port 1 named 'UserSrv_Vordash'" + asker +
                                   "the name is held by " + held,
                               "[warning] Vek router: refused a port named 'UserSrv_Vordash'" + asker +
                                   "the name is held by " + held,
                               "[warning] Vek router: refused port 1 named 'Another'" + asker +
                                   "the port is held by port 1 " + processText(),
                           }));
    VekAddr found;
    ASSERT_EQ(one.VekSyncFindPort("UserSrv_Vordash", found), 0u);
    EXPECT_EQ(found, holder.VekGetAddr());

    // Once the holder is gone, the name is free.
    ASSERT_NE(holder.VekDisconnect(), 0);
    ASSERT_TRUE(within([&] { return impostor.VekConnect(0, 4096, 80) != 0; }));
    ASSERT_EQ(one.VekSyncFindPort("UserSrv_Vordash", found), 0u);
    EXPECT_EQ(found, impostor.VekGetAddr());
}

// The notices 251 and 252 come from the router alone: a port's own are returned to it
// with 0x7F01 and one line, and never reach their target. Flagged 0x0008 they are no
// notices and pass.
TEST_F(VekRouterTest, NoticesAreTheRoutersAlone) {
    KernelTest::SharedLogCapture log({Karsto::LogLevel::warning});
    RecordingServer server;
    server.onCommand = [](RecordingServer& s, const VekCmd& command) { s.VekResponse(command, 0x1234); };
    ASSERT_NE(server.VekConnect(11600, 4096, 80), 0);
    CZelSync client(0, 1, nullptr);
    struct Case {
        std::uint16_t cmdId;
        std::uint16_t flags;
        std::uint32_t answer;
    };
    const Case cases[] = {{251, 0x0000, 0x7F01}, {252, 0x0000, 0x7F01}, {252, 0x0002, 0x7F01},
                          {251, 0x0008, 0x1234}, {252, 0x000A, 0x1234}, {250, 0x0000, 0x1234}};
    for (const Case& c : cases) {
        VekHead head;
        client.VekMakeHead(head, c.cmdId, 0, server.VekGetAddr(), c.flags, 0, 0);
        VekCmd response;
        ASSERT_EQ(client.VekSyncRequest(VekCmd(head, {}), response), 0u);
        EXPECT_EQ(response.head().errorCode, c.answer) << c.cmdId << " flags " << c.flags;
    }
    std::vector<std::uint16_t> arrived;
    for (const Received& r : server.received()) arrived.push_back(r.head.cmdId);
    EXPECT_EQ(arrived, (std::vector<std::uint16_t>{251, 252, 250}));
    const std::string from = "[warning] Vek router: port " + std::to_string(client.VekGetPort()) + " " + processText();
    EXPECT_EQ(log.lines(), (std::vector<std::string>{
                               from + " sent command 251 to port 11600, a notice only the router sends: not forwarded",
                               from + " sent command 252 to port 11600, a notice only the router sends: not forwarded",
                               from + " sent command 252 to port 11600, a notice only the router sends: not forwarded",
                           }));

    // The router's own.
    router_->notify(11600, VekRouterNotice::unregistered);
    ASSERT_TRUE(server.waitFor(4));
    const VekHead notice = server.received()[3].head;
    EXPECT_EQ(notice.cmdId, 252);
    EXPECT_EQ(notice.source.port, 0);
    EXPECT_EQ(notice.stateFlags, 0);
}

// A command head that announces more than a command may carry ends the connection that
// sent it, with one line that says so, at the router and at a port alike.
TEST_F(VekRouterTest, AMalformedCommandIsLoggedAsWhatItIs) {
    KernelTest::SharedLogCapture log({Karsto::LogLevel::error, Karsto::LogLevel::warning});
    VekHead lying;
    lying.target = localPort(11600);
    lying.dataLength = kVekMaxDataLength + 1;
    std::uint8_t bytes[kVekHeadSize];
    vekEncodeHead(lying, bytes);
    const std::string fault = "a command head announced 1048577 data bytes, more than the 1048576 a command may carry";

    int fd = rawPort(path_, 0x7000);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(VekSocket::sendAll(fd, bytes, VekSocket::deadlineIn(5000)), VekSocket::SendResult::sent);
    VekSocket::FrameReader reader;
    VekCmd nothing;
    EXPECT_EQ(reader.read(fd, VekSocket::deadlineIn(10000), nothing), VekSocket::ReadResult::closed);
    ::close(fd);
    EXPECT_EQ(log.lines(),
              std::vector<std::string>{"[error] Vek router: closed port 28672 " + processText() + ": " + fault});

    // A router that answers the connect and then sends such a head.
    const std::string fake = dir_ + "/fake.sock";
    int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address;
    ASSERT_TRUE(VekSocket::makeAddress(fake, address));
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 4), 0);
    int accepted = -1;
    std::thread fakeRouter([&] {
        accepted = ::accept(listener, nullptr, nullptr);
        VekSocket::FrameReader in;
        VekCmd connect;
        if (accepted < 0 || in.read(accepted, VekSocket::deadlineIn(10000), connect) != VekSocket::ReadResult::frame)
            return;
        VekHead answer = connect.head();
        answer.stateFlags = static_cast<std::uint16_t>(VekStateFlag::response);
        std::vector<std::uint8_t> port;
        vekPut16(port, 40000);
        const VekCmd accepting(answer, port);
        std::vector<std::uint8_t> out(accepting.wire().begin(), accepting.wire().end());
        out.insert(out.end(), bytes, bytes + kVekHeadSize);
        VekSocket::sendAll(accepted, out, VekSocket::deadlineIn(10000));
    });
    log.clear();
    {
        Karsto::test::ScopedEnv there("VORDASH_VEK_ROUTER", fake.c_str());
        RecordingServer server;
        ASSERT_NE(server.VekConnect(0, 4096, 80), 0);
        EXPECT_TRUE(within([&] { return !server.VekIsConnected(); }));
        fakeRouter.join();
    }
    EXPECT_EQ(log.lines(), std::vector<std::string>{"[error] Vek port 40000: malformed command from the router: " +
                                                    fault + "; connection closed"});
    ::close(accepted);
    ::close(listener);
}

} // namespace
} // namespace ZelTest
