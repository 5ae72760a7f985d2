// The Zel user server: its writes, its dispatch of Vek commands, the wait for the router
// and its destruction while writes keep arriving, with the kernel simulator's router.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "host/controller_nc2_zel.h"
#include "host/refusal_log.h"
#include "host/zel/vek_router.h"
#include "host/zel/zel_wire.h"
#include "kernel/link_test_support.h"
#include "support/scoped_env.h"

namespace KernelTest {
namespace {

using Karsto::LogLevel;

class UserServerTest : public SimulatorFixture {
protected:
    void SetUp() override {
        SimulatorFixture::SetUp();
        log_ = std::make_unique<SharedLogCapture>(std::vector<LogLevel>{
            LogLevel::error, LogLevel::info, LogLevel::debugController, LogLevel::debugKiState});
        server_ = std::make_unique<ControllerNc2Zel>();
    }
    void TearDown() override {
        if (runner_.joinable()) {
            server_->controller->quit();
            runner_.join();
        }
        server_.reset();
        log_.reset();
        SimulatorFixture::TearDown();
    }

    void start() {
        runner_ = std::thread([this] {
            server_->run();
            returned_ = true;
        });
    }
    // The user server's address, once the router knows its name.
    bool lookUp() {
        return within([&] { return sim_->findPort(ControllerNc2Zel::kPortName, address_) == 0; });
    }
    uint32_t write(uint32_t group) {
        const uint8_t data[4] = {1, 2, 3, 4};
        return sim_->write(group, 0, data, address_);
    }
    // Whether the kernel link's server holds port 11600. The router answers, not the port: a
    // request to a port that is going away could wait for an answer that never comes.
    bool linkPortHeld() {
        return sim_->client().VekSyncPortHeld(KernelSim::KernelSimulator::interpreter().port) == 0;
    }
    bool runReturned() {
        return within([&] { return returned_.load(); });
    }
    // The position of the first line, or lines.size().
    static size_t positionOf(const std::vector<std::string>& lines, const std::string& line) {
        return static_cast<size_t>(std::find(lines.begin(), lines.end(), line) - lines.begin());
    }

