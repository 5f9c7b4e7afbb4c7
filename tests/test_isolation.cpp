// One call never leaks into the next: repeated calls give the same bytes, the
// caller's buffers and the process-wide maps carry nothing over, calls from
// several threads at once get what lone calls get, bad images end in 0 or 1,
// and the whole pipeline fits on a small thread stack.
#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "../fuzz/extreme_images.h"
#include "../fuzz/fuzz_targets.h"
#include "pipeline/gen_char_pipeline.h"
#include "revad_adi.h"
#include "report/sample_print.h"
#include "support/golden.h"

using namespace revad;

namespace {

// Everything a QF_GenChar call leaves for its caller.
struct CallOutput {
    int result = -1;
    std::vector<uint8_t> image, charFile, mask;
    int ref[4] = {};
    bool operator==(const CallOutput& o) const {
        return result == o.result && image == o.image && charFile == o.charFile && mask == o.mask &&
               std::memcmp(ref, o.ref, sizeof ref) == 0;
    }
};

CallOutput Call(std::vector<uint8_t> image, uint8_t fill) {
    CallOutput out;
    out.charFile.assign(kCharFileSize, fill);
    out.mask.assign(kBlockCount, fill);
    std::memset(out.ref, fill, sizeof out.ref);
    out.result = QF_GenChar(image.data(), out.charFile.data(), out.mask.data(), &out.ref[0], &out.ref[1], &out.ref[2],
                            &out.ref[3]);
    out.image = std::move(image);
    return out;
}

// An evenly spread selection of the corpus, so every database takes part.
std::vector<std::vector<uint8_t>> SomePrints(size_t count) {
    std::vector<std::vector<uint8_t>> out;
    const auto paths = revad::testing::CorpusPrints();
    for (size_t i = 0; i < count && !paths.empty(); ++i) {
        io::GreyImage img;
        std::string error;
        const std::string& path = paths[i * paths.size() / count];
        if (io::ReadPgm(path, &img, &error) && img.pixels.size() == static_cast<size_t>(kImageSize))
            out.push_back(std::move(img.pixels));
        if (i + 1 >= paths.size()) break;
    }
    return out;
}

std::vector<uint8_t> Sample(uint32_t seed) {
    std::vector<uint8_t> img(kImageSize);
    tooling::MakeSamplePrint(img.data(), seed);
    return img;
}

}  // namespace

TEST(Isolation, CallsABAGiveIdenticalBytesOverTheCorpus) {
    auto prints = SomePrints(40);
    REVAD_REQUIRE_CORPUS(prints);
    prints.push_back(Sample(1));
    for (size_t i = 0; i + 1 < prints.size(); ++i) {
        SCOPED_TRACE("print pair " + std::to_string(i));
        const CallOutput first = Call(prints[i], 0);
        Call(prints[i + 1], 0);
        EXPECT_TRUE(Call(prints[i], 0) == first);
    }
}

TEST(Isolation, AFailingCallBetweenTwoGoodOnesChangesNothing) {
    std::vector<uint8_t> flat(kImageSize, 128);
    ASSERT_EQ(Call(flat, 0).result, 0);  // no ridges, no minutiae
    auto prints = SomePrints(12);
    prints.push_back(Sample(2));
    for (const auto& print : prints) {
        const CallOutput good = Call(print, 0);
        Call(flat, 0);
        EXPECT_TRUE(Call(print, 0) == good);
    }
}

