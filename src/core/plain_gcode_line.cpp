#include "core/plain_gcode_line.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>

#include "core/gcode.h"
#include "core/plain_gcode_line_read.h"

namespace Karsto {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

constexpr int64_t kDecimal = 10;

} // namespace

bool readPlainInteger(std::string_view text, double& value) {
    if (text.empty() || text.size() > kPlainNumberLengthMax) return false;
    int64_t number = 0;
    for (const char c : text) {
        if (!isDigit(c)) return false;
        number = number * kDecimal + (c - '0');
    }
    value = static_cast<double>(number);
    return true;
}

// Digits m with k of them after the point stand for m / 10^k. While m and 10^k are both
// exact doubles (m up to 2^53, k up to 22), one division rounds that quotient correctly,
// as the literal parsers do; beyond, from_chars, which rounds correctly too.
constexpr uint64_t kExactMantissaMax = uint64_t{1} << 53;
constexpr std::array<double, 23> kExactPowersOfTen = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                                      1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                                      1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

bool readPlainFloat(std::string_view text, double& value) {
    if (text.size() > kPlainNumberLengthMax) return false;
    const char* at = text.data();
    const char* const end = at + text.size();
    uint64_t mantissa = 0; // at most 17 digits: no overflow
    const auto readDigits = [&] {
        const char* const first = at;
        for (; at < end && isDigit(*at); ++at) mantissa = mantissa * kDecimal + static_cast<uint64_t>(*at - '0');
        return static_cast<size_t>(at - first);
    };
    const size_t whole = readDigits();
    size_t decimals = 0; // digits after the point
    if (at < end) {
        if (*at != '.') return false;
        ++at;
        decimals = readDigits();
        if (at < end) return false;
    }
    if (whole + decimals == 0) return false;
    if (decimals == 0) { // a whole number: the conversion rounds it correctly
        value = static_cast<double>(mantissa);
        return true;
    }
    if (mantissa <= kExactMantissaMax && decimals < kExactPowersOfTen.size()) {
        value = static_cast<double>(mantissa) / kExactPowersOfTen[decimals];
        return true;
    }
    const std::from_chars_result read = std::from_chars(text.data(), end, value);
    return read.ec == std::errc() && read.ptr == end;
}

bool readPlainNumber(std::string_view text, double& value) { return readPlainFloat(text, value); }


namespace {

bool isLineEndByte(char c) { return (kPlainClasses[static_cast<unsigned char>(c)] & kPlainLineEnd) != 0; }

// The scanner's "(* ... *)" rule nests comments this deep; at the deepest level "(*" is
// text.
constexpr int kCommentDepthMax = 3;

// The length of the nested comment that the scanner's "(* ... *)" rule reads at text's
// start ("(*" there): 0 when the rule does not match, npos when its reading reaches a line
// end first (it might match across it). The rule reads one way only: inside, a run of
// "*" or of "(" goes with the byte after it; "*" runs before ")" close a level; "(" runs
// before "*" open one, above the deepest; every other byte, ")" and at the deepest level
// "(" too, is text.
size_t nestedCommentLength(std::string_view text) {
    const size_t size = text.size();
    size_t at = 2;
    int depth = 1;
    while (at < size) {
        const char c = text[at];
        if (isLineEndByte(c)) return std::string_view::npos;
        if (c != '*' && (c != '(' || depth == kCommentDepthMax)) {
            ++at;
            continue;
        }
        size_t runEnd = at;
        while (runEnd < size && text[runEnd] == c) ++runEnd;
        if (runEnd == size) return 0;
        const char after = text[runEnd];
        if (isLineEndByte(after)) return std::string_view::npos;
        if (c == '*' && after == ')') {
            if (--depth == 0) return runEnd + 1;
        } else if (c == '(' && after == '*') {
            ++depth;
        }
        at = runEnd + 1;
    }
    return 0;
}

} // namespace

size_t plainCommentLength(std::string_view text) {
    if (text.size() < 2) return 0;
    if (text[0] == '/') {
        if (text[1] != '/') return 0; // a skip mark
        size_t end = 2;
        while (end < text.size() && !isLineEndByte(text[end])) ++end;
        return end;
    }
    if (text[0] != '(') return 0;
    // Of the rules that read "(", the longest match wins: "(" to the first ")", or the
    // nested comment, which reaches at least as far when it matches.
    size_t paren = 0;
    for (size_t at = 1; at < text.size() && !isLineEndByte(text[at]); ++at) {
        if (text[at] == ')') {
            paren = at + 1;
            break;
        }
    }
    if (text[1] != '*') return paren;
    const size_t nested = nestedCommentLength(text);
    if (nested == std::string_view::npos) return 0;
    return std::max(nested, paren);
}

size_t plainGapBytes(std::string_view text) {
    size_t at = 0;
    while (at < text.size()) {
        const uint8_t byteClass = kPlainClasses[static_cast<unsigned char>(text[at])];
        if ((byteClass & (kPlainBlank | kPlainLineEnd)) != 0) {
            ++at;
            continue;
        }
        const size_t comment = (byteClass & kPlainCommentOpen) != 0 ? plainCommentLength(text.substr(at)) : 0;
        if (comment == 0) break;
        at += comment;
    }
    return at;
}

size_t readPlainGcodeLine(std::string_view text, PlainLineSyntax syntax, std::vector<PlainGcodeWord>& words,
                          PlainSkipMark& skip) {
    words.clear();
    return readPlainLine(text, syntax, skip, [&words](const PlainGcodeWord& word) { words.push_back(word); });
}

size_t checkPlainGcodeLine(std::string_view text, PlainLineCheck& check) {
    PlainSkipMark skip;
    size_t words = 0; // counted in registers, not through check
    size_t longestNumber = 0;
    const size_t length = readPlainLine(text, kPlainSourceLine, skip, [&words, &longestNumber](const PlainGcodeWord& word) {
        ++words;
        longestNumber = std::max(longestNumber, word.numberEnd - word.numberBegin);
    });
    check.words = words;
    check.longestNumber = std::max(longestNumber, skip.levelEnd - skip.levelBegin);
    check.blockBegin = words == 0 ? length : skip.block;
    return length;
}

bool readPlainGcodeWords(std::string_view line, PlainLineSyntax syntax, std::vector<PlainGcodeWord>& words) {
    PlainSkipMark skip;
    return readPlainGcodeLine(line, syntax, words, skip) == line.size();
}

int32_t PlainSkipMark::level(std::string_view line) const {
    if (!marked) return -1;
    return levelEnd == levelBegin ? 0 : GCode::skipLevelOf(line.substr(levelBegin, levelEnd - levelBegin));
}

} // namespace Karsto
