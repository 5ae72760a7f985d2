#pragma once
// A stack that keeps its first N elements in place and only the rest on the heap: the
// explicit stacks of the walks over code trees (release, item visits) hold a few nodes
// almost always, and a heap list for each walk cost more than the walk itself.

#include <cstddef>
#include <vector>

namespace Karsto {

template <class T, size_t N>
class SmallStack {
public:
    bool empty() const { return size_ == 0; }
    size_t size() const { return size_; }

    // The walks push and pop a few million times in a large compile: the in-place case
    // is inlined where it is used, the heap's case is a call.
    void push(const T& value) {
        if (size_ < N) [[likely]] {
            local_[size_++] = value;
            return;
        }
        spill(value);
    }
    T pop() {
        if (size_ <= N) [[likely]]
            return local_[--size_];
        return unspill();
    }

private:
    [[gnu::noinline]] void spill(const T& value) {
        spilled_.push_back(value);
        ++size_;
    }
    [[gnu::noinline]] T unspill() {
        --size_;
        T value = spilled_.back();
        spilled_.pop_back();
        return value;
    }

    T local_[N];
    size_t size_ = 0;
    std::vector<T> spilled_; // the elements from N on
};

} // namespace Karsto
