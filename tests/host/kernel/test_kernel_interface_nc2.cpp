// The NC kernel link: start and stop, the section, the event pass, log forwarding and
// the interpreter initialisation, with the controller loop on a thread of the test and
// the kernel simulator on the other side.

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <future>
#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <memory>
#include <ostream>

#include "core/stackmachine.h"
#include "gcode/wait_counter.h"
#include "core/type.h"
#include "core/variable.h"
#include "core/variable_range.h"
#include "host/kernel/channel_nc2.h"
#include "link_test_support.h"
#include "support/kernelsim/logger_collector.h"

namespace KernelTest {
namespace {

using Karsto::ChannelNc2;
using Karsto::KernelInterface;
using Karsto::KernelInterfaceNc2;
using Karsto::StackmachineState;
using Karsto::ZelServerBuffered;

class KernelLinkTest : public LinkFixture {
protected:
    // The link started and initialised with channel 4 and its group 12, and the loop
    // loaded into the channel; the cycle is paused.
    ChannelNc2* loopLoaded() {
        startLink();
        sim_->addChannel({4, "Kanal4", 1000, 0});
        sim_->addGroup({12, 2, 1, "G12", 4, 0});
        EXPECT_EQ(initialise(), 0u);
        pause();
        std::ofstream(loopPath()) << "{ r5 := 1.5; WHILE TRUE DO r6 := r6 + 1.0; END_WHILE }\n";
        ChannelNc2* channel = link_->channelById(4);
        if (channel != nullptr) channel->programLoad(loopPath());
        return channel;
    }

