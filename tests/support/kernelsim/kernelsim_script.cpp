/*
 * Turns a kernelsim script into steps and runs them, one at a time, against a KernelSimulator.
 * parseScript cuts the text into lines, and tokenize splits each line. parseStep checks each
 * step's arguments, stores its integers in step.numbers in argument order and encodes its data
 * items as little-endian bytes. A bad line adds an error and parsing goes on, so every faulty line
 * is reported. ScriptRunner::run then calls execute for each step until one returns a failure
 * text, while the steps share runner state: the timeout, the address found by 'lookup', read
 * cursors per group and offset or per channel, named peers and the peer chosen to send.
 */
#include "support/kernelsim/kernelsim_script.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <ostream>
#include <sstream>
#include <thread>

#include "host/zel/zel_sync.h"
#include "host/zel/zel_wire.h"
#include "support/kernelsim/kernel_simulator.h"

namespace KernelSim {

namespace {

// A token of a line: its text with the quotes removed, and whether a quote was in it.
struct Token {
    // The token with its quoted parts unwrapped and joined to the rest, so '"a b"c' becomes 'a
    // bc'.
    std::string text;
    // Set only by a quote that opens the token; parseStep rejects a quoted step name, arrow
    // ignores a quoted '->', and dataItem takes a quoted token as raw bytes.
    bool quoted = false; // it begins with a double quote: a string as written
};

// Thrown by every parsing helper and caught per line in parseScript, which turns the message into
// 'line N: message'.
class ParseError {
public:
    explicit ParseError(std::string message) : message_(std::move(message)) {}
    const std::string& message() const { return message_; }

private:
    std::string message_;
};

// Splits at blanks; a double quote runs to the next one, taken as written; '#' outside
// quotes ends the line.
std::vector<Token> tokenize(std::string_view line) {
    // One pass over the line: blanks between tokens are skipped, and a token ends at the first
    // blank outside quotes, so a quoted part may hold blanks and '#'.
    std::vector<Token> tokens;
    std::size_t at = 0;
    while (at < line.size()) {
        const char c = line[at];
        if (c == ' ' || c == '\t' || c == '\r') {
            ++at;
            continue;
        }
        // '#' ends the line only where a token would begin; inside a token such as 'a#b' it is
        // kept as an ordinary character.
        if (c == '#') break;
        Token token;
        while (at < line.size() && line[at] != ' ' && line[at] != '\t' && line[at] != '\r') {
            if (line[at] == '"') {
                // The closing quote is searched from after the opening one, and the text between
                // is taken with no escape handling.
                const std::size_t end = line.find('"', at + 1);
                if (end == std::string_view::npos) throw ParseError("unterminated string");
                if (token.text.empty()) token.quoted = true;
                token.text.append(line.substr(at + 1, end - at - 1));
                at = end + 1;
                continue;
            }
            token.text.push_back(line[at++]);
        }
        tokens.push_back(std::move(token));
    }
    return tokens;
}

// Parses decimal or 0x-prefixed hex with an optional leading '-', then checks the range [low,
// high]; what names the value in error messages. Example: '-0x10' gives -16, while '0x' alone is
// read in base 10 and fails at the 'x'.
std::int64_t integer(const std::string& text, std::int64_t low, std::int64_t high, const char* what) {
    std::string_view digits = text;
    bool negative = false;
    if (!digits.empty() && digits.front() == '-') {
        negative = true;
        digits.remove_prefix(1);
    }
    int base = 10;
    if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
        base = 16;
        digits.remove_prefix(2);
    }
    std::uint64_t magnitude = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude, base);
    // The 2^62 cap keeps the negation on the next line inside int64 for every accepted text; an
    // empty digit string, as in a lone '-', fails here too.
    if (digits.empty() || error != std::errc() || end != digits.data() + digits.size() ||
        magnitude > std::uint64_t{1} << 62)
        throw ParseError(std::string("bad ") + what + " '" + text + "'");
    const std::int64_t value = negative ? -static_cast<std::int64_t>(magnitude) : static_cast<std::int64_t>(magnitude);
    // The range test is on the signed value, so 'u8:-1' fails as out of range instead of wrapping
    // to 255.
    if (value < low || value > high)
        throw ParseError(std::string(what) + " out of range: " + text);
    return value;
}

// strtod must consume the whole text, so '1.5x' and an empty text fail, and ERANGE rejects values
// strtod reports as out of range.
double real(const std::string& text) {
    const char* begin = text.c_str();
    char* end = nullptr;
    errno = 0;
    const double value = std::strtod(begin, &end);
    if (text.empty() || end != begin + text.size() || errno == ERANGE)
        throw ParseError("bad number '" + text + "'");
    return value;
}

