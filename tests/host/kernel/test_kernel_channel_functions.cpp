// The kernel's channel functions (writes of 0x2200 plus the channel id), sent by the
// kernel simulator to a link initialised with channels 4 and 9.

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include "core/file_save.h"
#include "core/host_path.h"
#include "core/stackmachine.h"
#include "frontend/scanner_input.h"
#include "gcode/gprocessor_nc2.h"
#include "gcode/snapshot_file.h"
#include "gcode/wait_counter.h"
#include "geometry/ncmd_queue.h"
#include "request_test_support.h"
#include "support/forced_named_files.h"
#include "support/scoped_env.h"

namespace KernelTest {
namespace {

using KernelSim::BlockSearchRequest;
using KernelSim::ChannelFunction;
using Karsto::SaveStep;
using Karsto::SearchMode;
using Karsto::WaitCounter;

// Reads the wait counter through the channel's task and its machine, by the counter's index; the
// tests read it only while the loop is paused, and take a value below 1 as the program waiting
// there.
int32_t counterOf(ChannelNc2& channel, WaitCounter counter) {
    return channel.task->machine->getWaitCounter(Karsto::waitCounterIndex(counter));
}

// Points the default data path at the test's temporary directory, so tool files and snapshots are
// written there and vanish with it.
class ChannelFunctionTest : public KernelRequestTest {
protected:
    void SetUp() override {
        KernelRequestTest::SetUp();
        savedDataPath_ = Karsto::defaultDataPath;
        Karsto::defaultDataPath = dir_;
    }
    void TearDown() override {
        // The base tear-down comes first: it pauses the loop and destroys the link, and the
        // channel writes its tool data back when it goes. Restoring the path only afterwards keeps
        // that write inside the temporary directory.
        KernelRequestTest::TearDown();
        Karsto::defaultDataPath = savedDataPath_;
    }

    // Writes the source under the test directory, replacing any file of that name, and returns the
    // full path. The stream creates no directories, so a name with a subdirectory needs that
    // directory made first.
    std::string program(const std::string& name, const std::string& source) {
        const std::string path = dir_ + "/" + name;
        std::ofstream(path) << source;
        return path;
    }
    // Sends the channel function through the simulator and returns the result code of its answer.
    uint32_t function(int32_t id, ChannelFunction f, const Bytes& data = {}) {
        return sim_->channelFunction(id, f, data);
    }
    // The state words of channel 4 once they end with the tail.
    bool wordsEndWith(const std::vector<int32_t>& tail) {
        // Rereads the words on each try and compares only the tail, from the back. Words 1 15 2 3
        // 4 5 9 2 end with 9 2, and so does any longer history.
        return within([&] {
            const std::vector<int32_t> words = stateWords(4);
            return words.size() >= tail.size() && std::equal(tail.rbegin(), tail.rend(), words.rbegin());
        });
    }
    // Checks the condition with the loop paused, until it holds.
    template <class Condition>
    bool pausedUntil(Condition condition) {
        // The controller may only be looked at while its loop is quit and joined, so each try
        // pauses, checks and resumes, letting the loop move on between tries. The loop is left
        // running whatever the result.
        return within([&] {
            pause();
            const bool holds = condition();
            resume();
            return holds;
        });
    }
    // The decoded records in the order the simulator keeps them, one text each.
    std::vector<std::string> recordTexts() {
        std::vector<std::string> out;
        for (const KernelSim::Nc2Decoded& r : sim_->records()) out.push_back(r.text());
        return out;
    }

