// Top-K search of a gallery, the comparisons shared out over threads.
#include <algorithm>
#include <atomic>
#include <memory>
#include <thread>

#include "match/matcher.h"
#include "match/voting.h"
#include "match/workspace.h"

namespace revad::match {

int Gallery::Add(Prepared t) {
    templates_.push_back(std::move(t));
    return int(templates_.size()) - 1;
}

std::vector<Candidate> Gallery::Search(const PreparedTemplate& probe, int top, int threads, int minScore) const {
    const size_t n = templates_.size();
    if (top <= 0 || n == 0) return {};
    std::vector<int> scores(n, 0);
    if (threads <= 0) threads = int(std::max(1u, std::thread::hardware_concurrency()));
    // Small galleries are not worth a thread start.
    threads = int(std::min<size_t>(size_t(threads), (n + 255) / 256));
    // Threads take blocks of the gallery as they finish the last, so that one
    // thread slowed by other work on the machine does not hold up the search.
    constexpr size_t kBlock = 256;
    std::atomic<size_t> next{0};
    // The probe's edges indexed once for the whole gallery; each thread works in
    // its own workspace (its table zeroed here, where running out of memory
    // reaches the caller), which every comparison leaves clear for the next.
    const ProbeIndex index(probe);
    const auto tables = std::make_unique<Workspace[]>(size_t(std::max(1, threads)));
    auto run = [&](Workspace* table) {
        for (size_t begin; (begin = next.fetch_add(kBlock, std::memory_order_relaxed)) < n;)
            for (size_t i = begin, end = std::min(n, begin + kBlock); i < end; ++i)
                if (templates_[i]) scores[i] = ScoreWithProbe(index, *templates_[i], *table);
    };
    if (threads <= 1) {
        run(&tables[0]);
    } else {
        std::vector<std::thread> workers;
        for (int t = 0; t < threads; ++t) workers.emplace_back(run, &tables[size_t(t)]);
        for (std::thread& w : workers) w.join();
    }
    std::vector<Candidate> found;
    for (size_t i = 0; i < n; ++i)
        if (scores[i] >= minScore) found.push_back({int(i), scores[i]});
    const size_t keep = std::min(found.size(), size_t(top));
    std::partial_sort(found.begin(), found.begin() + long(keep), found.end(), [](const Candidate& a, const Candidate& b) {
        return a.score != b.score ? a.score > b.score : a.index < b.index;
    });
    found.resize(keep);
    return found;
}

}  // namespace revad::match