// Little-endian, lowest byte first: value 0x1234 with bytes 2 appends 0x34 then 0x12; bits above
// the width are dropped.
void putLe(std::vector<std::uint8_t>& out, std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// Appends one data item.
void dataItem(const Token& token, std::vector<std::uint8_t>& out) {
    // The item type is picked by prefix, checked in this order; a quoted token is raw bytes
    // whatever it contains, so '"nul"' appends three letters, not a zero byte.
    const std::string& t = token.text;
    if (token.quoted) {
        out.insert(out.end(), t.begin(), t.end());
    } else if (t == "nul") {
        out.push_back(0);
    } else if (t.rfind("i32:", 0) == 0) {
        // The value is range-checked as signed and then cast to uint32, so 'i32:-1' appends FF FF
        // FF FF.
        putLe(out, static_cast<std::uint32_t>(integer(t.substr(4), INT32_MIN, INT32_MAX, "i32")), 4);
    } else if (t.rfind("u32:", 0) == 0) {
        putLe(out, static_cast<std::uint64_t>(integer(t.substr(4), 0, UINT32_MAX, "u32")), 4);
    } else if (t.rfind("u16:", 0) == 0) {
        putLe(out, static_cast<std::uint64_t>(integer(t.substr(4), 0, UINT16_MAX, "u16")), 2);
    } else if (t.rfind("u8:", 0) == 0) {
        putLe(out, static_cast<std::uint64_t>(integer(t.substr(3), 0, UINT8_MAX, "u8")), 1);
    } else if (t.rfind("f64:", 0) == 0) {
        // The double's bytes are copied into an integer with memcpy and written little-endian, 8
        // bytes.
        const double value = real(t.substr(4));
        std::uint64_t bits = 0;
        std::memcpy(&bits, &value, sizeof bits);
        putLe(out, bits, 8);
    } else if (t.rfind("zeros:", 0) == 0) {
        const auto n = integer(t.substr(6), 0, kVekMaxDataLength, "zeros");
        // Checked before inserting, so an oversized zeros count fails without growing the buffer;
        // the check after the chain covers every other item.
        if (out.size() + static_cast<std::size_t>(n) > kVekMaxDataLength) throw ParseError("data longer than 1 MiB");
        out.insert(out.end(), static_cast<std::size_t>(n), 0);
    } else if (t.rfind("hex:", 0) == 0) {
        const std::string hex = t.substr(4);
        if (hex.size() % 2 != 0) throw ParseError("odd number of hex digits in '" + t + "'");
        // Each pair of digits is parsed by prefixing '0x', so 'hex:0aFF' appends 0x0A and 0xFF; a
        // pair that is not hex fails as bad hex digits.
        for (std::size_t i = 0; i < hex.size(); i += 2)
            out.push_back(static_cast<std::uint8_t>(integer("0x" + hex.substr(i, 2), 0, 255, "hex digits")));
    } else if (t.rfind("str:", 0) == 0) {
        // Everything after 'str:' is taken, including text unwrapped from quotes by tokenize, so
        // 'str:"a b"' appends the three bytes of 'a b'.
        out.insert(out.end(), t.begin() + 4, t.end());
    } else {
        throw ParseError("bad data item '" + t + "'");
    }
    // The cap applies to the whole buffer built so far for the step, not to one item.
    if (out.size() > kVekMaxDataLength) throw ParseError("data longer than 1 MiB");
}

// 'user' stays unresolved until run time, when resolve uses the address from the last 'lookup';
// 'interp' maps to kInterpreterPort; anything else must be a port number from 0 to 65535.
StepTarget target(const std::string& text) {
    if (text == "user") return {StepTarget::Kind::user, 0};
    if (text == "interp") return {StepTarget::Kind::interpreter, kInterpreterPort};
    return {StepTarget::Kind::port, static_cast<std::uint16_t>(integer(text, 0, UINT16_MAX, "port"))};
}

struct StepName {
    const char* name;
    StepKind kind;
};

// Step keywords, searched linearly by parseStep; a word missing from this table is an unknown
// step.
constexpr StepName kStepNames[] = {
    {"timeout", StepKind::timeout},           {"channel", StepKind::channel},
    {"group", StepKind::group},               {"lookup", StepKind::lookup},
    {"await-port", StepKind::awaitPort},      {"write", StepKind::write},
    {"read", StepKind::read},                 {"command", StepKind::command},
    {"expect-record", StepKind::expectRecord}, {"expect-records", StepKind::expectRecords},
    {"expect-write", StepKind::expectWrite},  {"expect-words", StepKind::expectWords},
    {"axes", StepKind::axes},                 {"serve", StepKind::serve},
    {"hold", StepKind::hold},                 {"readwrite", StepKind::readWrite},
    {"peer", StepKind::peer},                 {"as", StepKind::as},
    {"drop", StepKind::drop},                 {"post", StepKind::post},
    {"flood", StepKind::flood},
};

// Counts arguments without the step name, so tokens must hold at least the name, which parseScript
// ensures by calling parseStep only on non-empty lines. Example: arity(tokens, 1, 2) accepts 'peer
// a' and 'peer a 900'.
void arity(const std::vector<Token>& tokens, std::size_t low, std::size_t high) {
    if (tokens.size() - 1 < low || tokens.size() - 1 > high)
        throw ParseError("'" + tokens[0].text + "' takes " +
                         (low == high ? std::to_string(low) : std::to_string(low) + " to " + std::to_string(high)) +
                         " arguments");
}

// The position of "->", which must be followed by exactly the code (and, for read, data).
std::size_t arrow(const std::vector<Token>& tokens) {
    // The first unquoted '->' is taken, so a quoted '->' can appear as data.
    for (std::size_t i = 1; i < tokens.size(); ++i)
        if (!tokens[i].quoted && tokens[i].text == "->") return i;
    throw ParseError("'" + tokens[0].text + "' needs '-> <code>'");
}

constexpr std::int64_t kU32Max = UINT32_MAX;
// More commands than any script's program sends.
constexpr std::int64_t kMaxServed = 1000000;

// Every integer argument goes into step.numbers in the order parsed, and execute reads them back
// by index, so both sides must change together; for 'channel', numbers holds id, buffer size and
// interpolation type while the name goes to step.text.
ScriptStep parseStep(const std::vector<Token>& tokens) {
    const auto named = std::find_if(std::begin(kStepNames), std::end(kStepNames),
                                    [&](const StepName& s) { return tokens[0].text == s.name; });
    // A quoted step name is rejected even when its text matches a keyword.
    if (named == std::end(kStepNames) || tokens[0].quoted) throw ParseError("unknown step '" + tokens[0].text + "'");
    ScriptStep step;
    step.kind = named->kind;
    auto number = [&](std::size_t i, std::int64_t low, std::int64_t high, const char* what) {
        step.numbers.push_back(integer(tokens[i].text, low, high, what));
    };
    switch (step.kind) {
    case StepKind::timeout:
        arity(tokens, 1, 1);
        number(1, 1, kMaxTimeoutMs, "timeout");
        break;
    case StepKind::channel:
        arity(tokens, 4, 4);
        number(1, INT32_MIN, INT32_MAX, "channel id");
        step.text = tokens[2].text;
        number(3, INT32_MIN, INT32_MAX, "buffer size");
        number(4, INT32_MIN, INT32_MAX, "interpolation type");
        break;
    case StepKind::group:
        arity(tokens, 6, 6);
        number(1, INT32_MIN, INT32_MAX, "group id");
        number(2, INT32_MIN, INT32_MAX, "channel type");
        number(3, INT32_MIN, INT32_MAX, "group type");
        step.text = tokens[4].text;
        number(5, INT32_MIN, INT32_MAX, "channel id");
        number(6, INT32_MIN, INT32_MAX, "number in channel");
        break;
    case StepKind::lookup:
        arity(tokens, 1, 1);
        step.text = tokens[1].text;
        // Names longer than kVekMaxNameLength are refused while parsing, before any call to the
        // router.
        if (step.text.empty() || step.text.size() > kVekMaxNameLength) throw ParseError("bad port name");
        break;
    case StepKind::awaitPort:
        arity(tokens, 1, 1);
        number(1, 0, UINT16_MAX, "port");
        break;
    case StepKind::write:
    case StepKind::read:
    case StepKind::readWrite:
    case StepKind::command: {
        const std::size_t at = arrow(tokens);
        // fixed counts the arguments before any data: target, group and offset for write; those
        // plus length for read and readwrite; target and command id for command.
        const std::size_t fixed = step.kind == StepKind::write                                    ? 3
                                  : step.kind == StepKind::read || step.kind == StepKind::readWrite ? 4
                                                                                                    : 2;
        // Example: 'write 851 0x4020 0 u32:1 -> 0' has the arrow at index 5, past 1 + 3, so token
        // 4 is data; 'read 851 0x4020 0 4 -> 0 u32:7' has it at exactly 5, with the expected bytes
        // after the code.
        if (at < 1 + fixed) throw ParseError("'" + tokens[0].text + "' needs " + std::to_string(fixed) + " arguments before '->'");
        if (at + 1 >= tokens.size()) throw ParseError("'->' needs the expected code");
        step.target = target(tokens[1].text);
        if (step.kind == StepKind::command) {
            number(2, 0, UINT16_MAX, "command id");
        } else {
            number(2, 0, kU32Max, "index group");
            number(3, 0, kU32Max, "index offset");
            // Write takes no length: the data items before the arrow decide how much is written.
            if (step.kind != StepKind::write) number(4, 0, kVekMaxDataLength, "length");
        }
        step.code = static_cast<std::uint32_t>(integer(tokens[at + 1].text, 0, kU32Max, "code"));
        if (step.kind == StepKind::read) {
            if (at != 1 + fixed) throw ParseError("'read' takes no data before '->'");
            for (std::size_t i = at + 2; i < tokens.size(); ++i) dataItem(tokens[i], step.data);
            // With no items after the code, execute checks only the code.
            step.dataGiven = tokens.size() > at + 2;
        } else if (step.kind == StepKind::readWrite) {
            // The bytes written before the arrow, the bytes expected after the code.
            for (std::size_t i = 1 + fixed; i < at; ++i) dataItem(tokens[i], step.written);
            for (std::size_t i = at + 2; i < tokens.size(); ++i) dataItem(tokens[i], step.data);
            step.dataGiven = tokens.size() > at + 2;
        } else {
            if (at + 2 != tokens.size()) throw ParseError("nothing may follow the code");
            for (std::size_t i = 1 + fixed; i < at; ++i) dataItem(tokens[i], step.data);
        }
        break;
    }
    case StepKind::expectRecord:
        if (tokens.size() < 4) throw ParseError("'expect-record' needs <group> <offset> <type>");
        number(1, 0, kU32Max, "index group");
        number(2, 0, kU32Max, "index offset");
        number(3, INT32_MIN, INT32_MAX, "record type");
        for (std::size_t i = 4; i < tokens.size(); ++i) {
            const std::string& t = tokens[i].text;
            // kind= and text= may come in either order but each only once; a repeat or any other
            // field fails.
            if (t.rfind("kind=", 0) == 0 && !step.recordKind) {
                step.recordKind = static_cast<std::int32_t>(integer(t.substr(5), INT32_MIN, INT32_MAX, "kind"));
            } else if (t.rfind("text=", 0) == 0 && !step.textGiven) {
                step.text = t.substr(5);
                step.textGiven = true;
            } else {
                throw ParseError("bad or repeated field '" + t + "'");
            }
        }
        break;
    case StepKind::expectRecords:
        arity(tokens, 3, 3);
        number(1, 0, kU32Max, "index group");
        number(2, 0, kU32Max, "index offset");
        step.text = tokens[3].text;
        // The file name is resolved at run time against the script's directory; its existence is
        // not checked here.
        if (step.text.empty()) throw ParseError("'expect-records' needs a file");
        break;
    case StepKind::expectWrite:
        if (tokens.size() < 3) throw ParseError("'expect-write' needs <group> <offset>");
        number(1, 0, kU32Max, "index group");
        number(2, 0, kU32Max, "index offset");
        for (std::size_t i = 3; i < tokens.size(); ++i) dataItem(tokens[i], step.data);
        step.dataGiven = tokens.size() > 3;
        break;
    case StepKind::expectWords:
        if (tokens.size() < 3) throw ParseError("'expect-words' needs <channel> and at least one word");
        number(1, INT32_MIN, INT32_MAX, "channel id");
        // numbers[0] is the channel and each later number is one expected state word, in order.
        for (std::size_t i = 2; i < tokens.size(); ++i) number(i, INT32_MIN, INT32_MAX, "state word");
        break;
    case StepKind::axes:
        // Exactly one value per element of AxisValues after the channel id; the reals are kept in
        // step.reals, apart from numbers.
        arity(tokens, 1 + std::tuple_size_v<AxisValues>, 1 + std::tuple_size_v<AxisValues>);
        number(1, INT32_MIN, INT32_MAX, "channel id");
        for (std::size_t i = 2; i < tokens.size(); ++i) step.reals.push_back(real(tokens[i].text));
        break;
    case StepKind::serve:
        arity(tokens, 1, 1);
        number(1, 1, kMaxServed, "count");
        break;
    case StepKind::hold:
        arity(tokens, 1, 1);
        number(1, 1, kMaxTimeoutMs, "hold");
        break;
    case StepKind::peer:
        arity(tokens, 1, 2);
        step.text = tokens[1].text;
        // The kernel's own sender name is reserved, because 'as' with that name switches back to
        // the simulator's client instead of to a peer.
        if (step.text.empty() || step.text.size() > kVekMaxNameLength || step.text == kKernelSender)
            throw ParseError("bad peer name '" + step.text + "'");
        // Without a port, numbers stays empty and execute uses port 0.
        if (tokens.size() == 3) number(2, 1, UINT16_MAX, "port");
        break;
    case StepKind::as:
    case StepKind::drop:
        arity(tokens, 1, 1);
        step.text = tokens[1].text;
        if (step.text.empty()) throw ParseError("'" + tokens[0].text + "' needs a peer name");
        break;
    case StepKind::post:
    case StepKind::flood: {
        const bool post = step.kind == StepKind::post;
        // For flood the data runs to the end of the line; for post it stops at the arrow, which
        // must be followed by the code alone.
        std::size_t end = tokens.size();
        if (post) {
            end = arrow(tokens);
            if (end + 2 != tokens.size()) throw ParseError("'->' needs exactly the expected code");
            step.code = static_cast<std::uint32_t>(integer(tokens[end + 1].text, 0, kU32Max, "code"));
        }
        // end < 5 means fewer than count, target, group and offset stand before the data.
        if (end < 5) throw ParseError("'" + tokens[0].text + "' needs <count> <target> <group> <offset>");
        // A post count is capped at CZelSync::kPostsKept, a flood count at kMaxServed; numbers
        // then holds count, group and offset at indexes 0 to 2, as execute expects.
        number(1, 1, post ? static_cast<std::int64_t>(CZelSync::kPostsKept) : kMaxServed, "count");
        step.target = target(tokens[2].text);
        number(3, 0, kU32Max, "index group");
        number(4, 0, kU32Max, "index offset");
        for (std::size_t i = 5; i < end; ++i) dataItem(tokens[i], step.data);
        break;
    }
    }
    return step;
}

// Shows at most the first 64 bytes as uppercase hex followed by '...'; an empty vector gives
// '(none)', so failure texts stay short.
std::string hexOf(const std::vector<std::uint8_t>& bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    const std::size_t shown = std::min<std::size_t>(bytes.size(), 64);
    for (std::size_t i = 0; i < shown; ++i) {
        out.push_back(digits[bytes[i] >> 4]);
        out.push_back(digits[bytes[i] & 0xF]);
    }
    if (shown < bytes.size()) out += "...";
    return out.empty() ? "(none)" : out;
}

std::string hexNumber(std::uint64_t value) {
    std::ostringstream out;
    out << "0x" << std::hex << std::uppercase << value;
    return out.str();
}

} // namespace

