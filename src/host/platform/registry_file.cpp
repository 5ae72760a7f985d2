/*
 * Turns the values of one registry key into the text of its key file and back. encodeKeyFile
 * writes the header line, the explanation and one line per value. It quotes names and bytes with
 * appendQuoted so that any byte survives. parseKeyFile splits the bytes into lines and hands each
 * line after the header to a LineReader, which walks the line by position and, at the first fault,
 * fills the caller's KeyFileError with a line and column. A text of type 1 is written without its
 * final NUL and gets the NUL back when read, so values with distinct names come back from parse
 * exactly as they were encoded.
 */
#include "host/platform/registry_file.h"

#include <algorithm>
#include <cstddef>
#include <unordered_map>

namespace Karsto {

namespace {

// Said once at the top of every file, for whoever opens it in an editor.
constexpr std::string_view kExplanation =
    "# The values of one key of the registry store, one to a line:\n"
    "#   \"name\" = \"text\"          a text (type 1), stored with a NUL after it\n"
    "#   \"name\" = type:\"bytes\"    a value of any type (a number), its bytes as they are\n"
    "# In quotes \\\\ stands for \\, \\\" for \" and \\xHH for the byte of two hex digits.\n";

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
constexpr char kHexDigits[] = "0123456789abcdef";
// A name longer than this is cut where a message shows it.
constexpr size_t kShownNameBytes = 64;

// Goes through unsigned char so that bytes from 0x80 up compare as 128 to 255, not as negative
// chars.
unsigned char byteAt(std::string_view bytes, size_t at) { return static_cast<unsigned char>(bytes[at]); }

bool isControl(unsigned char byte) { return byte < 0x20 || byte == 0x7F; }

// The length of the UTF-8 sequence at `at` where it is a well-formed one of a character an
// editor shows as itself; 0 for anything else (a lone or broken byte, a C1 control, a line
// or paragraph separator, a byte-order mark), which is written as \xHH.
size_t shownSequence(std::string_view bytes, size_t at) {
    // The lead byte picks the length, its payload bits and the smallest code point that length may
    // carry, which rejects overlong forms: E0 80 80 decodes to 0, below 0x800, so it gives 0.
    const unsigned char lead = byteAt(bytes, at);
    size_t length = 0;
    uint32_t code = 0;
    uint32_t least = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2, code = lead & 0x1Fu, least = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, code = lead & 0x0Fu, least = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, code = lead & 0x07u, least = 0x10000;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the bytes is no sequence, as where shownName cuts at 64
    // bytes inside a character; its bytes are then written as \xHH.
    if (bytes.size() - at < length) return 0;
    for (size_t i = 1; i < length; ++i) {
        const unsigned char next = byteAt(bytes, at + i);
        if ((next & 0xC0u) != 0x80u) return 0;
        code = code << 6 | (next & 0x3Fu);
    }
    if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
    // Example: C3 A9 gives 0x03 << 6 | 0x29 = 0xE9, shown as itself; C2 85 gives 0x85, a C1
    // control below 0xA0, so both bytes become \xc2\x85.
    if (code < 0xA0 || code == 0x2028 || code == 0x2029 || code == 0xFEFF) return 0;
    return length;
}

void appendQuoted(std::string& out, std::string_view bytes) {
    out += '"';
    for (size_t i = 0; i < bytes.size();) {
        const unsigned char byte = byteAt(bytes, i);
        // Quote and backslash must be escaped, or the reader would take them as the end of the
        // text or the start of an escape.
        if (byte == '"' || byte == '\\') {
            out += '\\';
            out += static_cast<char>(byte);
            ++i;
        } else if (!isControl(byte) && byte < 0x80) {
            out += static_cast<char>(byte);
            ++i;
        } else if (const size_t length = shownSequence(bytes, i); length > 0) {
            out.append(bytes.substr(i, length));
            i += length;
        } else {
            out += "\\x";
            out += kHexDigits[byte >> 4];
            out += kHexDigits[byte & 0x0Fu];
            ++i;
        }
    }
    out += '"';
}

// A name as a message shows it: quoted, cut where it is long.
std::string shownName(std::string_view name) {
    std::string shown;
    // The cut comes before quoting, so escapes never count against the 64 bytes.
    appendQuoted(shown, name.substr(0, kShownNameBytes));
    if (name.size() > kShownNameBytes) shown += "...";
    return shown;
}

int hexValue(char digit) {
    if (digit >= '0' && digit <= '9') return digit - '0';
    if (digit >= 'a' && digit <= 'f') return digit - 'a' + 10;
    if (digit >= 'A' && digit <= 'F') return digit - 'A' + 10;
    return -1;
}

bool isBlank(char c) { return c == ' ' || c == '\t'; }

// Reads one line of the file word by word; the first fault stops it with its column.
class LineReader {
public:
    LineReader(std::string_view line, size_t number, KeyFileError& error)
        : line_(line), number_(number), error_(error) {}

