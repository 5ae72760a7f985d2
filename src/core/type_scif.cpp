/*
 * Implements the structure type: each member is appended with the size so far as its offset, and
 * the size then grows by the member's own size. Name look-ups scan the member list until it holds
 * more than kMembersWithoutIndex members; from then on a name index is built and kept up to date
 * as members are added. A clone copies members, index and size, so its look-ups give the same
 * answers. initialValueFrom joins each member's code in declaration order.
 */
#include "core/type_scif.h"

#include "core/cell_count.h"
#include "core/exception.h"
#include "core/type_walk.h"

namespace Karsto {

TypeStruct::TypeStruct() : TypeScif(TypeKind::Struct, kindBit(TypeKind::Struct)) {}

Type* TypeStruct::clone() const {
    auto* copy = new TypeStruct;
    copy->members_ = members_;
    if (index_ != nullptr) copy->index_ = std::make_unique<FlatNameMap<int32_t>>(*index_);
    copy->size_ = size_;
    return copy;
}

std::string TypeStruct::toString() const { return typeText(this); }

Code TypeStruct::defaultValue() const { return typeDefaultValue(this); }

void TypeStruct::addMember(const std::string& name, Type* type) {
    checkSemantic(!hasMember(name), "Member '%s' declared twice in structure", name.c_str());
    // The offset is the size before this member: a 2-cell member followed by a 1-cell one get
    // offsets 0 and 2, and the size becomes 3.
    members_.push_back(StructMember{name, type, size_});
    size_ = addCells(size_, type->size());
    // The ninth member triggers building the index from all nine at once; from the tenth on, only
    // the new name is inserted.
    if (members_.size() == kMembersWithoutIndex + 1) {
        index_ = std::make_unique<FlatNameMap<int32_t>>();
        index_->reserve(members_.size());
        for (size_t i = 0; i < members_.size(); ++i) index_->insert(members_[i].name, static_cast<int32_t>(i));
    } else if (members_.size() > kMembersWithoutIndex + 1) {
        index_->insert(name, static_cast<int32_t>(members_.size() - 1));
    }
}

std::string TypeStruct::memberName(int32_t i) const {
    return validIndex(i) ? members_[static_cast<size_t>(i)].name : std::string();
}

Type* TypeStruct::memberType(const std::string& name) const {
    const int32_t i = memberIndex(name);
    checkSemantic(i >= 0, "Undeclared member '%s'.", name.c_str());
    return members_[static_cast<size_t>(i)].type;
}

Type* TypeStruct::memberTypeAt(int32_t i) const {
    return validIndex(i) ? members_[static_cast<size_t>(i)].type : nullptr;
}

int64_t TypeStruct::memberOffset(const std::string& name) const {
    return memberOffsetAt(memberIndex(name));
}

int64_t TypeStruct::memberOffsetAt(int32_t i) const {
    // Beyond the last member: where one more would start.
    if (i < 0) return 0;
    return validIndex(i) ? members_[static_cast<size_t>(i)].offset : size_;
}

int32_t TypeStruct::memberIndex(const std::string& name) const {
    if (index_ != nullptr) {
        const int32_t* found = index_->find(name);
        return found != nullptr ? *found : -1;
    }
    for (size_t i = 0; i < members_.size(); ++i)
        if (members_[i].name == name) return static_cast<int32_t>(i);
    return -1;
}

MethodUser* TypeStruct::methodOrFail(const std::string& name) const {
    // The leading blank belongs to the message.
    failSemantic(" Method '%s' is not declared", name.c_str());
}

Code TypeStruct::initialValueFrom(MemberValues values) const {
    Code code;
    for (const StructMember& member : members_) {
        auto given = values.find(member.name);
        // Member order, not the map's order, decides the layout, and a name in values that matches
        // no member is ignored.
        code = code.concat(given != values.end() ? given->second : member.type->initialValue());
    }
    return code;
}

} // namespace Karsto
