// The pool behind path elements and NC commands: a run that keeps making and deleting
// them allocates nothing once it has reached its largest number of live objects, a block
// is big enough for every size of its class on whichever thread takes it again, and a
// thread keeps no more than a bounded number of blocks.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include "core/allocation_count.h"
#include "geometry/geo_line.h"
#include "geometry/ncmd.h"
#include "geometry/object_pool.h"

namespace Karsto {
namespace {

// The commands of a few blocks alive at once, as in the queue, made again and again.
TEST(ObjectPool, ElementsAndCommandsMadeAgainAllocateNothing) {
    BlockOrigin origin;
    origin.blockNumber = 10.0;
    const auto batch = [&](uint64_t first) {
        std::vector<std::unique_ptr<NCmd>> commands;
        commands.reserve(8);
        for (uint64_t i = first; i < first + 8; ++i) {
            const auto x = static_cast<double>(i);
            commands.push_back(std::make_unique<NCmdGeo>(std::make_unique<GeoLine>(
                Pose(x, 0.0, 0.0), Pose(x + 1.0, 2.0, 3.0), FeedParams{100.0, 0.0}, origin, BlockKey{i, 0.0})));
        }
        return commands;
    };
    batch(0); // made and gone: the pool holds their blocks now
    const int64_t before = test::allocationCount();
    std::vector<std::unique_ptr<NCmd>> again = batch(100);
    EXPECT_EQ(test::allocationCount() - before, 1); // the vector's own storage
    for (uint64_t i = 0; i < again.size(); ++i) {
        const Geo& geo = static_cast<const NCmdGeo&>(*again[i]).geo();
        EXPECT_EQ(again[i]->key().counter, 100 + i);
        EXPECT_EQ(geo.start().x, static_cast<double>(100 + i));
        EXPECT_EQ(geo.end().x, static_cast<double>(101 + i));
        EXPECT_EQ(geo.end().z, 3.0);
        EXPECT_EQ(geo.origin().blockNumber, 10.0);
    }
}

// Blocks taken on a thread that ends, given back and taken again elsewhere, at the edges
// of their size classes; every byte of the larger size is written, so the sanitizer build
// refuses a block smaller than its class. A thread that only gives blocks back and ends
// hands them to the heap (the sanitizer build's leak check sees any it kept).
TEST(ObjectPool, BlocksServeTheirWholeSizeClassOnEveryThread) {
    const std::vector<std::pair<size_t, size_t>> sizes = {
        {1, 16}, {17, 32}, {97, 112}, {250, 256}, {490, 496}, {4000, 4000}};
    std::vector<void*> taken;
    std::thread([&] {
        for (const auto& [size, larger] : sizes) {
            taken.push_back(ObjectPool::take(size));
            std::memset(taken.back(), 0xa5, size);
        }
    }).join();
    // Given back in one thread, each class's block is the one taken again for the larger
    // size of the class.
    for (size_t i = 0; i < sizes.size(); ++i) ObjectPool::give(taken[i], sizes[i].first);
    std::vector<void*> again;
    again.reserve(sizes.size());
    const int64_t before = test::allocationCount();
    for (const auto& [size, larger] : sizes) {
        again.push_back(ObjectPool::take(larger));
        std::memset(again.back(), 0x5a, larger);
    }
    const size_t pooled = sizes.size() - 1; // 4000 bytes lie beyond the largest class
    EXPECT_EQ(test::allocationCount() - before, static_cast<int64_t>(sizes.size() - pooled));
    EXPECT_TRUE(std::equal(again.begin(), again.begin() + static_cast<ptrdiff_t>(pooled), taken.begin()));
    std::thread([&] {
        for (size_t i = 0; i < sizes.size(); ++i) ObjectPool::give(again[i], sizes[i].second);
    }).join();
}

// A thread that gives back more blocks than it took keeps a bounded number of them: the
// rest went back to the heap, and taking them all again allocates the difference.
TEST(ObjectPool, AThreadKeepsABoundedNumberOfBlocksPerClass) {
    constexpr size_t kSize = 40;
    const size_t given = ObjectPool::kKeptPerClass + 100;
    std::vector<void*> blocks;
    for (size_t i = 0; i < given; ++i) blocks.push_back(ObjectPool::take(kSize));
    std::thread([&] {
        for (void* block : blocks) ObjectPool::give(block, kSize);
        const int64_t before = test::allocationCount();
        for (void*& block : blocks) block = ObjectPool::take(kSize);
        EXPECT_EQ(test::allocationCount() - before, static_cast<int64_t>(given - ObjectPool::kKeptPerClass));
        for (void* block : blocks) ObjectPool::give(block, kSize);
    }).join();
}

} // namespace
} // namespace Karsto
