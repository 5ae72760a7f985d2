// The plain-line reader passes over comments without the scanner: it must read each one
// exactly as long as the scanner's G-code rules do, or give up on it (0) when the
// scanner's reading could reach past a line end.

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <string_view>

#include "core/plain_gcode_line.h"
#include "frontend/scanner.h"

namespace Karsto {
namespace {

// "" when the reader agrees with the scanner on text's first token, else what differs.
std::string disagreement(std::string_view text) {
    const size_t read = plainCommentLength(text);
    const Scanner::Match match = Scanner::match(text, ScannerMode::gcode);
    const bool comment = match.kind == TokenKind::skip && match.mode == ScannerMode::gcode && match.length > 1;
    const auto scanned = static_cast<size_t>(comment ? match.length : 0);
    if (read == scanned) return "";
    // Refusing is right only where the scanner's reading could go on past a line end: a
    // comment that does, or a nested one still open there. On a text without line ends
    // the reader is exact.
    const bool lineEnd = text.find_first_of("\r\n") != std::string_view::npos;
    if (read == 0 && (text.substr(0, scanned).find_first_of("\r\n") != std::string_view::npos ||
                      (text.starts_with("(*") && lineEnd)))
        return "";
    return "reader " + std::to_string(read) + ", scanner " + std::to_string(scanned);
}

TEST(PlainComments, ReadAsLongAsTheScannerReadsThem) {
    // text, the length the reader must give
    const std::pair<std::string, size_t> cases[] = {
        {"(* row 5 *) G1", 11},
        {"(pass 3) X1", 8},
        {"(* a (* b *) c *)X", 17},          // nested
        {"(* a (* b (* c *) d *) e *)", 27}, // as deep as the scanner nests
        {"(* 1 (* 2 (* 3 (* 4 *) *) *) *)", 28}, // one deeper: "(*" is text there
        {"(* a *(* b *) *)", 13},            // "*(" is text: the first "*)" closes
        {"(* a ((* b *) *)", 16},            // a run of "(" opens a level too
        {"(*) X5 *)", 9},                    // ")" alone is text inside
        {"(*) X5", 3},                       // the nested one unclosed: "(" to ")"
        {"(**)", 4},
        {"(***)", 5},
        {"(* x **)", 8},
        {"(* (( ) *)", 10},
        {"(* ( *( *) *)", 10},
        {"// to the end\nG1", 13},
        {"//", 2},
        {"(* unclosed", 0},
        {"(unclosed", 0},
        {"( spans\n lines )", 0},
        {"(* spans\r\n lines *)", 0},
        {"(*) spans\n*)", 0},                // the scanner might read on past the line end
        {"/ G1", 0},                         // a skip mark
        {"G1", 0},
        {"(", 0},
    };
    for (const auto& [text, length] : cases) {
        EXPECT_EQ(plainCommentLength(text), length) << text;
        EXPECT_EQ(disagreement(text), "") << text;
    }
}

// Random texts of the bytes that steer a comment's reading.
TEST(PlainComments, RandomTextsReadAsTheScannerReadsThem) {
    std::mt19937 random(20261212);
    const std::string_view bytes = "(((***)))  a1\n\r/";
    int64_t comments = 0;
    int64_t nested = 0;
    for (int i = 0; i < 200000; ++i) {
        std::string text = random() % 2 == 0 ? "(*" : (random() % 8 == 0 ? "/" : "(");
        const size_t length = random() % 24;
        for (size_t k = 0; k < length; ++k) text += bytes[random() % bytes.size()];
        ASSERT_EQ(disagreement(text), "") << ::testing::PrintToString(text);
        // The same text cut at its first line end.
        const std::string line = text.substr(0, text.find_first_of("\r\n"));
        ASSERT_EQ(disagreement(line), "") << ::testing::PrintToString(line);
        const size_t read = plainCommentLength(text);
        if (read > 0) ++comments;
        if (read > 0 && text.substr(0, read).find("(*", 1) != std::string::npos) ++nested;
    }
    // The generator still reaches the cases that matter.
    EXPECT_GT(comments, 20000);
    EXPECT_GT(nested, 2000);
}

// Between lines, a run of plain lines passes over what makes empty lines and nothing else.
TEST(PlainComments, GapsHoldEmptyLinesOnly) {
    const std::pair<std::string, size_t> cases[] = {
        {" \t\n(* pass 3 *)\r\n  (c) // d\nG1", 28},
        {"\n\n", 2},
        {"(* open\nG1", 0},
        {" / G1", 1},
        {"", 0},
    };
    for (const auto& [text, length] : cases) EXPECT_EQ(plainGapLength(text), length) << text;
}

} // namespace
} // namespace Karsto