    std::string savedDataPath_;
};

// ---- loading and starting ----------------------------------------------------------

TEST_F(ChannelFunctionTest, LoadProgTxtOpensTheMappedPathAndReportsIt) {
    ::setenv("VORDASH_DRIVE_ROOT", dir_.c_str(), 1);
    // The stream in program() creates no directories, so jobs must exist before the file is
    // written under it.
    std::filesystem::create_directories(dir_ + "/jobs");
    program("jobs/part.jyx", "N10 G1 X1 F600\n");
    const std::string kernelPath = "C:\\jobs\\part.jyx";
    ASSERT_EQ(sim_->loadProgram(4, kernelPath), 0u);
    pause();
    // "C:\jobs\part.jyx" has 16 characters, and the NUL after them makes the logged 17.
    EXPECT_TRUE(log_->contains("[debugKiIO] KernelInterfaceNc2: WRITE CHNFUNCS LOADPROGTXT strlen=17"));
    EXPECT_EQ(channel(4).task->state, StackmachineState::stopped);
    const std::vector<KernelSim::Request> requests = sim_->requests();
    ASSERT_GE(requests.size(), 3u);
    // The last request the simulator received is the link's own write of the loaded path, in group
    // 0x2104 at offset 7.
    const KernelSim::Request& shown = requests.back();
    EXPECT_EQ(shown.indexGroup, 0x2104u);
    EXPECT_EQ(shown.indexOffset, 7u);
    EXPECT_EQ(shown.data, text("C:/jobs/part.jyx", 17)) << "forward slashes and the NUL";
    EXPECT_EQ(stateWords(4), (std::vector<int32_t>{1, 15, 2}));
    resume();

    // Up to 259 bytes, the path ends at its first NUL; without a NUL all of it is the path.
    EXPECT_EQ(write(0x2204, 0x04, text(kernelPath, 259)), 0u);
    // text() pads the path to the given length. 259 bytes are accepted and 260 are answered 0x705,
    // while the bare 16 bytes with no NUL still load.
    EXPECT_EQ(write(0x2204, 0x04, text(kernelPath, 260)), 0x705u);
    EXPECT_EQ(write(0x2204, 0x04, Bytes(kernelPath.begin(), kernelPath.end())), 0u);
    // A missing file gets the same 0x4111 as the missing file in the drive-root test below.
    EXPECT_EQ(write(0x2204, 0x04, text("C:\\jobs\\none.jyx", 20)), 0x4111u) << "a missing file";
    pause();
    EXPECT_TRUE(log_->contains("[debugKiIO] KernelInterfaceNc2: WRITE CHNFUNCS LOADPROGTXT strlen=260"))
        << "logged before the length check";
    ::unsetenv("VORDASH_DRIVE_ROOT");
}

// A load whose file lies outside the drive root ("..", an absolute path elsewhere, a link
// that leads out) is refused as a file that cannot be read, with a line that names what
// was asked; no line of the file is read back or logged. Inside the root, links and
// absolute paths load.
TEST_F(ChannelFunctionTest, ALoadOutsideTheDriveRootIsRefusedUnread) {
    // The drive is a subdirectory, and secret.jyx lies beside it. out.jyx is a link inside the
    // drive that leads to that file, and in.jyx is a link that stays inside.
    const std::string drive = dir_ + "/drive";
    std::filesystem::create_directories(drive + "/jobs");
    program("secret.jyx", "SECRET LINE\n");
    program("drive/jobs/part.jyx", "N10 G1 X1 F600\n");
    std::filesystem::create_symlink(dir_ + "/secret.jyx", drive + "/jobs/out.jyx");
    std::filesystem::create_symlink(drive + "/jobs/part.jyx", drive + "/jobs/in.jyx");
    // Puts the variable back once the test ends, even when an assertion leaves early.
    Karsto::test::ScopedEnv root(Karsto::kDriveRootVariable, drive.c_str());
    const struct {
        std::string asked;
        uint32_t answer;
        std::string line; // after "[error] Kanal4: "
    } loads[] = {
        {"C:\\..\\secret.jyx", 0x4111, "LOADPROGTXT 'C:/../secret.jyx': File 'C:/../secret.jyx' lies outside the drive root"},
        {"C:\\jobs\\out.jyx", 0x4111, "LOADPROGTXT 'C:/jobs/out.jyx': File 'C:/jobs/out.jyx' lies outside the drive root"},
        {dir_ + "/secret.jyx", 0x4111,
         "LOADPROGTXT '" + dir_ + "/secret.jyx': File '" + dir_ + "/secret.jyx' lies outside the drive root"},
        {"/proc/self/environ", 0x4111, "LOADPROGTXT '/proc/self/environ': File '/proc/self/environ' lies outside the drive root"},
        {"C:\\jobs\\none.jyx", 0x4111, "LOADPROGTXT 'C:/jobs/none.jyx': Can not open file 'C:/jobs/none.jyx'"},
        {"", 0x4111, "LOADPROGTXT '': Can not open file ''"},
        {"C:\\jobs\\in.jyx", 0, ""},
        {drive + "/jobs/part.jyx", 0, ""},
    };
    for (const auto& load : loads) {
        // Cleared for each load, so the counts below see only that load's lines.
        log_->clear();
        ASSERT_EQ(sim_->loadProgram(4, load.asked), load.answer) << load.asked;
        Bytes out;
        // Reads 64 bytes back from the channel. A successful load gives the file's first line
        // padded with zeros, and a refused load gives all zeros.
        ASSERT_EQ(readWrite(0x2104, 0x11, 64, int32s({0}), out), 0u);
        if (load.answer == 0) {
            EXPECT_EQ(out, text("N10 G1 X1 F600\n", 64)) << load.asked;
            continue;
        }
        EXPECT_EQ(out, Bytes(64, 0)) << load.asked << ": nothing read back";
        ASSERT_EQ(readWrite(0x2304, 0x20000000, 64, int32s({0}), out), 0u);
        EXPECT_EQ(out, Bytes(64, 0)) << load.asked;
        pause();
        EXPECT_TRUE(log_->contains("[error] Kanal4: " + load.line)) << ::testing::PrintToString(log_->lines());
        // Exactly one error line: the refusal is reported once and nothing of the file follows it.
        EXPECT_EQ(log_->count("[error]"), 1u) << load.asked;
        for (const std::string& line : log_->lines()) EXPECT_EQ(line.find("SECRET"), std::string::npos) << line;
        // The refusal leaves the task in error; the loop runs again before the next load.
        EXPECT_EQ(channel(4).task->state, StackmachineState::error);
        resume();
    }
}

TEST_F(ChannelFunctionTest, ASemanticErrorIsAnsweredAndWrittenToTheErrorWordAfterTheAnswer) {
    const std::string path = program("bad.jyx", "{ r1 := nirgends; }\n");
    ASSERT_EQ(sim_->loadProgram(4, path), 0x4112u);
    // loadProgram returns with the answer, and the error word is written only after it, so the
    // test waits until the last request seen is that write to offset 1.
    ASSERT_TRUE(sim_->waitForRequests([](const std::vector<KernelSim::Request>& r) {
        return !r.empty() && r.back().indexGroup == 0x2104u && r.back().indexOffset == 1;
    }));
    pause();
    // The error word carries the same code as the answer.
    EXPECT_EQ(sim_->requests().back().data, int32s({0x4112}));
    EXPECT_EQ(stateWords(4), (std::vector<int32_t>{1, 11, 12}));
    EXPECT_TRUE(log_->contains("[error] Kanal4: " + path +
                               ": 1.9-1.17: Undeclared variable or enumeration value 'nirgends'. in line "
                               "'{ r1 := nirgends; }'"))
        << "the line without its line feed";
    EXPECT_EQ(channel(4).task->state, StackmachineState::error);
}

TEST_F(ChannelFunctionTest, StartProgRunsAFinishedProgramAgainAndLeavesOthersAlone) {
    sim_->startServing();
    ASSERT_EQ(sim_->loadProgram(4, program("p.jyx", "N10 G1 X1 F600\nN20 X2\n")), 0u);
    ASSERT_EQ(sim_->startProgram(4), 0u);
    // Waits for the words that end a whole run before the records are taken as the first run.
    ASSERT_TRUE(wordsEndWith({3, 4, 5, 9, 2}));
    const std::vector<std::string> first = recordTexts();
    ASSERT_FALSE(first.empty());

    ASSERT_EQ(sim_->startProgram(4), 0u);
    // The tail spans the end of the first run and a whole second run, so the finished program
    // really started again.
    ASSERT_TRUE(wordsEndWith({9, 2, 3, 4, 5, 9, 2}));
    std::vector<std::string> all = recordTexts();
    // The second start produced a full second copy of the records: the rerun replays everything.
    ASSERT_EQ(all.size(), 2 * first.size());
    EXPECT_EQ(std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(first.size()), all.end()), first)
        << "from its first item, start records included";

