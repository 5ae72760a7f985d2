// The allocation counter of a ThreadSanitizer build: its runtime defines the allocation
// functions itself, so they cannot be replaced (tests/core/allocation_count.cpp). Every allocation
// reaches the runtime's allocator instead, which calls a hook installed at start-up: each
// operator new is counted, and so is each malloc.

#include "core/allocation_count.h"

#include <sanitizer/allocator_interface.h>

#include <cstddef>
#include <cstdint>

namespace Karsto::test {
namespace {

// Each thread's own, as the plain build counts (allocation_count.h).
thread_local int64_t allocations = 0;

void onAllocate(const volatile void*, std::size_t) { ++allocations; }
void onRelease(const volatile void*) {}

// Before main, on the main thread, before any other thread starts.
const int kHooksInstalled = __sanitizer_install_malloc_and_free_hooks(onAllocate, onRelease);

} // namespace

int64_t allocationCount() {
    static_cast<void>(kHooksInstalled);
    return allocations;
}

} // namespace Karsto::test
