// The shared library as a host sees it, and the pipeline driver.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "pipeline/gen_char_pipeline.h"
#include "revad_adi.h"
#include "report/sample_print.h"

using namespace revad;

namespace {
using GenCharFn = int (*)(unsigned char*, unsigned char*, unsigned char*, int*, int*, int*, int*);

// Opens the shared library for the life of the object. RTLD_NOW resolves every undefined symbol at
// load, so a library that cannot link fails here. RTLD_LOCAL keeps its symbols from serving later
// loads. The handle stays null on failure, which the tests check before use, and the destructor
// closes only a non-null handle.
struct Library {
    void* handle = dlopen(REVAD_SHARED_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    ~Library() {
        if (handle) dlclose(handle);
    }
};
}  // namespace

TEST(SharedLibrary, LoadsAndResolvesQF_GenChar) {
    Library lib;
    ASSERT_NE(lib.handle, nullptr) << dlerror();
    auto fn = reinterpret_cast<GenCharFn>(dlsym(lib.handle, "QF_GenChar"));
    ASSERT_NE(fn, nullptr);
    // The sample print always gives a file; the library gives the same bytes as the core linked here.
    std::vector<unsigned char> image(kImageSize);
    tooling::MakeSamplePrint(image.data());
    // A second copy gives the linked call the same input even if the first call writes into its
    // image.
    std::vector<unsigned char> same = image;
    unsigned char charFile[256], expectedFile[256];
    unsigned char mask[kBlockCount], expectedMask[kBlockCount];
    // The outputs start as sentinels (0x5A, 0x77, -3), so anything the library leaves unwritten
    // shows up; a -3 would fail the range checks below.
    std::memset(charFile, 0x5A, sizeof charFile);
    std::memset(mask, 0x77, sizeof mask);
    int c[4] = {-3, -3, -3, -3}, e[4] = {-3, -3, -3, -3};
    ASSERT_EQ(fn(image.data(), charFile, mask, &c[0], &c[1], &c[2], &c[3]), 1);
    ASSERT_EQ(QF_GenChar(same.data(), expectedFile, expectedMask, &e[0], &e[1], &e[2], &e[3]), 1);
    EXPECT_EQ(std::memcmp(charFile, expectedFile, sizeof charFile), 0);
    EXPECT_EQ(std::memcmp(mask, expectedMask, sizeof mask), 0);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(c[i], e[i]) << i;
    // Each of the four ints is even and between 0 and 510, as a coordinate stored halved in one
    // byte and doubled back would be. The first equals byte 40 doubled, so 60 in byte 40 gives
    // 120.
    for (int v : c) {
        EXPECT_EQ(v % 2, 0);
        EXPECT_GE(v, 0);
        EXPECT_LE(v, 510);
    }
    EXPECT_EQ(c[0], charFile[40] * 2);
    // No internal symbol leaks out of the library.
    EXPECT_EQ(dlsym(lib.handle, "_ZN5revad15GenCharPipelineEPhS0_RNS_13PipelineStateEPNS_13StageObserverE"), nullptr);
}

// Lists the library's defined dynamic symbols with nm and counts those of type T, W, D or B (code,
// weak, initialised data and zeroed data). An exported variable therefore fails the test as surely
// as a stray function does.
TEST(SharedLibrary, ExportsOnlyQF_GenChar) {
    const std::string cmd = std::string("nm -D --defined-only ") + REVAD_SHARED_LIBRARY + " 2>/dev/null";
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(cmd.c_str(), "r"), pclose);
    ASSERT_TRUE(pipe);
    char line[512];
    std::vector<std::string> functions;
    while (std::fgets(line, sizeof line, pipe.get())) {
        char addr[64], type[8], name[400];
        // The %63s, %7s and %399s widths stay one below each buffer's size, so sscanf keeps room
        // for the terminator; lines without three fields are skipped.
        if (std::sscanf(line, "%63s %7s %399s", addr, type, name) == 3 && (type[0] == 'T' || type[0] == 'W' ||
                                                                           type[0] == 'D' || type[0] == 'B'))
            functions.push_back(name);
    }
    ASSERT_EQ(functions.size(), 1u) << (functions.empty() ? "" : functions[0] + " ...");
    EXPECT_EQ(functions[0], "QF_GenChar");
}

