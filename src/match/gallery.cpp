// Top-K search of a gallery, the comparisons shared out over threads.
#include <algorithm>
#include <thread>

#include "match/matcher.h"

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
    auto run = [&](size_t begin, size_t end) {
        for (size_t i = begin; i < end; ++i)
            if (templates_[i]) scores[i] = Score(probe, *templates_[i]);
    };
    if (threads <= 1) {
        run(0, n);
    } else {
        std::vector<std::thread> workers;
        const size_t chunk = (n + size_t(threads) - 1) / size_t(threads);
        for (int t = 0; t < threads; ++t) {
            const size_t begin = size_t(t) * chunk, end = std::min(n, begin + chunk);
            if (begin < end) workers.emplace_back(run, begin, end);
        }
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
