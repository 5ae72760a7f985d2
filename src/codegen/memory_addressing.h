#pragma once
// The address rules of the memory areas: the code that pushes the 64-bit cell address
// of an offset, per area kind. Installed into the language core by
// installCodeGenerator (codegen/codegen_install.h).

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "core/code.h"
#include "core/memory.h"

namespace Karsto {

// The constant part of a parameter's address, offset minus the size of the parameter
// area: the code of an initial value is emitted while parameter blocks declared after it
// can still grow the area, and only the final size places the parameters directly below
// fp. The item holds the area's shared size, not the area, which dies with the compile:
// a linked program reads the final size whether the link came before that or after. It
// reads and runs as the LINT constant it stands for.
class CmdConstParamOffset final : public Cmd {
public:
    CmdConstParamOffset(std::shared_ptr<const int64_t> areaSize, int64_t offset)
        : areaSize_(std::move(areaSize)), offset_(offset) {}
    void execute(Stackmachine& machine) override; // pushes value() as an Addr
    RunKernel runKernel() const override;
    RunRole runRole() const override { return RunRole::pushS64; }
    int64_t runValue() const override { return value(); }
    RunForm runForm() const override { return {RunOp::push, RunCell::s64}; }
    template <class Machine>
    void runOn(Machine& m) const {
        m.pushAddr(value());
    }
    std::string toString() const override; // "ConstLint " + value()
    CodeItem* clone() const override;
    // offset - the area's size now; wraps, as the area's size does.
    int64_t value() const {
        return static_cast<int64_t>(static_cast<uint64_t>(offset_) - static_cast<uint64_t>(*areaSize_));
    }

private:
    std::shared_ptr<const int64_t> areaSize_; // never null
    int64_t offset_;
};

class CodegenMemoryAddressing final : public MemoryAddressing {
public:
    // Every instruction with the empty span; constants and additions of the address
    // type, so every constant is a ConstLint and every addition an AddLint.
    Code addressCode(const Memory& area, int64_t offset) const override;
};

} // namespace Karsto
