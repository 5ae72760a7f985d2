// One compile, every way of running it. Any bytes, loaded from a file as the program
// loads its input, are compiled once by the compile driver (which frees the compile
// before it links, and keeps plain G-code lines as text to read while they run), and the
// linked program then runs each way the program runs code, up to the step bound:
//
//   - stepped item by item (the reference);
//   - the interpreter's unbounded run, when the steps end before the bound;
//   - bounded runs in calls of 1, 2, 3 and 7 steps and of limits drawn from the input,
//     each call against the same calls of steps taken one at a time (the contract of a
//     bounded run: it ends where a step blocks, halts, moves the sections or sets stop);
//     the runs plan the whole program at once, or each loop and function once it ran a
//     number of times drawn from the input, the plan pruned at every range or above a
//     drawn size (so that runs enter planned code anywhere, leave it, and plan ranges while
//     others run, in calls that end anywhere);
//   - the controller's lone channel, which takes many cycles' steps in one;
//   - one of two channels of the same program, stepped in turn by the controller.
//
// Every way must leave what the steps leave at the same step count: the printed output,
// the error text and place, steps, registers and sections, every G-code block with its
// span, the host cells and every cell of the machine, the dead stack cells included.
//
// Each channel has its own processor, which records the blocks and reacts to some as a
// channel's does: M0 and M1 hold the program (a wait counter the kernel gives back once
// the machine blocks: between two bounded calls, at the end of each controller cycle),
// M2 and M30 end it (jumpToEnd), M17 stands for a request that arrives (it sets stop, or
// queues a request with the controller), and a word without a finite value is refused.
// The program is compiled without a processor's built-ins: those are bound to the
// processor of their compile, and here one program runs on many processors. Host
// externals r1 (LREAL) and n (INT) live in cells of each channel's own.
//
// Input: the bytes of a source file.

#include <algorithm>
#include <atomic>
#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "core/code.h"
#include "core/exception.h"
#include "core/machine_test_support.h"
#include "core/memory.h"
#include "core/stackmachine_interpreter.h"
#include "core/type.h"
#include "core/variable.h"
#include "frontend/scanner_input.h"
#include "fuzz_support.h"
#include "language_support.h"
#include "host/compile.h"
#include "host/controller.h"
#include "host/kernel_interface.h"
#include "support/run_comparison.h"
#include "support/stdout_capture.h"

namespace Karsto::Fuzz {
namespace {

// Steps enough for the plan to take over and for many bounded calls, few enough that a
// program without end costs about as much as one that ends: a controller's lone channel
// goes on to the end of its first cycle (16384 steps) before its kernel sees the bound.
constexpr int64_t kStepBound = 1 << 13;
// The wait counter M0 and M1 take.
constexpr int32_t kHoldCounter = 5;
// Above this many character pairs two channels' output is compared by its characters
// only, not by their order.
constexpr size_t kInterleaveCells = size_t{1} << 24;

std::string spanText(const SourceSpan& span) {
    if (!span.valid) return "(none)";
    return span.toString() + " @" + std::to_string(span.begin.inputOffset) + "-" + std::to_string(span.end.inputOffset);
}

std::string errorText(const ExceptionKarsto& error) { return std::string(error.what()) + " " + spanText(error.span()); }

bool isWord(const GCodeWord& word, char letter) {
    return word.name.size() == 1 && (word.name[0] == letter || word.name[0] == letter - 'a' + 'A');
}

// One channel: a machine, its own recording processor and its own host cells.
struct Channel {
    Channel(const CodeLinked& program, const std::vector<SharedName>& names, size_t hostCells) : cells(hostCells, 0) {
        processor.failWith = [this] { react(processor.blocks.back()); };
        machine.setSharedArea(cells.data(), static_cast<int64_t>(cells.size()), names);
        machine.loadProgram(program);
    }
    Channel(const Channel&) = delete;
    Channel& operator=(const Channel&) = delete;

