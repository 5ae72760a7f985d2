#pragma once
// Host variables declared by a rule instead of one by one: a channel's thousand
// R-parameters, of which a program names a few. The rule gives each name its cell, so
// neither the compile nor the machine lists the names.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace Karsto {

class Memory;
class Type;
class Variable;

// The names prefix followed by a number below count, in decimal without leading zeros
// ("r0" to "r999"), each a variable of one cell in memory. Below split, number n lies at
// first + n × stride (one cell per owner, interleaved); from split on at common + n −
// split (one cell for all).
struct VariableRange {
    Memory* memory = nullptr; // not owned
    Type* type = nullptr;     // of one cell
    int32_t flags = 0;
    std::string prefix;
    int32_t count = 0;
    int32_t split = 0;
    int64_t first = 0;
    int64_t stride = 1;
    int64_t common = 0;

    // The number name stands for, or -1 for a name outside the range.
    int32_t numberOf(std::string_view name) const;
    // The cell offset of number, which lies in the range.
    int64_t offsetOf(int32_t number) const {
        return number < split ? first + number * stride : common + (number - split);
    }
    // A new variable of the name, which numberOf accepts, at its offset.
    std::unique_ptr<Variable> make(const std::string& name) const;
};

} // namespace Karsto
