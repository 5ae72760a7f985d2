#pragma once
// A point in a source text and a stretch between two such points. Both are plain
// values: every holder (instruction, token, exception, NC command) owns its copy. The
// file name is shared between copies, since spans are copied far more often than made.

#include <cstdint>
#include <cstring>
#include <string>

#include "core/shared_string.h"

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

// A SourceSpan in 28 bytes instead of 72, for holders that keep millions of them (the
// instructions of a large program): one file name, which also tells how far its file part
// lies into the input (SharedString::partShift), and the end as a line a few lines on, a
// column and one length by which both offsets advance, as they do within one file part.
// Any other span is kept whole on the heap. expand gives back exactly the span it was
// made from.
class CompactSpan {
public:
    CompactSpan() = default;
    explicit CompactSpan(const SourceSpan& span);
    // Copies are inline for the compact form, which holds nothing of its own but the
    // shared name: items are cloned and given a span in the millions.
    CompactSpan(const CompactSpan& other)
        : beginLine_(other.beginLine_),
          beginColumn_(other.beginColumn_),
          beginOffset_(other.beginOffset_),
          length_(other.length_),
          end_(other.end_) {
        if ((flags() & kWhole) != 0)
            copyWhole(other);
        else
            setRef(SharedString::retained(other.block()));
    }
    CompactSpan(CompactSpan&& other) noexcept;
    CompactSpan& operator=(const CompactSpan& other) {
        if (((flags() | other.flags()) & kWhole) != 0) return assignWhole(other);
        // Taken before ours goes: it may be the same.
        SharedString::Block* const kept = SharedString::retained(other.block());
        releaseBlock();
        setRef(kept);
        beginLine_ = other.beginLine_;
        beginColumn_ = other.beginColumn_;
        beginOffset_ = other.beginOffset_;
        length_ = other.length_;
        end_ = other.end_;
        return *this;
    }
    CompactSpan& operator=(CompactSpan&& other) noexcept;
    // Inline: items and the spans made for one word go in the millions.
    ~CompactSpan() {
        if ((flags() & kWhole) != 0)
            delete whole();
        else
            releaseBlock();
    }

    // Makes this the compact form of span, in place.
    void assign(const SourceSpan& span);
    // The compact form of the span of length bytes (at least 0) on one line of one file
    // part, from the position of the other fields: the same as assign makes of that span,
    // without the span.
    // Inline: the spans of a line's words and operations are made this way in the millions.
    static CompactSpan onLine(const SharedString& file, int32_t line, int32_t column, int32_t offset,
                              int32_t inputOffset, int32_t length, bool scrambled) {
        const int64_t endColumn = int64_t{column} + length;
        if (endColumn < 0 || endColumn >= (1 << kColumnBits) || int64_t{inputOffset} - offset != file.partShift())
            [[unlikely]]
            return keptWholeOnLine(file, line, column, offset, inputOffset, length, scrambled);
        // Built in place: the name is taken once, into the span returned.
        const uint32_t flags = kValid | (scrambled ? kBeginScrambled | kEndScrambled : 0);
        return CompactSpan(SharedString::heldBlock(file), line, column, offset, length,
                           static_cast<uint32_t>(endColumn) | flags << kFlagsShift);
    }
    SourceSpan expand() const;
    bool valid() const { return (flags() & (kValid | kWhole)) != 0; } // a whole span is a valid one

private:
    enum : uint8_t { kValid = 1, kBeginScrambled = 2, kEndScrambled = 4, kWhole = 8 };
    // The end's column, its line's distance from the begin's and the flags share one
    // word: the column in the low bits, the flags in the top four.
    static constexpr unsigned kColumnBits = 20;
    static constexpr unsigned kLinesBits = 8;
    static constexpr unsigned kFlagsShift = kColumnBits + kLinesBits;
    static_assert(kFlagsShift + 4 == 32);

    // A compact span from its fields, holding the reference to the name's block given.
    CompactSpan(SharedString::Block* block, int32_t beginLine, int32_t beginColumn, int32_t beginOffset,
                int32_t length, uint32_t end)
        : beginLine_(beginLine), beginColumn_(beginColumn), beginOffset_(beginOffset), length_(length), end_(end) {
        setRef(block);
    }
    // onLine's span that is not compact.
    static CompactSpan keptWholeOnLine(const SharedString& file, int32_t line, int32_t column, int32_t offset,
                                       int32_t inputOffset, int32_t length, bool scrambled);

    uint8_t flags() const { return static_cast<uint8_t>(end_ >> kFlagsShift); }
    // The pointer in ref_: the name's block, or the span kept whole.
    void* ref() const {
        void* pointer = nullptr;
        std::memcpy(&pointer, ref_, sizeof pointer);
        return pointer;
    }
    void setRef(void* pointer) { std::memcpy(ref_, &pointer, sizeof pointer); }
    SharedString::Block* block() const { return static_cast<SharedString::Block*>(ref()); }
    SourceSpan* whole() const { return static_cast<SourceSpan*>(ref()); }
    // Drops this compact span's reference to its name (none held after it).
    void releaseBlock() {
        SharedString::drop(block());
        setRef(nullptr);
    }
    // assign's other cases: an invalid span, one kept whole, or any span over a whole one
    // (compact tells which span it is).
    void assignRest(const SourceSpan& span, bool compact);
    // Frees what this span holds (its name or its whole span) and takes other's fields,
    // with `held` standing for what other refers to: a reference to its name already
    // held, or its whole span.
    void takeFields(const CompactSpan& other, void* held) noexcept;
    // The copies where either side is a whole span: the copy constructor's, which takes
    // a copy of other's, and the assignment's.
    void copyWhole(const CompactSpan& other);
    CompactSpan& assignWhole(const CompactSpan& other);

    // The pointer in two halves: the span needs an alignment of 4 bytes only, so that it
    // packs right after the 12 bytes of an instruction's header.
    uint32_t ref_[2] = {0, 0};
    int32_t beginLine_ = 0;
    int32_t beginColumn_ = 0;
    int32_t beginOffset_ = 0;
    int32_t length_ = 0;
    uint32_t end_ = 0; // the end's column, its line less the begin's, the flags
};
static_assert(sizeof(CompactSpan) == 28 && alignof(CompactSpan) == 4);

} // namespace Karsto
