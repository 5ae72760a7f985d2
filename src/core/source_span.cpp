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

CompactSpan::CompactSpan(const SourceSpan& span) { assign(span); }

void CompactSpan::assign(const SourceSpan& span) {
    // The usual case first, on its own: a valid span within one file part, over a span
    // that holds no whole one.
    const int64_t length = int64_t{span.end.offset} - span.begin.offset;
    const int64_t lines = int64_t{span.end.line} - span.begin.line;
    const bool compact = span.valid && span.end.file == span.begin.file &&
                         length == int64_t{span.end.inputOffset} - span.begin.inputOffset &&
                         int64_t{span.begin.inputOffset} - span.begin.offset == span.begin.file.partShift() &&
                         length >= INT32_MIN && length <= INT32_MAX && lines >= 0 && lines < (1 << kLinesBits) &&
                         span.end.column >= 0 && span.end.column < (1 << kColumnBits);
    if (!compact || (flags() & kWhole) != 0) {
        assignRest(span, compact);
        return;
    }
    SharedString::Block* const kept = SharedString::heldBlock(span.begin.file); // before ours goes
    releaseBlock();
    setRef(kept);
    beginLine_ = span.begin.line;
    beginColumn_ = span.begin.column;
    beginOffset_ = span.begin.offset;
    length_ = static_cast<int32_t>(length);
    const uint32_t flags =
        kValid | (span.begin.scrambled ? kBeginScrambled : 0) | (span.end.scrambled ? kEndScrambled : 0);
    end_ = static_cast<uint32_t>(span.end.column) | static_cast<uint32_t>(lines) << kColumnBits | flags << kFlagsShift;
}

void CompactSpan::assignRest(const SourceSpan& span, bool compact) {
    if ((flags() & kWhole) != 0) {
        delete whole(); // span is never it: expand gives a copy
        setRef(nullptr);
    }
    end_ = 0;
    if (compact) {
        assign(span); // holds no whole span now
        return;
    }
    releaseBlock();
    beginLine_ = beginColumn_ = beginOffset_ = length_ = 0;
    if (!span.valid) return;
    setRef(new SourceSpan(span));
    end_ = uint32_t{kWhole} << kFlagsShift;
}

void CompactSpan::copyWhole(const CompactSpan& other) { setRef(new SourceSpan(*other.whole())); }

CompactSpan CompactSpan::keptWholeOnLine(const SharedString& file, int32_t line, int32_t column, int32_t offset,
                                         int32_t inputOffset, int32_t length, bool scrambled) {
    SourceSpan whole;
    whole.valid = true;
    whole.begin = SourcePosition{file, line, column, offset, inputOffset, scrambled};
    whole.end = whole.begin;
    whole.end.column = static_cast<int32_t>(int64_t{column} + length);
    whole.end.offset += length;
    whole.end.inputOffset += length;
    return CompactSpan(whole); // kept whole, as assign keeps it
}

CompactSpan::CompactSpan(CompactSpan&& other) noexcept { *this = std::move(other); }

void CompactSpan::takeFields(const CompactSpan& other, void* held) noexcept {
    if ((flags() & kWhole) != 0)
        delete whole();
    else
        releaseBlock();
    setRef(held);
    beginLine_ = other.beginLine_;
    beginColumn_ = other.beginColumn_;
    beginOffset_ = other.beginOffset_;
    length_ = other.length_;
    end_ = other.end_;
}

CompactSpan& CompactSpan::operator=(CompactSpan&& other) noexcept {
    if (this == &other) return *this;
    takeFields(other, other.ref());
    other.setRef(nullptr); // what it referred to is ours now
    other.end_ = 0;
    return *this;
}

CompactSpan& CompactSpan::assignWhole(const CompactSpan& other) {
    if (this == &other) return *this;
    // Only a whole span is allocated, and first: a failure leaves this as it was. Any
    // other takes plain fields and a shared name, without a copy on the way.
    takeFields(other, (other.flags() & kWhole) != 0 ? static_cast<void*>(new SourceSpan(*other.whole()))
                                                     : static_cast<void*>(SharedString::retained(other.block())));
    return *this;
}

SourceSpan CompactSpan::expand() const {
    const uint8_t flags = this->flags();
    if ((flags & kWhole) != 0) return *whole();
    if ((flags & kValid) == 0) return SourceSpan();
    // Filled in place: no position is copied and dropped on the way.
    SourceSpan span;
    span.valid = true;
    SharedString::Block* const block = this->block();
    span.begin.file.block_ = SharedString::retained(block); // both names are still empty
    span.end.file.block_ = SharedString::retained(block);
    span.begin.line = beginLine_;
    span.begin.column = beginColumn_;
    span.begin.offset = beginOffset_;
    span.begin.inputOffset = beginOffset_ + (block != nullptr ? block->partShift : 0);
    span.begin.scrambled = (flags & kBeginScrambled) != 0;
    span.end.line = beginLine_ + static_cast<int32_t>((end_ >> kColumnBits) & ((1u << kLinesBits) - 1));
    span.end.column = static_cast<int32_t>(end_ & ((1u << kColumnBits) - 1));
    span.end.offset = beginOffset_ + length_;
    span.end.inputOffset = span.begin.inputOffset + length_;
    span.end.scrambled = (flags & kEndScrambled) != 0;
    return span;
}

} // namespace Karsto
