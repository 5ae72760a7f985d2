#include "core/file_save.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <mutex>
#include <string>
#include <vector>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "core/exception.h"
#include "core/host_path.h"

namespace Karsto {

namespace {

// The longest name of one directory entry on the file systems this runs on.
constexpr size_t kNameMax = 255;

// ---------------------------------------------------------------------------------------
// Injected faults

struct SaveFaults {
    // The one-shot fault of failNextSave: the step (0 none) and its error number.
    std::atomic<int> onceStep{0};
    std::atomic<int> onceError{0};
    // The lasting ones: of the environment, and of forceNamedTemporaryFiles.
    int alwaysStep = 0;
    int alwaysError = 0;
    int stopStep = 0; // the process stops itself at this step
    // "<point>:stop" items that name no step: points of other savers (saveFaultStops).
    std::vector<std::string> otherStops;
    std::atomic<bool> named{false};
    // The one-shot fault of failNextScratchRemoval: its error number, 0 for none.
    std::atomic<int> scratchRemovalError{0};
    // The one-shot fault of failNextDirectoryOpen: its error number, 0 for none.
    std::atomic<int> directoryOpenError{0};
};

SaveStep stepOfText(std::string_view text) {
    for (int step = static_cast<int>(SaveStep::open); step <= static_cast<int>(SaveStep::directorySync); ++step)
        if (text == saveStepText(static_cast<SaveStep>(step))) return static_cast<SaveStep>(step);
    return SaveStep{0};
}

// The faults of the environment, read at the first save.
SaveFaults& faults() {
    static SaveFaults* const instance = [] {
        auto* read = new SaveFaults;
        const char* text = std::getenv(kSaveFaultVariable);
        std::string_view rest = text != nullptr ? text : "";
        while (!rest.empty()) {
            const size_t comma = rest.find(',');
            const std::string_view item = rest.substr(0, comma);
            rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
            const size_t colon = item.find(':');
            if (item == "named") {
                read->named.store(true);
            } else if (colon != std::string_view::npos && item.substr(colon + 1) == "stop") {
                read->stopStep = static_cast<int>(stepOfText(item.substr(0, colon)));
                if (read->stopStep == 0) read->otherStops.emplace_back(item.substr(0, colon));
            } else if (colon != std::string_view::npos) {
                read->alwaysStep = static_cast<int>(stepOfText(item.substr(0, colon)));
                read->alwaysError = std::atoi(std::string(item.substr(colon + 1)).c_str());
            }
        }
        return read;
    }();
    return *instance;
}


// ---------------------------------------------------------------------------------------
// SIGXFSZ, ignored while any hold exists (FileSizeSignalIgnored).

std::mutex fileSizeSignalMutex;
int fileSizeSignalHolders = 0;
struct sigaction fileSizeSignalSaved {};

// ---------------------------------------------------------------------------------------
// Code a signal's handler runs is left out of the sanitizers' instrumentation: a runtime
// that hands a signal to its handler at once, even while the interrupted code is inside
// the runtime (ThreadSanitizer does for SIGPIPE, SIGABRT, SIGSYS), would otherwise wait
// in the handler for a lock the interrupted code holds, for ever.
#if defined(__has_attribute)
#if __has_attribute(disable_sanitizer_instrumentation)
#define VORDASH_SIGNAL_SAFE __attribute__((disable_sanitizer_instrumentation))
#endif
#endif
#ifndef VORDASH_SIGNAL_SAFE
#define VORDASH_SIGNAL_SAFE
#endif

// ---------------------------------------------------------------------------------------
// The temporary names that a signal ending the process removes. A saver claims a free
// slot, puts its directory and a copy of the name into it and lists it; the handler takes
// a listed slot before it reads them, so a saver that lets its slot go at the same moment
// cannot free the name under it (nor close the directory: a saver that finds its slot
// taken keeps the directory open). A taken slot is never given back, and its name is
// never freed: the handler's process ends. The table bounds how many named saves at once
// (one per channel's page, a few more) are removed at a signal, not how many there are.

constexpr int kSignalSlots = 1024;
enum class SlotState : int { free = 0, naming = 1, listed = 2, removing = 3 };
// The state is a plain int moved by the compiler's atomic operations, not an std::atomic:
// the handler moves it in code that no sanitizer instruments (see VORDASH_SIGNAL_SAFE).
struct SignalSlot {
    int state = static_cast<int>(SlotState::free);
    int directory = -1; // written only while naming, by the saver that claimed it
    const char* name = nullptr;
};
static_assert(__atomic_always_lock_free(sizeof(int), nullptr), "read in a signal handler");
SignalSlot signalSlots[kSignalSlots];

bool moveSlot(SignalSlot& slot, SlotState from, SlotState to) {
    int expected = static_cast<int>(from);
    return __atomic_compare_exchange_n(&slot.state, &expected, static_cast<int>(to), false, __ATOMIC_SEQ_CST,
                                       __ATOMIC_SEQ_CST);
}

// The slot now listing the name, or -1 when none is free (the name is then left to the
// saver alone).
int listForSignal(int directory, const std::string& name) {
    for (int i = 0; i < kSignalSlots; ++i) {
        SignalSlot& slot = signalSlots[i];
        if (!moveSlot(slot, SlotState::free, SlotState::naming)) continue;
        char* copy = new char[name.size() + 1];
        std::memcpy(copy, name.c_str(), name.size() + 1);
        slot.directory = directory;
        slot.name = copy;
        __atomic_store_n(&slot.state, static_cast<int>(SlotState::listed), __ATOMIC_SEQ_CST);
        return i;
    }
    return -1;
}

// False when the handler has taken the slot: it may be using the directory.
bool unlistForSignal(int index) {
    if (index < 0) return true;
    SignalSlot& slot = signalSlots[index];
    const char* name = slot.name;
    if (!moveSlot(slot, SlotState::listed, SlotState::free)) return false;
    delete[] name;
    return true;
}

// The name a signal removes, made anew in a directory: its text, and its slot in the list
// (-1 when none was free).
struct FreshName {
    std::string name;
    int slot = -1;
};

// Tries names until one is made anew: an existing file, a link planted under the name
// (even one that leads elsewhere) or another writer's file is never opened, followed or
// removed. A failure other than a name in use ends the tries.
constexpr int kNameTries = 32;

// Takes names of `fresh` until `make` makes one (true), or fails (false, errno) at the
// first failure other than a name in use; `made` holds the last name tried. Each name is
// listed for the signal's removal before it exists: a signal right after it was made
// finds it.
bool makeUnderFreshName(int directory, const std::function<std::string()>& fresh,
                        const std::function<bool(const std::string&)>& make, FreshName& made) {
    for (int attempt = 0; attempt < kNameTries; ++attempt) {
        made.name = fresh();
        made.slot = listForSignal(directory, made.name);
        if (make(made.name)) return true;
        const int error = errno;
        unlistForSignal(made.slot);
        made.slot = -1;
        errno = error;
        if (error != EEXIST) return false;
    }
    return false;
}

// Whether the error of an O_TMPFILE open says that the file system makes no nameless files.
bool noNamelessFiles(int error) { return error == EOPNOTSUPP || error == EISDIR || error == EINVAL; }

// ---------------------------------------------------------------------------------------
// Names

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

// At most `bytes` bytes of the name, not ending inside a UTF-8 character.
std::string_view cutName(std::string_view name, size_t bytes) {
    if (name.size() <= bytes) return name;
    size_t end = bytes;
    while (end > 0 && (static_cast<unsigned char>(name[end]) & 0xC0u) == 0x80u) --end;
    return name.substr(0, end);
}

// 0666: the umask takes off what the user wants taken off, as for any new file.
constexpr mode_t kNewFileMode = 0666;
// A file written under a name is its process's alone until the commit gives it its mode:
// another user who opened it while it was written would keep reading what follows.
constexpr mode_t kWrittenFileMode = 0600;
// The most a file gets that replaces a link whose target was not looked at: nothing is
// known of who may have read it, so the file is its process's alone.
constexpr mode_t kUnfollowedLinkMode = 0600;
constexpr mode_t kPermissions = 0777;

// The process's umask, read without changing it: umask() reads a mask only by setting
// another, which a file that another thread makes meanwhile would get. Where the
// "Umask:" line of /proc/self/status cannot be read, the mask set for that moment is 077:
// such a file is only made more private.
mode_t processUmask() {
    constexpr std::string_view kLine = "\nUmask:";
    char text[4096];
    const int fd = ::open("/proc/self/status", O_RDONLY | O_CLOEXEC);
    ssize_t length = -1;
    if (fd >= 0) {
        length = ::read(fd, text, sizeof text - 1);
        ::close(fd);
    }
    const char* line = nullptr;
    if (length > 0) {
        text[length] = '\0';
        line = std::strstr(text, kLine.data());
    }
    if (line != nullptr) {
        char* end = nullptr;
        const unsigned long mask = std::strtoul(line + kLine.size(), &end, 8);
        if (end != line + kLine.size()) return static_cast<mode_t>(mask) & kPermissions;
    }
    const mode_t mask = ::umask(077);
    ::umask(mask);
    return mask;
}

// The entry of /proc/self/fd that stands for the descriptor, for linking a file made
// without a name (an unprivileged process may link it only through there).
struct DescriptorEntry {
    char text[32];
    explicit DescriptorEntry(int fd) { std::snprintf(text, sizeof text, "/proc/self/fd/%d", fd); }
};

// Whether the file of the descriptor can be linked through /proc: its entry there leads
// to this very file (no /proc, or another file system mounted over it, cannot).
bool linkableThroughProc(int fd) {
    struct stat direct {};
    struct stat viaProc {};
    return ::fstat(fd, &direct) == 0 && ::stat(DescriptorEntry(fd).text, &viaProc) == 0 &&
           direct.st_dev == viaProc.st_dev && direct.st_ino == viaProc.st_ino;
}

// Whether a change of owner failed because the process may not give that owner or group
// (not root, not a group of its user; an id this namespace does not map): the file then
// stays the process's.
bool mayNotGiveOwner(int error) { return error == EPERM || error == EINVAL; }

// Gives the new file (`made`) the owner and group of the one it replaces (`old`) as far as
// the process may: root both, a user the group where it belongs to it. 0, or the error
// number of a failure of another kind; `groupKept` says whether the new file has the old
// group.
int giveOwner(int fd, const struct stat& made, const struct stat& old, bool& groupKept) {
    groupKept = true;
    if (made.st_uid == old.st_uid && made.st_gid == old.st_gid) return 0;
    if (::fchown(fd, old.st_uid, old.st_gid) == 0) return 0;
    if (!mayNotGiveOwner(errno)) return errno;
    if (made.st_gid == old.st_gid || ::fchown(fd, static_cast<uid_t>(-1), old.st_gid) == 0) return 0;
    groupKept = false;
    return mayNotGiveOwner(errno) ? 0 : errno;
}

// The permission bits of the new file that replaces `old`. The set-user-ID and set-group-ID
// bits are never given. Where the old group could not be given, the group the new file
// has instead gets no more than the old file gave everyone: a group that could not read
// the old file does not read the new one.
mode_t keptPermissions(const struct stat& old, bool groupKept) {
    const mode_t bits = old.st_mode & kPermissions;
    if (groupKept) return bits;
    constexpr mode_t kGroupBits = 0070;
    const mode_t others = bits & 0007;
    return (bits & ~kGroupBits) | (bits & (others << 3));
}

} // namespace

FileSizeSignalIgnored::FileSizeSignalIgnored() {
    const std::lock_guard lock(fileSizeSignalMutex);
    if (fileSizeSignalHolders++ > 0) return;
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGXFSZ, &ignore, &fileSizeSignalSaved);
}

