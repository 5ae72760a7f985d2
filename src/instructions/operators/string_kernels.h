#pragma once
// The execute kernels of the string families. Private to the operator library.
//
// The layout of a string value and how its length cell is read: core/cell_operations.h,
// which also holds the bodies of Len, CastStrStr and Concat (the run plan runs them).
// No kernel looks at a character.

#include <algorithm>
#include <cstdint>

#include "core/cell_operations.h"
#include "core/exception.h"
#include "core/type_string.h"

namespace Karsto::operators::family {

// The capacity of the default STRING and WSTRING types, whose values Len, Mid and
// Concat take.
inline constexpr int64_t kCapacity = kDefaultStringCapacity;

// The cells of a value of the capacity; a negative capacity counts as 0.
constexpr int64_t valueCells(int64_t capacity) { return std::max<int64_t>(capacity, 0) + 1; }

// The order of the string values of the capacity at x and at y, by unsigned character
// code (each character the low bits of its cell that the Char format reads): below 0,
// 0 or above 0 as x sorts before, equal to or after y. After a common prefix the
// shorter string is smaller; cells beyond either length are not read.
template <class Char, class Machine>
int64_t compareStrings(Machine& machine, int64_t x, int64_t y, int64_t capacity) {
    capacity = std::max<int64_t>(capacity, 0);
    const int64_t xLength = clampedLength(machine.loadAddr(x + capacity), capacity);
    const int64_t yLength = clampedLength(machine.loadAddr(y + capacity), capacity);
    const int64_t common = std::min(xLength, yLength);
    for (int64_t i = 0; i < common; ++i) {
        const auto a = Char::load(machine, x + i);
        const auto b = Char::load(machine, y + i);
        if (a != b) return a < b ? -1 : 1;
    }
    return xLength - yLength;
}

struct CastStrStr {
    static constexpr int32_t kValues = 2;
    template <class Cell, class Machine>
    static void run(Machine& machine, int64_t source, int64_t target) {
        castString(machine, source, target);
    }
};

// A character to a string of the capacity: the character cell becomes character 1.
// The length is min(1, capacity): a target of capacity 0 is the empty string, never a
// value whose length exceeds its capacity.
struct CastCharStr {
    static constexpr int32_t kValues = 1;
    template <class Cell, class Machine>
    static void run(Machine& machine, int64_t capacity, int64_t) {
        machine.addSp(capacity - 1);
        machine.pushAddr(std::min<int64_t>(1, capacity));
    }
};

// A string of the capacity to its first character cell, whatever the length: the
// length cell and the cells of characters 2 to capacity go.
struct CastStrChar {
    static constexpr int32_t kValues = 1;
    template <class Cell, class Machine>
    static void run(Machine& machine, int64_t capacity, int64_t) {
        machine.addSp(-capacity);
    }
};

struct Len {
    template <class Cell, class Machine>
    static void run(Machine& machine) {
        stringLength(machine);
    }
};

// [..., s, p, k] to the k characters of the default string s from position p on.
struct Mid {
    template <class Cell, class Machine>
    static void run(Machine& machine) {
        const int64_t count = machine.popS64();
        const int64_t position = machine.popS64();
        const int64_t length = clampedLength(machine.popAddr(), kCapacity);
        // Exact comparisons: length - position + 1 cannot wrap once position >= 1, as
        // length lies in 0..capacity.
        if (count < 0 || position < 1 || count > length - position + 1) [[unlikely]]
            failRuntime("Out of bounds in function 'Mid'.");
        const int64_t base = machine.getSp() - kCapacity;
        machine.copy(base, base + position - 1, count);
        machine.pushAddr(count);
    }
};

struct Concat {
    static constexpr int32_t kValues = 1;
    template <class Cell, class Machine>
    static void run(Machine& machine, int64_t count, int64_t) {
        concatStrings(machine, count);
    }
};

} // namespace Karsto::operators::family