    std::string loopPath() const { return dir_ + "/loop.jyx"; }
};

TEST_F(KernelLinkTest, StartHoldsThePortAndStopLetsItGoKeepingTheRParameters) {
    EXPECT_FALSE(link_->isRunning());
    startLink();
    EXPECT_TRUE(log_->contains("[debugKiState] KernelInterfaceNc2::start"));
    EXPECT_TRUE(log_->contains("[debugKiState] KernelInterfaceNc2::zel::port=" +
                               std::to_string(link_->zel.VekGetPort())));
    EXPECT_NE(link_->zel.VekGetPort(), 0);
    EXPECT_EQ(link_->server->VekGetPort(), 11600);

    sim_->addChannel({4, "Kanal4", 1000, 0});
    ASSERT_EQ(initialise(), 0u);
    pause();
    EXPECT_TRUE(link_->isRunning());
    ASSERT_NE(link_->channelById(4), nullptr);
    const auto cells = link_->rParamCells;

    resume();
    controller_->kernelInterfaceStop();
    pause();
    EXPECT_TRUE(log_->contains("[debugKiState] KernelInterfaceNc2::stop"));
    EXPECT_FALSE(link_->isRunning());
    EXPECT_FALSE(link_->zel.VekIsConnected());
    EXPECT_FALSE(link_->server->VekIsConnected());
    EXPECT_EQ(link_->channelById(4), nullptr);
    EXPECT_TRUE(link_->channels.empty());
    EXPECT_TRUE(controller_->tasks.empty()) << "the channel's task goes with it";
    EXPECT_EQ(controller_->memoryShared.size(), 1000);
    EXPECT_EQ(link_->rParamCells, cells);
    EXPECT_TRUE(link_->initialised);

    // A new start connects both again.
    resume();
    controller_->kernelInterfaceStart();
    ASSERT_TRUE(within([&] { return serverAnswers(); }));
    pause();
    EXPECT_TRUE(link_->zel.VekIsConnected());
}

TEST_F(KernelLinkTest, TheSectionIsR0OfTheFirstChannelOnceInitialised) {
    EXPECT_EQ(link_->currentSection(), KernelInterface::kNoSection);
    startLink();
    sim_->addChannel({4, "Kanal4", 1000, 0});
    sim_->addChannel({7, "Kanal7", 1000, 0});
    ASSERT_EQ(initialise(), 0u);
    pause();
    EXPECT_EQ(link_->currentSection(), 0u) << "r0 starts at 0.0";

    constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
    constexpr double kInf = std::numeric_limits<double>::infinity();
    const struct {
        double r0;
        uint64_t section;
    } cases[] = {
        {3.7, 3},
        {0.0, 0},
        {0.99, 0},
        {4294967296.5, 4294967296u},
        {1.8446744073709550e19, 18446744073709549568u}, // the largest double below 2^64
        {-0.5, 0},
        {-3.0, 0},
        {kNan, 0},
        {-kInf, 0},
        {18446744073709551616.0, KernelInterface::kNoSection - 1},
        {kInf, KernelInterface::kNoSection - 1},
    };
    for (const auto& c : cases) {
        controller_->sharedImage[0] = c.r0;
        EXPECT_EQ(link_->currentSection(), c.section) << c.r0;
    }
    // r0 of the second channel is not the section.
    controller_->sharedImage[0] = 2.0;
    controller_->sharedImage[1] = 5.0;
    EXPECT_EQ(link_->currentSection(), 2u);

    resume();
    controller_->kernelInterfaceStop();
    pause();
    EXPECT_EQ(link_->currentSection(), 2u) << "a stop keeps the R-parameters";
}

TEST_F(KernelLinkTest, InitialisationCreatesChannelsGroupsAndRParameters) {
    startLink();
    sim_->addChannel({4, "Kanal4", 1000, 1});
    sim_->addChannel({7, "Kanal7", 2000, 2});
    sim_->addChannel({9, "Kanal9", 3000, 3});
    sim_->addGroup({12, 2, 5, "Gruppe12", 7, 1});
    ASSERT_EQ(initialise(), 0u);
    // The state words are sent after the answer.
    ASSERT_TRUE(sim_->waitForRequests([](const std::vector<KernelSim::Request>& rs) {
        return std::any_of(rs.begin(), rs.end(), [](const KernelSim::Request& r) {
            return r.kind == KernelSim::Request::Kind::write && r.indexGroup == 0x2109;
        });
    }));
    pause();

    EXPECT_TRUE(log_->contains("[debugKiState] KernelInterfaceNc2::InitInterpreter"));
    EXPECT_TRUE(log_->contains("[debugKiState] KernelInterfaceNc2::InitInterpreter channelCount=3"));
    EXPECT_TRUE(log_->contains("[debugKiState] KernelInterfaceNc2::InitInterpreter groupCount=1"));
    EXPECT_TRUE(log_->contains("[debugKiState] KernelInterfaceNc2::channelAdd id=7 name=Kanal7 bufferSize=2000 itpType=2"));
    EXPECT_TRUE(log_->contains("[debugKiState] ChannelNc2::groupAdd id=12 type=5 name=Gruppe12 channelId=7"));

    ASSERT_EQ(link_->channels.size(), 3u);
    ChannelNc2* seven = link_->channelById(7);
    ASSERT_NE(seven, nullptr);
    EXPECT_EQ(link_->channels[1].get(), seven);
    EXPECT_EQ(seven->name, "Kanal7");
    EXPECT_EQ(seven->bufferSize, 2000);
    EXPECT_EQ(seven->itpType, 2);
    EXPECT_EQ(link_->channelByTask(seven->task), seven);
    ASSERT_EQ(seven->groups.size(), 1u);
    const Karsto::GroupNc2& group = *seven->groups.at(12);
    EXPECT_EQ(group.type, 5);
    EXPECT_EQ(group.name, "Gruppe12");
    EXPECT_EQ(group.channel, seven);
    EXPECT_EQ(group.numberInChannel, 1);
    EXPECT_TRUE(link_->channelById(4)->groups.empty());
    ASSERT_EQ(controller_->tasks.size(), 3u);
    EXPECT_EQ(controller_->tasks[2], link_->channelById(9)->task);

    for (int32_t id : {4, 7, 9}) EXPECT_EQ(stateWords(id), std::vector<int32_t>{1}) << id;

    EXPECT_EQ(controller_->memoryShared.size(), 2800);
    EXPECT_EQ(link_->rParamCells.at(7005), 16);
    EXPECT_EQ(link_->rParamCells.at(4000), 0);
    EXPECT_EQ(link_->rParamCells.at(9899), 899 * 3 + 2);
    for (int32_t id : {4, 7, 9}) {
        EXPECT_EQ(link_->rParamCells.at(id * 1000 + 900), 2700);
        EXPECT_EQ(link_->rParamCells.at(id * 1000 + 999), 2799);
    }
    // What a compile of the second channel makes of r0: a host-declared LREAL in its cell.
    const std::unique_ptr<Karsto::Variable> r0 = controller_->sharedRanges.at(seven->task).make("r0");
    EXPECT_EQ(r0->name(), "r0");
    EXPECT_EQ(r0->flags(), 0x200);
    EXPECT_EQ(r0->type(), Karsto::typeLreal);
    EXPECT_EQ(r0->offset(), 1);
    for (int64_t cell = 0; cell < 2800; ++cell) ASSERT_EQ(controller_->sharedImage[cell], 0.0) << cell;
    // Each machine sees its own r5 and the common r900.
    EXPECT_EQ(seven->task->machine->globalAddress("r5"), int64_t{0x80000000} + 16);
    EXPECT_EQ(link_->channelById(9)->task->machine->globalAddress("r900"), int64_t{0x80000000} + 2700);
}

TEST_F(KernelLinkTest, ZeroChannelsGiveOnlyTheCommonRParameters) {
    startLink();
    ASSERT_EQ(initialise(), 0u);
    pause();
    EXPECT_TRUE(link_->channels.empty());
    EXPECT_EQ(controller_->memoryShared.size(), 100);
    EXPECT_TRUE(link_->initialised);
    for (const KernelSim::Request& r : sim_->requests()) {
        EXPECT_NE(r.kind, KernelSim::Request::Kind::write) << "no state word";
        EXPECT_NE(r.indexOffset, 0x31u) << "no channel id list for a count of 0";
        EXPECT_NE(r.indexOffset, 0x32u) << "no group id list for a count of 0";
    }
}

TEST_F(KernelLinkTest, ReadsGoToPort500OnTheServersNetIdThroughAClientOfTheirOwn) {
    startLink();
    sim_->addChannel({4, "Kanal4", 1000, 1});
    sim_->addGroup({12, 2, 5, "Gruppe12", 4, 0});
    ASSERT_EQ(initialise(), 0u);
    pause();
    using Kind = KernelSim::Request::Kind;
    struct Read {
        uint32_t group, offset, length;
    };
    std::vector<Read> reads;
    for (const KernelSim::Request& r : sim_->requests())
        if (r.kind == Kind::read) reads.push_back({r.indexGroup, r.indexOffset, r.readLength});
    const std::vector<Read> expected = {
        {0x1100, 0x01, 4}, {0x1100, 0x31, 4}, {0x2004, 0x02, 100}, {0x2004, 0x05, 4}, {0x2004, 0x04, 4},
        {0x1100, 0x02, 4}, {0x1100, 0x32, 4}, {0x300C, 0x23, 4},   {0x300C, 0x03, 4}, {0x300C, 0x02, 100},
        {0x300C, 0x21, 4}, {0x300C, 0x24, 4},
    };
    ASSERT_EQ(reads.size(), expected.size());
    for (size_t i = 0; i < reads.size(); ++i) {
        EXPECT_EQ(reads[i].group, expected[i].group) << i;
        EXPECT_EQ(reads[i].offset, expected[i].offset) << i;
        EXPECT_EQ(reads[i].length, expected[i].length) << i;
    }
}

TEST_F(KernelLinkTest, AFailedReadIsLoggedAnsweredAndTheRParametersAreStillDeclared) {
    startLink();
    sim_->addChannel({4, "Kanal4", 1000, 1});
    sim_->addChannel({7, "Kanal7", 2000, 2});
    sim_->addChannel({9, "Kanal9", 3000, 3});
    sim_->failRead(0x2007, 0x05, 0x705);
    EXPECT_EQ(initialise(), 0x4000u);
    pause();
    EXPECT_TRUE(log_->contains("[error] Initialization of interpreter failed: ZelError 4000: "
                               "CNcIntpService::VekSignalInit() Cannot read channel buffsize"));
    ASSERT_EQ(link_->channels.size(), 1u);
    EXPECT_NE(link_->channelById(4), nullptr);
    EXPECT_EQ(controller_->memoryShared.size(), 1000);
    EXPECT_EQ(link_->rParamCells.at(4900), 900);
    EXPECT_TRUE(link_->initialised);
    EXPECT_EQ(stateWords(4), std::vector<int32_t>{1});
}

struct FailureCase {
    const char* what;
    std::vector<KernelSim::Channel> channels;
    std::vector<KernelSim::Group> groups;
    uint32_t answer;
    const char* line; // null: no error line
    size_t groupsOfChannel1;
};

// gtest prints a case, and CTest names it, by its name rather than its bytes.
void PrintTo(const FailureCase& c, std::ostream* out) { *out << c.what; }

const FailureCase kFailureCases[] = {
    {"GroupOfAnUnknownChannel",
     {{1, "K1", 10, 0}},
     {{21, 2, 1, "G21", 1, 0}, {22, 2, 1, "G22", 5, 0}, {23, 2, 1, "G23", 1, 1}},
     0x4010,
     "[error] Initialization of interpreter failed: ZelError 4010: ",
     1},
    {"ChannelIdListedTwice",
     {{1, "K1", 10, 0}, {1, "K1", 10, 0}},
     {},
     0x4000,
     "[error] Initialization of interpreter failed: ?: Channelid used more than one",
     0},
    {"NoInterpolationGroup", {{1, "K1", 10, 0}}, {{21, 3, 1, "G21", 1, 0}}, 0, nullptr, 0},
};

class InitialisationFailure : public LinkFixture, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(InitialisationFailure, KeepsWhatWasMadeBeforeAndAnswersTheCode) {
    const FailureCase& c = GetParam();
    for (const auto& channel : c.channels) sim_->addChannel(channel);
    for (const auto& group : c.groups) sim_->addGroup(group);
    startLink();
    EXPECT_EQ(initialise(), c.answer);
    pause();
    EXPECT_EQ(log_->count("[error]"), c.line ? 1u : 0u);
    if (c.line) {
        EXPECT_TRUE(log_->contains(c.line));
    }
    ASSERT_NE(link_->channelById(1), nullptr);
    EXPECT_EQ(link_->channelById(1)->groups.size(), c.groupsOfChannel1);
    EXPECT_EQ(link_->channels.size(), 1u);
    EXPECT_EQ(controller_->memoryShared.size(), 1000);
}

INSTANTIATE_TEST_SUITE_P(Cases, InitialisationFailure, ::testing::ValuesIn(kFailureCases),
                         [](const ::testing::TestParamInfo<FailureCase>& param) { return param.param.what; });

TEST_F(KernelLinkTest, ErrorsAndWarningsReachTheLoggerCutTo250Characters) {
    KernelSim::LoggerCollector logger;
    startLink();
    auto& log = Karsto::globalLog;
    const std::string exact = std::string(240, 'w'); // "[warning] " makes 250
    std::string longer(293, 'v'); // "[warning] " makes 303
    longer.replace(290, 3, "END");
    log.warning("%s", exact.c_str());
    log.warning("%s", longer.c_str());
    log.error("%s", "broken");
    log.info("%s", "not for the logger");
    log.debugKiState("%s", "nor this");
    log.warning("%s", "last");
    ASSERT_TRUE(logger.waitFor(4));
    const auto reports = logger.reports();
    ASSERT_EQ(reports.size(), 4u);
    EXPECT_EQ(reports[0].flags, 0x92u);
    EXPECT_EQ(reports[0].text, "[warning] " + exact);
    EXPECT_EQ(reports[0].deviceName, "Vordash");
    EXPECT_EQ(reports[1].flags, 0x92u);
    EXPECT_EQ(reports[1].text, "[warning] " + std::string(236, 'v') + " ...");
    EXPECT_EQ(reports[1].text.size(), 250u);
    EXPECT_EQ(reports[2].flags, 0x94u);
    EXPECT_EQ(reports[2].text, "[error] broken");
    EXPECT_EQ(reports[3].text, "[warning] last");
}

TEST_F(KernelLinkTest, TheListenerLeavesTheLogWithTheLink) {
    KernelSim::LoggerCollector logger;
    startLink();
    pause();
    link_.reset(); // server and listener go
    controller_->kernel = nullptr;
    Karsto::globalLog.warning("%s", "after the link");
    // A fresh port that reports to the logger proves the collector still listens.
    CZelR3 probe(0, 0, nullptr, 1);
    ASSERT_NE(probe.VekConnect(0, 4096, 80), 0);
    probe.ZelReportLog(0x92, "%s", "probe");
    ASSERT_TRUE(logger.waitFor(1));
    const auto reports = logger.reports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].text, "probe");
    probe.portShutdown();
}

