/*
 * Checks that a Log writes a line only when that line's level is switched on, and that each line
 * reads "[name] text". Standard error, listeners, an event sink and a file each receive it under
 * their own switches. Two capturing classes record what they receive in vectors so that tests can
 * compare whole sequences. Temporary files carry the process id, and each test removes them.
 * Further tests cover append and truncate, file open and write failures reported once, FIFOs,
 * /dev/full, listener removal, bit tests and printableText escaping.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "core/log.h"

namespace Karsto {
namespace {

// Records each call's level and line side by side, so index k of both vectors describes the k-th
// line delivered.
class CapturingListener : public LogListener {
public:
    void logLine(int32_t level, const std::string& line) override {
        levels.push_back(level);
        lines.push_back(line);
    }
    std::vector<int32_t> levels;
    std::vector<std::string> lines;
};

// Stores the event type as an integer so that a test can compare the whole sequence with a plain
// list such as {1, 2, 4}.
class CapturingEventSink : public EventSink {
public:
    void report(EventType type, const std::string& line) override {
        types.push_back(static_cast<int32_t>(type));
        lines.push_back(line);
    }
    std::vector<int32_t> types;
    std::vector<std::string> lines;
};

// Reads in binary so that newlines are compared exactly as the log wrote them.
std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The process id in the name keeps concurrent test processes from sharing a log file.
std::filesystem::path tempFile(const char* name) {
    return std::filesystem::temp_directory_path() /
           (std::string("vordash_log_") + std::to_string(::getpid()) + "_" + name);
}

// No level is switched on here, so none of the three calls reaches standard error, the listener or
// the sink, even with both attached.
TEST(Log, FreshLogWritesNothing) {
    Log log;
    CapturingListener listener;
    CapturingEventSink sink;
    log.addListener(&listener);
    log.setEventSink(&sink);
    testing::internal::CaptureStderr();
    log.error("e");
    log.warning("w");
    log.debugNCmdQueue("q");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_TRUE(listener.lines.empty());
    EXPECT_TRUE(sink.lines.empty());
}

TEST(Log, WarningGoesToStderrAndListener) {
    Log log;
    CapturingListener listener;
    log.addListener(&listener);
    log.setLevel(LogLevel::warning, true);
    log.setStderr(true);
    testing::internal::CaptureStderr();
    log.warning("text");
    // Standard error gets the line with a trailing newline, while the listener gets it without
    // one.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[warning] text\n");
    ASSERT_EQ(listener.lines.size(), 1u);
    // Level 1 is warning's position in the level table, where error is 0.
    EXPECT_EQ(listener.levels[0], 1);
    EXPECT_EQ(listener.lines[0], "[warning] text");
}

TEST(Log, LongTextArrivesWhole) {
    Log log;
    CapturingListener listener;
    log.addListener(&listener);
    log.setLevel(LogLevel::info, true);
    // 5000 characters checks that formatting does not cut a long argument short.
    std::string text(5000, 'a');
    log.info("%s", text.c_str());
    ASSERT_EQ(listener.lines.size(), 1u);
    EXPECT_EQ(listener.lines[0], "[info] " + text);
}

TEST(Log, EveryLevelHasItsNameAndOnlySwitchedOnLevelsWrite) {
    Log log;
    CapturingListener listener;
    log.addListener(&listener);
    const char* names[] = {"error", "warning", "info", "debugCode", "debugStackmachine",
                           "debugStackOp", "debugGCode", "debugGProcessor", "debugKiState",
                           "debugKiIO", "debugKiGeo", "debugController", "debugNCmdQueue"};
    // Each level is written off, then on, then switched off again, so only the 13 "on" lines
    // arrive and the line for level k lands at index k.
    for (int32_t level = 0; level < kLogLevelCount; ++level) {
        log.writef(level, "off %d", level); // still off
        log.setLevel(level, true);
        log.writef(level, "on %d", level);
        log.setLevel(level, false);
    }
    ASSERT_EQ(listener.lines.size(), 13u);
    for (int32_t level = 0; level < kLogLevelCount; ++level) {
        EXPECT_EQ(listener.levels[static_cast<size_t>(level)], level);
        EXPECT_EQ(listener.lines[static_cast<size_t>(level)],
                  std::string("[") + names[level] + "] on " + std::to_string(level));
    }
}

TEST(Log, LevelsOutsideTheTableAreIgnored) {
    Log log;
    CapturingListener listener;
    log.addListener(&listener);
    // -1 and 13 (kLogLevelCount) lie just outside the table, and 64 and 1000 further away; none of
    // them switches any level on.
    log.setLevel(-1, true);
    log.setLevel(13, true);
    log.setLevel(64, true);
    log.setLevel(1000, true);
    for (int32_t level = 0; level < kLogLevelCount; ++level) log.writef(level, "x");
    log.writef(13, "x");
    log.writef(-1, "x");
    EXPECT_TRUE(listener.lines.empty());
}

TEST(Log, EventSinkGetsErrorWarningAndInformationTypes) {
    Log log;
    CapturingEventSink sink;
    log.setEventSink(&sink);
    log.setEventLog(true);
    log.setLevel(LogLevel::error, true);
    log.setLevel(LogLevel::warning, true);
    log.setLevel(LogLevel::debugKiGeo, true);
    log.error("a");
    log.warning("b");
    log.debugKiGeo("c");
    log.info("not on");
    // Error maps to 1, warning to 2 and every other level to 4 (information); info was never
    // switched on, so it sends nothing.
    EXPECT_EQ(sink.types, (std::vector<int32_t>{1, 2, 4}));
    EXPECT_EQ(sink.lines, (std::vector<std::string>{"[error] a", "[warning] b", "[debugKiGeo] c"}));
    // With the event log off, the sink gets nothing even though error is still on, so the count
    // stays at 3.
    log.setEventLog(false);
    log.error("d");
    EXPECT_EQ(sink.lines.size(), 3u);
}

// Every level's entry point writes at its own level, under its own name, and reaches the
// event log as its own event type.
TEST(Log, EveryEntryPointHasItsLevelNameAndEventType) {
    // One row pairs a variadic entry point, taken as a member pointer, with the level, name and
    // event type it must produce.
    struct Row {
        void (Log::*entry)(const char*, ...);
        LogLevel level;
        const char* name;
        EventType type;
    };
    const Row rows[] = {
        {&Log::error, LogLevel::error, "error", EventType::error},
        {&Log::warning, LogLevel::warning, "warning", EventType::warning},
        {&Log::info, LogLevel::info, "info", EventType::information},
        {&Log::debugCode, LogLevel::debugCode, "debugCode", EventType::information},
        {&Log::debugStackmachine, LogLevel::debugStackmachine, "debugStackmachine", EventType::information},
        {&Log::debugStackOp, LogLevel::debugStackOp, "debugStackOp", EventType::information},
        {&Log::debugGCode, LogLevel::debugGCode, "debugGCode", EventType::information},
        {&Log::debugGProcessor, LogLevel::debugGProcessor, "debugGProcessor", EventType::information},
        {&Log::debugKiState, LogLevel::debugKiState, "debugKiState", EventType::information},
        {&Log::debugKiIO, LogLevel::debugKiIO, "debugKiIO", EventType::information},
        {&Log::debugKiGeo, LogLevel::debugKiGeo, "debugKiGeo", EventType::information},
        {&Log::debugController, LogLevel::debugController, "debugController", EventType::information},
        {&Log::debugNCmdQueue, LogLevel::debugNCmdQueue, "debugNCmdQueue", EventType::information},
    };
    // Guards the table against a level added without a row.
    ASSERT_EQ(std::size(rows), static_cast<size_t>(kLogLevelCount));
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const int32_t level = static_cast<int32_t>(row.level);
        EXPECT_EQ(logLevelName(level), row.name);
        EXPECT_EQ(logLevelEventType(level), row.type);
        // A fresh log per row keeps each vector to this row's single line.
        Log log;
        CapturingListener listener;
        CapturingEventSink sink;
        log.addListener(&listener);
        log.setEventSink(&sink);
        log.setEventLog(true);
        log.setLevel(row.level, true);
        (log.*row.entry)("n=%d", 7);
        EXPECT_EQ(listener.levels, std::vector<int32_t>{level});
        EXPECT_EQ(sink.lines, std::vector<std::string>{std::string("[") + row.name + "] n=7"});
        EXPECT_EQ(sink.types, std::vector<int32_t>{static_cast<int32_t>(row.type)});
    }
    // Out-of-range levels give an empty name and fall back to the information type.
    EXPECT_EQ(logLevelName(kLogLevelCount), "");
    EXPECT_EQ(logLevelEventType(-1), EventType::information);
}

TEST(Log, FileTruncatesAppendsAndSwitches) {
    const auto first = tempFile("first.log");
    const auto second = tempFile("second.log");
    {
        // Existing content tells an appending open (true) from a truncating one (false).
        std::ofstream(first) << "old line\n";
    }
    Log log;
    log.setLevel(LogLevel::info, true);
    log.openFile(first.string(), true);
    log.info("appended");
    EXPECT_EQ(readFile(first), "old line\n[info] appended\n");
    log.openFile(first.string(), false);
    log.info("fresh");
    EXPECT_EQ(readFile(first), "[info] fresh\n");
    // Opening a second file stops writes to the first, which keeps its last content.
    log.openFile(second.string(), false);
    log.info("only second");
    EXPECT_EQ(readFile(first), "[info] fresh\n");
    EXPECT_EQ(readFile(second), "[info] only second\n");
    EXPECT_FALSE(log.fileFailed());
    // A file that cannot be opened is said once; its lines go nowhere.
    const std::string missing = (first.parent_path() / "no_such_dir" / "x.log").string();
    testing::internal::CaptureStderr();
    log.openFile(missing, false);
    log.info("nowhere");
    // Two lines, yet the expected output holds the message only once.
    log.info("nowhere either");
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Can not open log file '" + missing + "': No such file or directory\n");
    EXPECT_TRUE(log.fileFailed());
    // After a failed open, lines no longer go to the previously open file either.
    EXPECT_EQ(readFile(second), "[info] only second\n");
    // A FIFO that nobody reads is said at once, not waited on for ever.
    const std::string fifo = (first.parent_path() / "log.fifo").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    testing::internal::CaptureStderr();
    // With no reader on the FIFO, the open is reported at once with ENXIO's text instead of
    // blocking the test.
    log.openFile(fifo, false);
    log.info("unread");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Can not open log file '" + fifo + "': No such device or address\n");
    EXPECT_TRUE(log.fileFailed());
    // One that is read takes the lines, written as to any file.
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    log.openFile(fifo, false);
    EXPECT_FALSE(log.fileFailed());
    log.info("read");
    char got[32] = {};
    // 12 is the length of "[info] read\n": 7 for the prefix, 4 for the text and 1 for the newline;
    // the buffer keeps one byte for the terminator.
    EXPECT_EQ(::read(reader, got, sizeof got - 1), 12);
    EXPECT_STREQ(got, "[info] read\n");
    // The log's end is closed before the reader, and then the FIFO node is removed.
    log.closeFile();
    ::close(reader);
    std::filesystem::remove(fifo);
    std::filesystem::remove(first);
    std::filesystem::remove(second);
}

// A file that takes no more lines (a full disk) is said once, with the reason, whatever
// the log's own switch for standard error says; the lines still reach the other outputs,
// and a file opened later gets its lines again.
TEST(Log, AFileThatCannotBeWrittenIsReportedOnce) {
    Log log;
    CapturingListener listener;
    log.addListener(&listener);
    log.setLevel(LogLevel::info, true);
    // /dev/full opens normally, so fileFailed stays false until the first write fails with ENOSPC.
    log.openFile("/dev/full", true);
    EXPECT_FALSE(log.fileFailed());
    // setStderr was never called, yet the write failure still reaches standard error, and only
    // once for two lines.
    testing::internal::CaptureStderr();
    log.info("first");
    log.info("second");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Can not write log file '/dev/full': No space left on device\n");
    EXPECT_TRUE(log.fileFailed());
    EXPECT_EQ(listener.lines, (std::vector<std::string>{"[info] first", "[info] second"}));

    const auto later = tempFile("later.log");
    // Opening another file clears the failed state, and lines reach the file again.
    log.openFile(later.string(), false);
    EXPECT_FALSE(log.fileFailed());
    log.info("third");
    EXPECT_EQ(readFile(later), "[info] third\n");
    std::filesystem::remove(later);
}

TEST(Log, RemovedListenerHearsNothing) {
    Log log;
    CapturingListener a, b;
    log.addListener(&a);
    log.addListener(&a); // at most once in the set
    log.addListener(&b);
    log.setLevel(LogLevel::error, true);
    log.error("one");
    // Only the listener passed is dropped; b keeps receiving lines.
    log.removeListener(&a);
    log.error("two");
    EXPECT_EQ(a.lines, (std::vector<std::string>{"[error] one"}));
    EXPECT_EQ(b.lines, (std::vector<std::string>{"[error] one", "[error] two"}));
}

TEST(Log, EnabledTestsOneBit) {
    Log log;
    // The level next to debugStackOp stays off, so enabled tests one level's bit alone.
    EXPECT_FALSE(log.enabled(LogLevel::debugStackOp));
    log.setLevel(LogLevel::debugStackOp, true);
    EXPECT_TRUE(log.enabled(LogLevel::debugStackOp));
    EXPECT_FALSE(log.enabled(LogLevel::debugStackmachine));
}

// Control characters (0x00 to 0x1F and 0x7F) become \xHH in capitals; every other byte,
// a backslash and the bytes of UTF-8 included, stays as it is.
TEST(Log, PrintableTextWritesControlCharactersAsHex) {
    // Each pair is an input and its expected printable form; "\x7E" stays as '~', and bytes from
    // 0x80 upward pass unchanged whether or not they form valid UTF-8.
    const std::pair<std::string, std::string> cases[] = {
        {"plain text", "plain text"},
        {std::string("a\0b", 3), "a\\x00b"},
        {"\r\n", "\\x0D\\x0A"},
        {"\x1F \x7E\x7F", "\\x1F ~\\x7F"},
        {"\\x0A", "\\x0A"},
        {"\xC3\xA4\x80\xFF", "\xC3\xA4\x80\xFF"},
        {"", ""},
    };
    // A literal backslash is not escaped, so the input "\x0A" comes out exactly like an escaped
    // newline.
    for (const auto& [text, printable] : cases) EXPECT_EQ(printableText(text), printable);
}

} // namespace
} // namespace Karsto
