#pragma once
// Large blocks straight from the system, aligned to their size, for the allocators of
// the compile's many small records (syntax-tree nodes, code nodes): whole blocks mapped
// once instead of the heap's header per record, and an address mask that finds a
// record's block.

#include <cstddef>

namespace Karsto {

// A block of `bytes` (a power of two) aligned to `bytes`. filled: its pages present from
// the start, for a block that will surely be carved to its end (the next of an allocator
// that has used up one); else each page comes as it is first written, so that a small
// program does not pay for a whole block. Throws std::bad_alloc.
unsigned char* mapAlignedBlock(size_t bytes, bool filled);
// Gives a block of mapAlignedBlock back.
void unmapAlignedBlock(unsigned char* block, size_t bytes);
// Gives the system the pages wholly inside the unused end of a block filled at its
// mapping, from start for bytes: they come back empty, in small pages, when written
// again. For an allocator that will not carve its block to the end for a while.
void releaseUnusedEnd(void* start, size_t bytes);

// Makes the pages of a large range of memory this process owns and is about to write
// present now, instead of one fault at a time; does nothing for a small range. Only the
// speed depends on it.
void fillPagesAhead(void* start, size_t bytes);

} // namespace Karsto
