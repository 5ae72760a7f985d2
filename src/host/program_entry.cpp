#include "host/program_entry.h"

#include <cxxabi.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>
#include <limits>
#include <iostream>
#include <iterator>
#include <memory>
#include <mutex>
#include <new>
#include <sstream>
#include <string_view>
#include <thread>

#include "codegen/codegen_install.h"
#include "core/exception.h"
#include "core/file_save.h"
#include "core/host_path.h"
#include "core/log.h"
#include "core/type.h"
#include "core/type_pointer.h"
#include "core/type_string.h"
#include "core/variable.h"
#include "frontend/scanner_input.h"
#include "frontend/scrambled_source.h"
#include "gcode/gprocessor_nc2.h"
#include "gcode/ninterface_null.h"
#include "host/command_line.h"
#include "host/controller.h"
#include "host/controller_nc2_service.h"
#include "host/controller_nc2_zel.h"
#include "host/kernel/channel_nc2.h"
#include "host/kernel/group_nc2.h"
#include "host/kernel/kernel_interface_nc2_light.h"
#include "host/kernel_interface_null.h"
#include "host/platform/win_process.h"
#include "host/standard_streams.h"
#include "host/syslog_event_sink.h"

namespace Karsto {

std::atomic<bool> debuggerWaitFlag = false;

namespace {

// Test seam: with this variable set the event-log lines are appended to the file it
// names, "<event type> <line>" each, instead of going to the system log, so tests can
// watch the event-log switch without touching the system log.
constexpr const char* kEventLogFileVariable = "VORDASH_EVENTLOG_FILE";

class FileEventSink final : public EventSink {
public:
    explicit FileEventSink(std::string path) : path_(std::move(path)) {}

    void report(EventType type, const std::string& line) override {
        std::ofstream out(path_, std::ios::app | std::ios::binary);
        out << static_cast<int32_t>(type) << ' ' << line << '\n';
    }

private:
    std::string path_;
};

// Installs the event sink for the process and removes it again at the end.
class EventSinkInstall {
public:
    EventSinkInstall() {
        if (const char* path = std::getenv(kEventLogFileVariable); path != nullptr && *path != '\0')
            sink_ = std::make_unique<FileEventSink>(path);
        else
            sink_ = std::make_unique<SyslogEventSink>();
        globalLog.setEventSink(sink_.get());
    }
    ~EventSinkInstall() { globalLog.setEventSink(nullptr); }
    EventSinkInstall(const EventSinkInstall&) = delete;
    EventSinkInstall& operator=(const EventSinkInstall&) = delete;

private:
    std::unique_ptr<EventSink> sink_;
};

// The elementary types, the default string types and the null-pointer type from
// start-up to exit, in the order their headers give. Memory that runs out while they are
// made leaves none of them.
class LanguageTypes {
public:
    LanguageTypes() {
        try {
            createElementaryTypes();
            createDefaultStringTypes();
            createNullPointerType();
            // Once per process: the code generator's seams in the core.
            static std::once_flag once;
            std::call_once(once, [] { installCodeGenerator(); });
        } catch (...) {
            destroyAll();
            throw;
        }
    }
    ~LanguageTypes() { destroyAll(); }
    LanguageTypes(const LanguageTypes&) = delete;
    LanguageTypes& operator=(const LanguageTypes&) = delete;

private:
    // Each takes only what was made.
    static void destroyAll() {
        destroyElementaryTypes();
        destroyDefaultStringTypes();
        destroyNullPointerType();
    }
};

// ---- memory that runs out ---------------------------------------------------------------

// What the run is doing, as the line that says memory ran out names it.
enum class EntryStep : int32_t {
    // Everything before the first program compiles but the options: the types, the log,
    // the channels.
    starting = 0,
    readingOptions = 1,
    savingOptions = 2,
    // A source of secEncrypt: its file is named.
    scrambling = 3,
    // A program loaded and compiled: its file is named.
    compiling = 4,
    // The programs, or a server's work, and what is saved at their end.
    running = 5,
};

const char* entryStepText(EntryStep step) {
    switch (step) {
    case EntryStep::starting: return "starting";
    case EntryStep::readingOptions: return "reading the options";
    case EntryStep::savingOptions: return "saving the options";
    case EntryStep::scrambling: return "scrambling";
    case EntryStep::compiling: return "compiling";
    case EntryStep::running: return "running";
    }
    return "running";
}

// The step the main thread is at, read by the report on whichever thread memory ran out.
// Held in storage of its own and copied without allocating: it is needed where nothing can
// be allocated any more.
class EntryStepNow {
public:
    // The file's name as the log shows names (control characters as \xHH), cut where it
    // is longer than a path can be.
    static void enter(EntryStep step, std::string_view file = {}) noexcept {
        const std::lock_guard lock(mutex_);
        step_ = step;
        fileLength_ = 0;
        for (const char c : file) {
            const auto byte = static_cast<unsigned char>(c);
            const bool plain = byte >= 0x20 && byte != 0x7F;
            const size_t room = sizeof file_ - fileLength_;
            if (room < (plain ? 1u : 5u)) break; // snprintf's 4 characters and its NUL
            if (plain)
                file_[fileLength_++] = c;
            else
                fileLength_ += static_cast<size_t>(std::snprintf(file_ + fileLength_, room, "\\x%02X", byte));
        }
    }