    void skipBlanks() {
        while (at_ < line_.size() && isBlank(line_[at_])) ++at_;
    }
    bool atEnd() const { return at_ >= line_.size(); }
    char peek() const { return line_[at_]; }
    // Whether the rest of the line is blank or a comment.
    bool restIsEmpty() {
        skipBlanks();
        return atEnd() || peek() == '#';
    }
    bool take(char c) {
        if (atEnd() || peek() != c) return false;
        ++at_;
        return true;
    }

    // The bytes of a quoted text that begins here.
    bool quoted(std::string& out) {
        // The caller must stand on the opening quote. Decoded bytes are appended to out; a '#'
        // inside the quotes is text, because the comment check only runs after the closing quote.
        const size_t open = at_;
        ++at_; // the opening quote
        while (at_ < line_.size()) {
            const char c = line_[at_];
            if (c == '"') {
                ++at_;
                return true;
            }
            if (c == '\\') {
                if (at_ + 1 < line_.size() && (line_[at_ + 1] == '\\' || line_[at_ + 1] == '"')) {
                    out += line_[at_ + 1];
                    at_ += 2;
                    continue;
                }
                if (at_ + 1 < line_.size() && line_[at_ + 1] == 'x') {
                    const int high = at_ + 2 < line_.size() ? hexValue(line_[at_ + 2]) : -1;
                    const int low = at_ + 3 < line_.size() ? hexValue(line_[at_ + 3]) : -1;
                    // A missing or non-hex digit, as in \x4 before the closing quote, fails at the
                    // backslash's column; \x4A gives 4 << 4 | 10 = 0x4A.
                    if (high < 0 || low < 0) return fail(at_, "\\x needs two hexadecimal digits after it");
                    out += static_cast<char>(high << 4 | low);
                    at_ += 4;
                    continue;
                }
                return fail(at_, "unknown escape: in quotes a backslash begins \\\\, \\\" or \\xHH");
            }
            // Raw bytes from 0x80 up pass unchecked, so UTF-8 or any other such byte may stand in
            // quotes as itself.
            if (isControl(static_cast<unsigned char>(c)))
                return fail(at_, "a control character stands in quotes: write it as \\xHH");
            out += c;
            ++at_;
        }
        return fail(open, "the quote opened here is not closed on its line");
    }

    // A decimal type number that begins here.
    bool typeNumber(uint32_t& type) {
        // Only called on a digit, so at least one digit is taken; leading zeros are allowed, and
        // 0004 is 4.
        const size_t start = at_;
        uint64_t value = 0;
        while (!atEnd() && peek() >= '0' && peek() <= '9') {
            value = value * 10 + static_cast<uint64_t>(peek() - '0');
            // The check runs after every digit, so value stays below 2^32 × 10 and the uint64_t
            // cannot overflow; 4294967296 fails at the column of its first digit.
            if (value > UINT32_MAX) return fail(start, "the type is no number from 0 to 4294967295");
            ++at_;
        }
        type = static_cast<uint32_t>(value);
        return true;
    }

