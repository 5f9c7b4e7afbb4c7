// Which kernel forms run: the REVAD_CPU override, its cap at what the CPU has, and the tables.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/cpu_dispatch.h"
#include "common/image.h"
#include "match/match_kernels.h"
#include "io/pgm.h"
#include "report/sample_print.h"
#include "io/wsq_join.h"

using namespace revad;

TEST(CpuLevel, OverrideOnlyLowersAndRejectsUnknownValues) {
    constexpr CpuLevel S = CpuLevel::Scalar, A2 = CpuLevel::Avx2, A5 = CpuLevel::Avx512, N = CpuLevel::Neon;
    const struct {
        const char* value;
        CpuLevel detected;
        bool known;
        CpuLevel expected;
    } cases[] = {
        {"scalar", A5, true, S},   {"avx2", A5, true, A2},   {"avx512", A5, true, A5}, {"native", A5, true, A5},
        {"avx512", A2, true, A2},  {"native", S, true, S},   {"avx2", S, true, S},     {"scalar", S, true, S},
        {"bogus", A2, false, A2},  {"", A5, false, A5},      {"AVX2", A5, false, A5},  {"avx2 ", A5, false, A5},
        // NEON is the one vector level where it exists: only scalar lowers it.
        {"scalar", N, true, S},    {"avx2", N, true, N},     {"native", N, true, N},   {"bogus", N, false, N},
    };
    for (const auto& c : cases) {
        CpuLevel level = CpuLevel::Scalar;
        EXPECT_EQ(ApplyCpuOverride(c.value, c.detected, &level), c.known) << '"' << c.value << '"';
        EXPECT_EQ(level, c.expected) << '"' << c.value << "\" on level " << static_cast<int>(c.detected);
    }
}

// Each set runs a level only where the CPU has every extension its forms of that level are
// built with, and a level only above the one below it.
TEST(CpuLevel, EachSetNeedsEveryExtensionItsFormsUse) {
    constexpr CpuLevel S = CpuLevel::Scalar, A2 = CpuLevel::Avx2, A5 = CpuLevel::Avx512;
    constexpr uint32_t kBase = kCpuAvx512F | kCpuAvx512Bw | kCpuAvx512Vl;
    constexpr uint32_t kAll = kCpuAvx2 | kCpuPopcnt | kCpuBmi2 | kBase | kCpuAvx512Vnni | kCpuAvx512Vbmi |
                              kCpuAvx512Vpopcntdq;
    const struct {
        uint32_t features;
        CpuLevel extractor, matcher, wsq;
    } cases[] = {
        {0, S, S, S},
        {kAll, A5, A5, A5},
        {kCpuAvx2, A2, S, A2},                                  // the matcher's AVX2 forms count bits
        {kCpuAvx2 | kCpuPopcnt, A2, A2, A2},
        {kAll & ~kCpuAvx512Vl, A2, A2, A5},                     // 256-bit forms of AVX-512 instructions
        {kAll & ~kCpuAvx512Vnni, A2, A5, A5},
        {kAll & ~kCpuAvx512Vbmi, A2, A5, A5},
        {kAll & ~kCpuBmi2, A5, A2, A5},
        {kAll & ~kCpuAvx512Vpopcntdq, A5, A2, A5},
        {kAll & ~kCpuAvx512Bw, A2, A2, A5},
        {kAll & ~kCpuAvx2, S, S, S},                            // no level without the one below
    };
    for (const auto& c : cases) {
        EXPECT_EQ(BestX86Level(KernelSet::Extractor, c.features), c.extractor) << std::hex << c.features;
        EXPECT_EQ(BestX86Level(KernelSet::Matcher, c.features), c.matcher) << std::hex << c.features;
        EXPECT_EQ(BestX86Level(KernelSet::Wsq, c.features), c.wsq) << std::hex << c.features;
    }
}

// One override switches every fast form, the extractor's, the matcher's and the WSQ
// coder's, each capped at what the CPU has for it.
TEST(CpuLevel, ScopedLevelSwitchesEveryFastFormButNeverExceedsTheCpu) {
    namespace wsq = io::wsq;
    const KernelSet sets[] = {KernelSet::Extractor, KernelSet::Matcher, KernelSet::Wsq};
    CpuLevel before[3];
    for (int s = 0; s < 3; ++s) before[s] = CurrentCpuLevel(sets[s]);
    for (CpuLevel asked : {CpuLevel::Avx512, CpuLevel::Avx2, CpuLevel::Scalar}) {
        SCOPED_TRACE("level " + std::to_string(static_cast<int>(asked)));
        ScopedCpuLevel scoped(asked);
        CpuLevel used[3];
        for (int s = 0; s < 3; ++s) {
            const CpuLevel detected = DetectedCpuLevel(sets[s]);
            // NEON is the one vector level where it exists: only the plain forms lower it.
            used[s] = detected == CpuLevel::Neon ? (asked == CpuLevel::Scalar ? asked : detected)
                                                 : std::min(asked, detected);
            EXPECT_EQ(CurrentCpuLevel(sets[s]), used[s]) << "set " << s;
        }
        EXPECT_EQ(&Kernels(), &KernelsFor(used[0]));
        EXPECT_EQ(&match::MatchKernels(), &match::MatchKernelsFor(used[1]));
        EXPECT_EQ(&wsq::SynthesisFormsInUse(), &wsq::SynthesisFormsFor(used[2]));
    }
    for (int s = 0; s < 3; ++s) EXPECT_EQ(CurrentCpuLevel(sets[s]), before[s]);
    EXPECT_LE(ActiveCpuLevel(), DetectedCpuLevel());
}

