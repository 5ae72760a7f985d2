/*
 * These tests cover function calls. They check argument lists that bind parameters positionally or
 * by name, and natives that run inside the stack machine on a parameter area built just below the
 * stack pointer. They also check user functions, whose frame layout, labels and framed body come
 * from their parameter and local memory areas. Natives and labels are reference counted, so each
 * test pairs retain with release and checks the counts held by instructions and linked copies.
 * Call emission goes through the compiler installed with setCallCompiler. The NativeRun fixture
 * hand-builds call sequences and steps a machine to its halt, turning runtime errors into their
 * message text.
 */
#include <gtest/gtest.h>

#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "core/aparam_list.h"
#include "core/composite_test_support.h"
#include "core/emitters.h"
#include "core/error_test_support.h"
#include "core/function.h"
#include "core/function_native.h"
#include "core/machine_test_support.h"
#include "core/memory.h"
#include "core/natives_basic.h"
#include "core/stackmachine.h"
#include "core/type_function.h"
#include "core/type_string.h"

namespace Karsto {
namespace {

using test::itemTexts;
using test::semanticMessage;
using test::spanAt;
using Lines = std::vector<std::string>;

// Flag masks used as the flags of declared input and output parameters.
constexpr int32_t kInput = flagBit(VariableFlags::VAR_INPUT);
constexpr int32_t kOutput = flagBit(VariableFlags::VAR_OUTPUT);

class Functions : public test::CompositeTypesTest {};

// A list takes its style from its first binding. After a formal input, a positional one is
// refused. After a positional one, both formal inputs and formal outputs are refused, and the
// style stays positional.
TEST_F(Functions, ParameterListsRefuseMixingAndDuplicates) {
    const std::string mixing = "Invalid mixing of formal and nonformal parameters in function call.";
    AParamList formalFirst;
    formalFirst.addFormalInput("a", Code(), typeInt, Code());
    EXPECT_EQ(semanticMessage([&] { formalFirst.addPositional(Code(), typeInt, Code()); }), mixing);

    AParamList positionalFirst;
    positionalFirst.addPositional(makeIntConstant(1, typeInt, {}), typeInt, Code());
    EXPECT_EQ(semanticMessage([&] { positionalFirst.addFormalInput("a", Code(), typeInt, Code()); }),
              mixing);
    EXPECT_EQ(semanticMessage([&] { positionalFirst.addFormalOutput("a", typeInt, Code()); }),
              mixing);
    EXPECT_EQ(positionalFirst.style(), AParamStyle::positional);
    ASSERT_EQ(positionalFirst.positional().size(), 1u);
    EXPECT_EQ(positionalFirst.positional()[0]->kind, AParamKind::positional);
    // The positional parameter keeps the value code it was given, here a single constant
    // instruction.
    EXPECT_EQ(itemTexts(positionalFirst.positional()[0]->valueCode()), (Lines{"ConstInt 1"}));

    // Inputs and outputs share one map: the binding that comes second names the message.
    AParamList twice;
    // An empty list has no style until something is bound.
    EXPECT_EQ(twice.style(), AParamStyle::none);
    twice.addFormalInput("x", Code(), typeInt, Code());
    EXPECT_EQ(semanticMessage([&] { twice.addFormalOutput("x", typeInt, Code()); }),
              "Formal output parameter defined twice in function call.");
    // For a formal output, the third argument is address code. So the constant shows up under
    // addressCode while valueCode stays empty, and the constant made with typeAddr prints as
    // ConstLint.
    twice.addFormalOutput("y", typeLreal, makeIntConstant(7, typeAddr, {}));
    EXPECT_EQ(semanticMessage([&] { twice.addFormalInput("y", Code(), typeInt, Code()); }),
              "Formal parameter defined twice in function call.");
    EXPECT_EQ(twice.style(), AParamStyle::formal);
    AParam* y = twice.findFormal("y");
    ASSERT_NE(y, nullptr);
    EXPECT_EQ(y->kind, AParamKind::formalOutput);
    EXPECT_TRUE(y->valueCode().empty());
    EXPECT_EQ(itemTexts(y->addressCode()), (Lines{"ConstLint 7"}));
    // Looking up a name that was never bound returns null rather than raising an error.
    EXPECT_EQ(twice.findFormal("z"), nullptr);
}

// A native whose execute records the addresses and string it sees.
class ProbeNative final : public FunctionNative {
public:
    // The native's own name also keys its return cell in parameters(), which the test reads back
    // under "probe".
    ProbeNative(Type* returnType, bool context) : FunctionNative("probe", returnType, context) {}
    void execute(Stackmachine& machine, const SourceSpan&) override {
        // For the return cell, paramAddress gives the bottom of the parameter area. The test
        // expects that to equal kStackBase.
        result = paramAddress(machine, "probe");
        text = stringArgument(machine, "w");
    }
    int64_t result = 0;
    std::vector<uint16_t> text;
};

// Checks the area layout: return cell at offset 0, then n, then the wide string at offset 2, six
// cells in all. The same area serves whether or not the native takes a context.
TEST_F(Functions, NativeParameterArea) {
    TypeWstring wide(3);
    for (bool context : {false, true}) {
        // A fresh native each round, retained once, so the release at the end of the round is the
        // last one.
        auto* probe = new ProbeNative(typeLreal, context);
        probe->retain();
        probe->addParam("n", typeInt, kInput);
        probe->addParam("w", &wide, kInput);
        const Variable* result = probe->parameters().at("probe").get();
        EXPECT_EQ(result->offset(), 0);
        EXPECT_EQ(result->flags(), 4096);
        EXPECT_EQ(result->access(), VariableAccess::NONE);
        EXPECT_EQ(probe->parameters().at("w")->offset(), 2);
        EXPECT_EQ(probe->parameterArea()->size(), 6);
        EXPECT_EQ(probe->getReturnType(nullptr), typeLreal);

        // Return cell, n, then the wide string "Ã¤€" (codes 0xC3, 0x20AC) of capacity 3.
        Code call = emitSpAdd({}, 1)
                        .concat(makeIntConstant(4, typeInt, {}))
                        .concat(emitStringLiteral({0xC3, 0x20AC}, &wide, {}));
        // With a context, the caller pushes one more address cell (zero here) after the string.
        // The area size checked above is 6 in both rounds, so this cell is not counted in it.
        if (context) call = call.concat(makeIntConstant(0, typeAddr, {}));
        call = call.concat(Code(new CmdCallNative(probe))).concat(emitHalt({}));
        test::HookMachine machine;
        machine.loadProgram(CodeLinked(call));
        machine.run();
        // The machine starts with sp at kStackBase, and SpAdd 1 reserves the return cell first. So
        // in both rounds the address seen for "probe" is kStackBase.
        EXPECT_EQ(probe->result, Stackmachine::kStackBase) << context;
        // Only the two stored code units come back, not the full capacity of 3.
        EXPECT_EQ(probe->text, (std::vector<uint16_t>{0xC3, 0x20AC}));
        EXPECT_EQ(charListToString(probe->text), "\xC3\xAC");
        // Unloading first lets the machine's linked copy of the call drop its count on the native
        // before the test's own release.
        machine.unload();
        probe->release();
    }
}

// Each CmdCallNative, and each linked copy of one, holds a count on its native. The native lives
// as long as its last holder.
TEST_F(Functions, CallInstructionsShareTheNativeThroughItsCount) {
    std::vector<FunctionNative*> natives;
    // registerBasicNatives appends exactly three natives, in the order checked below.
    registerBasicNatives(natives);
    ASSERT_EQ(natives.size(), 3u);
    EXPECT_EQ(natives[0]->name(), "currentldt");
    EXPECT_EQ(natives[1]->name(), "section");
    EXPECT_EQ(natives[2]->name(), "sections");
    for (FunctionNative* native : natives) native->retain(); // the compile driver's
    FunctionNative* sections = natives[2];

    auto* call = new CmdCallNative(sections);
    std::unique_ptr<CodeLinked> first;
    std::unique_ptr<CodeLinked> second;
    {
        const Code code(call);
        EXPECT_EQ(itemTexts(code), (Lines{"CallNative sections"}));
        first = std::make_unique<CodeLinked>(code);
        second = std::make_unique<CodeLinked>(code);
        EXPECT_EQ(sections->refCount(), 4); // driver, instruction, two linked clones
    }
    for (FunctionNative* native : natives) native->release();
    // The drop from 4 to 2 happens in two steps. The instruction's count went when the block
    // holding code closed, and the driver's went with the releases above. What is left is one
    // count per linked copy.
    EXPECT_EQ(sections->refCount(), 2);
    first.reset();
    EXPECT_EQ(sections->refCount(), 1); // the second copy keeps it alive
    EXPECT_EQ(second->item(0)->toString(), "CallNative sections");
    second.reset(); // deletes the native (LeakSanitizer checks)
}

// emitCall goes through whichever compiler is installed. With none installed, it raises a semantic
// error instead of emitting code.
TEST_F(Functions, NativeCallsGoThroughTheInstalledCompiler) {
    auto* sections = new FunctionNativeSections;
    sections->retain();
    AParamList none;
    EXPECT_EQ(semanticMessage([&] { emitCall(sections, &none, {}); }),
              "No call compiler is installed.");

    // Stands in for the code generator: reserve the result, call.
    class StubCompiler final : public CallCompiler {
    public:
        void compileNativeCall(FunctionNative& f, Code& out, AParamList*,
                               const SourceSpan& span) const override {
            // The reserved cells match the size of the return type. For sections that size is 0,
            // hence "SpAdd 0" in the expected text.
            out = emitSpAdd(span, f.getReturnType(nullptr)->size())
                      .concat(Code(new CmdCallNative(&f)));
            out.setSpan(span);
        }
        void compileUserCall(FunctionUser& f, Code& out, AParamList*,
                             const SourceSpan& span) const override {
            out = emitJumpSub(f.entryLabel(), span);
        }
        SubprogramEntry compileEntry(const FunctionUser&) const override { return {}; }
    } stub;
    // setCallCompiler returns the compiler it replaces; it is put back right after the check so
    // later tests see the earlier state.
    const CallCompiler* previous = setCallCompiler(&stub);
    EXPECT_EQ(itemTexts(emitCall(sections, &none, spanAt(3))),
              (Lines{"SpAdd 0", "CallNative sections"}));
    setCallCompiler(previous);
    sections->release();
}

// Hand-linked calls: ULINT pushes, the call, the drop of the parameter cells.
class NativeRun : public Functions {
protected:
    // Both natives get one count here, dropped in TearDown only after the machine has unloaded the
    // program that calls them.
    void SetUp() override {
        section = new FunctionNativeSection;
        sections = new FunctionNativeSections;
        section->retain();
        sections->retain();
    }
    void TearDown() override {
        machine.unload();
        section->release();
        sections->release();
    }
    // Pushes each argument as a ULINT constant, calls, then drops the argument cells with a
    // negative SpAdd. For example, {2, 9} gives two pushes, the call and SpAdd -2. Only the call
    // gets the span, so a runtime error names that line.
    Code callOf(FunctionNative* native, const std::vector<uint64_t>& arguments, int32_t line) {
        Code code;
        for (uint64_t a : arguments)
            code = code.concat(makeIntConstant(static_cast<int64_t>(a), typeUlint, {}));
        auto* call = new CmdCallNative(native);
        code = code.concat(Code(call));
        call->setSpan(spanAt(line));
        return code.concat(emitSpAdd({}, -static_cast<int64_t>(arguments.size())));
    }
    // Steps until the machine halts; returns the text of a run-time error, or "".
    std::string run(const Code& program) {
        // Halt is appended so isRunning turns false once the last call has run.
        machine.loadProgram(CodeLinked(program.concat(emitHalt({}))));
        try {
            while (machine.isRunning()) machine.step();
        } catch (const ExceptionRuntime& e) {
            return e.what();
        }
        return "";
    }
    FunctionNative* section = nullptr;
    FunctionNative* sections = nullptr;
    test::HookMachine machine;
};

// sections(2, 9) sets the range. The following section(4) is refused because the upper limit would
// drop from 9 to 4, and the range stays 2..9.
TEST_F(NativeRun, SectionsSetTheMachinesRange) {
    EXPECT_EQ(run(callOf(sections, {2, 9}, 1).concat(callOf(section, {4}, 5))),
              spanAt(5).toString() +
                  ": Upper limit of section must rise monotonic, but drops from 9 to 4");
    EXPECT_EQ(machine.sectionLow, 2u);
    EXPECT_EQ(machine.sectionHigh, 9u);

    // A reversed range is refused. Afterwards sectionHigh reads 0, not the 9 left by the run
    // before.
    EXPECT_EQ(run(callOf(sections, {8, 3}, 2)),
              spanAt(2).toString() + ": Invalid range of sections (8..3)");
    EXPECT_EQ(machine.sectionHigh, 0u);

    // Repeating a value is allowed: section(6) twice sets both limits to 6. sp is back at
    // kStackBase because callOf drops every argument it pushed.
    EXPECT_EQ(run(callOf(section, {6}, 1).concat(callOf(section, {6}, 2))), "");
    EXPECT_EQ(machine.sectionLow, 6u);
    EXPECT_EQ(machine.sectionHigh, 6u);
    EXPECT_EQ(machine.getSp(), Stackmachine::kStackBase);
}

// SpAdd 1 reserves the return cell, which is read at sp - 1 after the call. The value counts
// nanoseconds and is a whole second, so dividing by 10^9 must fall between the clock readings
// taken before and after.
TEST_F(NativeRun, CurrentLdtIsTheCurrentUtcSecond) {
    auto* now = new FunctionNativeCurrentLdt;
    now->retain();
    const int64_t before = static_cast<int64_t>(std::time(nullptr));
    EXPECT_EQ(run(emitSpAdd({}, 1).concat(callOf(now, {}, 1))), "");
    const int64_t after = static_cast<int64_t>(std::time(nullptr));
    const int64_t value = machine.loadS64(machine.getSp() - 1);
    EXPECT_EQ(value % 1000000000, 0);
    EXPECT_GE(value / 1000000000, before);
    EXPECT_LE(value / 1000000000, after);
    EXPECT_EQ(now->getReturnType(nullptr), typeLdt);
    machine.unload();
    now->release();
}

// Issue 73: the parameter area lies below sp; a call without it on the stack is refused
// instead of writing the result into global cell 0xFFFFF or reading an argument there.
TEST_F(NativeRun, CallWithoutItsParameterAreaIsRefused) {
    auto* now = new FunctionNativeCurrentLdt;
    now->retain();
    machine.storeU64(0xFFFFF, 77);
    // Without the reserved return cell, nothing lies below sp, so the call is refused and the
    // global cell keeps its 77.
    EXPECT_EQ(run(callOf(now, {}, 3)), spanAt(3).toString() + ": Stack underflow");
    EXPECT_EQ(machine.loadU64(0xFFFFF), 77u);
    // The same refusal for arguments: one value is pushed where sections takes two.
    EXPECT_EQ(run(callOf(sections, {5}, 4)),
              spanAt(4).toString() + ": Stack underflow"); // "lo" would be cell 0xFFFFF
    machine.unload();
    now->release();
}

// The function type lists only the declared inputs and outputs; the implicit result variable f
// sharing the parameter area is left out.
TEST_F(Functions, UserFunctionTypesLeaveOutTheImplicitVariables) {
    MemoryParam params;
    MemoryLocal locals;
    Variable result(&params, "f", typeInt, flagBit(VariableFlags::IMPLICIT), VariableAccess::NONE);
    Variable a(&params, "a", typeInt, kInput, VariableAccess::NONE);
    Variable b(&params, "b", typeLreal, kOutput, VariableAccess::NONE);
    Scope<Variable> scope;
    FunctionUser f("f", &scope, typeInt, &locals, &params, spanAt(1));
    EXPECT_EQ(f.functionType()->toString(), "Function  (a:int x b:lreal -> int)");
    EXPECT_EQ(f.getReturnType(nullptr), typeInt);
    EXPECT_EQ(f.parameterScope(), &scope);
    EXPECT_NE(f.entryLabel(), f.exitLabel());

    // A method over the same areas, which now also hold "this", shows the same type string. The
    // arguments passed make it an override that is not abstract and has no owner yet.
    Variable self(&params, "this", typeAddr, kThisFlags, VariableAccess::NONE);
    MethodUser m("m", &scope, typeInt, &locals, &params, VariableAccess::PROTECTED, true, false,
                 false, spanAt(1));
    EXPECT_EQ(m.functionType()->toString(), "Function  (a:int x b:lreal -> int)");
    EXPECT_EQ(m.access(), VariableAccess::PROTECTED);
    EXPECT_TRUE(m.isOverride());
    EXPECT_FALSE(m.isAbstract());
    EXPECT_EQ(m.owner(), nullptr);
    // The function type of f was made before "this" existed.
    EXPECT_EQ(f.functionType()->parameters().size(), 2u);
}

// The frame a call initialises lists locals and formals in the order they are declared,
// whichever area holds them; the entry code's part ends with the last formal.
TEST_F(Functions, TheFrameLayoutFollowsTheDeclarationOrder) {
    // entryCount is the position just past the last formal in declaration order. firstLocal is the
    // position of the first local, or the count of declared variables when there is none. For
    // example, "ilxl" has its last formal x at 2, giving 3, and its first local at 1.
    constexpr int32_t kInOut = flagBit(VariableFlags::VAR_IN_OUT);
    const struct {
        std::string declared; // l: local, i: input, o: output, x: in-out
        size_t entryCount;
        size_t firstLocal;
    } cases[] = {
        {"", 0, 0},          {"ll", 0, 0},       {"io", 2, 2},    {"ioll", 2, 2},
        {"lio", 3, 0},       {"ilxl", 3, 1},     {"olloll", 4, 1}, {"xlio", 4, 1},
    };
    for (const auto& c : cases) {
        MemoryParam params;
        MemoryLocal locals;
        // Sharing the frame makes both areas record a single declaration order, which frameOrder
        // returns. Without it, frameOrder is null.
        params.shareFrame(locals);
        std::vector<std::unique_ptr<Variable>> variables;
        const auto declare = [&](Memory* area, const std::string& name, int32_t flags) {
            variables.push_back(std::make_unique<Variable>(area, name, typeInt, flags, VariableAccess::NONE));
        };
        declare(&params, "f", flagBit(VariableFlags::IMPLICIT));
        for (size_t i = 0; i < c.declared.size(); ++i) {
            // Each name starts with its kind letter, so the order can be read back from first
            // letters and compared with the declared string.
            const std::string name = c.declared.substr(i, 1) + std::to_string(i);
            switch (c.declared[i]) {
            case 'l': declare(&locals, name, 0); break;
            case 'i': declare(&params, name, kInput); break;
            case 'o': declare(&params, name, kOutput); break;
            default: declare(&params, name, kInOut); break;
            }
        }
        // The implicit result and "this" are declared but never appear in layout.order, though
        // frameOrder counts them.
        declare(&params, "this", kThisFlags);
        FunctionUser f("f", nullptr, typeInt, &locals, &params, spanAt(1));
        const FrameLayout layout = f.frameLayout();
        std::string order;
        for (const Variable* variable : layout.order) order += variable->name().substr(0, 1);
        EXPECT_EQ(order, c.declared);
        EXPECT_EQ(layout.entryCount, c.entryCount) << c.declared;
        EXPECT_EQ(layout.firstLocal, c.firstLocal) << c.declared;
        ASSERT_NE(params.frameOrder(), nullptr);
        EXPECT_EQ(params.frameOrder()->size(), c.declared.size() + 2) << "the result and this listed too";
    }
    // Areas that share no frame: the formals first.
    MemoryParam params;
    MemoryLocal locals;
    Variable result(&params, "f", typeInt, flagBit(VariableFlags::IMPLICIT), VariableAccess::NONE);
    Variable local(&locals, "l", typeInt, 0, VariableAccess::NONE);
    Variable output(&params, "o", typeInt, kOutput, VariableAccess::NONE);
    // With separate areas there is no shared order, so the formals come first. The output precedes
    // the local though it was declared later, giving entryCount 1 and firstLocal 1.
    EXPECT_EQ(params.frameOrder(), nullptr);
    FunctionUser f("f", nullptr, typeInt, &locals, &params, spanAt(1));
    const FrameLayout layout = f.frameLayout();
    EXPECT_EQ(layout.order, (std::vector<Variable*>{&output, &local}));
    EXPECT_EQ(layout.entryCount, 1u);
    EXPECT_EQ(layout.firstLocal, 1u);
}

// setBody wraps the body in an entry label and a Return plus exit label. The entry label takes the
// function span's begin, and Return and the exit label take its end, each as a zero-width span.
// The body keeps its own span.
TEST_F(Functions, SetBodyFramesTheBody) {
    MemoryParam params;
    SourcePosition begin, end;
    begin.file = end.file = "f.jyx";
    begin.line = 2;
    begin.column = 1;
    end.line = 9;
    end.column = 12;
    FunctionUser f("f", nullptr, typeVoid, nullptr, &params, SourceSpan(begin, end));
    EXPECT_TRUE(f.code().empty());
    f.setBody(emitFp(spanAt(5)));
    const Code code = f.code();
    std::vector<std::string> spans;
    code.forEachItem([&](CodeItem* item) {
        spans.push_back(item->span().toString());
        return true;
    });
    EXPECT_EQ(spans, (Lines{"f.jyx: 2.1-2.1", spanAt(5).toString(), "f.jyx: 9.12-9.12",
                            "f.jyx: 9.12-9.12"}));
    const Lines texts = itemTexts(code);
    ASSERT_EQ(texts.size(), 4u);
    EXPECT_EQ(texts[1], "Fp");
    EXPECT_EQ(texts[2], "Return");
    // rfind at position 0 checks that the text starts with "Label ", whatever number the label was
    // given.
    EXPECT_EQ(texts[0].rfind("Label ", 0), 0u);
    EXPECT_EQ(texts[3].rfind("Label ", 0), 0u);
    EXPECT_EQ(f.entryLabel()->span().toString(), "f.jyx: 2.1-2.1");
}

TEST_F(Functions, TheFunctionHoldsItsLabelsUntilTheBodyDoes) {
    MemoryParam params;
    FunctionUser f("f", nullptr, typeVoid, nullptr, &params, SourceSpan());
    // Without a body (a compile that failed early) only the function holds them, and
    // frees them with itself (LeakSanitizer checks).
    EXPECT_EQ(f.entryLabel()->refCount(), 1);
    EXPECT_EQ(f.exitLabel()->refCount(), 1);
    // Framing the body adds its references to both labels, raising each count from 1 to 2 even
    // when the body is empty.
    f.setBody(Code());
    EXPECT_EQ(f.entryLabel()->refCount(), 2);
    EXPECT_EQ(f.exitLabel()->refCount(), 2);
}

} // namespace
} // namespace Karsto