    std::unique_ptr<SharedLogCapture> log_;
    std::unique_ptr<ControllerNc2Zel> server_;
    std::thread runner_;
    std::atomic<bool> returned_{false};
    VekAddr address_;
};

TEST_F(UserServerTest, RegisterInitShutdownUnregisterAndTheLibrarysAnswerForOtherGroups) {
    EXPECT_EQ(server_->controller->kernel, server_->kernelInterface);
    start();
    ASSERT_TRUE(lookUp());
    EXPECT_NE(address_.port, KernelSim::kInterpreterPort);

    EXPECT_EQ(write(1), 0u);
    EXPECT_FALSE(linkPortHeld());
    EXPECT_EQ(write(2), 0u);
    EXPECT_TRUE(within([&] { return linkPortHeld(); })) << "INIT starts the kernel link";
    EXPECT_EQ(write(4), 0u);
    EXPECT_TRUE(within([&] { return !linkPortHeld(); })) << "SHUTDOWN stops it";
    EXPECT_EQ(write(2), 0u);
    EXPECT_TRUE(within([&] { return linkPortHeld(); })) << "a later INIT starts it again";
    EXPECT_EQ(write(7), 0x7F01u);
    EXPECT_FALSE(returned_);
    EXPECT_EQ(write(3), 0u);
    ASSERT_TRUE(runReturned());
    runner_.join();
    EXPECT_FALSE(server_->kernelInterface->isRunning()) << "UNREGISTER stops the link before the cycle ends";

    const std::vector<std::string> lines = log_->lines();
    // The port receives from the moment it is connected, on its own thread: what the test
    // sends once the port is found may be logged before the run's "available" line.
    EXPECT_LT(positionOf(lines, "[debugController] ControllerNc2: ZEL-router available"), lines.size());
    const std::vector<std::string> expected = {
        "[info] Starting JYX interpreter",
        "[debugController] ControllerNc2: wait for ZEL-router",
        "[debugController] ControllerNc2Zel: ZEL_USERSERV_IGRP_REGISTER",
        "[debugController] ControllerNc2: ZEL_USERSERV_IGRP_INIT",
        "[debugController] ControllerNc2: ZEL_USERSERV_IGRP_SHUTDOWN",
        "[error] ControllerNc2Zel: UNHANDLED WRITE INDICATION nIndexGroup=7",
        "[debugController] ControllerNc2Zel: ZEL_USERSERV_IGRP_UNREGISTER",
        "[info] Stopping JYX interpreter",
    };
    size_t previous = 0;
    for (const std::string& line : expected) {
        const size_t at = positionOf(lines, line);
        ASSERT_LT(at, lines.size()) << line;
        EXPECT_GE(at, previous) << line;
        previous = at;
    }
    EXPECT_EQ(log_->count("[debugKiState] KernelInterfaceNc2::start"), 2u);
    EXPECT_EQ(log_->count("[debugKiState] KernelInterfaceNc2::stop"), 2u);
}

TEST_F(UserServerTest, RunKeepsTryingUntilARouterAnswers) {
    const std::string later = dir_ + "/later.sock";
    Karsto::test::ScopedEnv elsewhere("VORDASH_VEK_ROUTER", later.c_str());
    start();
    // The run's own thread says it waits, however late it comes to it.
    ASSERT_TRUE(within([&] { return log_->contains("[debugController] ControllerNc2: wait for ZEL-router"); }));
    // A few of its tries go by, in which no router can be found: none is there yet.
    std::this_thread::sleep_for(std::chrono::milliseconds(3 * ControllerNc2Zel::kConnectRetryMs));
    EXPECT_FALSE(log_->contains("[debugController] ControllerNc2: ZEL-router available"));
    EXPECT_FALSE(server_->VekIsConnected());

    VekRouter router(later);
    ASSERT_TRUE(within([&] { return server_->VekIsConnected(); }));
    EXPECT_TRUE(within([&] { return log_->contains("[debugController] ControllerNc2: ZEL-router available"); }));
    CZelSync client(0, 1, nullptr);
    VekAddr found;
    ASSERT_EQ(client.VekSyncFindPort(ControllerNc2Zel::kPortName, found), 0u);
    EXPECT_EQ(found.port, server_->VekGetPort());
    EXPECT_EQ(client.ZelSyncWriteReq(found, 3, 0, 0, nullptr), 0u);
    ASSERT_TRUE(runReturned());
    runner_.join();
}

TEST_F(UserServerTest, Notification251IsConsumedAndOtherCommandsReachTheLibrary) {
    start();
    ASSERT_TRUE(lookUp());
    const uint16_t port = address_.port;
    sim_->router().notify(port, VekRouterNotice::registered);
    // A command the server consumed would go unanswered: its request waits out the
    // patience and fails with 0x7F02. Every command here is answered by the router or the
    // library, whose ports stay.
    Karsto::test::ScopedEnv patience("VORDASH_ZEL_TIMEOUT_MS", ZelTest::kPatientZelTimeoutMs.c_str());
    CZelSync client(0, 1, nullptr);
    auto send = [&](uint16_t cmdId, uint16_t flags) {
        VekHead head;
        client.VekMakeHead(head, cmdId, 0, address_, flags, 0, 0);
        VekCmd response;
        const uint32_t result = client.VekSyncRequest(VekCmd(head, {}), response);
        return result != 0 ? result : response.head().errorCode;
    };
    struct Case {
        uint16_t cmdId;
        uint16_t flags;
    };
    // The notices are the router's alone: a port's own the router refuses with 0x7F01.
    // The rest are no notices and reach the library, which answers 0x7F01.
    const Case cases[] = {{251, 0x0000}, {251, 0x0002}, {252, 0x0000}, {252, 0x0002},
                          {251, 0x0008}, {252, 0x000A}, {250, 0x0000}, {0x4016, 0x0000}};
    for (const Case& c : cases) EXPECT_EQ(send(c.cmdId, c.flags), 0x7F01u) << c.cmdId << " flags " << c.flags;
    ASSERT_EQ(sim_->findPort(ControllerNc2Zel::kPortName, address_), 0u);
    EXPECT_EQ(address_.port, port) << "still connected as before";
    EXPECT_EQ(log_->count("[error] Connection to the VEK router lost"), 0u);
    EXPECT_EQ(write(3), 0u);
    ASSERT_TRUE(runReturned());
    runner_.join();
}

// A notice as the router would send it: from its own port 0, or from a peer's port.
VekCmd routerNotice(uint16_t cmdId, uint16_t fromPort, const VekAddr& to) {
    VekHead head;
    head.target = to;
    head.source = VekAddr{vekLocalNetId(), fromPort};
    head.cmdId = cmdId;
    return VekCmd(head, {});
}

// The router's 252 says it goes away: the server drops its connection, reports the loss
// once, connects anew and is found under its name again, with the same cycle. A peer's
// 252 (and 251) changes nothing.
TEST_F(UserServerTest, Notification252MakesTheServerConnectAnew) {
    start();
    ASSERT_TRUE(lookUp());
    const uint16_t first = address_.port;
    EXPECT_EQ(write(2), 0u);
    ASSERT_TRUE(within([&] { return linkPortHeld(); }));
    // A peer's notices, handed straight to the dispatch as if a router had let them through.
    for (uint16_t notice : {ControllerNc2Zel::kCmdRouterUnregistered, ControllerNc2Zel::kCmdRouterRegistered})
        server_->VekDispatch(routerNotice(notice, 0x8123, address_));
    EXPECT_TRUE(log_->contains("[error] ControllerNc2Zel: router notice 252 from port 33059 dropped"));
    EXPECT_TRUE(log_->contains("[error] ControllerNc2Zel: router notice 251 from port 33059 dropped"));
    EXPECT_TRUE(server_->VekIsConnected());
    EXPECT_EQ(write(2), 0u) << "still the same connection and link";
    EXPECT_EQ(log_->count("[error] Connection to the VEK router lost"), 0u);
    server_->VekDispatch(routerNotice(ControllerNc2Zel::kCmdRouterUnregistered, 0, address_));

    ASSERT_TRUE(within([&] {
        return sim_->findPort(ControllerNc2Zel::kPortName, address_) == 0 && address_.port != first;
    }));
    EXPECT_FALSE(linkPortHeld()) << "the link stopped with the connection";
    EXPECT_EQ(log_->count("[error] Connection to the VEK router lost"), 1u);
    EXPECT_FALSE(returned_);
    EXPECT_EQ(write(2), 0u);
    EXPECT_TRUE(within([&] { return linkPortHeld(); })) << "INIT starts the link again";
    EXPECT_EQ(write(3), 0u);
    ASSERT_TRUE(runReturned());
    runner_.join();
    EXPECT_EQ(log_->count("[error] Connection to the VEK router lost"), 1u);
    EXPECT_EQ(log_->count("[info] Starting JYX interpreter"), 1u);
}

// Once a kernel's INIT was accepted, INIT, SHUTDOWN and UNREGISTER from any other port
// are answered as a group nobody serves and change nothing, until the kernel's port is
// gone from the router: then a new kernel's INIT takes over.
TEST_F(UserServerTest, OnlyTheKernelThatInitialisedTheServerControlsIt) {
    start();
    ASSERT_TRUE(lookUp());
    auto kernel = std::make_unique<CZelSync>(0, 1, nullptr);
    CZelSync stranger(0, 1, nullptr);
    auto from = [&](CZelSync& port, uint32_t group) {
        return KernelSim::KernelSimulator::write(port, group, 0, {}, address_);
    };
    ASSERT_EQ(from(*kernel, 2), 0u);
    ASSERT_TRUE(within([&] { return linkPortHeld(); }));
    // Each from a port of its own: the refusals of one port within a second have one line.
    const std::pair<uint32_t, const char*> groups[] = {{4u, "SHUTDOWN"}, {3u, "UNREGISTER"}, {2u, "INIT"}};
    for (const auto& [group, name] : groups) {
        CZelSync one(0, 1, nullptr);
        EXPECT_EQ(from(one, group), 0x7F01u) << group;
        EXPECT_TRUE(log_->contains(std::string("[error] ControllerNc2Zel: ZEL_USERSERV_IGRP_") + name + " from port " +
                                   std::to_string(one.VekGetPort()) + " refused: the kernel on port " +
                                   std::to_string(kernel->VekGetPort()) + " initialised the user server"))
            << name;
    }
    EXPECT_TRUE(linkPortHeld()) << "the link runs on";
    EXPECT_FALSE(returned_);

    EXPECT_EQ(from(*kernel, 4), 0u);
    EXPECT_TRUE(within([&] { return !linkPortHeld(); })) << "the kernel's SHUTDOWN stops it";
    EXPECT_EQ(from(stranger, 2), 0x7F01u) << "the kernel is still there after its SHUTDOWN";
    kernel.reset();
    EXPECT_EQ(from(stranger, 2), 0u) << "the kernel's port is gone: a new kernel takes over";
    EXPECT_TRUE(within([&] { return linkPortHeld(); }));
    EXPECT_EQ(from(stranger, 3), 0u);
    ASSERT_TRUE(runReturned());
    runner_.join();
}

// A kernel's client, which serves nothing: a request sent to it would wait in vain for its
// answer. It counts the commands other ports send it while it waits for its own answers.
class SilentKernel : public CZelSync {
public:
    SilentKernel() : CZelSync(0, 1, nullptr) {}

