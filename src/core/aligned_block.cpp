#include "core/aligned_block.h"

#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <new>

namespace Karsto {

namespace {

// A fault per page costs several times more than the whole range made present at once
// (most of all on a virtual machine). Only a hint: where the system has no such call,
// the pages fault in as used.
void populate(void* start, size_t bytes) {
#ifdef MADV_POPULATE_WRITE
    madvise(start, bytes, MADV_POPULATE_WRITE);
#else
    (void)start;
    (void)bytes;
#endif
}

// Whether a filled block still asks for huge pages. They spare the many TLB misses of a
// compile that writes and then walks hundreds of megabytes of small records (several
// times dearer on a virtual machine that shadows the page tables). Where free memory is
// fragmented, though, the system compacts it to make each huge page, and a block can
// take many times as long to fill: once one has, the rest of the process takes small
// pages.
std::atomic<bool> hugePagesPay{true};
// Several times the longest fill of a block in huge pages on a machine with free memory
// to spare, and still far below what compacting memory for a block costs.
constexpr auto kHugeFillMost = std::chrono::milliseconds(8);

void fillBlock(void* start, size_t bytes) {
    const bool huge = hugePagesPay.load(std::memory_order_relaxed);
    const auto begin = std::chrono::steady_clock::now();
    if (huge) madvise(start, bytes, MADV_HUGEPAGE);
    populate(start, bytes);
    if (huge && std::chrono::steady_clock::now() - begin > kHugeFillMost)
        hugePagesPay.store(false, std::memory_order_relaxed);
}

} // namespace

void fillPagesAhead(void* start, size_t bytes) {
    // Below this, the call costs about what the faults it saves do.
    constexpr size_t kWorthIt = size_t{1} << 18;
    if (bytes < kWorthIt) return;
    static const auto pageBytes = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    const auto begin = reinterpret_cast<uintptr_t>(start);
    // Only the pages wholly inside the range: the ones at its ends may belong to others.
    const uintptr_t first = (begin + pageBytes - 1) & ~(pageBytes - 1);
    const uintptr_t last = (begin + bytes) & ~(pageBytes - 1);
    if (last > first) populate(reinterpret_cast<void*>(first), last - first);
}

unsigned char* mapAlignedBlock(size_t bytes, bool filled) {
    // Twice the size, then the ends cut off so that an aligned block remains.
    const size_t span = 2 * bytes;
    void* mapped = mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) throw std::bad_alloc();
    const auto start = reinterpret_cast<uintptr_t>(mapped);
    const uintptr_t aligned = (start + bytes - 1) & ~uintptr_t{bytes - 1};
    if (aligned > start) munmap(mapped, aligned - start);
    if (const uintptr_t tail = start + span - (aligned + bytes); tail > 0)
        munmap(reinterpret_cast<void*>(aligned + bytes), tail);
    if (filled) fillBlock(reinterpret_cast<void*>(aligned), bytes);
    return reinterpret_cast<unsigned char*>(aligned);
}

void unmapAlignedBlock(unsigned char* block, size_t bytes) { munmap(block, bytes); }

void releaseUnusedEnd(void* start, size_t bytes) {
    static const auto pageBytes = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    const auto begin = reinterpret_cast<uintptr_t>(start);
    const uintptr_t first = (begin + pageBytes - 1) & ~(pageBytes - 1);
    const uintptr_t last = (begin + bytes) & ~(pageBytes - 1);
    if (last <= first) return;
    auto* range = reinterpret_cast<void*>(first);
    // Small pages from here on: a huge page made again of the few pages written later
    // would bring the whole end back.
#ifdef MADV_NOHUGEPAGE
    madvise(range, last - first, MADV_NOHUGEPAGE);
#endif
    madvise(range, last - first, MADV_DONTNEED);
}

} // namespace Karsto
