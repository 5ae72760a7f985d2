#include "geometry/object_pool.h"

#include <array>
#include <cstdint>
#include <new>
#include <utility>

namespace Karsto {

namespace {

// Sizes in steps of the allocator's alignment, up to the largest the pool keeps; larger
// blocks come from the heap and go straight back.
constexpr size_t kSizeStep = __STDCPP_DEFAULT_NEW_ALIGNMENT__;
constexpr size_t kSizeClasses = 32;

struct FreeBlock {
    FreeBlock* next;
};

// Trivially destructible, so that it stays usable after the thread's destructors ran:
// `closed` then sends every block to the heap.
struct FreeLists {
    std::array<FreeBlock*, kSizeClasses> heads;
    std::array<uint32_t, kSizeClasses> counts; // blocks in each list
    bool armed;  // the thread's drain is registered
    bool closed; // the drain ran: the thread is ending
};

constinit thread_local FreeLists freeLists{};

void drain(FreeLists& lists) noexcept {
    for (FreeBlock*& head : lists.heads)
        while (head != nullptr) ::operator delete(std::exchange(head, head->next));
    lists.counts.fill(0);
}

// Gives the thread's blocks back to the heap when the thread ends.
struct Drain {
    ~Drain() {
        drain(freeLists);
        freeLists.closed = true;
    }
};

size_t sizeClassOf(size_t size) { return (size + kSizeStep - 1) / kSizeStep; }

// Before the first block enters the thread's lists: they are drained when it ends.
void arm(FreeLists& lists) {
    if (lists.armed) return;
    thread_local Drain drainAtExit;
    static_cast<void>(drainAtExit);
    lists.armed = true;
}

} // namespace

void* ObjectPool::take(size_t size) {
    FreeLists& lists = freeLists;
    const size_t sizeClass = sizeClassOf(size);
    if (sizeClass >= kSizeClasses) return ::operator new(size);
    if (FreeBlock* block = lists.heads[sizeClass]; block != nullptr && !lists.closed) {
        lists.heads[sizeClass] = block->next;
        --lists.counts[sizeClass];
        return block;
    }
    // The whole class's size, whatever the state of the lists: another thread may take the
    // block into its list of this class.
    return ::operator new(sizeClass * kSizeStep);
}

void ObjectPool::give(void* block, size_t size) noexcept {
    FreeLists& lists = freeLists;
    const size_t sizeClass = sizeClassOf(size);
    if (sizeClass >= kSizeClasses || lists.closed || lists.counts[sizeClass] == ObjectPool::kKeptPerClass) {
        ::operator delete(block);
        return;
    }
    arm(lists);
    ++lists.counts[sizeClass];
    lists.heads[sizeClass] = ::new (block) FreeBlock{lists.heads[sizeClass]};
}

} // namespace Karsto
