#pragma once
// Fuzz harnesses: turn arbitrary bytes into inputs that honour each stage's
// documented preconditions, run the stage and check the promises of its output.
// Each harness returns nullptr when all held, else what broke. The libFuzzer
// drivers and the regression test (which replays fuzz/regressions/) share them.
#include <algorithm>
#include <cstdlib>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "pipeline/gen_char_pipeline.h"
#include "common/image.h"
#include "enhance/binarize_ridges.h"
#include "enhance/clean_skeleton.h"
#include "enhance/fill_ridge_holes.h"
#include "enhance/gabor_filter.h"
#include "enhance/thin_ridges.h"
#include "formats/char_file_decoder.h"
#include "minutiae/extract_char_file.h"
#include "io/pgm.h"
#if __has_include("io/image_file.h")
#include "io/image_file.h"
#include "io/print_frame.h"
#endif
#if __has_include("template_formats.h")
#include "template_formats.h"
#endif
#if __has_include("match/matcher.h")
#include "match/matcher.h"
#include "formats/template_convert.h"
#endif
#if __has_include("match/gallery_file.h")
#include "match/gallery_file.h"
#endif
#if __has_include("io/wsq_decoder.h")
#include "io/wsq_decoder.h"
#endif
#if __has_include("io/nist_file.h")
#include "io/nist_file.h"
#endif
#if __has_include("batch/nist_writer.h")
#include "batch/nist_writer.h"
#endif
#if __has_include("wsq/wsq_encoder.h")
#include "wsq/wsq_encoder.h"
#endif
#include "prep/estimate_fields.h"
#include "refpoint/find_ref_point.h"
#include "revad.h"
#include "revad_adi.h"