FileSizeSignalIgnored::~FileSizeSignalIgnored() {
    const std::lock_guard lock(fileSizeSignalMutex);
    if (--fileSizeSignalHolders > 0) return;
    ::sigaction(SIGXFSZ, &fileSizeSignalSaved, nullptr);
}

const char* saveStepText(SaveStep step) {
    switch (step) {
    case SaveStep::open: return "open";
    case SaveStep::write: return "write";
    case SaveStep::mode: return "mode";
    case SaveStep::sync: return "sync";
    case SaveStep::link: return "link";
    case SaveStep::close: return "close";
    case SaveStep::rename: return "rename";
    case SaveStep::directorySync: return "directory sync";
    }
    return "?";
}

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

void failNextSave(SaveStep step, int error) {
    faults().onceError.store(error);
    faults().onceStep.store(static_cast<int>(step));
}

void forceNamedTemporaryFiles(bool force) { faults().named.store(force); }

void stopIfSaveFaultAsks(std::string_view point) {
    const std::vector<std::string>& stops = faults().otherStops;
    if (std::find(stops.begin(), stops.end(), point) != stops.end()) ::raise(SIGSTOP);
}

void failNextScratchRemoval(int error) { faults().scratchRemovalError.store(error); }

void failNextDirectoryOpen(int error) { faults().directoryOpenError.store(error); }

