#pragma once
// Counts the allocations of the test program: the global operator new is replaced for
// the whole test executable (allocation_count.cpp), so a test can prove a loop allocates
// nothing. Each thread counts its own: a thread another test left to end by itself (a
// port's receiver shut down from its own handler) may still allocate while the next test
// measures its loop, which runs on the test's thread.

#include <cstdint>

namespace Karsto::test {

// Allocations of the calling thread through operator new and new[] (every form but the
// aligned ones) since it started.
int64_t allocationCount();

} // namespace Karsto::test
