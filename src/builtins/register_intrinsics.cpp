/*
 * Builds the process-wide list of built-in rows once and makes each built-in lazily, per compile.
 * intrinsicRows gathers rows from the registration steps in a fixed order and then indexes them by
 * name. IntrinsicCatalogue, installed by registerIntrinsics, looks a requested name up, runs that
 * row's maker and records the new function in the tables' owned list. overloadType maps a kind to
 * its shared type object.
 */
#include "builtins/register_intrinsics.h"

#include <iterator>
#include <memory>

#include "builtins/print_tostring.h"
#include "builtins/registration_steps.h"
#include "builtins/text_instructions.h"
#include "core/symbol_tables.h"
#include "core/type.h"
#include "core/type_string.h"

namespace Karsto {

namespace {

// The overload set of "print" and "tostring", in registration order.
constexpr TypeKind kPrintOrder[] = {
    TypeKind::Lint,    TypeKind::Ulint, TypeKind::Char,   TypeKind::Litr,  TypeKind::Usint,
    TypeKind::Ltime,   TypeKind::Lword, TypeKind::Ldt,    TypeKind::Lreal, TypeKind::Ltod,
    TypeKind::Dt,      TypeKind::Uint,  TypeKind::Byte,   TypeKind::Dint,  TypeKind::Int,
    TypeKind::Wstring, TypeKind::Sint,  TypeKind::String, TypeKind::Real,  TypeKind::Word,
    TypeKind::Time,    TypeKind::Wchar, TypeKind::Tod,    TypeKind::Udint, TypeKind::Liti,
    TypeKind::Date,    TypeKind::Ldate, TypeKind::Dword,  TypeKind::Bool,
};
// Ties this list's length to kTextInstructionTypes, so the two cannot differ in length.
static_assert(std::size(kPrintOrder) == kTextInstructionTypes);

// Each entry gets an instruction object of its own.
template <class Kind>
FunctionIntrinsic* makeText(TextInstructionFactory TextInstructionEntry::*make) {
    auto function = std::make_unique<Kind>();
    for (TypeKind kind : kPrintOrder) {
        const TextInstructionEntry* entry = textInstructionsFor(kind);
        // The member pointer selects the print or the tostring factory of the same entry, so both
        // functions get the same keys in the same order.
        function->addOverload(overloadType(kind), Code((entry->*make)()));
    }
    return function.release();
}

FunctionIntrinsic* makePrint(const IntrinsicRow&) {
    return makeText<FunctionIntrinsicPrint>(&TextInstructionEntry::makePrint);
}

FunctionIntrinsic* makeToString(const IntrinsicRow&) {
    return makeText<FunctionIntrinsicToString>(&TextInstructionEntry::makeToString);
}

const IntrinsicRows& intrinsicRows() {
    // A function-local static: it is initialized on the first call, with thread-safe
    // initialization guaranteed by the language, and only read afterwards.
    static const IntrinsicRows rows = [] {
        IntrinsicRows list;
        listFixedNames(list);  // step 1
        listConversions(list); // steps 2 to 6
        listOperators(list);   // step 7
        // Step 8: print, then tostring.
        list.add(FunctionIntrinsicPrint().name(), makePrint);
        list.add(FunctionIntrinsicToString().name(), makeToString);
        // finish builds the name index, so it must come after the last add for find to see every
        // row.
        list.finish();
        return list;
    }();
    return rows;
}

// Makes a built-in when a compile first asks for its name; the tables own it then.
class IntrinsicCatalogue final : public ScopeCatalogue<Function> {
public:
    explicit IntrinsicCatalogue(SymbolTables& tables) : tables_(tables) {}

    // Returning nullptr tells the scope that the name is not a built-in.
    Function* make(const std::string& name) override {
        const IntrinsicRow* row = intrinsicRows().find(name);
        if (row == nullptr) return nullptr;
        std::unique_ptr<FunctionIntrinsic> function(row->make(*row));
        // The pointer is recorded in the owned list before release. If push_back throws, the
        // unique_ptr still frees the function.
        tables_.ownedFunctions.push_back(function.get());
        return function.release();
    }

private:
    SymbolTables& tables_;
};

} // namespace

void IntrinsicRows::add(std::string name, IntrinsicRow::Maker make, TypeKind first, TypeKind second, size_t index) {
    rows_.push_back(IntrinsicRow{std::move(name), make, first, second, index});
}

void IntrinsicRows::finish() {
    byName_.reserve(rows_.size(), 16 * rows_.size());
    // The index maps each name to its row position, which find turns back into a row.
    for (size_t i = 0; i < rows_.size(); ++i) byName_.insert(rows_[i].name, i);
}

const IntrinsicRow* IntrinsicRows::find(std::string_view name) const {
    const size_t* found = byName_.find(name);
    return found == nullptr ? nullptr : &rows_[*found];
}

// STRING and WSTRING map to their default objects. Any other kind maps to the first elementary
// type of that kind, or to nullptr if there is none.
Type* overloadType(TypeKind kind) {
    if (kind == TypeKind::String) return typeString;
    if (kind == TypeKind::Wstring) return typeWstring;
    for (TypeSimple* type : elementaryTypes())
        if (type->kind() == kind) return type;
    return nullptr;
}

void registerIntrinsics(SymbolTables& tables) {
    tables.addFunctionCatalogue(std::make_unique<IntrinsicCatalogue>(tables));
}

// Only the rows are read, so listing the names builds no function objects.
std::vector<std::string> intrinsicNames() {
    std::vector<std::string> names;
    for (const IntrinsicRow& row : intrinsicRows().rows()) names.push_back(row.name);
    return names;
}

} // namespace Karsto
