#include "host/ending_signals_blocked.h"

#include <pthread.h>

#include <array>
#include <atomic>
#include <cstdarg>
#include <cstdlib>

#include "core/file_save.h"
#include "core/log.h"

namespace Karsto {

namespace {

// The names of ThreadPurpose in the environment's seam.
struct PurposeName {
    ThreadPurpose purpose;
    std::string_view name;
};
constexpr std::array<PurposeName, 3> kPurposeNames{{
    {ThreadPurpose::refusalLog, "refusal-log"},
    {ThreadPurpose::portReceiver, "port-receiver"},
    {ThreadPurpose::router, "router"},
}};

constexpr unsigned bitOf(ThreadPurpose purpose) { return 1u << static_cast<unsigned>(purpose); }

constexpr bool namesUniqueAndComplete() {
    unsigned seen = 0;
    for (const PurposeName& each : kPurposeNames) {
        if ((seen & bitOf(each.purpose)) != 0) return false;
        seen |= bitOf(each.purpose);
    }
    return seen == (bitOf(ThreadPurpose::refusalLog) | bitOf(ThreadPurpose::portReceiver) |
                    bitOf(ThreadPurpose::router));
}
static_assert(namesUniqueAndComplete(), "one name for each thread purpose");

// The purposes whose starts fail, as bits; the environment's are read at the first use.
std::atomic<unsigned>& refusedPurposes() {
    static std::atomic<unsigned> refused = [] {
        unsigned bits = 0;
        const char* text = std::getenv(kThreadFaultVariable);
        std::string_view rest = text != nullptr ? text : "";
        while (!rest.empty()) {
            const size_t comma = rest.find(',');
            const std::string_view item = rest.substr(0, comma);
            rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
            for (const PurposeName& each : kPurposeNames)
                if (item == each.name) bits |= bitOf(each.purpose);
        }
        return bits;
    }();
    return refused;
}

} // namespace

sigset_t blockEndingSignals() {
    sigset_t set;
    sigemptyset(&set);
    for (const int signal : TemporaryFilesRemovedAtSignals::endingSignals()) {
        // Sent by the kernel to the thread whose act raised them; blocked there, a write
        // to a pipe without a reader would fail with EPIPE and the signal wait for ever.
        if (signal == SIGPIPE || signal == SIGABRT || signal == SIGSYS) continue;
        sigaddset(&set, signal);
    }
    sigset_t saved;
    ::pthread_sigmask(SIG_BLOCK, &set, &saved);
    return saved;
}

EndingSignalsBlocked::~EndingSignalsBlocked() { ::pthread_sigmask(SIG_SETMASK, &saved_, nullptr); }

bool threadStartRefused(ThreadPurpose purpose) { return (refusedPurposes().load() & bitOf(purpose)) != 0; }

void refuseThreads(ThreadPurpose purpose, bool refused) {
    if (refused)
        refusedPurposes().fetch_or(bitOf(purpose));
    else
        refusedPurposes().fetch_and(~bitOf(purpose));
}

const char* exceptionReason(const std::exception& error) noexcept {
    if (dynamic_cast<const std::bad_alloc*>(&error) != nullptr) return "out of memory";
    return error.what();
}

void threadEndLine(const char* format, ...) noexcept {
    va_list args;
    va_start(args, format);
    try {
        globalLog.write(static_cast<int32_t>(LogLevel::error), format, args);
    } catch (...) {
        // No memory for the line: the thread ends without it rather than end the process.
    }
    va_end(args);
}

} // namespace Karsto
