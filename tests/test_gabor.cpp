// Oriented filter kernels and the two filtering passes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "common/image.h"
#include "enhance/gabor_filter.h"
#include "enhance/gabor_kernels.h"
#include "support/golden.h"

using namespace revad;

namespace {

struct KernelParams {
    double sigma;
    double period;
};
constexpr KernelParams kGabor9Params = {2.0, 5.0};
constexpr KernelParams kGabor11Params[3] = {{2.0, 5.0}, {3.2, 8.0}, {5.0, 10.0}};

std::vector<int> Built(int n, KernelParams p, int code) {
    int32_t w[121];
    BuildGaborKernel(n, p.sigma, p.period, code, w);
    return std::vector<int>(w, w + n * n);
}
std::vector<int> Table9(int code) { return std::vector<int>(&GABOR9_KERNELS[code - 1][0][0], &GABOR9_KERNELS[code - 1][0][0] + 81); }
std::vector<int> Table11(int cls, int code) {
    const int16_t* k = &GABOR11_KERNELS[cls * 8 + code - 1][0][0];
    return std::vector<int>(k, k + 121);
}

// Upper-left quadrant (dy <= 0, dx <= 0) of the code-1 base kernels; the kernels mirror it in both axes.
constexpr int kBase9Quadrant[5][5] = {
    {5, 12, 22, 32, 36}, {-30, -73, -136, -198, -224}, {-57, -136, -254, -370, -419},
    {32, 76, 141, 206, 233}, {116, 277, 518, 754, 854}};
constexpr int kBase11Quadrants[3][6][6] = {
    {{1, 3, 7, 13, 19, 21},
     {1, 3, 7, 12, 18, 20},
     {-6, -17, -42, -78, -113, -128},
     {-11, -32, -78, -145, -212, -240},
     {6, 18, 43, 81, 118, 133},
     {21, 66, 159, 296, 431, 488}},
    {{-42, -65, -91, -117, -135, -142},
     {-92, -142, -200, -256, -296, -311},
     {-91, -142, -199, -255, -295, -310},
     {0, 0, 0, 0, 0, 0},
     {135, 209, 295, 376, 436, 457},
     {200, 311, 438, 559, 647, 679}},
    {{-82, -98, -112, -124, -132, -135},
     {-79, -95, -109, -120, -128, -130},
     {-35, -42, -48, -53, -56, -57},
     {38, 46, 53, 58, 62, 63},
     {107, 128, 147, 162, 173, 176},
     {135, 161, 185, 205, 218, 222}}};

template <int H>
void ExpectMirroredQuadrant(const std::vector<int>& k, const int (&quadrant)[H + 1][H + 1]) {
    const int n = 2 * H + 1;
    for (int dy = -H; dy <= H; ++dy)
        for (int dx = -H; dx <= H; ++dx)
            EXPECT_EQ(k[(dy + H) * n + dx + H], quadrant[H - std::abs(dy)][H - std::abs(dx)]) << dx << "," << dy;
}

int Sum(const std::vector<int>& k) {
    int s = 0;
    for (int w : k) s += w;
    return s;
}

std::vector<int> TopRow(const std::vector<int>& k, int n) { return std::vector<int>(k.begin(), k.begin() + n); }

std::vector<int> Transposed(const std::vector<int>& k, int n) {
    std::vector<int> t(k.size());
    for (int r = 0; r < n; ++r)
        for (int c = 0; c < n; ++c) t[c * n + r] = k[r * n + c];
    return t;
}

}  // namespace

TEST(GaborKernels, TablesEqualTheConstruction) {
    for (int code = 1; code <= 8; ++code) {
        EXPECT_EQ(Table9(code), Built(9, kGabor9Params, code)) << "9x9 code " << code;
        for (int cls = 0; cls < 3; ++cls)
            EXPECT_EQ(Table11(cls, code), Built(11, kGabor11Params[cls], code)) << "11x11 class " << cls << " code " << code;
    }
}

