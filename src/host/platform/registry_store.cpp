#include "host/platform/registry_store.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h> // renameat2
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <system_error>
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

// The entries of a directory but "." and "..", each with whether it is a directory (not
// following a link); false with errno when it cannot be read.
bool entriesOf(int parent, const std::string& name, std::vector<std::pair<std::string, bool>>& entries) {
    const int fd = ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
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

// Removes a directory of values (no subkey in it: those were moved out) and the directory;
// false with errno at the first removal that fails.
bool removeValueDirectory(int parent, const std::string& name) {
    std::vector<std::pair<std::string, bool>> entries;
    if (!entriesOf(parent, name, entries)) return false;
    const int fd = ::openat(parent, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    for (const auto& [entry, isDirectory] : entries) {
        if (::unlinkat(fd, entry.c_str(), isDirectory ? AT_REMOVEDIR : 0) != 0 && errno != ENOENT) {
            const int error = errno;
            ::close(fd);
            errno = error;
            return false;
        }
    }
    ::close(fd);
    return ::unlinkat(parent, name.c_str(), AT_REMOVEDIR) == 0 || errno == ENOENT;
}

// Moves the subdirectories (the subkeys) of one directory into another of the same parent;
// false with errno at the first that fails, the ones moved listed in `moved`.
bool moveSubkeys(int parent, const std::string& from, const std::string& to, std::vector<std::string>& moved) {
    std::vector<std::pair<std::string, bool>> entries;
    if (!entriesOf(parent, from, entries)) return false;
    for (const auto& [entry, isDirectory] : entries) {
        if (!isDirectory) continue;
        if (::renameat(parent, (from + "/" + entry).c_str(), parent, (to + "/" + entry).c_str()) != 0) return false;
        moved.push_back(entry);
    }
    return true;
}

void moveSubkeysBack(int parent, const std::string& from, const std::string& to, const std::vector<std::string>& moved) {
    for (const std::string& entry : moved)
        ::renameat(parent, (from + "/" + entry).c_str(), parent, (to + "/" + entry).c_str());
}

// The hidden sets that stand beside a key while it is replaced: its new set, written
// before it takes the key's place (".<key>.<process>-<n>.tmp"), and, where the file system
// cannot exchange two names at once, the old set put aside for the moment between its two
// renames (".<key>.<process>-<n>.old"). A cut (SIGKILL, a crash, a power cut) may leave
// either; the next open of the key takes an old set put aside where the key is missing, and
// the next save removes those of processes gone.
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
    pid_t process = 0;
    HiddenKind kind = HiddenKind::newSet;
};

bool allDigits(std::string_view text) {
    return !text.empty() && text.size() <= 18 && text.find_first_not_of("0123456789") == std::string_view::npos;
}

// Whether the entry is a hidden set of the key (hiddenName's form exactly); its process and
// kind in `set`.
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
    set.process = static_cast<pid_t>(std::strtoll(std::string(numbers.substr(0, dash)).c_str(), nullptr, 10));
    set.kind = kind;
    return true;
}

// The hidden sets of the key in its parent, by name; none where the parent cannot be read.
std::vector<HiddenSet> hiddenSetsOf(int parent, const std::string& key) {
    std::vector<HiddenSet> sets;
    std::vector<std::pair<std::string, bool>> entries;
    if (!entriesOf(parent, ".", entries)) return sets;
    for (const auto& [entry, isDirectory] : entries) {
        HiddenSet set;
        if (isHiddenSetOf(key, entry, set)) sets.push_back(std::move(set));
    }
    std::sort(sets.begin(), sets.end(), [](const HiddenSet& a, const HiddenSet& b) { return a.name < b.name; });
    return sets;
}

