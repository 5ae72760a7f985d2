// The names of a machine's shared area: the R-parameters as a range against the same
// thousand names entered one by one, as channel 1 of 2 lays them out (one cell per
// channel, interleaved, below r900; one cell for both from there). Each line of the input
// is a name; both machines must give it the same address or none, and the range must
// give the listed number.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/flat_name_map.h"
#include "core/stackmachine.h"
#include "core/variable_range.h"
#include "fuzz_support.h"

namespace Karsto::Fuzz {
namespace {

constexpr int32_t kCount = 1000;
constexpr int32_t kSplit = 900;
constexpr int64_t kChannels = 2;
constexpr int64_t kChannel = 1;

// The cell of r<number> for the channel, written out as the layout is stated.
int64_t listedCell(int32_t number) {
    return number < kSplit ? number * kChannels + kChannel : kSplit * kChannels + (number - kSplit);
}

struct Machines {
    Machines() : cells(static_cast<size_t>(kSplit * kChannels + kCount - kSplit)) {
        std::vector<SharedName> names;
        for (int32_t number = 0; number < kCount; ++number) {
            const std::string name = "r" + std::to_string(number);
            names.push_back(SharedName{name, listedCell(number)});
            numbers.insert(name, number);
        }
        const auto size = static_cast<int64_t>(cells.size());
        listed.setSharedArea(cells.data(), size, names);
        range.prefix = "r";
        range.count = kCount;
        range.split = kSplit;
        range.first = kChannel;
        range.stride = kChannels;
        range.common = kSplit * kChannels;
        ruled.setSharedArea(cells.data(), size, {}, &range);
    }

    std::vector<double> cells;
    FlatNameMap<int32_t> numbers;
    VariableRange range;
    Stackmachine listed;
    Stackmachine ruled;
};

} // namespace
} // namespace Karsto::Fuzz

extern "C" int LLVMFuzzerInitialize(int*, char***) { return 0; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace Karsto;
    using namespace Karsto::Fuzz;
    static Machines machines;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    size_t from = 0;
    while (from <= text.size()) {
        size_t end = text.find('\n', from);
        if (end == std::string_view::npos) end = text.size();
        const std::string name(text.substr(from, end - from));
        from = end + 1;
        const int64_t listed = machines.listed.globalAddress(name);
        const int64_t ruled = machines.ruled.globalAddress(name);
        require(listed == ruled, "'%s': listed at %lld, by the rule at %lld", name.c_str(),
                static_cast<long long>(listed), static_cast<long long>(ruled));
        const int32_t* number = machines.numbers.find(name);
        const int32_t expected = number != nullptr ? *number : -1;
        require(machines.range.numberOf(name) == expected, "'%s': number %d, not %d", name.c_str(),
                machines.range.numberOf(name), expected);
    }
    return 0;
}
