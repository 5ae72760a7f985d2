// The registry store's key file on any bytes, both ways. Read: a file either gives values
// or one fault with its place, never values and a fault; values read, written again and
// read back are the same values, and writing them once more gives the same bytes. Written:
// any set of values (names once each) read back from its file is the same set, and the
// file has one line per value and no control character but the line ends.
//
// Input: the first byte picks the way (even: the rest is a key file; odd: the rest is a
// set of values, each a name length byte, the name, four type bytes, a data length byte
// and the data).

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.h"
#include "host/platform/registry_file.h"

namespace {

using namespace Karsto;

// Header and comment lines of every file written.
constexpr size_t kFixedLines = 5;

void readAndWriteAgain(std::string_view bytes) {
    std::vector<RegistryValue> values;
    KeyFileError error;
    const bool read = parseKeyFile(bytes, values, error);
    Fuzz::require(read == error.text.empty(), "a read that %s has a fault text", read ? "succeeded" : "failed");
    if (!read) {
        Fuzz::require(values.empty(), "a failed read gives values");
        Fuzz::require(error.toString().find('\n') == std::string::npos, "a fault's text has a line end");
        return;
    }
    const std::string written = encodeKeyFile(values);
    std::vector<RegistryValue> again;
    Fuzz::require(parseKeyFile(written, again, error), "a written file does not read: %s", error.toString().c_str());
    Fuzz::require(again == values, "values read, written and read again differ");
    Fuzz::require(encodeKeyFile(again) == written, "writing the values again gives other bytes");
}

std::vector<RegistryValue> valuesOf(std::string_view bytes) {
    std::vector<RegistryValue> values;
    std::set<std::string> names;
    size_t at = 0;
    const auto take = [&](size_t count) {
        const std::string_view part = bytes.substr(at, count);
        at += part.size();
        return std::string(part);
    };
    while (at < bytes.size()) {
        RegistryValue value;
        value.name = take(static_cast<unsigned char>(bytes[at++]));
        for (const char byte : take(4)) value.type = value.type << 8 | static_cast<unsigned char>(byte);
        const size_t length = at < bytes.size() ? static_cast<unsigned char>(bytes[at++]) : 0;
        value.data = take(length);
        if (names.insert(value.name).second) values.push_back(std::move(value));
    }
    return values;
}

void writeAndReadBack(std::string_view bytes) {
    const std::vector<RegistryValue> values = valuesOf(bytes);
    const std::string written = encodeKeyFile(values);
    size_t lines = 0;
    for (const char c : written) {
        const auto byte = static_cast<unsigned char>(c);
        lines += c == '\n' ? 1 : 0;
        Fuzz::require((byte >= 0x20 || c == '\n') && byte != 0x7F, "a written file holds control character %u",
                      static_cast<unsigned>(byte));
    }
    Fuzz::require(lines == kFixedLines + values.size(), "%zu lines for %zu values", lines, values.size());
    std::vector<RegistryValue> back;
    KeyFileError error;
    Fuzz::require(parseKeyFile(written, back, error), "a written file does not read: %s", error.toString().c_str());
    Fuzz::require(back == values, "values written and read back differ");
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) { return 0; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    if (data[0] % 2 == 0)
        readAndWriteAgain(rest);
    else
        writeAndReadBack(rest);
    return 0;
}
