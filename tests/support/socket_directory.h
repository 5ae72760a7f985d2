#pragma once
// A fresh directory for a test's Unix-domain sockets, removed with everything in it.
// A socket's path holds at most 107 bytes (sun_path, 108 with its terminating NUL), and
// $TMPDIR may be long (a CI job's or a sandbox's own directory): the directory goes into
// the temporary directory only while its path leaves room for the names the tests give
// below it, else into /tmp.

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>

#include "support/temporary_directory.h"

namespace Karsto::test {

class SocketDirectory : public TemporaryDirectory {
public:
    // The longest path the directory may have: 107 bytes less the longest name the tests
    // put below it, the router's default place in a user's directory
    // ("/vordash-4294967295/vordash-vek.sock", 36 bytes), and a spare for the others.
    static constexpr std::size_t kLongestPath = 60;

    SocketDirectory() : TemporaryDirectory(Made{madeWithRoom()}) {}

private:
    static std::filesystem::path madeWithRoom() {
        std::string refusals;
        std::error_code unavailable;
        const std::filesystem::path temp = std::filesystem::temp_directory_path(unavailable);
        for (const std::filesystem::path& base : {unavailable ? std::filesystem::path() : temp,
                                                  std::filesystem::path("/tmp")}) {
            if (base.empty()) continue;
            const std::string pattern = directoryPattern(base, "vd-");
            if (pattern.size() > kLongestPath) {
                refusals += " '" + pattern + "' is longer than " + std::to_string(kLongestPath) + " bytes;";
                continue;
            }
            std::filesystem::path made = makeDirectory(pattern);
            if (!made.empty()) return made;
            refusals += " '" + pattern + "': " + std::strerror(errno) + ";";
        }
        // Thrown, not just reported: a test must not go on to put its sockets at relative paths.
        throw std::runtime_error("no directory for sockets:" + refusals);
    }
};

} // namespace Karsto::test
