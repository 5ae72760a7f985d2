#include "core/file_save.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/exception.h"
#include "core/host_path.h"

namespace Karsto {

namespace {

// The injected failure: the step (0 none) and its error number.
std::atomic<int> injectedStep{0};
std::atomic<int> injectedError{0};

const char* stepText(SaveStep step) {
    switch (step) {
    case SaveStep::open: return "open";
    case SaveStep::write: return "write";
    case SaveStep::close: return "close";
    case SaveStep::rename: return "rename";
    }
    return "?";
}

// Whether the step is to fail without being done; its error number in `error`.
bool injected(SaveStep step, int& error) {
    int expected = static_cast<int>(step);
    if (!injectedStep.compare_exchange_strong(expected, 0)) return false;
    error = injectedError.load();
    return true;
}

} // namespace

bool writeAllBytes(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = EIO; // nothing taken: no progress would follow
            return false;
        }
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

namespace {

// The temporary files that a signal ending the process removes. A saver claims a free
// slot, puts a copy of the name of its own into it and lists it; the handler takes a
// listed slot before it reads the name, so a saver that lets its slot go at the same
// moment cannot free the name under it. A taken slot is never given back, and its name
// is never freed: the handler's process ends. The table bounds how many saves at once
// (one per channel's page, a few more) are removed at a signal, not how many there are.
constexpr int kSignalSlots = 1024;
enum class SlotState : int { free = 0, naming = 1, listed = 2, removing = 3 };
struct SignalSlot {
    std::atomic<int> state{static_cast<int>(SlotState::free)};
    const char* name = nullptr; // written only while naming, by the saver that claimed it
};
static_assert(std::atomic<int>::is_always_lock_free, "read in a signal handler");
SignalSlot signalSlots[kSignalSlots];

bool moveSlot(SignalSlot& slot, SlotState from, SlotState to) {
    int expected = static_cast<int>(from);
    return slot.state.compare_exchange_strong(expected, static_cast<int>(to));
}

// The slot now listing the name, or -1 when none is free (the file is then left to the
// saver alone).
int listForSignal(const std::string& hostName) {
    for (int i = 0; i < kSignalSlots; ++i) {
        SignalSlot& slot = signalSlots[i];
        if (!moveSlot(slot, SlotState::free, SlotState::naming)) continue;
        char* name = new char[hostName.size() + 1];
        std::memcpy(name, hostName.c_str(), hostName.size() + 1);
        slot.name = name;
        slot.state.store(static_cast<int>(SlotState::listed));
        return i;
    }
    return -1;
}

void unlistForSignal(int index) {
    if (index < 0) return;
    SignalSlot& slot = signalSlots[index];
    const char* name = slot.name;
    // Lost to the handler, which may be reading the name: it is left as it is.
    if (moveSlot(slot, SlotState::listed, SlotState::free)) delete[] name;
}

// Six letters or digits that no other save of this process has had: a counter mixed with
// random bits, so that processes of one number in other namespaces rarely meet either
// (and when they do, the exclusive create makes the next name be tried).
std::string uniquePart() {
    static std::atomic<uint64_t> counter{0};
    uint64_t bits = 0;
    if (::getrandom(&bits, sizeof bits, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bits))
        bits = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    bits ^= counter.fetch_add(1) * 0x9E3779B97F4A7C15ULL;
    constexpr std::string_view kLetters = "0123456789abcdefghijklmnopqrstuvwxyz";
    std::string part = std::to_string(::getpid()) + "-";
    for (int i = 0; i < 6; ++i, bits /= kLetters.size()) part += kLetters[bits % kLetters.size()];
    return part;
}

// Tries names until one is created anew: an existing file, a link planted under the name
// (even one that leads elsewhere) or another writer's file is never opened, followed or
// removed. A failure other than a name in use ends the tries.
constexpr int kNameTries = 32;

} // namespace

void failNextSave(SaveStep step, int error) {
    injectedError.store(error);
    injectedStep.store(static_cast<int>(step));
}

FileSaver::FileSaver(const std::string& path, const std::string& temporaryPrefix)
    : path_(hostPath(path)), buffer_(new char[kBufferBytes]) {
    setp(buffer_.get(), buffer_.get() + kBufferBytes);
    int error = 0;
    if (injected(SaveStep::open, error)) {
        temporaryName_ = temporaryPrefix + uniquePart() + ".tmp";
        fail(SaveStep::open, error);
        return;
    }
    constexpr int kFlags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
    constexpr mode_t kMode = 0644;
    for (int attempt = 0; attempt < kNameTries; ++attempt) {
        temporaryName_ = temporaryPrefix + uniquePart() + ".tmp";
        temporary_ = hostPath(temporaryName_);
        // Listed before it exists: a signal right after the create finds it.
        slot_ = listForSignal(temporary_);
        fd_ = ::open(temporary_.c_str(), kFlags, kMode);
        if (fd_ >= 0) {
            created_ = true;
            return;
        }
        error = errno;
        unlistForSignal(slot_);
        slot_ = -1;
        if (error != EEXIST) break;
    }
    fail(SaveStep::open, error);
}

FileSaver::~FileSaver() { discard(); }

void FileSaver::discard() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (created_) ::unlink(temporary_.c_str());
    created_ = false;
    unlistForSignal(slot_);
    slot_ = -1;
}

