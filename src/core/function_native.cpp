/*
 * Lets a native describe its parameter area once, at construction, as run slots keyed by name that
 * hold offset, size and string capacity. While its CmdCallNative executes, each parameter is then
 * located relative to the stack pointer. The return variable is made first, then the parameters
 * through addParam. Lifetime follows an intrusive count: each CmdCallNative and each of its clones
 * retains the native and releases it when destroyed.
 */
#include "core/function_native.h"

#include "core/exception.h"
#include "core/memory.h"
#include "core/stackmachine.h"
#include "core/type_string.h"

namespace Karsto {

FunctionNative::FunctionNative(std::string name, Type* returnType, bool hasContextSlot)
    : Function(std::move(name)), parameterArea_(std::make_unique<MemoryParam>()),
      returnType_(returnType), hasContextSlot_(hasContextSlot) {
    // Made before any parameter, so it takes the area's first cells. Its slot is recorded before
    // the unique_ptr moves into the map.
    auto result = std::make_unique<Variable>(parameterArea_.get(), this->name(), returnType,
                                             flagBit(VariableFlags::IMPLICIT), VariableAccess::NONE);
    addSlot(*result);
    parameters_.emplace(this->name(), std::move(result));
}

FunctionNative::~FunctionNative() = default;

void FunctionNative::compileCall(Code& out, AParamList* parameters, const SourceSpan& span) {
    callCompiler().compileNativeCall(*this, out, parameters, span);
}

void FunctionNative::addParam(const std::string& name, Type* type, int32_t flags) {
    // The return variable sits in the map under the function's own name, so a parameter with that
    // name is refused as well.
    checkSemantic(parameters_.find(name) == parameters_.end(),
                  "Parameter '%s' declared twice in native function '%s'.", name.c_str(),
                  this->name().c_str());
    auto parameter = std::make_unique<Variable>(parameterArea_.get(), name, type, flags, VariableAccess::NONE);
    addSlot(*parameter);
    parameters_.emplace(name, std::move(parameter));
}

void FunctionNative::addSlot(Variable& variable) {
    Type* type = variable.type();
    RunSlot slot{variable.offset(), type->size()};
    if (type->isString() || type->isWstring())
        slot.capacity = static_cast<const TypeCharacterString*>(type)->capacity();
    slots_.emplace(variable.name(), slot);
}

void FunctionNative::release() {
    // The count starts at 0, so a native must be retained before it is first released.
    if (--refCount_ == 0) delete this;
}

const FunctionNative::RunSlot& FunctionNative::slotOrFail(const std::string& name) const {
    auto it = slots_.find(name);
    checkRuntime(it != slots_.end(), "Native function '%s' has no parameter '%s'.",
                 this->name().c_str(), name.c_str());
    return it->second;
}

int64_t FunctionNative::paramAddress(Stackmachine& machine, const std::string& name) const {
    const int64_t contextCells = hasContextSlot_ ? 1 : 0; // one "<addr>" cell
    const RunSlot& slot = slotOrFail(name);
    // The area ends just below sp, or below the context cell when there is one. For example, with
    // area size 5, offset 2, a context cell and sp 100, the address is 100 + 2 - 5 - 1 = 96.
    const int64_t address = machine.getSp() + slot.offset - parameterArea_->size() - contextCells;
    // The parameter lies on the stack just below sp: a call made with too few cells on
    // the stack is refused instead of reaching global cells.
    machine.checkStackRange(address, slot.cells);
    return address;
}

std::vector<uint16_t> FunctionNative::stringArgument(Stackmachine& machine,
                                                     const std::string& name) const {
    // A capacity of -1 marks a slot that is neither STRING nor WSTRING.
    const int64_t capacity = slotOrFail(name).capacity;
    checkRuntime(capacity >= 0, "Parameter '%s' of native function '%s' is no string.", name.c_str(),
                 this->name().c_str());
    const int64_t base = paramAddress(machine, name);
    // The string instructions keep the length within the capacity; a length cell
    // outside it is cut to it, so no cell beyond the string is read.
    int64_t length = machine.loadAddr(base + capacity);
    // The length cell follows the characters, at base + capacity. With capacity 10, a stored
    // length of 15 reads 10 codes and a length of -3 reads none.
    if (length < 0) length = 0;
    if (length > capacity) length = capacity;
    std::vector<uint16_t> codes;
    codes.reserve(static_cast<size_t>(length));
    for (int64_t i = 0; i < length; ++i) codes.push_back(machine.loadU16(base + i));
    return codes;
}

CmdCallNative::CmdCallNative(FunctionNative* function) : function_(function) {
    function_->retain();
}

CmdCallNative::~CmdCallNative() { function_->release(); }

void CmdCallNative::execute(Stackmachine& machine) { function_->execute(machine, span()); }

std::string CmdCallNative::toString() const { return "CallNative " + function_->name(); }

CodeItem* CmdCallNative::clone() const {
    // The copy is built through the constructor, so it takes its own reference and each
    // instruction releases independently.
    auto* copy = new CmdCallNative(function_);
    copy->setSpan(span());
    return copy;
}

std::string charListToString(const std::vector<uint16_t>& codes) {
    std::string text;
    text.reserve(codes.size());
    for (uint16_t c : codes) text += static_cast<char>(c & 0xFF);
    return text;
}

} // namespace Karsto
