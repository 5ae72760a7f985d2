/*
 * Turns a name into its number in the range and makes a variable at that number's cell.
 */
#include "core/variable_range.h"

#include "core/variable.h"

namespace Karsto {

int32_t VariableRange::numberOf(std::string_view name) const {
    // The prefix alone, such as "r", has no digits and is rejected.
    if (name.size() <= prefix.size() || name.substr(0, prefix.size()) != prefix) return -1;
    const std::string_view digits = name.substr(prefix.size());
    // Ten digits hold any int32 count without overflow in 64 bits.
    if (digits.size() > 10 || (digits.size() > 1 && digits[0] == '0')) return -1;
    int64_t number = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return -1;
        number = number * 10 + (c - '0');
    }
    // With count 1000, "r1000" parses to 1000, which is not below count, so it gives -1.
    return number < count ? static_cast<int32_t>(number) : -1;
}

std::unique_ptr<Variable> VariableRange::make(const std::string& name) const {
    return std::make_unique<Variable>(memory, offsetOf(numberOf(name)), name, type, flags);
}

} // namespace Karsto
