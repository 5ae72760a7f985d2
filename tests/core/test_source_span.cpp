#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

#include "core/allocation_count.h"
#include "core/source_lines.h"
#include "core/source_span.h"

namespace Karsto {
namespace {

SourcePosition pos(const std::string& file, int32_t line, int32_t column) {
    SourcePosition p;
    p.file = file;
    p.line = line;
    p.column = column;
    return p;
}

TEST(SourceSpan, TextForms) {
    struct Case {
        SourceSpan span;
        const char* text;
    };
    const Case cases[] = {
        {SourceSpan(), "?"},
        {SourceSpan(pos("prog.jyx", 12, 5), pos("prog.jyx", 12, 9)), "prog.jyx: 12.5-12.9"},
        {SourceSpan(pos("main.jyx", 3, 1), pos("inc.jyx", 7, 2)), "main.jyx: 3.1-inc.jyx: 7.2"},
        // A name that is a prefix of the other is still another file.
        {SourceSpan(pos("a.jyx", 1, 1), pos("a.jyx2", 1, 4)), "a.jyx: 1.1-a.jyx2: 1.4"},
        {SourceSpan(pos("a.jyx", 1, 1), pos("a.jyx", 1, 4)), "a.jyx: 1.1-1.4"},
        {SourceSpan(pos("x", -1, 0), pos("x", 100000, 12)), "x: -1.0-100000.12"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.span.toString(), c.text);
}

TEST(SourceSpan, SelfAssignmentKeepsSpan) {
    SourceSpan span(pos("prog.jyx", 12, 5), pos("other.jyx", 1, 9));
    SourceSpan& alias = span;
    span = alias;
    EXPECT_TRUE(span.valid);
    EXPECT_EQ(span.toString(), "prog.jyx: 12.5-other.jyx: 1.9");
}

TEST(SourceSpan, CopiesOwnTheirNames) {
    auto original = std::make_unique<SourceSpan>(pos("a.jyx", 1, 2), pos("a.jyx", 1, 3));
    SourceSpan copy = *original;
    original.reset();
    EXPECT_EQ(copy.toString(), "a.jyx: 1.2-1.3");
}

// Every field of both ends, the names byte by byte.
std::string fields(const SourceSpan& span) {
    if (!span.valid) return "invalid";
    const auto end = [](const SourcePosition& p) {
        return p.file.str() + "|" + std::to_string(p.line) + "|" + std::to_string(p.column) + "|" +
               std::to_string(p.offset) + "|" + std::to_string(p.inputOffset) + "|" + (p.scrambled ? "s" : "-");
    };
    return end(span.begin) + " / " + end(span.end);
}

SourcePosition at(const SharedString& file, int32_t line, int32_t column, int32_t offset, int32_t inputOffset,
                  bool scrambled = false) {
    return SourcePosition{file, line, column, offset, inputOffset, scrambled};
}

// The compact form gives back exactly the span it was made from: the common one-file span,
// a span in an included part whose name carries the part's shift, and every span it must
// keep whole (the end in another file, offsets that advance apart across an include, a
// name whose shift is not the span's, lengths past int32, ends many lines on or far to the
// right), through copies and assignments of either kind.
TEST(CompactSpan, ExpandsToTheSpanItWasMadeFrom) {
    const SharedString part("prog.jyx", 1000); // the name of a part 1000 bytes into the input
    const SharedString nameless("", -7);
    const SourceSpan spans[] = {
        SourceSpan(),
        SourceSpan(at("prog.jyx", 12, 5, 200, 200), at("prog.jyx", 12, 9, 204, 204)),
        SourceSpan(at("prog.jyx", 3, 1, 40, 1040), at("prog.jyx", 5, 2, 90, 1090)), // an included part
        SourceSpan(at(part, 3, 1, 40, 1040), at(part, 5, 2, 90, 1090)),
        SourceSpan(at(part, 3, 1, 40, 1041), at(part, 5, 2, 90, 1091)),
        SourceSpan(at(part, 3, 1, 40, 40), at(part, 3, 4, 43, 43)),
        SourceSpan(at(nameless, 1, 8, 7, 0), at(nameless, 1, 9, 8, 1)),
        SourceSpan(at(part, 1, 1, INT32_MAX - 5, INT32_MAX), at(part, 1, 3, INT32_MAX - 3, INT32_MAX)),
        SourceSpan(at("main.jyx", 3, 1, 20, 20), at("inc.jyx", 7, 2, 50, 130)),
        SourceSpan(at("main.jyx", 3, 1, 20, 20), at("main.jyx", 9, 1, 60, 150)), // an include between
        SourceSpan(at("s.jyx", 1, 1, 0, 0, true), at("s.jyx", 1, 4, 3, 3, false)),
        SourceSpan(at("s.jyx", 1, 1, 0, 0, false), at("s.jyx", 2, 1, 7, 7, true)),
        SourceSpan(at("x", -1, 0, INT32_MIN, INT32_MIN), at("x", 100000, 12, INT32_MAX, INT32_MAX)),
        SourceSpan(at("", 1, 1, 5, 5), at("", 1, 1, 5, 5)),
        // The end's line and column at the edges of the compact form, and past them.
        SourceSpan(at("p", 10, 3, 100, 100), at("p", 265, 1048575, 9000, 9000)),
        SourceSpan(at("p", 10, 3, 100, 100), at("p", 266, 1, 9000, 9000)),
        SourceSpan(at("p", 10, 3, 100, 100), at("p", 10, 1048576, 9000, 9000)),
        SourceSpan(at("p", 10, 3, 100, 100), at("p", 9, 1, 100, 100)),
        SourceSpan(at("p", 10, 3, 100, 100), at("p", 10, -1, 100, 100)),
        SourceSpan(at("p", INT32_MAX - 2, 3, 100, 100, true), at("p", INT32_MAX, 7, 120, 120, true)),
    };
    for (const SourceSpan& span : spans) {
        SCOPED_TRACE(fields(span));
        const CompactSpan compact(span);
        EXPECT_EQ(compact.valid(), span.valid);
        EXPECT_EQ(fields(compact.expand()), fields(span));
        EXPECT_EQ(compact.expand().toString(), span.toString());
        const CompactSpan copy(compact);
        EXPECT_EQ(fields(copy.expand()), fields(span));
        for (const SourceSpan& other : spans) {
            CompactSpan assigned(other);
            assigned = compact;
            EXPECT_EQ(fields(assigned.expand()), fields(span));
            CompactSpan reassigned(other); // made anew over any other form
            reassigned.assign(span);
            EXPECT_EQ(fields(reassigned.expand()), fields(span));
        }
        CompactSpan self(span);
        const CompactSpan& alias = self;
        self = alias;
        EXPECT_EQ(fields(self.expand()), fields(span));
    }
    EXPECT_FALSE(CompactSpan().valid());
    EXPECT_EQ(fields(CompactSpan().expand()), "invalid");
}

// A span on one line made from its fields is what the span itself gives: compact up to
// the last column the compact form holds, whole past it, scrambled or not.
TEST(CompactSpan, OnLineIsTheFormOfTheSpan) {
    struct Case {
        int32_t column;
        int32_t length;
        bool scrambled;
    };
    const Case cases[] = {
        {5, 4, false}, {1, 0, false}, {7, 3, true}, {1048570, 5, false}, {1048570, 6, false},
        {1048576, 0, true}, {-5, 3, false}, {-5, 5, false}, {INT32_MAX - 1, 1, false},
    };
    // A name with the part's shift (compact) and one without (kept whole).
    for (const SharedString& name : {SharedString("prog.jyx", 1000), SharedString("prog.jyx")}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::to_string(name.partShift()) + ": " + std::to_string(c.column) + "+" +
                         std::to_string(c.length));
            const SourcePosition begin = at(name, 12, c.column, 200, 1200, c.scrambled);
            SourcePosition end = begin;
            end.column = static_cast<int32_t>(int64_t{c.column} + c.length);
            end.offset += c.length;
            end.inputOffset += c.length;
            const CompactSpan made = CompactSpan::onLine(name, 12, c.column, 200, 1200, c.length, c.scrambled);
            EXPECT_EQ(fields(made.expand()), fields(SourceSpan(begin, end)));
            EXPECT_EQ(made.expand().begin.file.partShift(), name.partShift());
            EXPECT_TRUE(made.valid());
        }
    }
}

// An input's line table as the scanner input makes it: "prog.jyx" from offset 0 (lines
// at 0, 10 and 25), an included "inc.jyx" at 40 (lines at 40 and 48), "prog.jyx" again
// after the include (its fourth line at 60, 20 bytes further into the input than into
// the file), its end at 70.
class LineTable {
public:
    LineTable() : table_(SourceLines::make()) {
        table_->files = {{table_->partName("prog.jyx", 0), false},
                         {table_->partName("inc.jyx", 40), false},
                         {table_->partName("prog.jyx", 20), false}};
        for (const SourceLines::Start& start : std::initializer_list<SourceLines::Start>{
                 {0, 1, 1, 0, 0}, {10, 2, 1, 10, 0}, {25, 3, 1, 25, 0}, {40, 1, 1, 0, 1}, {48, 2, 1, 8, 1},
                 {60, 4, 1, 40, 2}})
            table_->enter(start);
    }
    ~LineTable() { release(); }
    LineTable(const LineTable&) = delete;
    LineTable& operator=(const LineTable&) = delete;

