/*
 * Writes formatted log lines at numbered levels to standard error, an optional file, an event sink
 * and registered listeners, all through one process-wide Log. The level table, built from
 * log_levels.def, gives each level its name and event type and is indexed by the level number,
 * while a 64-bit mask turns single levels on and off. Each line is formatted once under the mutex
 * and then handed to every enabled target in turn. A file that fails to open or to take a write is
 * closed and reported on standard error, and later lines skip it.
 */
#include "core/log.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "core/file_save.h"
#include "core/host_path.h"

namespace Karsto {

Log globalLog;

namespace {

struct LevelRow {
    LogLevel level;
    std::string_view name;
    EventType eventType;
};

// Each KARSTO_LOG_LEVEL entry of the .def file becomes one row: its level, its name as text and
// its event type.
constexpr std::array<LevelRow, kLogLevelCount> kLevels{{
#define KARSTO_LOG_LEVEL(name, value, eventType) {LogLevel::name, #name, EventType::eventType},
#include "core/log_levels.def"
}};

// The table is indexed by level number: prove every row sits at its own level.
constexpr bool levelTableInOrder() {
    for (size_t i = 0; i < kLevels.size(); ++i)
        if (static_cast<size_t>(kLevels[i].level) != i) return false;
    return true;
}
static_assert(levelTableInOrder(), "log levels must be listed by value from 0 without gaps");
static_assert(kLogLevelCount <= 64, "the level mask has 64 bits");

// vsnprintf consumes a va_list, so the length is measured on a copy and the text then written with
// the original. The size passed is one more than the text's length, so the terminating null lands
// on the string's own closing character.
[[gnu::format(printf, 1, 0)]] std::string formatText(const char* format, va_list args) {
    va_list measure;
    va_copy(measure, args);
    int n = vsnprintf(nullptr, 0, format, measure);
    va_end(measure);
    if (n <= 0) return std::string(); // an encoding error gives an empty text
    std::string text(static_cast<size_t>(n), '\0');
    vsnprintf(text.data(), text.size() + 1, format, args);
    return text;
}

} // namespace

std::string_view logLevelName(int32_t level) {
    if (level < 0 || level >= kLogLevelCount) return {};
    return kLevels[static_cast<size_t>(level)].name;
}

EventType logLevelEventType(int32_t level) {
    if (level < 0 || level >= kLogLevelCount) return EventType::information;
    return kLevels[static_cast<size_t>(level)].eventType;
}

// Control bytes below 0x20 and DEL become "\x" and two hex digits, so a tab reads "\x09"; bytes
// from 0x80 up pass through unchanged.
std::string printableText(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte != 0x7F) {
            out.push_back(c);
            continue;
        }
        char escaped[8];
        std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
        out += escaped;
    }
    return out;
}

Log::~Log() { closeFile(); }

// A level outside the table is dropped without a word.
void Log::write(int32_t level, const char* format, va_list args) {
    if (level < 0 || level >= kLogLevelCount) return;
    if (!enabled(static_cast<LogLevel>(level))) return; // nothing formatted for an off level
    // The mutex is held for the whole line, so lines from several threads never interleave on any
    // target, and every target sees them in the same order.
    std::lock_guard<std::mutex> lock(mutex_);
    std::string line = "[";
    line += logLevelName(level);
    line += "] ";
    line += formatText(format, args);

    if (toStderr()) {
        std::fwrite(line.data(), 1, line.size(), stderr);
        std::fputc('\n', stderr);
        std::fflush(stderr);
    }
    if (fileDescriptor_ >= 0) {
        // Only the file gets the newline, in the same write as the line; it is taken off again so
        // that the event sink and the listeners receive the line without it.
        line += '\n';
        if (!writeAllBytes(fileDescriptor_, line)) fileFailure("write", errno);
        line.pop_back();
    }
    if (eventLog() && eventSink_ != nullptr) eventSink_->report(logLevelEventType(level), line);
    for (LogListener* listener : listeners_) listener->logLine(level, line);
}

void Log::writef(int32_t level, const char* format, ...) {
    va_list args;
    va_start(args, format);
    write(level, format, args);
    va_end(args);
}

#define KARSTO_LOG_LEVEL(name, value, eventType)                                                   \
    void Log::name(const char* format, ...) {                                                      \
        va_list args;                                                                              \
        va_start(args, format);                                                                    \
        write(static_cast<int32_t>(LogLevel::name), format, args);                                 \
        va_end(args);                                                                              \
    }
#include "core/log_levels.def"

void Log::setLevel(int32_t level, bool on) {
    if (level < 0 || level >= kLogLevelCount) return;
    // Level n is bit n of the mask; a level outside the table changes nothing.
    const uint64_t bit = uint64_t{1} << level;
    if (on)
        levelMask_.fetch_or(bit, std::memory_order_relaxed);
    else
        levelMask_.fetch_and(~bit, std::memory_order_relaxed);
}

void Log::openFile(const std::string& path, bool append) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Any file already open is closed first, and fileFailed_ is reset, so the failure reported
    // afterwards belongs to this open.
    if (fileDescriptor_ >= 0) ::close(fileDescriptor_);
    filePath_ = path;
    fileFailed_ = false;
    // Without waiting: a FIFO nobody reads fails at once (ENXIO) instead of holding the
    // run at its start for ever. Once open, the file is written as any other.
    const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | O_NONBLOCK | (append ? O_APPEND : O_TRUNC);
    // The open is retried when a signal interrupts it; the mode 0666 is further narrowed by the
    // process's umask.
    do
        fileDescriptor_ = ::open(hostPath(path).c_str(), flags, 0666);
    while (fileDescriptor_ < 0 && errno == EINTR);
    // If O_NONBLOCK cannot be cleared after the open, the file counts as not opened and is closed
    // like one that failed to open.
    if (fileDescriptor_ >= 0 && ::fcntl(fileDescriptor_, F_SETFL, ::fcntl(fileDescriptor_, F_GETFL) & ~O_NONBLOCK) != 0)
        fileFailure("open", errno);
    else if (fileDescriptor_ < 0)
        fileFailure("open", errno);
}

void Log::closeFile() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (fileDescriptor_ >= 0) ::close(fileDescriptor_);
    fileDescriptor_ = -1;
}

bool Log::fileFailed() {
    std::lock_guard<std::mutex> lock(mutex_);
    return fileFailed_;
}

// Runs with mutex_ already held, since write and openFile call it, so it takes no lock of its own.
void Log::fileFailure(const char* action, int error) {
    if (fileDescriptor_ >= 0) ::close(fileDescriptor_);
    fileDescriptor_ = -1;
    fileFailed_ = true;
    // Straight to standard error, whatever the log's own switch says: nothing else would
    // tell that the file is missing lines.
    std::fprintf(stderr, "Can not %s log file '%s': %s\n", action, printableText(filePath_).c_str(),
                 std::strerror(error));
    std::fflush(stderr);
}

void Log::setEventSink(EventSink* sink) {
    std::lock_guard<std::mutex> lock(mutex_);
    eventSink_ = sink;
}

void Log::addListener(LogListener* listener) {
    std::lock_guard<std::mutex> lock(mutex_);
    listeners_.insert(listener);
}

void Log::removeListener(LogListener* listener) {
    std::lock_guard<std::mutex> lock(mutex_);
    listeners_.erase(listener);
}

} // namespace Karsto
