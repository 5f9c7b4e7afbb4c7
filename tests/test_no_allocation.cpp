// The pipeline allocates nothing from the heap: every buffer is fixed and lives in the caller's
// state or on the stack; an extractor handle is allocated once, never during an extraction. The test binary's global operator new counts allocations (every form
// that frees with free() is replaced, so sanitizers see matching pairs).
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <new>
#include <vector>

#include "pipeline/gen_char_pipeline.h"
#include "common/cpu_features.h"
#include "revad.h"
#include "report/sample_print.h"
#include "support/golden.h"

namespace {
thread_local bool g_counting = false;
thread_local long g_allocations = 0;
}  // namespace

// The replacements pair malloc with free themselves; the compiler cannot see that once it inlines them.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

void* operator new(std::size_t size) {
    if (g_counting) ++g_allocations;
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    if (g_counting) ++g_allocations;
    return std::malloc(size == 0 ? 1 : size);
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept { return operator new(size, tag); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

using namespace revad;

TEST(NoAllocation, PipelineAndExtractorAllocateNothingAtAnyLevel) {
    std::vector<std::vector<uint8_t>> inputs(1, std::vector<uint8_t>(kImageSize));
    tooling::MakeSamplePrint(inputs[0].data());
    const auto prints = revad::testing::CorpusPrints();
    for (size_t i = 0; i < prints.size(); i += 97) {
        io::GreyImage img;
        std::string error;
        if (io::ReadPgm(prints[i], &img, &error)) inputs.push_back(img.pixels);
    }
    auto state = std::make_unique<PipelineState>();
    revad_extractor* ex = revad_extractor_new();
    ASSERT_NE(ex, nullptr);
    for (CpuLevel level : {CpuLevel::Scalar, CpuLevel::Avx2, CpuLevel::Avx512, CpuLevel::Neon}) {
        if (level > ActiveCpuLevel()) continue;
        ScopedCpuLevel scoped(level);
        for (auto image : inputs) {
            uint8_t charFile[kCharFileSize] = {}, mask[kBlockCount];
            int refs[4];
            g_allocations = 0;
            g_counting = true;
            revad_extract(ex, image.data(), charFile, mask, refs);
            GenCharPipeline(image.data(), charFile, *state);
            g_counting = false;
            EXPECT_EQ(g_allocations, 0) << "level " << static_cast<int>(level);
        }
    }
    revad_extractor_free(ex);
}
