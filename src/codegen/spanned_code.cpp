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

Code copyAt(const CodeItem* item, const CompactSpan& span) {
    CodeItem* fresh = item->clone();
    fresh->setSpan(span);
    return Code(fresh);
}

} // namespace

SpannedCode::SpannedCode(Code code, const SourceSpan& span) : code_(std::move(code)) {
    code_.forEachItem([this, &span](CodeItem* item) {
        reusable_ = item->asLabel() == nullptr && sameSpan(item->span(), span);
        return reusable_;
    });
}

Code SpannedCode::at(const CompactSpan& span) const {
    if (code_.empty()) return Code();
    if (const CodeItem* item = code_.node()->asItem()) return copyAt(item, span); // mostly: no walk
    // A few items, joined as the emitters join theirs.
    Code copy;
    code_.forEachItem([&copy, &span](CodeItem* item) {
        copy = copy.concat(copyAt(item, span));
        return true;
    });
    return copy;
}

void SpannedCode::appendTo(std::vector<Code>& parts, const CompactSpan& span) const {
    code_.forEachItem([&parts, &span](CodeItem* item) {
        parts.push_back(copyAt(item, span));
        return true;
    });
}

} // namespace Karsto
