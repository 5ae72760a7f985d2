#pragma once
// The arithmetic and the relations of the typed instructions on one cell format, and the
// bodies of the string instructions the run plan runs inline, defined once: the
// operator families run them when an instruction is stepped, and a channel's run plan
// when it runs the instruction inline (the string bodies on its view of the machine).
//
// Integer add, subtract and multiply run in unsigned arithmetic of at least 32 bits:
// narrow operands widen (sign-extended when signed), overflow wraps instead of being
// undefined, and converting back keeps the low bits of the type's width. A UINT product
// would overflow int if the operands promoted to it. Reals compute in the type's own
// precision: REAL rounds once, as float. Relations are the built-in operators (a NaN
// makes all but ne false, -0.0 equals +0.0).

#include <algorithm>
#include <cstdint>
#include <type_traits>

#include "core/code.h"
#include "core/type_string.h"

namespace Karsto {

template <class T>
using CellWide = std::conditional_t<(sizeof(T) < 8), uint32_t, uint64_t>;

// RunOp::add, sub or mul.
template <RunOp kOp, class T>
constexpr T cellApply(T left, T right) {
    static_assert(kOp == RunOp::add || kOp == RunOp::sub || kOp == RunOp::mul);
    if constexpr (std::is_floating_point_v<T>) {
        return kOp == RunOp::add ? left + right : kOp == RunOp::sub ? left - right : left * right;
    } else {
        const auto x = static_cast<CellWide<T>>(left);
        const auto y = static_cast<CellWide<T>>(right);
        return static_cast<T>(kOp == RunOp::add ? x + y : kOp == RunOp::sub ? x - y : x * y);
    }
}

// RunOp::lt, le, gt, ge, eq or ne.
template <RunOp kOp, class T>
constexpr bool cellHolds(T x, T y) {
    if constexpr (kOp == RunOp::lt) return x < y;
    else if constexpr (kOp == RunOp::le) return x <= y;
    else if constexpr (kOp == RunOp::gt) return x > y;
    else if constexpr (kOp == RunOp::ge) return x >= y;
    else if constexpr (kOp == RunOp::eq) return x == y;
    else {
        static_assert(kOp == RunOp::ne);
        return x != y;
    }
}

// A string value of capacity n lies in n + 1 cells: character i (from 1) in cell base +
// i - 1, then the length in cell base + n, read and written with the Addr operations.
// Characters move as whole cells. A length cell is data (a native may leave one it never
// wrote): every body cuts it to 0..capacity, so that no cell outside its values is read
// or written. The bodies inline where they run: the run plan's view of the machine then
// stays in registers.
constexpr int64_t clampedLength(int64_t length, int64_t capacity) {
    return std::clamp<int64_t>(length, 0, std::max<int64_t>(capacity, 0));
}

// A default string to its length, one S64 cell (Len).
template <class Machine>
[[gnu::always_inline]] inline void stringLength(Machine& machine) {
    constexpr int64_t kCapacity = kDefaultStringCapacity;
    const int64_t length = clampedLength(machine.popAddr(), kCapacity);
    machine.addSp(-kCapacity);
    machine.pushS64(length);
}

// A string of the source capacity to one of the target capacity (CastStrStr): the
// characters keep their cells, a smaller target drops the cells above it, a greater one
// adds cells as they are; the length is cut to the target capacity.
template <class Machine>
[[gnu::always_inline]] inline void castString(Machine& machine, int64_t source, int64_t target) {
    const int64_t length = clampedLength(machine.popAddr(), source);
    machine.addSp(target - source);
    machine.pushAddr(std::min(length, target));
}

// The number of default strings given, the first deepest, to their concatenation in the
// first one's cells, cut to the capacity (Concat). Each string's characters move down to
// the end of the text so far; after i strings at most i * capacity characters are
// written, below the start of string i, so no string is overwritten before it is read.
template <class Machine>
[[gnu::always_inline]] inline void concatStrings(Machine& machine, int64_t count) {
    constexpr int64_t kCapacity = kDefaultStringCapacity;
    constexpr int64_t cells = kCapacity + 1;
    const int64_t end = machine.getSp();
    const int64_t base = end - count * cells;
    int64_t total = 0;
    for (int64_t from = base; from < end; from += cells) {
        const int64_t length = clampedLength(machine.loadAddr(from + kCapacity), kCapacity);
        // Characters beyond the capacity would be cut anyway: they are not moved.
        const int64_t moved = std::min(length, kCapacity - total);
        machine.copy(base + total, from, moved);
        total += moved;
    }
    machine.storeAddr(base + kCapacity, total);
    machine.setSp(base + kCapacity + 1);
}

} // namespace Karsto