// Whether the process that made a hidden set is gone, so the set is no save in progress.
// This process's own number stands for an earlier process of that number: a save of this
// one removes its sets before it returns. One that may be alive (another user's, another
// namespace's of the same number) keeps its set, which is then only ignored.
bool processGone(pid_t process) {
    if (process <= 0 || process == ::getpid()) return true;
    return ::kill(process, 0) != 0 && errno == ESRCH;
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

// Where the key is missing, an old set put aside by a save that was cut between its two
// renames takes the key's name again; then the hidden sets of processes gone are removed,
// the subkeys they hold first moved back into the key. 0, or the error number of a failure
// to take the set put aside back. A set that cannot be removed whole stays, ignored.
int settleHiddenSets(int parent, const std::string& key) {
    std::vector<HiddenSet> sets = hiddenSetsOf(parent, key);
    if (sets.empty()) return 0;
    struct stat info{};
    if (::fstatat(parent, key.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno != ENOENT) return errno;
        const auto aside = std::find_if(sets.begin(), sets.end(),
                                        [](const HiddenSet& set) { return set.kind == HiddenKind::oldSet; });
        if (aside != sets.end()) {
            if (::renameat(parent, aside->name.c_str(), parent, key.c_str()) != 0) return errno;
            if (::fsync(parent) != 0) return errno;
            sets.erase(aside);
        }
    }
    const bool keyIsDirectory = ::fstatat(parent, key.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(info.st_mode);
    for (const HiddenSet& set : sets) {
        if (!processGone(set.process)) continue;
        struct stat setInfo{};
        if (::fstatat(parent, set.name.c_str(), &setInfo, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (!S_ISDIR(setInfo.st_mode)) { // a link or file that stood at the key's name
            ::unlinkat(parent, set.name.c_str(), 0);
            continue;
        }
        // Subkeys are moved into a new set before it takes the key's place: a cut between
        // leaves them here, and they go back where the key has no subkey of their name.
        std::vector<std::pair<std::string, bool>> entries;
        if (!entriesOf(parent, set.name, entries)) continue;
        bool emptied = true;
        for (const auto& [entry, isDirectory] : entries) {
            if (!isDirectory) continue;
            struct stat there{};
            const std::string inKey = key + "/" + entry;
            if (!keyIsDirectory || ::fstatat(parent, inKey.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 ||
                ::renameat(parent, (set.name + "/" + entry).c_str(), parent, inKey.c_str()) != 0)
                emptied = false;
        }
        if (emptied) removeValueDirectory(parent, set.name);
    }
    return 0;
}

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
                                    const std::string& sibling, std::span<const RegistryValue> values,
                                    RegistryReplaceFailure& failure) {
    const auto failed = [&](int error, const std::string& what) {
        failure = {RegistryReplaceStep::replaceKey, error, what + " failed: " + reasonOf(error)};
        removeValueDirectory(parent, sibling);
        return saveStatusOf(error);
    };
    const std::string keyPath = (parentPath / key).string();
    for (const RegistryValue& value : values) {
        const std::string file = value.name + kValueSuffix;
        stopBeforeKeyRename();
        if (::renameat(parent, (sibling + "/" + file).c_str(), parent, (key + "/" + file).c_str()) != 0)
            return failed(errno, "moving '" + (parentPath / sibling / file).string() + "' into '" + keyPath + "'");
    }
    const OwnedDescriptor keyDirectory(::openat(parent, key.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (keyDirectory.get() < 0 || ::fsync(keyDirectory.get()) != 0) return failed(errno, "sync of '" + keyPath + "'");
    std::vector<std::pair<std::string, bool>> entries;
    if (!entriesOf(parent, key, entries)) return failed(errno, "reading '" + keyPath + "'");
    for (const auto& [entry, isDirectory] : entries) {
        if (isDirectory || !entry.ends_with(kValueSuffix)) continue;
        const std::string name = entry.substr(0, entry.size() - std::string_view(kValueSuffix).size());
        if (std::any_of(values.begin(), values.end(), [&](const RegistryValue& value) { return value.name == name; }))
            continue;
        if (::unlinkat(keyDirectory.get(), entry.c_str(), 0) != 0 && errno != ENOENT)
            return failed(errno, "removing '" + (parentPath / key / entry).string() + "'");
    }
    if (::fsync(keyDirectory.get()) != 0) return failed(errno, "sync of '" + keyPath + "'");
    removeValueDirectory(parent, sibling);
    return RegistryStatus::success;
}

} // namespace

// ---- keys ----------------------------------------------------------------------------

RegistryStatus RegistryKey::queryValue(const std::string& name, uint32_t& type,
                                       std::span<unsigned char> data, uint32_t& size) const {
    if (!open_ || !validValueName(name)) return RegistryStatus::failure;
    const std::filesystem::path file = directory_ / (name + kValueSuffix);
    // Only a regular file opens, without waiting: anything else under a value's name (a
    // FIFO, a directory, a link to a device) is no value, as if there were none.
    ConfinedFile opened(file.string(), "");
    if (opened.outcome() == ConfinedFile::Outcome::notRegular) return RegistryStatus::notFound;
    if (opened.outcome() != ConfinedFile::Outcome::opened) return statusOfErrno(errno);
    const OwnedDescriptor fd(opened.release());
    struct stat info{};
    if (::fstat(fd.get(), &info) != 0) return statusOfErrno(errno);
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
    struct stat info{};
    if (::stat(directory.c_str(), &info) != 0) {
        const int error = errno;
        // A save cut between its two renames left the key missing and its old set aside:
        // that set is the key's until the next save puts it back.
        if (error == ENOENT) {
            const std::filesystem::path parentPath = directory.parent_path();
            const OwnedDescriptor parent(::open(parentPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            for (const HiddenSet& set : parent.get() >= 0 ? hiddenSetsOf(parent.get(), directory.filename().string())
                                                          : std::vector<HiddenSet>{}) {
                if (set.kind != HiddenKind::oldSet) continue;
                if (::stat((parentPath / set.name).c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) continue;
                key = RegistryKey(parentPath / set.name);
                return RegistryStatus::success;
            }
        }
        return statusOfErrno(error);
    }
    if (!S_ISDIR(info.st_mode)) return RegistryStatus::notFound;
    key = RegistryKey(directory);
    return RegistryStatus::success;
}

RegistryStatus RegistryStore::createKey(const std::string& path, RegistryKey& key) const {
    std::filesystem::path directory;
    if (RegistryStatus status = keyDirectory(path, directory); status != RegistryStatus::success)
        return status;
    {
        // A set put aside by a save cut short is the key again before it is opened.
        const OwnedDescriptor parent(::open(directory.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (parent.get() >= 0) settleHiddenSets(parent.get(), directory.filename().string());
    }
    std::error_code error;
    std::filesystem::create_directories(directory, error);
    if (error) return statusOf(error) == RegistryStatus::accessDenied ? RegistryStatus::accessDenied
                                                                      : RegistryStatus::failure;
    if (!std::filesystem::is_directory(directory, error)) return RegistryStatus::failure;
    key = RegistryKey(directory);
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

    // From the first step that changes the store to the last, an ending signal waits.
    const EndingSignalsHeld held;

    // What an earlier save cut short left is settled first: the old set it put aside is
    // the key again, the sets of processes gone are removed.
    if (const int error = settleHiddenSets(parent.get(), key); error != 0)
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
    // Whatever fails from here leaves the old set and removes the new one.
    const auto abandon = [&](RegistryReplaceStep step, int error, const std::string& what) {
        const RegistryStatus status = failed(step, error, what);
        removeValueDirectory(parent.get(), sibling);
        return status;
    };
    if (oldIsDirectory && ::fchmodat(parent.get(), sibling.c_str(), mode, 0) != 0)
        return abandon(RegistryReplaceStep::createKey, errno, "setting the mode of '" + inParent(sibling) + "'");
    // A signal that comes while the new set is written cancels the save: the old set stays.
    const auto cutShort = [&](int signal) {
        removeValueDirectory(parent.get(), sibling);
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
            removeValueDirectory(parent.get(), sibling);
            return saveStatusOf(saver.failedError());
        }
    }
    {
        const OwnedDescriptor written(::openat(parent.get(), sibling.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (written.get() < 0 || ::fsync(written.get()) != 0)
            return abandon(RegistryReplaceStep::setValue, errno, "sync of '" + inParent(sibling) + "'");
    }
    if (const int signal = held.pending(); signal != 0) return cutShort(signal);

    // The key's subkeys go along into the new set; they are back where they were if the
    // new set cannot take the key's place. A file system that cannot rename a directory
    // (overlayfs, for one of its lower layer: EXDEV) keeps the key where it is and gets
    // the new values moved into it.
    std::vector<std::string> moved;
    bool inPlace = false;
    if (oldIsDirectory && !moveSubkeys(parent.get(), key, sibling, moved)) {
        const int error = errno;
        moveSubkeysBack(parent.get(), sibling, key, moved);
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
            moveSubkeysBack(parent.get(), sibling, key, moved);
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
    if (inPlace) return replaceValuesInPlace(parent.get(), parentPath, key, sibling, values, failure);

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
                moveSubkeysBack(parent.get(), sibling, key, moved);
                removeValueDirectory(parent.get(), sibling);
            }
        } else {
            removeValueDirectory(parent.get(), key);
        }
        return saveStatusOf(error);
    }
    // The old set's name now holds the old values (or a link or file that stood at the
    // key's name).
    if (oldExists && !(oldIsDirectory ? removeValueDirectory(parent.get(), oldSet)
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
