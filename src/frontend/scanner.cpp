#include "frontend/scanner.h"

#include <algorithm>
#include <cstddef>
#include <string_view>

namespace Karsto {

namespace {

#include "frontend/scanner_tables.inc"

constexpr ptrdiff_t kByteCount = 256;
// The first size of a line's lexeme buffer: enough for the lines of most programs.
constexpr size_t kLineLexemesFirst = 64;

// The rule of the longest match in a mode (-1 for none), its length and the bytes
// examined, over the bytes byteAt(i) gives (-1 past the end).
struct RuleMatch {
    int32_t rule = -1;
    int32_t length = 0;
    int32_t examined = 0;
};

template <class ByteAt>
RuleMatch longestMatch(ScannerMode mode, ByteAt&& byteAt) {
    RuleMatch match;
    // State and count as wide as an index: the step indexes the tables without widening.
    ptrdiff_t state = kModeStart[static_cast<int32_t>(mode)];
    ptrdiff_t count = 0;
    while (true) {
        const ptrdiff_t accepted = kAccept[state];
        if (accepted >= 0) {
            match.rule = static_cast<int32_t>(accepted);
            match.length = static_cast<int32_t>(count);
        }
        const ptrdiff_t byte = byteAt(count);
        if (byte < 0) break;
        // The count rises before the transition: a byte without one still counts as
        // examined for the no-match token.
        ++count;
        state = kTransitions[state * kByteCount + byte];
        if (state < 0) break;
    }
    match.examined = static_cast<int32_t>(count);
    return match;
}

} // namespace

Scanner::Match Scanner::match(std::string_view text, ScannerMode mode) {
    const RuleMatch found = longestMatch(mode, [text](ptrdiff_t at) -> int16_t {
        return static_cast<size_t>(at) < text.size() ? static_cast<unsigned char>(text[static_cast<size_t>(at)]) : -1;
    });
    if (found.rule < 0) return {TokenKind::noMatch, 0, mode};
    const int8_t next = kRuleNewMode[found.rule];
    return {static_cast<TokenKind>(kRuleKind[found.rule]), found.length, next >= 0 ? static_cast<ScannerMode>(next) : mode};
}

size_t Scanner::matchLine(std::string_view rest, size_t lineSize, size_t offset, std::vector<LineLexeme>& lexemes) {
    const char* const text = rest.data();
    const size_t size = rest.size();
    // Written in place, the vector grown as push_back would grow it: every lexeme but the
    // last took at least one byte of the line.
    size_t count = 0;
    LineLexeme* out = lexemes.data();
    size_t room = lexemes.size();
    const auto write = [&](const LineLexeme& lexeme) {
        if (count == room) {
            lexemes.resize(std::max<size_t>(2 * room, kLineLexemesFirst));
            out = lexemes.data();
            room = lexemes.size();
        }
        out[count++] = lexeme;
    };
    size_t at = 0;
    ScannerMode mode = ScannerMode::gcode;
    LineLexeme lexeme{TokenKind::noMatch, 0, 0, false, false};
    while (true) {
        // Blanks and tabs are skipped in both modes and begin no other lexeme.
        while (at < lineSize && (text[at] == ' ' || text[at] == '\t')) ++at;
        if (at == lineSize) {
            lexeme.kind = mode == ScannerMode::gcode ? TokenKind::end : TokenKind::noMatch;
            break;
        }
        // at lies within the line, so within rest.
        const char* const ahead = text + at;
        const auto left = static_cast<ptrdiff_t>(size - at);
        const RuleMatch found = longestMatch(mode, [ahead, left](ptrdiff_t byte) -> int16_t {
            return byte < left ? static_cast<unsigned char>(ahead[byte]) : -1;
        });
        // No rule matched where the length is 0.
        if (found.length == 0 || static_cast<size_t>(found.length) > lineSize - at) break;
        const size_t begin = at;
        at += static_cast<size_t>(found.length);
        if (const int8_t next = kRuleNewMode[found.rule]; next >= 0 && static_cast<ScannerMode>(next) != mode) {
            const auto entered = static_cast<ScannerMode>(next);
            if (mode == ScannerMode::gcode && entered == ScannerMode::structuredText)
                lexeme.braceOpened = true;
            else if (mode == ScannerMode::structuredText && entered == ScannerMode::gcode)
                lexeme.braceClosed = true;
            else
                break; // noMatch
            mode = entered;
        }
        const auto kind = static_cast<TokenKind>(kRuleKind[found.rule]);
        if (kind == TokenKind::skip) continue;
        lexeme.kind = kind;
        lexeme.begin = static_cast<uint32_t>(offset + begin);
        lexeme.end = static_cast<uint32_t>(offset + at);
        write(lexeme);
        lexeme = LineLexeme{TokenKind::noMatch, 0, 0, false, false};
    }
    write(lexeme);
    return count;
}

Scanner::Scan Scanner::scanNext() {
    while (true) {
        // Read directly where the input has its bytes at hand, through peek past them.
        std::string_view bytes = input->ahead();
        const RuleMatch found = longestMatch(mode, [&](ptrdiff_t at) -> int16_t {
            if (static_cast<size_t>(at) < bytes.size()) return static_cast<unsigned char>(bytes[static_cast<size_t>(at)]);
            const int16_t byte = input->peek(static_cast<int32_t>(at));
            bytes = input->ahead(); // a windowed input may have moved its window
            return byte;
        });
        if (found.rule >= 0) {
            // A switching rule switches even when its match is skipped.
            if (kRuleNewMode[found.rule] >= 0) mode = static_cast<ScannerMode>(kRuleNewMode[found.rule]);
            if (kRuleKind[found.rule] == 0) {
                input->advance(found.length);
                continue;
            }
        }
        return {found.rule, found.length, found.examined};
    }
}

Token Scanner::nextToken() {
    const Scan found = scanNext();
    Token token;
    if (found.rule >= 0) {
        token.kind = static_cast<TokenKind>(kRuleKind[found.rule]);
        token.text = input->text(found.length);
        // Moved in, not copied: a position holds the file name.
        token.span.valid = true;
        token.span.begin = input->location(0);
        token.span.end = input->location(found.length);
        token.rule = kRulePattern[found.rule];
        input->advance(found.length);
        return token;
    }
    // Neither case consumes anything: "<end>" comes back on every further call.
    if (input->peek(0) < 0) {
        token.kind = TokenKind::end;
        SourcePosition here = input->location(0);
        token.span = SourceSpan(here, here);
        return token;
    }
    token.kind = TokenKind::noMatch;
    token.text = input->text(found.examined);
    token.span = SourceSpan(input->location(0), input->location(found.examined));
    return token;
}

Scanner::Lexeme Scanner::nextLexeme() {
    const Scan found = scanNext();
    const int32_t begin = input->inputOffset();
    if (found.rule >= 0) {
        input->advance(found.length);
        return {static_cast<TokenKind>(kRuleKind[found.rule]), begin, begin + found.length};
    }
    if (input->peek(0) < 0) return {TokenKind::end, begin, begin};
    return {TokenKind::noMatch, begin, begin + found.examined};
}

std::string Scanner::tokenName(int32_t kind) {
    if (kind < 0 || kind >= kTokenKindCount) return {};
    return kTokenNames[kind];
}

} // namespace Karsto
