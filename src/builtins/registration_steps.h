#pragma once
// Shared by the registration's translation units; not for use outside the library.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "core/flat_name_map.h"
#include "core/type_kind.h"

namespace Karsto {

class FunctionIntrinsic;
class Type;

// The global type object that a table entry of the kind serves: the default STRING and
// WSTRING, else the first elementary type of the kind (the literal types for Liti and
// Litr, LINT before the internal types that share its kind).
Type* overloadType(TypeKind kind);

// One built-in function: its name and how a compile makes it, from the row alone.
struct IntrinsicRow {
    using Maker = FunctionIntrinsic* (*)(const IntrinsicRow& row);
    std::string name;
    Maker make;
    TypeKind first;  // the kinds the maker reads, as its step defines them
    TypeKind second;
    size_t index;    // a row of the step's own table, where it has one
};

// Every built-in function in registration order, listed once per process, and found by
// name.
class IntrinsicRows {
public:
    void add(std::string name, IntrinsicRow::Maker make, TypeKind first = TypeKind::Void,
             TypeKind second = TypeKind::Void, size_t index = 0);
    // Indexes the rows by name; nothing is added afterwards.
    void finish();
    const IntrinsicRow* find(std::string_view name) const;
    const std::vector<IntrinsicRow>& rows() const { return rows_; }

private:
    std::vector<IntrinsicRow> rows_;
    FlatNameMap<size_t> byName_;
};

// Step 1: the built-ins with names of their own.
void listFixedNames(IntrinsicRows& rows);
// Steps 2 to 6: the conversion, truncation and BCD names.
void listConversions(IntrinsicRows& rows);
// Step 7: the operator and mathematical functions.
void listOperators(IntrinsicRows& rows);

} // namespace Karsto
