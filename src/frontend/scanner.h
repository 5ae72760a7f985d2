#pragma once
// The scanner: a longest-match automaton over the bytes of a ScannerInput that turns them
// into tokens for the parser and the run-file reader. One source mixes G-code and
// Structured Text; the scanner keeps the current notation mode, which some rules switch
// as they match.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/source_span.h"
#include "frontend/scanner_enums.h" // TokenKind and ScannerMode, generated from the scanner's lists
#include "frontend/scanner_input.h"

namespace Karsto {

struct Token {
    bool is(TokenKind k) const { return kind == k; }

    TokenKind kind = TokenKind::skip;
    std::string text;  // the matched bytes as written; empty at the end of the input
    SourceSpan span;   // first matched byte to just after the last
    // Pattern of the matching rule (the keyword for a keyword rule), held in the constant
    // rule table, so tokens copy it freely; empty when no rule matched.
    std::string_view rule;
};

class Scanner {
public:
    // Reads nothing yet. Every user sets G-code mode before the first token.
    explicit Scanner(ScannerInput* scannerInput) : input(scannerInput) {}

    // The next token that is not skipped; at the end of the input "<end>", again on every
    // further call. Consumes the token and may switch the mode.
    Token nextToken();
    // The same token as nextToken, only its kind and the input offsets of its ends: for
    // a reader that has the input's text and positions at hand (the compile's parser).
    struct Lexeme {
        TokenKind kind;
        int32_t begin;
        int32_t end;
    };
    Lexeme nextLexeme();

    // The longest match at the start of text in the given mode, as nextToken finds it in
    // an input: the kind of its rule (TokenKind::skip for a skipped one), its length and
    // the mode after it; kind noMatch and length 0 where no rule matches.
    struct Match {
        TokenKind kind;
        int32_t length;
        ScannerMode mode;
    };
    static Match match(std::string_view text, ScannerMode mode);

    // The tokens of one line as nextToken reads them, from G-code mode on, skipped ones
    // passed over; every mode the line enters must be G-code or, between braces,
    // Structured Text. The scanner reads on past the line's end (a comment may span
    // lines), so a token that would reach past it is no token of the line.
    struct LineLexeme {
        TokenKind kind;  // end at the line's end, noMatch for anything not read so
        uint32_t begin;  // input offsets
        uint32_t end;
        bool braceOpened; // a skipped "{" came before it
        bool braceClosed; // a skipped "}" came before it
    };
    // The line's tokens in order at the start of lexemes, up to the first of kind end or
    // noMatch, which is the last; their count. lexemes is a buffer that only grows: its
    // entries after the count are unspecified. rest: the text from the line's start on;
    // lineSize: the line's bytes up to its end; offset: the input offset of the line's
    // start. One call per line: the line readers of the compile take every token this way.
    static size_t matchLine(std::string_view rest, size_t lineSize, size_t offset, std::vector<LineLexeme>& lexemes);

    // The display name of a token kind; empty for a number that is no kind.
    static std::string tokenName(int32_t kind);
    static std::string tokenName(TokenKind kind) { return tokenName(static_cast<int32_t>(kind)); }

    ScannerInput* input; // not owned
    ScannerMode mode = ScannerMode::combined;

private:
    // The next match that is not skipped, not yet consumed, the mode switched by it and
    // every skipped one before: its rule (-1 for none), its length and the bytes examined.
    struct Scan {
        int32_t rule;
        int32_t length;
        int32_t examined;
    };
    Scan scanNext();
};

} // namespace Karsto
