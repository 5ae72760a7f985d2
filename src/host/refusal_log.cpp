#include "host/refusal_log.h"

#include <cstdarg>
#include <cstdio>
#include <optional>

#include "core/log.h"
#include "host/ending_signals_blocked.h"

namespace Karsto {

RefusalLog::RefusalLog(std::chrono::milliseconds interval) : interval_(interval) {}

RefusalLog::~RefusalLog() {
    flush();
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    if (writer_.joinable()) writer_.join();
}

void RefusalLog::refused(uint16_t port, const char* format, ...) {
    const Clock::time_point now = Clock::now();
    std::lock_guard lock(mutex_);
    auto [entry, isNew] = ports_.try_emplace(port);
    PortLines& lines = entry->second;
    // A refusal within the interval, or while a count waits for its line, is counted.
    if (!isNew && (lines.notLogged > 0 || now - lines.lastLine < interval_)) {
        const bool first = lines.notLogged++ == 0;
        // The port's first count: the thread writes it when the interval has passed.
        if (writerRunning_ || (first && startWriter())) {
            if (first) changed_.notify_all();
            return;
        }
        // No thread: the count is written here once the port's interval has passed.
        if (now - lines.lastLine >= interval_) countLine(port, lines, now);
        return;
    }
    lines.lastLine = now;
    va_list args;
    va_start(args, format);
    globalLog.write(static_cast<int32_t>(LogLevel::error), format, args);
    va_end(args);
}

bool RefusalLog::startWriter() {
    // A thread that ended on a failure has let go of the mutex for good.
    if (writer_.joinable()) writer_.join();
    std::string refusal;
    writer_ = threadWithoutEndingSignals(ThreadPurpose::refusalLog, [this] { run(); }, refusal);
    writerRunning_ = writer_.joinable();
    if (writerRunning_) {
        writerRefusalSaid_ = false;
        return true;
    }
    if (!writerRefusalSaid_)
        globalLog.error("Refusal counts: cannot start their thread: %s; each count is written with its port's next "
                        "refusal after its second, or when the link stops",
                        refusal.c_str());
    writerRefusalSaid_ = true;
    return false;
}

void RefusalLog::countLine(uint16_t port, PortLines& lines, Clock::time_point now) {
    globalLog.error("Port %u: %llu more requests refused since the last line about it", static_cast<unsigned>(port),
                    static_cast<unsigned long long>(lines.notLogged));
    lines.notLogged = 0;
    lines.lastLine = now;
}

void RefusalLog::flush() {
    const Clock::time_point now = Clock::now();
    std::lock_guard lock(mutex_);
    for (auto& [port, lines] : ports_)
        if (lines.notLogged > 0) countLine(port, lines, now);
}

void RefusalLog::run() {
    std::unique_lock lock(mutex_);
    try {
        writeDue(lock);
    } catch (const std::exception& e) {
        // The counts not written stay counted: refused and flush write them from now on.
        writerRunning_ = false;
        threadEndLine("Refusal counts: their thread ended: %s; each count is written with its port's next refusal "
                      "after its second, or when the link stops",
                      exceptionReason(e));
    }
}

void RefusalLog::writeDue(std::unique_lock<std::mutex>& lock) {
    while (!stopping_) {
        const Clock::time_point now = Clock::now();
        std::optional<Clock::time_point> next;
        for (auto at = ports_.begin(); at != ports_.end();) {
            PortLines& lines = at->second;
            const Clock::time_point due = lines.lastLine + interval_;
            if (now < due) {
                if (lines.notLogged > 0 && (!next || due < *next)) next = due;
                ++at;
            } else if (lines.notLogged > 0) {
                countLine(at->first, lines, now);
                // The counts that follow are due an interval after this line.
                if (!next || now + interval_ < *next) next = now + interval_;
                ++at;
            } else {
                at = ports_.erase(at); // quiet for an interval: its next refusal gets a line
            }
        }
        if (next)
            changed_.wait_until(lock, *next);
        else
            changed_.wait(lock);
    }
}

} // namespace Karsto