// Loops while start <= size, so the last line is read even without a trailing newline; an empty
// text or a final newline yields one empty line, which adds no step. Line numbers count from 1 and
// include blank and comment lines, so they match the file.
Script parseScript(std::string_view text) {
    Script script;
    int lineNumber = 0;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        ++lineNumber;
        const std::string_view line = text.substr(start, end - start);
        try {
            const std::vector<Token> tokens = tokenize(line);
            if (!tokens.empty()) {
                ScriptStep step = parseStep(tokens);
                step.line = lineNumber;
                script.steps.push_back(std::move(step));
            }
        } catch (const ParseError& e) {
            // The error is recorded and parsing continues with the next line, so one run lists
            // every bad line.
            script.errors.push_back("line " + std::to_string(lineNumber) + ": " + e.message());
        }
        if (end == text.size()) break;
        start = end + 1;
    }
    return script;
}

// ---- the runner ----------------------------------------------------------------------

ScriptRunner::ScriptRunner(KernelSimulator& sim, std::filesystem::path baseDir, std::ostream& progress)
    : sim_(sim), baseDir_(std::move(baseDir)), progress_(progress) {}

ScriptRunner::~ScriptRunner() = default;

std::string ScriptRunner::run(const Script& script) {
    // A script with errors runs nothing and reports its first error.
    if (!script.errors.empty()) return script.errors.front();
    for (const ScriptStep& step : script.steps) {
        const std::string failure = execute(step);
        // Stops at the first failure; each earlier step has already printed 'ok' to the progress
        // stream.
        if (!failure.empty()) return "line " + std::to_string(step.line) + ": " + failure;
        progress_ << "line " << step.line << ": ok" << std::endl;
    }
    return {};
}