TEST_F(KernelLinkTest, OtherCommandsGoToTheLibrarysDispatchAndResponsesAreDropped) {
    startLink();
    VekCmd response;
    ASSERT_EQ(sim_->command(0x4020, {}, response), 0u);
    EXPECT_EQ(response.head().errorCode, 0x7F01u);
    pause();
    EXPECT_TRUE(log_->contains("[debugKiIO] KernelInterfaceNc2::executeEventCmd: Event cmdId=16416"));

    // A queued command that is itself a response: neither answered nor logged. (The
    // port drops responses before they are queued; the pass must not rely on that.)
    log_->clear();
    VekHead head;
    sim_->client().VekMakeHead(head, 0x4021, 0, KernelSim::KernelSimulator::interpreter(),
                               static_cast<uint16_t>(VekStateFlag::response), 0, 77);
    link_->server->VekDispatch(VekCmd(head, {}));
    link_->processEvents();
    EXPECT_TRUE(log_->lines().empty());
    EXPECT_EQ(link_->server->eventPop(), nullptr);
}

TEST_F(KernelLinkTest, TheEventPassResendsParkedRecordsBeforeItAnswers) {
    sim_->addChannel({4, "Kanal4", 1000, 0});
    sim_->addGroup({12, 2, 1, "G12", 4, 0});
    sim_->setRecordCapacity(12, 0);
    startLink();
    ASSERT_EQ(initialise(), 0u);
    pause();
    ChannelNc2* channel = link_->channelById(4);
    constexpr std::array<double, 5> kZeroQ{};
    channel->lineSend({1, 2, 3}, 10.0, kZeroQ, 1);
    channel->lineSend({4, 5, 6}, 10.0, kZeroQ, 2);
    ASSERT_EQ(channel->pendingCount(), 2u);
    constexpr int32_t kRecordBufferCounter = Karsto::waitCounterIndex(Karsto::WaitCounter::recordBuffer);
    ASSERT_EQ(channel->task->machine->getWaitCounter(kRecordBufferCounter), 0);

    // Room for one: the pass sends the first, the second stays parked.
    sim_->freeRecordRoom(12, 1);
    const std::string ping = "KernelInterfaceNc2::executeEventCmd: Event cmdId=16416";
    VekHead head;
    sim_->client().VekMakeHead(head, 0x4020, 0, KernelSim::KernelSimulator::interpreter(), 0, 0, 0);
    uint32_t invoke = 0;
    ASSERT_EQ(sim_->client().VekPost(VekCmd(head, {}), invoke), 0u);
    ASSERT_TRUE(serverAnswers()); // the command is queued
    const size_t before = sim_->requests().size();
    link_->processEvents();
    EXPECT_EQ(channel->pendingCount(), 1u);
    const std::vector<KernelSim::Request> requests = sim_->requests();
    ASSERT_GE(requests.size(), before + 1);
    EXPECT_EQ(requests[before].indexGroup, 0x320Cu);
    EXPECT_EQ(requests[before].result, 0u);
    EXPECT_TRUE(log_->contains("[debugKiIO] " + ping)) << "the command of the same pass";

    sim_->freeRecordRoom(12, 1);
    link_->processEvents();
    EXPECT_EQ(channel->pendingCount(), 0u);
    EXPECT_EQ(channel->task->machine->getWaitCounter(kRecordBufferCounter), 1);
    VekCmd response;
    EXPECT_EQ(sim_->client().VekAwait(invoke, response), 0u);
}

