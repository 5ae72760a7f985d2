#include "host/platform/registry_store.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>
#include <system_error>
#include <unordered_set>
#include <utility>

#include "core/file_save.h"
#include "core/host_path.h"
#include "host/platform/state_directory.h"

namespace Karsto {

namespace {

constexpr const char* kHive = "HKLM";
// The key "A\B" has its values in the file "A/B.key".
constexpr std::string_view kKeyFileSuffix = ".key";
// A value file of an earlier version: "<name>.val", the type in 4 bytes, then the bytes.
constexpr std::string_view kValueSuffix = ".val";
constexpr size_t kTypeBytes = 4;

// The key file is saved as every file the program keeps: whole, synced, under a hidden
// temporary name where it needs one; the test seam "key rename:stop" stops a save just
// before its file takes the key's name.
constexpr SaveOptions kKeyFileSave{.durable = true, .hidden = true, .systemPath = true, .placePoint = "key rename"};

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

// A save that failed is denied access or failed otherwise: a missing part is no "not found".
RegistryStatus saveStatusOf(int error) {
    return statusOfErrno(error) == RegistryStatus::accessDenied ? RegistryStatus::accessDenied
                                                                : RegistryStatus::failure;
}

RegistryReplaceStep replaceStepOf(SaveStep step) {
    switch (step) {
    case SaveStep::open:
        return RegistryReplaceStep::createKey;
    case SaveStep::write:
    case SaveStep::mode:
    case SaveStep::sync:
    case SaveStep::link:
    case SaveStep::close:
        return RegistryReplaceStep::setValue;
    case SaveStep::rename:
    case SaveStep::directorySync:
        return RegistryReplaceStep::replaceKey;
    }
    return RegistryReplaceStep::replaceKey;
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

// Reads the file to its end, at most `limit` bytes: false with errno, EFBIG where it holds
// more (by the size it had when looked at, which is then not read, or by what was read).
// The reads take that size and one byte more, which finds its end, so that a key file of
// a few hundred bytes costs no more than that; a file grown since is read on in chunks.
bool readWhole(int fd, off_t sizeSeen, size_t limit, std::string& bytes) {
    constexpr size_t kChunk = size_t{1} << 16;
    bytes.clear();
    if (sizeSeen > static_cast<off_t>(limit)) {
        errno = EFBIG;
        return false;
    }
    for (;;) {
        const size_t at = bytes.size();
        const auto seen = static_cast<size_t>(std::max<off_t>(sizeSeen, 0));
        const size_t room = std::min(at <= seen ? seen + 1 - at : kChunk, limit + 1 - at);
        bytes.resize(at + room);
        const ssize_t n = ::read(fd, bytes.data() + at, room);
        if (n < 0 && errno == EINTR) {
            bytes.resize(at);
            continue;
        }
        if (n < 0) return false;
        bytes.resize(at + static_cast<size_t>(n));
        if (n == 0) return true;
        if (bytes.size() > limit) {
            errno = EFBIG;
            return false;
        }
    }
}

// Whether what stands under the name in the directory, which an open refused with `error`,
// is something other than a regular file (a socket, a device, ...), looked at as the open
// looked: through a link only where `statFlags` lacks AT_SYMLINK_NOFOLLOW, and an open
// that refused a link (ELOOP) found none. A regular file that may not be read is not, nor
// a name that cannot be looked at. errno is `error` again afterwards.
bool standsAsNoRegularFile(int directory, const std::string& name, int error, int statFlags) {
    struct stat named{};
    const bool other = error == ELOOP ||
                       (::fstatat(directory, name.c_str(), &named, statFlags) == 0 && !S_ISREG(named.st_mode));
    errno = error;
    return other;
}

// Reads of a regular file opened without waiting go on as usual, also where the file
// system would take the flag for a request to fail them instead.
void readBlocking(int fd) {
    if (const int flags = ::fcntl(fd, F_GETFL); flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
}

// The entries of an open directory but "." and "..", each with whether it is a directory
// (not following a link); false with errno when it cannot be read.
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

// The values of a key an earlier version stored as a directory of value files, each read
// as that version's open read it: only a regular file is a value (anything else under a
// value's name is none, and nothing waits on a FIFO), and one that cannot be read is
// kept with the status its query reports. Bytes are held up to the bound of a key file
// in all; a longer value only tells its length.
std::vector<RegistryKey::Entry> earlierValues(int directory) {
    std::vector<RegistryKey::Entry> values;
    std::vector<std::pair<std::string, bool>> entries;
    if (!entriesIn(directory, entries)) return values;
    std::sort(entries.begin(), entries.end());
    size_t held = 0;
    for (const auto& [file, isDirectory] : entries) {
        if (isDirectory || !file.ends_with(kValueSuffix)) continue;
        RegistryKey::Entry entry;
        entry.value.name = file.substr(0, file.size() - kValueSuffix.size());
        const OwnedDescriptor fd(::openat(directory, file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
        struct stat info{};
        if (fd.get() < 0 || ::fstat(fd.get(), &info) != 0) {
            if (errno == ENOENT || (fd.get() < 0 && standsAsNoRegularFile(directory, file, errno, 0))) continue;
            entry.status = statusOfErrno(errno);
            values.push_back(std::move(entry));
            continue;
        }
        if (!S_ISREG(info.st_mode)) continue;
        readBlocking(fd.get());
        unsigned char header[kTypeBytes];
        if (info.st_size < static_cast<off_t>(kTypeBytes) ||
            info.st_size - static_cast<off_t>(kTypeBytes) > static_cast<off_t>(UINT32_MAX) ||
            !readAll(fd.get(), header, kTypeBytes, 0)) {
            entry.status = RegistryStatus::failure; // not a value that version wrote
            values.push_back(std::move(entry));
            continue;
        }
        entry.value.type = static_cast<uint32_t>(header[0]) | static_cast<uint32_t>(header[1]) << 8 |
                           static_cast<uint32_t>(header[2]) << 16 | static_cast<uint32_t>(header[3]) << 24;
        entry.length = static_cast<uint64_t>(info.st_size) - kTypeBytes;
        entry.held = held + entry.length <= RegistryStore::kMaxKeyFileBytes;
        if (entry.held) {
            entry.value.data.resize(entry.length);
            if (!readAll(fd.get(), reinterpret_cast<unsigned char*>(entry.value.data.data()), entry.length,
                         static_cast<off_t>(kTypeBytes))) {
                entry.status = RegistryStatus::failure;
                entry.value.data.clear();
            }
            held += entry.length;
        }
        values.push_back(std::move(entry));
    }
    return values;
}

// Whether users other than the process's (and root, who may do anything anyway) may
// rename what stands in the directory: its owner, and where the sticky bit does not stop
// them, those its group or everyone's bits let write. There anyone of them may give any
// directory the name of a key's earlier value files.
bool othersMayRename(const struct stat& directory) {
    if (directory.st_uid != ::geteuid() && directory.st_uid != 0) return true;
    if ((directory.st_mode & S_ISVTX) != 0) return false;
    return (directory.st_mode & (S_IWGRP | S_IWOTH)) != 0;
}

// After a save put the key's file in place: the value files an earlier version kept in
// the key's directory go, and the directory too where nothing else is left in it (its
// subkeys stay). Only where nobody else may rename in the parent, and only in a directory
// of this process's user or of the parent's owner, opened once without following a link.
// What cannot be removed stays: the key's file is in force whatever stands beside it.
void removeEarlierValues(const std::filesystem::path& parentPath, const std::string& name) {
    const OwnedDescriptor parent(::open(parentPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    struct stat parentInfo{};
    if (parent.get() < 0 || ::fstat(parent.get(), &parentInfo) != 0 || othersMayRename(parentInfo)) return;
    const OwnedDescriptor directory(
        ::openat(parent.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat opened{};
    if (directory.get() < 0 || ::fstat(directory.get(), &opened) != 0) return;
    if (opened.st_uid != ::geteuid() && opened.st_uid != parentInfo.st_uid) return;
    std::vector<std::pair<std::string, bool>> entries;
    if (!entriesIn(directory.get(), entries)) return;
    bool emptied = true;
    for (const auto& [entry, isDirectory] : entries) {
        if (isDirectory || !entry.ends_with(kValueSuffix) || ::unlinkat(directory.get(), entry.c_str(), 0) != 0)
            emptied = false;
    }
    if (!emptied) return;
    // The name still holds the directory emptied: rmdir takes no other.
    struct stat named{};
    if (::fstatat(parent.get(), name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && named.st_dev == opened.st_dev &&
        named.st_ino == opened.st_ino)
        ::unlinkat(parent.get(), name.c_str(), AT_REMOVEDIR);
}

} // namespace

// ---- keys ----------------------------------------------------------------------------

RegistryStatus RegistryKey::queryValue(const std::string& name, uint32_t& type, std::span<unsigned char> data,
                                       uint32_t& size) const {
    if (!open_) return RegistryStatus::failure;
    const auto found =
        std::find_if(entries_.begin(), entries_.end(), [&](const Entry& entry) { return entry.value.name == name; });
    if (found == entries_.end()) return RegistryStatus::notFound;
    if (found->status != RegistryStatus::success) return found->status;
    type = found->value.type;
    size = static_cast<uint32_t>(found->length);
    if (found->length > data.size()) return RegistryStatus::moreData;
    if (!found->held) return RegistryStatus::failure;
    std::memcpy(data.data(), found->value.data.data(), found->value.data.size());
    return RegistryStatus::success;
}

RegistryStatus RegistryKey::close() {
    if (!open_) return RegistryStatus::failure;
    open_ = false;
    entries_.clear();
    return RegistryStatus::success;
}

// ---- the store -----------------------------------------------------------------------

RegistryStore RegistryStore::fromEnvironment() {
    // An empty root makes every operation fail.
    return RegistryStore(stateDirectory("VORDASH_REGISTRY_DIR", "registry"));
}

RegistryStatus RegistryStore::locate(const std::string& path, std::filesystem::path& parent, std::string& name) const {
    if (root_.empty()) return RegistryStatus::failure;
    parent = root_ / kHive;
    std::string_view rest = path;
    while (true) {
        const size_t cut = rest.find('\\');
        const std::string_view part = rest.substr(0, cut);
        if (part.empty() || part == "." || part == ".." || part.ends_with(kKeyFileSuffix) ||
            part.find_first_of(std::string_view("/\0", 2)) != std::string_view::npos)
            return RegistryStatus::failure;
        if (cut == std::string_view::npos) {
            name = part;
            return RegistryStatus::success;
        }
        parent /= std::string(part);
        rest.remove_prefix(cut + 1);
    }
}

RegistryStatus RegistryStore::openKey(const std::string& path, RegistryKey& key, std::string& why) const {
    key = RegistryKey();
    std::filesystem::path parentPath;
    std::string name;
    if (const RegistryStatus status = locate(path, parentPath, name); status != RegistryStatus::success) return status;
    const OwnedDescriptor parent(::open(parentPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (parent.get() < 0) return statusOfErrno(errno);
    const std::string fileName = name + std::string(kKeyFileSuffix);
    const std::string filePath = (parentPath / fileName).string();
    // The test seam of the built program: a load stops itself once it has the set it reads
    // open and has read nothing of it yet.
    bool stopped = false;
    const auto stopBeforeReading = [&stopped] {
        if (!stopped) stopIfSaveFaultAsks("key read");
        stopped = true;
    };
    // Twice at most: a save may put the key's file in place while the value files of an
    // earlier version are read.
    for (int attempt = 0;; ++attempt) {
        // Only a regular file standing under the name opens, without waiting: a FIFO, a
        // device, a socket or a link there is no key file of this store, whether it opens
        // or not (a socket never does, nor a device without its driver).
        const OwnedDescriptor file(
            ::openat(parent.get(), fileName.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
        if (file.get() >= 0 || errno != ENOENT) {
            struct stat info{};
            if (file.get() < 0 && !standsAsNoRegularFile(parent.get(), fileName, errno, AT_SYMLINK_NOFOLLOW))
                return statusOfErrno(errno);
            if (file.get() < 0 || ::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
                why = "'" + filePath + "' is no regular file";
                return RegistryStatus::corrupt;
            }
            readBlocking(file.get());
            stopBeforeReading();
            std::string bytes;
            if (!readWhole(file.get(), info.st_size, kMaxKeyFileBytes, bytes)) {
                why = errno == EFBIG ? "'" + filePath + "' holds more than " + std::to_string(kMaxKeyFileBytes) +
                                           " bytes"
                                     : "reading '" + filePath + "' failed: " + std::strerror(errno);
                return RegistryStatus::corrupt;
            }
            std::vector<RegistryValue> values;
            KeyFileError error;
            if (!parseKeyFile(bytes, values, error)) {
                why = "'" + filePath + "' " + error.toString();
                return RegistryStatus::corrupt;
            }
            for (RegistryValue& value : values) {
                const uint64_t length = value.data.size();
                key.entries_.push_back({std::move(value), RegistryStatus::success, length, true});
            }
            key.open_ = true;
            return RegistryStatus::success;
        }
        // No key file: a key an earlier version stored, as a directory of value files.
        const OwnedDescriptor directory(::openat(parent.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (directory.get() < 0) return statusOfErrno(errno);
        stopBeforeReading();
        key.entries_ = earlierValues(directory.get());
        // A save puts the key's file in place before it removes a value file: where none
        // stands after the reads, every value read is of one set.
        struct stat there{};
        if (attempt == 0 && ::fstatat(parent.get(), fileName.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0) {
            key.entries_.clear();
            continue;
        }
        key.open_ = true;
        return RegistryStatus::success;
    }
}

RegistryStatus RegistryStore::replaceKey(const std::string& path, std::span<const RegistryValue> values,
                                         RegistryReplaceFailure& failure) const {
    std::filesystem::path parentPath;
    std::string name;
    if (const RegistryStatus status = locate(path, parentPath, name); status != RegistryStatus::success) {
        failure = {RegistryReplaceStep::createKey, EINVAL, "the key path '" + path + "' names no key"};
        return status;
    }
    std::unordered_set<std::string_view> names;
    for (const RegistryValue& value : values) {
        if (!names.insert(value.name).second) {
            failure = {RegistryReplaceStep::setValue, EINVAL, "the value '" + value.name + "' is given twice"};
            return RegistryStatus::failure;
        }
    }
    const std::string bytes = encodeKeyFile(values);
    if (bytes.size() > kMaxKeyFileBytes) {
        failure = {RegistryReplaceStep::setValue, EFBIG,
                   "the values take " + std::to_string(bytes.size()) + " bytes in the key's file, more than the " +
                       std::to_string(kMaxKeyFileBytes) + " a load reads"};
        return RegistryStatus::failure;
    }
    std::error_code made;
    std::filesystem::create_directories(parentPath, made);
    if (made) {
        const int error =
            made.category() == std::generic_category() || made.category() == std::system_category() ? made.value() : EIO;
        failure = {RegistryReplaceStep::createKey, error,
                   "creating '" + parentPath.string() + "' failed: " + std::strerror(error)};
        return saveStatusOf(error);
    }
    FileSaver saver((parentPath / (name + std::string(kKeyFileSuffix))).string(), kKeyFileSave);
    saver.sputn(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!saver.commit()) {
        failure = {replaceStepOf(saver.failedStep()), saver.failedError(), saver.failureText()};
        return saveStatusOf(saver.failedError());
    }
    removeEarlierValues(parentPath, name);
    return RegistryStatus::success;
}

} // namespace Karsto
