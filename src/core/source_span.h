#pragma once
// A point in a source text and a stretch between two such points. Both are plain
// values: every holder (instruction, token, exception, NC command) owns its copy. The
// file name is shared between copies, since spans are copied far more often than made.

#include <cstdint>
#include <cstring>
#include <string>
#include <utility>

#include "core/shared_string.h"
#include "core/source_lines.h"

namespace Karsto {

struct SourcePosition {
    SharedString file;       // name as requested (main path, dir + quoted name, or <name>)
    int32_t line = 0;        // from 1
    int32_t column = 0;      // from 1, counts bytes; a tab is one
    int32_t offset = 0;      // byte offset in that file's (unscrambled) text
    int32_t inputOffset = 0; // byte offset in the include-expanded input text
    bool scrambled = false;  // the file was a scrambled source: never show its text

    bool operator==(const SourcePosition&) const = default;
};

class SourceSpan {
public:
    SourceSpan() = default;
    SourceSpan(const SourcePosition& from, const SourcePosition& to)
        : valid(true), begin(from), end(to) {}

    // "?" when not valid; else "file: l.c-l.c", the end file named only when it differs.
    std::string toString() const;
    // The same stretch; all spans that are not valid are the same.
    bool operator==(const SourceSpan& other) const {
        return valid == other.valid && (!valid || (begin == other.begin && end == other.end));
    }

    bool valid = false;
    SourcePosition begin;
    SourcePosition end;
};

// A SourceSpan in 12 bytes instead of 72, for holders that keep millions of them (the
// instructions of a large program): the number of the line table of the input the span
// lies in (SourceLines), the begin's offset in the input and the length, both ends'
// positions found again in the table. The end is either the position the table gives
// for its offset or the begin's line a length further on (a span that takes in its line
// end). Only a span whose positions the table gives exactly is made compact; any other
// is kept whole on the heap. expand gives back exactly the span it was made from.
class CompactSpan {
public:
    CompactSpan() = default;
    explicit CompactSpan(const SourceSpan& span);
    // Copies are inline for the compact form, which holds nothing of its own but a
    // reference to its table: items are cloned and given a span in the millions.
    CompactSpan(const CompactSpan& other) : words_{other.words_[0], other.words_[1]}, length_(other.length_) {
        if ((flags() & kWhole) != 0)
            copyWhole(other);
        else if (table() != 0)
            SourceLines::retain(table());
    }
    CompactSpan(CompactSpan&& other) noexcept
        : words_{std::exchange(other.words_[0], 0), std::exchange(other.words_[1], 0)},
          length_(std::exchange(other.length_, 0)) {}
    CompactSpan& operator=(const CompactSpan& other) {
        if (((flags() | other.flags()) & kWhole) != 0) return assignWhole(other);
        // Taken before ours goes: it may be the same.
        if (other.table() != 0) SourceLines::retain(other.table());
        releaseTable();
        words_[0] = other.words_[0];
        words_[1] = other.words_[1];
        length_ = other.length_;
        return *this;
    }
    CompactSpan& operator=(CompactSpan&& other) noexcept;
    // Inline: items and the spans made for one word go in the millions.
    ~CompactSpan() {
        if ((flags() & kWhole) != 0)
            delete whole();
        else
            releaseTable();
    }

    // Makes this the compact form of span, in place.
    void assign(const SourceSpan& span);
    // The span of length bytes (at least 0) on one line of one file part, from the
    // position of the other fields: the same as assign makes of that span, without the
    // span.
    static CompactSpan onLine(const SharedString& file, int32_t line, int32_t column, int32_t offset,
                              int32_t inputOffset, int32_t length, bool scrambled);
    SourceSpan expand() const;
    bool valid() const { return (flags() & (kValid | kWhole)) != 0; } // a whole span is a valid one

private:
    enum : uint8_t { kValid = 1, kWhole = 2, kEndOnLine = 4 };
    // The length in the low bits, the flags in the top three.
    static constexpr unsigned kFlagsShift = 29;
    static constexpr uint32_t kLengthMask = (uint32_t{1} << kFlagsShift) - 1;

    CompactSpan(uint32_t table, int32_t begin, uint32_t length)
        : words_{table, static_cast<uint32_t>(begin)}, length_(length) {}
    // The fields of span's compact form, where it has one: its table's number and its
    // length with the flags.
    static bool compactFields(const SourceSpan& span, uint32_t& number, uint32_t& length);
    // onLine's span that is not compact.
    static CompactSpan keptWholeOnLine(const SharedString& file, int32_t line, int32_t column, int32_t offset,
                                       int32_t inputOffset, int32_t length, bool scrambled);

    uint8_t flags() const { return static_cast<uint8_t>(length_ >> kFlagsShift); }
    uint32_t length() const { return length_ & kLengthMask; }
    // The table's number, 0 for none; the begin's input offset.
    uint32_t table() const { return words_[0]; }
    int32_t begin() const { return static_cast<int32_t>(words_[1]); }
    // The span kept whole: its pointer in both words.
    SourceSpan* whole() const {
        SourceSpan* pointer = nullptr;
        std::memcpy(&pointer, words_, sizeof pointer);
        return pointer;
    }
    void setWhole(SourceSpan* pointer) { std::memcpy(words_, &pointer, sizeof pointer); }
    // Drops this compact span's reference to its table (none held after it).
    void releaseTable() {
        if (words_[0] != 0) SourceLines::release(std::exchange(words_[0], 0));
    }
    // Frees what this span holds (its table or its whole span) and takes other's fields,
    // with `held` a copy of other's whole span, or null where other is compact and a
    // reference to its table is already held.
    void takeFields(const CompactSpan& other, SourceSpan* held) noexcept;
    // The copies where either side is a whole span: the copy constructor's, which takes
    // a copy of other's, and the assignment's.
    void copyWhole(const CompactSpan& other);
    CompactSpan& assignWhole(const CompactSpan& other);

    // The table's number and the begin's input offset, or the pointer to the span kept
    // whole: the span needs an alignment of 4 bytes only, so that it packs right after
    // the 12 bytes of an instruction's header.
    uint32_t words_[2] = {0, 0};
    uint32_t length_ = 0; // the length, and the flags in the top bits
};
static_assert(sizeof(CompactSpan) == 12 && alignof(CompactSpan) == 4);
static_assert(sizeof(SourceSpan*) == 2 * sizeof(uint32_t));

} // namespace Karsto
