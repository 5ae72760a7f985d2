/*
 * Implements the array type: the constructor works out the cell size once from the element count
 * and the element's size, text and default value go through the shared type walk, and every bound
 * query passes through dimension(), which checks the index before reading.
 */
#include "core/type_array.h"

#include "core/cell_count.h"
#include "core/exception.h"
#include "core/type_walk.h"

namespace Karsto {

// size_ is set last because elementCount() reads dimensions_ and the size reads elementType_;
// their declaration order in the class makes both ready first.
TypeArray::TypeArray(Type* elementType, std::vector<ArrayDimension> dimensions)
    : Type(TypeKind::Array, kindBit(TypeKind::Array)), elementType_(elementType),
      dimensions_(std::move(dimensions)), size_(mulCells(elementCount(), elementType_->size())) {}

Type* TypeArray::clone() const { return new TypeArray(elementType_, dimensions_); }

std::string TypeArray::toString() const { return typeText(this); }

Code TypeArray::defaultValue() const { return typeDefaultValue(this); }

const ArrayDimension& TypeArray::dimension(int32_t i) const {
    // The dimension number counts from 1; widened so that the largest index stays exact.
    checkSemantic(i >= 0 && i < dimensionCount(),
                  "Invalid access on dimension %lld of %d-dimensional array.",
                  static_cast<long long>(i) + 1, dimensionCount());
    return dimensions_[static_cast<size_t>(i)];
}

int64_t TypeArray::lowerBound(int32_t i) const { return dimension(i).lower; }

int64_t TypeArray::upperBound(int32_t i) const { return dimension(i).upper; }

int64_t TypeArray::dimensionLength(int32_t i) const {
    const ArrayDimension& d = dimension(i);
    // Unsigned: extreme bounds wrap instead of overflowing.
    return static_cast<int64_t>(static_cast<uint64_t>(d.upper) - static_cast<uint64_t>(d.lower) +
                                1);
}

// Dimensions [1..3, 0..9] give 3 * 10 = 30; with no dimensions the loop never runs and the count
// stays 1.
int64_t TypeArray::elementCount() const {
    int64_t count = 1;
    for (int32_t i = 0; i < dimensionCount(); ++i) count = mulCells(count, dimensionLength(i));
    return count;
}

} // namespace Karsto