TEST_F(KernelLinkTest, ASecondInitialisationReplacesARunningChannel) {
    ChannelNc2* first = loopLoaded();
    ASSERT_NE(first, nullptr);
    const std::string loop = loopPath();
    ASSERT_EQ(first->task->state, StackmachineState::stopped) << (first->task->error ? first->task->error->what() : "");
    first->task->start();
    for (int64_t cell = 0; cell < controller_->memoryShared.size(); ++cell) controller_->sharedImage[cell] = 1.0;
    resume();
    ASSERT_TRUE(within([&] { return stateWords(4) == std::vector<int32_t>{1, 15, 2, 3, 4, 5}; })) << "it runs";
    ASSERT_EQ(initialise(), 0u);
    pause();

    ASSERT_EQ(controller_->tasks.size(), 1u);
    ChannelNc2* second = link_->channelById(4);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(controller_->tasks[0], second->task);
    EXPECT_NE(second->task->state, StackmachineState::running);
    for (int64_t cell = 0; cell < controller_->memoryShared.size(); ++cell)
        ASSERT_EQ(controller_->sharedImage[cell], 0.0) << cell;
    // The R-parameters of the new channel are declared once: the program compiles.
    second->programLoad(loop);
    EXPECT_EQ(second->task->state, StackmachineState::stopped)
        << (second->task->error ? second->task->error->what() : "");
    EXPECT_EQ(log_->count("[error]"), 0u);
}

