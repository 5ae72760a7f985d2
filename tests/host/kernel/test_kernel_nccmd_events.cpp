// The kernel's NC command events (0x4016): sent by the kernel simulator to a link
// initialised with channels 4 and 9; each gives back the counters its wait took.

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "core/stackmachine.h"
#include "gcode/gprocessor_nc2.h"
#include "gcode/interpolation.h"
#include "gcode/wait_counter.h"
#include "geometry/ncmd_queue.h"
#include "request_test_support.h"

namespace KernelTest {
namespace {

using KernelSim::NcEvent;
using Karsto::WaitCounter;

// Loads a program on channel 4 and never starts it, so the wait counters move only through the
// tests' take calls and the events. The helpers check both the transport status and the kernel's
// answer.
class NcEventTest : public KernelRequestTest {
protected:
    void SetUp() override {
        KernelRequestTest::SetUp();
        // A loaded program that is not started: nothing steps, the counters stay ours.
        const std::string path = dir_ + "/p.jyx";
        // The std::ofstream temporary is flushed and closed at the end of this statement, so the
        // file is complete before loadProgram reads it.
        std::ofstream(path) << "N10 G1 X1 F600\n";
        ASSERT_EQ(sim_->loadProgram(4, path), 0u);
    }

    // Sends the event and expects the answer 0.
    void event(NcEvent type, int32_t channelId, uint32_t value = 0, const Bytes& payload = {}) {
        // The answer is primed with a value that no handled event returns, so an answer the
        // simulator leaves unwritten fails the check below.
        uint32_t answer = 0x7FFFFFFF;
        ASSERT_EQ(sim_->ncEvent(type, channelId, value, payload, answer), 0u);
        EXPECT_EQ(answer, 0u);
    }
    // The same for an event type with no name of its own.
    void rawEvent(int32_t type, int32_t channelId) {
        VekCmd response;
        // Builds the command data from a plain int, so types outside NcEvent, including -1, reach
        // the kernel. Both the call's status and the error code in the response head must be 0.
        ASSERT_EQ(sim_->command(KernelSim::kNcEventCommand, KernelSim::KernelSimulator::ncEventData(type, channelId, 0, {}),
                                response),
                  0u);
        EXPECT_EQ(response.head().errorCode, 0u);
    }

