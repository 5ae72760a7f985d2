#include "core/memory.h"

#include "core/cell_count.h"
#include "core/emitters.h"
#include "core/exception.h"
#include "core/type.h"
#include "core/variable.h"

namespace Karsto {

namespace {

const MemoryAddressing* gAddressing = nullptr;

} // namespace

const MemoryAddressing* setMemoryAddressing(const MemoryAddressing* addressing) {
    const MemoryAddressing* previous = gAddressing;
    gAddressing = addressing;
    return previous;
}

Code Memory::addressCode(int64_t offset) const {
    checkSemantic(gAddressing != nullptr, "No address rules for memory areas are installed.");
    return gAddressing->addressCode(*this, offset);
}

Code Memory::initCode() const {
    Code code;
    for (Variable* variable : variables_) {
        code = code.concat(variable->type()->initialValue())
                   .concat(variable->addressCode())
                   .concat(emitSt(variable->type(), SourceSpan()));
    }
    return code;
}

int64_t Memory::allocate(Variable* variable, int64_t cells) {
    variables_.push_back(variable);
    if (frameOrder_ != nullptr) frameOrder_->push_back(variable);
    return allocateCells(cells);
}

int64_t Memory::allocateCells(int64_t cells) {
    const int64_t offset = *size_;
    // Absurd sizes stay at INT64_MAX, as type sizes do: several huge variables never
    // wrap into an area that looks small. Whoever lays out an area checks it against
    // the machine's limits.
    *size_ = addCells(*size_, cells);
    return offset;
}

void MemoryParam::shareFrame(MemoryLocal& locals) {
    frame_ = variables();
    for (Variable* local : locals.variables()) frame_.push_back(local);
    frameOrder_ = &frame_;
    locals.frameOrder_ = &frame_;
}

const std::vector<Variable*>* MemoryParam::frameOrder() const { return frameOrder_ != nullptr ? &frame_ : nullptr; }

} // namespace Karsto