TEST(GaborKernels, BaseKernelsHaveTheKnownWeights) {
    ExpectMirroredQuadrant<4>(Built(9, kGabor9Params, 1), kBase9Quadrant);
    for (int cls = 0; cls < 3; ++cls) {
        SCOPED_TRACE(cls);
        ExpectMirroredQuadrant<5>(Built(11, kGabor11Params[cls], 1), kBase11Quadrants[cls]);
    }
}

TEST(GaborKernels, RotationsKeepCentreAndSum) {
    struct Case {
        int n;
        KernelParams params;
        int centre;
        int sum;
    };
    const Case cases[] = {{9, kGabor9Params, 854, 524},
                          {11, kGabor11Params[0], 488, 510},
                          {11, kGabor11Params[1], 679, 509},
                          {11, kGabor11Params[2], 222, 508}};
    for (const auto& c : cases)
        for (int code = 1; code <= 8; ++code) {
            const auto k = Built(c.n, c.params, code);
            EXPECT_EQ(k[c.n * c.n / 2], c.centre) << c.n << " sigma " << c.params.sigma << " code " << code;
            EXPECT_EQ(Sum(k), c.sum) << c.n << " sigma " << c.params.sigma << " code " << code;
        }
}

TEST(GaborKernels, RotatedTopRows) {
    struct Case {
        int n;
        KernelParams params;
        int code;
        std::vector<int> top;
    };
    const Case cases[] = {
        {9, kGabor9Params, 2, {22, 32, 36, 32, 22, 12, 5, -30, -57}},
        {9, kGabor9Params, 3, {36, 32, 22, 12, 5, -30, -57, 32, 116}},
        {9, kGabor9Params, 5, {5, -30, -57, 32, 116, 32, -57, -30, 5}},
        {11, kGabor11Params[0], 2, {7, 13, 19, 21, 19, 13, 7, 3, 1, 1, -6}},
        {11, kGabor11Params[0], 3, {21, 19, 13, 7, 3, 1, 1, -6, -11, 6, 21}},
        {11, kGabor11Params[0], 5, {1, 1, -6, -11, 6, 21, 6, -11, -6, 1, 1}},
        {11, kGabor11Params[1], 2, {-91, -117, -135, -142, -135, -117, -91, -65, -42, -92, -91}},
        {11, kGabor11Params[1], 3, {-142, -135, -117, -91, -65, -42, -92, -91, 0, 135, 200}},
        {11, kGabor11Params[1], 5, {-42, -92, -91, 0, 135, 200, 135, 0, -91, -92, -42}},
        {11, kGabor11Params[2], 2, {-112, -124, -132, -135, -132, -124, -112, -98, -82, -79, -35}},
        {11, kGabor11Params[2], 3, {-135, -132, -124, -112, -98, -82, -79, -35, 38, 107, 135}},
        {11, kGabor11Params[2], 5, {-82, -79, -35, 38, 107, 135, 107, 38, -35, -79, -82}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TopRow(Built(c.n, c.params, c.code), c.n), c.top) << c.n << " sigma " << c.params.sigma << " code " << c.code;
}

TEST(GaborKernels, VerticalKernelIsTheTransposedHorizontalOne) {
    EXPECT_EQ(Built(9, kGabor9Params, 5), Transposed(Built(9, kGabor9Params, 1), 9));
    for (int cls = 0; cls < 3; ++cls)
        EXPECT_EQ(Built(11, kGabor11Params[cls], 5), Transposed(Built(11, kGabor11Params[cls], 1), 11)) << cls;
}

namespace {

std::vector<uint8_t> Filled(uint8_t v) { return std::vector<uint8_t>(kImageSize, v); }

// Every cell holds value except the outer ring, which holds ring.
std::vector<uint8_t> UniformMap(uint8_t value, uint8_t ring = 0) {
    std::vector<uint8_t> map(kBlockCount, ring);
    for (int by = 1; by < kBlockRows - 1; ++by)
        for (int bx = 1; bx < kBlockCols - 1; ++bx) map[BlockIndex(bx, by)] = value;
    return map;
}

std::vector<uint8_t> Noise(uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> img(kImageSize);
    for (auto& p : img) p = static_cast<uint8_t>(rng() & 0xff);
    return img;
}

// Inner cells get codes 0..8 at random, every cell (ring included) a period class 0..2.
void RandomMaps(uint32_t seed, std::vector<uint8_t>* orient, std::vector<uint8_t>* period) {
    std::mt19937 rng(seed);
    *orient = UniformMap(0);
    period->assign(kBlockCount, 0);
    for (int i = 0; i < kBlockCount; ++i) (*period)[i] = static_cast<uint8_t>(rng() % 3);
    for (int by = 1; by < kBlockRows - 1; ++by)
        for (int bx = 1; bx < kBlockCols - 1; ++bx) (*orient)[BlockIndex(bx, by)] = static_cast<uint8_t>(rng() % 9);
}

// Straight from the definition: every output from the untouched input, kernels rebuilt.
std::vector<uint8_t> ReferenceFilter(const std::vector<uint8_t>& in, const std::vector<uint8_t>& orient,
                                     const std::vector<uint8_t>& period, bool eleven) {
    const int n = eleven ? 11 : 9;
    const int h = n / 2;
    std::vector<uint8_t> out = in;
    for (int y = 0; y < kImageHeight; ++y)
        for (int x = 0; x < kImageWidth; ++x) {
            const int cell = BlockIndex(x / 8, y / 8);
            const int m = orient[cell];
            if (m == 0) continue;
            const auto k = eleven ? Built(11, kGabor11Params[period[cell]], m) : Built(9, kGabor9Params, m);
            long sum = 0;
            for (int dy = -h; dy <= h; ++dy)
                for (int dx = -h; dx <= h; ++dx) sum += in[PixelIndex(x + dx, y + dy)] * k[(dy + h) * n + dx + h];
            const double q = std::trunc(sum / 512.0);
            out[PixelIndex(x, y)] = static_cast<uint8_t>(q > 255 ? 255 : q < 0 ? 0 : q);
        }
    return out;
}

}  // namespace

TEST(GaborFilter9x9, FlatWindowsScaleByTheKernelSum) {
    struct Case {
        uint8_t grey;
        uint8_t expected;
    };
    for (const Case c : {Case{100, 102}, Case{255, 255}, Case{0, 0}})
        for (int code = 1; code <= 8; ++code) {
            auto img = Filled(c.grey);
            const auto orient = UniformMap(static_cast<uint8_t>(code));
            const auto period = UniformMap(1);
            GaborFilter9x9(StageImage(img.data()), OrientMap::CopyOf(orient.data()));
            auto expect = Filled(c.grey);
            for (int y = 8; y <= 279; ++y)
                for (int x = 8; x <= 247; ++x) expect[PixelIndex(x, y)] = c.expected;
            EXPECT_EQ(img, expect) << "grey " << int(c.grey) << " code " << code;
        }
}

TEST(GaborFilter9x9, SingleBrightPixelResponse) {
    // A lone pixel of grey g at (dx, dy) from the filtered pixel gives g * w / 512 there.
    struct Case {
        uint8_t grey;
        int dx, dy;
        uint8_t expected;
    };
    const Case cases[] = {
        {16, -1, -4, 1},   // 16 * 32 = 512
        {15, -1, -4, 0},   // 480
        {255, 0, -2, 0},   // negative
        {100, 0, 0, 166},  // 85400 / 512 = 166.8
        {255, 0, 0, 255},  // 425, clamped
    };
    const auto orient = UniformMap(1);
    for (const auto& c : cases) {
        auto img = Filled(0);
        img[PixelIndex(100 + c.dx, 100 + c.dy)] = c.grey;
        GaborFilter9x9(StageImage(img.data()), OrientMap::CopyOf(orient.data()));
        EXPECT_EQ(img[PixelIndex(100, 100)], c.expected) << int(c.grey) << " at " << c.dx << "," << c.dy;
    }
}

TEST(GaborFilter9x9, MatchesTheDefinitionOnNoise) {
    std::vector<uint8_t> orient, period;
    RandomMaps(7, &orient, &period);
    const auto in = Noise(1);
    auto img = in;
    GaborFilter9x9(StageImage(img.data()), OrientMap::CopyOf(orient.data()));
    EXPECT_EQ(img, ReferenceFilter(in, orient, period, false));
}

TEST(GaborFilter11x11, FlatWindowsScaleByTheKernelSum) {
    struct Case {
        uint8_t period;
        uint8_t grey;
        uint8_t expected;
    };
    const Case cases[] = {{0, 100, 99}, {1, 100, 99}, {2, 100, 99}, {0, 255, 254}, {1, 255, 253}, {2, 255, 253}};
    for (const auto& c : cases)
        for (int code = 1; code <= 8; ++code) {
            auto img = Filled(c.grey);
            const auto orient = UniformMap(static_cast<uint8_t>(code));
            const auto period = UniformMap(c.period);
            GaborFilter11x11(StageImage(img.data()), OrientMap::CopyOf(orient.data()), PeriodMap::CopyOf(period.data()));
            auto expect = Filled(c.grey);
            for (int y = 8; y <= 279; ++y)
                for (int x = 8; x <= 247; ++x) expect[PixelIndex(x, y)] = c.expected;
            EXPECT_EQ(img, expect) << "class " << int(c.period) << " grey " << int(c.grey) << " code " << code;
        }
}

TEST(GaborFilter11x11, MatchesTheDefinitionOnNoise) {
    for (uint32_t seed : {3u, 4u}) {
        std::vector<uint8_t> orient, period;
        RandomMaps(seed, &orient, &period);
        const auto in = Noise(seed);
        auto img = in;
        GaborFilter11x11(StageImage(img.data()), OrientMap::CopyOf(orient.data()), PeriodMap::CopyOf(period.data()));
        EXPECT_EQ(img, ReferenceFilter(in, orient, period, true)) << seed;
    }
}

TEST(GaborFilter11x11, PeriodOfBackgroundCellsIsNotRead) {
    std::vector<uint8_t> orient, period;
    RandomMaps(5, &orient, &period);
    const auto in = Noise(5);
    auto img = in;
    GaborFilter11x11(StageImage(img.data()), OrientMap::CopyOf(orient.data()), PeriodMap::CopyOf(period.data()));
    for (int i = 0; i < kBlockCount; ++i)
        if (orient[i] == 0) period[i] = 200;
    auto again = in;
    GaborFilter11x11(StageImage(again.data()), OrientMap::CopyOf(orient.data()), PeriodMap::CopyOf(period.data()));
    EXPECT_EQ(again, img);
}

TEST(GaborFilter, MatchesGoldenDumps) {
    const auto folders = revad::testing::GoldenDumpFolders();
    REVAD_REQUIRE_GOLDEN(folders);
    for (const auto& folder : folders) {
        SCOPED_TRACE(folder);
        auto img = revad::testing::LoadDump(folder, "03-normalize.pgm");
        const auto orient1 = revad::testing::LoadDump(folder, "04-orientmap.pgm");
        const auto period1 = revad::testing::LoadDump(folder, "04-periodmap.pgm");
        ASSERT_EQ(img.size(), static_cast<size_t>(kImageSize));
        ASSERT_EQ(orient1.size(), static_cast<size_t>(kBlockCount));
        ASSERT_EQ(period1.size(), static_cast<size_t>(kBlockCount));
        GaborFilter9x9(StageImage(img.data()), OrientMap::CopyOf(orient1.data()));
        EXPECT_EQ(img, revad::testing::LoadDump(folder, "05-gabor9.pgm"));

        img = revad::testing::LoadDump(folder, "05-gabor9.pgm");
        const auto orient2 = revad::testing::LoadDump(folder, "06-orientmap.pgm");
        const auto period2 = revad::testing::LoadDump(folder, "06-periodmap.pgm");
        ASSERT_EQ(orient2.size(), static_cast<size_t>(kBlockCount));
        ASSERT_EQ(period2.size(), static_cast<size_t>(kBlockCount));
        GaborFilter11x11(StageImage(img.data()), OrientMap::CopyOf(orient2.data()), PeriodMap::CopyOf(period2.data()));
        EXPECT_EQ(img, revad::testing::LoadDump(folder, "07-gabor11.pgm"));
    }
}