TEST(Isolation, OutputDoesNotDependOnWhatTheBuffersHeld) {
    auto prints = SomePrints(12);
    prints.push_back(Sample(3));
    prints.push_back(std::vector<uint8_t>(kImageSize, 0));
    int successes = 0;
    for (size_t p = 0; p < prints.size(); ++p) {
        SCOPED_TRACE("print " + std::to_string(p));
        const CallOutput zeros = Call(prints[p], 0x00), ones = Call(prints[p], 0xFF);
        ASSERT_EQ(zeros.result, ones.result);
        EXPECT_EQ(zeros.image, ones.image);
        if (zeros.result == 1) {
            ++successes;
            EXPECT_EQ(zeros.charFile, ones.charFile);
            EXPECT_EQ(zeros.mask, ones.mask);
            EXPECT_EQ(std::memcmp(zeros.ref, ones.ref, sizeof zeros.ref), 0);
            continue;
        }
        // A failure writes the two count bytes and nothing else.
        for (const CallOutput* out : {&zeros, &ones}) {
            const uint8_t fill = out == &zeros ? 0x00 : 0xFF;
            for (int i = 0; i < kCharFileSize; ++i) EXPECT_EQ(out->charFile[i], i == 2 || i == 3 ? 0 : fill) << i;
            EXPECT_EQ(out->mask, std::vector<uint8_t>(kBlockCount, fill));
            for (int r : out->ref) EXPECT_EQ(r, fill == 0 ? 0 : -1);
        }
    }
    RecordProperty("successes", successes);
}

// Whatever an earlier call left in the shared state, the next run rewrites it
// before reading it: a state full of junk gives the same run as a fresh one.
TEST(Isolation, PipelineStateIsFullyRewrittenByEachRun) {
    auto prints = SomePrints(8);
    prints.push_back(Sample(1));
    for (size_t p = 0; p < prints.size(); ++p) {
        SCOPED_TRACE("print " + std::to_string(p));
        auto fresh = std::make_unique<PipelineState>();
        auto junk = std::make_unique<PipelineState>();
        std::memset(junk->blockMask.data(), 0xA7, sizeof junk->blockMask);
        std::memset(junk->orientMap.data(), 0x5E, sizeof junk->orientMap);
        std::memset(junk->periodMap.data(), 0xF1, sizeof junk->periodMap);
        junk->refPoint = RefPoint{-9, 999, 77, -1, 300, 2};
        junk->centroidX = junk->centroidY = -12345;
        std::vector<uint8_t> a = prints[p], b = prints[p];
        uint8_t fileA[kCharFileSize] = {}, fileB[kCharFileSize] = {};
        const int ra = GenCharPipeline(a.data(), fileA, *fresh);
        const int rb = GenCharPipeline(b.data(), fileB, *junk);
        EXPECT_EQ(ra, rb);
        EXPECT_EQ(a, b);
        EXPECT_EQ(std::memcmp(fileA, fileB, sizeof fileA), 0);
        EXPECT_EQ(std::memcmp(fresh->blockMask.data(), junk->blockMask.data(), kBlockCount), 0);
        EXPECT_EQ(std::memcmp(fresh->orientMap.data(), junk->orientMap.data(), kBlockCount), 0);
        EXPECT_EQ(std::memcmp(fresh->periodMap.data(), junk->periodMap.data(), kBlockCount), 0);
        EXPECT_EQ(std::memcmp(&fresh->refPoint, &junk->refPoint, sizeof(RefPoint)), 0);
        EXPECT_EQ(fresh->centroidX, junk->centroidX);
        EXPECT_EQ(fresh->centroidY, junk->centroidY);
    }
}

// Images no sensor makes: each ends in 0 or 1 with a well-formed file, the
// caller's buffers treated by the failure rule, and a clean 0/1 image left.
TEST(BadInput, ExtremeImagesEndInZeroOrOne) {
    for (const auto& e : fuzz::ExtremeImages()) {
        const char* broken = fuzz::FuzzPipeline(e.pixels.data(), e.pixels.size());
        EXPECT_TRUE(broken == nullptr) << e.name << ": " << broken;
    }
}

