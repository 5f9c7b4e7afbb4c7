// librevad as a host sees it: its exports, extractor handles against QF_GenChar,
// and the decoding and export functions with their error codes.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/image.h"
#include "minutiae/char_file.h"
#include "io/pgm.h"
#include "revad.h"
#include "revad_adi.h"
#include "report/sample_print.h"
#include "support/golden.h"

using namespace revad;

namespace {

struct ExtractorDeleter {
    // Frees the handle through the C API, even when an ASSERT leaves the test early.
    void operator()(revad_extractor* ex) const { revad_extractor_free(ex); }
};
using Extractor = std::unique_ptr<revad_extractor, ExtractorDeleter>;

struct Output {
    // Every output starts from the same fill values. Any byte one entry point writes and the other
    // doesn't then shows up in the defaulted ==.
    int result = -9;
    std::vector<uint8_t> charFile = std::vector<uint8_t>(kCharFileSize, 0x5A);
    std::vector<uint8_t> mask = std::vector<uint8_t>(kBlockCount, 0x5A);
    std::vector<int> refs = std::vector<int>(4, -7);
    bool operator==(const Output&) const = default;
};

// The image is taken by value, so QF_GenChar works on a copy. The unchanged-image check in the
// caller then covers the extractor path.
Output ViaQF_GenChar(std::vector<uint8_t> image) {
    Output o;
    o.result = QF_GenChar(image.data(), o.charFile.data(), o.mask.data(), &o.refs[0], &o.refs[1], &o.refs[2],
                          &o.refs[3]);
    return o;
}

Output ViaExtractor(revad_extractor* ex, const std::vector<uint8_t>& image) {
    Output o;
    o.result = revad_extract(ex, image.data(), o.charFile.data(), o.mask.data(), o.refs.data());
    return o;
}

// Corpus prints when present, else synthetic ones; and a blank image that fails.
std::vector<std::vector<uint8_t>> Inputs(size_t count) {
    std::vector<std::vector<uint8_t>> out;
    const auto paths = revad::testing::CorpusPrints();
    for (size_t i = 0; i < count && !paths.empty(); ++i) {
        io::GreyImage img;
        std::string error;
        // i · size / count spreads the picks evenly over the corpus. A PGM that fails to read is
        // skipped, and synthetic prints fill the shortfall.
        if (io::ReadPgm(paths[i * paths.size() / count], &img, &error)) out.push_back(img.pixels);
    }
    // Seeds count up from 1, so the synthetic inputs are the same on every run.
    for (uint32_t seed = 1; out.size() < count; ++seed) {
        out.emplace_back(kImageSize);
        tooling::MakeSamplePrint(out.back().data(), seed);
    }
    // The uniform image is added on top of count, so callers get count + 1 inputs.
    out.emplace_back(kImageSize, 200);
    return out;
}

std::vector<std::string> ExportedSymbols(const char* library) {
    // nm -D lists the dynamic symbol table, and --defined-only drops the imports.
    const std::string cmd = std::string("nm -D --defined-only ") + library + " 2>/dev/null";
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(cmd.c_str(), "r"), pclose);
    std::vector<std::string> names;
    char line[512];
    while (pipe && std::fgets(line, sizeof line, pipe.get())) {
        char addr[64], type[8], name[400];
        // Keeps nm's defined code and data letters: T text, W weak, D data, B bss, R read-only, V
        // weak object. Undefined lines have no address and fail the three-field scan.
        if (std::sscanf(line, "%63s %7s %399s", addr, type, name) == 3 && std::strchr("TWDBRV", type[0]))
            names.push_back(name);
    }
    return names;
}

// A character file with the given minutiae and cores.
std::vector<uint8_t> CharFile(std::vector<ScoredMinutia> minutiae, RefPoint ref = {}, int imageScore = 77) {
    std::vector<uint8_t> file(kCharFileSize);
    // revad_decode gives back entries 0 and 16 as mask_summary; the decode test checks both.
    uint16_t summary[17] = {};
    summary[0] = 0xFFFE;
    summary[16] = 0x8000;
    PackCharFile(imageScore, minutiae.data(), static_cast<int>(minutiae.size()), summary, ref, file.data());
    return file;
}

}  // namespace

