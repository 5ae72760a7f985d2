#pragma once
// A fresh directory for the tool-data files of one test, removed afterwards, and the
// texts of tool-data files.

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "support/directory_names.h"

namespace Karsto::test {

class ToolDir {
public:
    ToolDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "vdtoolXXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed";
        root_ = pattern;
    }
    ~ToolDir() {
        std::error_code error;
        std::filesystem::remove_all(root_, error);
    }
    ToolDir(const ToolDir&) = delete;
    ToolDir& operator=(const ToolDir&) = delete;

    std::string path(const std::string& name) const { return (root_ / name).string(); }

    std::string write(const std::string& name, std::string_view content) const {
        std::ofstream out(root_ / name, std::ios::binary);
        out.write(content.data(), static_cast<std::streamsize>(content.size()));
        return path(name);
    }

    static std::string read(const std::string& file) {
        std::ifstream in(file, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    const std::filesystem::path& root() const { return root_; }

    // The names in the directory (or one below it), sorted: what the saves left there.
    std::vector<std::string> names(const std::string& below = "") const { return namesIn(root_ / below); }

private:
    std::filesystem::path root_;
};

// A save's message with the part of its temporary file's name that each save makes anew
// (".<process>-<six letters or digits>.tmp") written as ".<own>.tmp".
inline std::string withOwnTemporaryName(const std::string& message) {
    static const std::regex own(R"(\.[0-9]+-[0-9a-z]{6}\.tmp')");
    return std::regex_replace(message, own, ".<own>.tmp'");
}

// The line of a zero tool.
inline constexpr std::string_view kZeroToolLine = "0;0;0;0;0;0;0;0;0;0;0;0;0;0;0;0;\n";

// lines zero-tool lines, with the given lines replacing some (1-based, already ended).
template <class Map>
std::string toolFile(int lines, const Map& replaced) {
    std::string text;
    for (int n = 1; n <= lines; ++n) {
        auto found = replaced.find(n);
        text += found != replaced.end() ? std::string(found->second) : std::string(kZeroToolLine);
    }
    return text;
}

// Something that stands under a data file's name but cannot be read by this process, and
// the system's reason a load names.
struct UnreadableEntry {
    const char* name;
    std::function<void(const ToolDir&, const std::string& file)> place;
    const char* reason;
};

// A link whose target is gone (as one on a medium that is offline), a link to itself, and,
// unless the process is root, who may read any file, a file of mode 0000.
inline std::vector<UnreadableEntry> unreadableEntries() {
    std::vector<UnreadableEntry> entries = {
        {"a link whose target is gone",
         [](const ToolDir& dir, const std::string& file) {
             std::filesystem::create_symlink(dir.path("offline/data.bin"), file);
         },
         "No such file or directory"},
        {"a link to itself",
         [](const ToolDir&, const std::string& file) { std::filesystem::create_symlink(file, file); },
         "Too many levels of symbolic links"},
    };
    if (::geteuid() != 0) {
        entries.push_back({"a file the process may not read",
                           [](const ToolDir&, const std::string& file) {
                               std::ofstream(file) << "data\n";
                               ASSERT_EQ(::chmod(file.c_str(), 0), 0);
                           },
                           "Permission denied"});
    }
    return entries;
}

} // namespace Karsto::test
