#pragma once
// Everything a program can call is a Function, and every function compiles its own
// calls: the compiler collects the actual parameters in an AParamList and asks the
// function for the code of the call and for the type of its result.
//
// Binding actual to formal parameters needs the implicit conversions of code
// generation, which the language core cannot create itself: the code generator supplies
// the call compilers of natives and user functions as a CallCompiler installed once at
// start-up.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/code.h"
#include "core/scope.h"
#include "core/source_span.h"
#include "core/variable.h"

namespace Karsto {

class AParamList;
class FunctionNative;
class FunctionUser;
class MemoryLocal;
class MemoryParam;
class Type;
class TypeFunction;
class TypeScif;

class Function {
public:
    explicit Function(std::string name) : name_(std::move(name)) {}
    Function(const Function&) = delete;
    Function& operator=(const Function&) = delete;
    virtual ~Function() = default;

    // The type of the call's result ("<void>" when there is none).
    virtual Type* getReturnType(AParamList* parameters) = 0;
    // Sets out to the code of the call, which leaves only the result on the stack.
    virtual void compileCall(Code& out, AParamList* parameters, const SourceSpan& span) = 0;

    const std::string& name() const { return name_; }

private:
    std::string name_;
};

// The variables a call of a user function initialises in its frame, in the order they are
// declared (MemoryParam::shareFrame), so that an initial value reads what is declared
// before it in the call being made: the locals and the formals (inputs, outputs and
// in-outs; not the result, not "this"). Of a frame whose areas were not shared, the
// formals come first.
struct FrameLayout {
    std::vector<Variable*> order;
    // The first ones, up to the last formal: the entry code's (SubprogramEntry); the body
    // initialises the locals after them.
    size_t entryCount = 0;
    // Where the first local stands, order.size() without one: the locals' cells are
    // reserved right before it.
    size_t firstLocal = 0;
};

// What a user function runs on entry, before its body: the initial values of the formals
// the caller only reserved, and those of the locals declared before a formal, computed in
// the function's own frame in declaration order (FunctionUser::entryInitialisation).
struct SubprogramEntry {
    // Every call: each output's and each such local's initial value.
    Code onEntry;
    // A method's partial entry, where a call through a method table that leaves out an
    // input or in-out goes: the same and each formal left out, after the given ones are
    // in place, so that the method whose body runs decides. Empty for a function and for
    // a method without inputs and in-outs.
    Code partial;
};

// The code generator's half of the function model.
class CallCompiler {
public:
    virtual ~CallCompiler() = default;
    virtual void compileNativeCall(FunctionNative& function, Code& out, AParamList* parameters,
                                   const SourceSpan& span) const = 0;
    // Also the calls of methods compiled as direct subroutine calls.
    virtual void compileUserCall(FunctionUser& function, Code& out, AParamList* parameters,
                                 const SourceSpan& span) const = 0;
    // The entry code of a user function whose parameter area is complete.
    virtual SubprogramEntry compileEntry(const FunctionUser& function) const = 0;
};

// Installs the call compilers (not owned; null removes them) and returns the previous
// ones. Without them every compileCall raises ExceptionSemantic.
const CallCompiler* setCallCompiler(const CallCompiler* compiler);
const CallCompiler& callCompiler();

// A function written in the language.
class FunctionUser : public Function {
public:
    // The function type is made from the parameter area as it stands now: every
    // variable but the return variable, which comes first.
    FunctionUser(std::string name, Scope<Variable>* parameterScope, Type* returnType,
                 MemoryLocal* localArea, MemoryParam* parameterArea, const SourceSpan& span);
    ~FunctionUser() override;

    Type* getReturnType(AParamList*) override { return returnType_; }
    void compileCall(Code& out, AParamList* parameters, const SourceSpan& span) override;

    // The function's code becomes: the entry label (with a span at the declaration's
    // begin), the entry code of its frame (SubprogramEntry), the body, a return and the
    // exit label (both with a span at its end). Between the entry code and the body lies
    // the body label, where a call that gave the formals their values itself goes on. A
    // method's partial entry follows the exit label and goes on at the body label; a jump
    // to it lies right before the entry label (kPartialEntryOffset). The body starts with
    // bodyInitialisation() where it runs in a frame of locals.
    void setBody(const Code& body);
    Code code() const { return body_; }

