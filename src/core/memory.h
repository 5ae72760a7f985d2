#pragma once
// Memory areas: each hands out consecutive cell offsets to the variables declared in it
// and turns an offset into the code that pushes the variable's address at run time.
//
// The address rules need the address addition of the operator instructions, which the
// language core cannot create itself. The code generator supplies them as a
// MemoryAddressing installed once at start-up; that is the only way the core reaches
// into code generation.

#include <cstdint>
#include <memory>
#include <vector>

#include "core/code.h"

namespace Karsto {

class Variable;

// Which rule turns an offset into an address. Explicit values: the code generator's
// rules switch on them.
enum class MemoryKind : int32_t {
    Global = 0, // o: cell 0 stays the null address
    Local = 1,  // fp + 3 + o: above the call frame's three cells
    Param = 2,  // fp - size + o: the parameters lie directly below fp
    Object = 3, // the object reference in cell fp - 1, plus o
    Shared = 4, // 0x80000000 + o: the area shared by all programs of a controller
};

class Memory;
class MemoryLocal;

// The code generator's half of the memory areas.
class MemoryAddressing {
public:
    virtual ~MemoryAddressing() = default;
    // Code that pushes the address of the cell at the offset of the area; every
    // instruction with an empty span; no failure.
    virtual Code addressCode(const Memory& area, int64_t offset) const = 0;
};

// Installs the rules (not owned; null removes them) and returns the previous ones.
const MemoryAddressing* setMemoryAddressing(const MemoryAddressing* addressing);

class Memory {
public:
    Memory(const Memory&) = delete;
    Memory& operator=(const Memory&) = delete;
    // Frees the list, not the variables.
    virtual ~Memory() = default;

    // Through the installed rules; without them ExceptionSemantic.
    virtual Code addressCode(int64_t offset) const;
    // For every variable in allocation order: its type's initial value, its address and
    // a store of its type; the empty Code for an area without variables.
    Code initCode() const;

    MemoryKind kind() const { return kind_; }
    // Cells handed out so far: the next free offset. It only grows.
    int64_t size() const { return *size_; }
    // The same count, shared with whoever holds it: code whose value depends on the
    // area's final size (parameters lie below fp by it) holds this instead of the area,
    // so it reads the final size also once the compile has freed the area.
    std::shared_ptr<const int64_t> sharedSize() const { return size_; }
    const std::vector<Variable*>& variables() const { return variables_; }

protected:
    // The count outlives the compile in the program's code, so it lives beside that code
    // (CodeListAllocator) rather than among the compile's objects on the heap.
    Memory(MemoryKind kind, int64_t firstOffset)
        : kind_(kind), size_(std::allocate_shared<int64_t>(CodeListAllocator<int64_t>(), firstOffset)) {}
    // Starts the area over: nothing handed out, no variables listed (none is deleted).
    void restart(int64_t firstOffset) {
        *size_ = firstOffset;
        variables_.clear();
    }
    // Hands out cells at the end of the area to no listed variable; returns their offset.
    int64_t allocateCells(int64_t cells);

private:
    friend class Variable;
    friend class MemoryParam;
    // Places the variable at the end of the area and returns its offset.
    int64_t allocate(Variable* variable, int64_t cells);

    const MemoryKind kind_;
    const std::shared_ptr<int64_t> size_; // never null
    std::vector<Variable*> variables_; // allocation order, not owned
    // The frame's list the area's variables join as well (MemoryParam::shareFrame), or null.
    std::vector<Variable*>* frameOrder_ = nullptr;
};

class MemoryGlobal final : public Memory {
public:
    MemoryGlobal() : Memory(MemoryKind::Global, 1) {}
};

class MemoryLocal final : public Memory {
public:
    MemoryLocal() : Memory(MemoryKind::Local, 0) {}
};

class MemoryParam final : public Memory {
public:
    MemoryParam() : Memory(MemoryKind::Param, 0) {}

    // A subprogram's parameters and its locals make one frame, whose variables a call
    // initialises in the order they are declared, whichever area holds them (an initial
    // value may read any of them declared before it). The variables of both areas are
    // listed in that order too, those declared from now on as they are declared.
    void shareFrame(MemoryLocal& locals);
    // Those variables in declaration order; null while no frame is shared.
    const std::vector<Variable*>* frameOrder() const;

private:
    std::vector<Variable*> frame_; // not owned; both areas point to it
};

class MemoryObject final : public Memory {
public:
    MemoryObject() : Memory(MemoryKind::Object, 0) {}
};

class MemoryShared final : public Memory {
public:
    MemoryShared() : Memory(MemoryKind::Shared, 0) {}
    // Cell count 0 and an empty list, so the next variable declared takes cell 0 again;
    // the variables themselves belong to their creators.
    void clear() { restart(0); }
    // Cells for variables declared by a rule (VariableRange), which are listed nowhere;
    // returns the offset of the first.
    int64_t allocateRange(int64_t cells) { return allocateCells(cells); }
};

} // namespace Karsto