bool FileSaver::injected(SaveStep step, int& error) {
    const SaveFaults& all = faults();
    if (all.stopStep == static_cast<int>(step)) ::raise(SIGSTOP);
    if (all.alwaysStep == static_cast<int>(step)) {
        error = all.alwaysError;
        return true;
    }
    if (onceStep_ != static_cast<int>(step)) return false;
    onceStep_ = 0;
    error = onceError_;
    return true;
}

FileSaver::FileSaver(const std::string& path, SaveOptions options)
    : options_(options), buffer_(new char[kBufferBytes]) {
    setp(buffer_.get(), buffer_.get() + kBufferBytes);
    // The next save's fault is this save's, whether it reaches the step or not.
    onceStep_ = faults().onceStep.exchange(0);
    onceError_ = faults().onceError.load();
    const size_t cut = options.systemPath ? path.rfind('/') : path.find_last_of("/\\");
    displayDirectory_ = cut == std::string::npos ? "" : path.substr(0, cut + 1);
    const std::string host = options.systemPath ? path : hostPath(path);
    const size_t slash = host.rfind('/');
    base_ = slash == std::string::npos ? host : host.substr(slash + 1);
    const std::string directory = slash == std::string::npos ? "." : slash == 0 ? "/" : host.substr(0, slash);
    if (base_.empty() || base_ == "." || base_ == "..") {
        fail(SaveStep::open, EISDIR);
        return;
    }
    if (base_.size() > kNameMax) {
        fail(SaveStep::open, ENAMETOOLONG);
        return;
    }
    directory_ = ::open(directory.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (directory_ < 0) {
        fail(SaveStep::open, errno);
        return;
    }
    create();
}

void FileSaver::create() {
    int error = 0;
    if (injected(SaveStep::open, error)) {
        fail(SaveStep::open, error);
        return;
    }
    if (!faults().named.load()) {
        fd_ = ::openat(directory_, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, kNewFileMode);
        if (fd_ >= 0 && linkableThroughProc(fd_)) {
            unnamed_ = true;
            return;
        }
        if (fd_ < 0 && !noNamelessFiles(errno)) {
            fail(SaveStep::open, errno);
            return;
        }
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    createNamed();
}

void FileSaver::createNamed() {
    constexpr int kFlags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
    takeFreshName(SaveStep::open, [this](const std::string& name) {
        fd_ = ::openat(directory_, name.c_str(), kFlags, kWrittenFileMode);
        return fd_ >= 0;
    });
}

void FileSaver::takeFreshName(SaveStep step, const std::function<bool(const std::string&)>& make) {
    FreshName made;
    const bool madeOne = makeUnderFreshName(directory_, [this] { return freshName(); }, make, made);
    const int error = errno;
    temporaryBase_ = made.name;
    slot_ = made.slot;
    nameOurs_ = madeOne;
    if (!madeOne) fail(step, error);
}

std::string FileSaver::freshName() const {
    std::string unique = "." + uniquePart() + ".tmp";
    const size_t dot = options_.hidden ? 1 : 0;
    std::string name = options_.hidden ? "." : "";
    name += cutName(base_, kNameMax - dot - unique.size());
    return name + unique;
}

FileSaver::~FileSaver() { discard(); }

void FileSaver::discard() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    closeSyncDescriptors();
    if (nameOurs_) ::unlinkat(directory_, temporaryBase_.c_str(), 0);
    nameOurs_ = false;
    if (!unlistForSignal(slot_)) handlerTookSlot_ = true;
    slot_ = -1;
    // A handler using the directory's descriptor ends the process: it stays open till then.
    if (directory_ >= 0 && !handlerTookSlot_) ::close(directory_);
    directory_ = -1;
}

void FileSaver::fail(SaveStep step, int error) {
    if (error_ != 0) return;
    step_ = step;
    error_ = error != 0 ? error : EIO; // a failure always has a reason
    // The room it takes is given back before anyone reports the failure.
    discard();
}

void FileSaver::abandon(int error) { fail(SaveStep::write, error); }

std::string FileSaver::directoryName() const {
    // The directory without its last separator, but for the root.
    if (displayDirectory_.empty()) return ".";
    const size_t length = displayDirectory_.size();
    return length == 1 ? displayDirectory_ : displayDirectory_.substr(0, length - 1);
}

std::string FileSaver::temporaryName() const {
    return temporaryBase_.empty() ? std::string() : displayDirectory_ + temporaryBase_;
}

std::string FileSaver::failureText() const {
    std::string text = saveStepText(step_);
    if (step_ == SaveStep::directorySync)
        text += " of '" + directoryName() + "'";
    else
        text += temporaryBase_.empty() ? " of a temporary file in '" + directoryName() + "'"
                                       : " of '" + temporaryName() + "'";
    return text + " failed: " + std::strerror(error_);
}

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

FileSaver::Replaced FileSaver::replacedFile(struct stat& old) const {
    // A save that only creates replaces nothing: its link fails where a file stands.
    if (options_.createOnly) return Replaced::nothing;
    // What stands under the name itself decides, not what a link there leads to: the
    // rename replaces the link. One lookup in the located directory, so nothing swapped
    // in between can make a link's target pass for the file.
    if (::fstatat(directory_, base_.c_str(), &old, AT_SYMLINK_NOFOLLOW) != 0) return Replaced::nothing;
    // In a sticky directory (/tmp) anyone may put a file or a link under a name another will
    // save: only one of this process's user or of the directory's owner was put there by
    // someone the save may trust, as the kernel trusts only those for an open that creates
    // and for following a link there. A directory that cannot be looked at counts as sticky.
    struct stat directory {};
    const bool directoryKnown = ::fstat(directory_, &directory) == 0;
    const bool sticky = !directoryKnown || (directory.st_mode & S_ISVTX) != 0;
    const bool ownerTrusted = directoryKnown && (old.st_uid == ::geteuid() || old.st_uid == directory.st_uid);
    if (S_ISLNK(old.st_mode)) {
        // Another's link may lead anywhere: into a FUSE or network mount whose server no
        // longer answers, where even a look at the target never returns (AT_NO_AUTOMOUNT
        // spares only the last component). It is not looked through at all.
        if (sticky && !ownerTrusted) return Replaced::unfollowedLink;
        // What the link leads to is only looked at, for bits to narrow by: never opened, and
        // an automount point it names is not mounted for it.
        if (::fstatat(directory_, base_.c_str(), &old, AT_NO_AUTOMOUNT) != 0) return Replaced::nothing;
        return Replaced::untrusted;
    }
    if (!S_ISREG(old.st_mode)) return Replaced::untrusted;
    if (!sticky) return Replaced::trusted;
    // And only a file of one name: a second name of a file elsewhere (a hard link) speaks
    // for that file, not for who put it there.
    return old.st_nlink == 1 && ownerTrusted ? Replaced::trusted : Replaced::untrusted;
}

void FileSaver::keepModeAndOwner() {
    int error = 0;
    if (injected(SaveStep::mode, error)) {
        fail(SaveStep::mode, error);
        return;
    }
    struct stat old {};
    const Replaced replaced = replacedFile(old);
    // A file made without a name got the mode of a new file as it was made.
    if (replaced == Replaced::nothing && unnamed_) return;
    struct stat made {};
    if (::fstat(fd_, &made) != 0) {
        fail(SaveStep::mode, errno);
        return;
    }
    mode_t bits = 0;
    if (replaced == Replaced::trusted) {
        // The owner first: the bits it may clear (set-user-ID, set-group-ID) are no bits we give.
        bool groupKept = true;
        error = giveOwner(fd_, made, old, groupKept);
        if (error != 0) {
            fail(SaveStep::mode, error);
            return;
        }
        bits = keptPermissions(old, groupKept);
    } else {
        // A new file's bits: a file made without a name has them already (the umask, or the
        // directory's default ACL); a named one was made private for its writing.
        bits = unnamed_ ? made.st_mode & kPermissions : kNewFileMode & ~processUmask();
        // Owner and group stay the process's; what stood there only takes bits away: the
        // group and everyone get no right on the new file that it did not give them.
        if (replaced == Replaced::untrusted) bits &= keptPermissions(old, made.st_gid == old.st_gid);
        if (replaced == Replaced::unfollowedLink) bits &= kUnfollowedLinkMode;
    }
    if ((made.st_mode & kPermissions) == bits) return;
    if (::fchmod(fd_, bits) != 0) fail(SaveStep::mode, errno);
}

void FileSaver::linkName() {
    int error = 0;
    if (injected(SaveStep::link, error)) {
        fail(SaveStep::link, error);
        return;
    }
    const DescriptorEntry entry(fd_);
    if (options_.createOnly) {
        // Linked under the file's own name: the file appears whole, and one that stands
        // there already is kept.
        if (::linkat(AT_FDCWD, entry.text, directory_, base_.c_str(), AT_SYMLINK_FOLLOW) != 0)
            fail(SaveStep::link, errno);
        return;
    }
    takeFreshName(SaveStep::link, [&](const std::string& name) {
        return ::linkat(AT_FDCWD, entry.text, directory_, name.c_str(), AT_SYMLINK_FOLLOW) == 0;
    });
}

void FileSaver::replace() {
    int error = 0;
    if (injected(SaveStep::rename, error)) {
        fail(options_.createOnly ? SaveStep::link : SaveStep::rename, error);
        return;
    }
    if (options_.createOnly) {
        // A named file is linked under the file's name, which fails where one stands.
        if (::linkat(directory_, temporaryBase_.c_str(), directory_, base_.c_str(), 0) != 0) {
            fail(SaveStep::link, errno);
            return;
        }
        ::unlinkat(directory_, temporaryBase_.c_str(), 0);
    } else if (::renameat(directory_, temporaryBase_.c_str(), directory_, base_.c_str()) != 0) {
        // rename replaces the file atomically: no moment without it.
        fail(SaveStep::rename, errno);
        return;
    }
    // The name is the file's now: nothing of it is ours to remove.
    nameOurs_ = false;
    if (!unlistForSignal(slot_)) handlerTookSlot_ = true;
    slot_ = -1;
}

void FileSaver::openForDirectorySync() {
    const int injectedError = faults().directoryOpenError.exchange(0);
    directorySync_ = injectedError != 0 ? -1 : ::openat(directory_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (directorySync_ >= 0) return;
    const int error = injectedError != 0 ? injectedError : errno;
    // Without the directory (no descriptor left, a directory its user may write and search
    // but not read, 0300), the file system is synced as a whole through a second
    // descriptor of the file, which outlives the file's own close.
    fileSync_ = ::fcntl(fd_, F_DUPFD_CLOEXEC, 0);
    // Nothing could make the rename durable: the save fails while the old file stands. A
    // directory that may not be read cannot be synced by this process in any case: the
    // save stands without.
    if (fileSync_ < 0 && error != EACCES) fail(SaveStep::directorySync, error);
}

void FileSaver::syncDirectory() {
    int error = 0;
    if (injected(SaveStep::directorySync, error)) {
        fail(SaveStep::directorySync, error);
        return;
    }
    bool synced = true;
    if (directorySync_ >= 0)
        synced = ::fsync(directorySync_) == 0;
    else if (fileSync_ >= 0)
        synced = ::syncfs(fileSync_) == 0;
    error = errno;
    closeSyncDescriptors();
    if (!synced) fail(SaveStep::directorySync, error);
}

void FileSaver::closeSyncDescriptors() {
    if (directorySync_ >= 0) ::close(directorySync_);
    directorySync_ = -1;
    if (fileSync_ >= 0) ::close(fileSync_);
    fileSync_ = -1;
}

bool FileSaver::commit() {
    if (committed_) return true;
    // Every step runs, so each can fail even for a file without bytes.
    flush();
    if (error_ == 0) keepModeAndOwner();
    int error = 0;
    if (error_ == 0 && options_.durable) {
        if (injected(SaveStep::sync, error))
            fail(SaveStep::sync, error);
        else if (::fsync(fd_) != 0)
            fail(SaveStep::sync, errno);
    }
    // Before the close, while the file's descriptor may still be had again, and before a
    // file made only where none stands is linked under its name: a failure leaves nothing.
    if (error_ == 0 && options_.durable) openForDirectorySync();
    if (error_ == 0 && options_.placePoint != nullptr) stopIfSaveFaultAsks(options_.placePoint);
    // The unnamed file gets a name only now, complete, for the moment before its rename.
    if (error_ == 0 && unnamed_) linkName();
    const bool linkedWhole = unnamed_ && options_.createOnly;
    if (error_ == 0) {
        // The descriptor is gone after close whatever it reports.
        const int closed = ::close(fd_);
        error = errno;
        fd_ = -1;
        if (!injected(SaveStep::close, error) && closed == 0) error = 0;
        // A file linked under its own name already goes again: the save did not make it.
        if (error != 0 && linkedWhole) ::unlinkat(directory_, base_.c_str(), 0);
        if (error != 0) fail(SaveStep::close, error);
    }
    if (error_ == 0 && !linkedWhole) replace();
    if (error_ == 0 && options_.durable) syncDirectory();
    if (error_ != 0) return false;
    committed_ = true;
    return true;
}

void saveFileWhole(const std::string& path, std::string_view bytes, SaveOptions options) {
    FileSaver saver(path, options);
    saver.sputn(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (saver.commit()) return;
    failRuntime("Can not save file '%s': %s", path.c_str(), saver.failureText().c_str());
}

int openScratchFile(const std::string& directory, std::string_view prefix) {
    if (!faults().named.load()) {
        const int fd = ::open(directory.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
        if (fd >= 0 || !noNamelessFiles(errno)) return fd;
    }
    const int located = ::open(directory.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (located < 0) return -1;
    int fd = -1;
    FreshName made;
    const bool opened = makeUnderFreshName(
        located, [&] { return std::string(prefix) + uniquePart() + ".tmp"; },
        [&](const std::string& name) {
            fd = ::openat(located, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
            return fd >= 0;
        },
        made);
    int error = errno;
    bool removed = false;
    if (opened) {
        const int injectedError = faults().scratchRemovalError.exchange(0);
        removed = injectedError == 0 && ::unlinkat(located, made.name.c_str(), 0) == 0;
        error = injectedError != 0 ? injectedError : errno;
    }
    // A handler that took the name ends the process, and may be using the directory.
    if (unlistForSignal(made.slot)) ::close(located);
    if (removed) return fd;
    if (fd >= 0) ::close(fd);
    errno = error;
    return -1;
}

VORDASH_SIGNAL_SAFE void removeTemporaryFilesAtSignal() noexcept {
    for (SignalSlot& slot : signalSlots) {
        // The move of moveSlot, written here so that it is part of this uninstrumented code.
        int expected = static_cast<int>(SlotState::listed);
        if (__atomic_compare_exchange_n(&slot.state, &expected, static_cast<int>(SlotState::removing), false,
                                        __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST))
            ::unlinkat(slot.directory, slot.name, 0);
    }
}

namespace {

// The handler: the temporary files go, then the signal ends the process as it would have
// without the handler, so the exit status is the signal's.
extern "C" VORDASH_SIGNAL_SAFE void onSignalRemovingTemporaryFiles(int signal) {
    // Where the signal's end is put off (a runtime that delivers signals at its own safe
    // points), the code it interrupted goes on for a moment and must find its errno.
    const int interruptedError = errno;
    removeTemporaryFilesAtSignal();
    // The default action is put back here, not by SA_RESETHAND as the signal is delivered:
    // a second signal that comes in that moment (timeout sends one to the run and one to
    // its group) must find the handler, not end the process before anything was removed.
    // All of the signals are blocked while the handler runs, so the one raised again ends
    // the process as soon as it returns. Both go to the kernel directly, past any runtime
    // that wraps sigaction and raise and may need a lock the interrupted code holds. A
    // kernel sigaction all of zeros is the default action, no flags, no mask, whatever
    // its layout.
    constexpr size_t kKernelActionWords = 4; // handler, flags, restorer, mask: the most a kernel reads
    constexpr size_t kKernelSignalSetBytes = 8; // the kernel's set of 64 signals
    const unsigned long fallback[kKernelActionWords] = {};
    static_assert(SIG_DFL == nullptr);
    ::syscall(SYS_rt_sigaction, signal, fallback, nullptr, kKernelSignalSetBytes);
    ::syscall(SYS_tgkill, ::syscall(SYS_getpid), ::syscall(SYS_gettid), signal);
    errno = interruptedError;
}

} // namespace

std::vector<int> TemporaryFilesRemovedAtSignals::endingSignals() {
    std::vector<int> signals = {SIGHUP,  SIGINT,  SIGQUIT,   SIGABRT, SIGPIPE, SIGALRM, SIGTERM,  SIGUSR1,
                                SIGUSR2, SIGXCPU, SIGVTALRM, SIGPROF, SIGPOLL, SIGPWR,  SIGSYS,   SIGSTKFLT};
    for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal) signals.push_back(signal);
    return signals;
}

TemporaryFilesRemovedAtSignals::TemporaryFilesRemovedAtSignals() {
    const std::vector<int> signals = endingSignals();
    struct sigaction action {};
    action.sa_handler = onSignalRemovingTemporaryFiles;
    sigemptyset(&action.sa_mask);
    // Each signal's handler blocks the others: two arriving together remove once.
    for (const int signal : signals) sigaddset(&action.sa_mask, signal);
    action.sa_flags = SA_RESTART;
    for (const int signal : signals) {
        struct sigaction saved {};
        if (::sigaction(signal, nullptr, &saved) != 0) continue;
        const bool atDefault = (saved.sa_flags & SA_SIGINFO) == 0 && saved.sa_handler == SIG_DFL;
        if (atDefault && ::sigaction(signal, &action, nullptr) == 0) taken_.push_back({signal, saved});
    }
}

TemporaryFilesRemovedAtSignals::~TemporaryFilesRemovedAtSignals() {
    for (const Taken& taken : taken_) ::sigaction(taken.signal, &taken.saved, nullptr);
}

} // namespace Karsto
