#pragma once
// A fresh directory for a test's files, removed with everything in it. Thrown, not just
// reported, when it cannot be made: a test must not go on to put its files elsewhere.

#include <stdlib.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>

namespace Karsto::test {

// The pattern of a fresh directory "<prefix>XXXXXX" in base, absolute since children
// running in other working directories get the paths.
inline std::string directoryPattern(const std::filesystem::path& base, const std::string& prefix) {
    return std::filesystem::absolute(base / prefix).string() + "XXXXXX";
}

// mkdtemp on the pattern: the directory made, or an empty path with errno.
inline std::filesystem::path makeDirectory(std::string pattern) {
    if (::mkdtemp(pattern.data()) == nullptr) return {};
    return pattern;
}

class TemporaryDirectory {
public:
    // "<prefix>XXXXXX" in the temporary directory.
    explicit TemporaryDirectory(const std::string& prefix = "vd-")
        : path_(makeDirectory(directoryPattern(std::filesystem::temp_directory_path(), prefix))) {
        if (path_.empty()) throw std::runtime_error("no temporary directory: " + std::string(std::strerror(errno)));
    }
    ~TemporaryDirectory() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TemporaryDirectory(const TemporaryDirectory&) = delete;
    TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;

    const std::filesystem::path& path() const { return path_; }

protected:
    // Takes over a directory made by the caller (makeDirectory) as its own.
    struct Made {
        std::filesystem::path path;
    };
    explicit TemporaryDirectory(Made made) : path_(std::move(made.path)) {}

private:
    std::filesystem::path path_;
};

} // namespace Karsto::test
