#pragma once
// Recycles the memory of the objects a run makes and deletes once per block, whatever
// their class: path elements and NC commands come and go at a steady rate, by the
// million. Each thread keeps one free list per size class, so that once a run has reached
// its largest number of live objects, making one allocates nothing. Freed blocks stay in
// the lists until the thread ends (the memory stays at the high-water mark, up to a
// bound per list beyond which blocks go back to the heap); a block freed after that goes
// back to the heap, and one freed on another thread joins that thread's lists.

#include <cstddef>
#include <cstdint>

namespace Karsto {

class ObjectPool {
public:
    // Blocks kept per size class and thread: a thread that frees more than it makes
    // (objects made on another thread) holds no more than this, a steady run far less.
    static constexpr uint32_t kKeptPerClass = 4096;

    // A block of at least size bytes, aligned as operator new aligns.
    static void* take(size_t size);
    // Gives back a block that take returned for the same size.
    static void give(void* block, size_t size) noexcept;
};

// A base whose allocation functions draw from the pool, for a hierarchy with a virtual
// destructor (its sized delete then gets the size of the object's own class). Empty: it
// adds nothing to an object.
struct PoolAllocated {
    static void* operator new(size_t size) { return ObjectPool::take(size); }
    static void operator delete(void* block, size_t size) noexcept { ObjectPool::give(block, size); }
};

} // namespace Karsto