    // What the channel's processor does after it recorded a block.
    void react(const test::FakeProcessor::Block& block) {
        for (const GCodeWord& word : block.words)
            checkRuntime(std::isfinite(word.value), "Word %s has no finite value", word.name.c_str());
        for (const GCodeWord& word : block.words) {
            if (!isWord(word, 'm')) continue;
            if (word.value == 2.0 || word.value == 30.0) machine.jumpToEnd();
            if (word.value == 0.0 || word.value == 1.0) machine.decWaitCounter(kHoldCounter);
            if (word.value == 17.0) {
                if (request)
                    request();
                else
                    stop = true;
            }
        }
    }

    test::FakeProcessor processor;
    StackmachineInterpreter machine{&processor};
    std::vector<uint64_t> cells;
    std::atomic<bool> stop = false;
    std::function<void()> request; // M17 under the controller; else stop is set
};

// Where a way left a channel.
struct Ending {
    std::string error;
    test::MachineState state;
    std::string blocks;
    std::string output;
    std::vector<uint64_t> cells;
    bool operator==(const Ending&) const = default;
    int64_t steps() const { return state.stepCount; }
};

std::string textOf(const Ending& e) {
    std::string text = "error: " + e.error + "\n" + test::textOf(e.state) + "\nhost";
    for (uint64_t cell : e.cells) (text += ' ') += std::to_string(cell);
    return text + "\noutput: " + e.output + "\n" + e.blocks;
}

Ending endingOf(Channel& channel, std::string error, std::string output) {
    Ending e;
    e.error = std::move(error);
    e.state = test::stateOf(channel.machine);
    char value[64];
    for (const test::FakeProcessor::Block& block : channel.processor.blocks) {
        e.blocks += std::to_string(block.skipLevel);
        for (const GCodeWord& word : block.words) {
            std::snprintf(value, sizeof value, "%.17g", word.value);
            e.blocks += " " + word.name + "=" + value;
        }
        (e.blocks += ' ') += spanText(block.span) + "\n";
    }
    e.output = std::move(output);
    e.cells = channel.cells;
    return e;
}

// The first line where two texts differ, with both lines, for the report.
std::string firstDifference(const std::string& a, const std::string& b) {
    size_t line = 1;
    size_t at = 0;
    while (at < a.size() && at < b.size() && a[at] == b[at]) {
        if (a[at] == '\n') ++line;
        ++at;
    }
    const auto lineAround = [at](const std::string& text) {
        const size_t begin = text.rfind('\n', at == 0 ? 0 : at - 1);
        const size_t from = begin == std::string::npos || at == 0 ? 0 : begin + 1;
        return text.substr(from, std::min<size_t>(text.find('\n', at) - from, 400));
    };
    return "line " + std::to_string(line) + ":\n  " + lineAround(a) + "\n  " + lineAround(b);
}

// The controller's side of a channel: no kernel behind it, so its cycles are alike. It
// gives a blocked wait counter back at the end of each cycle, as a kernel that answers
// at once; that changes nothing but for a task that blocked, and a lone task's steps of
// many cycles end where it blocks, so the cycles it takes in one stay alike. It quits
// once a task has taken the step bound, and, as the offline kernel does, when a task
// fails.
class Kernel final : public KernelInterface {
public:
    explicit Kernel(Controller& controller) : KernelInterface(true), controller_(controller) {
        controller_.kernel = this;
    }