    // These act on channel 4's stack machine. waitCounterIndex maps the enum to the machine's
    // counter index, and take lowers that counter by one.
    Karsto::Stackmachine& machine() { return *channel(4).task->machine; }
    int32_t counter(WaitCounter c) { return machine().getWaitCounter(Karsto::waitCounterIndex(c)); }
    void take(WaitCounter c) { machine().decWaitCounter(Karsto::waitCounterIndex(c)); }
};

// The fixture's reset leaves each wait counter at 1, and each take lowers it by one. With one sync
// taken, a single event brings sync back to 1 and lifts the distance-to-go counter to 2. With two
// taken, the first event brings sync only to 0 and leaves the other counter at 1; the second event
// brings them to 1 and 2.
TEST_F(NcEventTest, SyncReachedGivesBackTheSyncAndThenTheDistanceToGoCounter) {
    const struct {
        int32_t takenSyncs;
        std::vector<std::pair<int32_t, int32_t>> after; // counters 0 and 4 after each event
    } cases[] = {
        {1, {{1, 2}}},
        {2, {{0, 1}, {1, 2}}},
    };
    for (const auto& c : cases) {
        paused([&] {
            // Resetting inside the paused block gives each case the same starting counters,
            // whatever the previous case left.
            machine().reset();
            for (int32_t i = 0; i < c.takenSyncs; ++i) take(WaitCounter::sync);
        });
        for (const auto& [sync, distanceToGo] : c.after) {
            event(NcEvent::syncReached, 4);
            // The counters are read with the controller loop paused and only after the event was
            // sent. resume lets the next event be handled.
            pause();
            EXPECT_EQ(counter(WaitCounter::sync), sync) << c.takenSyncs;
            EXPECT_EQ(counter(WaitCounter::deleteDistanceToGo), distanceToGo) << c.takenSyncs;
            resume();
        }
    }
}

TEST_F(NcEventTest, SyncReachedAfterAStepOnEndsTheSplit) {
    // The split is set while paused, so the processor sees serial 17, fraction 0.25 and the
    // steppedOn flag together before the next event.
    auto setSplit = [&](bool steppedOn) {
        paused([&] {
            Karsto::GProcessorNc2& p = *channel(4).processor;
            p.blockSearch.steppedOn = steppedOn;
            p.queue().search().splitSerial = 17;
            p.queue().search().splitFraction = 0.25;
        });
    };
    // Without a step-on, the sync event leaves the split alone; only after a step-on does it clear
    // both serial and fraction.
    setSplit(false);
    event(NcEvent::syncReached, 4);
    pause();
    EXPECT_EQ(channel(4).processor->queue().search().splitSerial, 17);
    resume();
    setSplit(true);
    event(NcEvent::syncReached, 4);
    pause();
    EXPECT_EQ(channel(4).processor->queue().search().splitSerial, 0);
    EXPECT_EQ(channel(4).processor->queue().search().splitFraction, 0.0);
}

TEST_F(NcEventTest, DisableMaskIsTheZeroExtendedValue) {
    paused([&] { channel(4).processor->disableMask = ~uint64_t{0}; });
    // The high bit is set so that sign extension would show. The 64-bit mask must read 0x80000001
    // with its upper half zero, replacing the all-ones value set above. Channel 9's mask stays 0.
    event(NcEvent::disableMask, 4, 0x80000001u);
    pause();
    EXPECT_EQ(channel(4).processor->disableMask, 0x80000001u);
    EXPECT_EQ(channel(9).processor->disableMask, 0u);
    EXPECT_TRUE(log_->contains("[debugKiIO] KernelInterfaceNc2: disablemask channel=4 mask=0x80000001"));
}

TEST_F(NcEventTest, AxisPositionsUpdateTheAxesOrZerosDuringASearch) {
    // Eight doubles. x and z expect the first and third (1 and 3), and current()[4] expects the
    // eighth (8).
    const Bytes positions = doubles({1, 2, 3, 4, 5, 6, 7, 8});
    const struct {
        bool searching, takeAxes;
        double x, q5;
    } cases[] = {
        {false, false, 1, 8},
        {true, true, 1, 8},
        {true, false, 0, 0},
    };
    // Axes are taken when no search is active, or during a search with axisAnswerInSearch. A
    // search without it zeros them, so x, z and current()[4] read 0.
    for (const auto& c : cases) {
        paused([&] {
            Karsto::GProcessorNc2& p = *channel(4).processor;
            p.blockSearch.active = c.searching;
            p.blockSearch.axisAnswerInSearch = c.takeAxes;
            // Preset to 9 so that every checked value shows whether it came from the event (1, 3,
            // 8) or from the zeroing (0).
            p.updateAxes(Karsto::AxisPositions{9, 9, 9, {9, 9, 9, 9, 9}});
            // Taking the axis-query counter first lets each case show the event giving it back, as
            // 1.
            take(WaitCounter::axisQuery);
        });
        event(NcEvent::axisPositions, 4, 0, positions);
        pause();
        Karsto::GProcessorNc2& p = *channel(4).processor;
        EXPECT_EQ(p.programPose().x, c.x) << c.searching << c.takeAxes;
        EXPECT_EQ(p.programPose().z, c.x == 0 ? 0.0 : 3.0);
        EXPECT_EQ(p.interpolation().current()[4], c.q5);
        EXPECT_EQ(counter(WaitCounter::axisQuery), 1) << "given back";
        resume();
    }
}

TEST_F(NcEventTest, CurrentLineAndDistanceToGoDeleted) {
    event(NcEvent::currentLine, 4, 0, int32s({17}));
    // Counted after the currentLine event, so the check below sees only the two requests the
    // deletion sends.
    const size_t before = sim_->requests().size();
    event(NcEvent::distanceToGoDeleted, 4);
    pause();
    EXPECT_EQ(channel(4).currentLine, 17);
    // The deletion sends an axis query and takes the axis-query counter again. That counter stays
    // at 0 until a positions event gives it back.
    EXPECT_EQ(counter(WaitCounter::axisQuery), 0) << "waits for the positions";
    EXPECT_EQ(counter(WaitCounter::deleteDistanceToGo), 2);
    const std::vector<KernelSim::Request> requests = sim_->requests();
    ASSERT_EQ(requests.size(), before + 2);
    EXPECT_EQ(requests[before].indexGroup, 0x1408u) << "the axis query";
    EXPECT_EQ(requests[before].data, int32s({6, 4, 0}));
    const std::vector<KernelSim::Nc2Decoded> records = sim_->records();
    ASSERT_FALSE(records.empty());
    // The second request is a record; the last decoded one has type 16 and value 0.
    EXPECT_EQ(records.back().type, 16);
    EXPECT_EQ(records.back().value, 0);
}

// The kernel refuses the record a deleted distance to go sends: the event is answered
// 0x700 and the channel's program fails with the refusal; the link serves on.
TEST_F(NcEventTest, ARefusedRecordFailsTheProgramNotTheLink) {
    // The simulator refuses the write the deletion causes, with error 0x1234. The transport call
    // still returns 0, and the refusal shows only in the answer, 0x700.
    sim_->failWrite(0x3200 + 14, 0x60, 0x1234);
    uint32_t answer = 0;
    ASSERT_EQ(sim_->ncEvent(NcEvent::distanceToGoDeleted, 4, 0, {}, answer), 0u);
    EXPECT_EQ(answer, 0x700u);
    Bytes out;
    // Offset 3 of group 0x2104 reads the channel state code. 12 is the code that StateReads maps
    // the error state to.
    EXPECT_EQ(read(0x2104, 3, 4, out), 0u) << "the link serves on";
    EXPECT_EQ(int32Of(out), 12);
    pause();
    EXPECT_TRUE(log_->contains("[error] Kanal4: ?: Zel Error 0x00001234")) << ::testing::PrintToString(log_->lines());
    EXPECT_EQ(channel(4).task->state, StackmachineState::error);
}

TEST_F(NcEventTest, OtherTypesUnknownChannelsAndShortCommandsChangeNothing) {
    paused([&] { channel(4).currentLine = 5; });
    const size_t before = sim_->requests().size();
    // Seven types the kernel does not act on, including a negative one. Each must be answered 0
    // without sending a request or changing a counter.
    for (int32_t type : {2, 5, 6, 8, 9, 10, -1}) rawEvent(type, 4);
    // Channel 99 was never initialised, so even handled types change nothing.
    event(NcEvent::syncReached, 99);
    event(NcEvent::distanceToGoDeleted, 99);
    pause();
    // No request was sent. The three counters keep the 1 they had after loading, and the line
    // stays 5.
    EXPECT_EQ(sim_->requests().size(), before);
    for (WaitCounter c : {WaitCounter::sync, WaitCounter::axisQuery, WaitCounter::deleteDistanceToGo})
        EXPECT_EQ(counter(c), 1);
    EXPECT_EQ(channel(4).currentLine, 5);
    resume();

    // Twelve bytes: type 4 for channel 4; the line is read as the padding's zero.
    VekCmd response;
    // Three int32 values fill twelve bytes, so the line that a longer command would carry is read
    // as the padding's zero. The check at the end sees currentLine set to 0.
    ASSERT_EQ(sim_->command(KernelSim::kNcEventCommand, int32s({4, 0, 4}), response), 0u);
    EXPECT_EQ(response.head().errorCode, 0u);
    // An empty command is answered 0 as well.
    ASSERT_EQ(sim_->command(KernelSim::kNcEventCommand, {}, response), 0u);
    EXPECT_EQ(response.head().errorCode, 0u);
    pause();
    EXPECT_EQ(channel(4).currentLine, 0);
    // 11 = the seven raw types + the two events to channel 99 + the two commands above. Every one
    // reaches nccmdEvent and is logged, though only the twelve-byte one changes anything.
    EXPECT_EQ(log_->count("[debugKiState] KernelInterfaceNc2::nccmdEvent eventType="), 11u);
}

// The kernel's side played by the simulator: the program's axis query at its start and
// its synchronisation point are answered only through the events it sends.
TEST_F(NcEventTest, AProgramBlockedOnSyncRunsOnWhenTheKernelEchoesTheSyncRecord) {
    const std::string path = dir_ + "/sync.jyx";
    std::ofstream(path) << "N10 G1 X1 F600\n{ sync(); }\nN20 G1 X2\n";
    ASSERT_EQ(sim_->loadProgram(4, path), 0u);
    // Without these positions, the axis query the program sends at its start would stay unanswered
    // and the program would block before the sync.
    sim_->setAxisPositions(4, {0, 0, 0, 0, 0, 0, 0, 0});
    ASSERT_EQ(sim_->startProgram(4), 0u);
    // Each poll lets the simulator answer pending requests with events. The wait ends when the
    // last two state words are 9 then 2; 2 is the code that StateReads gives stopped and finished.
    ASSERT_TRUE(within([&] {
        sim_->serveEvents();
        const std::vector<int32_t> words = stateWords(4);
        return words.size() >= 2 && words[words.size() - 2] == 9 && words.back() == 2;
    }));
    EXPECT_EQ(sim_->servedCount(), 2u) << "the axis answer and the sync point";
    EXPECT_EQ(sim_->serveFailures(), 0u);
    pause();
    // The sync echo gave back the distance-to-go counter along with the sync, as in the first
    // test.
    EXPECT_EQ(counter(WaitCounter::deleteDistanceToGo), 2) << "raised with the sync";
}

} // namespace
} // namespace KernelTest