// How the link's router connection goes: the router (with the kernel) goes away, or it
// announces that with its notification 252 and closes nothing itself.
enum class Loss { routerGone, notification };

// gtest prints a case, and CTest names it, by its name rather than its bytes.
void PrintTo(Loss loss, std::ostream* out) {
    switch (loss) {
    case Loss::routerGone:
        *out << "routerGone";
        return;
    case Loss::notification:
        *out << "notification";
        return;
    }
}

class ConnectionLoss : public KernelLinkTest, public ::testing::WithParamInterface<Loss> {};

TEST_P(ConnectionLoss, StopsTheLinkAndItsProgramWithOneLineAndTheLinkStartsAgain) {
    ChannelNc2* channel = loopLoaded();
    ASSERT_NE(channel, nullptr);
    channel->task->start();
    resume();
    // Running, and waiting for the answer to its axis query: it sends nothing meanwhile.
    ASSERT_TRUE(sim_->waitForRequests([](const std::vector<KernelSim::Request>& requests) {
        return std::any_of(requests.begin(), requests.end(),
                           [](const KernelSim::Request& r) { return r.indexGroup == KernelSim::kEventGroup; });
    }));

    if (GetParam() == Loss::routerGone) {
        sim_.reset();
    } else {
        sim_->router().notify(KernelSim::KernelSimulator::interpreter().port, VekRouterNotice::unregistered);
    }
    // The loop's own objects are looked at only once it is paused: the stop that follows
    // the line completes before the pause's quit is drained.
    ASSERT_TRUE(within([&] { return log_->count("[error] Connection to the VEK router lost") == 1; }));
    pause();
    EXPECT_TRUE(controller_->tasks.empty());
    EXPECT_FALSE(link_->isRunning());
    EXPECT_FALSE(link_->zel.VekIsConnected());
    EXPECT_TRUE(link_->channels.empty());
    EXPECT_EQ(log_->count("[error] Connection to the VEK router lost"), 1u);
    EXPECT_EQ(log_->count("[error] Kanal4: Program stopped: connection to the VEK router lost"), 1u);
    EXPECT_EQ(log_->count("[error]"), 2u) << ::testing::PrintToString(log_->lines());

    if (GetParam() == Loss::routerGone) {
        sim_ = std::make_unique<KernelSim::KernelSimulator>();
        sim_->addChannel({4, "Kanal4", 1000, 0});
    }
    // The router lets the port go once it has seen the connection close.
    ASSERT_TRUE(within([&] { return !serverAnswers(); }));
    startLink();
    ASSERT_EQ(initialise(), 0u);
    pause();
    ASSERT_NE(link_->channelById(4), nullptr);
    EXPECT_EQ(log_->count("[error] Connection to the VEK router lost"), 1u) << "one line per loss";
}