namespace revad::fuzz {

// The fuzzer's bytes read in a cycle: short inputs repeat, long ones are cut.
class ByteCycle {
public:
    ByteCycle(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    uint8_t Next() {
        if (size_ == 0) return 0;
        const uint8_t b = data_[pos_];
        pos_ = pos_ + 1 == size_ ? 0 : pos_ + 1;
        return b;
    }

private:
    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
};

inline bool OnOuterRing(int bx, int by) { return bx == 0 || by == 0 || bx == kBlockCols - 1 || by == kBlockRows - 1; }
inline bool InsideMargin(int x, int y) { return x >= 8 && x <= 247 && y >= 8 && y <= 279; }

// Block maps from one byte per block. Byte % 10 = 9 is background; 0..8 is a
// foreground block with that orientation code, where 0 is only allowed in block
// rows 1 and 34 (elsewhere it becomes 1); byte / 10 % 3 is the period class. The
// outer ring is always background. Real maps are encodable, so dumps make seeds.
struct BlockMaps {
    BlockMask blockMask;
    OrientMap orientMap;
    PeriodMap periodMap;
    int centroidX = 0, centroidY = 0;
};

inline uint8_t EncodeBlock(uint8_t mask, uint8_t orient, uint8_t period) {
    return static_cast<uint8_t>((mask != 0 ? 9 : orient) + 10 * period);
}

inline void ReadBlockMaps(ByteCycle& in, BlockMaps* m) {
    long sumX = 0, sumY = 0, n = 0;
    for (int by = 0; by < kBlockRows; ++by)
        for (int bx = 0; bx < kBlockCols; ++bx) {
            const int i = BlockIndex(bx, by);
            const uint8_t b = in.Next();
            const int code = b % 10;
            m->periodMap[i] = static_cast<uint8_t>(b / 10 % 3);
            if (OnOuterRing(bx, by) || code == 9) {
                m->blockMask[i] = 1;
                m->orientMap[i] = 0;
                continue;
            }
            m->blockMask[i] = 0;
            m->orientMap[i] = static_cast<uint8_t>(code == 0 && by != 1 && by != kBlockRows - 2 ? 1 : code);
            sumX += bx;
            sumY += by;
            ++n;
        }
    // The centroid the segmentation would report for this mask.
    m->centroidX = n > 0 ? static_cast<int>(sumX / n) * 8 + 4 : 0;
    m->centroidY = n > 0 ? static_cast<int>(sumY / n) * 8 + 4 : 0;
}

inline void ReadGreyImage(ByteCycle& in, uint8_t* image) {
    for (int i = 0; i < kImageSize; ++i) image[i] = in.Next();
}

// A 0/1 image with ridge pixels only inside the 8-pixel margin, one bit each.
inline void ReadBitImage(ByteCycle& in, uint8_t* image) {
    std::memset(image, 0, kImageSize);
    uint8_t bits = 0;
    int left = 0;
    for (int y = 8; y <= 279; ++y)
        for (int x = 8; x <= 247; ++x) {
            if (left == 0) {
                bits = in.Next();
                left = 8;
            }
            image[PixelIndex(x, y)] = bits & 1;
            bits >>= 1;
            --left;
        }
}

inline const char* CheckBitImage(const uint8_t* image) {
    for (int y = 0; y < kImageHeight; ++y)
        for (int x = 0; x < kImageWidth; ++x) {
            const uint8_t v = image[PixelIndex(x, y)];
            if (v > 1) return "pixel not 0/1";
            if (v == 1 && !InsideMargin(x, y)) return "ridge pixel in the 8-pixel margin";
        }
    return nullptr;
}

inline const char* CheckOnlyClears(const uint8_t* before, const uint8_t* after) {
    for (int i = 0; i < kImageSize; ++i)
        if (after[i] > before[i]) return "a pixel was added";
    return nullptr;
}

// What any character-file writer promises: a failure touches bytes 2 and 3 only,
// a success writes a well-formed file.
inline const char* CheckCharFile(int result, const uint8_t* before, const uint8_t* charFile) {
    if (result == 0) {
        if (charFile[2] != 0 || charFile[3] != 0) return "failure left bytes 2/3 non-zero";
        for (int i = 0; i < kCharFileSize; ++i)
            if (i != 2 && i != 3 && charFile[i] != before[i]) return "failure wrote outside bytes 2/3";
        return nullptr;
    }
    if (result != 1) return "result neither 0 nor 1";
    if (charFile[0] != 0x03 || charFile[1] != 0x01) return "bad tag";
    const int n = charFile[3];
    if (n < 5 || n > 50) return "minutia count outside 5..50";
    for (int i : {4, 5}) if (charFile[i] != 0) return "reserved byte set";
    for (int i = 44; i < 56; ++i) if (charFile[i] != 0) return "reserved byte set";
    for (int r = 0; r < 17; ++r) if (charFile[7 + 2 * r] & 1) return "mask summary bit 0 set";
    for (int k = 0; k < 50; ++k) {
        const uint8_t* s = charFile + 56 + 4 * k;
        const uint32_t v = uint32_t{s[0]} << 24 | uint32_t{s[1]} << 16 | uint32_t{s[2]} << 8 | s[3];
        if (k >= n) {
            if (v != 0) return "unused minutia slot not zero";
            continue;
        }
        const uint32_t x = v >> 23, y = v >> 14 & 511, dir = v >> 5 & 511;
        if (x < 8 || x > 247 || y < 8 || y > 279) return "minutia outside the margin";
        if (dir > 360) return "minutia direction above 360";
    }
    return nullptr;
}

// The whole library call on any 256 x 288 image.
inline const char* FuzzPipeline(const uint8_t* data, size_t size) {
    ByteCycle in(data, size);
    std::vector<uint8_t> image(kImageSize);
    ReadGreyImage(in, image.data());
    uint8_t charFile[kCharFileSize], before[kCharFileSize], mask[kBlockCount];
    for (int i = 0; i < kCharFileSize; ++i) before[i] = charFile[i] = static_cast<uint8_t>(0xA5 ^ i);
    std::memset(mask, 0xEE, sizeof mask);
    int ref[4] = {-7, -7, -7, -7};
    const int result = QF_GenChar(image.data(), charFile, mask, &ref[0], &ref[1], &ref[2], &ref[3]);
    if (const char* e = CheckCharFile(result, before, charFile)) return e;
    if (result == 0) {
        for (uint8_t b : mask) if (b != 0xEE) return "failure wrote the mask";
        for (int r : ref) if (r != -7) return "failure wrote a reference integer";
    } else {
        for (int by = 0; by < kBlockRows; ++by)
            for (int bx = 0; bx < kBlockCols; ++bx) {
                const uint8_t b = mask[BlockIndex(bx, by)];
                if (b > 1 || (OnOuterRing(bx, by) && b != 1)) return "bad block mask";
            }
        for (int k = 0; k < 4; ++k) if (ref[k] != charFile[40 + k] * 2) return "reference integer is not byte * 2";
    }
    return CheckBitImage(image.data());
}

// Both orientation/period estimates on any image with any valid mask.
inline const char* FuzzFields(const uint8_t* data, size_t size) {
    ByteCycle in(data, size);
    BlockMaps m;
    ReadBlockMaps(in, &m);
    std::vector<uint8_t> image(kImageSize);
    ReadGreyImage(in, image.data());
    const std::vector<uint8_t> copy = image;
    OrientMap orient;
    PeriodMap period;
    std::memset(orient.data(), 0xCC, sizeof orient);
    std::memset(period.data(), 0xCC, sizeof period);
    EstimateFields(StageImage(image.data()), orient, period, m.blockMask);
    if (image != copy) return "the image was changed";
    for (int i = 0; i < kBlockCount; ++i) {
        if (orient[i] > 8) return "orientation code above 8";
        if (m.blockMask[i] == 1 && orient[i] != 0) return "orientation on a background block";
        if (period[i] > 2) return "period class above 2";
    }
    return nullptr;
}

// Both oriented filters and the binarisation on any image with valid maps. The
// plain and the AVX2 forms of each filter must agree byte for byte.
inline const char* FuzzFilters(const uint8_t* data, size_t size) {
    ByteCycle in(data, size);
    BlockMaps m;
    ReadBlockMaps(in, &m);
    std::vector<uint8_t> image(kImageSize);
    ReadGreyImage(in, image.data());
    const std::vector<uint8_t> input = image;
    std::vector<uint8_t> second = image;
    GaborFilter9x9_C(image.data(), m.orientMap);
    GaborFilter11x11_C(second.data(), m.orientMap, m.periodMap);
    for (int i = 0; i < kImageSize; ++i)
        if (m.orientMap[BlockIndex(i % kImageWidth / 8, i / kImageWidth / 8)] == 0 &&
            (image[i] != input[i] || second[i] != input[i]))
            return "a code-0 block was filtered";
#if defined(__x86_64__) || defined(__i386__)
    if (__builtin_cpu_supports("avx2")) {
        std::vector<uint8_t> fast = input;
        GaborFilter9x9_AVX2(fast.data(), m.orientMap);
        if (fast != image) return "9x9 filter: AVX2 form differs from the plain form";
        fast = input;
        GaborFilter11x11_AVX2(fast.data(), m.orientMap, m.periodMap);
        if (fast != second) return "11x11 filter: AVX2 form differs from the plain form";
    }
#endif
    BinarizeRidges(StageImage(second.data()), m.orientMap);
    return CheckBitImage(second.data());
}

// The reference-point search on any valid orientation field and mask.
inline const char* FuzzRefPoint(const uint8_t* data, size_t size) {
    ByteCycle in(data, size);
    BlockMaps m;
    ReadBlockMaps(in, &m);
    RefPoint ref;
    const int cores = FindRefPoint(m.orientMap, m.blockMask, m.centroidX, m.centroidY, &ref);
    if (cores < 0 || cores > 2) return "core count outside 0..2";
    for (int v : {ref.core1X, ref.core2X, ref.deltaX}) if (v < 0 || v >= kImageWidth) return "x outside the image";
    for (int v : {ref.core1Y, ref.core2Y, ref.deltaY}) if (v < 0 || v >= kImageHeight) return "y outside the image";
    return nullptr;
}

inline const char* FuzzFill(const uint8_t* data, size_t size) {
    ByteCycle in(data, size);
    std::vector<uint8_t> image(kImageSize);
    ReadBitImage(in, image.data());
    const std::vector<uint8_t> before = image;
    FillRidgeHoles(StageImage(image.data()));
    if (const char* e = CheckBitImage(image.data())) return e;
    for (int i = 0; i < kImageSize; ++i)
        if (image[i] < before[i]) return "a ridge pixel was cleared";
    return nullptr;
}

inline const char* FuzzThin(const uint8_t* data, size_t size) {
    ByteCycle in(data, size);
    std::vector<uint8_t> image(kImageSize);
    ReadBitImage(in, image.data());
    const std::vector<uint8_t> before = image;
    std::vector<uint8_t> plain = image;
    const int iterations = ThinRidges(StageImage(image.data()));
    if (iterations != ThinRidges_C(plain.data()))
        return "thinning: the fast form runs other iterations than the plain form";
    if (image != plain) return "thinning: the fast form differs from the plain form";
    if (const char* e = CheckBitImage(image.data())) return e;
    return CheckOnlyClears(before.data(), image.data());
}

// Every pixel of the image, the frame included: what a direct caller may pass.
inline void ReadWholeBitImage(ByteCycle& in, uint8_t* image) {
    for (int i = 0; i < kImageSize; i += 8) {
        const uint8_t bits = in.Next();
        for (int k = 0; k < 8; ++k) image[i + k] = bits >> k & 1;
    }
}

// The first byte chooses a skeleton inside the margin, as the pipeline makes, or ridge pixels
// anywhere, the frame included. Both forms must read only inside the image and agree.
inline const char* FuzzClean(const uint8_t* data, size_t size) {
    ByteCycle in(data, size);
    std::vector<uint8_t> image(kImageSize);
    const bool wholeFrame = in.Next() & 1;
    if (wholeFrame)
        ReadWholeBitImage(in, image.data());
    else
        ReadBitImage(in, image.data());
    const std::vector<uint8_t> before = image;
    std::vector<uint8_t> plain = image;
    CleanSkeleton(StageImage(image.data()));
    CleanSkeleton_C(plain.data());
    if (image != plain) return "clean-up: the fast form differs from the plain form";
    if (!wholeFrame)
        if (const char* e = CheckBitImage(image.data())) return e;
    return CheckOnlyClears(before.data(), image.data());
}

// Block maps first, then the 0/1 image; the reference points come from the maps.
inline const char* ExtractOn(ByteCycle& in, bool skeletonise) {
    BlockMaps m;
    ReadBlockMaps(in, &m);
    std::vector<uint8_t> image(kImageSize);
    ReadBitImage(in, image.data());
    if (skeletonise) {
        FillRidgeHoles(StageImage(image.data()));
        ThinRidges(StageImage(image.data()));
        CleanSkeleton(StageImage(image.data()));
    }
    RefPoint ref;
    FindRefPoint(m.orientMap, m.blockMask, m.centroidX, m.centroidY, &ref);
    const std::vector<uint8_t> skeleton = image;
    uint8_t charFile[kCharFileSize], before[kCharFileSize];
    for (int i = 0; i < kCharFileSize; ++i) before[i] = charFile[i] = static_cast<uint8_t>(0x3C ^ i);
    MinutiaeReport report;
    const int result = ExtractCharFile(ConstStageImage(image.data()), charFile, m.orientMap, m.blockMask, ref, &report);
    if (image != skeleton) return "the skeleton was changed";
    const MinutiaLists& l = report.lists;
    if (l.endingCandidateCount < 0 || l.endingCandidateCount > MAX_ENDING_CANDIDATES ||
        l.bifurcationCandidateCount < 0 || l.bifurcationCandidateCount >= MAX_BIFURCATION_CANDIDATES ||
        l.endingCount < 0 || l.endingCount > l.endingCandidateCount || l.bifurcationCount < 0 ||
        l.bifurcationCount > l.bifurcationCandidateCount || report.chosenCount < 0 ||
        report.chosenCount > MAX_CHAR_MINUTIAE)
        return "list count out of range";
    return CheckCharFile(result, before, charFile);
}

inline const char* FuzzExtract(const uint8_t* data, size_t size) {
    ByteCycle in(data, size);
    return ExtractOn(in, false);
}

// Hole filling, thinning and clean-up first, so the extraction sees real skeletons.
inline const char* FuzzSkeleton(const uint8_t* data, size_t size) {
    ByteCycle in(data, size);
    return ExtractOn(in, true);
}

inline const char* FuzzPgm(const uint8_t* data, size_t size) {
    io::GreyImage image;
    std::string error;
    if (!io::ParsePgm(data, size, &image, &error)) return error.empty() ? "failure without a reason" : nullptr;
    if (image.width <= 0 || image.height <= 0 || image.maxval <= 0 || image.maxval > 255)
        return "accepted a bad header";
    if (image.pixels.size() != static_cast<size_t>(image.width) * static_cast<size_t>(image.height))
        return "pixel count does not match the header";
    return nullptr;
}

// The character-file decoder on any 256 bytes.
inline const char* FuzzCharFile(const uint8_t* data, size_t size) {
    ByteCycle in(data, size);
    uint8_t bytes[kCharFileSize];
    for (uint8_t& b : bytes) b = in.Next();
    DecodedCharFile file;
    const bool ok = DecodeCharFile(bytes, &file);
    if (ok != (file.status == CharFileStatus::Ok)) return "result and status disagree";
    if (CharFileStatusText(file.status) == nullptr) return "status without a text";
    if (!ok) return file.minutiaCount == 0 ? nullptr : "minutiae decoded from an unusable file";
    if (file.minutiaCount != file.count || file.count < 5 || file.count > MAX_CHAR_MINUTIAE)
        return "minutia count out of range";
    for (int k = 0; k < file.minutiaCount; ++k) {
        const DecodedMinutia& mi = file.minutiae[k];
        if (mi.x < 0 || mi.x >= kImageWidth || mi.y < 0 || mi.y >= kImageHeight || mi.direction < 0 ||
            mi.direction > 360 || mi.quality < 0 || mi.quality > 15 || (mi.kind != 0 && mi.kind != 1))
            return "minutia field out of range";
    }
    if (file.core1X >= kImageWidth || file.core1Y >= kImageHeight || file.core2X >= kImageWidth ||
        file.core2Y >= kImageHeight)
        return "core outside the image";
    return nullptr;
}

// librevad's decoding and exports: a character file (256 bytes), then the export
// format and the output capacity (two bytes, high first).
inline const char* FuzzCApi(const uint8_t* data, size_t size) {
    ByteCycle in(data, size);
    uint8_t bytes[kCharFileSize];
    for (uint8_t& b : bytes) b = in.Next();
    const int format = in.Next() % 5;
    size_t capacity = static_cast<size_t>(in.Next()) << 8;
    capacity = std::min<size_t>(capacity | in.Next(), REVAD_EXPORT_MAX_BYTES);

    revad_template_info info;
    const int decoded = revad_decode(bytes, &info);
    if (decoded != 1 && decoded != 0 && decoded != REVAD_E_NOT_CHAR_FILE && decoded != REVAD_E_CORRUPT)
        return "revad_decode returned an unexpected code";
    if (decoded != 1 ? info.minutia_count != 0 : info.minutia_count < 1 || info.minutia_count > REVAD_MAX_MINUTIAE)
        return "decoded minutia count out of range";
    if (info.core_count < 0 || info.core_count > 2) return "decoded core count out of range";
    for (int k = 0; k < info.minutia_count; ++k) {
        const revad_minutia& m = info.minutiae[k];
        if (m.x >= kImageWidth || m.y >= kImageHeight || m.direction > 360) return "decoded minutia out of range";
    }
    for (int k = 0; k < info.core_count; ++k)
        if (info.cores[k].x >= kImageWidth || info.cores[k].y >= kImageHeight) return "decoded core outside the image";

    uint8_t out[REVAD_EXPORT_MAX_BYTES + 1];
    out[capacity] = 0xA5;
    size_t written = 0;
    const int exported = revad_export(bytes, format, out, capacity, &written);
    const bool known = format >= REVAD_FORMAT_ISO_19794_2 && format <= REVAD_FORMAT_XYT;
    if (!known) return exported == REVAD_E_FORMAT ? nullptr : "unknown format accepted";
    if (decoded != 1) return exported < 0 && written == 0 ? nullptr : "exported a file that is not a template";
    if (written == 0 || written > REVAD_EXPORT_MAX_BYTES) return "export length out of range";
    if (exported == REVAD_E_BUFFER_TOO_SMALL) return written > capacity ? nullptr : "refused a buffer that fits";
    if (exported != 0) return "revad_export failed on a template";
    if (written > capacity || out[capacity] != 0xA5) return "wrote past the capacity";
    if (revad_strerror(exported) == nullptr) return "code without a message";
    return nullptr;
}

#if __has_include("io/image_file.h")
#define REVAD_FUZZ_IMAGE_FILES 1
// The tool's image readers (PGM, PNG, BMP, JPEG, TIFF, chosen by content) and the
// framing that brings any decoded size to the pipeline's 256 x 288.
inline const char* FuzzImageFile(const uint8_t* data, size_t size) {
    double dpiX = 0, dpiY = 0;
    io::ReadHeaderDpi(data, size, &dpiX, &dpiY);
    io::LoadedImage image;
    std::string error;
    if (!io::DecodeImage("fuzz-input", data, size, &image, &error))
        return error.empty() ? "failure without a reason" : nullptr;
    const io::GreyImage& g = image.grey;
    if (g.width <= 0 || g.height <= 0 || g.width > io::kMaxImageSide || g.height > io::kMaxImageSide)
        return "accepted an image size outside the limits";
    if (g.pixels.size() != static_cast<size_t>(g.width) * static_cast<size_t>(g.height))
        return "pixel count does not match the size";
    auto frame = std::make_unique<io::PrintFrame>();
    if (!io::FramePrint(image, io::FrameOptions{}, frame.get(), &error) && error.empty())
        return "framing failed without a reason";
    return nullptr;
}
#endif

#if __has_include("template_formats.h")
#define REVAD_FUZZ_TEMPLATES 1
// The reader of character files given to `revad decode`: any size, any bytes.
inline const char* FuzzTemplate(const uint8_t* data, size_t size) {
    formats::CharTemplate t;
    std::string error;
    if (!formats::ReadCharTemplate(data, size, &t, &error)) return error.empty() ? "failure without a reason" : nullptr;
    if (size != static_cast<size_t>(kCharFileSize)) return "accepted a file of the wrong size";
    if (t.minutiae.size() > static_cast<size_t>(MAX_CHAR_MINUTIAE) || t.cores.size() > 2)
        return "more minutiae or cores than a file holds";
    return nullptr;
}
#endif

#if __has_include("match/matcher.h")
#define REVAD_FUZZ_MATCH 1
// What a parsed template promises, whatever bytes it came from.
inline const char* CheckParsedTemplate(const match::Template& t) {
    for (const match::Minutia& m : t.minutiae) {
        if (m.x < 0 || m.y < 0 || m.x >= t.width || m.y >= t.height) return "minutia outside the image";
        if (m.direction < 0 || m.direction >= 360) return "direction outside 0..359";
        if (m.quality < 0 || m.quality > 100) return "quality outside 0..100";
        if (static_cast<int>(m.kind) > 2) return "unknown minutia kind";
    }
    return nullptr;
}

// Every conversion of a parsed template either says why it cannot be made or
// reads back with every minutia, and converting that again changes nothing.
inline const char* CheckConversions(const match::Template& t) {
    for (const formats::ConvertTarget target : {formats::ConvertTarget::Iso, formats::ConvertTarget::Ansi,
                                              formats::ConvertTarget::Xyt}) {
        std::vector<uint8_t> once, twice;
        std::string error;
        if (!formats::ConvertTemplate(t, target, &once, &error)) {
            if (error.empty() || error.find('\n') != std::string::npos) return "conversion refused without a one-line reason";
            continue;
        }
        match::Template back;
        if (!match::ParseTemplate(once.data(), once.size(), &back, &error)) return "a conversion does not read back";
        if (back.minutiae.size() != t.minutiae.size()) return "a conversion lost minutiae";
        if (!formats::ConvertTemplate(back, target, &twice, &error) || twice != once)
            return "a conversion converted again changed";
    }
    return nullptr;
}

// Parses (as the format the bytes were shaped into, if any), prepares and
// compares the template with itself.
inline const char* ParseAndPrepare(const uint8_t* data, size_t size, const match::TemplateFormat* expected) {
    match::Template t;
    std::string error;
    if (!match::ParseTemplate(data, size, &t, &error))
        return error.empty() || error.find('\n') != std::string::npos ? "failure without a one-line reason" : nullptr;
    if (expected != nullptr && t.format != *expected) return "read as another format";
    if (const char* broken = CheckParsedTemplate(t)) return broken;
    if (const char* broken = CheckConversions(t)) return broken;
    const match::Prepared p = match::Prepare(t);
    const int self = match::Score(p, p);
    if (self < 0 || (t.Empty() && self != 0)) return "self score out of range";
    return nullptr;
}

// Any bytes, the format found by content.
inline const char* FuzzMatchTemplate(const uint8_t* data, size_t size) { return ParseAndPrepare(data, size, nullptr); }

// Bytes made into a character file: tag set, exactly 256 bytes.
inline const char* FuzzMatchCharFile(const uint8_t* data, size_t size) {
    std::vector<uint8_t> file(256);
    ByteCycle in(data, size);
    for (uint8_t& b : file) b = in.Next();
    file[0] = 0x03, file[1] = 0x01;
    const match::TemplateFormat format = match::TemplateFormat::CharFile;
    return ParseAndPrepare(file.data(), file.size(), &format);
}

// Bytes after a record header whose length field matches: ISO (4-byte length)
// or ANSI (2-byte length).
inline const char* FuzzRecord(const uint8_t* data, size_t size, bool iso) {
    std::vector<uint8_t> record = {'F', 'M', 'R', 0, ' ', '2', '0', 0};
    const size_t total = record.size() + (iso ? 4 : 2) + std::min<size_t>(size, 60000);
    if (iso) record.push_back(static_cast<uint8_t>(total >> 24)), record.push_back(static_cast<uint8_t>(total >> 16));
    record.push_back(static_cast<uint8_t>(total >> 8)), record.push_back(static_cast<uint8_t>(total));
    record.insert(record.end(), data, data + (total - record.size()));
    const match::TemplateFormat format = iso ? match::TemplateFormat::Iso : match::TemplateFormat::Ansi;
    return ParseAndPrepare(record.data(), record.size(), &format);
}
inline const char* FuzzMatchIso(const uint8_t* data, size_t size) { return FuzzRecord(data, size, true); }
inline const char* FuzzMatchAnsi(const uint8_t* data, size_t size) { return FuzzRecord(data, size, false); }

// Bytes made into .xyt text: each byte picks a digit, a sign or a separator.
inline const char* FuzzMatchXyt(const uint8_t* data, size_t size) {
    static constexpr char kAlphabet[] = "0123456789012345  \t\n\n-+\r";
    std::vector<uint8_t> text(size);
    for (size_t i = 0; i < size; ++i) text[i] = static_cast<uint8_t>(kAlphabet[data[i] % (sizeof kAlphabet - 1)]);
    const match::TemplateFormat format = match::TemplateFormat::Xyt;
    return ParseAndPrepare(text.data(), text.size(), &format);
}

// Two templates of any format, split where the first byte says: the score is
// symmetric, below both self scores, the same through a search, and its pairs
// are one to one.
inline const char* FuzzMatchCompare(const uint8_t* data, size_t size) {
    if (size < 1) return nullptr;
    const size_t split = (size - 1) * data[0] / 255;
    std::string error;
    const match::Prepared a = match::PrepareBytes(data + 1, split, &error);
    const match::Prepared b = match::PrepareBytes(data + 1 + split, size - 1 - split, &error);
    if (!a || !b) return nullptr;
    const int ab = match::Score(a, b);
    if (ab != match::Score(b, a)) return "score not symmetric";
    if (ab < 0 || ab > match::Score(a, a) || ab > match::Score(b, b)) return "score above a self score";
    const match::Comparison c = match::Compare(*a, *b);
    if (c.score != ab) return "Compare and Score disagree";
    // A search votes through an index of the probe's edges: the same scores.
    const std::vector<match::Candidate> found = match::Gallery({b, a}).Search(*a, 2, 1, 0);
    for (const match::Candidate& f : found)
        if (f.score != match::Score(a, f.index == 0 ? b : a)) return "search and Score disagree";
    if (found.size() != 2) return "search lost a gallery member";
    std::vector<uint8_t> usedA(1024), usedB(1024);
    for (const match::MinutiaPair& p : c.pairs) {
        if (p.a < 0 || p.b < 0 || p.a >= 1024 || p.b >= 1024) return "pair index out of range";
        if (usedA[static_cast<size_t>(p.a)]++ || usedB[static_cast<size_t>(p.b)]++) return "minutia paired twice";
    }
    return nullptr;
}
#endif

#if __has_include("match/gallery_file.h")
#define REVAD_FUZZ_GALLERY_FILE 1
// Gallery file bytes through the reader: a refusal on one line; a file read
// writes back to the same bytes, and its templates compare without faults.
inline const char* FuzzGalleryFile(const uint8_t* data, size_t size) {
    std::vector<match::GalleryEntry> entries;
    std::string error;
    if (!match::ParseGalleryFile(data, size, &entries, &error))
        return error.empty() ? "failure without a reason"
                             : error.find('\n') == std::string::npos ? nullptr : "a reason of more than one line";
    // A file of the version written comes back byte for byte; an older one is
    // written in that version, which must itself come back.
    const std::vector<uint8_t> written = match::GalleryFileBytes(entries);
    const uint32_t version = uint32_t(data[8]) | uint32_t(data[9]) << 8 | uint32_t(data[10]) << 16 | uint32_t(data[11]) << 24;
    if (version == match::kGalleryFileVersion) {
        if (written != std::vector<uint8_t>(data, data + size)) return "written back differently";
    } else {
        std::vector<match::GalleryEntry> again;
        if (!match::ParseGalleryFile(written.data(), written.size(), &again, &error) ||
            match::GalleryFileBytes(again) != written)
            return "written back differently";
    }
    for (size_t i = 0; i < entries.size() && i < 4; ++i) {
        const match::Prepared& a = entries[i].prepared;
        const match::Prepared& b = entries[(i + 1) % entries.size()].prepared;
        if (match::Score(a, b) != match::Score(b, a)) return "score not symmetric";
        (void)match::Compare(*a, *b);
        (void)match::Gallery({a, b}).Search(*a, 2, 1, 0);
    }
    return nullptr;
}
#endif

// What is wrong with the reason a decoder gave for refusing its input, if anything:
// a refusal must say why, on one line.
inline const char* RefusalFault(const std::string& error) {
    if (error.empty()) return "failure without a reason";
    return error.find('\n') == std::string::npos ? nullptr : "a reason of more than one line";
}

#if __has_include("io/wsq_decoder.h")
#define REVAD_FUZZ_WSQ 1
// The WSQ decoder on any bytes. Sides stop at 1024 here so that every run stays
// quick; the size check itself is the same at any limit.
inline const char* FuzzWsq(const uint8_t* data, size_t size) {
    constexpr int kSide = 1024;
    io::WsqImage image;
    std::string error;
    if (!io::DecodeWsq(data, size, kSide, &image, &error)) {
        return RefusalFault(error);
    }
    if (image.width < io::kMinWsqSide || image.height < io::kMinWsqSide || image.width > kSide ||
        image.height > kSide)
        return "accepted a size outside the limits";
    if (image.pixels.size() != static_cast<size_t>(image.width) * static_cast<size_t>(image.height))
        return "pixel count does not match the size";
    return nullptr;
}
#endif

#if __has_include("io/wsq_decoder.h") && __has_include("wsq/wsq_encoder.h")
#define REVAD_FUZZ_WSQ_ENCODE 1
// librevad's WSQ encoder on small images of any content, some too narrow to
// encode: the decoder takes every file it writes, at the size and resolution
// given, the same pixels give the same bytes again, and a flat image comes
// back exactly. Bytes 0 to 3 choose the width, height, rate and resolution;
// the pixels repeat the rest.
inline const char* FuzzWsqEncode(const uint8_t* data, size_t size) {
    ByteCycle in(data, size);
    const int width = 120 + in.Next() % 80, height = 120 + in.Next() % 80;
    const double bitrate = (in.Next() + 1) / 32.0;
    const int ppi = in.Next() * 4;
    std::vector<uint8_t> pixels(static_cast<size_t>(width) * static_cast<size_t>(height));
    for (uint8_t& p : pixels) p = in.Next();
    unsigned char* out = nullptr;
    size_t length = 0;
    const int code = revad_image_encode_wsq(pixels.data(), width, height, ppi, bitrate, &out, &length);
    const bool fits = width >= wsq::kMinEncodeSide && height >= wsq::kMinEncodeSide;
    if (!fits) return code == REVAD_E_ARGUMENT && out == nullptr && length == 0 ? nullptr : "a small image not refused";
    if (code != 0 || out == nullptr) return "an image not encoded";
    const std::vector<uint8_t> bytes(out, out + length);
    revad_wsq_free(out);
    io::WsqImage image;
    std::string error;
    if (!io::DecodeWsq(bytes.data(), bytes.size(), 1024, &image, &error)) return "the decoder refused a file";
    if (image.width != width || image.height != height) return "decoded at another size";
    if (image.ppi != ppi) return "decoded with another resolution";
    if (std::all_of(pixels.begin(), pixels.end(), [&](uint8_t p) { return p == pixels[0]; }) &&
        image.pixels != pixels)
        return "a flat image changed";
    std::vector<uint8_t> again;
    if (!wsq::EncodeWsq(pixels.data(), width, height, ppi, bitrate, &again, &error) || again != bytes)
        return "the same image gave other bytes";
    return nullptr;
}
#endif

#if __has_include("io/nist_file.h")
#define REVAD_FUZZ_NIST 1
// Transactions on any bytes: the walk over their records and the decoding of the
// image found. Sides stop at 1024 here so that every run stays quick.
inline const char* FuzzNist(const uint8_t* data, size_t size) {
    constexpr int kSide = 1024;
    io::NistImageRecord record;
    std::string error;
    if (io::FindNistImage(data, size, &record, &error) &&
        (record.data < data || record.size > size || record.data + record.size > data + size))
        return "image data outside the file";
    std::vector<io::NistMinutiae> minutiae;
    if (!io::ReadNistMinutiae(data, size, &minutiae, &error)) {
        if (const char* fault = RefusalFault(error)) return fault;
        if (!minutiae.empty()) return "minutiae kept from a refused transaction";
    }
    io::LoadedImage image;
    if (!io::DecodeNist(data, size, kSide, &image, &error)) {
        return RefusalFault(error);
    }
    const io::GreyImage& g = image.grey;
    if (g.width <= 0 || g.height <= 0 || g.width > io::kMaxImageSide || g.height > io::kMaxImageSide)
        return "accepted a size outside the limits";
    if (g.pixels.size() != static_cast<size_t>(g.width) * static_cast<size_t>(g.height))
        return "pixel count does not match the size";
    return nullptr;
}
#endif

#if __has_include("batch/nist_writer.h") && __has_include("io/wsq_decoder.h") && __has_include("match/matcher.h")
#define REVAD_FUZZ_NIST_WRITE 1
// Transactions written from a small image of any content, in PNG or WSQ, and a
// drawn template: the reader takes every file written (WSQ refuses images too
// narrow for it, with a reason), finds the image at its size and resolution (PNG:
// the same pixels) and gives back the minutiae of the template's INCITS 378
// record. Bytes 0 to 3 choose the size, the encoding and the minutia count; then
// 6 bytes a minutia; the pixels repeat the rest.
inline const char* FuzzNistWrite(const uint8_t* data, size_t size) {
    ByteCycle in(data, size);
    tooling::TransactionPrint print;
    print.width = 100 + in.Next() % 100;
    print.height = 100 + in.Next() % 100;
    tooling::TransactionHeader header;
    header.date = "20260101";
    header.png = (in.Next() & 1) != 0;
    formats::CharTemplate drawn;
    drawn.imageScore = 60;
    for (int k = in.Next() % 12; k > 0; --k) {
        formats::TemplateMinutia m;
        m.x = in.Next();
        m.y = (in.Next() * 288) / 256;
        m.direction = (in.Next() << 8 | in.Next()) % 361;
        m.quality = in.Next() % 16;
        m.kind = in.Next() & 1;
        // A template repeats no minutia (the matcher refuses repeats); short inputs cycle and would.
        const bool repeat = std::any_of(drawn.minutiae.begin(), drawn.minutiae.end(), [&](const auto& d) {
            // Within one of the record's 2-degree angle units counts as the same direction.
            return d.x == m.x && d.y == m.y && std::abs(int(d.direction) - int(m.direction)) <= 2;
        });
        if (!repeat) drawn.minutiae.push_back(m);
    }
    print.minutiae = formats::AnsiRecord(drawn);
    std::vector<uint8_t> pixels(static_cast<size_t>(print.width) * static_cast<size_t>(print.height));
    for (uint8_t& p : pixels) p = in.Next();
    print.pixels = pixels.data();
    std::vector<uint8_t> file;
    std::string error;
    const bool written = tooling::WriteTransaction({print}, header, &file, &error);
    const bool fits = header.png || (print.width >= wsq::kMinEncodeSide && print.height >= wsq::kMinEncodeSide);
    if (!fits) return !written && file.empty() && !RefusalFault(error) ? nullptr : "a narrow image not refused";
    if (!written) return "a transaction not written";
    io::LoadedImage image;
    if (!io::DecodeNist(file.data(), file.size(), 1024, &image, &error)) return "the reader refused a transaction";
    if (image.grey.width != print.width || image.grey.height != print.height) return "read at another size";
    if (image.headerDpiX != 500 || image.headerDpiY != 500) return "read at another resolution";
    if (header.png && image.grey.pixels != pixels) return "PNG pixels changed";
    std::vector<io::NistMinutiae> minutiae;
    if (!io::ReadNistMinutiae(file.data(), file.size(), &minutiae, &error) || minutiae.size() != 1)
        return "the minutiae record not read back";
    match::Template got, want;
    if (!match::ParseTemplate(minutiae[0].record.data(), minutiae[0].record.size(), &got, &error) ||
        !match::ParseTemplate(print.minutiae.data(), print.minutiae.size(), &want, &error))
        return "a minutiae record the matcher refuses";
    if (got.minutiae.size() != want.minutiae.size()) return "minutiae lost";
    for (size_t k = 0; k < got.minutiae.size(); ++k) {
        const match::Minutia &g = got.minutiae[k], &w = want.minutiae[k];
        if (g.x != w.x || g.y != w.y || g.direction != w.direction || g.kind != w.kind || g.quality != w.quality)
            return "a minutia changed";
    }
    return nullptr;
}
#endif

#ifdef REVAD_FUZZ_MATCH
// librevad's matcher: two templates of any format, split where the first byte
// says, through the handles, compared and searched as a gallery of three.
inline const char* FuzzCApiMatch(const uint8_t* data, size_t size) {
    if (size < 1) return nullptr;
    const size_t split = (size - 1) * data[0] / 255;
    revad_template* t[2] = {};
    const char* broken = nullptr;
    for (int i = 0; i < 2 && broken == nullptr; ++i) {
        int error = 1;
        t[i] = i == 0 ? revad_template_new(data + 1, split, &error)
                      : revad_template_new(data + 1 + split, size - 1 - split, &error);
        if ((t[i] == nullptr) != (error != 0)) broken = "handle and error code disagree";
        else if (t[i] == nullptr && error != REVAD_E_TEMPLATE) broken = "unexpected error code";
        else if (t[i] != nullptr && (revad_template_format(t[i]) < REVAD_FORMAT_CHAR_FILE ||
                                     revad_template_format(t[i]) > REVAD_FORMAT_XYT))
            broken = "format code out of range";
    }
    if (broken == nullptr && t[0] != nullptr && t[1] != nullptr) {
        int ab = -1, ba = -1, aa = -1, bb = -1;
        revad_match(t[0], t[1], &ab);
        revad_match(t[1], t[0], &ba);
        revad_match(t[0], t[0], &aa);
        revad_match(t[1], t[1], &bb);
        if (ab != ba) broken = "score not symmetric";
        else if (ab < 0 || ab > aa || ab > bb) broken = "score out of range";
        revad_gallery* g = revad_gallery_new();
        revad_gallery_add(g, t[0]);
        revad_gallery_add(g, t[1]);
        revad_gallery_add(g, t[0]);
        int indices[3] = {-1, -1, -1}, scores[3] = {-1, -1, -1}, count = 0;
        const int code = revad_gallery_search(g, t[1], 3, 0, 1, indices, scores, &count);
        if (broken == nullptr && (code != 0 || count != 3)) broken = "gallery search lost candidates";
        if (broken == nullptr && (scores[0] < scores[1] || scores[1] < scores[2])) broken = "candidates out of order";
        if (broken == nullptr && indices[0] + indices[1] + indices[2] != 3) broken = "candidate indices wrong";
        for (int r = 0; r < 3 && broken == nullptr; ++r)
            if (scores[r] != (indices[r] == 1 ? bb : ab)) broken = "gallery score differs";
        revad_gallery_free(g);
    }
    revad_template_free(t[0]);
    revad_template_free(t[1]);
    return broken;
}
#endif

struct Target {
    const char* name;
    const char* (*run)(const uint8_t*, size_t);
};

inline constexpr Target kTargets[] = {
    {"pipeline", FuzzPipeline}, {"fields", FuzzFields}, {"filters", FuzzFilters}, {"refpoint", FuzzRefPoint},
    {"fill", FuzzFill},         {"thin", FuzzThin},     {"clean", FuzzClean},     {"extract", FuzzExtract},
    {"skeleton", FuzzSkeleton}, {"pgm", FuzzPgm},       {"charfile", FuzzCharFile}, {"capi", FuzzCApi},
#ifdef REVAD_FUZZ_IMAGE_FILES
    {"imagefile", FuzzImageFile},
#endif
#ifdef REVAD_FUZZ_TEMPLATES
    {"template", FuzzTemplate},
#endif
#ifdef REVAD_FUZZ_MATCH
    {"matchtemplate", FuzzMatchTemplate}, {"matchcharfile", FuzzMatchCharFile}, {"matchiso", FuzzMatchIso},
    {"matchansi", FuzzMatchAnsi},         {"matchxyt", FuzzMatchXyt},           {"matchcompare", FuzzMatchCompare},
#endif
#ifdef REVAD_FUZZ_WSQ
    {"wsq", FuzzWsq},
#endif
#ifdef REVAD_FUZZ_NIST
    {"nist", FuzzNist},
#endif
#ifdef REVAD_FUZZ_WSQ_ENCODE
    {"wsqencode", FuzzWsqEncode},
#endif
#ifdef REVAD_FUZZ_NIST_WRITE
    {"nistwrite", FuzzNistWrite},
#endif
#ifdef REVAD_FUZZ_MATCH
    {"capimatch", FuzzCApiMatch},
#endif
#ifdef REVAD_FUZZ_GALLERY_FILE
    {"galleryfile", FuzzGalleryFile},
#endif
};

}  // namespace revad::fuzz
