#pragma once
// The names in a directory, sorted: what a run or a save left there, compared whole so
// that a file left beside the expected ones shows.

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace Karsto::test {

inline std::vector<std::string> namesIn(const std::filesystem::path& directory) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(directory))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace Karsto::test