    // "Out of memory while <step>", with " '<file>'" where the step names one, and a line
    // end, written to standard error at once.
    static void reportOutOfMemory() noexcept {
        char line[sizeof file_ + 64];
        int length = 0;
        {
            const std::lock_guard lock(mutex_);
            const bool named = step_ == EntryStep::scrambling || step_ == EntryStep::compiling;
            length = std::snprintf(line, sizeof line, "Out of memory while %s%s%.*s%s\n", entryStepText(step_),
                                   named ? " '" : "", named ? static_cast<int>(fileLength_) : 0, file_,
                                   named ? "'" : "");
        }
        if (length > 0) writeAllBytes(STDERR_FILENO, std::string_view(line, static_cast<size_t>(length)));
    }

private:
    static inline std::mutex mutex_;
    static inline EntryStep step_ = EntryStep::starting;
    static inline char file_[4096];
    static inline size_t fileLength_ = 0;
};

// Whether std::terminate was called for want of memory: a std::bad_alloc that no handler
// takes (on a thread of its own, or out of a function that may not throw), or none at all
// where the runtime could not even make the exception it was to throw, which only memory
// run out does. Neither looks at the exception in a way that needs memory.
bool terminatedForWantOfMemory() {
    if (const std::type_info* type = abi::__cxa_current_exception_type(); type != nullptr)
        return *type == typeid(std::bad_alloc);
    // Without an exception: a probe the size of one tells memory run out from a thread left
    // joinable, which the runtime's own handler is to name.
    constexpr size_t kExceptionBytes = 256;
    void* probe = std::malloc(kExceptionBytes);
    std::free(probe);
    return probe == nullptr;
}

// While it lives, std::terminate for want of memory says so, as the main thread's own
// report does, and ends the process with exit code 1 without a core, leaving no part of
// a file being saved; any other reason goes to the handler that stood before (the
// runtime's names the exception and aborts).
class OutOfMemoryAtTerminate {
public:
    OutOfMemoryAtTerminate() { previous_ = std::set_terminate(onTerminate); }
    ~OutOfMemoryAtTerminate() { std::set_terminate(previous_); }
    OutOfMemoryAtTerminate(const OutOfMemoryAtTerminate&) = delete;
    OutOfMemoryAtTerminate& operator=(const OutOfMemoryAtTerminate&) = delete;

private:
    [[noreturn]] static void onTerminate() {
        if (terminatedForWantOfMemory()) {
            EntryStepNow::reportOutOfMemory();
            removeTemporaryFilesAtSignal();
            ::_exit(1);
        }
        if (previous_ != nullptr) previous_();
        std::abort();
    }