    void start() override { running_ = true; }
    void stop() override { running_ = false; }
    void processEvents() override {
        bool bound = false;
        for (ControllerTask* task : controller_.tasks) {
            test::releaseWaitCounters(*task->machine);
            bound = bound || task->machine->stepCount >= kStepBound;
        }
        if (bound) controller_.quit();
    }
    void wait() override {}
    void wake() override {}
    bool isRunning() override { return running_; }
    uint64_t currentSection() override { return kNoSection; }
    void stackmachineStateChanged(ControllerTask* task) override {
        if (task->state == StackmachineState::error) controller_.quit();
    }

private:
    Controller& controller_;
    bool running_ = false;
};

// A bounded way: the limits of its calls, the last one repeated, the runs after which a
// loop or function is planned (as StackmachineInterpreter::planAfterRuns: 0 plans the
// whole program at once) and the bytes the plan holds before it is pruned (planBytes).
struct Schedule {
    std::vector<int64_t> limits;
    int64_t planAfter = 0;
    int64_t planBytes = -1;
};

std::string textOf(const Schedule& schedule) {
    std::string text = "plan after " + std::to_string(schedule.planAfter) + " runs, pruned above " +
                       std::to_string(schedule.planBytes) + " bytes, limits";
    for (int64_t limit : schedule.limits) (text += ' ') += std::to_string(limit);
    return text;
}

// Limits and a plan start drawn from the input's bytes, so that the fuzzer steers them.
Schedule drawnSchedule(std::string_view source) {
    uint64_t hash = 14695981039346656037u;
    for (unsigned char c : source) hash = (hash ^ c) * 1099511628211u;
    std::mt19937_64 random(hash);
    const auto below = [&random](int64_t n) { return static_cast<int64_t>(random() % static_cast<uint64_t>(n)); };
    Schedule schedule;
    for (int i = 0; i < 8; ++i) {
        const int64_t kind = below(10);
        schedule.limits.push_back(kind < 7 ? 1 + below(16) : kind < 9 ? 17 + below(300) : 300 + below(5000));
    }
    const int64_t planAfter[] = {0, 1, 2, 7, 64, -1};
    schedule.planAfter = planAfter[below(6)];
    const int64_t planBytes[] = {-1, 0, 4096};
    schedule.planBytes = planBytes[below(3)];
    return schedule;
}

struct Counts {
    int64_t programs = 0;    // compiled and run
    int64_t bounded = 0;     // reached the step bound
    int64_t held = 0;        // bounded calls that ended blocked
    int64_t plainLines = 0;  // programs with plain lines kept as text
    int64_t twoChannelOrder = 0; // two channels' output compared in order
};
Counts counts;

void report() {
    std::fprintf(stderr,
                 "run_ways: %" PRId64 " programs run every way, %" PRId64 " up to the step bound, %" PRId64
                 " with plain lines kept as text, %" PRId64 " bounded calls ended blocked, %" PRId64
                 " two-channel outputs checked in order\n",
                 counts.programs, counts.bounded, counts.plainLines, counts.held, counts.twoChannelOrder);
}

// The runs of one linked program.
class Ways {
public:
    Ways(const CodeLinked& program, std::vector<SharedName> names, size_t hostCells)
        : program_(program), names_(std::move(names)), hostCells_(hostCells) {}

    std::unique_ptr<Channel> channel() { return std::make_unique<Channel>(program_, names_, hostCells_); }

    // The program stepped item by item up to the given step count (or its end), kept for
    // the comparisons at that count.
    const std::pair<std::unique_ptr<Channel>, Ending>& stepped(int64_t steps) {
        auto found = stepped_.find(steps);
        if (found != stepped_.end()) return found->second;
        std::unique_ptr<Channel> side = channel();
        std::string error;
        test::StdoutCapture capture;
        try {
            while (side->machine.isRunning() && side->machine.stepCount < steps) side->machine.step();
        } catch (const ExceptionKarsto& e) {
            error = errorText(e);
        }
        Ending ending = endingOf(*side, error, capture.finish());
        return stepped_.emplace(steps, std::make_pair(std::move(side), std::move(ending))).first->second;
    }

