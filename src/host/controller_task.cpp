/*
 * Compiles a task's program into its stack machine and moves the task between states, reporting
 * each change to the owner's kernel. All three compile entries go through compileTask, which
 * clears the old error, compiles against the owner's shared variables and the interpreter's
 * processor, loads the linked code and leaves the task stopped. A failure becomes the task's error
 * and is rethrown. start runs a finished task again after a reset, or a stopped one as it is.
 */
#include "host/controller_task.h"

#include <utility>

#include "core/code.h"
#include "core/log.h"
#include "core/stackmachine_interpreter.h"
#include "host/compile.h"
#include "host/controller.h"

namespace Karsto {

namespace {

// Every task compiles the one language; "jyxmb" and others only reach the driver itself.
const char* const kTaskLanguage = "jyx";

GProcessor* processorOf(Stackmachine* machine) {
    // Null when the machine is not a StackmachineInterpreter, and compile then gets no processor.
    auto* interpreter = dynamic_cast<StackmachineInterpreter*>(machine);
    return interpreter != nullptr ? interpreter->processor : nullptr;
}

template <class CompileStep>
void compileTask(ControllerTask& task, CompileStep&& compileInto) {
    task.error.reset();
    try {
        const HostVariables externals = task.owner->sharedVariablesOf(&task);
        CodeLinked linked;
        compileInto(linked, processorOf(task.machine), externals);
        task.machine->loadProgram(std::move(linked));
        // The listing is built only when it will be written: the log refuses it too late.
        if (globalLog.enabled(LogLevel::debugCode)) globalLog.debugCode("%s", task.machine->program.toString().c_str());
        task.state = StackmachineState::stopped;
        task.owner->kernel->stackmachineStateChanged(&task);
    } catch (const ExceptionKarsto& e) {
        task.setError(e);
        // Rethrown after the error state is reported, so the caller sees the failure as well.
        throw;
    }
}

} // namespace

void ControllerTask::compileInput(ScannerInputFile* input) {
    compileTask(*this, [input](CodeLinked& out, GProcessor* provider, const HostVariables& externals) {
        compile(out, input, provider, externals, kTaskLanguage);
    });
}

void ControllerTask::compileInput(const std::shared_ptr<ScannerInputFile>& input) {
    compileTask(*this, [&input](CodeLinked& out, GProcessor* provider, const HostVariables& externals) {
        compile(out, input, provider, externals, kTaskLanguage);
    });
}

void ControllerTask::compileFile(const std::string& path) {
    compileTask(*this, [&path](CodeLinked& out, GProcessor* provider, const HostVariables& externals) {
        Karsto::compileFile(out, path, provider, externals, kTaskLanguage);
    });
}

void ControllerTask::setError(const ExceptionKarsto& e) {
    error.reset(e.clone());
    state = StackmachineState::error;
    owner->kernel->stackmachineStateChanged(this);
}

void ControllerTask::start() {
    // A finished task is reset and set running; the second test then sees running and does
    // nothing. Undefined, running and error tasks are left unchanged.
    if (state == StackmachineState::finished) {
        machine->reset(); // the interpreter resets its processor too
        state = StackmachineState::running;
        owner->kernel->stackmachineStateChanged(this);
    }
    if (state == StackmachineState::stopped) {
        state = StackmachineState::running;
        owner->kernel->stackmachineStateChanged(this);
    }
}

} // namespace Karsto
