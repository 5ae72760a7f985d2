#include "core/source_lines.h"

#include <algorithm>
#include <mutex>
#include <new>
#include <stdexcept>

#include "core/aligned_block.h"
#include "core/source_span.h"

namespace Karsto {

std::atomic<std::atomic<SourceLines*>*> SourceLines::chunks_[SourceLines::kChunks];

namespace {

// The numbers handed out so far; 0 is never one.
std::mutex numbersMutex;
uint64_t nextNumber = 1;

} // namespace

SourceLines* SourceLines::make() {
    auto* table = new SourceLines();
    try {
        giveNumber(table);
    } catch (...) {
        delete table;
        throw;
    }
    return table;
}

SourceLines* SourceLines::copy() const {
    SourceLines* table = make();
    try {
        table->keys_ = keys_;
        table->runs_ = runs_;
        table->files = files;
    } catch (...) {
        destroy(table);
        throw;
    }
    return table;
}

void SourceLines::giveNumber(SourceLines* table) {
    const std::lock_guard<std::mutex> lock(numbersMutex);
    if (nextNumber > UINT32_MAX) throw std::length_error("source lines: too many inputs read");
    const auto number = static_cast<uint32_t>(nextNumber);
    std::atomic<std::atomic<SourceLines*>*>& chunk = chunks_[number >> kChunkBits];
    std::atomic<SourceLines*>* entries = chunk.load(std::memory_order_relaxed);
    if (entries == nullptr) {
        entries = new std::atomic<SourceLines*>[size_t{kChunkMask} + 1];
        for (size_t k = 0; k <= kChunkMask; ++k) entries[k].store(nullptr, std::memory_order_relaxed);
        chunk.store(entries, std::memory_order_release);
    }
    table->number_ = number;
    entries[number & kChunkMask].store(table, std::memory_order_release);
    ++nextNumber;
}

void SourceLines::destroy(SourceLines* table) {
    chunks_[table->number_ >> kChunkBits].load(std::memory_order_acquire)[table->number_ & kChunkMask].store(
        nullptr, std::memory_order_release);
    delete table;
}

const SourceLines::Run& SourceLines::searchRun(size_t index) const {
    const auto next = std::upper_bound(runs_.begin(), runs_.end(), index,
                                       [](size_t at, const Run& run) { return at < run.first; });
    return *(next - 1);
}

void SourceLines::append(const Start& start) {
    const int64_t offsetLessKey = int64_t{start.offset} - start.key;
    const size_t index = keys_.size();
    keys_.reserve(index + 1); // first: a failure leaves the table as it was
    if (!runs_.empty()) {
        const Run& run = runs_.back();
        if (start.file == run.file && start.column == 1 && offsetLessKey == run.offsetLessKey &&
            int64_t{start.line} - run.line == static_cast<int64_t>(index - run.first)) {
            keys_.push_back(start.key);
            return;
        }
    }
    if (offsetLessKey < INT32_MIN || offsetLessKey > INT32_MAX) throw std::length_error("source lines: offset out of range");
    runs_.push_back(Run{static_cast<uint32_t>(index), start.line, start.column, static_cast<int32_t>(offsetLessKey),
                        start.file});
    keys_.push_back(start.key);
}

void SourceLines::enter(const Start& start) {
    if (keys_.empty() || keys_.back() < start.key) {
        append(start);
        return;
    }
    if (keys_.back() == start.key) {
        // In the place of the last entry.
        keys_.pop_back();
        if (runs_.back().first == keys_.size()) runs_.pop_back();
        append(start);
        return;
    }
    // Before the last entry: the text only grows, so no input enters one there; made
    // anew all the same.
    std::vector<Start> entries;
    entries.reserve(keys_.size() + 1);
    for (size_t k = 0; k < keys_.size(); ++k) entries.push_back(startAt(k));
    auto at = std::lower_bound(entries.begin(), entries.end(), start.key,
                               [](const Start& e, int32_t key) { return e.key < key; });
    if (at->key == start.key)
        *at = start;
    else
        entries.insert(at, start);
    clearEntries();
    for (const Start& entry : entries) append(entry);
}

void SourceLines::reserve(size_t extra) {
    const size_t needed = keys_.size() + extra;
    // At least doubled when it grows, so that a file of many includes, which enters its
    // parts piece by piece, is not copied once per piece.
    if (needed > keys_.capacity()) keys_.reserve(std::max(needed, 2 * keys_.capacity()));
    fillPagesAhead(keys_.data() + keys_.size(), extra * sizeof(int32_t));
}

void SourceLines::clearEntries() {
    keys_.clear();
    runs_.clear();
}

void SourceLines::clear() {
    clearEntries();
    files.clear();
}

size_t SourceLines::search(int32_t offset, size_t& hint) const {
    const int32_t* keys = keys_.data();
    const size_t count = keys_.size();
    if (count == 0 || keys[0] > offset) return kNone;
    // The entries that may hold it, from the one the hint names: mostly that one or the
    // next, else a few lines away (the ends of the statement that spans one instruction
    // after another), so the search widens from there before it halves.
    size_t low = 0;     // keys[low] <= offset
    size_t high = count; // keys[high] > offset, or the end
    if (hint < count) {
        if (keys[hint] <= offset) {
            low = hint;
            for (size_t step = 1; low + step < count; step *= 2) {
                if (keys[low + step] > offset) {
                    high = low + step;
                    break;
                }
                low += step;
            }
        } else {
            high = hint;
            for (size_t step = 1; step <= high; step *= 2) {
                if (keys[high - step] <= offset) {
                    low = high - step;
                    break;
                }
                high -= step;
            }
        }
    }
    // The last key at or before offset, between low and high.
    hint = static_cast<size_t>(std::upper_bound(keys + low, keys + high, offset) - keys) - 1;
    return hint;
}

void SourceLines::fill(SourcePosition& position, int32_t offset, size_t& hint) const {
    const size_t index = indexOf(offset, hint);
    if (index == kNone) {
        position = SourcePosition{"", 1, 1 + offset, offset, offset, false};
        return;
    }
    const Start start = startAt(index);
    const File& file = files[start.file];
    position.file = file.name;
    position.line = start.line;
    position.column = start.column + (offset - start.key);
    position.offset = start.offset + (offset - start.key);
    position.inputOffset = offset;
    position.scrambled = file.scrambled;
}

bool SourceLines::gives(const SourcePosition& position, size_t& hint) const {
    const size_t index = indexOf(position.inputOffset, hint);
    if (index == kNone) return false;
    const Start start = startAt(index);
    const File& file = files[start.file];
    const int64_t advance = int64_t{position.inputOffset} - start.key;
    return file.name.isCopyOf(position.file) && position.line == start.line &&
           position.column == start.column + advance && position.offset == start.offset + advance &&
           position.scrambled == file.scrambled;
}

} // namespace Karsto