    bool fail(size_t at, std::string text) {
        // Columns count bytes from 1, so a fault at the line's first byte is column 1.
        error_ = {number_, at + 1, std::move(text)};
        return false;
    }
    bool fail(std::string text) { return fail(at_, std::move(text)); }

private:
    std::string_view line_;
    size_t number_;
    KeyFileError& error_;
    size_t at_ = 0;
};

} // namespace

std::string encodeKeyFile(std::span<const RegistryValue> values) {
    std::string out;
    out.reserve(kKeyFileHeader.size() + kExplanation.size() + 64 * values.size());
    out += kKeyFileHeader;
    out += '\n';
    out += kExplanation;
    for (const RegistryValue& value : values) {
        appendQuoted(out, value.name);
        out += " = ";
        // A type 1 value ending in NUL is written as a plain text without that NUL. Any other
        // value, including an empty type 1 or one with no final NUL, takes the number form: type 1
        // "ab" becomes 1:"ab" and reads back unchanged.
        if (value.type == static_cast<uint32_t>(RegistryType::string) && !value.data.empty() && value.data.back() == '\0') {
            appendQuoted(out, std::string_view(value.data).substr(0, value.data.size() - 1));
        } else {
            out += std::to_string(value.type);
            out += ':';
            appendQuoted(out, value.data);
        }
        out += '\n';
    }
    return out;
}

std::string KeyFileError::toString() const {
    if (line == 0) return text;
    std::string shown = "line " + std::to_string(line);
    if (column > 0) shown += ", column " + std::to_string(column);
    return shown + ": " + text;
}

bool parseKeyFile(std::string_view bytes, std::vector<RegistryValue>& values, KeyFileError& error) {
    values.clear();
    // The mark is skipped before the first line, so the header check compares the header itself.
    if (bytes.starts_with(kByteOrderMark)) bytes.remove_prefix(kByteOrderMark.size());
    std::unordered_map<std::string, size_t> lineOfName;
    size_t number = 0;
    const auto failed = [&] {
        values.clear();
        return false;
    };
    // The number == 0 test makes an empty input still read one empty line, which then fails the
    // header check. A final LF leaves start at the end, so no extra empty line follows it.
    for (size_t start = 0; start < bytes.size() || number == 0;) {
        const size_t end = std::min(bytes.find('\n', start), bytes.size());
        std::string_view line = bytes.substr(start, end - start);
        start = end + 1;
        ++number;
        if (line.ends_with('\r')) line.remove_suffix(1);
        if (number == 1) {
            while (!line.empty() && isBlank(line.back())) line.remove_suffix(1);
            if (line == kKeyFileHeader) continue;
            error = {0, 0, "the first line is not \"" + std::string(kKeyFileHeader) + "\": no key file of this store"};
            return failed();
        }
        LineReader reader(line, number, error);
        // Blank and comment lines are skipped; when this is false the reader is not at the end, so
        // the peek below stays in range.
        if (reader.restIsEmpty()) continue;
        RegistryValue value;
        if (reader.peek() != '"') {
            reader.fail("expected the value's name in quotes");
            return failed();
        }
        if (!reader.quoted(value.name)) return failed();
        reader.skipBlanks();
        if (!reader.take('=')) {
            reader.fail("expected '=' after the value's name");
            return failed();
        }
        reader.skipBlanks();
        if (!reader.atEnd() && reader.peek() == '"') {
            if (!reader.quoted(value.data)) return failed();
            value.type = static_cast<uint32_t>(RegistryType::string);
            // The NUL that encodeKeyFile dropped is put back, so "x" is stored as type 1 with the
            // bytes x and NUL.
            value.data += '\0';
        } else if (!reader.atEnd() && reader.peek() >= '0' && reader.peek() <= '9') {
            if (!reader.typeNumber(value.type)) return failed();
            if (!reader.take(':')) {
                reader.fail("expected ':' after the type");
                return failed();
            }
            if (reader.atEnd() || reader.peek() != '"') {
                reader.fail("expected the value's bytes in quotes after the type");
                return failed();
            }
            if (!reader.quoted(value.data)) return failed();
        } else {
            reader.fail("expected a text in quotes, or a type number, ':' and the bytes in quotes");
            return failed();
        }
        if (!reader.restIsEmpty()) {
            reader.fail("unexpected text after the value");
            return failed();
        }
        // The first line of each name is kept so that a repeat can report it; the error takes
        // column 1, meaning the line as a whole.
        const auto [first, fresh] = lineOfName.emplace(value.name, number);
        if (!fresh) {
            error = {number, 1, "the value " + shownName(value.name) + " was given before, on line " +
                                    std::to_string(first->second)};
            return failed();
        }
        values.push_back(std::move(value));
    }
    return true;
}

} // namespace Karsto
