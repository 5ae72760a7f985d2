#include "core/stackmachine.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstdio>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <new>
#include <span>
#include <utility>

#include "core/exception.h"

namespace Karsto {

// A typed write stores the value's low bytes at the cell's start: only true on a
// little-endian host.
static_assert(std::endian::native == std::endian::little,
              "the cell representation needs a little-endian host");

namespace {

constexpr int kMachineTypeCount = 0
#define KARSTO_MACHINE_TYPE(name, In, Out, Cell, PushTrace, PopTrace) +1
#include "core/machine_types.def"
    ;
static_assert(kMachineTypeCount == 12, "the typed families have twelve members each");

} // namespace

void Stackmachine::traceRealLine(const char* op, const char* type, double value) {
    globalLog.debugStackOp("%s %s %f", op, type, value);
}

void Stackmachine::traceUnsignedLine(const char* op, const char* type, unsigned long long value) {
    globalLog.debugStackOp("%s %s %llu", op, type, value);
}

void Stackmachine::traceSignedLine(const char* op, const char* type, long long value) {
    globalLog.debugStackOp("%s %s %lld", op, type, value);
}

// Both print the low 32 bits, as the trace lines always have.
void Stackmachine::traceRegisterSet(const char* name, int64_t value) {
    globalLog.debugStackOp("%s = %d", name, static_cast<int>(value));
}

void Stackmachine::traceRegisterAdd(const char* name, int64_t n) {
    globalLog.debugStackOp("%s += %d", name, static_cast<int>(n));
}

void Stackmachine::traceCopy(int64_t destination, int64_t source, int64_t count) {
    globalLog.debugStackOp("copy dst=0x%x src=0x%0x size=%d", static_cast<unsigned>(destination),
                           static_cast<unsigned>(source), static_cast<int>(count));
}

namespace {

constexpr size_t kBlockBytes = static_cast<size_t>(Stackmachine::kBlockCells) * 8; // cells of 8 bytes

// The block of the last machine that went on this thread, kept for the next one: the
// compile's evaluator makes a machine per constant expression, and mapping and unmapping
// 16 MiB for each cost more than the expression. Its pages are given back when it is
// kept, so it reads as zeros as a fresh mapping does.
struct SpareBlock {
    unsigned char* block = nullptr;
    ~SpareBlock() {
        if (block != nullptr) munmap(block, kBlockBytes);
    }
};
thread_local SpareBlock spare;

constexpr size_t kPageBytes = 4096;
constexpr size_t kBlockPages = kBlockBytes / kPageBytes;
// A block with at most this many pages written is cleared by writing zeros to them; one
// with more gives its pages back to the system.
constexpr size_t kMostPagesCleared = 64;

// Reads the process's page-map entries of the block's pages from `first` on, one entry
// per element of `entries`. False when the map cannot be read.
bool pageEntries(const unsigned char* block, size_t first, std::span<uint64_t> entries) {
    static const int pageMap = open("/proc/self/pagemap", O_RDONLY | O_CLOEXEC);
    if (pageMap < 0 || sysconf(_SC_PAGESIZE) != static_cast<long>(kPageBytes)) return false;
    const size_t page = reinterpret_cast<uintptr_t>(block) / kPageBytes + first;
    const auto at = static_cast<off_t>(page * sizeof(uint64_t));
    return pread(pageMap, entries.data(), entries.size_bytes(), at) == static_cast<ssize_t>(entries.size_bytes());
}

// Makes every byte of the block read as zero again, as a fresh mapping does. A machine of
// a constant expression writes a page or two: those are found and cleared where they
// are, which costs a small part of dropping the whole block's pages and faulting the
// same pages in again for the next expression. A page counts as written when its entry
// in the page map says it is in memory or swapped out (bits 63 and 62). False when that
// failed.
bool clearBlock(unsigned char* block) {
    static_assert(kBlockBytes % kPageBytes == 0);
    constexpr uint64_t kTouched = (uint64_t{1} << 63) | (uint64_t{1} << 62);
    // The entries are read into the stack a few KiB at a time: a buffer that outlives the
    // call would be gone when a machine of static storage goes at exit, after the
    // thread's own objects.
    constexpr size_t kReadPages = 512;
    // Pages are looked at a chunk at a time: a chunk with no page written, nearly all of
    // the block of a constant expression, is passed over in one test.
    constexpr size_t kChunkPages = 64;
    static_assert(kBlockPages % kReadPages == 0 && kReadPages % kChunkPages == 0);
    std::array<uint64_t, kReadPages> entries;
    size_t cleared = 0;
    for (size_t read = 0; read < kBlockPages; read += kReadPages) {
        if (!pageEntries(block, read, entries)) return madvise(block, kBlockBytes, MADV_DONTNEED) == 0;
        for (size_t first = 0; first < kReadPages; first += kChunkPages) {
            uint64_t any = 0;
            for (size_t page = first; page < first + kChunkPages; page += 4)
                any |= entries[page] | entries[page + 1] | entries[page + 2] | entries[page + 3];
            if ((any & kTouched) == 0) continue;
            for (size_t page = first; page < first + kChunkPages; ++page) {
                if ((entries[page] & kTouched) == 0) continue;
                if (++cleared > kMostPagesCleared) return madvise(block, kBlockBytes, MADV_DONTNEED) == 0;
                std::memset(block + (read + page) * kPageBytes, 0, kPageBytes);
            }
        }
    }
    return true;
}

} // namespace

void Stackmachine::FreeBlock::operator()(unsigned char* block) const {
    if (spare.block == nullptr && clearBlock(block)) {
        spare.block = block;
        return;
    }
    munmap(block, kBlockBytes);
}

Stackmachine::Stackmachine() {
    // Mapped, not calloc'd: the pages come from the system zeroed and untouched, so a
    // machine (the evaluator builds one per constant expression) costs no 16 MiB write.
    // calloc gives that only for the first one: once a block was freed the heap serves
    // the next from memory it must clear.
    void* block = std::exchange(spare.block, nullptr);
    if (block == nullptr) {
        block = mmap(nullptr, kBlockBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (block == MAP_FAILED) throw std::bad_alloc();
    }
    block_.reset(static_cast<unsigned char*>(block));
    Stackmachine::reset();
}

Stackmachine::~Stackmachine() = default;

// ---- memory access -------------------------------------------------------------------

unsigned char* Stackmachine::cellsAt(int64_t address, int64_t count) {
    if (address < kSharedBase) { // signed: negative addresses belong to the block
        const auto a = static_cast<uint64_t>(address);
        if (a < static_cast<uint64_t>(kBlockCells) &&
            static_cast<uint64_t>(count) <= static_cast<uint64_t>(kBlockCells) - a)
            return block_.get() + address * kCellBytes;
    } else {
        const auto k = static_cast<uint64_t>(address) - static_cast<uint64_t>(kSharedBase);
        if (k < static_cast<uint64_t>(sharedCells_) &&
            static_cast<uint64_t>(count) <= static_cast<uint64_t>(sharedCells_) - k)
            return sharedBase_ + k * kCellBytes;
    }
    failAddress(address, count);
}

void Stackmachine::failAddress(int64_t address, int64_t count) const {
    // Name the first cell outside the area: the start, or the end of the area.
    uint64_t bad = static_cast<uint64_t>(address);
    if (address < kSharedBase) {
        if (bad < static_cast<uint64_t>(kBlockCells) && count > 1)
            bad = static_cast<uint64_t>(kBlockCells);
    } else {
        const uint64_t k = bad - static_cast<uint64_t>(kSharedBase);
        if (k < static_cast<uint64_t>(sharedCells_) && count > 1)
            bad = static_cast<uint64_t>(kSharedBase) + static_cast<uint64_t>(sharedCells_);
    }
    failRuntime("Invalid memory access at address 0x%llx", static_cast<unsigned long long>(bad));
}

// sp stays inside [stack base, stack end], so a push fails only on a full stack and a
// pop only on an empty one; the other message remains for a machine whose override
// moved sp on its own.
void Stackmachine::failPush() const {
    if (sp_ >= kStackEnd) failRuntime("Stack overflow");
    failRuntime("Stack underflow");
}

void Stackmachine::failPop() const {
    if (sp_ <= kStackBase) failRuntime("Stack underflow");
    failRuntime("Stack overflow");
}

void Stackmachine::failStackRange(int64_t address, int64_t count) const {
    // A range reaching below the base underflows (from its start, or from its end when
    // the count is negative); anything else refused ends above the region.
    const auto end = static_cast<int64_t>(static_cast<uint64_t>(address) + static_cast<uint64_t>(count));
    checkRuntime(address >= kStackBase && (count >= 0 || end >= kStackBase), "Stack underflow");
    failRuntime("Stack overflow");
}

void Stackmachine::copyCells(int64_t destination, int64_t source, int64_t count) {
    unsigned char* to = cellsAt(destination, count);
    const unsigned char* from = cellsAt(source, count);
    std::memmove(to, from, static_cast<size_t>(count * kCellBytes)); // overlap allowed
}

// ---- program life --------------------------------------------------------------------

void Stackmachine::unload() {
    program = CodeLinked();
    programLoaded = false;
    listedShiftsKnown_ = false;
    Stackmachine::reset(); // the base reset: an override adds its own work to unload
}

void Stackmachine::reset() {
    sp_ = kStackBase;
    fp_ = kStackBase;
    pc_ = 0;
    running_ = true;
    startPending_ = true;
    endPending_ = true;
    waitCounters_.fill(1);
    sectionLow = 0;
    sectionHigh = 0;
    if (stepCursor) stepCursor->item = nullptr;
}

void Stackmachine::loadProgram(CodeLinked linked) {
    unload();
    program = std::move(linked);
    programLoaded = true;
}

void Stackmachine::failPc() const {
    failRuntime("Program counter %lld outside the program", static_cast<long long>(pc_));
}

int64_t Stackmachine::listedPc(int64_t pc) {
    if (!listedShiftsKnown_) {
        listedShifts_.clear();
        int64_t shift = 0;
        for (int64_t at = 0; at < program.size(); ++at) {
            const int64_t count = program.item(at)->listedCount();
            if (count == 1) continue;
            shift += count - 1;
            listedShifts_.push_back({at, shift});
        }
        listedShiftsKnown_ = true;
    }
    const auto after = std::partition_point(listedShifts_.begin(), listedShifts_.end(),
                                            [pc](const ListedShift& entry) { return entry.pc < pc; });
    return after == listedShifts_.begin() ? pc : pc + std::prev(after)->shift;
}

void Stackmachine::traceStep(CodeItem& item) {
    const ListedItem listed = item.nextListed(*this);
    const int64_t pc = listedPc(getPc()) + listed.index;
    const int64_t sp = getSp();
    const int64_t fp = getFp();
    long long topInt = 0;
    double topReal = 0.0;
    if (sp > kStackBase && sp <= kStackEnd) {
        const unsigned char* top = block_.get() + (sp - 1) * kCellBytes;
        topInt = readCell<long long>(top);
        topReal = readCell<double>(top);
    }
    const SourceSpan& span = listed.span;
    globalLog.debugStackmachine("P%4d S%04x F%04x L%6d [%20lld %16f] %s", static_cast<int>(pc),
                                static_cast<unsigned>(sp), static_cast<unsigned>(fp),
                                span.valid ? static_cast<int>(span.begin.line) : -1, topInt,
                                topReal, listed.text.c_str());
}

void Stackmachine::jumpToEnd() {
    pc_ = program.size() - 1;
    sp_ = kStackBase;
    fp_ = kStackBase;
    if (stepCursor) stepCursor->item = nullptr;
}

// ---- wait counters -------------------------------------------------------------------

void Stackmachine::checkWaitIndex(int32_t index) const {
    checkRuntime(static_cast<uint32_t>(index) < static_cast<uint32_t>(kWaitCounters),
                 "Invalid wait counter %d", index);
}

void Stackmachine::setWaitEnabled(bool enabled) { waitEnabled_ = enabled; }

void Stackmachine::incWaitCounter(int32_t index) {
    checkWaitIndex(index);
    ++waitCounters_[static_cast<size_t>(index)];
}

void Stackmachine::decWaitCounter(int32_t index) {
    checkWaitIndex(index);
    --waitCounters_[static_cast<size_t>(index)];
}

int32_t Stackmachine::getWaitCounter(int32_t index) {
    checkWaitIndex(index);
    return waitCounters_[static_cast<size_t>(index)];
}

bool Stackmachine::isBlocked() {
    if (!waitEnabled_) return false;
    for (int32_t counter : waitCounters_)
        if (counter < 1) return true;
    return false;
}

// ---- G-code, hooks, sections, names --------------------------------------------------

void Stackmachine::executeGcode(int32_t skipLevel, const std::vector<GCodeWord>& words) {
    ++gcodeCount;
    if (!traceOn(LogLevel::debugGCode)) return; // the block text is only ever traced
    globalLog.debugGCode("gcodeExecute %s", gcodeBlockText(skipLevel, words).c_str());
}

void Stackmachine::onProgramStart() {}

void Stackmachine::onProgramEnd() {}

void Stackmachine::setSharedArea(void* base, int64_t cellCount,
                                 const std::vector<SharedName>& names, const VariableRange* range) {
    sharedBase_ = static_cast<unsigned char*>(base);
    sharedCells_ = base != nullptr && cellCount > 0 ? cellCount : 0;
    globalNames_.reserve(globalNames_.size() + names.size());
    for (const SharedName& name : names) globalNames_.assign(name.name, name.offset + kSharedBase);
    if (range != nullptr) sharedRange_ = *range;
}

void Stackmachine::setSections(uint64_t low, uint64_t high) {
    checkRuntime(low <= high, "Invalid range of sections (%llu..%llu)",
                 static_cast<unsigned long long>(low), static_cast<unsigned long long>(high));
    checkRuntime(high >= sectionHigh,
                 "Upper limit of section must rise monotonic, but drops from %llu to %llu",
                 static_cast<unsigned long long>(sectionHigh),
                 static_cast<unsigned long long>(high));
    sectionLow = low;
    sectionHigh = high;
}

SourceSpan Stackmachine::currentSpan() const {
    if (pc_ <= 0 || pc_ > program.size()) return SourceSpan();
    const CodeItem* item = program.item(pc_ - 1);
    if (stepCursor && stepCursor->item == item) return stepCursor->span();
    return item->span();
}

SourceSpan Stackmachine::failureSpan(const CodeItem& item) const {
    SourceSpan span = item.span();
    // At the program's own level fp is the stack base: no call to name.
    if (span.valid || fp_ <= kStackBase || !inStack(fp_, 3)) return span;
    const int64_t returnPosition = readCell<int64_t>(block_.get() + (fp_ + 2) * kCellBytes);
    if (returnPosition < 1 || returnPosition > program.size()) return span;
    return program.item(returnPosition - 1)->span();
}

int64_t Stackmachine::globalAddress(const std::string& name) const {
    if (const int64_t* found = globalNames_.find(name)) return *found;
    const int32_t number = sharedRange_ ? sharedRange_->numberOf(name) : -1;
    return number >= 0 ? sharedRange_->offsetOf(number) + kSharedBase : -1;
}

} // namespace Karsto