INSTANTIATE_TEST_SUITE_P(Ways, ConnectionLoss, ::testing::Values(Loss::routerGone, Loss::notification));

// Once the kernel initialised the link, requests and commands from any other port are
// answered 0x7F01 with one line naming the port, and change nothing; a peer's 252 does
// not stop the link. A stop, or a start, forgets the kernel's port.
TEST_F(KernelLinkTest, OnlyThePortThatInitialisedTheLinkIsServed) {
    startLink();
    sim_->addChannel({4, "Kanal4", 1000, 0});
    ASSERT_EQ(initialise(), 0u);
    // Each request from a port of its own: the refusals of one port within a second have
    // one line.
    CZelSync strangers[4] = {{0, 1, nullptr}, {0, 1, nullptr}, {0, 1, nullptr}, {0, 1, nullptr}};
    CZelSync& stranger = strangers[3];
    const VekAddr link = KernelSim::KernelSimulator::interpreter();
    std::vector<uint8_t> out;
    std::vector<uint8_t> value(8);
    const double seven = 7.0;
    std::memcpy(value.data(), &seven, sizeof seven);
    const std::vector<uint8_t> lineOffset(4, 0);
    EXPECT_EQ(KernelSim::KernelSimulator::write(strangers[0], 0x2304, 0x10000005, value, link), 0x7F01u);
    EXPECT_EQ(KernelSim::KernelSimulator::read(strangers[1], 0x2104, 3, 4, out, link), 0x7F01u);
    EXPECT_EQ(KernelSim::KernelSimulator::readWrite(strangers[2], 0x2104, 0x11, 10, out, lineOffset, link), 0x7F01u);
    VekCmd response;
    ASSERT_EQ(KernelSim::KernelSimulator::command(stranger, KernelInterfaceNc2::kCmdInitInterpreter, {}, response, link),
              0u);
    EXPECT_EQ(response.head().errorCode, 0x7F01u);
    VekHead notice;
    stranger.VekMakeHead(notice, 252, 0, link, 0, 0, 0);
    ASSERT_EQ(stranger.VekSend(VekCmd(notice, {})), 0u);
    EXPECT_EQ(sim_->read(0x2104, 3, 4, out), 0u) << "the kernel is served, on the same connection";
    pause();
    const char* requests[] = {"write 0x2304 offset 0x10000005 length 8", "read 0x2104 offset 0x3 length 4",
                              "read-write 0x2104 offset 0x11 read length 10 write length 4", "command 0x401E"};
    for (size_t i = 0; i < 4; ++i)
        EXPECT_TRUE(log_->contains(std::string("[error] KernelInterfaceNc2: ") + requests[i] + " from port " +
                                   std::to_string(strangers[i].VekGetPort()) + " refused: the kernel is on port " +
                                   std::to_string(sim_->client().VekGetPort())))
            << requests[i];
    // The router refuses a peer's notice before it reaches the link; one that got through
    // is dropped by the link itself.
    EXPECT_EQ(log_->count("[error]"), 4u) << ::testing::PrintToString(log_->lines());
    notice.source = stranger.VekGetAddr();
    link_->server->VekDispatch(VekCmd(notice, {}));
    EXPECT_TRUE(log_->contains("[error] ZelServerBuffered: router notice 252 from port " +
                               std::to_string(stranger.VekGetPort()) + " dropped"));
    EXPECT_EQ(controller_->sharedImage[static_cast<size_t>(link_->rParamCells.at(4005))], 0.0);
    EXPECT_EQ(link_->channelsById.size(), 1u) << "no second initialisation";
    EXPECT_TRUE(link_->isRunning());

    // After a stop and a start the next initialisation names the kernel anew.
    link_->stop();
    link_->start();
    resume();
    ASSERT_EQ(KernelSim::KernelSimulator::command(stranger, KernelInterfaceNc2::kCmdInitInterpreter, {}, response, link),
              0u);
    EXPECT_EQ(response.head().errorCode, 0u);
    EXPECT_EQ(KernelSim::KernelSimulator::write(stranger, 0x2304, 0x10000005, value, link), 0u);
    EXPECT_EQ(sim_->read(0x2104, 3, 4, out), 0x7F01u) << "the simulator's client is a stranger now";
}

