#pragma once
// ARRAY[l1..u1, l2..u2, ...] OF element. A value occupies the element's cells times the
// element count, the elements in row-major order.

#include <cstdint>
#include <string>
#include <vector>

#include "core/type.h"

namespace Karsto {

struct ArrayDimension {
    int64_t lower = 0;
    int64_t upper = 0;
};

class TypeArray final : public Type {
public:
    TypeArray(Type* elementType, std::vector<ArrayDimension> dimensions);
    TypeArray* asArray() override { return this; }
    bool isArray() const override { return true; }

    Type* clone() const override;
    // Taken from the element's size when the array is made: a type made of the same
    // declared part along many paths (a structure of that part and an array of it, again
    // and again) is measured once per declaration, and never by a walk of its parts.
    int64_t size() const override { return size_; }
    std::string toString() const override; // "Array [1..3,0..9] of int"
    // The element's initial value, once per element (repeated by a Fill).
    Code defaultValue() const override;

    int32_t dimensionCount() const { return static_cast<int32_t>(dimensions_.size()); }
    // Dimension indexes count from 0; any other raises ExceptionSemantic.
    int64_t lowerBound(int32_t i) const;
    int64_t upperBound(int32_t i) const;
    int64_t dimensionLength(int32_t i) const; // upper - lower + 1
    // The product of all dimension lengths, 1 without dimensions; INT64_MAX beyond.
    int64_t elementCount() const;
    Type* elementType() const { return elementType_; }
    const std::vector<ArrayDimension>& dimensions() const { return dimensions_; }

private:
    const ArrayDimension& dimension(int32_t i) const;

    Type* elementType_; // not owned
    std::vector<ArrayDimension> dimensions_;
    int64_t size_; // cells: the element count times the element's; INT64_MAX beyond
};

} // namespace Karsto