// Only 'user' can fail, when no 'lookup' has set user_ yet; 'interp' and a port number both
// address that port on the local net id.
bool ScriptRunner::resolve(const StepTarget& target, VekAddr& address, std::string& failure) const {
    switch (target.kind) {
    case StepTarget::Kind::user:
        if (!user_) {
            failure = "no 'lookup' before the target 'user'";
            return false;
        }
        address = *user_;
        return true;
    case StepTarget::Kind::interpreter:
    case StepTarget::Kind::port: address = VekAddr{vekLocalNetId(), target.port}; return true;
    }
    return false;
}

namespace {

// Repeats the probe until it reports true or the deadline passes.
template <class Probe>
bool until(int timeoutMs, Probe&& probe) {
    // The probe runs before the deadline is checked, so it runs at least once even with a 1 ms
    // timeout, and a probe that turns true on the last poll still counts.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!probe()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10)); // polling, bounded by the deadline
    }
    return true;
}

std::string timedOut(int timeoutMs, const std::string& what) {
    return "nothing within " + std::to_string(timeoutMs) + " ms: waited for " + what;
}

bool isRecordAt(const Request& r, std::uint32_t group, std::uint32_t offset) {
    // Only readwrite requests with result 0 count as records, so requests with a non-zero result
    // never move the record cursors.
    return r.kind == Request::Kind::readWrite && r.result == 0 && r.indexGroup == group && r.indexOffset == offset;
}

