#pragma once
// The reading of a plain G-code line (plain_gcode_line.h) with a sink of its own, for the
// readers in core that take each word as it is read. Only core's plain-line sources
// include it.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/plain_gcode_line.h"

namespace Karsto {

// What a byte can be in a plain line, one table lookup per byte: the lines are read twice
// (checked when compiled, parsed when run) by the million.
enum PlainClass : uint8_t {
    kPlainOther = 0,
    kPlainBlank = 1 << 0,     // blank or tab
    kPlainDigit = 1 << 1,
    kPlainLetter = 1 << 2,    // any letter
    kPlainAddress = 1 << 3,   // a letter that is an address alone: not Q or R
    kPlainNameGoesOn = 1 << 4, // after an address letter, makes it a name: a letter or "_"
    kPlainNumberGoesOn = 1 << 5, // after a number, makes it another token: "_", ".", "e"
    kPlainLineEnd = 1 << 6,   // CR or LF
    kPlainCommentOpen = 1 << 7, // may begin a comment: "(" or "/"
};

constexpr std::array<uint8_t, 256> plainClasses() {
    std::array<uint8_t, 256> classes{};
    classes[' '] = classes['\t'] = kPlainBlank;
    classes['\n'] = classes['\r'] = kPlainLineEnd;
    for (int c = '0'; c <= '9'; ++c) classes[static_cast<size_t>(c)] = kPlainDigit;
    for (int c = 'a'; c <= 'z'; ++c) {
        const bool address = c != 'q' && c != 'r';
        const auto bits = static_cast<uint8_t>(kPlainLetter | kPlainNameGoesOn | (address ? kPlainAddress : 0));
        classes[static_cast<size_t>(c)] = bits;
        classes[static_cast<size_t>(c - 'a' + 'A')] = bits;
    }
    classes['_'] = kPlainNameGoesOn | kPlainNumberGoesOn;
    classes['.'] = kPlainNumberGoesOn;
    classes['e'] |= kPlainNumberGoesOn;
    classes['E'] |= kPlainNumberGoesOn;
    classes['('] = classes['/'] = kPlainCommentOpen;
    return classes;
}

inline constexpr std::array<uint8_t, 256> kPlainClasses = plainClasses();

// The one reading of a plain line behind readPlainGcodeLine and checkPlainGcodeLine
// (their description holds for it); sink takes each word as it is read, skip the line's
// skip mark. For a reader that uses each word at once: the run of plain lines makes its
// items while the line is read.
template <class Sink>
size_t readPlainLine(std::string_view text, PlainLineSyntax syntax, PlainSkipMark& skip, Sink&& sink) {
    const char* const bytes = text.data();
    const size_t size = text.size();
    // Past the text's end reads as a line end.
    const auto classOf = [bytes, size](size_t at) {
        return at < size ? kPlainClasses[static_cast<unsigned char>(bytes[at])] : uint8_t{kPlainLineEnd};
    };
    size_t at = 0;
    const auto skipBlanks = [&] {
        while ((classOf(at) & kPlainBlank) != 0) ++at;
    };
    // Between words (and before the first and after the last) comments count as blanks.
    const auto skipGaps = [&] {
        while (true) {
            const uint8_t byteClass = classOf(at);
            if ((byteClass & (kPlainBlank | kPlainCommentOpen)) == 0) return; // mostly a word or the line end
            if ((byteClass & kPlainBlank) != 0) {
                ++at;
                continue;
            }
            if (!syntax.comments) return;
            const size_t comment = plainCommentLength(text.substr(at));
            if (comment == 0) return;
            at += comment;
        }
    };
    skipGaps();
    skip = PlainSkipMark{};
    skip.block = at;
    // "//" began a comment: a "/" here is a skip mark.
    if (syntax.skipMarks && at < size && bytes[at] == '/') {
        skip.marked = true;
        ++at;
        skipBlanks();
        skip.levelBegin = at;
        while ((classOf(at) & kPlainDigit) != 0) ++at;
        skip.levelEnd = at;
        if (skip.levelEnd > skip.levelBegin && (classOf(at) & kPlainNumberGoesOn) != 0) return std::string_view::npos;
        skipGaps();
        if ((classOf(at) & kPlainLineEnd) != 0) return std::string_view::npos; // a mark needs a word
    }
    while ((classOf(at) & kPlainLineEnd) == 0) {
        if ((classOf(at) & kPlainAddress) == 0) return std::string_view::npos;
        PlainGcodeWord word{at, 0, false, 0, 0};
        ++at;
        if ((classOf(at) & kPlainNameGoesOn) != 0) return std::string_view::npos;
        skipBlanks();
        if (syntax.assign && at < size && bytes[at] == '=') {
            ++at;
            skipBlanks();
        }
        if (at < size && bytes[at] == '-') {
            word.negated = true;
            word.minus = at;
            ++at;
            skipBlanks();
        }
        word.numberBegin = at;
        while ((classOf(at) & kPlainDigit) != 0) ++at;
        bool digit = at > word.numberBegin;
        if (at < size && bytes[at] == '.') {
            const size_t point = ++at;
            while ((classOf(at) & kPlainDigit) != 0) ++at;
            digit = digit || at > point;
        }
        if (!digit || (classOf(at) & kPlainNumberGoesOn) != 0) return std::string_view::npos;
        word.numberEnd = at;
        sink(word);
        skipGaps();
    }
    return at;
}

} // namespace Karsto