TEST(LibRevad, ExportsOnlyTheCApi) {
    const auto names = ExportedSymbols(REVAD_C_API_LIBRARY);
    ASSERT_FALSE(names.empty()) << "nm found nothing in " << REVAD_C_API_LIBRARY;
    // rfind at position 0 returns 0 only when the name starts with "revad_".
    for (const auto& name : names) EXPECT_EQ(name.rfind("revad_", 0), 0u) << name;
    for (const char* name : {"revad_version", "revad_strerror", "revad_extractor_new", "revad_extractor_free",
                             "revad_extract", "revad_decode", "revad_export", "revad_template_new", "revad_match",
                             "revad_gallery_search", "revad_quality",
                             "revad_image_encode_wsq", "revad_wsq_free"})
        EXPECT_NE(std::find(names.begin(), names.end(), name), names.end()) << name;
}

TEST(RevadExtract, SameOutputAsQF_GenCharAndImageUntouched) {
    Extractor ex(revad_extractor_new());
    ASSERT_NE(ex, nullptr);
    int successes = 0;
    // Inputs(24) returns 25 images, the last being the blank one.
    for (const auto& image : Inputs(24)) {
        const std::vector<uint8_t> before = image;
        const Output expected = ViaQF_GenChar(image);
        // Both entry points run on one image, and every output byte and ref must match.
        EXPECT_TRUE(ViaExtractor(ex.get(), image) == expected) << "result " << expected.result;
        EXPECT_EQ(image, before);
        successes += expected.result == 1;
    }
    // At least one success is needed so the comparison isn't only between failure outputs.
    EXPECT_GT(successes, 0);
}

TEST(RevadExtract, OptionalOutputsAndNullArguments) {
    Extractor ex(revad_extractor_new());
    std::vector<uint8_t> image(kImageSize);
    tooling::MakeSamplePrint(image.data());
    const Output full = ViaQF_GenChar(image);
    ASSERT_EQ(full.result, 1);

    std::vector<uint8_t> charFile(kCharFileSize);
    // The mask and refs outputs are optional, and the char file still matches the full call.
    EXPECT_EQ(revad_extract(ex.get(), image.data(), charFile.data(), nullptr, nullptr), 1);
    EXPECT_EQ(charFile, full.charFile);

    uint8_t untouched[kCharFileSize];
    std::memset(untouched, 0x33, sizeof untouched);
    EXPECT_EQ(revad_extract(nullptr, image.data(), untouched, nullptr, nullptr), REVAD_E_NULL);
    EXPECT_EQ(revad_extract(ex.get(), nullptr, untouched, nullptr, nullptr), REVAD_E_NULL);
    EXPECT_EQ(revad_extract(ex.get(), image.data(), nullptr, nullptr, nullptr), REVAD_E_NULL);
    // A null argument returns before anything is written to the char-file buffer.
    EXPECT_EQ(untouched[2], 0x33);
    // The free call must accept null.
    revad_extractor_free(nullptr);
}

// One extractor per thread, all at once, on the same and on different prints.
TEST(RevadExtract, ExtractorsOnSeveralThreadsMatchLoneCalls) {
    const auto inputs = Inputs(32);
    std::vector<Output> alone;
    for (const auto& image : inputs) alone.push_back(ViaQF_GenChar(image));
    constexpr int kThreads = 4;
    std::atomic<int> mismatches{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            Extractor ex(revad_extractor_new());
            for (size_t k = 0; k < inputs.size(); ++k) {
                // With 33 inputs, threads 0 and 2 start at 0 and work on the same print at the
                // same time. Thread 1 starts at 33/4 = 8 and thread 3 at 99/4 = 24.
                const size_t i = (k + t * (t % 2) * inputs.size() / kThreads) % inputs.size();
                // Mismatches are counted in an atomic, so the gtest checks run only on the main
                // thread.
                if (!(ViaExtractor(ex.get(), inputs[i]) == alone[i])) ++mismatches;
            }
        });
    for (auto& th : threads) th.join();
    EXPECT_EQ(mismatches, 0);
}