// The records the kernel took at the group and offset, in arrival order.
std::vector<Nc2Decoded> recordsAt(KernelSimulator& sim, std::uint32_t group, std::uint32_t offset) {
    std::vector<Nc2Decoded> out;
    // The whole request log is decoded on each call, so a waiting step also sees records that
    // arrive while it polls.
    for (const Request& r : sim.requests())
        if (isRecordAt(r, group, offset)) out.push_back(nc2Decode(offset, r.data));
    return out;
}

std::vector<std::string> goldenLines(const std::filesystem::path& path, bool& found) {
    std::ifstream in(path, std::ios::binary);
    // found is false when the file cannot be opened; the lines are then empty and the caller
    // reports the path.
    found = in.is_open();
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // A trailing CR is removed so CRLF files compare equal, and blank lines are skipped
        // instead of being taken as expected records.
        if (!line.empty()) lines.push_back(line);
    }
    return lines;
}

} // namespace

std::string ScriptRunner::execute(const ScriptStep& step) {
    // The indexes follow the order in which parseStep stored the numbers; the casts do no checks
    // and rely on the ranges parseStep enforced.
    const auto u32 = [&](std::size_t i) { return static_cast<std::uint32_t>(step.numbers[i]); };
    const auto i32 = [&](std::size_t i) { return static_cast<std::int32_t>(step.numbers[i]); };
    std::string failure;
    switch (step.kind) {
    // Changes the wait of every later step; earlier waits are not affected.
    case StepKind::timeout: timeoutMs_ = i32(0); return {};
    case StepKind::channel: sim_.addChannel({i32(0), step.text, i32(1), i32(2)}); return {};
    case StepKind::group: sim_.addGroup({i32(0), i32(1), i32(2), step.text, i32(3), i32(4)}); return {};
    case StepKind::lookup: {
        VekAddr found;
        // Polls the router until the name is found; the address goes to user_ for every later
        // 'user' target, and a later lookup replaces it.
        if (!until(timeoutMs_, [&] { return sim_.findPort(step.text.c_str(), found) == 0; }))
            return timedOut(timeoutMs_, "the name '" + step.text + "' at the router");
        user_ = found;
        return {};
    }
    case StepKind::awaitPort: {
        const VekAddr address{vekLocalNetId(), static_cast<std::uint16_t>(step.numbers[0])};
        // A port counts as answering once a device-info read to it returns 0; name and version are
        // filled only because the call needs them.
        if (!until(timeoutMs_, [&] {
                char name[kZelDeviceNameSize];
                ZelVersion version;
                return sim_.client().ZelSyncReadDeviceInfoReq(address, name, version) == 0;
            }))
            return timedOut(timeoutMs_, "port " + std::to_string(step.numbers[0]) + " to answer");
        return {};
    }
    case StepKind::write:
    case StepKind::read:
    case StepKind::readWrite:
    case StepKind::command: {
        VekAddr address;
        if (!resolve(step.target, address, failure)) return failure;
        // A peer chosen by 'as' sends in place of the kernel's client.
        CZelSync& from = sender_ != nullptr ? *sender_ : sim_.client();
        std::uint32_t result = 0;
        std::vector<std::uint8_t> answer;
        if (step.kind == StepKind::write) {
            result = KernelSimulator::write(from, u32(0), u32(1), step.data, address);
        } else if (step.kind == StepKind::read) {
            result = KernelSimulator::read(from, u32(0), u32(1), u32(2), answer, address);
        } else if (step.kind == StepKind::readWrite) {
            result = KernelSimulator::readWrite(from, u32(0), u32(1), u32(2), answer, step.written, address);
        } else {
            VekCmd response;
            result = KernelSimulator::command(from, static_cast<std::uint16_t>(step.numbers[0]), step.data, response,
                                              address);
            // A transport error is compared as it is; only a delivered response supplies its
            // header's error code, so one expected code covers both kinds of failure.
            if (result == 0) result = response.head().errorCode;
        }
        if (result != step.code)
            return "answered " + hexNumber(result) + ", expected " + hexNumber(step.code);
        // Compared only when the step gave data; parseStep never sets dataGiven for write, whose
        // data is what was sent.
        if (step.dataGiven && answer != step.data)
            return "read " + hexOf(answer) + ", expected " + hexOf(step.data);
        return {};
    }
    case StepKind::expectRecord: {
        const auto key = std::pair{u32(0), u32(1)};
        // The cursor is shared with expect-records for the same group and offset, so mixed
        // expectations take the records in arrival order; operator[] starts a new key at 0.
        std::size_t& cursor = recordCursor_[key];
        std::vector<Nc2Decoded> records;
        const std::string what = "record " + std::to_string(step.numbers[2]) + " at " + hexNumber(u32(0)) +
                                 " offset " + hexNumber(u32(1));
        if (!until(timeoutMs_, [&] {
                records = recordsAt(sim_, u32(0), u32(1));
                return records.size() > cursor;
            }))
            return timedOut(timeoutMs_, what);
        // The cursor moves past this record before it is checked.
        const Nc2Decoded& record = records[cursor++];
        if (record.type != i32(2)) return "got " + record.text() + " (type " + std::to_string(record.type) + "), expected " + what;
        if (step.recordKind && record.mfuncKind != *step.recordKind)
            return "got " + record.text() + ", expected kind " + std::to_string(*step.recordKind);
        if (step.textGiven && record.text() != step.text) return "got '" + record.text() + "', expected '" + step.text + "'";
        return {};
    }
    case StepKind::expectRecords: {
        bool found = false;
        const std::vector<std::string> golden = goldenLines(baseDir_ / step.text, found);
        if (!found) return "cannot read '" + (baseDir_ / step.text).string() + "'";
        const auto key = std::pair{u32(0), u32(1)};
        std::size_t& cursor = recordCursor_[key];
        std::vector<Nc2Decoded> records;
        // The wait's result is ignored, and the loop below names the first missing record.
        // Example: with cursor 2 and 3 golden lines, the wait ends once 5 records exist.
        until(timeoutMs_, [&] {
            records = recordsAt(sim_, u32(0), u32(1));
            return records.size() >= cursor + golden.size();
        });
        for (std::size_t i = 0; i < golden.size(); ++i) {
            if (cursor + i >= records.size())
                return timedOut(timeoutMs_, "record " + std::to_string(i + 1) + " of '" + step.text + "': " + golden[i]);
            const std::string got = records[cursor + i].text();
            if (got != golden[i])
                return "record " + std::to_string(i + 1) + " of '" + step.text + "' is '" + got + "', expected '" +
                       golden[i] + "'";
        }
        // Advanced only after every line has matched.
        cursor += golden.size();
        return {};
    }
    case StepKind::expectWrite: {
        const auto key = std::pair{u32(0), u32(1)};
        // Writes have their own cursors, apart from records, and only Request::Kind::write
        // requests at the exact group and offset count.
        std::size_t& cursor = writeCursor_[key];
        std::vector<std::vector<std::uint8_t>> writes;
        const std::string what = "a write to " + hexNumber(u32(0)) + " offset " + hexNumber(u32(1));
        if (!until(timeoutMs_, [&] {
                writes.clear();
                for (const Request& r : sim_.requests())
                    if (r.kind == Request::Kind::write && r.indexGroup == u32(0) && r.indexOffset == u32(1))
                        writes.push_back(r.data);
                return writes.size() > cursor;
            }))
            return timedOut(timeoutMs_, what);
        const std::vector<std::uint8_t>& data = writes[cursor++];
        if (step.dataGiven && data != step.data) return what + " carried " + hexOf(data) + ", expected " + hexOf(step.data);
        return {};
    }
    case StepKind::expectWords: {
        // One cursor per channel id. Example: with cursor 2, 'expect-words 1 5 6' waits for 4
        // words and checks words 2 and 3 against 5 and 6.
        std::size_t& cursor = wordCursor_[i32(0)];
        const std::size_t wanted = step.numbers.size() - 1;
        std::vector<std::int32_t> words;
        until(timeoutMs_, [&] {
            words = sim_.stateWords(i32(0));
            return words.size() >= cursor + wanted;
        });
        for (std::size_t i = 0; i < wanted; ++i) {
            const std::int32_t expected = i32(i + 1);
            if (cursor + i >= words.size())
                return timedOut(timeoutMs_, "state word " + std::to_string(expected) + " of channel " +
                                                std::to_string(i32(0)));
            if (words[cursor + i] != expected)
                return "state word " + std::to_string(words[cursor + i]) + " of channel " + std::to_string(i32(0)) +
                       ", expected " + std::to_string(expected);
        }
        cursor += wanted;
        return {};
    }
    case StepKind::axes: {
        AxisValues positions{};
        // parseStep ensures as many reals as AxisValues holds, so the copy fills it exactly.
        std::copy(step.reals.begin(), step.reals.end(), positions.begin());
        sim_.setAxisPositions(i32(0), positions);
        return {};
    }
    case StepKind::serve: {
        const std::size_t wanted = static_cast<std::size_t>(step.numbers[0]);
        // Refusals are counted from this baseline, so failures left over from earlier steps do not
        // fail this one.
        const std::size_t failures = sim_.serveFailures();
        std::size_t sent = 0;
        if (!until(timeoutMs_, [&] {
                // sent adds up what each serveEvents call returns until the wanted count is
                // reached; one call returning more than needed overshoots it.
                sent += sim_.serveEvents();
                return sent >= wanted;
            }))
            return timedOut(timeoutMs_, std::to_string(wanted) + " axis queries or sync records to serve (served " +
                                            std::to_string(sent) + ")");
        if (sim_.serveFailures() != failures)
            return std::to_string(sim_.serveFailures() - failures) + " served commands refused or not answered";
        return {};
    }
    case StepKind::hold:
        // The kernel stays up doing nothing, for a test that ends it meanwhile.
        std::this_thread::sleep_for(std::chrono::milliseconds(step.numbers[0]));
        return {};
    case StepKind::peer: {
        // Names are unique, and a peer joins peers_ only once its connect succeeds, so a failed
        // connect leaves nothing behind.
        if (peers_.count(step.text) != 0) return "a peer '" + step.text + "' exists already";
        const auto port = static_cast<std::uint16_t>(step.numbers.empty() ? 0 : step.numbers[0]);
        auto peer = std::make_unique<CZelSync>(port, 0, step.text.c_str());
        if (!peer->VekConnect(port, 4096, 80))
            return "peer '" + step.text + "' could not connect" + (port != 0 ? " to port " + std::to_string(port) : "");
        peers_[step.text] = std::move(peer);
        return {};
    }
    case StepKind::as: {
        // kKernelSender, which 'peer' refuses as a name, switches sending back to the simulator's
        // client.
        if (step.text == kKernelSender) {
            sender_ = nullptr;
            return {};
        }
        auto peer = peers_.find(step.text);
        if (peer == peers_.end()) return "no peer '" + step.text + "'";
        sender_ = peer->second.get();
        return {};
    }
    case StepKind::drop: {
        auto peer = peers_.find(step.text);
        if (peer == peers_.end()) return "no peer '" + step.text + "'";
        // sender_ is cleared before the erase so it never points at the destroyed peer; later
        // steps then send as the kernel.
        if (sender_ == peer->second.get()) sender_ = nullptr;
        peers_.erase(peer);
        return {};
    }
    case StepKind::post: {
        VekAddr address;
        if (!resolve(step.target, address, failure)) return failure;
        CZelSync& from = sender_ != nullptr ? *sender_ : sim_.client();
        VekHead head;
        // One request is built and posted count times; each post fills its own invoke id, used
        // below to await that answer.
        from.VekMakeHead(head, static_cast<std::uint16_t>(ZelCommandId::write), 0, address, kZelRequestFlags, 0, 0);
        const VekCmd request(head, zelEncodeRequest(ZelCommandId::write, u32(1), u32(2), 0, step.data));
        std::vector<std::uint32_t> invokeIds(static_cast<std::size_t>(step.numbers[0]));
        for (std::size_t i = 0; i < invokeIds.size(); ++i)
            if (const std::uint32_t sent = from.VekPost(request, invokeIds[i]); sent != 0)
                return "write " + std::to_string(i + 1) + " not sent: " + hexNumber(sent);
        // One deadline for all the answers: a server that takes its time over each one
        // misses it.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs_);
        for (std::size_t i = 0; i < invokeIds.size(); ++i) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                                    std::chrono::steady_clock::now());
            VekCmd response;
            // Each wait gets what is left of the deadline, at least 1 ms. Example: with a 1000 ms
            // timeout and a first answer after 700 ms, the next waits have about 300 ms in all.
            std::uint32_t result = from.VekAwait(invokeIds[i], response, static_cast<int>(std::max<std::int64_t>(1, left.count())));
            if (result == 0) result = response.head().errorCode;
            if (result != step.code)
                return "write " + std::to_string(i + 1) + " of " + std::to_string(invokeIds.size()) + " answered " +
                       hexNumber(result) + ", expected " + hexNumber(step.code);
        }
        return {};
    }
    case StepKind::flood: {
        VekAddr address;
        if (!resolve(step.target, address, failure)) return failure;
        CZelSync& from = sender_ != nullptr ? *sender_ : sim_.client();
        // Sends count writes and checks only the value each ZelWriteReq call returns; no answer is
        // compared, and the first non-zero value ends the step.
        for (std::int64_t i = 0; i < step.numbers[0]; ++i) {
            const std::uint32_t sent = from.ZelWriteReq(address, 0, u32(1), u32(2),
                                                        static_cast<std::uint32_t>(step.data.size()), step.data.data());
            if (sent != 0) return "write " + std::to_string(i + 1) + " not sent: " + hexNumber(sent);
        }
        return {};
    }
    }
    // Reached only for a kind outside the cases of the switch.
    return "unknown step";
}

} // namespace KernelSim
