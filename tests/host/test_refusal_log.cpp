// The refusal lines per port: the first, then one count line an interval, and no count
// left behind when the refusals stop.
//
// The log's clock cannot be set from outside, and no verdict here depends on how fast the
// run is:
// - a count line is waited for (the log's thread writes it though no refusal follows),
//   never expected by a time;
// - the lines of a port are at least an interval apart by the log's clock (but for a count
//   that a flush writes), and all lie between two readings of the same clock by the test,
//   before the first refusal and after the last line: so there are at most
//   elapsed / interval + 1 of them (+ 1 for a flush), a bound a slow run only widens;
// - a refusal after the first has its own line only when an interval passed between it and
//   the refusal before: the exact lines are expected where the test's readings around the
//   refusals prove that none could have.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "host/refusal_log.h"
#include "kernel/link_test_support.h"
#include "threads_refused.h"

namespace KernelTest {
namespace {

using Karsto::LogLevel;
using Karsto::RefusalLog;
using Clock = RefusalLog::Clock;
using namespace std::chrono_literals;

constexpr auto kInterval = 200ms;
constexpr auto kLongInterval = 500ms;

std::string countLine(unsigned port, unsigned count) {
    return "[error] Port " + std::to_string(port) + ": " + std::to_string(count) +
           " more requests refused since the last line about it";
}

// A port's lines in the log, and the refusals they account for.
struct PortLines {
    std::vector<std::string> lines;
    size_t own = 0;        // refusals with a line of their own
    size_t countLines = 0;
    size_t counted = 0;    // the refusals the count lines add up to

    size_t accounted() const { return own + counted; }
};

class RefusalLogTest : public ::testing::Test {
protected:
    // Refusals of the port as fast as they come, each line naming its number.
    void refuse(RefusalLog& refusals, uint16_t port, int count) {
        for (int i = 0; i < count; ++i) refusals.refused(port, "refusal %d from port %u", next_++, port);
    }
    PortLines linesOf(uint16_t port) {
        const std::string countPrefix = "[error] Port " + std::to_string(port) + ": ";
        const std::string ownSuffix = " from port " + std::to_string(port);
        PortLines found;
        for (const std::string& line : log_.lines()) {
            if (line.rfind(countPrefix, 0) == 0) {
                found.lines.push_back(line);
                ++found.countLines;
                found.counted += std::stoul(line.substr(countPrefix.size()));
            } else if (line.rfind("[error] refusal ", 0) == 0 && line.ends_with(ownSuffix)) {
                found.lines.push_back(line);
                ++found.own;
            }
        }
        return found;
    }
    size_t count(const std::string& prefix) { return log_.count(prefix); }
    // Waits until the port's lines account for that many refusals.
    bool accountedFor(uint16_t port, size_t refusals) {
        return ZelTest::within([&] { return linesOf(port).accounted() >= refusals; });
    }
    // The most lines a port can have had from the start on, an interval apart.
    static size_t mostLines(Clock::time_point start, std::chrono::milliseconds interval) {
        return static_cast<size_t>((Clock::now() - start) / interval) + 1;
    }