// A start that finds port 11600 held says what holds it and leaves the link stopped;
// once the port is free the next start connects.
TEST_F(KernelLinkTest, AStartThatFindsItsPortHeldNamesTheHolder) {
    auto holder = std::make_unique<ZelServerBuffered>(ZelVersion{});
    holder->connect();
    std::string failure;
    resume();
    std::promise<void> done;
    controller_->kernelInterfaceStart([&](const std::exception* e) {
        failure = e != nullptr ? e->what() : "";
        done.set_value();
    });
    ASSERT_EQ(done.get_future().wait_for(kPatience), std::future_status::ready);
    EXPECT_EQ(failure, "Error connecting to VEK router: port 11600 is held by 'Vordash'");
    pause();
    EXPECT_FALSE(link_->isRunning());
    holder.reset();
    startLink();
    pause();
    EXPECT_TRUE(link_->isRunning());
    EXPECT_EQ(log_->count("[error]"), 0u) << "the outcome's receiver logs";
}

// A stop pauses for the indications under way; requests other threads queue meanwhile
// do not wait for it. The pause ends a whole pause after the stop was queued at the
// earliest, so a request that waited for it cannot return before then: one queued once the
// pause has begun that returns sooner proves that it did not wait. A run too slow to show
// it says nothing, and the stop and start go again, until the patience has passed.
TEST_F(KernelLinkTest, ARequestQueuedDuringAStopDoesNotWaitForItsPause) {
    startLink();
    const auto started = std::chrono::steady_clock::now();
    for (;;) {
        const auto stopQueued = std::chrono::steady_clock::now();
        controller_->kernelInterfaceStop();
        ASSERT_TRUE(within([&] { return !link_->server->VekIsConnected(); })) << "the stop's pause has begun";
        controller_->kernelInterfaceStart();
        const bool returnedWithinThePause =
            std::chrono::steady_clock::now() - stopQueued < ZelServerBuffered::kDisconnectPause;
        ASSERT_TRUE(within([&] { return serverAnswers(); })) << "the start runs after the stop";
        if (returnedWithinThePause) break;
        ASSERT_LT(std::chrono::steady_clock::now() - started, kPatience)
            << "every start queued during a stop's pause returned only after it";
    }
}

} // namespace
} // namespace KernelTest
