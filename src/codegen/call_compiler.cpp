#include "codegen/call_compiler.h"

#include <cstdint>
#include <string>
#include <vector>

#include "codegen/cast_emitter.h"
#include "codegen/operation_emitters.h"
#include "core/aparam_list.h"
#include "core/constant_factory.h"
#include "core/emitters.h"
#include "core/exception.h"
#include "core/function_native.h"
#include "core/memory.h"
#include "core/type.h"
#include "core/variable.h"

namespace Karsto {
namespace {

bool isFormalName(std::span<Variable* const> formals, const std::string& name) {
    for (const Variable* formal : formals)
        if (formal->name() == name) return true;
    return false;
}

// The whole list is checked before any code is built.
void checkList(std::span<Variable* const> formals, const AParamList& parameters) {
    switch (parameters.style()) {
    case AParamStyle::positional:
        checkSemantic(parameters.positional().size() == formals.size(),
                      "Number of actual parameters (%d) and number of formal parameters (%d) "
                      "do not match in non-formal function call.",
                      static_cast<int>(parameters.positional().size()),
                      static_cast<int>(formals.size()));
        return;
    case AParamStyle::formal:
        // The map's order: of several wrong names the smallest is reported.
        for (const auto& entry : parameters.formal())
            checkSemantic(isFormalName(formals, entry.first),
                          "Use of undeclared formal parameter '%s' in formal call.",
                          entry.first.c_str());
        return;
    case AParamStyle::none: return;
    }
}

// The actual parameter of the i-th formal, or null when none is given.
AParam* actualFor(const AParamList* parameters, std::span<Variable* const> formals, size_t i) {
    if (parameters == nullptr) return nullptr;
    switch (parameters->style()) {
    case AParamStyle::positional: return parameters->positional()[i].get();
    case AParamStyle::formal: return parameters->findFormal(formals[i]->name());
    case AParamStyle::none: return nullptr;
    }
    return nullptr;
}

Code dropCells(const Type* type) { return emitSpAdd(SourceSpan(), -type->size()); }
Code reserveCells(const Type* type) { return emitSpAdd(SourceSpan(), type->size()); }

// The formal's initial value (its declared one, else its type's): copies, since a call's
// span is set on the whole call and the type's own items serve every call and entry.
Code initialValueOf(const Type* type) { return type->initialValue().copyWithSpan(SourceSpan()); }

bool isGivenByCaller(ParameterKind kind) { return kind == ParameterKind::input || kind == ParameterKind::inOut; }

// The formal's initial value stored into its cells, in the callee's frame.
Code initialiseFormal(Variable& formal) {
    return initialValueOf(formal.type()).concat(formal.addressCode()).concat(emitSt(formal.type(), SourceSpan()));
}

} // namespace

bool CallBinding::leavesOut() const {
    for (const bool isGiven : given)
        if (!isGiven) return true;
    return false;
}

Code CallBinding::givenCells() const {
    Code cells;
    for (const bool isGiven : given) cells = cells.concat(makeIntConstant(isGiven ? 1 : 0, typeBool, SourceSpan()));
    return cells;
}

std::span<Variable* const> formalsOf(const MemoryParam& area) {
    const std::vector<Variable*>& variables = area.variables();
    if (variables.empty()) return {};
    return std::span<Variable* const>(variables).subspan(1);
}

CallBinding bindCallParameters(std::span<Variable* const> formals, AParamList* parameters,
                               const Code& returnValue, InitialValues initialValues) {
    if (parameters != nullptr) checkList(formals, *parameters);
    const SourceSpan none;
    const bool callerInitialises = initialValues == InitialValues::caller;
    CallBinding binding{returnValue, Code(), {}};
    for (size_t i = 0; i < formals.size(); ++i) {
        Variable* formal = formals[i];
        Type* type = formal->type();
        AParam* actual = actualFor(parameters, formals, i);
        const ParameterKind kind = parameterKindOf(formal->flags());
        if (isGivenByCaller(kind)) binding.given.push_back(actual != nullptr);
        Code push;
        Code back;
        switch (kind) {
        case ParameterKind::none: continue;
        case ParameterKind::input:
            if (actual == nullptr) {
                push = callerInitialises ? initialValueOf(type) : reserveCells(type);
            } else {
                checkSemantic(actual->kind == AParamKind::positional ||
                                  actual->kind == AParamKind::formalInput,
                              "Invalid definition of input variable in function call.");
                push = actual->valueCode().concat(emitImplicitConversion(actual->type, type, none));
            }
            back = dropCells(type);
            break;
        case ParameterKind::output:
            // Initialised as a local is: a body that leaves the output alone hands back
            // its initial value, never what the cells held before.
            push = callerInitialises ? initialValueOf(type) : reserveCells(type);
            if (actual == nullptr) {
                back = dropCells(type);
            } else {
                checkSemantic(actual->kind == AParamKind::formalOutput,
                              "Invalid definition of output variable in function call.");
                checkSemantic(!actual->addressCode().empty(),
                              "Definition of output variable is not a valid left-hand-side value.");
                // Converted while on top, then stored over it.
                back = emitImplicitConversion(type, actual->type, none)
                           .concat(actual->addressCode())
                           .concat(emitSt(actual->type, none));
            }
            break;
        case ParameterKind::inOut:
            if (actual == nullptr) {
                push = callerInitialises ? initialValueOf(type) : reserveCells(type);
                back = dropCells(type);
            } else {
                checkSemantic(actual->kind == AParamKind::formalInput,
                              "Invalid definition of inout variable in function call.");
                checkSemantic(
                    typesEqual(actual->type, type),
                    "Mismatch type of actual and formal inout variable in function call.");
                checkSemantic(!actual->addressCode().empty(),
                              "Definition of inout variable is not a valid left-hand-side value.");
                push = actual->valueCode();
                back = actual->addressCode().concat(emitSt(actual->type, none));
            }
            break;
        }
        binding.push = binding.push.concat(push);
        // In front: the last formal's cells lie on top after the call.
        binding.copyBack = back.concat(binding.copyBack);
    }
    return binding;
}

Code enterBound(FunctionUser& callee, const CallBinding& binding, const SourceSpan& span) {
    if (!binding.leavesOut()) return emitJumpSub(callee.entryLabel(), span);
    // The call's own entry: reached by the call, so that it runs in the callee's frame;
    // jumped over on the way there.
    auto* entry = new Label();
    auto* call = new Label();
    const Code entryPlace = emitCodeItem(entry, span);
    const Code callPlace = emitCodeItem(call, span);
    size_t next = 0; // the next input or in-out
    const Code initialValues = callee.entryInitialisation([&binding, &next, &span](Variable& formal) {
        const ParameterKind kind = parameterKindOf(formal.flags());
        Code code = kind == ParameterKind::output || !binding.given[next++] ? initialiseFormal(formal) : Code();
        code.setSpan(span);
        return code;
    });
    return emitJump(call, span)
        .concat(entryPlace)
        .concat(initialValues)
        .concat(emitJump(callee.bodyLabel(), span))
        .concat(callPlace)
        .concat(emitJumpSub(entry, span));
}

void CodegenCallCompiler::compileUserCall(FunctionUser& function, Code& out, AParamList* parameters,
                                          const SourceSpan& span) const {
    const std::span<Variable* const> formals = formalsOf(*function.parameterArea());
    const CallBinding binding = bindCallParameters(
        formals, parameters, function.getReturnType(parameters)->initialValue(), InitialValues::callee);
    // The arguments' instructions too: an error while one is computed or stored back
    // reports the whole call, and so does one of an initial value computed for it.
    binding.push.setSpan(span);
    binding.copyBack.setSpan(span);
    out = binding.push.concat(enterBound(function, binding, span)).concat(binding.copyBack);
}

SubprogramEntry CodegenCallCompiler::compileEntry(const FunctionUser& function) const {
    const SourceSpan none;
    const MemoryParam& area = *function.parameterArea();
    int64_t givenCells = 0;
    for (const Variable* formal : formalsOf(area))
        if (isGivenByCaller(parameterKindOf(formal->flags()))) ++givenCells;
    SubprogramEntry entry;
    entry.onEntry = function.entryInitialisation([](Variable& formal) {
        return parameterKindOf(formal.flags()) == ParameterKind::output ? initialiseFormal(formal) : Code();
    });
    if (!function.calledThroughTables() || givenCells == 0) return entry;
    int64_t given = 0; // the given-cell of the next input or in-out
    entry.partial = function.entryInitialisation([&](Variable& formal) {
        if (parameterKindOf(formal.flags()) == ParameterKind::output) return initialiseFormal(formal);
        // The given-cells lie right below the area, the first one lowest.
        auto* skip = new Label();
        const Code skipPlace = emitCodeItem(skip, none);
        return area.addressCode(given++ - givenCells)
            .concat(emitLd(typeBool, none))
            .concat(emitBranchTrue(skip, typeBool, none))
            .concat(initialiseFormal(formal))
            .concat(skipPlace);
    });
    return entry;
}

void CodegenCallCompiler::compileNativeCall(FunctionNative& function, Code& out,
                                            AParamList* parameters, const SourceSpan& span) const {
    const SourceSpan none;
    // The native writes its result into reserved cells; also a size of 0 is emitted.
    CallBinding binding =
        bindCallParameters(formalsOf(*function.parameterArea()), parameters,
                           emitSpAdd(none, function.getReturnType(parameters)->size()), InitialValues::caller);
    if (function.hasContextSlot()) {
        // The topmost cell while the native runs, 0 at the start of every call; the
        // first thing dropped afterwards. FunctionNative::paramAddress counts with it.
        binding.push = binding.push.concat(makeIntConstant(0, typeAddr, span));
        binding.copyBack = dropCells(typeAddr).concat(binding.copyBack);
    }
    Code code = binding.push.concat(Code(new CmdCallNative(&function))).concat(binding.copyBack);
    code.setSpan(span);
    out = code;
}

} // namespace Karsto
