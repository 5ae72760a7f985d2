#pragma once
// What the tests and the fuzz targets compare when they run one program several ways:
// the steps of a lone task's cycle taken one at a time (the contract of the interpreter's
// bounded runs), the calls of a bounded run with what each left, the cells two machines
// leave, and the interleaved output of two channels. Header only, without GoogleTest, so
// that the fuzz targets use the same helpers as the tests.

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "core/exception.h"
#include "core/stackmachine_interpreter.h"

namespace Karsto::test {

// The error text of a run, empty when it ran to its end.
template <class Run>
std::string errorTextOf(Run&& run) {
    try {
        run();
    } catch (const ExceptionKarsto& error) {
        return error.what();
    }
    return "";
}

// What a kernel does once a machine blocked: every wait counter below 1 given back.
inline void releaseWaitCounters(Stackmachine& machine) {
    for (int32_t counter = 0; counter < Stackmachine::kWaitCounters; ++counter)
        while (machine.getWaitCounter(counter) < 1) machine.incWaitCounter(counter);
}

// The steps of a lone task's cycle taken one at a time: each while the machine runs, is
// not blocked and stop is clear, none after a step that moved the section bounds.
inline int64_t stepsOneByOne(StackmachineInterpreter& machine, int64_t limit, const std::atomic<bool>& stop) {
    const uint64_t low = machine.sectionLow;
    const uint64_t high = machine.sectionHigh;
    const int64_t first = machine.stepCount;
    while (machine.stepCount - first < limit && machine.isRunning() && !machine.isBlocked() && !stop.load()) {
        machine.step();
        if (machine.sectionLow != low || machine.sectionHigh != high) break;
    }
    return machine.stepCount - first;
}

// The registers, counts and sections a machine stands at.
struct MachineState {
    int64_t stepCount = 0;
    int64_t gcodeCount = 0;
    int64_t pc = 0;
    int64_t sp = 0;
    int64_t fp = 0;
    uint64_t low = 0;
    uint64_t high = 0;
    bool running = false;
    bool operator==(const MachineState&) const = default;
};

inline MachineState stateOf(StackmachineInterpreter& machine) {
    return {machine.stepCount, machine.gcodeCount, machine.getPc(), machine.getSp(),
            machine.getFp(),   machine.sectionLow, machine.sectionHigh, machine.isRunning()};
}

inline std::ostream& operator<<(std::ostream& out, const MachineState& s) {
    return out << "count " << s.stepCount << " gcode " << s.gcodeCount << " pc " << s.pc << " sp 0x" << std::hex
               << s.sp << " fp 0x" << s.fp << std::dec << " sections " << s.low << ".." << s.high
               << (s.running ? " running" : "");
}

// What one bounded call returned and left.
struct BoundedCall {
    int64_t steps = -1; // -1: it threw
    std::string error;
    MachineState state;
    bool blocked = false;
    bool operator==(const BoundedCall&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const BoundedCall& c) {
    return out << "steps " << c.steps << " error '" << c.error << "' " << c.state << (c.blocked ? " blocked" : "");
}

// The text operator<< writes.
template <class T>
std::string textOf(const T& value) {
    std::ostringstream out;
    out << value;
    return out.str();
}

// Calls advance with the limits in turn, the last one again and again, until the machine
// halts or fails or has taken maxSteps steps in all (no call is given more than that
// leaves); between two calls, as the cycle does, the requests are drained (stop
// cleared) and a blocked wait counter is released.
template <class Advance>
std::vector<BoundedCall> boundedCalls(StackmachineInterpreter& machine, std::atomic<bool>& stop,
                                      const std::vector<int64_t>& limits, Advance&& advance,
                                      int64_t maxSteps = std::numeric_limits<int64_t>::max()) {
    constexpr size_t kMaxCalls = 100'000;
    std::vector<BoundedCall> calls;
    for (size_t i = 0; i < kMaxCalls && machine.isRunning() && machine.stepCount < maxSteps; ++i) {
        const int64_t limit = std::min(limits[std::min(i, limits.size() - 1)], maxSteps - machine.stepCount);
        BoundedCall call;
        call.error = errorTextOf([&] { call.steps = advance(limit); });
        call.state = stateOf(machine);
        call.blocked = machine.isBlocked();
        calls.push_back(call);
        if (!call.error.empty()) break;
        stop = false;
        releaseWaitCounters(machine);
    }
    return calls;
}

// The first cell at which the two machines' blocks (global cells and the stack, dead
// cells included) differ; none when they are alike. Pages that neither machine ever
// touched are zero in both and skipped, so a comparison costs what the programs used,
// not the 16 MiB of a block.
inline std::optional<int64_t> firstDifferentCell(const Stackmachine& a, const Stackmachine& b) {
    constexpr size_t kCellBytes = 8;
    constexpr size_t kBytes = static_cast<size_t>(Stackmachine::kBlockCells) * kCellBytes;
    const auto page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
    const size_t pages = kBytes / page;
    std::vector<unsigned char> residentA(pages, 1);
    std::vector<unsigned char> residentB(pages, 1);
    // Where the system cannot tell, every page is compared.
    if (::mincore(const_cast<unsigned char*>(a.blockBytes()), kBytes, residentA.data()) != 0 ||
        ::mincore(const_cast<unsigned char*>(b.blockBytes()), kBytes, residentB.data()) != 0) {
        std::fill(residentA.begin(), residentA.end(), 1);
    }
    for (size_t p = 0; p < pages; ++p) {
        if (((residentA[p] | residentB[p]) & 1) == 0) continue;
        const unsigned char* x = a.blockBytes() + p * page;
        const unsigned char* y = b.blockBytes() + p * page;
        if (std::memcmp(x, y, page) == 0) continue;
        for (size_t cell = 0; cell < page / kCellBytes; ++cell)
            if (std::memcmp(x + cell * kCellBytes, y + cell * kCellBytes, kCellBytes) != 0)
                return static_cast<int64_t>((p * page) / kCellBytes + cell);
    }
    return std::nullopt;
}

// Whether text is made of first and second, their characters interleaved in any way
// (each one's in order): two channels print their texts step by step in turn.
inline bool interleaves(std::string_view text, std::string_view first, std::string_view second) {
    const size_t n = first.size();
    const size_t m = second.size();
    if (text.size() != n + m) return false;
    // reachable[i]: a prefix of text is made of the first i characters of first and the
    // rest from second.
    std::vector<bool> reachable(n + 1, false);
    std::vector<bool> next(n + 1, false);
    reachable[0] = true;
    for (size_t taken = 0; taken < n + m; ++taken) {
        std::fill(next.begin(), next.end(), false);
        for (size_t i = taken > m ? taken - m : 0; i <= n && i <= taken; ++i) {
            if (!reachable[i]) continue;
            const size_t j = taken - i;
            if (i < n && first[i] == text[taken]) next[i + 1] = true;
            if (j < m && second[j] == text[taken]) next[i] = true;
        }
        reachable.swap(next);
    }
    return reachable[n];
}

} // namespace Karsto::test
