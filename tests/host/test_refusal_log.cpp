// The refusal lines per port: the first, then one count line an interval, and no count
// left behind when the refusals stop.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "host/refusal_log.h"
#include "kernel/link_test_support.h"

namespace KernelTest {
namespace {

using Karsto::LogLevel;
using Karsto::RefusalLog;
using namespace std::chrono_literals;

constexpr auto kInterval = 200ms;
// Long enough that a test reacting to a line is surely within it.
constexpr auto kLongInterval = 500ms;

std::string countLine(unsigned port, unsigned count) {
    return "[error] Port " + std::to_string(port) + ": " + std::to_string(count) +
           " more requests refused since the last line about it";
}

class RefusalLogTest : public ::testing::Test {
protected:
    // Refusals of the port as fast as they come, each line naming its number.
    void refuse(RefusalLog& refusals, uint16_t port, int count) {
        for (int i = 0; i < count; ++i) refusals.refused(port, "refusal %d from port %u", next_++, port);
    }
    bool logged(const std::string& line) {
        return ZelTest::within([&] { return log_.contains(line); });
    }
    size_t count(const std::string& prefix) { return log_.count(prefix); }

    SharedLogCapture log_{std::vector<LogLevel>{LogLevel::error}};
    int next_ = 0;
};

// A thousand refusals of one port give its first line and, once the interval has
// passed, one line with the 999 others; another port's are its own. After a count, the
// next interval's refusals are counted again; after an interval without any, the next
// refusal has its own line again.
TEST_F(RefusalLogTest, APortGetsItsFirstLineThenOneCountAnInterval) {
    RefusalLog refusals(kLongInterval);
    refuse(refusals, 7, 1000);
    refuse(refusals, 9, 1);
    EXPECT_EQ(log_.lines(), (std::vector<std::string>{"[error] refusal 0 from port 7", "[error] refusal 1000 from port 9"}));
    ASSERT_TRUE(logged(countLine(7, 999))) << ::testing::PrintToString(log_.lines());
    EXPECT_EQ(count("[error] Port 9"), 0u) << "nothing to count for port 9";

    refuse(refusals, 7, 3);
    ASSERT_TRUE(logged(countLine(7, 3)));
    EXPECT_EQ(count("[error] refusal"), 2u);
    // Quiet for more than an interval: the next refusal is logged again.
    std::this_thread::sleep_for(3 * kLongInterval);
    refuse(refusals, 7, 1);
    EXPECT_TRUE(log_.contains("[error] refusal 1004 from port 7"));
    EXPECT_EQ(count("[error] Port 7"), 2u);
}

// A flood that goes on for several intervals gives one count line an interval, and the
// counts add up to every refusal that had no line of its own.
TEST_F(RefusalLogTest, ALongFloodGivesOneLineAnIntervalAndLosesNothing) {
    const auto started = std::chrono::steady_clock::now();
    {
        RefusalLog refusals(kInterval);
        while (std::chrono::steady_clock::now() - started < 5 * kInterval) {
            refuse(refusals, 11, 100);
            std::this_thread::sleep_for(1ms);
        }
    } // the destructor writes the last count
    const auto took = std::chrono::steady_clock::now() - started;
    const std::vector<std::string> lines = log_.lines();
    size_t counted = 0;
    size_t countLines = 0;
    for (const std::string& line : lines) {
        const std::string prefix = "[error] Port 11: ";
        if (line.rfind(prefix, 0) != 0) continue;
        counted += std::stoul(line.substr(prefix.size()));
        ++countLines;
    }
    EXPECT_EQ(count("[error] refusal"), 1u);
    EXPECT_EQ(1 + counted, static_cast<size_t>(next_)) << ::testing::PrintToString(lines);
    EXPECT_GE(countLines, 4u);
    EXPECT_LE(countLines, static_cast<size_t>(took / kInterval) + 2);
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

} // namespace
} // namespace KernelTest