    // A write to the group of the user server; the answer's code, or the port's error.
    uint32_t write(uint32_t group, const VekAddr& server) {
        VekHead head;
        VekMakeHead(head, static_cast<uint16_t>(ZelCommandId::write), 0, server, kZelRequestFlags, 0, 0);
        uint32_t invokeId = 0;
        const VekCmd request(head, zelEncodeRequest(ZelCommandId::write, group, 0, 0, {}));
        if (const uint32_t failed = VekPost(request, invokeId); failed != 0) return failed;
        const auto deadline = VekSocket::deadlineIn(static_cast<int>(std::chrono::milliseconds(kPatience).count()));
        for (;;) {
            VekCmd received;
            if (readFrame(deadline, received) != VekSocket::ReadResult::frame) return zelCode(ZelError::timeout);
            const VekHead got = received.head();
            if (vekHasFlag(got.stateFlags, VekStateFlag::response) && got.invokeId == invokeId &&
                got.source.port == server.port)
                return got.errorCode;
            // The router's own notices (from its port 0) ask for nothing.
            if (got.source.port != 0) ++asked;
        }
    }

    size_t asked = 0;
};

// After the kernel's INIT, a stranger's INITs sent without waiting are all answered at
// once: the router, not the kernel's port (whose client answers nothing), tells that the
// kernel is still there, so nothing reaches the kernel's port before the answer to its
// UNREGISTER right after, which comes as usual. Of the refusals the first has its line,
// the others are counted; a refusal has a line of its own again only a second after the
// port's last line, so where the test saw all of them within a second, the first is the
// only one.
TEST_F(UserServerTest, RefusedInitsAreAnsweredAtOnceAndLoggedOnce) {
    start();
    ASSERT_TRUE(lookUp());
    SilentKernel kernel;
    CZelSync stranger(0, 1, nullptr);
    ASSERT_EQ(kernel.write(2, address_), 0u);
    ASSERT_TRUE(within([&] { return linkPortHeld(); }));
    VekHead head;
    stranger.VekMakeHead(head, static_cast<uint16_t>(ZelCommandId::write), 0, address_, kZelRequestFlags, 0, 0);
    const VekCmd init(head, zelEncodeRequest(ZelCommandId::write, 2, 0, 0, {}));
    std::vector<uint32_t> invokeIds(60);
    const auto posted = std::chrono::steady_clock::now();
    for (uint32_t& invokeId : invokeIds) ASSERT_EQ(stranger.VekPost(init, invokeId), 0u);
    for (const uint32_t invokeId : invokeIds) {
        VekCmd answer;
        ASSERT_EQ(stranger.VekAwait(invokeId, answer), 0u);
        EXPECT_EQ(answer.head().errorCode, 0x7F01u);
    }
    const bool refusedWithinASecond = std::chrono::steady_clock::now() - posted < Karsto::RefusalLog::kInterval;
    // Whatever the refusals sent the kernel's port went out before their answers, and so
    // arrives before the answer to the kernel's next request.
    EXPECT_EQ(kernel.write(3, address_), 0u);
    EXPECT_EQ(kernel.asked, 0u) << "a refusal asked the kernel's port, which answers nothing";
    ASSERT_TRUE(runReturned());
    runner_.join();

    const std::string port = std::to_string(stranger.VekGetPort());
    const size_t own = log_->count("[error] ControllerNc2Zel: ZEL_USERSERV_IGRP_INIT from port " + port + " refused");
    EXPECT_GE(own, 1u);
    if (refusedWithinASecond) {
        EXPECT_EQ(own, 1u);
    }
    // Counted before the last line: none is lost when the refusals stop.
    const std::vector<std::string> lines = log_->lines();
    const size_t last = positionOf(lines, "[info] Stopping JYX interpreter");
    const std::string countPrefix = "[error] Port " + port + ": ";
    size_t counted = 0;
    for (size_t i = 0; i < last; ++i)
        if (lines[i].rfind(countPrefix, 0) == 0) counted += std::stoul(lines[i].substr(countPrefix.size()));
    EXPECT_EQ(own + counted, 60u) << ::testing::PrintToString(lines);
}

// An INIT while another port holds 11600 is answered 0x700 with what holds it; the user
// server waits, and the next INIT starts the link once the port is free.
TEST_F(UserServerTest, AnInitWhileTheLinksPortIsHeldIsRefusedAndTheNextOneStartsIt) {
    start();
    ASSERT_TRUE(lookUp());
    auto squatter = std::make_unique<Karsto::ZelServerBuffered>(ZelVersion{});
    squatter->connect();
    EXPECT_EQ(write(2), 0x700u);
    EXPECT_TRUE(log_->contains("[error] ControllerNc2Zel: Error starting kernelinterface: Error connecting to VEK "
                               "router: port 11600 is held by 'Vordash'"))
        << ::testing::PrintToString(log_->lines());
    EXPECT_FALSE(returned_);
    squatter.reset();
    EXPECT_EQ(write(2), 0u);
    EXPECT_TRUE(within([&] { return linkPortHeld(); }));
    EXPECT_EQ(write(3), 0u);
    ASSERT_TRUE(runReturned());
    runner_.join();
    EXPECT_EQ(log_->count("[error]"), 1u);
}

// Writes keep arriving while the object is destroyed; under AddressSanitizer any of them
// reaching the freed Controller or link shows.
TEST_F(UserServerTest, WritesDuringDestructionTouchNothingFreed) {
    start();
    ASSERT_TRUE(lookUp());
    EXPECT_EQ(write(3), 0u);
    ASSERT_TRUE(runReturned());
    runner_.join();

    // The cycle has ended: the writes only queue requests, as fast as they come.
    std::atomic<bool> stop{false};
    std::atomic<uint32_t> sent{0};
    // Sent without waiting for the answers, so the port is busy while it closes.
    std::thread flood([&] {
        CZelSync client(0, 1, nullptr);
        const uint32_t groups[] = {2, 4, 3};
        for (uint32_t i = 0; !stop; ++i)
            if (client.ZelWriteReq(address_, 0, groups[i % 3], 0, 0, nullptr) == 0) ++sent;
    });
    const bool flowing = within([&] { return sent.load() >= 1000; });
    server_.reset();
    stop = true;
    flood.join();
    EXPECT_TRUE(flowing);
}

} // namespace
} // namespace KernelTest
