#include "core/type_walk.h"

#include <unordered_map>
#include <variant>
#include <vector>

#include "core/cell_count.h"
#include "core/emitters.h"
#include "core/stackmachine.h"
#include "core/type_array.h"
#include "core/type_function.h"
#include "core/type_pointer.h"
#include "core/type_scif.h"
#include "core/type_subrange.h"
#include "core/variable.h"

namespace Karsto {

namespace {

// Structures only: classes and interfaces are leaves with their own layout.
const TypeStruct* asPlainStruct(const Type* type) {
    return type->isStruct() ? static_cast<const TypeStruct*>(type) : nullptr;
}

const TypeArray* asArrayType(const Type* type) {
    return type->isArray() ? static_cast<const TypeArray*>(type) : nullptr;
}

} // namespace

std::string typeText(const Type* type) {
    // A stack of pieces still to write, the next one on top: literal text, or a type
    // whose text goes there.
    using Piece = std::variant<std::string, const Type*>;
    std::vector<Piece> pending{type};
    std::string text;
    std::vector<Piece> parts; // one type's pieces in writing order
    while (!pending.empty()) {
        if (text.size() > kTypeTextLimit) {
            text += "...";
            break;
        }
        Piece piece = std::move(pending.back());
        pending.pop_back();
        if (auto* literal = std::get_if<std::string>(&piece)) {
            text += *literal;
            continue;
        }
        const Type* t = std::get<const Type*>(piece);
        parts.clear();
        if (const TypeArray* array = asArrayType(t)) {
            std::string head = "Array [";
            for (size_t i = 0; i < array->dimensions().size(); ++i) {
                const ArrayDimension& d = array->dimensions()[i];
                if (i > 0) head += ",";
                head += std::to_string(d.lower) + ".." + std::to_string(d.upper);
            }
            parts.emplace_back(head + "] of ");
            parts.emplace_back(array->elementType());
        } else if (const TypeStruct* structure = asPlainStruct(t)) {
            parts.emplace_back(std::string("Struct ("));
            for (size_t i = 0; i < structure->members().size(); ++i) {
                const StructMember& member = structure->members()[i];
                parts.emplace_back((i > 0 ? "; " : "") + member.name + ":");
                parts.emplace_back(member.type);
            }
            parts.emplace_back(std::string(")"));
        } else if (t->isPointer()) {
            const Type* target = static_cast<const TypePointer*>(t)->target();
            if (target == nullptr) {
                parts.emplace_back(std::string("NullPointer"));
            } else {
                parts.emplace_back(std::string("ref_to "));
                parts.emplace_back(target);
            }
        } else if (t->isFunction()) {
            const auto* function = static_cast<const TypeFunction*>(t);
            parts.emplace_back(std::string("Function  ("));
            for (size_t i = 0; i < function->parameters().size(); ++i) {
                Variable* parameter = function->parameters()[i];
                parts.emplace_back((i > 0 ? " x " : "") + parameter->name() + ":");
                parts.emplace_back(parameter->type());
            }
            parts.emplace_back(std::string(" -> "));
            parts.emplace_back(function->returnType());
            parts.emplace_back(std::string(")"));
        } else if (t->isSubrange()) {
            const auto* subrange = static_cast<const TypeSubrange*>(t);
            parts.emplace_back(std::string("subrange "));
            parts.emplace_back(subrange->baseType());
            parts.emplace_back("(" + std::to_string(subrange->lower()) + ".." +
                               std::to_string(subrange->upper()) + ")");
        } else {
            text += t->toString();
            continue;
        }
        for (auto it = parts.rbegin(); it != parts.rend(); ++it) pending.push_back(std::move(*it));
    }
    return text;
}

namespace {

// No value of more cells than the machine's stack holds can be pushed.
constexpr int64_t kStackCells = Stackmachine::kStackEnd - Stackmachine::kStackBase;

int64_t codeItems(const Code& code) {
    int64_t count = 0;
    code.forEachItem([&count](const CodeItem*) {
        ++count;
        return true;
    });
    return count;
}

// The items typeDefaultValue gives for the type, each part counted once however many
// paths reach it, so that a part reached along 2^40 paths costs no more than one
// reached once; INT64_MAX beyond.
int64_t defaultValueItems(const Type* type) {
    std::unordered_map<const Type*, int64_t> counted; // the parts' items
    // A part with parts of its own comes again once they are counted.
    struct Pending {
        const Type* type;
        bool partsPushed;
    };
    std::vector<Pending> pending;
    const auto pushParts = [&pending](const Type* t) {
        if (const TypeArray* array = asArrayType(t)) {
            pending.push_back({array->elementType(), false});
        } else if (const TypeStruct* structure = asPlainStruct(t)) {
            for (const StructMember& member : structure->members()) pending.push_back({member.type, false});
        }
    };
    // As the expand steps below: the element's items and a Fill for the further
    // elements, or the members' items.
    const auto fromParts = [&counted](const Type* t) {
        if (const TypeArray* array = asArrayType(t))
            return addCells(counted.at(array->elementType()), array->elementCount() > 1 ? 1 : 0);
        int64_t items = 0;
        for (const StructMember& member : asPlainStruct(t)->members())
            items = addCells(items, counted.at(member.type));
        return items;
    };
    pushParts(type);
    while (!pending.empty()) {
        const Type* t = pending.back().type;
        if (counted.count(t) != 0) {
            pending.pop_back();
        } else if (t->hasInitializer() || (asArrayType(t) == nullptr && asPlainStruct(t) == nullptr)) {
            counted.emplace(t, codeItems(t->initialValue()));
            pending.pop_back();
        } else if (!pending.back().partsPushed) {
            pending.back().partsPushed = true;
            pushParts(t);
        } else {
            counted.emplace(t, fromParts(t));
            pending.pop_back();
        }
    }
    return fromParts(type);
}

} // namespace

Code typeDefaultValue(const Type* type) {
    // A value of more cells than the stack holds is never pushed whole: the frame that
    // holds it, or the call that pushes it, fails first. Where its parts would also give
    // more items than that (one part reached along a great many paths), it only reserves
    // its cells, which fails as the pushes would.
    if (type->size() > kStackCells && defaultValueItems(type) > kStackCells)
        return emitSpAdd(SourceSpan(), type->size());
    // Post-order: a type to expand, or a step that combines the values its parts left on
    // the value stack. A part with an initializer of its own is not expanded: its
    // initial value is that initializer. Each value carries its cells, summed on the way
    // up, so that nested types are measured once, not once per level.
    struct Step {
        enum class Kind { expand, repeat, join } kind;
        const Type* type = nullptr; // expand: the type
        int64_t count = 0;          // repeat: elements; join: members
    };
    struct Value {
        Code code;
        int64_t cells = 0;
    };
    // Room for a structure of a few members up front: a class's object, say, is walked
    // for every variable of the class, and growing the lists costs more than the walk.
    constexpr size_t kRoomAhead = 16;
    std::vector<Step> pending;
    pending.reserve(kRoomAhead);
    pending.push_back({Step::Kind::expand, type, 0});
    std::vector<Value> values;
    values.reserve(kRoomAhead);
    bool root = true; // the type itself gives its default, never its initializer
    while (!pending.empty()) {
        const Step step = pending.back();
        pending.pop_back();
        switch (step.kind) {
        case Step::Kind::repeat: {
            Value& element = values.back();
            element.code = repeatValue(element.code, element.cells, step.count, SourceSpan());
            element.cells = mulCells(element.cells, step.count);
            break;
        }
        case Step::Kind::join: {
            const size_t first = values.size() - static_cast<size_t>(step.count);
            Value joined;
            for (size_t i = first; i < values.size(); ++i) {
                joined.code = joined.code.concat(values[i].code);
                joined.cells = addCells(joined.cells, values[i].cells);
            }
            values.resize(first);
            values.push_back(std::move(joined));
            break;
        }
        case Step::Kind::expand: {
            const Type* t = step.type;
            const bool useInitializer = !root && t->hasInitializer();
            root = false;
            if (useInitializer) {
                values.push_back({t->initialValue(), t->size()});
            } else if (const TypeArray* array = asArrayType(t)) {
                pending.push_back({Step::Kind::repeat, nullptr, array->elementCount()});
                pending.push_back({Step::Kind::expand, array->elementType(), 0});
            } else if (const TypeStruct* structure = asPlainStruct(t)) {
                const auto& members = structure->members();
                pending.push_back(
                    {Step::Kind::join, nullptr, static_cast<int64_t>(members.size())});
                for (auto it = members.rbegin(); it != members.rend(); ++it)
                    pending.push_back({Step::Kind::expand, it->type, 0});
            } else {
                values.push_back({t->initialValue(), t->size()});
            }
            break;
        }
        }
    }
    return values.empty() ? Code() : values.back().code;
}

} // namespace Karsto
