#pragma once
// A small registry of our own for the program's parameters: keys under the local
// machine hive with named values of a type and raw bytes, answering with the Windows
// error numbers that callers log.
//
// On disk: a root directory (VORDASH_REGISTRY_DIR, else $XDG_STATE_HOME/vordash/registry,
// else ~/.local/state/vordash/registry) holds the hive directory "HKLM"; a key path is
// split at '\' into subdirectories; each value is a file "<name>.val" holding the type as
// 4 bytes little-endian and then the data. A value is written to a temporary file and
// renamed into place, so a reader sees the old value or the new one, never a mix. A key
// replaced as a whole (replaceKey) is written as a hidden sibling directory
// ".<key>.<process>-<n>.tmp" and exchanged with the old key's directory at once. Where the
// file system takes no rename flags (NFS, many FUSE file systems, sandboxes that refuse
// the call), the old set is first renamed aside to ".<key>.<process>-<n>.old" and the new
// one then into its place: a cut between the two leaves no key but the set put aside,
// which openKey reads as the key and the next save or createKey puts back. Where the
// key's directory cannot be renamed at all (overlayfs, a key of its lower layer), the new
// values are moved into the key one by one: each stays whole, the set may be a mix after a
// cut.
//
// Saves and loads of a key keep apart through a lock on ".<key>.lock" beside it, which
// every process of the machine and every client of an NFS server sees: a save holds it
// exclusively, an open key shared until it closes. Under the lock the next save settles
// whatever cuts left, by no process number: the old set stored last becomes the key
// where it is missing, the other hidden sets go, the subkeys in them moved back first.
// Where the file system has no locks, a save settles only a missing key; in a parent that
// others may rename in (writable without the sticky bit), nothing at all.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

#include "core/host_path.h"

namespace Karsto {

// The error numbers of the registry functions, as logged ("Error opening registry key (2)").
enum class RegistryStatus : int32_t {
    success = 0,
    notFound = 2,      // no such key or value
    accessDenied = 5,  // no permission, or a key to delete still has subkeys
    failure = 31,      // any other failure, also a malformed key path or value name
    moreData = 234,    // the value is longer than the caller's buffer
    timeout = 1460,    // another save held the key's lock too long
};

// Value types; only the string type is written by the program, any type is read.
enum class RegistryType : uint32_t {
    string = 1, // text and its terminating NUL
};

// An open key: its directory opened once, so that every value read comes from one set,
// and for a key opened to read, the shared lock of the key, which keeps saves waiting.
// close reports its status as the registry's close does, lets both go and makes the key
// unusable.
class RegistryKey {
public:
    RegistryKey() = default;
    RegistryKey(RegistryKey&&) = default;
    RegistryKey& operator=(RegistryKey&&) = default;
    RegistryKey(const RegistryKey&) = delete;
    RegistryKey& operator=(const RegistryKey&) = delete;

    bool isOpen() const { return open_; }

    // Reads a value into data. On success size is the number of bytes stored; when the
    // value is longer than data, moreData with size set to the value's length and data
    // unchanged. type receives the value's type on success and on moreData.
    RegistryStatus queryValue(const std::string& name, uint32_t& type,
                              std::span<unsigned char> data, uint32_t& size) const;
    // Writes a value, replacing one of the same name.
    RegistryStatus setValue(const std::string& name, uint32_t type,
                            std::span<const unsigned char> data);
    // Both fail with failure when the key is not open.
    RegistryStatus close();

private:
    friend class RegistryStore;
    RegistryKey(std::filesystem::path directory, OwnedDescriptor directoryFd, OwnedDescriptor lock)
        : directory_(std::move(directory)), directoryFd_(std::move(directoryFd)), lock_(std::move(lock)), open_(true) {}

    std::filesystem::path directory_;
    OwnedDescriptor directoryFd_;
    OwnedDescriptor lock_;
    bool open_ = false;
};

// One value of a key replaced as a whole.
struct RegistryValue {
    std::string name;
    uint32_t type = 0;
    std::string data;
};

// What a replaceKey that failed was doing.
enum class RegistryReplaceStep : int32_t {
    createKey = 1, // making the key's parents or its new directory
    setValue = 2,  // saving one of the new values
    replaceKey = 3, // putting the new set in place of the old one, or a signal came first
    removeOld = 4, // removing the old set once the new one is in place
};

// How a replaceKey failed: the step, the system's error number (0 for a signal) and what
// failed in words, with the system's reason ("write of '...' failed: No space left on
// device").
struct RegistryReplaceFailure {
    RegistryReplaceStep step = RegistryReplaceStep::createKey;
    int error = 0;
    std::string text;
};

// The store below one root directory. Key paths are relative to the local machine hive.
class RegistryStore {
public:
    explicit RegistryStore(std::filesystem::path root) : root_(std::move(root)) {}

    // How long a save or a load waits for another save of the key before it gives up,
    // changing nothing.
    static constexpr std::chrono::seconds kLockPatience{10};

    // The store at the root the environment names (see the top of this file).
    static RegistryStore fromEnvironment();

    const std::filesystem::path& root() const { return root_; }

    // Opens an existing key for reading, holding its lock shared until the key closes;
    // notFound when it does not exist, timeout when a save held the lock too long.
    RegistryStatus openKey(const std::string& path, RegistryKey& key) const;
    // Opens the key with read and write access, creating it and every missing key above
    // it; keys are stored persistently. timeout when a save held the lock too long.
    RegistryStatus createKey(const std::string& path, RegistryKey& key) const;
    // Replaces the key's values as a whole by these (names as setValue takes them), creating
    // the key and every missing key above it; its subkeys stay. Until the new set is
    // complete and synced, the old one stays readable as it was; a save that fails, or that
    // a signal which ends the process would cut short, leaves the old set and nothing else
    // (where the key cannot be renamed, see the top of this file, each value whole).
    // The catchable signals that end the process wait until the store is consistent again;
    // one that came before the new set was put in place cancels the save and is then acted
    // on. It holds the key's lock throughout; one that another save keeps waiting longer
    // than ten seconds changes nothing and fails. On failure `failure` says what failed
    // and why.
    RegistryStatus replaceKey(const std::string& path, std::span<const RegistryValue> values,
                              RegistryReplaceFailure& failure) const;
    // Deletes a key and its values: notFound when it does not exist, accessDenied when it
    // has subkeys. The keys above it stay.
    RegistryStatus deleteKey(const std::string& path) const;

private:
    // The key's directory, or failure for a path with an empty, "." or ".." part or a '/'.
    RegistryStatus keyDirectory(const std::string& path, std::filesystem::path& directory) const;

    std::filesystem::path root_;
};

} // namespace Karsto