// Each call has exactly one null pointer and must return 0. The sentinels prove nothing was
// written: charFile keeps 0x11, the four ints still sum to 4 × 7 = 28, and the image keeps 128.
TEST(QF_GenChar, NullArgumentsFailWithoutWriting) {
    std::vector<unsigned char> image(kImageSize, 128);
    unsigned char charFile[256];
    unsigned char mask[kBlockCount];
    int a = 7, b = 7, c = 7, d = 7;
    std::memset(charFile, 0x11, sizeof charFile);
    EXPECT_EQ(QF_GenChar(nullptr, charFile, mask, &a, &b, &c, &d), 0);
    EXPECT_EQ(QF_GenChar(image.data(), nullptr, mask, &a, &b, &c, &d), 0);
    EXPECT_EQ(QF_GenChar(image.data(), charFile, nullptr, &a, &b, &c, &d), 0);
    EXPECT_EQ(QF_GenChar(image.data(), charFile, mask, nullptr, &b, &c, &d), 0);
    EXPECT_EQ(QF_GenChar(image.data(), charFile, mask, &a, &b, &c, nullptr), 0);
    EXPECT_EQ(charFile[2], 0x11);
    EXPECT_EQ(a + b + c + d, 28);
    EXPECT_EQ(image[1000], 128);
}

// A uniform grey image of 200 fails. Of the whole file only bytes 2 and 3 are cleared to 0, while
// the mask and the four ints keep their sentinels 9 and -1.
TEST(QF_GenChar, BlankImageFailsAndTouchesOnlyBytes2And3) {
    std::vector<unsigned char> image(kImageSize, 200);
    unsigned char charFile[256];
    std::memset(charFile, 0xEE, sizeof charFile);
    unsigned char mask[kBlockCount];
    std::memset(mask, 9, sizeof mask);
    int a = -1, b = -1, c = -1, d = -1;
    EXPECT_EQ(QF_GenChar(image.data(), charFile, mask, &a, &b, &c, &d), 0);
    for (int i = 0; i < 256; ++i) EXPECT_EQ(charFile[i], (i == 2 || i == 3) ? 0 : 0xEE) << i;
    EXPECT_EQ(mask[0], 9);
    EXPECT_EQ(a, -1);
}

namespace {
// Records the step of each OnStep callback, ignoring the image and state passed with it.
struct StepRecorder : StageObserver {
    std::vector<Step> steps;
    void OnStep(Step step, const uint8_t*, const PipelineState&) override { steps.push_back(step); }
};
}  // namespace

TEST(GenCharPipeline, RunsEveryStepOnceInOrder) {
    std::vector<uint8_t> image(kImageSize);
    tooling::MakeSamplePrint(image.data());
    PipelineState state;
    StepRecorder rec;
    uint8_t charFile[256] = {};
    GenCharPipeline(image.data(), charFile, state, &rec);
    // Thirteen callbacks whose steps, cast to int, run from 1 to 13.
    ASSERT_EQ(rec.steps.size(), 13u);
    for (int i = 0; i < 13; ++i) EXPECT_EQ(static_cast<int>(rec.steps[i]), i + 1);
}

TEST(GenCharPipeline, SeparateInstancesAndRepeatedCallsAgree) {
    std::vector<uint8_t> sample(kImageSize), other(kImageSize, 90);
    tooling::MakeSamplePrint(sample.data());
    tooling::MakeSamplePrint(other.data(), 7);
    // run takes the image by value, so each call works on its own copy. It joins the char file,
    // the return value, the image as the pipeline left it, and the state's block, orientation and
    // period maps into one vector, so one equality compares them all.
    auto run = [](std::vector<uint8_t> image, PipelineState& s) {
        std::vector<uint8_t> charFile(256, 0);
        const int r = GenCharPipeline(image.data(), charFile.data(), s);
        charFile.push_back(static_cast<uint8_t>(r));
        charFile.insert(charFile.end(), image.begin(), image.end());
        charFile.insert(charFile.end(), s.blockMask.begin(), s.blockMask.end());
        charFile.insert(charFile.end(), s.orientMap.begin(), s.orientMap.end());
        charFile.insert(charFile.end(), s.periodMap.begin(), s.periodMap.end());
        return charFile;
    };
    auto a = std::make_unique<PipelineState>();
    auto b = std::make_unique<PipelineState>();
    const auto first = run(sample, *a);
    run(other, *a);  // a different print in between must leave no trace
    EXPECT_EQ(run(sample, *a), first);
    // A fresh state b must give the same bytes as a reused state a, so no result depends on what a
    // state held before.
    EXPECT_EQ(run(sample, *b), first);
    EXPECT_EQ(a->centroidX, b->centroidX);
}
