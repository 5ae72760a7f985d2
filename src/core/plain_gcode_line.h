#pragma once
// Plain G-code lines told from their bytes alone: the lines a CAM system writes by the
// million ("G1 X5 Z-0.18 F300"), which the compile and the run-file reader take without
// the scanner. A line is plain when the scanner would split it into one-letter addresses,
// minus signs, numbers of digits with at most one point, blanks and tabs (in a source
// file also comments closed on the line and a skip mark), and nothing else; then its
// words are known by their offsets.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace Karsto {

// One word of a plain line, as offsets into the line.
struct PlainGcodeWord {
    size_t letter;      // the address, one letter
    size_t minus;       // the minus sign, when negated
    bool negated;
    size_t numberBegin; // the number's token
    size_t numberEnd;
};

// What a plain line may hold besides its words.
struct PlainLineSyntax {
    bool assign;    // an "=" between a word's address and its value
    bool comments;  // comments where a blank may stand between words, closed on the line
    bool skipMarks; // a skip mark before the first word: "/", or "/" and a level of digits
};
// A line of a source file: comments and skip marks, no "=" (a word with it is an
// expression to the walks).
inline constexpr PlainLineSyntax kPlainSourceLine{false, true, true};

// Where a plain line's block begins and its skip mark, as offsets into the line.
struct PlainSkipMark {
    size_t block = 0;      // after blanks and comments: the "/" when marked, else the first word
    bool marked = false;
    size_t levelBegin = 0; // the level's digits; none for "/" alone
    size_t levelEnd = 0;

    // The block's skip level in line, the text the mark was read from: -1 unmarked, 0 for
    // "/" alone, else its digits' (GCode::skipLevelOf, which throws for one out of range).
    int32_t level(std::string_view line) const;
};

// The words of `line` (its bytes without its line ends) in order, when it is plain: each
// an address other than Q and R (which take digits) that no letter or underscore follows
// (a name), with syntax.assign an optional "=", an optional minus and a number that no
// underscore, point or exponent continues; with syntax.comments also comments before,
// between and after the words; with syntax.skipMarks a skip mark before the first word
// (a mark needs a word after it; its level's digits are a number that nothing
// continues). False for any other line; words is then unspecified.
bool readPlainGcodeWords(std::string_view line, PlainLineSyntax syntax, std::vector<PlainGcodeWord>& words);
// The same for the line at the start of text, read up to its first line end (CR or LF)
// or text's end in one pass: that offset, or npos when the line is not plain.
size_t readPlainGcodeLine(std::string_view text, PlainLineSyntax syntax, std::vector<PlainGcodeWord>& words,
                          PlainSkipMark& skip);
// The same reading of a source line (kPlainSourceLine) that only counts the words, notes
// where the block begins (its skip mark or first word; the line's end when it has none)
// and measures the longest number (a skip level's digits count as one), for a reader
// that needs no more to tell the line's fate.
struct PlainLineCheck {
    size_t words = 0;
    size_t blockBegin = 0;
    size_t longestNumber = 0;
};
size_t checkPlainGcodeLine(std::string_view text, PlainLineCheck& check);

// The length of the comment at the start of text as the scanner reads it in G-code
// mode ("(...)", "(* ... *)" nested as deep as the scanner takes them, "//" to the line's
// end), when it ends before the line does; 0 for anything else, an unclosed comment or
// one that would reach past a line end included.
size_t plainCommentLength(std::string_view text);
// plainGapLength without its shortcut.
size_t plainGapBytes(std::string_view text);
// The length of the blanks, tabs, comments (as plainCommentLength reads them) and line
// ends at the start of text: the empty lines a source line's words may follow in a run
// of plain lines.
inline size_t plainGapLength(std::string_view text) {
    // Between the lines of a run there is mostly nothing, or a letter begins the next.
    constexpr char kLowerCaseBit = 0x20; // sets ASCII letters in lower case, keeps others non-letters
    if (text.empty()) return 0;
    if (const auto c = static_cast<unsigned char>(text[0] | kLowerCaseBit); c >= 'a' && c <= 'z') return 0;
    return plainGapBytes(text);
}

// Nearly every number of a CAM program is plain: decimal digits, for a float with one
// point among them, at most this long. Such a number is read without the copy and the C
// conversion of the literal parsers; both round the decimal text correctly, so the value
// is theirs, and at this length no range error is possible.
inline constexpr size_t kPlainNumberLengthMax = 17;
// The value of digits only, or false for any other text (the literal parsers take it).
bool readPlainInteger(std::string_view text, double& value);
// The value of digits with at most one point and at least one digit, or false.
// Digits alone give the value readPlainInteger gives.
bool readPlainFloat(std::string_view text, double& value);
// Either (readPlainFloat takes both).
bool readPlainNumber(std::string_view text, double& value);

} // namespace Karsto