    // A way's ending must be the steps' at its step count: ended where they end, or at the
    // bound or past it (a controller's cycle ends there).
    void requireAsStepped(const char* way, Channel& side, const Ending& ending, bool outputToo = true) {
        const auto& [reference, expected] = stepped(ending.steps());
        require(ending.steps() >= kStepBound || !ending.state.running || !ending.error.empty(),
                "%s stopped after %lld steps", way, static_cast<long long>(ending.steps()));
        Ending compared = ending;
        if (!outputToo) compared.output = expected.output;
        // The texts only for a report: they cost more than the comparison.
        if (compared != expected)
            require(false, "%s ends otherwise than the steps, %s\n--- %s:\n%s\n--- stepped:\n%s", way,
                    firstDifference(textOf(compared), textOf(expected)).c_str(), way, textOf(compared).c_str(),
                    textOf(expected).c_str());
        const std::optional<int64_t> cell = test::firstDifferentCell(side.machine, reference->machine);
        require(!cell.has_value(), "%s leaves cell 0x%llx otherwise than the steps", way,
                static_cast<unsigned long long>(cell.value_or(0)));
    }

    void unbounded(const Schedule& schedule) {
        const Ending& expected = stepped(kStepBound).second;
        // Only a program that ends: the run has no bound.
        if (expected.state.running && expected.error.empty()) return;
        std::unique_ptr<Channel> side = channel();
        side->machine.planAfterRuns = schedule.planAfter;
        side->machine.planBytes = schedule.planBytes;
        std::string error;
        test::StdoutCapture capture;
        try {
            side->machine.run();
        } catch (const ExceptionKarsto& e) {
            error = errorText(e);
        }
        requireAsStepped("the unbounded run", *side, endingOf(*side, error, capture.finish()));
    }

    void bounded(const Schedule& schedule) {
        std::unique_ptr<Channel> planned = channel();
        std::unique_ptr<Channel> stepped = channel();
        planned->machine.planAfterRuns = schedule.planAfter;
        planned->machine.planBytes = schedule.planBytes;
        // The calls keep the error's text; its place's offsets are kept here.
        std::string error;
        test::StdoutCapture capture;
        const std::vector<test::BoundedCall> plannedCalls = test::boundedCalls(
            planned->machine, planned->stop, schedule.limits,
            [&](int64_t limit) {
                try {
                    return planned->machine.runSteps(limit, planned->stop);
                } catch (const ExceptionKarsto& e) {
                    error = errorText(e);
                    throw;
                }
            },
            kStepBound);
        const std::string output = capture.finish();
        test::StdoutCapture discarded;
        const std::vector<test::BoundedCall> steppedCalls = test::boundedCalls(
            stepped->machine, stepped->stop, schedule.limits,
            [&](int64_t limit) { return test::stepsOneByOne(stepped->machine, limit, stepped->stop); }, kStepBound);
        discarded.finish();
        for (size_t i = 0; i < std::min(plannedCalls.size(), steppedCalls.size()); ++i) {
            if (plannedCalls[i] != steppedCalls[i])
                require(false, "bounded run (%s), call %zu:\n  %s\nstepped:\n  %s", textOf(schedule).c_str(), i,
                        test::textOf(plannedCalls[i]).c_str(), test::textOf(steppedCalls[i]).c_str());
            if (plannedCalls[i].blocked) ++counts.held;
        }
        if (plannedCalls.size() != steppedCalls.size())
            require(false, "bounded run (%s): %zu calls, stepped %zu", textOf(schedule).c_str(), plannedCalls.size(),
                    steppedCalls.size());
        const std::string way = "the bounded run (" + textOf(schedule) + ")";
        requireAsStepped(way.c_str(), *planned, endingOf(*planned, error, output));
    }

