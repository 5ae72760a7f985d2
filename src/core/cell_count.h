#pragma once
// Sizes in cells count up to INT64_MAX, which stands for "more than any memory holds": a
// sum or product beyond it stays there instead of wrapping into a small size that a
// memory area or a frame would accept. The operands are sizes: 0 or more.

#include <cstdint>

namespace Karsto {

inline int64_t addCells(int64_t a, int64_t b) {
    int64_t sum = 0;
    return __builtin_add_overflow(a, b, &sum) ? INT64_MAX : sum;
}

inline int64_t mulCells(int64_t a, int64_t b) {
    int64_t product = 0;
    return __builtin_mul_overflow(a, b, &product) ? INT64_MAX : product;
}

} // namespace Karsto