// Each level this CPU has runs forms of its own: no level silently stands in for another.
TEST(CpuLevel, EachLevelOfTheCpuHasItsOwnForms) {
    namespace wsq = io::wsq;
    const auto levelsOf = [](KernelSet set) {
        std::vector<CpuLevel> levels = {CpuLevel::Scalar};
        for (CpuLevel level : {CpuLevel::Avx2, CpuLevel::Avx512, CpuLevel::Neon})
            if (level <= DetectedCpuLevel(set) && (level == CpuLevel::Neon) == (DetectedCpuLevel(set) == CpuLevel::Neon))
                levels.push_back(level);
        return levels;
    };
    const std::vector<CpuLevel> levels = levelsOf(KernelSet::Extractor);
    for (size_t i = 0; i < levels.size(); ++i)
        for (size_t j = i + 1; j < levels.size(); ++j) {
            SCOPED_TRACE("levels " + std::to_string(int(levels[i])) + " and " + std::to_string(int(levels[j])));
            EXPECT_NE(KernelsFor(levels[i]).gaborFilter11x11, KernelsFor(levels[j]).gaborFilter11x11);
        }
    const std::vector<CpuLevel> wsqLevels = levelsOf(KernelSet::Wsq);
    for (size_t i = 0; i < wsqLevels.size(); ++i)
        for (size_t j = i + 1; j < wsqLevels.size(); ++j) {
            if (wsqLevels[j] == CpuLevel::Neon) continue;  // the synthesis has no NEON form
            const wsq::SynthesisForms& a = wsq::SynthesisFormsFor(wsqLevels[i]);
            const wsq::SynthesisForms& b = wsq::SynthesisFormsFor(wsqLevels[j]);
            EXPECT_NE(a.joinRows, b.joinRows);
            EXPECT_NE(a.withinRows[0].join, b.withinRows[0].join);
            EXPECT_NE(a.toGrey, b.toGrey);
        }
    const std::vector<CpuLevel> matchLevels = levelsOf(KernelSet::Matcher);
    for (size_t i = 0; i < matchLevels.size(); ++i)
        for (size_t j = i + 1; j < matchLevels.size(); ++j)
            EXPECT_NE(match::MatchKernelsFor(matchLevels[i]).findCandidates,
                      match::MatchKernelsFor(matchLevels[j]).findCandidates)
                << int(matchLevels[i]) << " and " << int(matchLevels[j]);
}

// Every slot of every table is filled, and the plain table holds no vector form.
TEST(CpuLevel, TablesAreComplete) {
    for (CpuLevel level : {CpuLevel::Scalar, CpuLevel::Avx2, CpuLevel::Avx512}) {
        const auto* slots = reinterpret_cast<const void* const*>(&KernelsFor(level));
        for (size_t i = 0; i < sizeof(KernelTable) / sizeof(void*); ++i) EXPECT_NE(slots[i], nullptr) << i;
    }
    const auto* plain = reinterpret_cast<const void* const*>(&KernelsFor(CpuLevel::Scalar));
    const auto* avx2 = reinterpret_cast<const void* const*>(&KernelsFor(CpuLevel::Avx2));
    if (&KernelsFor(CpuLevel::Avx2) != &KernelsFor(CpuLevel::Scalar)) {
        for (size_t i = 0; i < sizeof(KernelTable) / sizeof(void*); ++i) EXPECT_NE(plain[i], avx2[i]) << i;
    }
}

// An unknown value is reported once per process, naming the variable, and the
// batch goes on; set but empty counts as unset and is not reported.
TEST(CpuLevel, UnknownOverrideIsReportedOnce) {
    namespace fs = std::filesystem;
    const fs::path dir = fs::temp_directory_path() / ("revad-cpu-" + std::to_string(getpid()));
    fs::create_directories(dir);
    std::vector<uint8_t> image(kImageSize);
    const fs::path prints[2] = {dir / "p1.pgm", dir / "p2.pgm"};
    for (uint32_t seed : {1u, 2u}) {
        tooling::MakeSamplePrint(image.data(), seed);
        ASSERT_TRUE(io::WritePgm(prints[seed - 1].string(), kImageWidth, kImageHeight, 255, image.data()));
    }
    for (const auto& [value, expectedMentions] : {std::pair<std::string, size_t>{"bogus", 1}, {"", 0}}) {
        std::string cmd = "REVAD_CPU=" + value + " ";
        cmd += REVAD_TOOL;
        cmd += " extract " + prints[0].string() + " " + prints[1].string() + " -o " + (dir / "out").string() + " 2>&1";
        std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(cmd.c_str(), "r"), pclose);
        ASSERT_TRUE(pipe);
        std::string output;
        char buffer[512];
        while (std::fgets(buffer, sizeof buffer, pipe.get())) output += buffer;
        const int status = pclose(pipe.release());
        fs::remove_all(dir / "out");
        size_t mentions = 0;
        for (size_t at = output.find("ignoring REVAD_CPU"); at != std::string::npos; at = output.find("ignoring REVAD_CPU", at + 1))
            ++mentions;
        EXPECT_EQ(mentions, expectedMentions) << "REVAD_CPU=" << value << ": " << output;
        EXPECT_EQ(WEXITSTATUS(status), 0) << output;
    }
    fs::remove_all(dir);
}
