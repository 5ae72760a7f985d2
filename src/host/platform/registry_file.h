#pragma once
// The file that holds one key's values in the registry store: text a person can read and
// change in any editor, that still keeps every type and every byte a value may hold.
//
//   vordash registry key 1
//   # comments and empty lines are skipped
//   "file" = "part.jyx"           a text: type 1, its bytes and a NUL after them
//   "mask" = 4:"\x05\x00\x00\x00" any other value: its type (a number) and its bytes
//
// Inside quotes, \\ stands for a backslash, \" for a quote and \xHH for the byte of two
// hexadecimal digits; every other byte stands for itself, but for the control characters,
// which must be written as \xHH. A line ends at LF; a CR before it, a byte-order mark
// before the first line, blanks and tabs around the words are allowed. Every name is
// given once.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace Karsto {

// One value of a key: its name, its type and its bytes.
struct RegistryValue {
    std::string name;
    uint32_t type = 0;
    std::string data;

    bool operator==(const RegistryValue&) const = default;
};

// Value types; only the text type is written by the program, any type is read.
enum class RegistryType : uint32_t {
    string = 1, // text and its terminating NUL
};

// The first line of every key file.
inline constexpr std::string_view kKeyFileHeader = "vordash registry key 1";

// The key file of these values, in their order.
std::string encodeKeyFile(std::span<const RegistryValue> values);

// What is wrong with a key file: the line (from 1) and column (from 1, in bytes) where
// it shows, 0 and 0 where it is the file as a whole, and what in words, on one line.
struct KeyFileError {
    size_t line = 0;
    size_t column = 0;
    std::string text;

    // "line 3, column 9: <text>", or the text alone for the file as a whole.
    std::string toString() const;
};

// The values of a key file in their order; false with `error` at the first fault, and
// then no values.
bool parseKeyFile(std::string_view bytes, std::vector<RegistryValue>& values, KeyFileError& error);

} // namespace Karsto