    // A running program (waiting for the go-ahead) and a failed one stay as they are.
    ASSERT_EQ(sim_->loadProgram(4, program("w.jyx", "{ wait(); }\nN10 G1 X1 F600\n")), 0u);
    ASSERT_EQ(sim_->startProgram(4), 0u);
    // w.jyx stops in wait(), so the program is still running when it is started again.
    ASSERT_TRUE(pausedUntil([&] { return counterOf(channel(4), WaitCounter::wait) < 1; }));
    // The word count is kept to show that neither the start of a running program nor that of a
    // failed one sends a state word.
    size_t words = stateWords(4).size();
    EXPECT_EQ(sim_->startProgram(4), 0u);
    pause();
    EXPECT_EQ(channel(4).task->state, StackmachineState::running);
    EXPECT_EQ(stateWords(4).size(), words);
    resume();
    ASSERT_EQ(sim_->loadProgram(4, program("bad.jyx", "{ r1 := nirgends; }\n")), 0x4112u);
    words = stateWords(4).size();
    EXPECT_EQ(sim_->startProgram(4), 0u);
    pause();
    EXPECT_EQ(channel(4).task->state, StackmachineState::error);
    EXPECT_EQ(stateWords(4).size(), words);
    // Five starts: two of p.jyx, two of w.jyx and one of bad.jyx. Each is logged, whether or not
    // it changed anything.
    EXPECT_EQ(log_->count("[debugKiIO] KernelInterfaceNc2: WRITE CHNFUNCS STARTPROG"), 5u);
}

TEST_F(ChannelFunctionTest, ParkedRecordsKeepTheProgramWaitingAcrossLoadAndStart) {
    sim_->startServing();
    // With no record room on that side, the channel cannot hand records on and parks them, and its
    // pendingCount grows.
    sim_->setRecordCapacity(14, 0);
    const std::string path = program("p.jyx", "N10 G1 X1 F600\nN20 X2\n");
    ASSERT_EQ(sim_->loadProgram(4, path), 0u);
    ASSERT_EQ(sim_->startProgram(4), 0u);
    ASSERT_TRUE(pausedUntil([&] { return channel(4).pendingCount() > 0; }));
    // A new load and start reset the machine's counters: the parked records still hold it.
    ASSERT_EQ(sim_->loadProgram(4, path), 0u);
    ASSERT_EQ(sim_->startProgram(4), 0u);
    pause();
    EXPECT_GT(channel(4).pendingCount(), 0u);
    // The fresh load and start zeroed the record-buffer counter, yet the task still runs and no 9
    // has been written: the parked records alone keep it waiting.
    EXPECT_EQ(counterOf(channel(4), WaitCounter::recordBuffer), 0);
    EXPECT_EQ(channel(4).task->state, StackmachineState::running);
    const std::vector<int32_t> words = stateWords(4);
    EXPECT_EQ(std::count(words.begin(), words.end(), 9), 0) << "not finished";
    resume();

    // With room given, the parked records can go out, and the run ends with 9 2.
    sim_->freeRecordRoom(14, 1000);
    Bytes out;
    ASSERT_EQ(read(0x2104, 3, 4, out), 0u); // an event pass resends the parked records
    ASSERT_TRUE(wordsEndWith({9, 2}));
}

// ---- operation mode, go-ahead ------------------------------------------------------

TEST_F(ChannelFunctionTest, OnlyTheSingleStepModeIsRefused) {
    // Among the three writes, only the two bytes 0x00 0x40 get 0x701. The one-byte write fails on
    // its length with 0x705.
    const Answer single = raw(ZelCommandId::write, 0x2204, 0x05, 0, {0x00, 0x40});
    EXPECT_EQ(single.result, 0x701u);
    EXPECT_EQ(write(0x2204, 0x05, {0x01, 0x00}), 0u);
    EXPECT_EQ(write(0x2204, 0x05, {0x00}), 0x705u);
    pause();
    // All three writes are logged under the single-step text, the accepted and the short one
    // included: the line is written before any check.
    EXPECT_EQ(log_->count("[debugKiIO] KernelInterfaceNc2: WRITE CHNFUNCS ITPOPMODE (SINGLE STEP MODE)"), 3u);
    EXPECT_EQ(log_->count("[error] ZelError 0x701 answering write 0x2204 offset 0x5 length 2"), 1u);
    // The refused write was still answered; no event is left over.
    EXPECT_EQ(link_->server->eventPop(), nullptr) << "nothing left to answer";
}

TEST_F(ChannelFunctionTest, GoAheadReleasesOneWaitOnly) {
    ASSERT_EQ(sim_->loadProgram(4, program("w.jyx", "{ wait(); }\nN10 G1 X1 F600\n")), 0u);
    sim_->startServing();
    ASSERT_EQ(sim_->startProgram(4), 0u);
    ASSERT_TRUE(pausedUntil([&] { return counterOf(channel(4), WaitCounter::wait) < 1; }));
    // Releases the one pending wait(), and the program runs to its end.
    EXPECT_EQ(sim_->goAhead(4), 0u);
    ASSERT_TRUE(wordsEndWith({9, 2})) << "the program goes on";
    // With nothing left waiting, a second go-ahead is refused and the counter is back at 1.
    EXPECT_EQ(sim_->goAhead(4), 0x410Au);
    pause();
    EXPECT_EQ(counterOf(channel(4), WaitCounter::wait), 1);
    EXPECT_TRUE(log_->contains("[error] ZelError 0x410A answering write 0x2204 offset 0x30 length 0"));
    EXPECT_EQ(log_->count("[debugKiIO] KernelInterfaceNc2: WRITE CHNFUNCS GOAHEAD"), 2u);
}

// ---- block search ------------------------------------------------------------------

TEST_F(ChannelFunctionTest, BlockSearchChecksItsDataAndSetsTheSearch) {
    BlockSearchRequest good;
    good.target = 30;
    good.percent = 25.0;
    good.kind = 2;
    good.searchKind = 2;
    good.takeAxes = true;
    // One byte more and one byte less than the valid request: both fail on the length with 0x705.
    Bytes longer = good.bytes();
    longer.push_back(0);
    Bytes shorter = good.bytes();
    shorter.pop_back();
    BlockSearchRequest noTarget = good;
    noTarget.target = 0;
    const struct {
        Bytes data;
        uint32_t result;
    } refused[] = {
        {longer, 0x705}, {shorter, 0x705}, {noTarget.bytes(), 0x70B},
        {[&] { auto r = good; r.kind = 0; return r.bytes(); }(), 0x70B},
        {[&] { auto r = good; r.kind = 3; return r.bytes(); }(), 0x70B},
    };
    // Besides the two lengths, a target of 0 and kinds 0 and 3 are refused with 0x70B, so only
    // kinds 1 and 2 pass.
    for (const auto& c : refused) EXPECT_EQ(write(0x2204, 0x18, c.data), c.result);
    pause();
    EXPECT_FALSE(channel(4).processor->blockSearch.active) << "refused searches change nothing";
    EXPECT_EQ(channel(4).processor->queue().search().searchMode, SearchMode::none);
    // All five refused writes are logged, so the trace line comes before the checks.
    EXPECT_EQ(log_->count("[debugKiIO] KernelInterfaceNc2: WRITE CHNFUNCS ENABLEBLOCKSEARCH TRACE"), 5u);
    resume();

    ASSERT_EQ(sim_->enableBlockSearch(4, good), 0u);
    pause();
    {
        const Karsto::GProcessorNc2& p = *channel(4).processor;
        const Karsto::BlockSearch& s = const_cast<Karsto::GProcessorNc2&>(p).queue().search();
        EXPECT_TRUE(p.blockSearch.active);
        EXPECT_EQ(p.blockSearch.target, 30u);
        EXPECT_TRUE(p.blockSearch.axisAnswerInSearch);
        EXPECT_EQ(s.searchMode, SearchMode::bySerial) << "kind 2 is mode 1";
        EXPECT_EQ(s.searchTarget, 30);
        EXPECT_EQ(s.searchPercent, 25.0);
        EXPECT_EQ(s.searchKind, 2);
    }
    resume();
    good.kind = 1;
    good.takeAxes = false;
    // The largest 32-bit target, read back as a 64-bit search target.
    good.target = 0xFFFFFFFFu;
    ASSERT_EQ(sim_->enableBlockSearch(4, good), 0u);
    pause();
    EXPECT_EQ(channel(4).processor->queue().search().searchMode, SearchMode::byBlockNumber) << "kind 1 is mode 2";
    EXPECT_EQ(channel(4).processor->queue().search().searchTarget, 0xFFFFFFFFll) << "upper half 0";
    EXPECT_FALSE(channel(4).processor->blockSearch.axisAnswerInSearch);
    // Channel 9 has its own processor and no search.
    EXPECT_FALSE(channel(9).processor->blockSearch.active);
    resume();

    // Stepping on clears the search on the queue and in the processor and marks steppedOn.
    ASSERT_EQ(sim_->stepOnAfterBlockSearch(4), 0u);
    pause();
    EXPECT_EQ(channel(4).processor->queue().search().searchMode, SearchMode::none);
    EXPECT_FALSE(channel(4).processor->blockSearch.active);
    EXPECT_TRUE(channel(4).processor->blockSearch.steppedOn);
    EXPECT_EQ(counterOf(channel(4), WaitCounter::blockSearch), 2) << "given back without being taken";
}

TEST_F(ChannelFunctionTest, ASearchByBlockNumberHoldsAtTheTargetUntilTheStepOn) {
    sim_->startServing();
    ASSERT_EQ(sim_->loadProgram(4, program("s.jyx", "N10 G1 X10 F600\nN20 X20\nN30 X30\nN40 X40\nN50 X50\n")), 0u);
    BlockSearchRequest search;
    search.target = 30;
    search.percent = 50.0;
    search.kind = 1;
    ASSERT_EQ(sim_->enableBlockSearch(4, search), 0u);
    ASSERT_EQ(sim_->startProgram(4), 0u);
    ASSERT_TRUE(pausedUntil([&] { return counterOf(channel(4), WaitCounter::blockSearch) < 1; }))
        << "held at the target";
    // Collects the records of type 2 whose block number matches, so that blocks before and after
    // the target can be counted.
    auto geoOf = [&](int32_t block) {
        std::vector<KernelSim::Nc2Decoded> found;
        for (const KernelSim::Nc2Decoded& r : sim_->records())
            if (r.type == 2 && r.blockNumber == block) found.push_back(r);
        return found;
    };
    // Blocks 10 and 20 lie before the target and send nothing. Block 30, the target, is sent with
    // its end at x 30.
    EXPECT_TRUE(geoOf(10).empty());
    EXPECT_TRUE(geoOf(20).empty());
    ASSERT_EQ(geoOf(30).size(), 1u);
    EXPECT_EQ(geoOf(30)[0].end.x, 30.0);
    EXPECT_TRUE(geoOf(40).empty()) << "delivery holds after the target";
    EXPECT_TRUE(geoOf(50).empty());

    // After the step-on, delivery resumes with blocks 40 and 50 and the program runs to its end.
    ASSERT_EQ(sim_->stepOnAfterBlockSearch(4), 0u);
    ASSERT_TRUE(wordsEndWith({9, 2}));
    ASSERT_EQ(geoOf(40).size(), 1u);
    EXPECT_EQ(geoOf(40)[0].end.x, 40.0);
    ASSERT_EQ(geoOf(50).size(), 1u);
    // Every record request of the run was served.
    EXPECT_EQ(sim_->serveFailures(), 0u);
}

// ---- tool data, snapshots, zero offsets --------------------------------------------

TEST_F(ChannelFunctionTest, SnapshotsSaveAndLoadThroughTheDataDirectory) {
    const std::string file = dir_ + "/JyxSnapShot.bin";
    // A 36-byte request with the mask 6 in its last four bytes.
    Bytes request(36, 0);
    request[32] = 6;
    // Loading before any save finds no file and creates none. A 5-byte save and an 8-byte load
    // fail on their lengths.
    EXPECT_EQ(write(0x2204, 0x25, request), 0x700u) << "no file to load";
    EXPECT_EQ(write(0x2204, 0x24, Bytes(5, 0)), 0x705u);
    EXPECT_EQ(write(0x2204, 0x25, Bytes(8, 0)), 0x705u);
    EXPECT_FALSE(std::filesystem::exists(file));
    // Both values are set with the loop paused, so the save below finds them.
    paused([&] {
        Karsto::ZeroOffset zos;
        zos.x = 12.5;
        channel(4).processor->setZeroOffset(1, zos);
        channel(4).processor->tools.setNumber(3, 77);
    });
    ASSERT_EQ(write(0x2204, 0x24, request), 0u);
    ASSERT_TRUE(std::filesystem::exists(file));
    // The file is read back apart from the link. Tool 3 is stored at index 2.
    const Karsto::SnapshotContents snapshot = Karsto::SnapshotFile(dir_).read();
    const auto& zeroOffsets = snapshot.zeroOffsets;
    ASSERT_TRUE(zeroOffsets.has_value());
    EXPECT_EQ((*zeroOffsets)[1].x, 12.5);
    const auto& tools = snapshot.tools;
    ASSERT_TRUE(tools.has_value());
    EXPECT_EQ((*tools)[2].number, 77);

    // The mask alone: loads the zero offsets and tools back.
    paused([&] {
        channel(4).processor->setZeroOffset(1, Karsto::ZeroOffset());
        channel(4).processor->tools.setNumber(3, 0);
    });
    // The load also accepts the 4-byte mask on its own.
    ASSERT_EQ(write(0x2204, 0x25, int32s({6})), 0u);
    pause();
    EXPECT_EQ(channel(4).processor->zeroOffsets().entry(1).x, 12.5);
    EXPECT_EQ(channel(4).processor->tools.number(3), 77);
    EXPECT_EQ(log_->count("[debugKiIO] KernelInterfaceNc2: WRITE CHNFUNCS SAVE SNAPSHOT"), 1u)
        << "logged after the length check";
    // Three load writes, two lines: the 36-byte attempt with no file and the mask load are logged,
    // and the 8-byte refusal is not.
    EXPECT_EQ(log_->count("[debugKiIO] KernelInterfaceNc2: WRITE CHNFUNCS LOAD SNAPSHOT"), 2u);
}

TEST_F(ChannelFunctionTest, ZeroingToolsAndZeroOffsets) {
    // A second capture beside log_, for the processor's debug level only.
    SharedLogCapture shifts({Karsto::LogLevel::debugGProcessor});
    paused([&] {
        Karsto::GProcessorNc2& p = *channel(4).processor;
        Karsto::ZeroOffset zos;
        zos.x = 1;
        zos.y = 2;
        zos.z = 3;
        zos.q = {4, 5, 6, 7, 8};
        // Offsets 0 to 7 can be set directly. The two programmable ones appear below as entries 8
        // and 9.
        for (int32_t i = 0; i < 8; ++i) p.setZeroOffset(i, zos);
        p.setProgrammableZeroOffset(0, zos);
        p.setProgrammableZeroOffset(1, zos);
        for (int t : {1, 128, 255}) {
            p.tools.setNumber(t, t);
            p.tools.setToolType(t, 2);
            p.tools.setParam(t, 14, 1.5);
        }
        // Cleared once the setup is done, so only shifts from the zeroing writes are counted.
        shifts.clear();
    });
    ASSERT_EQ(write(0x2204, 0x27, {}), 0u);
    ASSERT_EQ(write(0x2204, 0x26, {}), 0u);
    pause();
    Karsto::GProcessorNc2& p = *channel(4).processor;
    for (int32_t i = 0; i < 8; ++i) {
        const Karsto::ZeroOffset zos = p.zeroOffsets().entry(i);
        EXPECT_EQ(zos.x, 0.0);
        EXPECT_EQ(zos.q[4], 0.0) << i;
    }
    // Zeroing reaches entries 0 to 7 only; the programmable entries keep x 1 and q[4] 8.
    EXPECT_EQ(p.zeroOffsets().entry(8).x, 1.0) << "programmable offsets stay";
    EXPECT_EQ(p.zeroOffsets().entry(9).q[4], 8.0);
    EXPECT_EQ(shifts.count("[debugGProcessor] A ZERO OFFSET SHIFT"), 64u);
    // Tools 1, 128 and 255, the lowest, a middle and the highest, are all cleared in number, type
    // and parameter 14.
    for (int t : {1, 128, 255}) {
        EXPECT_EQ(p.tools.number(t), 0);
        EXPECT_EQ(p.tools.toolType(t), 0);
        EXPECT_EQ(p.tools.param(t, 14), 0.0);
    }
    // Channel 9's offsets were never set, so they are still zero.
    EXPECT_EQ(channel(9).processor->zeroOffsets().entry(0).x, 0.0);
}

TEST_F(ChannelFunctionTest, ToolDataFilesAndRefusedAccess) {
    paused([&] { channel(4).processor->tools.setNumber(2, 42); });
    ASSERT_EQ(write(0x2204, 0x22, {}), 0u);
    // The tool file is named after the channel and lies in the data path.
    const std::string file = dir_ + "/4.WZ";
    ASSERT_TRUE(std::filesystem::exists(file));
    paused([&] { channel(4).processor->tools.setNumber(2, 0); });
    ASSERT_EQ(write(0x2204, 0x23, {}), 0u);
    paused([&] { EXPECT_EQ(channel(4).processor->tools.number(2), 42); });

    // A line that does not split into 16 columns makes the load fail with 0x700 and one error
    // line.
    std::ofstream(file, std::ios::trunc) << "nonsense\n";
    EXPECT_EQ(write(0x2204, 0x23, {}), 0x700u);
    Bytes out;
    // An unknown offset gets 0x703, and a read or read-write of this group gets 0x704. Group
    // 0x2207 is channel 7, which is not one of the initialised channels, so it gets 0x702.
    EXPECT_EQ(write(0x2204, 0x99, {}), 0x703u);
    EXPECT_EQ(read(0x2204, 0x02, 4, out), 0x704u);
    EXPECT_EQ(readWrite(0x2204, 0x02, 4, int32s({0}), out), 0x704u);
    EXPECT_EQ(write(0x2207, 0x02, {}), 0x702u);
    pause();
    EXPECT_TRUE(log_->contains("[error] Kanal4: LOAD TOOL DATA: Invalid number of columns in file '" + file +
                               "', line '1'. Expected 16 columns, but 0 are defined."))
        << ::testing::PrintToString(log_->lines());
    // Written back as loaded when the channel goes: keep the file well-formed for it.
    std::filesystem::remove(file);
}

// The whole file as raw bytes; a file that cannot be opened gives an empty string.
std::string fileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A save that fails at any step is answered 0x700 and logged under the request's name
// with the file, the step and the system's reason, and leaves no temporary file. Every
// step before the rename keeps the old file byte for byte: the sync among them, so the
// file is synced before it replaces the old one. Only the directory's sync comes after
// the rename: the new file stands whole, but the save is not reported done. Both with the
// file written without a name and with the named temporary file of the fallback.
TEST_F(ChannelFunctionTest, AFailedSaveNamesTheRequestTheFileTheStepAndTheReason) {
    struct Save {
        const char* name;
        uint32_t offset;
        Bytes data;
        std::string file;
        std::string temporary;
    };
    // Mask 7 for the snapshot save, in the last four bytes of its 36.
    Bytes mask(36, 0);
    mask[32] = 7;
    // The regex below turns each temporary name's process and random part into "<own>". The
    // snapshot's temporary file begins with a dot, the tool file's does not.
    const Save saves[] = {
        {"SAVE TOOL DATA", 0x22, {}, dir_ + "/4.WZ", "'" + dir_ + "/4.WZ.<own>.tmp'"},
        {"SAVE SNAPSHOT", 0x24, mask, dir_ + "/JyxSnapShot.bin", "'" + dir_ + "/.JyxSnapShot.bin.<own>.tmp'"},
    };
    // What a failure names: the file by its directory while it has no name, its temporary
    // name once it has one, the directory for the directory's sync.
    enum class Names { noNameYet, temporary, directory };
    struct Step {
        SaveStep step;
        Names unnamed; // for a file made without a name
        Names named;   // for the fallback's named temporary file
        bool replaced;
    };
    const Step steps[] = {
        {SaveStep::open, Names::noNameYet, Names::noNameYet, false},
        {SaveStep::write, Names::noNameYet, Names::temporary, false},
        {SaveStep::mode, Names::noNameYet, Names::temporary, false},
        {SaveStep::sync, Names::noNameYet, Names::temporary, false},
        {SaveStep::link, Names::noNameYet, Names::temporary, false}, // no link for a named file
        {SaveStep::close, Names::temporary, Names::temporary, false},
        {SaveStep::rename, Names::temporary, Names::temporary, false},
        {SaveStep::directorySync, Names::directory, Names::directory, true},
    };
    // Whether this directory's file system makes files without a name at all.
    const bool fallsBack = Karsto::FileSaver(dir_ + "/probe").named();
    // Raised before each failing save, so each save has bytes that differ from the kept file.
    int32_t toolNumber = 40;
    // The first pass uses whatever the directory's file system offers; the second forces named
    // temporary files.
    for (const bool forced : {false, true}) {
        const bool named = forced || fallsBack;
        const Karsto::test::ForcedNamedTemporaryFiles mode(forced);
        for (const Save& save : saves) {
            // A save that succeeds first leaves a file to compare against.
            ASSERT_EQ(write(0x2204, save.offset, save.data), 0u) << save.name;
            std::string kept = fileText(save.file);
            for (const Step& s : steps) {
                // A named temporary file is renamed into place, so it has no link step.
                if (named && s.step == SaveStep::link) continue;
                const std::string text = Karsto::saveStepText(s.step);
                SCOPED_TRACE(std::string(save.name) + ", " + text + (named ? ", named" : ", unnamed"));
                // Each save has something new to write.
                paused([&] { channel(4).processor->tools.setNumber(2, ++toolNumber); });
                log_->clear();
                // The message's "No space left on device" is the system's text for ENOSPC.
                Karsto::failNextSave(s.step, ENOSPC);
                EXPECT_EQ(write(0x2204, save.offset, save.data), 0x700u);
                pause();
                const Names names = named ? s.named : s.unnamed;
                const std::string what = names == Names::noNameYet ? "a temporary file in '" + dir_ + "'"
                                         : names == Names::temporary ? save.temporary
                                                                     : "'" + dir_ + "'";
                // Each save names its temporary file anew: ".<process>-<six letters or digits>.tmp".
                std::vector<std::string> lines = log_->lines();
                for (std::string& line : lines)
                    line = std::regex_replace(line, std::regex(R"(\.[0-9]+-[0-9a-z]{6}\.tmp')"), ".<own>.tmp'");
                EXPECT_NE(std::find(lines.begin(), lines.end(),
                                    "[error] Kanal4: " + std::string(save.name) + ": Can not save file '" + save.file +
                                        "': " + text + " of " + what + " failed: No space left on device"),
                          lines.end())
                    << ::testing::PrintToString(lines);
                EXPECT_EQ(log_->count("[error]"), 1u);
                // Whatever step failed, no temporary file is left in the directory.
                for (const auto& entry : std::filesystem::directory_iterator(dir_))
                    EXPECT_FALSE(entry.path().string().ends_with(".tmp")) << entry.path();
                // Read before resuming, so the loop cannot touch the file in between.
                const std::string after = fileText(save.file);
                resume();
                // Only a failed directory sync leaves the new file in place. A successful save
                // then writes the same bytes, because the tool number has not changed since.
                if (s.replaced) {
                    EXPECT_NE(after, kept);
                    // The file that stands is the whole new one: a save that succeeds now
                    // writes the same bytes.
                    ASSERT_EQ(write(0x2204, save.offset, save.data), 0u);
                    EXPECT_EQ(fileText(save.file), after);
                    // Later steps must keep this new file, so it becomes the one to compare
                    // against.
                    kept = after;
                } else {
                    EXPECT_EQ(after, kept);
                }
            }
        }
    }
}

TEST_F(ChannelFunctionTest, ResetAndStopUnloadTheChannel) {
    ASSERT_EQ(sim_->loadProgram(4, program("p.jyx", "N10 G1 X1 F600\n")), 0u);
    // Stop after a load ends with the words 15 2 1, and so does reset after a new load.
    ASSERT_EQ(function(4, ChannelFunction::stop), 0u);
    ASSERT_TRUE(wordsEndWith({15, 2, 1}));
    ASSERT_EQ(sim_->loadProgram(4, program("p.jyx", "N10 G1 X1 F600\n")), 0u);
    ASSERT_EQ(function(4, ChannelFunction::reset), 0u);
    ASSERT_TRUE(wordsEndWith({15, 2, 1}));
    pause();
    // After stop and reset the task has no program, and the simulator saw both functions in the
    // order sent.
    EXPECT_EQ(channel(4).task->state, StackmachineState::undefined);
    EXPECT_EQ(sim_->groupFunctions(14).size(), 2u) << "stop, then reset";
    EXPECT_TRUE(log_->contains("[debugKiIO] KernelInterfaceNc2: WRITE CHNFUNCS RESET"));
    EXPECT_TRUE(log_->contains("[debugKiIO] KernelInterfaceNc2: WRITE CHNFUNCS STOP"));
}

} // namespace
} // namespace KernelTest
