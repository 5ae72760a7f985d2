#pragma once
// The arithmetic and the relations of the typed instructions on one cell format, defined
// once: the operator families compute them when an instruction is stepped, and a
// channel's run plan when it runs the instruction inline.
//
// Integer add, subtract and multiply run in unsigned arithmetic of at least 32 bits:
// narrow operands widen (sign-extended when signed), overflow wraps instead of being
// undefined, and converting back keeps the low bits of the type's width. A UINT product
// would overflow int if the operands promoted to it. Reals compute in the type's own
// precision: REAL rounds once, as float. Relations are the built-in operators (a NaN
// makes all but ne false, -0.0 equals +0.0).

#include <cstdint>
#include <type_traits>

#include "core/code.h"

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

} // namespace Karsto
