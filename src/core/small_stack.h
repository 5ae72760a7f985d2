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

    void push(const T& value) {
        if (size_ < N)
            local_[size_] = value;
        else
            spilled_.push_back(value);
        ++size_;
    }
    T pop() {
        --size_;
        if (size_ < N) return local_[size_];
        T value = spilled_.back();
        spilled_.pop_back();
        return value;
    }

private:
    T local_[N];
    size_t size_ = 0;
    std::vector<T> spilled_; // the elements from N on
};

} // namespace Karsto