    Scope<Variable>* parameterScope() const { return parameterScope_; }
    Type* returnType() const { return returnType_; }
    MemoryLocal* localArea() const { return localArea_; }
    MemoryParam* parameterArea() const { return parameterArea_; }
    const SourceSpan& span() const { return span_; }
    Label* entryLabel() const;
    Label* exitLabel() const;
    // Where the body starts after the entry code: the entry label for a function without
    // any (no output, no local declared before a formal), else a label of its own, made
    // when first asked for (setBody places it for a function with entry code and inputs
    // or in-outs).
    Label* bodyLabel();
    // Its areas' variables in the order a call initialises them: made when first asked
    // for, by when every variable of the areas is declared, and kept, so that a function
    // of many locals costs each call that leaves out an input only its formals and the
    // locals before them.
    const FrameLayout& frameLayout() const;
    // The entry code's part of the frame's initialisation: the layout's first variables,
    // up to the last formal, in order. A local gets its initial value, its area's cells
    // reserved right before the first one; a formal the code `formal` gives for it (empty
    // for none).
    Code entryInitialisation(const std::function<Code(Variable&)>& formal) const;
    // The body's part: the locals' cells reserved, unless the entry code reserves them,
    // then the initial value of each local after the last formal.
    Code bodyInitialisation() const;
    // A method's partial entry (SubprogramEntry::partial): made when first asked for,
    // placed by setBody.
    Label* partialEntryLabel();
    // Whether calls reach the function through a method table, at its entry only.
    virtual bool calledThroughTables() const { return false; }
    TypeFunction* functionType() const { return functionType_.get(); }

protected:
    void setFunctionType(std::unique_ptr<TypeFunction> type);

private:
    // Whether a variable of the area is an input, output or in-out; of that kind.
    bool hasParameters() const;
    bool hasParameter(ParameterKind kind) const;
    // Whether the function has entry code (bodyLabel).
    bool initialisesOnEntry() const;
    // Reserving the locals' cells, and a local's initial value stored into its cells.
    Code reserveLocals() const;
    Code initialiseLocal(Variable& local) const;

    Scope<Variable>* parameterScope_; // stored only
    Type* returnType_;                // not owned
    MemoryLocal* localArea_;          // null for a method prototype of an interface
    MemoryParam* parameterArea_;
    SourceSpan span_;
    // The labels are held through Codes, so that they are freed with the function even
    // when a failed compile never places them.
    Code entry_;
    Code exit_;
    Code bodyStart_;    // empty until asked for
    Code partialEntry_; // empty until asked for
    mutable std::unique_ptr<FrameLayout> layout_; // null until asked for
    Code body_;
    std::unique_ptr<TypeFunction> functionType_;
};

// The partial entry of a method, relative to its entry: a call through a method table,
// which holds the entry, reaches it there.
constexpr int64_t kPartialEntryOffset = -1;

// A method of a class or interface. Its function type also leaves out the last variable
// of the parameter area, the object reference "this".
class MethodUser final : public FunctionUser {
public:
    MethodUser(std::string name, Scope<Variable>* parameterScope, Type* returnType,
               MemoryLocal* localArea, MemoryParam* parameterArea, VariableAccess access,
               bool isOverride, bool isFinal, bool isAbstract, const SourceSpan& span);

    // Null until the class layout enters the method.
    TypeScif* owner() const { return owner_; }
    void setOwner(TypeScif* owner) { owner_ = owner; }
    VariableAccess access() const { return access_; }
    bool isOverride() const { return isOverride_; }
    bool isFinal() const { return isFinal_; }
    bool isAbstract() const { return isAbstract_; }

    bool calledThroughTables() const override { return true; }

private:
    TypeScif* owner_ = nullptr;
    VariableAccess access_;
    bool isOverride_;
    bool isFinal_;
    bool isAbstract_; // every method prototype of an interface
};

// The code of a call: exactly what the function compiles for these parameters.
Code emitCall(Function* function, AParamList* parameters, const SourceSpan& span);

} // namespace Karsto
