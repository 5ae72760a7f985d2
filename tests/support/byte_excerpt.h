#pragma once
// Byte strings too large to print whole in a failure (a preview page runs to megabytes,
// a run's output to a million lines): a mismatch reports both sizes, the first offset at
// which they differ and the bytes of each around it; a text streamed after an assertion
// is cut to its head and its tail. Either way a failure's message stays within a few
// kilobytes, whatever the run wrote.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>

namespace Karsto::test {

// Bytes shown before and after the first difference.
inline constexpr size_t kExcerptBytes = 200;
// Bytes shown of the head and of the tail of a long text (a log: its last lines tell most).
inline constexpr size_t kExcerptHead = 1000;
inline constexpr size_t kExcerptTail = 3000;

// The bytes quoted, line ends, tabs, quotes and every byte that is no printable ASCII
// escaped, so that a difference in them shows.
inline std::string quotedBytes(std::string_view bytes) {
    std::string text = "\"";
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        switch (byte) {
        case '\n': text += "\\n"; break;
        case '\t': text += "\\t"; break;
        case '\r': text += "\\r"; break;
        case '"': text += "\\\""; break;
        case '\\': text += "\\\\"; break;
        default:
            if (byte >= 0x20 && byte < 0x7F) {
                text += c;
            } else {
                char escaped[5];
                std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
                text += escaped;
            }
        }
    }
    return text + "\"";
}

// The bytes at [from, to) of the text, quoted, with the count of bytes left out before and
// after them.
inline std::string quotedRange(std::string_view text, size_t from, size_t to) {
    from = std::min(from, text.size());
    to = std::clamp(to, from, text.size());
    std::string shown;
    if (from > 0) shown += "[" + std::to_string(from) + " bytes before] ";
    shown += quotedBytes(text.substr(from, to - from));
    if (to < text.size()) shown += " [" + std::to_string(text.size() - to) + " bytes after]";
    return shown;
}

// The text as it is where it is short; else its head and its tail around the count of
// bytes left out.
inline std::string excerpt(std::string_view text) {
    if (text.size() <= kExcerptHead + kExcerptTail) return std::string(text);
    return std::string(text.substr(0, kExcerptHead)) + "\n[... " +
           std::to_string(text.size() - kExcerptHead - kExcerptTail) + " bytes left out ...]\n" +
           std::string(text.substr(text.size() - kExcerptTail));
}

// Whether actual holds exactly the bytes of expected. A mismatch tells both sizes and the
// first offset at which they differ (the shorter one's end where one begins the other),
// with kExcerptBytes of each before and after it.
inline ::testing::AssertionResult sameBytes(std::string_view actual, std::string_view expected) {
    if (actual == expected) return ::testing::AssertionSuccess();
    const size_t common = std::min(actual.size(), expected.size());
    size_t at = 0;
    while (at < common && actual[at] == expected[at]) ++at;
    const size_t from = at > kExcerptBytes ? at - kExcerptBytes : 0;
    return ::testing::AssertionFailure()
           << "the bytes differ: " << actual.size() << " bytes where " << expected.size()
           << " were expected, the first difference at offset " << at << "\n  actual:   "
           << quotedRange(actual, from, at + kExcerptBytes) << "\n  expected: "
           << quotedRange(expected, from, at + kExcerptBytes);
}

} // namespace Karsto::test
