#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <stdexcept>
#include <vector>

#include "common/parallel_for.h"

namespace revad {
namespace {

// Every index exactly once, each on a worker slot below the threads asked for, the
// edges of blocks that do not divide the count among them.
TEST(ParallelFor, EveryIndexOnceOnAWorkerSlot) {
    struct Case {
        size_t count;
        int threads;
        size_t block;
    };
    const Case cases[] = {{0, 4, 1},   {1, 4, 1},   {5, 1, 1},   {7, 3, 2},     {1000, 8, 256},
                          {256, 4, 256}, {257, 4, 256}, {9, 0, 1}, {9, -2, 1}, {100, 100, 0}};
    for (const Case& c : cases) {
        std::vector<std::atomic<int>> visits(c.count);
        std::atomic<int> worstSlot{0};
        ParallelFor(
            c.count, c.threads,
            [&](size_t i, int worker) {
                visits[i].fetch_add(1);
                for (int w = worstSlot.load(); worker > w && !worstSlot.compare_exchange_weak(w, worker);) {
                }
            },
            c.block);
        for (size_t i = 0; i < c.count; ++i)
            ASSERT_EQ(visits[i].load(), 1) << "index " << i << " of " << c.count << ", " << c.threads << " threads";
        EXPECT_LT(worstSlot.load(), std::max(1, c.threads)) << c.count << " indices, " << c.threads << " threads";
    }
}

// A body's exception reaches the caller, from whichever thread threw it; on one
// thread no index after it runs.
TEST(ParallelFor, ExceptionReachesTheCaller) {
    for (int threads : {1, 4}) {
        std::atomic<size_t> ran{0};
        EXPECT_THROW(ParallelFor(1000, threads,
                                 [&](size_t i) {
                                     ran.fetch_add(1);
                                     if (i == 10) throw std::runtime_error("input 10");
                                 }),
                     std::runtime_error);
        if (threads == 1) {
            EXPECT_EQ(ran.load(), 11u);
        }
    }
}

}  // namespace
}  // namespace revad
