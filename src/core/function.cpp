/*
 * Implements user functions and methods on top of one process-wide CallCompiler. Both compileCall
 * and the entry code built by setBody go through callCompiler(), so a compiler must be installed
 * with setCallCompiler before either runs. A FunctionUser takes its function type from the
 * parameter area at construction, and MethodUser then drops the trailing "this". The frame layout
 * is computed on first request and cached. entryInitialisation and bodyInitialisation split the
 * layout's variables at entryCount, and setBody wraps the body in the labels, some of which are
 * made on demand.
 */
#include "core/function.h"

#include <cstdint>
#include <vector>

#include "core/emitters.h"
#include "core/exception.h"
#include "core/memory.h"
#include "core/type.h"
#include "core/type_function.h"

namespace Karsto {

namespace {

// Not owned. It is null until setCallCompiler installs one, and it is read by every compileCall
// and by setBody of a function with parameters.
const CallCompiler* gCallCompiler = nullptr;

// A span that begins and ends at one position; invalid when the given one is.
SourceSpan pointSpan(const SourceSpan& span, const SourcePosition& at) {
    return span.valid ? SourceSpan(at, at) : SourceSpan();
}

} // namespace

const CallCompiler* setCallCompiler(const CallCompiler* compiler) {
    const CallCompiler* previous = gCallCompiler;
    gCallCompiler = compiler;
    return previous;
}

const CallCompiler& callCompiler() {
    // Raised as a semantic error, so a compile without a code generator fails as a compile error
    // instead of dereferencing null.
    checkSemantic(gCallCompiler != nullptr, "No call compiler is installed.");
    return *gCallCompiler;
}

FunctionUser::FunctionUser(std::string name, Scope<Variable>* parameterScope, Type* returnType,
                           MemoryLocal* localArea, MemoryParam* parameterArea,
                           const SourceSpan& span)
    : Function(std::move(name)), parameterScope_(parameterScope), returnType_(returnType),
      localArea_(localArea), parameterArea_(parameterArea), span_(span), entry_(new Label),
      exit_(new Label) {
    // The area's first variable is the return variable and is skipped, so variables [result, a, b]
    // give parameters [a, b]. An empty or missing area gives no parameters.
    std::vector<Variable*> parameters;
    if (parameterArea_ != nullptr && !parameterArea_->variables().empty())
        parameters.assign(parameterArea_->variables().begin() + 1,
                          parameterArea_->variables().end());
    functionType_ = std::make_unique<TypeFunction>(returnType_, std::move(parameters));
}

FunctionUser::~FunctionUser() = default;

Label* FunctionUser::entryLabel() const { return entry_.node()->asItem()->asLabel(); }

Label* FunctionUser::exitLabel() const { return exit_.node()->asItem()->asLabel(); }

Label* FunctionUser::bodyLabel() {
    // Without entry code the body follows the entry label directly. Otherwise the label is created
    // once and reused, and a label made here also makes setBody place it.
    if (!initialisesOnEntry()) return entryLabel();
    if (bodyStart_.empty()) bodyStart_ = Code(new Label);
    return bodyStart_.node()->asItem()->asLabel();
}

Label* FunctionUser::partialEntryLabel() {
    // Created once, so the jump in front of the entry label and the label placed before the
    // partial code in setBody are the same label.
    if (partialEntry_.empty()) partialEntry_ = Code(new Label);
    return partialEntry_.node()->asItem()->asLabel();
}

void FunctionUser::compileCall(Code& out, AParamList* parameters, const SourceSpan& span) {
    callCompiler().compileUserCall(*this, out, parameters, span);
}

void FunctionUser::setBody(const Code& body) {
    const SourceSpan atBegin = pointSpan(span_, span_.begin);
    const SourceSpan atEnd = pointSpan(span_, span_.end);
    const SourceSpan none;
    // A function without parameters has no entry code: no need for the code generator.
    const SubprogramEntry entry = hasParameters() ? callCompiler().compileEntry(*this) : SubprogramEntry();
    // Only a call that leaves out an input or in-out goes on at the body label.
    const bool leftOut = hasParameter(ParameterKind::input) || hasParameter(ParameterKind::inOut);
    // The jump to the partial entry comes first, so it sits one item before the entry label, where
    // kPartialEntryOffset expects it.
    Code framed = entry.partial.empty() ? Code() : emitJump(partialEntryLabel(), atBegin);
    framed = framed.concat(emitCodeItem(entryLabel(), atBegin)).concat(entry.onEntry);
    // The body label is placed only after non-empty entry code, and only when something can jump
    // to it: a call that leaves out an input or in-out, or a label already handed out by
    // bodyLabel().
    if (!entry.onEntry.empty() && (leftOut || !bodyStart_.empty()))
        framed = framed.concat(emitCodeItem(bodyLabel(), none));
    framed = framed.concat(body).concat(emitReturn(atEnd)).concat(emitCodeItem(exitLabel(), atEnd));
    // The partial entry runs the partial code and then jumps to the body label, which skips the
    // full entry code.
    if (!entry.partial.empty())
        framed = framed.concat(emitCodeItem(partialEntryLabel(), atBegin))
                     .concat(entry.partial)
                     .concat(emitJump(bodyLabel(), none));
    body_ = framed;
}

const FrameLayout& FunctionUser::frameLayout() const {
    if (layout_ != nullptr) return *layout_;
    layout_ = std::make_unique<FrameLayout>();
    FrameLayout& layout = *layout_;
    // SIZE_MAX marks that no local has been seen yet.
    layout.firstLocal = SIZE_MAX;
    // Each formal moves entryCount just past itself, and the first local fixes firstLocal. For
    // example, the shared order [result, a (local), x (input), b (local)] gives order [a, x, b],
    // entryCount 2 and firstLocal 0, so the entry code initialises a and x and the body
    // initialises b.
    const auto take = [&](Variable* variable) {
        if (variable->memory() != localArea_) {
            if (parameterKindOf(variable->flags()) == ParameterKind::none) return; // the result, "this"
            layout.entryCount = layout.order.size() + 1;
        } else if (layout.firstLocal == SIZE_MAX) {
            layout.firstLocal = layout.order.size();
        }
        layout.order.push_back(variable);
    };
    // Without a shared frame order, every formal comes before every local, so firstLocal equals
    // entryCount and the body does all local initialisation.
    if (const std::vector<Variable*>* shared = parameterArea_ != nullptr ? parameterArea_->frameOrder() : nullptr) {
        for (Variable* variable : *shared) take(variable);
    } else {
        if (parameterArea_ != nullptr)
            for (Variable* variable : parameterArea_->variables()) take(variable);
        if (localArea_ != nullptr)
            for (Variable* variable : localArea_->variables()) take(variable);
    }
    // Without a local, firstLocal is order.size(), so entryInitialisation never reserves the
    // locals' cells.
    if (layout.firstLocal == SIZE_MAX) layout.firstLocal = layout.order.size();
    return layout;
}

Code FunctionUser::entryInitialisation(const std::function<Code(Variable&)>& formal) const {
    const FrameLayout& layout = frameLayout();
    Code code;
    for (size_t i = 0; i < layout.entryCount; ++i) {
        Variable& variable = *layout.order[i];
        if (i == layout.firstLocal) code = code.concat(reserveLocals());
        code = code.concat(variable.memory() == localArea_ ? initialiseLocal(variable) : formal(variable));
    }
    return code;
}

Code FunctionUser::bodyInitialisation() const {
    const FrameLayout& layout = frameLayout();
    // When a local lies before the last formal, the entry code has already reserved the cells, and
    // reserving here too would reserve them twice.
    Code code = layout.firstLocal < layout.entryCount ? Code() : reserveLocals();
    for (size_t i = layout.entryCount; i < layout.order.size(); ++i)
        code = code.concat(initialiseLocal(*layout.order[i]));
    return code;
}

bool FunctionUser::initialisesOnEntry() const {
    // An output always makes entry code. Otherwise entry code is needed only for a local declared
    // before a formal.
    if (hasParameter(ParameterKind::output)) return true;
    const FrameLayout& layout = frameLayout();
    return layout.firstLocal < layout.entryCount;
}

Code FunctionUser::reserveLocals() const { return emitSpAdd(span_, localArea_ != nullptr ? localArea_->size() : 0); }

// An error of a written initial value names its expression, as a global's does. What has
// no place of its own (a default value, the store) names the subprogram: the
// initialisation pushes each value before storing it, so a deep recursion may run out of
// stack there. On copies, since initial values are shared with other code.
Code FunctionUser::initialiseLocal(Variable& local) const {
    // Pushes the type's initial value, then the local's address, then stores the value with the
    // local's type.
    return local.type()
        ->initialValue()
        .concat(local.addressCode())
        .concat(emitSt(local.type(), SourceSpan()))
        .copyWithSpan(span_, Code::OwnSpans::kept);
}

bool FunctionUser::hasParameters() const {
    return hasParameter(ParameterKind::input) || hasParameter(ParameterKind::output) ||
           hasParameter(ParameterKind::inOut);
}

bool FunctionUser::hasParameter(ParameterKind kind) const {
    if (parameterArea_ == nullptr) return false;
    for (const Variable* variable : parameterArea_->variables())
        if (parameterKindOf(variable->flags()) == kind) return true;
    return false;
}

void FunctionUser::setFunctionType(std::unique_ptr<TypeFunction> type) {
    functionType_ = std::move(type);
}

MethodUser::MethodUser(std::string name, Scope<Variable>* parameterScope, Type* returnType,
                       MemoryLocal* localArea, MemoryParam* parameterArea,
                       VariableAccess access, bool isOverride, bool isFinal, bool isAbstract,
                       const SourceSpan& span)
    : FunctionUser(std::move(name), parameterScope, returnType, localArea, parameterArea, span),
      access_(access), isOverride_(isOverride), isFinal_(isFinal), isAbstract_(isAbstract) {
    // The base constructor built the type from every variable after the return variable. The last
    // of them is "this", which is dropped here.
    std::vector<Variable*> parameters = functionType()->parameters();
    if (!parameters.empty()) parameters.pop_back(); // "this"
    setFunctionType(std::make_unique<TypeFunction>(returnType, std::move(parameters)));
}

Code emitCall(Function* function, AParamList* parameters, const SourceSpan& span) {
    Code out;
    function->compileCall(out, parameters, span);
    return out;
}

} // namespace Karsto
