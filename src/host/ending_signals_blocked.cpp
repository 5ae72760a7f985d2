#include "host/ending_signals_blocked.h"

#include <pthread.h>

#include "core/file_save.h"

namespace Karsto {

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

} // namespace Karsto