TEST(RevadDecode, TemplatesFailuresAndBadFiles) {
    RefPoint ref;
    ref.core1X = 120, ref.core1Y = 140, ref.core2X = 60, ref.core2Y = 200;
    const std::vector<ScoredMinutia> minutiae = {
        {100, 200, 360, 15, 0}, {8, 8, 359, 3, 1}, {200, 100, 45, 7, 0}, {64, 250, 270, 0, 1}, {247, 279, 180, 10, 0}};
    revad_template_info info;
    ASSERT_EQ(revad_decode(CharFile(minutiae, ref).data(), &info), 1);
    EXPECT_EQ(info.image_score, 77);
    ASSERT_EQ(info.minutia_count, 5);
    const revad_minutia first = info.minutiae[0], second = info.minutiae[1];
    EXPECT_EQ((std::vector<int>{first.x, first.y, first.direction, first.quality, first.kind}),
              (std::vector<int>{100, 200, 360, 15, REVAD_RIDGE_ENDING}));
    EXPECT_EQ((std::vector<int>{second.x, second.y, second.direction, second.quality, second.kind}),
              (std::vector<int>{8, 8, 359, 3, REVAD_BIFURCATION}));
    ASSERT_EQ(info.core_count, 2);
    EXPECT_EQ((std::vector<int>{info.cores[0].x, info.cores[0].y, info.cores[1].x, info.cores[1].y}),
              (std::vector<int>{120, 140, 60, 200}));
    EXPECT_EQ(info.core_from_fallback, 0);
    EXPECT_EQ(info.mask_summary[0], 0xFFFE);
    EXPECT_EQ(info.mask_summary[16], 0x8000);

    // Putting FALLBACK_MARK in core 2 leaves one core and sets core_from_fallback.
    ref.core2X = FALLBACK_MARK.x, ref.core2Y = FALLBACK_MARK.y;
    ASSERT_EQ(revad_decode(CharFile(minutiae, ref).data(), &info), 1);
    EXPECT_EQ(info.core_count, 1);
    EXPECT_EQ(info.core_from_fallback, 1);

    struct Case {
        const char* what;
        int byte, value, code;
    };
    // Each case patches one byte of a valid file. A failed extraction returns 0, apart from the
    // negative error codes.
    const Case cases[] = {
        {"failed extraction", 3, 0, 0},
        {"wrong tag", 0, 0x02, REVAD_E_NOT_CHAR_FILE},
        {"51 minutiae", 3, 51, REVAD_E_CORRUPT},
        {"4 minutiae", 3, 4, REVAD_E_CORRUPT},
        {"first minutia at x 300", 56, 0x96, REVAD_E_CORRUPT},
        {"first minutia's direction above 360", 58, 0x3F, REVAD_E_CORRUPT},
        {"first core at x 256", 40, 128, REVAD_E_CORRUPT},
        {"mask summary bit 0", 7, 0xFF, REVAD_E_CORRUPT},
        {"reserved byte", 50, 1, REVAD_E_CORRUPT},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> file = CharFile(minutiae, ref);
        file[c.byte] = static_cast<uint8_t>(c.value);
        // The 0x7F fill shows that every failure path zeroes the count and the score.
        std::memset(&info, 0x7F, sizeof info);
        EXPECT_EQ(revad_decode(file.data(), &info), c.code) << c.what;
        EXPECT_EQ(info.minutia_count, 0) << c.what;
        EXPECT_EQ(info.image_score, 0) << c.what;
    }
    EXPECT_EQ(revad_decode(nullptr, &info), REVAD_E_NULL);
    EXPECT_EQ(revad_decode(CharFile(minutiae).data(), nullptr), REVAD_E_NULL);
}

