#include "core/source_lines.h"

#include <algorithm>
#include <mutex>
#include <new>
#include <stdexcept>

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
        enter(table);
    } catch (...) {
        delete table;
        throw;
    }
    return table;
}

SourceLines* SourceLines::copy() const {
    SourceLines* table = make();
    try {
        table->starts = starts;
        table->files = files;
    } catch (...) {
        destroy(table);
        throw;
    }
    return table;
}

void SourceLines::enter(SourceLines* table) {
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

const SourceLines::Start* SourceLines::entryOf(int32_t offset, size_t& hint) const {
    const Start* entries = starts.data();
    const size_t count = starts.size();
    auto covers = [&](size_t entry) {
        if (entry >= count || entries[entry].key > offset) return false;
        return entry + 1 == count || entries[entry + 1].key > offset;
    };
    if (!covers(hint)) {
        if (covers(hint + 1)) {
            ++hint;
        } else if (hint > 0 && covers(hint - 1)) {
            --hint; // a span that ends at the next line's start, then the rest of its own line
        } else {
            auto next = std::upper_bound(starts.begin(), starts.end(), offset,
                                         [](int32_t k, const Start& e) { return k < e.key; });
            if (next == starts.begin()) return nullptr;
            hint = static_cast<size_t>(next - starts.begin()) - 1;
        }
    }
    return entries + hint;
}

void SourceLines::fill(SourcePosition& position, int32_t offset, size_t& hint) const {
    const Start* start = entryOf(offset, hint);
    if (start == nullptr) {
        position = SourcePosition{"", 1, 1 + offset, offset, offset, false};
        return;
    }
    const File& file = files[start->file];
    position.file = file.name;
    position.line = start->line;
    position.column = start->column + (offset - start->key);
    position.offset = start->offset + (offset - start->key);
    position.inputOffset = offset;
    position.scrambled = file.scrambled;
}

bool SourceLines::gives(const SourcePosition& position, size_t& hint) const {
    const Start* start = entryOf(position.inputOffset, hint);
    if (start == nullptr) return false;
    const File& file = files[start->file];
    const int64_t advance = int64_t{position.inputOffset} - start->key;
    return file.name.isCopyOf(position.file) && position.line == start->line &&
           position.column == start->column + advance && position.offset == start->offset + advance &&
           position.scrambled == file.scrambled;
}

} // namespace Karsto
