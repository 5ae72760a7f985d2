#include "host/platform/registry_store.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h> // renameat2
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "core/file_save.h"
#include "core/host_path.h"
#include "host/platform/state_directory.h"

namespace Karsto {

namespace {

constexpr const char* kHive = "HKLM";
constexpr const char* kValueSuffix = ".val";
constexpr size_t kTypeBytes = 4;

RegistryStatus statusOfErrno(int error) {
    switch (error) {
    case ENOENT:
    case ENOTDIR:
        return RegistryStatus::notFound;
    case EACCES:
    case EPERM:
        return RegistryStatus::accessDenied;
    default:
        return RegistryStatus::failure;
    }
}

RegistryStatus statusOf(const std::error_code& error) {
    return error.category() == std::generic_category() || error.category() == std::system_category()
               ? statusOfErrno(error.value())
               : RegistryStatus::failure;
}

// A value name becomes one file name: no '/' and no NUL in it.
bool validValueName(const std::string& name) {
    return name.find('/') == std::string::npos && name.find('\0') == std::string::npos;
}

// Reads exactly size bytes from offset; false on an error or a short file.
bool readAll(int fd, unsigned char* data, size_t size, off_t offset) {
    while (size > 0) {
        const ssize_t n = ::pread(fd, data, size, offset);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<size_t>(n);
        offset += n;
    }
    return true;
}

// Saves one value file whole and synced; a temporary name, where the save needs one, ends
// in ".tmp", so it is never taken for a value. The saver tells how it ended.
bool saveValue(FileSaver& saver, uint32_t type, std::span<const unsigned char> data) {
    const char header[kTypeBytes] = {static_cast<char>(type), static_cast<char>(type >> 8),
                                     static_cast<char>(type >> 16), static_cast<char>(type >> 24)};
    saver.sputn(header, kTypeBytes);
    saver.sputn(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    return saver.commit();
}

constexpr SaveOptions kValueSave{.durable = true, .hidden = true, .systemPath = true};

// The catchable signals that end the process wait while it lives: a replacement of a key
// is never cut short between its steps, which would leave a new set half written beside
// the key (a directory, which no signal handler can remove) or the old set moved aside.
// Blocked for the calling thread, which is the console run's only one.
class EndingSignalsHeld {
public:
    EndingSignalsHeld() : signals_(TemporaryFilesRemovedAtSignals::endingSignals()) {
        sigset_t held;
        sigemptyset(&held);
        for (const int signal : signals_) sigaddset(&held, signal);
        ::pthread_sigmask(SIG_BLOCK, &held, &saved_);
    }
    // A signal held now is acted on here: its handler removes what it lists and ends the
    // process as the signal would have.
    ~EndingSignalsHeld() { ::pthread_sigmask(SIG_SETMASK, &saved_, nullptr); }
    EndingSignalsHeld(const EndingSignalsHeld&) = delete;
    EndingSignalsHeld& operator=(const EndingSignalsHeld&) = delete;

    // A signal that came meanwhile and will be acted on once released (not blocked before,
    // not ignored), or 0.
    int pending() const {
        sigset_t waiting;
        if (::sigpending(&waiting) != 0) return 0;
        for (const int signal : signals_) {
            if (sigismember(&waiting, signal) != 1 || sigismember(&saved_, signal) == 1) continue;
            struct sigaction action{};
            if (::sigaction(signal, nullptr, &action) == 0 && action.sa_handler != SIG_IGN) return signal;
        }
        return 0;
    }

private:
    std::vector<int> signals_;
    sigset_t saved_{};
};

// The entries of an open directory but "." and "..", each with whether it is a directory
// (not following a link); false with errno when it cannot be read. The directory is read
// through a descriptor of its own opened relative to this one, never by a name again.
bool entriesIn(int directory, std::vector<std::pair<std::string, bool>>& entries) {
    const int fd = ::openat(directory, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    DIR* dir = ::fdopendir(fd);
    if (dir == nullptr) {
        const int error = errno;
        ::close(fd);
        errno = error;
        return false;
    }
    errno = 0;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view entryName = entry->d_name;
        if (entryName == "." || entryName == "..") continue;
        struct stat info{};
        const bool isDirectory =
            ::fstatat(fd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(info.st_mode);
        entries.emplace_back(entryName, isDirectory);
        errno = 0;
    }
    const int error = errno;
    ::closedir(dir);
    errno = error;
    return error == 0;
}

// A directory of the parent opened once, without following a link: -1 with errno.
int openDirectoryIn(int parent, const std::string& name) {
    return ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// Removes the name of the directory opened as `directory` from the parent, where the name
// still holds that directory (an empty one: rmdir removes no other).
bool removeOpenedDirectory(int parent, const std::string& name, int directory) {
    struct stat opened{};
    struct stat named{};
    if (::fstat(directory, &opened) != 0) return false;
    if (::fstatat(parent, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT;
    if (named.st_dev != opened.st_dev || named.st_ino != opened.st_ino) return true; // no longer ours to remove
    return ::unlinkat(parent, name.c_str(), AT_REMOVEDIR) == 0 || errno == ENOENT;
}

// Removes the values of an open directory (no subkey in it: those were moved out) and then
// the directory; false with errno at the first removal that fails.
bool removeValuesAndDirectory(int parent, const std::string& name, int directory) {
    std::vector<std::pair<std::string, bool>> entries;
    if (!entriesIn(directory, entries)) return false;
    for (const auto& [entry, isDirectory] : entries)
        if (::unlinkat(directory, entry.c_str(), isDirectory ? AT_REMOVEDIR : 0) != 0 && errno != ENOENT) return false;
    return removeOpenedDirectory(parent, name, directory);
}

// Moves the subdirectories (the subkeys) of one open directory into another; false with
// errno at the first that fails, the ones moved listed in `moved`.
bool moveSubkeys(int from, int to, std::vector<std::string>& moved) {
    std::vector<std::pair<std::string, bool>> entries;
    if (!entriesIn(from, entries)) return false;
    for (const auto& [entry, isDirectory] : entries) {
        if (!isDirectory) continue;
        if (::renameat(from, entry.c_str(), to, entry.c_str()) != 0) return false;
        moved.push_back(entry);
    }
    return true;
}

void moveSubkeysBack(int from, int to, const std::vector<std::string>& moved) {
    for (const std::string& entry : moved) ::renameat(from, entry.c_str(), to, entry.c_str());
}

// ---- the lock of a key ----------------------------------------------------------------

// Saves and loads of one key keep apart through a lock on a file beside it,
// ".<key>.lock": a save holds it exclusively from before it settles what a cut left to its
// end, a load shared while it reads. A lock of an open file description is seen by every
// process of the machine, whatever PID namespace it runs in, and by the other clients of
// an NFS server; the kernel drops it when its holder ends, however it ends. The file stays
// for good: were it removed, two processes could lock two files of the one name.
constexpr std::string_view kLockSuffix = ".lock";
// The pauses between tries while another holds the lock: short at first, as a save is.
constexpr std::chrono::milliseconds kFirstLockPause{1};
constexpr std::chrono::milliseconds kLongestLockPause{50};

std::string lockName(const std::string& key) {
    const size_t room = 255 - 1 - kLockSuffix.size();
    return "." + key.substr(0, std::min(key.size(), room)) + std::string(kLockSuffix);
}

enum class LockOutcome {
    held,     // the lock is this process's until the descriptor closes
    refused,  // the file system has no locks: the caller goes on without
    busy,     // another save held it longer than RegistryStore::kLockPatience
    unopened, // the lock file could not be opened or locked (`error`, 0 for no regular file)
};

struct KeyLock {
    LockOutcome outcome = LockOutcome::refused;
    int error = 0;
    OwnedDescriptor file;
};

// Whether locks cannot be had on this file system or in this sandbox at all.
bool locksRefused(int error) {
    return error == ENOLCK || error == EOPNOTSUPP || error == ENOSYS || error == EINVAL || error == EPERM;
}

// Opens the lock file without following a link and without waiting (a FIFO opens at once
// and is then no lock file), making it where it is missing. Read and write go to those who
// may write the key's parent, as only they save; others' loads read without the lock.
// -1 with errno, or with errno 0 for something that is no regular file.
int openLockFile(int parent, const std::string& name, bool forWriting) {
    struct stat directory{};
    if (::fstat(parent, &directory) != 0) return -1;
    const mode_t mode = S_IRUSR | S_IWUSR | ((directory.st_mode & S_IWGRP) != 0 ? S_IRGRP | S_IWGRP : 0) |
                        ((directory.st_mode & S_IWOTH) != 0 ? S_IROTH | S_IWOTH : 0);
    const int flags = (forWriting ? O_RDWR : O_RDONLY) | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    constexpr int kTries = 100; // a name made and removed by others in between, again and again
    for (int attempt = 0; attempt < kTries; ++attempt) {
        // Opened without O_CREAT first: in a sticky directory the kernel refuses an open that
        // may create over another user's file.
        int fd = ::openat(parent, name.c_str(), flags);
        if (fd < 0 && errno == ENOENT) fd = ::openat(parent, name.c_str(), flags | O_CREAT | O_EXCL, mode);
        if (fd < 0) {
            if (errno == EEXIST || errno == ENOENT) continue;
            return -1;
        }
        struct stat info{};
        const bool looked = ::fstat(fd, &info) == 0;
        if (!looked || !S_ISREG(info.st_mode)) {
            const int error = looked ? 0 : errno;
            ::close(fd);
            errno = error;
            return -1;
        }
        return fd;
    }
    return -1;
}

// One try: 0 when held, EAGAIN while another holds it, else why it cannot be had.
int tryLock(int fd, bool exclusive) {
    struct flock range{};
    range.l_type = exclusive ? F_WRLCK : F_RDLCK;
    range.l_whence = SEEK_SET;
    for (;;) {
        if (::fcntl(fd, F_OFD_SETLK, &range) == 0) return 0;
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EACCES) return EAGAIN;
        if (errno != EINVAL) return errno;
        break;
    }
    // A kernel or sandbox without locks of open file descriptions: a lock of the whole file,
    // which also belongs to the description.
    for (;;) {
        if (::flock(fd, (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) == 0) return 0;
        if (errno == EINTR) continue;
        return errno == EWOULDBLOCK ? EAGAIN : errno;
    }
}

// Takes the key's lock, exclusive for a save and shared for a load, waiting at most
// RegistryStore::kLockPatience for others. A signal that ends the process may come while
// it waits: nothing has been changed yet.
KeyLock takeKeyLock(int parent, const std::string& key, bool exclusive) {
    KeyLock lock;
    lock.file.reset(openLockFile(parent, lockName(key), exclusive));
    if (lock.file.get() < 0) {
        lock.error = errno;
        lock.outcome = LockOutcome::unopened;
        return lock;
    }
    const auto deadline = std::chrono::steady_clock::now() + RegistryStore::kLockPatience;
    std::chrono::milliseconds pause = kFirstLockPause;
    for (;;) {
        const int error = tryLock(lock.file.get(), exclusive);
        if (error == 0) {
            lock.outcome = LockOutcome::held;
            return lock;
        }
        if (error != EAGAIN || std::chrono::steady_clock::now() >= deadline) {
            lock.outcome = error != EAGAIN ? (locksRefused(error) ? LockOutcome::refused : LockOutcome::unopened)
                                           : LockOutcome::busy;
            lock.error = error;
            lock.file.reset();
            return lock;
        }
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, kLongestLockPause);
    }
}

// What the lock file's name is, for a line that names it.
std::string lockPath(const std::filesystem::path& parentPath, const std::string& key) {
    return (parentPath / lockName(key)).string();
}

// Whether users other than the process's (and root, who may do anything anyway) may rename
// what stands in the directory: its owner, and where the sticky bit does not stop them,
// those its group or everyone's bits let write. There anyone may give any directory a
// hidden set's name.
bool othersMayRename(int directory) {
    struct stat info{};
    if (::fstat(directory, &info) != 0) return true;
    if (info.st_uid != ::geteuid() && info.st_uid != 0) return true;
    if ((info.st_mode & S_ISVTX) != 0) return false;
    return (info.st_mode & S_IWOTH) != 0 || ((info.st_mode & S_IWGRP) != 0 && info.st_gid != ::getegid());
}

// ---- what a cut leaves ------------------------------------------------------------------

// The hidden sets that stand beside a key while it is replaced: its new set, written
// before it takes the key's place (".<key>.<process>-<n>.tmp"), and, where the file system
// cannot exchange two names at once, the old set put aside for the moment between its two
// renames (".<key>.<process>-<n>.old"). The number only keeps the names of saves at once
// apart where no lock can be had; it decides nothing. A cut (SIGKILL, a crash, a power
// cut) may leave either: the next load reads the old set stored last where the key is
// missing, and the next save, holding the key's lock, settles them (settleHiddenSets).
enum class HiddenKind { newSet, oldSet };

constexpr std::string_view kNewSetSuffix = ".tmp";
constexpr std::string_view kOldSetSuffix = ".old";

// A fresh hidden name beside the key's directory, at most 255 bytes.
std::string hiddenName(const std::string& key, int attempt, HiddenKind kind) {
    const std::string suffix = "." + std::to_string(::getpid()) + "-" + std::to_string(attempt) +
                               std::string(kind == HiddenKind::newSet ? kNewSetSuffix : kOldSetSuffix);
    return "." + key.substr(0, std::min(key.size(), size_t{255} - 1 - suffix.size())) + suffix;
}

struct HiddenSet {
    std::string name;
    HiddenKind kind = HiddenKind::newSet;
};

bool allDigits(std::string_view text) {
    return !text.empty() && text.size() <= 18 && text.find_first_not_of("0123456789") == std::string_view::npos;
}

// Whether the entry is a hidden set of the key (hiddenName's form exactly); its kind in `set`.
bool isHiddenSetOf(const std::string& key, std::string_view entry, HiddenSet& set) {
    HiddenKind kind = HiddenKind::newSet;
    if (entry.ends_with(kNewSetSuffix))
        kind = HiddenKind::newSet;
    else if (entry.ends_with(kOldSetSuffix))
        kind = HiddenKind::oldSet;
    else
        return false;
    std::string_view rest = entry.substr(0, entry.size() - kNewSetSuffix.size());
    const size_t dot = rest.rfind('.');
    if (dot == std::string_view::npos) return false;
    const std::string_view numbers = rest.substr(dot + 1);
    const size_t dash = numbers.find('-');
    if (dash == std::string_view::npos || !allDigits(numbers.substr(0, dash)) || !allDigits(numbers.substr(dash + 1)))
        return false;
    // The key's name, cut only where the whole name takes the longest length.
    const std::string_view named = rest.substr(0, dot);
    if (!named.starts_with('.')) return false;
    const std::string_view part = named.substr(1);
    if (part.empty() || !std::string_view(key).starts_with(part) || (part.size() < key.size() && entry.size() != 255))
        return false;
    set.name = std::string(entry);
    set.kind = kind;
    return true;
}

// The hidden sets of the key in its parent, by name; none where the parent cannot be read.
std::vector<HiddenSet> hiddenSetsOf(int parent, const std::string& key) {
    std::vector<HiddenSet> sets;
    std::vector<std::pair<std::string, bool>> entries;
    if (!entriesIn(parent, entries)) return sets;
    for (const auto& [entry, isDirectory] : entries) {
        HiddenSet set;
        if (isHiddenSetOf(key, entry, set)) sets.push_back(std::move(set));
    }
    std::sort(sets.begin(), sets.end(), [](const HiddenSet& a, const HiddenSet& b) { return a.name < b.name; });
    return sets;
}

bool earlier(const timespec& a, const timespec& b) {
    return a.tv_sec != b.tv_sec ? a.tv_sec < b.tv_sec : a.tv_nsec < b.tv_nsec;
}

// An old set opened to be the key: the directory, opened once without following a link,
// of one of the owners trusted here, and when it was stored.
struct OpenedOldSet {
    std::string name;
    OwnedDescriptor directory;
    timespec newestValue{}; // the newest change of a value in it: when its save wrote it
    timespec renamed{};     // its own last change: when it was put aside
};

// Of the old sets put aside, the one stored last, opened; none where there is none. Which
// was stored last is told by when its values were written, and where two saves wrote
// within one tick of the clock by when the set was put aside: no process number decides.
std::optional<OpenedOldSet> lastStoredOldSet(int parent, const std::vector<HiddenSet>& sets, uid_t trusted) {
    std::optional<OpenedOldSet> last;
    for (const HiddenSet& set : sets) {
        if (set.kind != HiddenKind::oldSet) continue;
        OpenedOldSet opened{set.name, OwnedDescriptor(openDirectoryIn(parent, set.name)), {}, {}};
        struct stat info{};
        if (opened.directory.get() < 0 || ::fstat(opened.directory.get(), &info) != 0) continue;
        if (info.st_uid != ::geteuid() && info.st_uid != trusted) continue;
        opened.renamed = info.st_ctim;
        std::vector<std::pair<std::string, bool>> entries;
        if (!entriesIn(opened.directory.get(), entries)) continue;
        for (const auto& [entry, isDirectory] : entries) {
            struct stat value{};
            if (!isDirectory && entry.ends_with(kValueSuffix) &&
                ::fstatat(opened.directory.get(), entry.c_str(), &value, AT_SYMLINK_NOFOLLOW) == 0 &&
                earlier(opened.newestValue, value.st_mtim))
                opened.newestValue = value.st_mtim;
        }
        const bool later = !last || earlier(last->newestValue, opened.newestValue) ||
                           (!earlier(opened.newestValue, last->newestValue) && !earlier(opened.renamed, last->renamed));
        if (later) last = std::move(opened);
    }
    return last;
}

// How much of what cuts left a save settles.
enum class Settling {
    none,        // in a parent where others may rename: nothing is taken out of a hidden set
    missingKey,  // without a lock: only a missing key gets the old set stored last back
    everything,  // under the lock, no save runs but this one: every hidden set is a cut's
};

// Settles what saves cut short left beside the key, before a save or the open of a key to
// be created. Where the key is missing, the old set stored last takes its name again.
// Under the lock every other hidden set of the process's user is then removed, the
// subkeys in it moved back first where the key has none of their name: a cut between the
// subkeys' move and the new set's rename leaves them there. Each set is worked on through
// one descriptor of its own: a set that is not a directory of the process's user is not
// entered (a link or a file of its own is only unlinked, another user's directory left as
// it is), and a set that keeps a subkey the key has already stays whole. 0, or the error
// number of a failure to take the set put aside back.
int settleHiddenSets(int parent, const std::string& key, Settling settling) {
    if (settling == Settling::none) return 0;
    std::vector<HiddenSet> sets = hiddenSetsOf(parent, key);
    if (sets.empty()) return 0;
    struct stat info{};
    if (::fstatat(parent, key.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno != ENOENT) return errno;
        if (const std::optional<OpenedOldSet> last = lastStoredOldSet(parent, sets, ::geteuid())) {
            if (::renameat(parent, last->name.c_str(), parent, key.c_str()) != 0) return errno;
            if (::fsync(parent) != 0) return errno;
            std::erase_if(sets, [&](const HiddenSet& set) { return set.name == last->name; });
        }
    }
    if (settling != Settling::everything) return 0;
    const OwnedDescriptor keyDirectory(openDirectoryIn(parent, key));
    for (const HiddenSet& set : sets) {
        struct stat named{};
        if (::fstatat(parent, set.name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (!S_ISDIR(named.st_mode)) { // a link, or a file that stood at the key's name
            if (S_ISLNK(named.st_mode) || named.st_uid == ::geteuid()) ::unlinkat(parent, set.name.c_str(), 0);
            continue;
        }
        const OwnedDescriptor directory(openDirectoryIn(parent, set.name));
        struct stat opened{};
        if (directory.get() < 0 || ::fstat(directory.get(), &opened) != 0 || opened.st_uid != ::geteuid()) continue;
        std::vector<std::pair<std::string, bool>> entries;
        if (!entriesIn(directory.get(), entries)) continue;
        bool emptied = true;
        for (const auto& [entry, isDirectory] : entries) {
            if (!isDirectory) continue;
            struct stat there{};
            if (keyDirectory.get() < 0 || ::fstatat(keyDirectory.get(), entry.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 ||
                errno != ENOENT || ::renameat(directory.get(), entry.c_str(), keyDirectory.get(), entry.c_str()) != 0)
                emptied = false;
        }
        if (emptied) removeValuesAndDirectory(parent, set.name, directory.get());
    }
    return 0;
}

// How much a save, or the open of a key to be created, settles here.
Settling settlingFor(int parent, LockOutcome lock) {
    if (othersMayRename(parent)) return Settling::none;
    return lock == LockOutcome::held ? Settling::everything : Settling::missingKey;
}

// Whether a rename with flags was refused as such: a file system that takes no flags
// (NFS, many FUSE ones: EINVAL), a kernel or sandbox without the call (ENOSYS, EPERM), or
// one that does not support it (EOPNOTSUPP). Plain renames work there.
bool renameFlagsRefused(int error) {
    return error == EINVAL || error == ENOSYS || error == EPERM || error == EOPNOTSUPP;
}

// The test seam of the built program: before each rename that moves a set of a key, the
// process stops itself where VORDASH_SAVE_FAULT holds "key rename:stop", for a test to end
// it there (SIGKILL) or let it go on.
void stopBeforeKeyRename() { stopIfSaveFaultAsks("key rename"); }

std::string reasonOf(int error) { return std::strerror(error); }

// A save that failed is denied access or failed otherwise: a missing part is no "not found".
RegistryStatus saveStatusOf(int error) {
    return statusOfErrno(error) == RegistryStatus::accessDenied ? RegistryStatus::accessDenied
                                                                : RegistryStatus::failure;
}

// Where the key's directory cannot be renamed (overlayfs, a key of its lower layer), the
// new set's values are moved into the key one by one, each whole, and the old values not
// in the set removed after: a cut between leaves a mix of old and new values, each whole.
// The new set's directory goes in any case.
RegistryStatus replaceValuesInPlace(int parent, const std::filesystem::path& parentPath, const std::string& key,
                                    const std::string& sibling, int siblingDirectory,
                                    std::span<const RegistryValue> values, RegistryReplaceFailure& failure) {
    const auto failed = [&](int error, const std::string& what) {
        failure = {RegistryReplaceStep::replaceKey, error, what + " failed: " + reasonOf(error)};
        removeValuesAndDirectory(parent, sibling, siblingDirectory);
        return saveStatusOf(error);
    };
    const std::string keyPath = (parentPath / key).string();
    const OwnedDescriptor keyDirectory(openDirectoryIn(parent, key));
    if (keyDirectory.get() < 0) return failed(errno, "opening '" + keyPath + "'");
    for (const RegistryValue& value : values) {
        const std::string file = value.name + kValueSuffix;
        stopBeforeKeyRename();
        if (::renameat(siblingDirectory, file.c_str(), keyDirectory.get(), file.c_str()) != 0)
            return failed(errno, "moving '" + (parentPath / sibling / file).string() + "' into '" + keyPath + "'");
    }
    if (::fsync(keyDirectory.get()) != 0) return failed(errno, "sync of '" + keyPath + "'");
    std::vector<std::pair<std::string, bool>> entries;
    if (!entriesIn(keyDirectory.get(), entries)) return failed(errno, "reading '" + keyPath + "'");
    for (const auto& [entry, isDirectory] : entries) {
        if (isDirectory || !entry.ends_with(kValueSuffix)) continue;
        const std::string name = entry.substr(0, entry.size() - std::string_view(kValueSuffix).size());
        if (std::any_of(values.begin(), values.end(), [&](const RegistryValue& value) { return value.name == name; }))
            continue;
        if (::unlinkat(keyDirectory.get(), entry.c_str(), 0) != 0 && errno != ENOENT)
            return failed(errno, "removing '" + (parentPath / key / entry).string() + "'");
    }
    if (::fsync(keyDirectory.get()) != 0) return failed(errno, "sync of '" + keyPath + "'");
    removeValuesAndDirectory(parent, sibling, siblingDirectory);
    return RegistryStatus::success;
}

} // namespace

// ---- keys ----------------------------------------------------------------------------

RegistryStatus RegistryKey::queryValue(const std::string& name, uint32_t& type,
                                       std::span<unsigned char> data, uint32_t& size) const {
    if (!open_ || !validValueName(name)) return RegistryStatus::failure;
    // The test seam of the built program: a load stops itself before each value it reads.
    stopIfSaveFaultAsks("key read");
    const std::string file = name + kValueSuffix;
    // Relative to the key opened once, so every value comes from the one set. Only a
    // regular file opens, without waiting: anything else under a value's name (a FIFO, a
    // directory, a link to a device) is no value, as if there were none.
    const OwnedDescriptor fd(::openat(directoryFd_.get(), file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (fd.get() < 0) return statusOfErrno(errno);
    struct stat info{};
    if (::fstat(fd.get(), &info) != 0) return statusOfErrno(errno);
    if (!S_ISREG(info.st_mode)) return RegistryStatus::notFound;
    // Reads of a regular file go on as usual, also where the file system would take the
    // flag for a request to fail them instead of waiting.
    if (const int flags = ::fcntl(fd.get(), F_GETFL); flags >= 0) ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
    if (info.st_size < static_cast<off_t>(kTypeBytes) ||
        info.st_size - static_cast<off_t>(kTypeBytes) > static_cast<off_t>(UINT32_MAX))
        return RegistryStatus::failure; // not a value this store wrote
    unsigned char header[kTypeBytes];
    if (!readAll(fd.get(), header, kTypeBytes, 0)) return RegistryStatus::failure;
    const auto length = static_cast<uint32_t>(info.st_size - static_cast<off_t>(kTypeBytes));
    type = static_cast<uint32_t>(header[0]) | static_cast<uint32_t>(header[1]) << 8 |
           static_cast<uint32_t>(header[2]) << 16 | static_cast<uint32_t>(header[3]) << 24;
    size = length;
    if (length > data.size()) return RegistryStatus::moreData;
    if (!readAll(fd.get(), data.data(), length, static_cast<off_t>(kTypeBytes)))
        return RegistryStatus::failure;
    return RegistryStatus::success;
}

RegistryStatus RegistryKey::setValue(const std::string& name, uint32_t type,
                                     std::span<const unsigned char> data) {
    if (!open_ || !validValueName(name)) return RegistryStatus::failure;
    FileSaver saver((directory_ / (name + kValueSuffix)).string(), kValueSave);
    return saveValue(saver, type, data) ? RegistryStatus::success : statusOfErrno(saver.failedError());
}

RegistryStatus RegistryKey::close() {
    if (!open_) return RegistryStatus::failure;
    open_ = false;
    directoryFd_.reset();
    lock_.reset();
    return RegistryStatus::success;
}

// ---- the store -----------------------------------------------------------------------

RegistryStore RegistryStore::fromEnvironment() {
    // An empty root makes every operation fail.
    return RegistryStore(stateDirectory("VORDASH_REGISTRY_DIR", "registry"));
}

RegistryStatus RegistryStore::keyDirectory(const std::string& path,
                                           std::filesystem::path& directory) const {
    if (root_.empty()) return RegistryStatus::failure;
    directory = root_ / kHive;
    std::string_view rest = path;
    while (true) {
        const size_t cut = rest.find('\\');
        const std::string_view part = rest.substr(0, cut);
        if (part.empty() || part == "." || part == ".." ||
            part.find_first_of(std::string_view("/\0", 2)) != std::string_view::npos)
            return RegistryStatus::failure;
        directory /= std::string(part);
        if (cut == std::string_view::npos) return RegistryStatus::success;
        rest.remove_prefix(cut + 1);
    }
}

RegistryStatus RegistryStore::openKey(const std::string& path, RegistryKey& key) const {
    std::filesystem::path directory;
    if (RegistryStatus status = keyDirectory(path, directory); status != RegistryStatus::success)
        return status;
    const std::filesystem::path parentPath = directory.parent_path();
    const std::string name = directory.filename().string();
    const OwnedDescriptor parent(::open(parentPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (parent.get() < 0) return statusOfErrno(errno);
    // Shared with other loads, apart from saves, until the key closes. A user who may not
    // open the lock file (one who may not write the store) reads without it.
    KeyLock lock = takeKeyLock(parent.get(), name, false);
    if (lock.outcome == LockOutcome::busy) return RegistryStatus::timeout;
    OwnedDescriptor opened(::openat(parent.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (opened.get() < 0) {
        const int error = errno;
        // A save cut between its two renames left the key missing and its old set aside:
        // that set is the key's until the next save puts it back. Only a set of this
        // process's user or of the parent's owner is read, as only they may have saved it.
        struct stat parentInfo{};
        if (error == ENOENT && ::fstat(parent.get(), &parentInfo) == 0) {
            if (std::optional<OpenedOldSet> last =
                    lastStoredOldSet(parent.get(), hiddenSetsOf(parent.get(), name), parentInfo.st_uid)) {
                key = RegistryKey(parentPath / last->name, std::move(last->directory), std::move(lock.file));
                return RegistryStatus::success;
            }
        }
        return statusOfErrno(error);
    }
    key = RegistryKey(directory, std::move(opened), std::move(lock.file));
    return RegistryStatus::success;
}

RegistryStatus RegistryStore::createKey(const std::string& path, RegistryKey& key) const {
    std::filesystem::path directory;
    if (RegistryStatus status = keyDirectory(path, directory); status != RegistryStatus::success)
        return status;
    {
        // A set put aside by a save cut short is the key again before it is opened; the
        // lock is held for that alone, so values set through the key wait for nobody.
        const OwnedDescriptor parent(::open(directory.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (parent.get() >= 0) {
            const std::string name = directory.filename().string();
            const KeyLock lock = takeKeyLock(parent.get(), name, true);
            if (lock.outcome == LockOutcome::busy) return RegistryStatus::timeout;
            settleHiddenSets(parent.get(), name, settlingFor(parent.get(), lock.outcome));
        }
    }
    std::error_code error;
    std::filesystem::create_directories(directory, error);
    if (error) return statusOf(error) == RegistryStatus::accessDenied ? RegistryStatus::accessDenied
                                                                      : RegistryStatus::failure;
    OwnedDescriptor opened(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (opened.get() < 0) return RegistryStatus::failure;
    key = RegistryKey(directory, std::move(opened), OwnedDescriptor());
    return RegistryStatus::success;
}

RegistryStatus RegistryStore::replaceKey(const std::string& path, std::span<const RegistryValue> values,
                                         RegistryReplaceFailure& failure) const {
    std::filesystem::path directory;
    if (RegistryStatus status = keyDirectory(path, directory); status != RegistryStatus::success) {
        failure = {RegistryReplaceStep::createKey, EINVAL, "the key path '" + path + "' names no key"};
        return status;
    }
    for (const RegistryValue& value : values) {
        if (!validValueName(value.name)) {
            failure = {RegistryReplaceStep::setValue, EINVAL, "the value name '" + value.name + "' names no file"};
            return RegistryStatus::failure;
        }
    }
    const auto failed = [&failure](RegistryReplaceStep step, int error, const std::string& what) {
        failure = {step, error, what + " failed: " + reasonOf(error)};
        return saveStatusOf(error);
    };
    const std::filesystem::path parentPath = directory.parent_path();
    const std::string key = directory.filename().string();
    std::error_code made;
    std::filesystem::create_directories(parentPath, made);
    if (made)
        return failed(RegistryReplaceStep::createKey,
                      made.category() == std::generic_category() || made.category() == std::system_category()
                          ? made.value()
                          : EIO,
                      "creating '" + parentPath.string() + "'");
    const OwnedDescriptor parent(::open(parentPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (parent.get() < 0) return failed(RegistryReplaceStep::createKey, errno, "opening '" + parentPath.string() + "'");
    const auto inParent = [&parentPath](const std::string& name) { return (parentPath / name).string(); };

    // No other save of the key runs from here to the end, and no load reads meanwhile.
    const KeyLock lock = takeKeyLock(parent.get(), key, true);
    switch (lock.outcome) {
    case LockOutcome::held:
    case LockOutcome::refused: // a file system without locks: saves at once are not kept apart
        break;
    case LockOutcome::busy:
        failure = {RegistryReplaceStep::replaceKey, EAGAIN,
                   "waiting for the lock '" + lockPath(parentPath, key) + "' failed: another save held it for more than " +
                       std::to_string(RegistryStore::kLockPatience.count()) + " s; nothing was changed"};
        return RegistryStatus::failure;
    case LockOutcome::unopened:
        if (lock.error == 0) {
            failure = {RegistryReplaceStep::createKey, EINVAL,
                       "opening the lock '" + lockPath(parentPath, key) + "' failed: it is no regular file"};
            return RegistryStatus::failure;
        }
        return failed(RegistryReplaceStep::createKey, lock.error, "opening the lock '" + lockPath(parentPath, key) + "'");
    }

    // From the first step that changes the store to the last, an ending signal waits.
    const EndingSignalsHeld held;

    // What an earlier save cut short left is settled first: the old set it put aside is
    // the key again, the other hidden sets are removed.
    if (const int error = settleHiddenSets(parent.get(), key, settlingFor(parent.get(), lock.outcome)); error != 0)
        return failed(RegistryReplaceStep::replaceKey, error, "taking back the set put aside beside '" + directory.string() + "'");

    // The new set gets the old key's permission bits, never wider while it is written.
    struct stat old{};
    const bool oldExists = ::fstatat(parent.get(), key.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0;
    if (!oldExists && errno != ENOENT)
        return failed(RegistryReplaceStep::createKey, errno, "looking at '" + directory.string() + "'");
    const bool oldIsDirectory = oldExists && S_ISDIR(old.st_mode);
    const mode_t mode = oldIsDirectory ? old.st_mode & 07777 : 0777;
    std::string sibling;
    for (int attempt = 0;; ++attempt) {
        sibling = hiddenName(key, attempt, HiddenKind::newSet);
        if (::mkdirat(parent.get(), sibling.c_str(), mode) == 0) break;
        if (errno != EEXIST || attempt >= 1000)
            return failed(RegistryReplaceStep::createKey, errno, "creating '" + inParent(sibling) + "'");
    }
    // The new set is worked on through this descriptor alone from here on.
    const OwnedDescriptor siblingDirectory(openDirectoryIn(parent.get(), sibling));
    if (siblingDirectory.get() < 0) {
        const int error = errno;
        ::unlinkat(parent.get(), sibling.c_str(), AT_REMOVEDIR);
        return failed(RegistryReplaceStep::createKey, error, "opening '" + inParent(sibling) + "'");
    }
    // Whatever fails from here leaves the old set and removes the new one.
    const auto removeNewSet = [&] { removeValuesAndDirectory(parent.get(), sibling, siblingDirectory.get()); };
    const auto abandon = [&](RegistryReplaceStep step, int error, const std::string& what) {
        const RegistryStatus status = failed(step, error, what);
        removeNewSet();
        return status;
    };
    if (oldIsDirectory && ::fchmod(siblingDirectory.get(), mode) != 0)
        return abandon(RegistryReplaceStep::createKey, errno, "setting the mode of '" + inParent(sibling) + "'");
    // A signal that comes while the new set is written cancels the save: the old set stays.
    const auto cutShort = [&](int signal) {
        removeNewSet();
        failure = {RegistryReplaceStep::replaceKey, 0,
                   std::string("the save was cut short by a signal (") + ::strsignal(signal) + ")"};
        return RegistryStatus::failure;
    };
    for (const RegistryValue& value : values) {
        FileSaver saver((parentPath / sibling / (value.name + kValueSuffix)).string(), kValueSave);
        const auto* bytes = reinterpret_cast<const unsigned char*>(value.data.data());
        const bool saved = saveValue(saver, value.type, std::span(bytes, value.data.size()));
        if (const int signal = held.pending(); signal != 0) return cutShort(signal);
        if (!saved) {
            failure = {RegistryReplaceStep::setValue, saver.failedError(),
                       "value '" + value.name + "': " + saver.failureText()};
            removeNewSet();
            return saveStatusOf(saver.failedError());
        }
    }
    if (::fsync(siblingDirectory.get()) != 0)
        return abandon(RegistryReplaceStep::setValue, errno, "sync of '" + inParent(sibling) + "'");
    if (const int signal = held.pending(); signal != 0) return cutShort(signal);

    // The key's subkeys go along into the new set; they are back where they were if the
    // new set cannot take the key's place. A file system that cannot rename a directory
    // (overlayfs, for one of its lower layer: EXDEV) keeps the key where it is and gets
    // the new values moved into it.
    std::vector<std::string> moved;
    bool inPlace = false;
    const OwnedDescriptor oldDirectory(oldIsDirectory ? openDirectoryIn(parent.get(), key) : -1);
    if (oldIsDirectory && oldDirectory.get() < 0)
        return abandon(RegistryReplaceStep::replaceKey, errno, "opening '" + directory.string() + "'");
    if (oldIsDirectory && !moveSubkeys(oldDirectory.get(), siblingDirectory.get(), moved)) {
        const int error = errno;
        moveSubkeysBack(siblingDirectory.get(), oldDirectory.get(), moved);
        moved.clear();
        if (error != EXDEV)
            return abandon(RegistryReplaceStep::replaceKey, error, "moving the subkeys of '" + directory.string() + "'");
        inPlace = true;
    }
    // Where the old set goes: the sibling's name where the two are exchanged, a name of its
    // own where they are renamed one after the other.
    std::string oldSet;
    if (!inPlace && oldExists) {
        // One step: a reader finds the old set or the new one under the key's name.
        stopBeforeKeyRename();
        int error = 0;
        std::string what = "exchange of '" + inParent(sibling) + "' with '" + directory.string() + "'";
        if (::renameat2(parent.get(), sibling.c_str(), parent.get(), key.c_str(), RENAME_EXCHANGE) == 0) {
            oldSet = sibling;
        } else if (error = errno; renameFlagsRefused(error)) {
            // A file system or sandbox that takes no rename flags gets two plain renames:
            // the old set aside under a hidden name, then the new one in its place. A cut
            // between them leaves the key missing and the old set aside, which the next
            // open of the key finds and the next save puts back.
            std::string aside;
            for (int attempt = 0;; ++attempt) {
                aside = hiddenName(key, attempt, HiddenKind::oldSet);
                // The name is taken first, as a plain rename replaces what stands there:
                // an empty directory, which the old set may replace, else nothing at all.
                int taken = 0; // 0 for a name now ours, EEXIST for one in use
                if (oldIsDirectory) {
                    taken = ::mkdirat(parent.get(), aside.c_str(), 0700) == 0 ? 0 : errno;
                } else {
                    struct stat there{};
                    taken = ::fstatat(parent.get(), aside.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 ? EEXIST
                            : errno == ENOENT                                                     ? 0
                                                                                                  : errno;
                }
                if (taken == 0) break;
                if (taken != EEXIST || attempt >= 1000) {
                    error = taken;
                    what = "creating '" + inParent(aside) + "'";
                    aside.clear();
                    break;
                }
            }
            if (!aside.empty()) {
                stopBeforeKeyRename();
                if (::renameat(parent.get(), key.c_str(), parent.get(), aside.c_str()) != 0) {
                    error = errno;
                    what = "rename of '" + directory.string() + "' to '" + inParent(aside) + "'";
                    if (oldIsDirectory) ::unlinkat(parent.get(), aside.c_str(), AT_REMOVEDIR);
                } else {
                    stopBeforeKeyRename();
                    if (::renameat(parent.get(), sibling.c_str(), parent.get(), key.c_str()) != 0) {
                        error = errno;
                        what = "rename of '" + inParent(sibling) + "' to '" + directory.string() + "'";
                        ::renameat(parent.get(), aside.c_str(), parent.get(), key.c_str());
                    } else {
                        error = 0;
                        oldSet = aside;
                    }
                }
            }
        }
        if (error != 0) {
            moveSubkeysBack(siblingDirectory.get(), oldDirectory.get(), moved);
            moved.clear();
            if (error != EXDEV || !oldIsDirectory) return abandon(RegistryReplaceStep::replaceKey, error, what);
            inPlace = true;
        }
    } else if (!inPlace) {
        stopBeforeKeyRename();
        int error = ::renameat2(parent.get(), sibling.c_str(), parent.get(), key.c_str(), RENAME_NOREPLACE) == 0 ? 0 : errno;
        // A refused flag did nothing: a plain rename takes the free name.
        if (error != 0 && renameFlagsRefused(error))
            error = ::renameat(parent.get(), sibling.c_str(), parent.get(), key.c_str()) == 0 ? 0 : errno;
        if (error != 0)
            return abandon(RegistryReplaceStep::replaceKey, error,
                           "rename of '" + inParent(sibling) + "' to '" + directory.string() + "'");
    }
    if (inPlace)
        return replaceValuesInPlace(parent.get(), parentPath, key, sibling, siblingDirectory.get(), values, failure);

    if (::fsync(parent.get()) != 0) {
        // Not durable: the old set goes back in place.
        const int error = errno;
        failed(RegistryReplaceStep::replaceKey, error, "sync of '" + parentPath.string() + "'");
        if (oldExists) {
            const bool back = oldSet == sibling
                                  ? ::renameat2(parent.get(), sibling.c_str(), parent.get(), key.c_str(), RENAME_EXCHANGE) == 0
                                  : ::renameat(parent.get(), key.c_str(), parent.get(), sibling.c_str()) == 0 &&
                                        ::renameat(parent.get(), oldSet.c_str(), parent.get(), key.c_str()) == 0;
            // The sibling's name holds the new set again.
            if (back) {
                moveSubkeysBack(siblingDirectory.get(), oldDirectory.get(), moved);
                removeNewSet();
            }
        } else {
            removeValuesAndDirectory(parent.get(), key, siblingDirectory.get());
        }
        return saveStatusOf(error);
    }
    // The old set's name now holds the old values (or a link or file that stood at the
    // key's name).
    if (oldExists && !(oldIsDirectory ? removeValuesAndDirectory(parent.get(), oldSet, oldDirectory.get())
                                      : ::unlinkat(parent.get(), oldSet.c_str(), 0) == 0))
        return failed(RegistryReplaceStep::removeOld, errno,
                      "removing the old values in '" + inParent(oldSet) + "'");
    return RegistryStatus::success;
}

RegistryStatus RegistryStore::deleteKey(const std::string& path) const {
    std::filesystem::path directory;
    if (RegistryStatus status = keyDirectory(path, directory); status != RegistryStatus::success)
        return status;
    struct stat info{};
    if (::lstat(directory.c_str(), &info) != 0) return statusOfErrno(errno);
    if (!S_ISDIR(info.st_mode)) return RegistryStatus::notFound;
    std::error_code error;
    std::vector<std::filesystem::path> files;
    for (std::filesystem::directory_iterator it(directory, error), end; !error && it != end;
         it.increment(error)) {
        if (it->is_directory(error)) return RegistryStatus::accessDenied; // a subkey
        files.push_back(it->path());
    }
    if (error) return statusOf(error);
    for (const std::filesystem::path& file : files) // the values and stray temporaries
        if (::unlink(file.c_str()) != 0 && errno != ENOENT) return statusOfErrno(errno);
    if (::rmdir(directory.c_str()) != 0) return statusOfErrno(errno);
    return RegistryStatus::success;
}

} // namespace Karsto