TEST(RevadExport, FormatsSizesAndBufferRules) {
    const std::vector<uint8_t> file = CharFile(
        {{100, 200, 360, 7, 0}, {8, 8, 90, 15, 1}, {200, 100, 45, 7, 0}, {64, 250, 270, 0, 1}, {247, 279, 180, 10, 0}});
    size_t written = 99;
    // A null buffer of size 0 still reports the needed size in written.
    EXPECT_EQ(revad_export(file.data(), REVAD_FORMAT_XYT, nullptr, 0, &written), REVAD_E_BUFFER_TOO_SMALL);
    // y comes out as 288 minus the stored y (200 → 88). The angle is 180 minus the stored one,
    // modulo 360 (45 → 135, 360 → 180).
    const std::string xyt = "100 88 180 47\n8 280 90 100\n200 188 135 47\n64 38 270 1\n247 9 0 67\n";
    ASSERT_EQ(written, xyt.size());
    std::vector<uint8_t> out(written - 1, 0xCC);
    EXPECT_EQ(revad_export(file.data(), REVAD_FORMAT_XYT, out.data(), out.size(), &written), REVAD_E_BUFFER_TOO_SMALL);
    // A buffer one byte short fails, and none of its bytes change.
    EXPECT_EQ(out, std::vector<uint8_t>(xyt.size() - 1, 0xCC));
    out.resize(written);
    // Export returns 0 on success, unlike decode, which returns 1.
    ASSERT_EQ(revad_export(file.data(), REVAD_FORMAT_XYT, out.data(), out.size(), &written), 0);
    EXPECT_EQ(std::string(out.begin(), out.end()), xyt);

    // Both records: the magic, the record length at its place, two minutiae.
    for (int format : {REVAD_FORMAT_ISO_19794_2, REVAD_FORMAT_ANSI_378}) {
        unsigned char record[REVAD_EXPORT_MAX_BYTES];
        ASSERT_EQ(revad_export(file.data(), format, record, sizeof record, &written), 0) << format;
        EXPECT_EQ(std::memcmp(record, "FMR\0 20\0", 8), 0);
        // ISO keeps a 4-byte big-endian length at byte 8 and ANSI a 2-byte one. The minutia count
        // sits at byte 27 or 29.
        const size_t length = format == REVAD_FORMAT_ISO_19794_2
                                  ? size_t(record[8]) << 24 | size_t(record[9]) << 16 | record[10] << 8 | record[11]
                                  : size_t(record[8]) << 8 | record[9];
        EXPECT_EQ(length, written) << format;
        const size_t minutiaCount = format == REVAD_FORMAT_ISO_19794_2 ? record[27] : record[29];
        EXPECT_EQ(minutiaCount, 5u) << format;
    }

    struct Case {
        const char* what;
        int byte, value, format, code;
    };
    const Case cases[] = {
        {"failed extraction", 3, 0, REVAD_FORMAT_ISO_19794_2, REVAD_E_NO_TEMPLATE},
        {"wrong tag", 1, 0x02, REVAD_FORMAT_ANSI_378, REVAD_E_NOT_CHAR_FILE},
        {"51 minutiae", 3, 51, REVAD_FORMAT_XYT, REVAD_E_CORRUPT},
        {"first minutia at x 300", 56, 0x96, REVAD_FORMAT_XYT, REVAD_E_CORRUPT},
        {"first minutia's direction above 360", 58, 0x3F, REVAD_FORMAT_ISO_19794_2, REVAD_E_CORRUPT},
        {"first core at y 288", 41, 144, REVAD_FORMAT_ANSI_378, REVAD_E_CORRUPT},
        {"format 0", 3, 2, 0, REVAD_E_FORMAT},
        {"format 4", 3, 2, 4, REVAD_E_FORMAT},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> bad = file;
        bad[c.byte] = static_cast<uint8_t>(c.value);
        unsigned char sink[REVAD_EXPORT_MAX_BYTES];
        // Written is preset to 99 so that each failure is seen to reset it to 0.
        written = 99;
        EXPECT_EQ(revad_export(bad.data(), c.format, sink, sizeof sink, &written), c.code) << c.what;
        EXPECT_EQ(written, 0u) << c.what;
    }
    // A null file fails even when written is null too.
    EXPECT_EQ(revad_export(nullptr, REVAD_FORMAT_XYT, out.data(), out.size(), nullptr), REVAD_E_NULL);
}

TEST(RevadExport, FullestFileFitsTheDocumentedMaximum) {
    // Fifty minutiae at the largest coordinates and a score of 255 give the largest record. Each
    // format's needed size must fit REVAD_EXPORT_MAX_BYTES.
    std::vector<ScoredMinutia> fifty(MAX_CHAR_MINUTIAE, ScoredMinutia{255, 287, 359, 15, 1});
    RefPoint ref;
    ref.core1X = 254, ref.core1Y = 286, ref.core2X = 254, ref.core2Y = 286;
    const std::vector<uint8_t> file = CharFile(fifty, ref, 255);
    for (int format : {REVAD_FORMAT_ISO_19794_2, REVAD_FORMAT_ANSI_378, REVAD_FORMAT_XYT}) {
        size_t written = 0;
        EXPECT_EQ(revad_export(file.data(), format, nullptr, 0, &written), REVAD_E_BUFFER_TOO_SMALL);
        EXPECT_LE(written, size_t(REVAD_EXPORT_MAX_BYTES)) << format;
    }
}

TEST(RevadStrerror, EveryCodeHasItsOwnMessage) {
    std::vector<std::string> seen;
    // Codes run from 0 down to REVAD_E_UNSUPPORTED, and each message must differ from all earlier
    // ones.
    for (int code = 0; code >= REVAD_E_UNSUPPORTED; --code) {
        const std::string message = revad_strerror(code);
        EXPECT_EQ(std::find(seen.begin(), seen.end(), message), seen.end()) << code;
        seen.push_back(message);
    }
    // Values one past either end fall back to the shared unknown message.
    EXPECT_STREQ(revad_strerror(REVAD_E_UNSUPPORTED - 1), "unknown error code");
    EXPECT_STREQ(revad_strerror(1), "unknown error code");
    EXPECT_STREQ(revad_version(), REVAD_EXPECTED_VERSION);
}
