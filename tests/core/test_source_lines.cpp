// The line table keeps most entries as a key only; every entry reads back as entered.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/source_lines.h"
#include "core/source_span.h"

namespace Karsto {
namespace {

std::string text(const SourceLines::Start& s) {
    return std::to_string(s.key) + "|" + std::to_string(s.line) + "|" + std::to_string(s.column) + "|" +
           std::to_string(s.offset) + "|" + std::to_string(s.file);
}

// Entries as an input enters them: lines that follow one another, a part's start that
// replaces the entry at its key, a part's end at another column, a part after an include
// at another shift, the same file again, a line number that jumps, and one entered before
// the last. Each one reads back, and every offset finds the entry of its line.
TEST(SourceLines, EntriesReadBackAsEntered) {
    SourceLines* table = SourceLines::make();
    table->files = {{table->partName("m.jyx", 0), false}, {table->partName("i.jyx", 30), true}};
    const SourceLines::Start entered[] = {
        {0, 1, 1, 0, 0},   {0, 1, 1, 0, 0},   {6, 2, 1, 6, 0},  {11, 3, 1, 11, 0}, {20, 4, 1, 20, 0},
        {30, 1, 1, 0, 1},  {34, 2, 1, 4, 1},  {40, 2, 7, 10, 1}, {41, 4, 1, 21, 0}, {50, 5, 1, 30, 0},
        {55, 9, 1, 35, 0}, {60, 10, 3, 40, 0}, {58, 10, 1, 38, 0},
    };
    std::vector<SourceLines::Start> expected;
    for (const SourceLines::Start& start : entered) {
        table->enter(start);
        auto at = expected.begin();
        while (at != expected.end() && at->key < start.key) ++at;
        if (at != expected.end() && at->key == start.key)
            *at = start;
        else
            expected.insert(at, start);
    }
    ASSERT_EQ(table->size(), expected.size());
    for (size_t k = 0; k < expected.size(); ++k) EXPECT_EQ(text(table->startAt(k)), text(expected[k])) << k;

    size_t hint = 0;
    for (int32_t offset = -1; offset <= 70; ++offset) {
        size_t line = SourceLines::kNone;
        for (size_t k = 0; k < expected.size(); ++k)
            if (expected[k].key <= offset) line = k;
        EXPECT_EQ(table->indexOf(offset, hint), line) << offset;
        size_t fresh = 0;
        EXPECT_EQ(table->indexOf(offset, fresh), line) << offset;
    }
    SourceLines::release(table->number());
}

} // namespace
} // namespace Karsto
