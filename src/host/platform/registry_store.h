#pragma once
// A small registry of our own for the program's parameters: keys under the local
// machine hive with named values of a type and raw bytes, answering with the Windows
// error numbers that callers log.
//
// On disk: a root directory (VORDASH_REGISTRY_DIR, else $XDG_STATE_HOME/vordash/registry,
// else ~/.local/state/vordash/registry) holds the hive directory "HKLM"; a key path is
// split at '\' into directories, and the values of the key "A\B" are one file "A/B.key"
// (registry_file.h tells its form); the key's subkeys are in the directory "A/B". A save
// writes the whole file through the one saver (FileSaver) and puts it in place with one
// rename in the key's parent directory, so whoever may write that directory may save,
// and a reader of the file gets one whole set that some save stored, without a lock: of
// two saves at once, the one renamed last stands. A save never touches the subkeys.
//
// Earlier versions kept a key as the directory "A/B" with one file "<name>.val" per value
// (the type in 4 bytes little-endian, then the bytes). Such a key loads as before; the
// first save stores the file and only then removes those value files where nobody else
// may rename in the parent, and where the directory lets it; the file is in force from
// its rename, whatever is left beside it. Lock files and hidden sets that earlier versions
// left beside a key (".B.lock", ".B.<process>-<n>.tmp", ".B.<process>-<n>.old") are
// neither read nor removed.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "host/platform/registry_file.h"

namespace Karsto {

// The error numbers of the registry functions, as logged ("Error opening registry key (2)").
enum class RegistryStatus : int32_t {
    success = 0,
    notFound = 2,      // no such key or value
    accessDenied = 5,  // no permission
    failure = 31,      // any other failure, also a malformed key path
    moreData = 234,    // the value is longer than the caller's buffer
    corrupt = 1009,    // the key's file is damaged, or no key file of this store
};

// An open key: every value it holds was read when it was opened, from one set. close
// reports its status as the registry's close does and makes the key unusable.
class RegistryKey {
public:
    bool isOpen() const { return open_; }

    // Reads a value into data. On success size is the number of bytes stored; when the
    // value is longer than data, moreData with size set to the value's length and data
    // unchanged. type receives the value's type on success and on moreData.
    RegistryStatus queryValue(const std::string& name, uint32_t& type, std::span<unsigned char> data,
                              uint32_t& size) const;
    // failure when the key is not open.
    RegistryStatus close();

    // One value as the open read it: a value file of an earlier version may fail to read,
    // or be longer than a load keeps (`length` then tells its size, its bytes are not held).
    struct Entry {
        RegistryValue value;
        RegistryStatus status = RegistryStatus::success;
        uint64_t length = 0;
        bool held = true;
    };

private:
    friend class RegistryStore;

    std::vector<Entry> entries_;
    bool open_ = false;
};

// What a replaceKey that failed was doing.
enum class RegistryReplaceStep : int32_t {
    createKey = 1,  // making the key's parents or the new file
    setValue = 2,   // writing the values into the new file and syncing it
    replaceKey = 3, // putting the new file in place of the old one, and syncing that
};

// How a replaceKey failed: the step, the system's error number and what failed in words,
// with the system's reason ("write of a temporary file in '...' failed: No space left on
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

    // The largest key file a load reads and a save writes: every option at its longest
    // fits many times over, and nothing read from a damaged file can take more.
    static constexpr size_t kMaxKeyFileBytes = size_t{16} << 20;

    // The store at the root the environment names (see the top of this file).
    static RegistryStore fromEnvironment();

    const std::filesystem::path& root() const { return root_; }

    // Opens an existing key and reads all its values at once. notFound when it does not
    // exist; corrupt when its file is damaged, too large, no regular file or no key file
    // of this store, with `why` naming the file and the fault on one line; nothing is read
    // from such a file.
    RegistryStatus openKey(const std::string& path, RegistryKey& key, std::string& why) const;
    // Replaces the key's values as a whole by these (each name at most once), creating the
    // key's parents where they are missing; its subkeys stay. Until the new file is
    // complete and synced the old set stays as it was; a save that fails, or that a signal
    // ends, leaves it. On failure `failure` says what failed and why.
    RegistryStatus replaceKey(const std::string& path, std::span<const RegistryValue> values,
                              RegistryReplaceFailure& failure) const;

private:
    // Where a key lives: the directory its file is in and its own name there; failure for
    // a path with an empty, "." or ".." part, a '/' or NUL, or a part that ends in ".key".
    RegistryStatus locate(const std::string& path, std::filesystem::path& parent, std::string& name) const;

    std::filesystem::path root_;
};

} // namespace Karsto