    // The span between two input offsets as the input gives it.
    SourceSpan span(int32_t begin, int32_t end) const {
        SourceSpan made;
        made.valid = true;
        size_t hint = 0;
        table_->fill(made.begin, begin, hint);
        table_->fill(made.end, end, hint);
        return made;
    }
    const SharedString& name(size_t file) const { return table_->files[file].name; }
    size_t holders() const { return table_->holders(); }
    // The input lets go of its table; the spans that hold it keep it.
    void release() {
        if (table_ != nullptr) SourceLines::release(table_->number());
        table_ = nullptr;
    }

private:
    SourceLines* table_;
};

// The spans of an input keep the number of its line table and two offsets: copies
// allocate nothing and hold the table, which outlives its input while a span holds it,
// and every span expands to exactly the one it was made from, also where the table gives
// other positions (kept whole then).
TEST(CompactSpan, SpansOfAnInputFindTheirPositionsInItsLineTable) {
    LineTable input;
    SourceSpan takesLineEnd = input.span(12, 14); // prog.jyx 2.3-2.20: to the line's end and over it
    takesLineEnd.end.column = 20;
    takesLineEnd.end.offset = takesLineEnd.end.inputOffset = 29;
    takesLineEnd.end.line = 2;
    SourceSpan otherColumn = input.span(12, 14);
    otherColumn.begin.column = 4;
    SourceSpan otherName = input.span(12, 14);
    otherName.begin.file = SharedString("prog.jyx", 0); // the same text, not the input's name
    struct Case {
        SourceSpan span;
        bool compact;
    };
    const Case cases[] = {
        {input.span(12, 14), true},        // on one line
        {input.span(3, 27), true},         // over lines
        {input.span(5, 50), true},         // from the main file into the included one
        {input.span(62, 70), true},        // after the include
        {input.span(7, 10), true},         // to the next line's start
        {takesLineEnd, true},              // its end on its own line
        {otherColumn, false},              // a position the table does not give
        {otherName, false},
        {SourceSpan(input.span(30, 12).begin, input.span(30, 12).end), false}, // ends before it begins
    };
    std::vector<CompactSpan> kept;
    kept.reserve(std::size(cases));
    for (const Case& c : cases) {
        SCOPED_TRACE(fields(c.span));
        const CompactSpan made(c.span);
        EXPECT_EQ(fields(made.expand()), fields(c.span));
        EXPECT_TRUE(made.expand().begin.file.isCopyOf(c.span.begin.file));
        const int64_t before = test::allocationCount();
        kept.push_back(made); // a copy of a span kept whole copies it
        EXPECT_EQ(test::allocationCount() - before > 0, !c.compact);
    }
    // On one line from its fields, as a scanner makes the spans of a line's words.
    const CompactSpan word = CompactSpan::onLine(input.name(0), 2, 3, 12, 12, 4, false);
    EXPECT_EQ(fields(word.expand()), fields(input.span(12, 16)));
    const CompactSpan elsewhere = CompactSpan::onLine(input.name(0), 2, 3, 12, 13, 4, false);
    EXPECT_EQ(elsewhere.expand().begin.inputOffset, 13);
    EXPECT_EQ(elsewhere.expand().begin.column, 3);

    const size_t held = input.holders();
    EXPECT_GT(held, 1u);
    input.release();
    for (size_t k = 0; k < kept.size(); ++k) EXPECT_EQ(fields(kept[k].expand()), fields(cases[k].span));
}

} // namespace
} // namespace Karsto