    static inline std::terminate_handler previous_ = nullptr;
};

// Splits at the separator: a piece runs to the next separator or the end, and splitting
// stops once the next piece would start at or past the end.
std::vector<std::string> splitPieces(const std::string& value, char separator) {
    std::vector<std::string> pieces;
    size_t start = 0;
    while (start < value.size()) {
        size_t end = value.find(separator, start);
        if (end == std::string::npos) end = value.size();
        pieces.push_back(value.substr(start, end - start));
        start = end + 1;
    }
    return pieces;
}

// The record buffer of every channel of the console run against the kernel.
constexpr int32_t kChannelBufferSize = 0x10000;
// The pause before the process ends once the service has stopped.
constexpr uint32_t kServiceEndPauseMs = 1000;

void printHelp(const CommandLine& options) {
    std::cerr << "JYX Interpreter (build " << __DATE__ << " " << __TIME__ << ")\n\n"
              << "Command Line Parameters: \n";
    options.usagePrint();
}

// Scrambles one source file into the same name with ".e" appended. Only a regular file is
// read, without waiting on a FIFO; the scrambled file is saved whole or not at all, so a
// file written only in part never passes for a scrambled source.
void encryptSource(const std::string& path) {
    EntryStepNow::enter(EntryStep::scrambling, path);
    ConfinedFile file(hostPath(path), "");
    checkSyntax(file.outcome() != ConfinedFile::Outcome::notRegular, "File '%s' is not a regular file", path.c_str());
    checkSyntax(file.outcome() == ConfinedFile::Outcome::opened, "Can not open file '%s'", path.c_str());
    DescriptorReadBuffer buffer(file.release());
    std::istream in(&buffer);
    std::string plain((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    checkSyntax(!buffer.failed(), "Can not open file '%s'", path.c_str());
    const std::string scrambled = scrambleSource(plain);
    FileSaver out(path + ".e", SaveOptions{.durable = true});
    out.sputn(scrambled.data(), static_cast<std::streamsize>(scrambled.size()));
    // Committed before the failure is put into words: arguments have no order.
    const bool saved = out.commit();
    // The step that failed and the system's reason tell the user what to mend.
    checkSyntax(saved, "Can not save file '%s.e': %s", path.c_str(), out.failureText().c_str());
}

void setLogOutputs(const CommandLine& options) {
    globalLog.setStderr(options.flagGet("logStderr"));
    globalLog.setEventLog(options.flagGet("logWin"));
    if (options.flagGet("logFile"))
        globalLog.openFile(options.stringGet("logFile", ""), options.flagGet("logFileAppend"));
}

void setDebugLevels(const CommandLine& options) {
    // The levels with an option of the same name; debugCode, debugStackmachine and
    // debugStackOp have none and stay off.
    static constexpr struct {
        const char* option;
        LogLevel level;
    } kDebugLevels[] = {
        {"debugGCode", LogLevel::debugGCode},           {"debugGProcessor", LogLevel::debugGProcessor},
        {"debugKiState", LogLevel::debugKiState},       {"debugKiIO", LogLevel::debugKiIO},
        {"debugKiGeo", LogLevel::debugKiGeo},           {"debugController", LogLevel::debugController},
        {"debugNCmdQueue", LogLevel::debugNCmdQueue},
    };
    for (const auto& row : kDebugLevels) globalLog.setLevel(row.level, options.flagGet(row.option));
}

// The offline console run: one channel per input file, no kernel. Returns the exit code,
// 1 when a task failed in its run or a preview page could not be written, else 0; a
// load or compile error leaves as ExceptionKarsto after its task was reported.
int runOffline(const std::vector<std::string>& files, bool html, int64_t disableMask) {
    globalLog.setStderr(true);

    // Declared in the order that lets each part outlive its users: the outputs read the
    // inputs' listings; the kernel interface, which deletes the channels, goes first,
    // then the controller.
    Controller controller;
    std::vector<std::shared_ptr<ScannerInputFile>> inputs;
    KernelInterfaceNull kernel(&controller);
    controller.kernel = &kernel;

    std::vector<ControllerTask*> tasks;
    for (const std::string& file : files) tasks.push_back(kernel.channelCreate(file));

    declareRParameters(controller, tasks);

    for (ControllerTask* task : tasks) {
        EntryStepNow::enter(EntryStep::compiling, task->name);
        inputs.push_back(std::make_shared<ScannerInputFile>());
        ScannerInputFile& input = *inputs.back();
        input.load(task->name); // an error here is not the task's: nothing is reported
        NInterfaceNull& output = *kernel.outputs.at(task);
        output.setSource(&input);
        if (html) {
            output.previewOn = true;
            output.outputFile = task->name + ".html";
        }
        task->compileInput(inputs.back());
        kernel.processors.at(task)->disableMask = static_cast<uint64_t>(disableMask);
        task->start();
    }

    EntryStepNow::enter(EntryStep::running);
    controller.kernelInterfaceStart();
    controller.stopWhenIdle = true;
    controller.run();
    // The run has ended; it still failed when a task did or a page asked for is missing.
    bool pageFailed = false;
    for (const auto& [task, output] : kernel.outputs) pageFailed = pageFailed || output->pageFailed();
    return controller.runFailed() || pageFailed ? 1 : 0;
}

// The main use: the interpreter as the service, or the service's installation.
int runService(const CommandLine& options) {
    if (options.flagGet("serviceInstall")) {
        globalLog.info("Installing JYX-Interpreter service");
        return ControllerNc2Service::serviceInstall() ? 0 : 1;
    }
    if (options.flagGet("serviceUninstall")) {
        globalLog.info("Uninstalling JYX-Interpreter service");
        return ControllerNc2Service::serviceUninstall() ? 0 : 1;
    }
    waitForDebugger();
    globalLog.info("Start JYX-Interpreter service");
    // Returns when the service has stopped, or at once when no manager started us.
    ControllerNc2Service::run();
    globalLog.info("Stop JYX-Interpreter service");
    Sleep(kServiceEndPauseMs);
    return GProcessorNc2::toolDataLostAtDestruction() ? 1 : 0;
}

// The service's work as a Zel user server on the console.
int runUserServer() {
    globalLog.setStderr(true);
    int code = 0;
    {
        ControllerNc2Zel server;
        code = server.run();
    }
    // The channels went with the server, each saving its tool data.
    return GProcessorNc2::toolDataLostAtDestruction() ? 1 : code;
}

// The console run of the input files against the kernel's channels: channel i gets
// group i of the list. The link is never started, so no initialisation replaces the
// channels and nothing stops the run but the process's end.
int runChannels(const std::vector<std::string>& files, const std::string& groupValue) {
    globalLog.setStderr(true);
    std::vector<int32_t> groups;
    for (const std::string& piece : splitFileList(groupValue)) groups.push_back(groupIdOf(piece));
    // Before anything is created: no channel writes a tool-data file.
    if (groups.size() != files.size()) {
        std::cerr << "Number of group IDs must match the number of supplied input files\n";
        return 1;
    }

    bool failed = false;
    {
        // The link goes first: its channels remove their tasks from the controller.
        Controller controller;
        KernelInterfaceNc2Light kernel(&controller, defaultDataPath);
        controller.kernel = &kernel;
        std::vector<ControllerTask*> tasks;
        for (size_t i = 0; i < files.size(); ++i) {
            const int32_t id = static_cast<int32_t>(i);
            auto* channel = new ChannelNc2(&kernel, id, "Channel " + std::to_string(id), kChannelBufferSize, 0);
            kernel.channelAdd(channel);
            channel->groupAdd(
                std::make_unique<GroupNc2>(groups[i], 0, "Group " + std::to_string(groups[i]), channel, 0));
            tasks.push_back(channel->task);
        }
        // No R-parameters in this mode.
        controller.sharedMemoryBind();
        for (size_t i = 0; i < files.size(); ++i) {
            EntryStepNow::enter(EntryStep::compiling, files[i]);
            tasks[i]->compileFile(files[i]);
            tasks[i]->start();
        }
        EntryStepNow::enter(EntryStep::running);
        controller.stopWhenIdle = true;
        controller.run();
        // A failed task stops neither the run nor the other channels, but fails the run.
        failed = controller.runFailed();
    }
    // The channels went with the link, each saving its tool data.
    return failed || GProcessorNc2::toolDataLostAtDestruction() ? 1 : 0;
}

int runModes(int argc, const char* const* argv) {
    EntryStepNow::enter(EntryStep::readingOptions);
    CommandLine options;
    options.parse(argc, argv);

    if (options.flagGet("help")) {
        printHelp(options);
        return 0;
    }
    if (options.flagGet("registrySave")) {
        EntryStepNow::enter(EntryStep::savingOptions);
        return options.registrySave(kOptionsRegistryKey) ? 0 : 1;
    }
    if ((argc <= 1 || options.flagGet("registryLoad")) && !options.registryLoad(kOptionsRegistryKey)) return 1;

    debuggerWaitFlag = options.flagGet("debuggerWait");

    if (options.flagGet("secEncrypt")) {
        encryptSource(options.stringGet("secEncrypt", ""));
        return 0;
    }

    EntryStepNow::enter(EntryStep::starting);
    // The data directory, once: the default search path and the kernel link's directory.
    setDefaultDataPathFromEnvironment();
    std::string searchPath = options.stringGet("searchpath", "");
    if (searchPath.empty()) searchPath = defaultDataPath;
    includeSearchPaths = splitSearchPath(searchPath);

    setLogOutputs(options);
    setDebugLevels(options);

    const std::vector<std::string> files = splitFileList(options.stringGet("file", "input.jyx"));
    // "lang" has no effect: every compile uses "jyx".
    const int64_t disableMask = options.intGet("disablemask", 0);

    const std::string nif = options.stringGet("nif", "service");
    if (nif == "service" || nif == "nc2") EntryStepNow::enter(EntryStep::running);
    if (nif == "service") return runService(options);
    if (nif == "nc2") return runUserServer();
    // A console run whose log file lost lines fails; a server goes on without the file.
    if (nif == "nc2l") {
        const int code = runChannels(files, options.stringGet("group", ""));
        return globalLog.fileFailed() ? 1 : code;
    }
    if (nif == "null" || nif == "html") {
        const int code = runOffline(files, nif == "html", disableMask);
        return globalLog.fileFailed() ? 1 : code;
    }
    std::cerr << "Invalid value for nif\n";
    return 1;
}

} // namespace

void declareRParameters(Controller& controller, const std::vector<ControllerTask*>& tasks) {
    const auto n = static_cast<int64_t>(tasks.size());
    controller.sharedMemoryClear();
    const int64_t first = controller.memoryShared.allocateRange(kFirstCommonRParameter * n + kRParameterCount -
                                                                kFirstCommonRParameter);
    for (int64_t j = 0; j < n; ++j) {
        controller.sharedRangeAdd(tasks[static_cast<size_t>(j)],
                                  VariableRange{&controller.memoryShared, typeLreal, flagBit(VariableFlags::HOST_DECLARED),
                                                "r", kRParameterCount, kFirstCommonRParameter, first + j, n,
                                                first + kFirstCommonRParameter * n});
    }
    controller.sharedMemoryBind();
}

int32_t groupIdOf(const std::string& text) {
    size_t at = 0;
    while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at]))) ++at;
    bool negative = false;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) negative = text[at++] == '-';
    // Held in 64 bits and kept in range, so a long run of digits cannot overflow.
    int64_t value = 0;
    constexpr int64_t kLimit = int64_t{std::numeric_limits<int32_t>::max()} + 1;
    for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at)
        value = std::min(value * 10 + (text[at] - '0'), kLimit);
    if (negative) return static_cast<int32_t>(-value);
    return static_cast<int32_t>(std::min(value, kLimit - 1));
}