    SharedLogCapture log_{std::vector<LogLevel>{LogLevel::error}};
    int next_ = 0;
};

// A thousand refusals of one port give its first line and, once the interval has
// passed, one line with the 999 others; another port's are its own. After a count, the
// next interval's refusals are counted again; after an interval without any, the next
// refusal has its own line again.
TEST_F(RefusalLogTest, APortGetsItsFirstLineThenOneCountAnInterval) {
    const Clock::time_point started = Clock::now();
    RefusalLog refusals(kLongInterval);
    refuse(refusals, 7, 1000);
    refuse(refusals, 9, 1);
    // No interval between any two of them, nor up to the first count, whose line comes an
    // interval after the port's first line at the earliest.
    const bool burstWithinAnInterval = Clock::now() - started < kLongInterval;
    ASSERT_TRUE(accountedFor(7, 1000)) << ::testing::PrintToString(log_.lines());
    PortLines seven = linesOf(7);
    EXPECT_EQ(seven.lines.front(), "[error] refusal 0 from port 7");
    EXPECT_EQ(seven.accounted(), 1000u);
    EXPECT_EQ(linesOf(9).lines, std::vector<std::string>{"[error] refusal 1000 from port 9"})
        << "nothing to count for port 9";
    if (burstWithinAnInterval) {
        EXPECT_EQ(seven.lines, (std::vector<std::string>{"[error] refusal 0 from port 7", countLine(7, 999)}));
    }

    refuse(refusals, 7, 3);
    // The count's line came an interval after the first line at the earliest: within two
    // intervals of the start, the three came within an interval of it.
    const bool countedAgain = burstWithinAnInterval && Clock::now() - started < 2 * kLongInterval;
    ASSERT_TRUE(accountedFor(7, 1003)) << ::testing::PrintToString(log_.lines());
    seven = linesOf(7);
    EXPECT_EQ(seven.accounted(), 1003u);
    if (countedAgain) {
        EXPECT_EQ(seven.lines, (std::vector<std::string>{"[error] refusal 0 from port 7", countLine(7, 999),
                                                         countLine(7, 3)}));
    }
    EXPECT_LE(seven.lines.size(), mostLines(started, kLongInterval)) << ::testing::PrintToString(seven.lines);

    // Quiet for more than an interval after its last line: the next refusal is logged again.
    std::this_thread::sleep_for(3 * kLongInterval);
    refuse(refusals, 7, 1);
    EXPECT_EQ(linesOf(7).lines.back(), "[error] refusal 1004 from port 7");
    EXPECT_EQ(linesOf(7).countLines, seven.countLines);
}

// A flood that goes on for several intervals gives one count line an interval, and the
// counts add up to every refusal that had no line of its own.
TEST_F(RefusalLogTest, ALongFloodGivesOneLineAnIntervalAndLosesNothing) {
    const Clock::time_point started = Clock::now();
    // The longest time that can have passed between two refusals that follow each other:
    // from before a batch to after the next one.
    Clock::duration longestPause{};
    {
        RefusalLog refusals(kInterval);
        Clock::time_point batchBefore = Clock::now();
        // Until the log's thread has written four count lines while the flood went on.
        while (linesOf(11).countLines < 4) {
            ASSERT_LT(Clock::now() - started, kPatience) << ::testing::PrintToString(log_.lines());
            const Clock::time_point before = Clock::now();
            refuse(refusals, 11, 100);
            longestPause = std::max(longestPause, Clock::now() - batchBefore);
            batchBefore = before;
            std::this_thread::sleep_for(1ms);
        }
    } // the destructor writes the last count
    const PortLines eleven = linesOf(11);
    EXPECT_EQ(eleven.lines.front(), "[error] refusal 0 from port 11");
    EXPECT_EQ(eleven.accounted(), static_cast<size_t>(next_)) << ::testing::PrintToString(eleven.lines);
    // The destructor's count may follow the thread's last one at once.
    EXPECT_LE(eleven.lines.size(), mostLines(started, kInterval) + 1) << ::testing::PrintToString(eleven.lines);
    if (longestPause < kInterval) {
        EXPECT_EQ(eleven.own, 1u) << ::testing::PrintToString(eleven.lines);
    }
}

// flush writes the counts at once, before the interval has passed; a port with nothing
// counted gets no line.
TEST_F(RefusalLogTest, FlushWritesTheOpenCountsAtOnce) {
    RefusalLog refusals(1h);
    refuse(refusals, 3, 5);
    refuse(refusals, 4, 1);
    refusals.flush();
    EXPECT_EQ(log_.lines(), (std::vector<std::string>{"[error] refusal 0 from port 3", "[error] refusal 5 from port 4",
                                                      countLine(3, 4)}));
    refuse(refusals, 3, 2);
    refusals.flush();
    refusals.flush();
    EXPECT_EQ(log_.lines().back(), countLine(3, 2));
    EXPECT_EQ(count("[error] Port 3"), 2u);
}

// Threads of the refusal log cannot start for as long as it lives.
class NoWriterThread : public Karsto::test::ThreadsRefused {
public:
    NoWriterThread() : ThreadsRefused(Karsto::ThreadPurpose::refusalLog) {}
};

const std::string kNoThreadLine =
    "[error] Refusal counts: cannot start their thread: Resource temporarily unavailable; each count is written "
    "with its port's next refusal after its second, or when the link stops";

// Where the system gives no thread to write the counts, that is said once, however many
// ports start a count; a count is written by nobody but flush and the end until its port
// refuses again after its interval, which writes it at once, that refusal in it; and once a
// thread can start again, the next count is the thread's again.
TEST_F(RefusalLogTest, WithoutAThreadEachCountIsWrittenWhereItIsCounted) {
    const NoWriterThread refused;
    {
        std::optional<RefusalLog> refusals(std::in_place, 1h);
        refuse(*refusals, 7, 4);
        refuse(*refusals, 9, 3);
        refuse(*refusals, 7, 2);
        std::vector<std::string> expected = {"[error] refusal 0 from port 7", kNoThreadLine,
                                             "[error] refusal 4 from port 9"};
        EXPECT_EQ(log_.lines(), expected) << "no count before its port's interval has passed";
        refusals->flush();
        expected.push_back(countLine(7, 5));
        expected.push_back(countLine(9, 2));
        EXPECT_EQ(log_.lines(), expected);
        refuse(*refusals, 9, 2);
        EXPECT_EQ(log_.lines(), expected) << "a start that fails again is not said again";
        refusals.reset(); // the end writes the count left
        expected.push_back(countLine(9, 2));
        EXPECT_EQ(log_.lines(), expected);
    }

    // A refusal after the port's interval writes what was counted, itself included, at once.
    RefusalLog refusals(kInterval);
    const Clock::time_point before = Clock::now();
    refuse(refusals, 4, 3);
    const Clock::time_point after = Clock::now();
    while (Clock::now() - after < kInterval) std::this_thread::sleep_for(10ms);
    refuse(refusals, 4, 1);
    EXPECT_EQ(linesOf(4).accounted(), 4u) << ::testing::PrintToString(log_.lines());
    if (after - before < kInterval) {
        EXPECT_EQ(linesOf(4).lines, (std::vector<std::string>{"[error] refusal 11 from port 4", countLine(4, 3)}));
    }
    EXPECT_EQ(count(kNoThreadLine), 2u) << "once by each of the two logs";
}

// Once threads start again, a count is written without another refusal.
TEST_F(RefusalLogTest, AThreadThatCanStartAgainWritesTheCounts) {
    {
        const NoWriterThread refused;
        RefusalLog refusals(1h);
        refuse(refusals, 5, 2);
    }
    const Clock::time_point before = Clock::now();
    RefusalLog refusals(kInterval);
    refuse(refusals, 5, 3);
    const Clock::time_point after = Clock::now();
    ASSERT_TRUE(accountedFor(5, 5)) << ::testing::PrintToString(log_.lines());
    if (after - before < kInterval) {
        EXPECT_EQ(log_.lines(), (std::vector<std::string>{"[error] refusal 0 from port 5", kNoThreadLine,
                                                          countLine(5, 1), "[error] refusal 2 from port 5",
                                                          countLine(5, 2)}));
    }
}

} // namespace
} // namespace KernelTest