    // The program as the controller runs it, in the given number of channels.
    void controller(size_t channels) {
        Controller controller;
        Kernel kernel(controller);
        std::vector<std::unique_ptr<Channel>> sides;
        std::vector<ControllerTask*> tasks;
        for (size_t i = 0; i < channels; ++i) {
            sides.push_back(channel());
            tasks.push_back(controller.taskAdd(&sides.back()->machine, "t.jyx"));
            sides.back()->request = [&controller] { controller.kernelInterfaceStart(); };
            // Where the compile of a task leaves it.
            tasks.back()->state = StackmachineState::stopped;
            tasks.back()->start();
        }
        controller.kernelInterfaceStart();
        controller.stopWhenIdle = true;
        test::StdoutCapture capture;
        controller.run();
        const std::string output = capture.finish();
        require(!controller.runFailed() || std::any_of(tasks.begin(), tasks.end(),
                                                       [](ControllerTask* task) { return task->error != nullptr; }),
                "the controller failed without a task's error");
        std::vector<Ending> endings;
        for (size_t i = 0; i < channels; ++i) {
            ControllerTask& task = *tasks[i];
            const std::string error = task.error ? errorText(*task.error) : "";
            endings.push_back(endingOf(*sides[i], error, output));
            const char* way = channels == 1 ? "the controller's lone channel" : "a channel of two";
            const StackmachineState state = task.state;
            require(state == (!error.empty()                  ? StackmachineState::error
                              : sides[i]->machine.isRunning() ? StackmachineState::running
                                                              : StackmachineState::finished),
                    "%s left its task in state %d", way, static_cast<int>(state));
            requireAsStepped(way, *sides[i], endings.back(), channels == 1);
        }
        for (ControllerTask* task : tasks) controller.taskRemove(task);
        if (channels == 2) requireTwoChannelOutput(output, endings[0].steps(), endings[1].steps());
    }

private:
    // Two channels print into one output, step by step in turn: each one's text in order.
    void requireTwoChannelOutput(const std::string& output, int64_t firstSteps, int64_t secondSteps) {
        const std::string& first = stepped(firstSteps).second.output;
        const std::string& second = stepped(secondSteps).second.output;
        if ((first.size() + 1) * (first.size() + second.size() + 1) <= kInterleaveCells) {
            ++counts.twoChannelOrder;
            require(test::interleaves(output, first, second), "two channels print '%s', each alone '%s' and '%s'",
                    output.c_str(), first.c_str(), second.c_str());
            return;
        }
        std::string both = first + second;
        std::string sorted = output;
        std::sort(both.begin(), both.end());
        std::sort(sorted.begin(), sorted.end());
        require(sorted == both, "two channels print %zu characters, not those of their %zu and %zu alone",
                output.size(), first.size(), second.size());
    }

    const CodeLinked& program_;
    std::vector<SharedName> names_;
    size_t hostCells_;
    std::map<int64_t, std::pair<std::unique_ptr<Channel>, Ending>> stepped_;
};

} // namespace
} // namespace Karsto::Fuzz

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    Karsto::Fuzz::prepareLanguage();
    Karsto::Fuzz::reportAtExit(Karsto::Fuzz::report);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace Karsto;
    using namespace Karsto::Fuzz;
    const std::shared_ptr<ScannerInputFile> input = loadedInput(data, size);
    if (!input) return 0; // a file the loader refuses is compiled no way
    MemoryShared shared;
    Variable r1(&shared, "r1", typeLreal, flagBit(VariableFlags::HOST_DECLARED), VariableAccess::NONE);
    Variable n(&shared, "n", typeInt, flagBit(VariableFlags::HOST_DECLARED), VariableAccess::NONE);
    CodeLinked linked;
    try {
        compile(linked, input, nullptr, {&r1, &n}, "jyx");
    } catch (const ExceptionKarsto&) {
        return 0; // compile errors are the compile target's
    }
    ++counts.programs;
    for (int64_t i = 0; i < linked.size(); ++i)
        if (linked.item(i)->toString().starts_with("PlainLines ")) {
            ++counts.plainLines;
            break;
        }

    Ways ways(linked, sharedNamesOf({&r1, &n}), static_cast<size_t>(shared.size()));
    if (ways.stepped(kStepBound).second.steps() >= kStepBound) ++counts.bounded;
    const Schedule drawn = drawnSchedule(std::string_view(reinterpret_cast<const char*>(data), size));
    ways.unbounded(drawn);
    // The whole program planned, and each loop and function at its first run again with
    // the plan pruned at every range.
    for (const int64_t limit : {1, 3}) ways.bounded({{limit}, 0});
    for (const int64_t limit : {2, 7}) ways.bounded({{limit}, 1, 0});
    ways.bounded(drawn);
    ways.controller(1);
    ways.controller(2);
    return 0;
}