void waitForDebugger() {
    if (!debuggerWaitFlag) return;
    globalLog.debugController("Wait for debugger to attach...");
    while (debuggerWaitFlag) std::this_thread::sleep_for(std::chrono::milliseconds(kDebuggerPollMs));
    globalLog.debugController("debugger attached");
}

std::vector<std::string> splitSearchPath(const std::string& value) {
    std::vector<std::string> paths = splitPieces(value, ';');
    for (std::string& path : paths) {
        if (path.empty() || (path.back() != '\\' && path.back() != '/')) path += '/';
    }
    return paths;
}

std::vector<std::string> splitFileList(const std::string& value) {
    std::vector<std::string> files;
    for (std::string& piece : splitPieces(value, ',')) {
        if (!piece.empty()) files.push_back(std::move(piece));
    }
    return files;
}

namespace {

// The run from the log's set-up on: what memory that runs out can end.
int runProgram(int argc, const char* const* argv) {
    EventSinkInstall eventSink;
    globalLog.setLevel(LogLevel::error, true);
    globalLog.setLevel(LogLevel::warning, true);
    globalLog.setLevel(LogLevel::info, true);
    globalLog.setStderr(true);
    globalLog.setEventLog(true);

    LanguageTypes types;
    // A run ended by a signal (Ctrl-C, a terminal hung up, a kill, a reader of its output
    // gone, a CPU time limit), in any mode, leaves no part of a file it was saving.
    const TemporaryFilesRemovedAtSignals signals;
    return runModes(argc, argv);
}

} // namespace

int programEntry(int argc, const char* const* argv) {
    EntryStepNow::enter(EntryStep::starting);
    const OutOfMemoryAtTerminate outOfMemory;
    // Before anything is printed, so that every write to standard output is watched. It
    // makes nothing that can fail for want of memory.
    StandardOutputWatch output;
    // Load and compile errors, a value of an int option that is no decimal number, a
    // source that secEncrypt cannot open: the text and a line end, then exit code 1.
    // Memory that runs out, at any step: what the run was doing, then exit code 1.
    int code = 1;
    try {
        code = runProgram(argc, argv);
    } catch (const std::bad_alloc&) {
        EntryStepNow::reportOutOfMemory();
        code = 1;
    } catch (const std::exception& e) {
        std::cerr << e.what() << '\n';
        code = 1;
    }
    // Every mode ends here: output that never reached its reader (a full disk, a file past
    // the size limit, a reader gone while SIGPIPE is ignored) fails the run, whatever else
    // it did.
    if (const int error = output.flushFailure(); error != 0) {
        std::cerr << "Can not write to standard output: " << std::strerror(error) << '\n';
        return 1;
    }
    return code;
}

} // namespace Karsto
