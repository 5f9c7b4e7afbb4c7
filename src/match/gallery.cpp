// Top-K search of a gallery, the comparisons shared out over threads.
#include <algorithm>
#include <memory>
#include <thread>

#include "common/parallel_for.h"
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
    // The probe's edges indexed once for the whole gallery; each thread works in
    // its own workspace (its table zeroed here, where running out of memory
    // reaches the caller), which every comparison leaves clear for the next.
    const ProbeIndex index(probe);
    const auto tables = std::make_unique<Workspace[]>(size_t(std::max(1, threads)));
    ParallelFor(
        n, threads,
        [&](size_t i, int worker) {
            if (templates_[i]) scores[i] = ScoreWithProbe(index, *templates_[i], tables[size_t(worker)]);
        },
        kBlock);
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