void FileSaver::fail(SaveStep step, int error) {
    if (error_ != 0) return;
    step_ = step;
    error_ = error != 0 ? error : EIO; // a failure always has a reason
    // The room it takes is given back before anyone reports the failure.
    discard();
}

void FileSaver::abandon(int error) { fail(SaveStep::write, error); }

bool FileSaver::flush() {
    int error = 0;
    if (error_ == 0 && injected(SaveStep::write, error)) {
        fail(SaveStep::write, error);
    } else if (error_ == 0 &&
               !writeAllBytes(fd_, std::string_view(pbase(), static_cast<size_t>(pptr() - pbase())))) {
        fail(SaveStep::write, errno);
    }
    // Emptied in any case: after a failure the bytes are taken and dropped, so that a
    // writer of millions of pieces pays no more per piece than before and asks failed()
    // once, at its end.
    setp(buffer_.get(), buffer_.get() + kBufferBytes);
    return error_ == 0;
}

FileSaver::int_type FileSaver::overflow(int_type ch) {
    flush();
    if (traits_type::eq_int_type(ch, traits_type::eof())) return traits_type::not_eof(ch);
    *pptr() = traits_type::to_char_type(ch);
    pbump(1);
    return ch;
}

int FileSaver::sync() { return flush() ? 0 : -1; }

bool FileSaver::commit() {
    if (committed_) return true;
    // Every step runs, so each can fail even for a file without bytes.
    flush();
    if (error_ == 0) {
        // The descriptor is gone after close whatever it reports.
        const int closed = ::close(fd_);
        fd_ = -1;
        int error = 0;
        if (injected(SaveStep::close, error))
            fail(SaveStep::close, error);
        else if (closed != 0)
            fail(SaveStep::close, errno);
    }
    if (error_ == 0) {
        int error = 0;
        // rename replaces the file atomically: no moment without it.
        if (injected(SaveStep::rename, error))
            fail(SaveStep::rename, error);
        else if (std::rename(temporary_.c_str(), path_.c_str()) != 0)
            fail(SaveStep::rename, errno);
    }
    if (error_ != 0) return false;
    // The name is the file's now: nothing of it is ours to remove.
    created_ = false;
    unlistForSignal(slot_);
    slot_ = -1;
    committed_ = true;
    return true;
}

void saveFileWhole(const std::string& path, const std::string& temporaryPrefix, std::string_view bytes) {
    FileSaver saver(path, temporaryPrefix);
    saver.sputn(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (saver.commit()) return;
    failRuntime("Can not save file '%s': %s of '%s' failed: %s", path.c_str(), stepText(saver.failedStep()),
                saver.temporaryName().c_str(), std::strerror(saver.failedError()));
}

void removeTemporaryFilesAtSignal() noexcept {
    for (SignalSlot& slot : signalSlots)
        if (moveSlot(slot, SlotState::listed, SlotState::removing)) ::unlink(slot.name);
}

} // namespace Karsto
