#include "core/source_span.h"

#include <cstdint>
#include <utility>

namespace Karsto {

std::string SourceSpan::toString() const {
    if (!valid) return "?";
    std::string text;
    text.reserve(begin.file.size() + end.file.size() + 32);
    text += begin.file.str();
    text += ": ";
    text += std::to_string(begin.line);
    text += '.';
    text += std::to_string(begin.column);
    text += '-';
    if (end.file != begin.file) { // byte-wise, lengths included
        text += end.file.str();
        text += ": ";
    }
    text += std::to_string(end.line);
    text += '.';
    text += std::to_string(end.column);
    return text;
}

namespace {

// The entries found last for spans made and expanded one after another, mostly in one
// table: for their begins, and for their ends (the end of a statement's span lies lines
// after the begins of the instructions within it). Per thread, as the tables' holders
// are.
struct TableHints {
    const SourceLines* table = nullptr;
    size_t begin = 0;
    size_t end = 0;
};
constinit thread_local TableHints tableHints;

TableHints& hintsFor(const SourceLines* table) {
    if (tableHints.table != table) tableHints = TableHints{table, 0, 0};
    return tableHints;
}

// The longest span kept compact: its length has the bits below the flags.
constexpr int64_t kMostCompactLength = (int64_t{1} << 29) - 1;

} // namespace

CompactSpan::CompactSpan(const SourceSpan& span) { assign(span); }

// The compact form's table number and length with flags for span, where the table
// gives both of its ends exactly; else false.
bool CompactSpan::compactFields(const SourceSpan& span, uint32_t& number, uint32_t& length) {
    number = span.valid ? span.begin.file.lineTable() : 0;
    const SourceLines* table = number != 0 ? SourceLines::find(number) : nullptr;
    const int64_t stretch = int64_t{span.end.inputOffset} - span.begin.inputOffset;
    if (table == nullptr || stretch < 0 || stretch > kMostCompactLength) return false;
    TableHints& hints = hintsFor(table);
    const SourcePosition& b = span.begin;
    const SourcePosition& e = span.end;
    if (!table->gives(b, hints.begin)) return false;
    const bool onLine = e.file.isCopyOf(b.file) && e.line == b.line && e.column == b.column + stretch &&
                        e.offset == b.offset + stretch && e.scrambled == b.scrambled;
    if (!onLine && !table->gives(e, hints.end)) return false;
    length = static_cast<uint32_t>(stretch) | uint32_t{static_cast<uint8_t>(kValid | (onLine ? kEndOnLine : 0))}
                                                  << kFlagsShift;
    return true;
}

void CompactSpan::assign(const SourceSpan& span) {
    uint32_t number = 0;
    uint32_t length = 0;
    if ((flags() & kWhole) == 0 && compactFields(span, number, length)) [[likely]] {
        // In place: taken before ours goes, which may be the same table.
        SourceLines::retain(number);
        releaseTable();
        words_[0] = number;
        words_[1] = static_cast<uint32_t>(span.begin.inputOffset);
        length_ = length;
        return;
    }
    // Made first, then taken: span may be the expansion of this one's whole span.
    CompactSpan made;
    if (compactFields(span, number, length)) {
        SourceLines::retain(number);
        made = CompactSpan(number, span.begin.inputOffset, length);
    } else if (span.valid) {
        made.setWhole(new SourceSpan(span));
        made.length_ = uint32_t{kWhole} << kFlagsShift;
    }
    *this = std::move(made);
}

CompactSpan CompactSpan::onLine(const SharedString& file, int32_t line, int32_t column, int32_t offset,
                                int32_t inputOffset, int32_t length, bool scrambled) {
    const uint32_t number = file.lineTable();
    if (number != 0 && length >= 0 && length <= kMostCompactLength &&
        int64_t{column} + length <= INT32_MAX && int64_t{offset} + length <= INT32_MAX &&
        int64_t{inputOffset} + length <= INT32_MAX) [[likely]] {
        const SourceLines* table = SourceLines::find(number);
        const SourcePosition begin{file, line, column, offset, inputOffset, scrambled};
        if (table != nullptr && table->gives(begin, hintsFor(table).begin)) {
            SourceLines::retain(number);
            return CompactSpan(number, inputOffset,
                               static_cast<uint32_t>(length) | uint32_t{kValid | kEndOnLine} << kFlagsShift);
        }
    }
    return keptWholeOnLine(file, line, column, offset, inputOffset, length, scrambled);
}

void CompactSpan::copyWhole(const CompactSpan& other) { setWhole(new SourceSpan(*other.whole())); }

CompactSpan CompactSpan::keptWholeOnLine(const SharedString& file, int32_t line, int32_t column, int32_t offset,
                                         int32_t inputOffset, int32_t length, bool scrambled) {
    SourceSpan whole;
    whole.valid = true;
    whole.begin = SourcePosition{file, line, column, offset, inputOffset, scrambled};
    whole.end = whole.begin;
    whole.end.column = static_cast<int32_t>(int64_t{column} + length);
    whole.end.offset = static_cast<int32_t>(int64_t{offset} + length);
    whole.end.inputOffset = static_cast<int32_t>(int64_t{inputOffset} + length);
    return CompactSpan(whole);
}

void CompactSpan::takeFields(const CompactSpan& other, SourceSpan* held) noexcept {
    if ((flags() & kWhole) != 0)
        delete whole();
    else
        releaseTable();
    words_[0] = other.words_[0];
    words_[1] = other.words_[1];
    length_ = other.length_;
    if (held != nullptr) setWhole(held);
}

CompactSpan& CompactSpan::operator=(CompactSpan&& other) noexcept {
    if (this == &other) return *this;
    takeFields(other, nullptr); // other's table reference or whole span is ours now
    other.words_[0] = other.words_[1] = 0;
    other.length_ = 0;
    return *this;
}

CompactSpan& CompactSpan::assignWhole(const CompactSpan& other) {
    if (this == &other) return *this;
    // Only a whole span is allocated, and first: a failure leaves this as it was. Any
    // other takes plain fields and a reference to the table, without a copy on the way.
    SourceSpan* held = nullptr;
    if ((other.flags() & kWhole) != 0)
        held = new SourceSpan(*other.whole());
    else if (other.table() != 0)
        SourceLines::retain(other.table());
    takeFields(other, held);
    return *this;
}

SourceSpan CompactSpan::expand() const {
    const uint8_t flags = this->flags();
    if ((flags & kWhole) != 0) return *whole();
    if ((flags & kValid) == 0) return SourceSpan();
    const SourceLines* table = SourceLines::at(this->table());
    TableHints& hints = hintsFor(table);
    SourceSpan span; // filled in place: no position is copied and dropped on the way
    span.valid = true;
    table->fill(span.begin, begin(), hints.begin);
    const auto length = static_cast<int32_t>(this->length());
    if ((flags & kEndOnLine) != 0) {
        span.end = span.begin;
        span.end.column += length;
        span.end.offset += length;
        span.end.inputOffset += length;
    } else {
        table->fill(span.end, begin() + length, hints.end);
    }
    return span;
}

} // namespace Karsto
