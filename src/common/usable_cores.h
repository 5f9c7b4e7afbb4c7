#pragma once
// How many threads this process can keep busy: the cores its CPU affinity allows, lowered by a
// cgroup's CPU quota (a container limited to two cores of a 64-core host gets 2), at least 1.
#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#if defined(__linux__)
#include <sched.h>
#endif

namespace revad {

inline int UsableCores() {
    int cores = int(std::max(1u, std::thread::hardware_concurrency()));
#if defined(__linux__)
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) cores = std::max(1, CPU_COUNT(&set));
    // cgroup v2: "max 100000" is no limit, "200000 100000" is two cores' worth.
    std::ifstream quota("/sys/fs/cgroup/cpu.max");
    std::string limit;
    long long period = 0;
    if (quota >> limit >> period && limit != "max" && period > 0) {
        char* end = nullptr;
        const long long share = std::strtoll(limit.c_str(), &end, 10);
        if (*end == '\0' && share > 0) cores = std::min(cores, int(std::max(1LL, (share + period - 1) / period)));
    }
#endif
    return cores;
}

}  // namespace revad
