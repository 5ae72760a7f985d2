/*
 * Implements the emitters that build stack, memory, flow and literal code. Each single-instruction
 * emitter goes through emitOne, which allocates the instruction, wraps it in a Code and stamps the
 * span. The integer and real literal emitters parse the text, then pass the value to the constant
 * factories, which choose the constant class from the target type. Strings and repeated values are
 * built by concatenating Codes in execution order.
 */
#include "core/emitters.h"

#include "core/cmd_flow.h"
#include "core/cmd_stack.h"
#include "core/constant_factory.h"
#include "core/exception.h"
#include "core/literals.h"
#include "core/type.h"

namespace Karsto {

namespace {

// The Code takes the first reference before the span is set, so nothing leaks should
// copying the span fail.
template <class C, class... Operands>
Code emitOne(const SourceSpan& span, Operands... operands) {
    C* item = new C(operands...);
    Code code(item);
    item->setSpan(span);
    return code;
}

} // namespace

Code emitIntegerLiteral(const std::string& text, int32_t base, const Type* target,
                        const SourceSpan& span) {
    // The literal is parsed before the factory is called, so a parse error is raised before any
    // instruction exists.
    return makeIntConstant(parseIntegerLiteral(text, base), target, span);
}

Code emitRealLiteral(const std::string& text, const Type* target, const SourceSpan& span) {
    return makeRealConstant(parseRealLiteral(text), target, span);
}

Code emitStringLiteral(const std::vector<uint16_t>& characters, const Type* target,
                       const SourceSpan& span) {
    // For example, a target of size 11 has room for 10 characters. Three characters then emit
    // three UINT constants, a SpAdd of 7 and the length constant 3, which fills all 11 cells.
    const int64_t capacity = target->size() - 1; // the last cell holds the length
    const int64_t count = static_cast<int64_t>(characters.size());
    Code code;
    // Each character becomes its own constant, in text order, so the code grows with the string's
    // length. This differs from repeatValue, whose code stays the same size whatever the count.
    for (uint16_t c : characters) code = code.concat(makeIntConstant(c, typeUint, span));
    if (count < capacity) code = code.concat(emitSpAdd(span, capacity - count));
    return code.concat(makeIntConstant(count, typeAddr, span));
}

Code emitLd(const Type* type, const SourceSpan& span) {
    return emitOne<CmdLd>(span, type->size());
}

Code emitSt(const Type* type, const SourceSpan& span) {
    return emitOne<CmdSt>(span, type->size());
}

Code emitPop(const Type* type, const SourceSpan& span) {
    return emitOne<CmdSpAdd>(span, -type->size());
}

Code emitDup(const Type* type, const SourceSpan& span) {
    return emitOne<CmdDup>(span, type->size());
}

Code emitMux(const Type* type, int64_t count, const SourceSpan& span) {
    return emitOne<CmdMux>(span, type->size(), count);
}

Code emitCopy(const SourceSpan& span, int64_t offset, int64_t count) {
    return emitOne<CmdCopy>(span, offset, count);
}

Code emitCopyTo(const SourceSpan& span, int64_t sourceOffset, int64_t destinationOffset,
                int64_t count) {
    return emitOne<CmdCopyTo>(span, sourceOffset, destinationOffset, count);
}

Code emitFp(const SourceSpan& span) { return emitOne<CmdFp>(span); }

Code emitSpAdd(const SourceSpan& span, int64_t n) { return emitOne<CmdSpAdd>(span, n); }

Code emitCodeItem(CodeItem* item, const SourceSpan& span) {
    item->setSpan(span);
    return Code(item);
}

Code emitJump(Label* target, const SourceSpan& span) {
    checkSemantic(target != nullptr, "Control-flow to undefined location.");
    return emitOne<CmdJump>(span, target);
}

Code emitJumpSub(Label* target, const SourceSpan& span) {
    return emitOne<CmdJumpSub>(span, target);
}

Code emitJumpSubInd(const SourceSpan& span) { return emitOne<CmdJumpSubInd>(span); }

Code emitReturn(const SourceSpan& span) { return emitOne<CmdReturn>(span); }

Code emitHalt(const SourceSpan& span) { return emitOne<CmdHalt>(span); }

Code repeatValue(const Code& value, int64_t cells, int64_t count, const SourceSpan& span) {
    if (count <= 0) return Code();
    if (count == 1) return value;
    // For a count of 4, the value's code pushes one copy and a Fill of 3 adds the other three.
    return value.concat(emitOne<CmdFill>(span, cells, count - 1));
}

} // namespace Karsto
