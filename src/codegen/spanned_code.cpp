/*
 * Builds SpannedCode by walking a code's items and keeping each one, as long as none is a label
 * and every item carries the given span; the copy methods then clone the kept items at another
 * span.
 */
#include "codegen/spanned_code.h"

#include <utility>

namespace Karsto {
namespace {

Code copyAt(const CodeItem* item, const CompactSpan& span) { return Code(item->cloneAt(span)); }

} // namespace

SpannedCode::SpannedCode(Code code, const SourceSpan& span) {
    code.forEachItem([this, &span](CodeItem* item) {
        reusable_ = item->asLabel() == nullptr && item->span() == span;
        if (reusable_) items_.emplace_back(item);
        return reusable_;
    });
    // A code that fails the test keeps no items, so nothing partial is held.
    if (!reusable_) items_.clear();
}

Code SpannedCode::joinedAt(const CompactSpan& span) const {
    Code copy;
    for (const Code& item : items_) copy = copy.concat(copyAt(static_cast<const CodeItem*>(item.node()), span));
    return copy;
}

void SpannedCode::appendTo(std::vector<Code>& parts, const CompactSpan& span) const {
    for (const Code& item : items_) parts.push_back(copyAt(static_cast<const CodeItem*>(item.node()), span));
}

} // namespace Karsto