// Thousands of short pieces: far beyond 299 endings, so the extraction must fail
// cleanly; after the clean-up it may succeed, but only with a valid file.
TEST(BadInput, SkeletonOfThousandsOfShortPieces) {
    std::vector<uint8_t> image(kImageSize, 0);
    for (int y = 10; y <= 276; y += 3)
        for (int x = 10; x <= 242; x += 6)
            for (int k = 0; k < 3; ++k) image[PixelIndex(x + k, y)] = 1;
    uint8_t blockMask[kBlockCount], orientMap[kBlockCount];
    for (int by = 0; by < kBlockRows; ++by)
        for (int bx = 0; bx < kBlockCols; ++bx) {
            blockMask[BlockIndex(bx, by)] = fuzz::OnOuterRing(bx, by);
            orientMap[BlockIndex(bx, by)] = fuzz::OnOuterRing(bx, by) ? 0 : 1;
        }
    const RefPoint ref{128, 144, 0, 0, 0, 0};
    uint8_t file[kCharFileSize], before[kCharFileSize];
    for (int i = 0; i < kCharFileSize; ++i) before[i] = file[i] = static_cast<uint8_t>(i);
    const int raw = ExtractCharFile(ConstStageImage(image.data()), file, OrientMap::CopyOf(orientMap), BlockMask::CopyOf(blockMask), ref, nullptr);
    EXPECT_EQ(raw, 0);
    EXPECT_TRUE(fuzz::CheckCharFile(raw, before, file) == nullptr);

    CleanSkeleton(StageImage(image.data()));
    std::memcpy(file, before, sizeof file);
    const int cleaned = ExtractCharFile(ConstStageImage(image.data()), file, OrientMap::CopyOf(orientMap), BlockMask::CopyOf(blockMask), ref, nullptr);
    const char* broken = fuzz::CheckCharFile(cleaned, before, file);
    EXPECT_TRUE(broken == nullptr) << broken;
}

namespace {
struct StackJob {
    std::vector<uint8_t> image;
    uint8_t charFile[kCharFileSize] = {};
    PipelineState* state = nullptr;
    int result = -1;
};

void* RunPipeline(void* arg) {
    auto* job = static_cast<StackJob*>(arg);
    job->result = GenCharPipeline(job->image.data(), job->charFile, *job->state);
    return nullptr;
}

// Runs the pipeline on a thread whose stack is only 256 KiB.
int RunOnSmallStack(StackJob* job) {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    EXPECT_EQ(pthread_attr_setstacksize(&attr, 256 * 1024), 0);
    pthread_t thread;
    const int rc = pthread_create(&thread, &attr, RunPipeline, job);
    pthread_attr_destroy(&attr);
    if (rc != 0) return rc;
    return pthread_join(thread, nullptr);
}
}  // namespace

TEST(SmallStack, PipelineRunsOn256KiBThread) {
    std::vector<std::vector<uint8_t>> inputs = SomePrints(1);
    inputs.push_back(Sample(1));
    for (const auto& input : inputs) {
        // Same state object kind as the library's: kept off the thread's stack.
        auto state = std::make_unique<PipelineState>(), reference = std::make_unique<PipelineState>();
        StackJob job;
        job.image = input;
        job.state = state.get();
        ASSERT_EQ(RunOnSmallStack(&job), 0);
        std::vector<uint8_t> image = input;
        uint8_t charFile[kCharFileSize] = {};
        const int result = GenCharPipeline(image.data(), charFile, *reference);
        EXPECT_EQ(job.result, result);
        EXPECT_EQ(job.image, image);
        EXPECT_EQ(std::memcmp(job.charFile, charFile, kCharFileSize), 0);
    }
}

// Threads calling at once each get the output of a lone call, failures included.
TEST(Isolation, ConcurrentCallsGiveTheOutputOfLoneCalls) {
    auto prints = SomePrints(48);
    for (uint32_t seed = 1; prints.size() < 48; ++seed) prints.push_back(Sample(seed));
    prints.push_back(std::vector<uint8_t>(kImageSize, 128));
    std::vector<CallOutput> alone;
    for (const auto& print : prints) alone.push_back(Call(print, 0x5A));

    constexpr int kThreads = 4;
    std::atomic<int> ready{0}, mismatches{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (++ready; ready < kThreads;) std::this_thread::yield();
            // Each thread starts at a different print, so different images overlap.
            for (size_t k = 0; k < prints.size(); ++k) {
                const size_t i = (k + t * prints.size() / kThreads) % prints.size();
                if (!(Call(prints[i], 0x5A) == alone[i])) ++mismatches;
            }
        });
    for (auto& th : threads) th.join();
    EXPECT_EQ(mismatches, 0) << "of " << kThreads * prints.size() << " calls";
}
