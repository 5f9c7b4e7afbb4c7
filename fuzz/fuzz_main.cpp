// libFuzzer entry for one harness of fuzz_targets.h, chosen at compile time.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "fuzz_targets.h"

#ifndef REVAD_FUZZ_TARGET
#error "REVAD_FUZZ_TARGET names the harness"
#endif

namespace {
// Finds the harness whose name equals the REVAD_FUZZ_TARGET string, and aborts when none matches.
const revad::fuzz::Target* FindTarget() {
    for (const auto& t : revad::fuzz::kTargets)
        if (std::strcmp(t.name, REVAD_FUZZ_TARGET) == 0) return &t;
    std::fprintf(stderr, "no fuzz harness named %s\n", REVAD_FUZZ_TARGET);
    std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // A static local, so the lookup runs once, on the first input.
    static const revad::fuzz::Target* target = FindTarget();
    // A non-null result names the broken promise; aborting makes libFuzzer keep the input as a
    // crash.
    if (const char* broken = target->run(data, size)) {
        std::fprintf(stderr, "revad fuzz %s: %s\n", target->name, broken);
        std::abort();
    }
    return 0;
}
