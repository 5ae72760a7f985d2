#pragma once
// What every syntax error's text must be, whatever the input: one line, however the
// offending token was written, and a list of expected tokens that names each token
// once. Shared by the parser's tests and its fuzz target.

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

namespace Karsto {

// The list of expected tokens of a syntax error's message ("a, b or c"), empty for none.
inline std::string_view expectedList(std::string_view message) {
    constexpr std::string_view marker = "'. Expected ";
    // The last one: the offending token's text may hold the marker itself.
    const size_t at = message.rfind(marker);
    return at == std::string_view::npos ? std::string_view() : message.substr(at + marker.size());
}

// What is wrong with the text of a syntax error (its what()); empty when nothing is.
inline std::string syntaxMessageFault(std::string_view text) {
    const auto raw = std::find_if(text.begin(), text.end(), [](char c) {
        return static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) == 0x7F;
    });
    if (raw != text.end()) return "a raw control character";
    // The names, split at ", " and at the last " or " (no display name holds either).
    std::string_view rest = expectedList(text);
    std::vector<std::string_view> names;
    if (const size_t last = rest.rfind(" or "); last != std::string_view::npos) {
        names.push_back(rest.substr(last + 4));
        rest = rest.substr(0, last);
    }
    for (size_t at = 0; !rest.empty();) {
        const size_t comma = rest.find(", ", at);
        names.push_back(rest.substr(at, comma - at));
        if (comma == std::string_view::npos) break;
        at = comma + 2;
    }
    std::sort(names.begin(), names.end());
    const auto twice = std::adjacent_find(names.begin(), names.end());
    return twice == names.end() ? std::string() : std::string(*twice) + " named twice";
}

} // namespace Karsto
