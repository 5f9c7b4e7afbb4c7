// The one way work is shared out over threads: the library's gallery search, the
// tool's batches, the Python module's pools and the benchmarks all run through it.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <exception>
#include <mutex>
#include <thread>
#include <type_traits>
#include <vector>

namespace revad {

// Runs body for every index of [0, count) on up to `threads` threads, the calling
// thread among them, and returns when every index is done. body(i) or
// body(i, worker): worker, in [0, threads), is the thread's own slot for scratch
// that no two threads may share; the caller is worker 0.
//
// Indices are handed out `block` at a time as threads finish their last, so that a
// thread slowed by other work on the machine does not hold up the rest. A thread
// the system refuses to start (no memory, a process limit) is not an error: the
// threads that did start, at the least the caller's own, do its share. Each index
// is computed alone, so a result never depends on how many threads ran.
//
// The first exception a body throws stops the handing out of indices and is
// thrown again here once every thread has stopped; no exception leaves a thread.
template <typename Body>
void ParallelFor(size_t count, int threads, Body&& body, size_t block = 1) {
    if (count == 0) return;
    block = std::max<size_t>(1, block);
    const size_t blocks = count / block + (count % block != 0);
    const int wanted = int(std::min<size_t>(size_t(std::max(1, threads)), blocks));

    std::atomic<size_t> next{0};
    std::mutex failureLock;
    std::exception_ptr failure;
    auto run = [&](int worker) {
        try {
            for (size_t begin; (begin = next.fetch_add(block, std::memory_order_relaxed)) < count;) {
                const size_t end = std::min(count, begin + block);
                for (size_t i = begin; i < end; ++i) {
                    if constexpr (std::is_invocable_v<Body&, size_t, int>)
                        body(i, worker);
                    else
                        body(i);
                }
            }
        } catch (...) {
            const std::lock_guard<std::mutex> lock(failureLock);
            if (!failure) failure = std::current_exception();
            next.store(count, std::memory_order_relaxed);
        }
    };

    std::vector<std::thread> started;
    try {
        started.reserve(size_t(wanted - 1));
        for (int worker = 1; worker < wanted; ++worker) started.emplace_back(run, worker);
    } catch (const std::exception&) {
        // Fewer threads than asked for: those running share the rest of the indices.
    }
    run(0);
    for (std::thread& t : started) t.join();
    if (failure) std::rethrow_exception(failure);
}

}  // namespace revad
