#include "codegen/spanned_code.h"

#include <utility>

namespace Karsto {
namespace {

bool samePosition(const SourcePosition& a, const SourcePosition& b) {
    return a.file == b.file && a.line == b.line && a.column == b.column && a.offset == b.offset &&
           a.inputOffset == b.inputOffset && a.scrambled == b.scrambled;
}

bool sameSpan(const SourceSpan& a, const SourceSpan& b) {
    if (a.valid != b.valid) return false;
    return !a.valid || (samePosition(a.begin, b.begin) && samePosition(a.end, b.end));
}

Code copyAt(const CodeItem* item, const CompactSpan& span) { return Code(item->cloneAt(span)); }

} // namespace

SpannedCode::SpannedCode(Code code, const SourceSpan& span) {
    code.forEachItem([this, &span](CodeItem* item) {
        reusable_ = item->asLabel() == nullptr && sameSpan(item->span(), span);
        if (reusable_) items_.emplace_back(item);
        return reusable_;
    });
    if (!reusable_) items_.clear();
}

Code SpannedCode::at(const CompactSpan& span) const {
    if (items_.size() == 1) return copyAt(static_cast<const CodeItem*>(items_.front().node()), span); // mostly
    // A few items, joined as the emitters join theirs.
    Code copy;
    for (const Code& item : items_) copy = copy.concat(copyAt(static_cast<const CodeItem*>(item.node()), span));
    return copy;
}

void SpannedCode::appendTo(std::vector<Code>& parts, const CompactSpan& span) const {
    for (const Code& item : items_) parts.push_back(copyAt(static_cast<const CodeItem*>(item.node()), span));
}

} // namespace Karsto
