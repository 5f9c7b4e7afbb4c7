// The whole pipeline on every real print of the shared corpus.
#include <gtest/gtest.h>

#include <memory>

#include "pipeline/gen_char_pipeline.h"
#include "support/golden.h"

using namespace revad;

TEST(Corpus, EveryPrintRunsThroughWithAPlausibleMask) {
    const auto prints = revad::testing::CorpusPrints();
    REVAD_REQUIRE_CORPUS(prints);
    // One heap-allocated state is reused for every print, so the checks below read whatever the
    // latest call left in it.
    auto state = std::make_unique<PipelineState>();
    int withForeground = 0, centroidOnPrint = 0;
    for (const auto& path : prints) {
        SCOPED_TRACE(path);
        io::GreyImage img;
        std::string error;
        ASSERT_TRUE(io::ReadPgm(path, &img, &error)) << error;
        ASSERT_EQ(img.pixels.size(), static_cast<size_t>(kImageSize));
        uint8_t charFile[kCharFileSize] = {};
        const int result = GenCharPipeline(img.pixels.data(), charFile, *state);
        ASSERT_TRUE(result == 0 || result == 1);
        for (int i = 0; i < kBlockCount; ++i) {
            const int bx = i % kBlockCols, by = i / kBlockCols;
            ASSERT_LE(state->blockMask[i], 1);
            // The outer ring of blocks, column 0 or 31 and row 0 or 35, must always be masked with
            // 1.
            if (bx == 0 || by == 0 || bx == 31 || by == 35) {
                ASSERT_EQ(state->blockMask[i], 1);
            }
        }
        if (state->segmentPercent > 0) {
            ++withForeground;
            // Dividing the pixel centroid by 8 gives its block, for example (100, 60) lands in
            // block (12, 7); a mask value of 0 there counts as on the print.
            const int cell = BlockIndex(state->centroidX / 8, state->centroidY / 8);
            centroidOnPrint += state->blockMask[cell] == 0;
        }
    }
    // Real prints: almost all have a foreground, and its centroid lies on it.
    EXPECT_GE(withForeground * 100, static_cast<int>(prints.size()) * 98);
    EXPECT_GE(centroidOnPrint * 100, withForeground * 95);
}
