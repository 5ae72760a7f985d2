#pragma once
// The line table of an input: where each line of each of its file parts begins, by
// offset into the include-expanded text. The input finds its positions in it, and the
// spans of its text keep the table's number and two offsets instead of the positions
// themselves (CompactSpan): every instruction of a large program holds one.
//
// A table is counted by its holders (its input and the spans), not atomically, as names
// are: every holder lives on the thread that compiles and runs the channel's program.
// Numbers are handed out process-wide, so that a span needs no pointer to find its table.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/shared_string.h"

namespace Karsto {

struct SourcePosition;

class SourceLines {
public:
    // The position at the start of a line of a file part, by expanded-text offset (the
    // key); it names its part by index.
    struct Start {
        int32_t key;
        int32_t line;
        int32_t column;
        int32_t offset;
        uint32_t file; // index into files
    };
    // A file part's name (see partName), and whether its file is scrambled.
    struct File {
        SharedString name;
        bool scrambled;
    };

    SourceLines(const SourceLines&) = delete;
    SourceLines& operator=(const SourceLines&) = delete;

    // A new empty table with one holder, the caller.
    static SourceLines* make();
    // A copy of the entries with one holder and a number of its own, for an input that
    // changes a table spans still hold. Its names stay those of this table.
    SourceLines* copy() const;

    // The table of a number that the caller holds a reference to.
    static SourceLines* at(uint32_t number) { return find(number); }
    // The table of a number, or null where it went (a name may outlive its table): a
    // number is never handed out again.
    static SourceLines* find(uint32_t number) {
        const std::atomic<SourceLines*>* chunk = chunks_[number >> kChunkBits].load(std::memory_order_acquire);
        return chunk != nullptr ? chunk[number & kChunkMask].load(std::memory_order_acquire) : nullptr;
    }
    static void retain(uint32_t number) { ++at(number)->holders_; }
    static void release(uint32_t number) {
        SourceLines* table = at(number);
        if (--table->holders_ == 0) destroy(table);
    }
    uint32_t number() const { return number_; }
    size_t holders() const { return holders_; }

    // The name of a file part of this table: it carries the part's shift into the text
    // and this table's number, through which a span of the part finds the table.
    SharedString partName(std::string_view path, int32_t shift) const {
        return SharedString(path, shift, number_);
    }

    // The entries, ascending by key.
    size_t size() const { return keys_.size(); }
    int32_t keyAt(size_t index) const { return keys_[index]; }
    Start startAt(size_t index) const {
        const Run& run = runOf(index);
        const int32_t key = keys_[index];
        const bool first = index == run.first;
        return Start{key, run.line + static_cast<int32_t>(index - run.first), first ? run.column : 1,
                     key + run.offsetLessKey, run.file};
    }
    // Enters start at its key: after every entry, or in the place of the entry at the
    // same key.
    void enter(const Start& start);
    // Room for that many more entries.
    void reserve(size_t extra);
    // No entries and no files.
    void clear();

    // The index of the entry whose line holds offset, or kNone before the first one.
    // hint is the caller's memory of the entry found last (start at 0): positions are
    // mostly asked for in ascending order, so the next question is almost always
    // answered by the entry found last or the one after it.
    static constexpr size_t kNone = SIZE_MAX;
    size_t indexOf(int32_t offset, size_t& hint) const {
        // Inline for the entry found last, which holds most offsets asked for.
        const size_t count = keys_.size();
        if (hint < count && keys_[hint] <= offset && (hint + 1 == count || keys_[hint + 1] > offset)) return hint;
        return search(offset, hint);
    }
    // Writes the position of offset into position.
    void fill(SourcePosition& position, int32_t offset, size_t& hint) const;
    // Whether fill gives exactly position for its input offset, the name's block too.
    bool gives(const SourcePosition& position, size_t& hint) const;

    std::vector<File> files;

private:
    SourceLines() = default;
    ~SourceLines() = default;
    static void destroy(SourceLines* table);
    // Gives the table the next number and enters it under it.
    static void giveNumber(SourceLines* table);

    // Numbers up to 2^32 in chunks of 2^12 tables, each made when its first number is
    // handed out and kept (32 KiB for every 4096 inputs a process reads): a lookup is two
    // loads and no lock, and a number that went finds nothing.
    static constexpr unsigned kChunkBits = 12;
    static constexpr uint32_t kChunkMask = (uint32_t{1} << kChunkBits) - 1;
    static constexpr size_t kChunks = size_t{1} << (32 - kChunkBits);
    static std::atomic<std::atomic<SourceLines*>*> chunks_[kChunks];

    // The entries are kept as runs: after a run's first entry come the lines that follow
    // it in the same file part, each at column 1 and as far into the file as into the
    // text. Only a key is kept for each of those: a CAM program has millions of lines, a
    // program a few runs per file part.
    struct Run {
        uint32_t first; // the index of the run's first entry
        int32_t line;   // of the first entry
        int32_t column; // of the first entry
        int32_t offsetLessKey;
        uint32_t file;
    };
    // The run that holds the entry at index.
    const Run& runOf(size_t index) const {
        // Mostly the last run or the one before: a file without includes has two, its
        // lines and its end.
        const size_t runs = runs_.size();
        if (runs_[runs - 1].first <= index) return runs_[runs - 1];
        if (runs == 2) return runs_[0];
        return searchRun(index);
    }
    const Run& searchRun(size_t index) const;
    // indexOf where the hint's entry does not hold offset.
    size_t search(int32_t offset, size_t& hint) const;
    void append(const Start& start);
    void clearEntries();

    std::vector<int32_t> keys_;
    std::vector<Run> runs_;
    size_t holders_ = 1;
    uint32_t number_ = 0;
};

} // namespace Karsto
