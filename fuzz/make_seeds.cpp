// Writes the seeds of every fuzz target into OUT/<target>/: extreme images, the
// synthetic sample print, and inputs made from a handful of real prints and their
// stage dumps when a data folder is given (the full corpus, or the test vectors of
// tests/data, which have the same layout). The kept corpora of fuzz/corpus/ are
// these seeds and what campaigns found, minimised.
#include <algorithm>
#include <array>
#include <initializer_list>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "extreme_images.h"
#include "fuzz_targets.h"
#include "io/pgm.h"
#include "report/sample_print.h"
#if __has_include("io/nist_file.h")
#include "report/canvas.h"
#include "../tests/support/nist_transaction.h"
#endif

namespace fs = std::filesystem;
using namespace revad;
using namespace revad::fuzz;

namespace {

std::string g_out;
int g_written = 0;

// Creates OUT/target on every call, since create_directories leaves an existing folder alone, then
// writes the bytes. Any failure to open or to write every byte ends the program with status 1, so
// a run either writes every seed or stops at the first failure.
void Write(const std::string& target, const std::string& name, const std::vector<uint8_t>& bytes) {
    const fs::path dir = fs::path(g_out) / target;
    fs::create_directories(dir);
    std::FILE* f = std::fopen((dir / name).c_str(), "wb");
    if (f == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) {
        std::fprintf(stderr, "cannot write %s\n", (dir / name).c_str());
        std::exit(1);
    }
    std::fclose(f);
    ++g_written;
}

// Returns the PGM's pixels, or an empty vector when the read fails. Callers compare the size with
// kImageSize or kBlockCount, so a missing or unreadable file is skipped instead of used.
std::vector<uint8_t> Load(const fs::path& path) {
    io::GreyImage img;
    std::string error;
    if (!io::ReadPgm(path.string(), &img, &error)) return {};
    return img.pixels;
}

// The bit packing that ReadBitImage undoes.
std::vector<uint8_t> PackBits(const std::vector<uint8_t>& image) {
    // The window x 8..247, y 8..279 is 240 × 272 = 65280 pixels, exactly 8160 bytes, so no partial
    // byte is left over. Bit n of each byte holds the low bit of the nth pixel, least significant
    // bit first.
    std::vector<uint8_t> out;
    int n = 0;
    uint8_t acc = 0;
    for (int y = 8; y <= 279; ++y)
        for (int x = 8; x <= 247; ++x) {
            acc |= static_cast<uint8_t>((image[PixelIndex(x, y)] & 1) << n);
            if (++n == 8) {
                out.push_back(acc);
                acc = 0;
                n = 0;
            }
        }
    return out;
}

std::vector<uint8_t> EncodeMaps(const std::vector<uint8_t>& mask, const std::vector<uint8_t>& orient,
                                const std::vector<uint8_t>& period) {
    // One encoded byte per block; mask, orient and period must each hold at least kBlockCount
    // entries.
    std::vector<uint8_t> out(kBlockCount);
    for (int i = 0; i < kBlockCount; ++i) out[i] = EncodeBlock(mask[i], orient[i], period[i]);
    return out;
}

// a is taken by value, so the caller's vector is untouched and the joined result is returned in
// its place.
std::vector<uint8_t> Concat(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Maps with a foreground everywhere inside a ring of background, one code.
std::vector<uint8_t> UniformMaps(int code, int period) {
    // Every block gets the same period, and mask is 1 on the ring and 0 inside it.
    std::vector<uint8_t> mask(kBlockCount), orient(kBlockCount), per(kBlockCount, static_cast<uint8_t>(period));
    for (int by = 0; by < kBlockRows; ++by)
        for (int bx = 0; bx < kBlockCols; ++bx) {
            // The ring is two blocks wide on every side: columns 0, 1, kBlockCols-2 and
            // kBlockCols-1, and the same for rows.
            const bool ring = bx < 2 || by < 2 || bx > kBlockCols - 3 || by > kBlockRows - 3;
            mask[BlockIndex(bx, by)] = ring;
            orient[BlockIndex(bx, by)] = static_cast<uint8_t>(ring ? 0 : code);
        }
    return EncodeMaps(mask, orient, per);
}

// big puts the most significant byte first, as PNG chunk fields need; otherwise least first, as
// BMP fields and deflate stored-block lengths need. Put32 follows the same rule.
void Put16(std::vector<uint8_t>& v, uint32_t x, bool big) {
    if (big) v.insert(v.end(), {uint8_t(x >> 8), uint8_t(x)});
    else v.insert(v.end(), {uint8_t(x), uint8_t(x >> 8)});
}
void Put32(std::vector<uint8_t>& v, uint32_t x, bool big) {
    if (big) v.insert(v.end(), {uint8_t(x >> 24), uint8_t(x >> 16), uint8_t(x >> 8), uint8_t(x)});
    else v.insert(v.end(), {uint8_t(x), uint8_t(x >> 8), uint8_t(x >> 16), uint8_t(x >> 24)});
}

// An 8-bit grey BMP with its palette, rows bottom up and padded to 4 bytes.
std::vector<uint8_t> Bmp(int w, int h, const std::vector<uint8_t>& px) {
    // Rows are padded to a multiple of 4 bytes: a width of 7 gives a stride of 8.
    const int stride = (w + 3) / 4 * 4;
    std::vector<uint8_t> v = {'B', 'M'};
    // The file size is the 14-byte file header, the 40-byte info header, a 1024-byte palette (256
    // entries of 4 bytes) and the padded rows. For 7 × 5 this is 1078 + 40 = 1118, and 1078 is
    // also the pixel data offset written next.
    Put32(v, 14 + 40 + 1024 + stride * h, false);
    Put32(v, 0, false);
    Put32(v, 14 + 40 + 1024, false);
    // A positive height marks rows stored bottom up, which the row loop below matches.
    for (uint32_t x : {40u, uint32_t(w), uint32_t(h)}) Put32(v, x, false);
    Put16(v, 1, false);
    Put16(v, 8, false);
    // No compression, the pixel byte count, 19685 pixels per metre (500 dpi) on both axes, and 256
    // palette colours used.
    for (uint32_t x : {0u, uint32_t(stride * h), 19685u, 19685u, 256u, 0u}) Put32(v, x, false);
    // The palette maps each index to the same grey, so pixel values are stored as they are.
    for (int i = 0; i < 256; ++i) v.insert(v.end(), {uint8_t(i), uint8_t(i), uint8_t(i), 0});
    for (int y = h - 1; y >= 0; --y) {
        v.insert(v.end(), px.begin() + y * w, px.begin() + (y + 1) * w);
        v.insert(v.end(), stride - w, 0);
    }
    return v;
}

uint32_t Crc32(const uint8_t* p, size_t n) {
    // The usual reflected CRC-32 (polynomial 0xEDB88320, with initial and final inversion), which
    // PNG chunks carry.
    uint32_t c = 0xFFFFFFFFu;
    for (size_t i = 0; i < n; ++i) {
        c ^= p[i];
        for (int k = 0; k < 8; ++k) c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    }
    return ~c;
}

// An 8-bit grey PNG whose zlib stream uses stored blocks only, with a pHYs of 500 dpi.
std::vector<uint8_t> Png(int w, int h, const std::vector<uint8_t>& px) {
    std::vector<uint8_t> v = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    // A chunk's length counts only the body, while its CRC covers the four type bytes and the
    // body.
    auto chunk = [&](const char* type, const std::vector<uint8_t>& body) {
        Put32(v, uint32_t(body.size()), true);
        std::vector<uint8_t> typed(type, type + 4);
        typed.insert(typed.end(), body.begin(), body.end());
        v.insert(v.end(), typed.begin(), typed.end());
        Put32(v, Crc32(typed.data(), typed.size()), true);
    };
    std::vector<uint8_t> ihdr;
    Put32(ihdr, w, true);
    Put32(ihdr, h, true);
    // Bit depth 8, colour type 0 (grey), default compression and filter methods, no interlace.
    ihdr.insert(ihdr.end(), {8, 0, 0, 0, 0});
    chunk("IHDR", ihdr);
    std::vector<uint8_t> phys;
    // 19685 pixels per metre on each axis, with unit byte 1 (metre), is 500 dpi.
    Put32(phys, 19685, true);
    Put32(phys, 19685, true);
    phys.push_back(1);
    chunk("pHYs", phys);
    std::vector<uint8_t> raw;
    for (int y = 0; y < h; ++y) {
        // Each scanline starts with filter type 0, so raw is h × (w + 1) bytes: 40 for 7 × 5, and
        // 74016 for 256 × 288.
        raw.push_back(0);
        raw.insert(raw.end(), px.begin() + y * w, px.begin() + (y + 1) * w);
    }
    // zlib header 0x78 0x01. The Adler-32 of the uncompressed rows is computed first and appended
    // big endian after the blocks.
    std::vector<uint8_t> z = {0x78, 0x01};
    uint32_t a = 1, b = 0;
    for (uint8_t c : raw) {
        a = (a + c) % 65521;
        b = (b + a) % 65521;
    }
    // A stored deflate block holds at most 65535 bytes, so 74016 raw bytes become blocks of 65535
    // and 8481. Only the last block sets the final bit, and each length is followed by its one's
    // complement.
    for (size_t pos = 0; pos < raw.size();) {
        const size_t n = std::min<size_t>(65535, raw.size() - pos);
        z.push_back(pos + n == raw.size() ? 1 : 0);
        Put16(z, uint32_t(n), false);
        Put16(z, uint32_t(~n & 0xFFFF), false);
        z.insert(z.end(), raw.begin() + pos, raw.begin() + pos + n);
        pos += n;
    }
    Put32(z, b << 16 | a, true);
    chunk("IDAT", z);
    chunk("IEND", {});
    return v;
}

#ifdef REVAD_FUZZ_MATCH
// One template as a start input of every matcher target.
void MatchSeeds(const std::string& name, const std::vector<uint8_t>& charFile) {
    formats::CharTemplate t;
    std::string error;
    // The raw file seeds the charfile target, and the template target with a .bin suffix, before
    // any parsing. A file that ReadCharTemplate rejects therefore still gets these two seeds.
    Write("matchcharfile", name, charFile);
    Write("matchtemplate", name + ".bin", charFile);
    // The seeds derived below need a parsed template; on failure only the two raw seeds remain.
    if (!formats::ReadCharTemplate(charFile.data(), charFile.size(), &t, &error)) return;
    const std::vector<uint8_t> iso = formats::IsoRecord(t), ansi = formats::AnsiRecord(t);
    const std::string xyt = formats::TemplateXyt(t);
    // The iso and ansi targets get the records without their first 12 and 10 bytes, while the
    // template target gets the whole records.
    Write("matchiso", name, std::vector<uint8_t>(iso.begin() + 12, iso.end()));
    Write("matchansi", name, std::vector<uint8_t>(ansi.begin() + 10, ansi.end()));
    Write("matchtemplate", name + ".iso", iso);
    Write("matchtemplate", name + ".ansi", ansi);
    Write("matchtemplate", name + ".xyt", std::vector<uint8_t>(xyt.begin(), xyt.end()));
    // The xyt target reads each byte as an index into its alphabet.
    static constexpr char kAlphabet[] = "0123456789012345  \t\n\n-+\r";
    std::vector<uint8_t> indices;
    // find returns the first position, so each digit maps to 0..9 and '\n' to its first slot. A
    // character missing from the alphabet gives npos, which the cast turns into 0xFF.
    for (char c : xyt) indices.push_back(static_cast<uint8_t>(std::string(kAlphabet).find(c)));
    Write("matchxyt", name, indices);
    // The self pair is a lead byte of 128 followed by the file twice, two equal halves.
    std::vector<uint8_t> pair = {128};
    pair.insert(pair.end(), charFile.begin(), charFile.end());
    pair.insert(pair.end(), charFile.begin(), charFile.end());
    Write("matchcompare", name + "-self", pair);
    Write("capimatch", name + "-self", pair);
    // This lead byte is 255 scaled by the character file's share of the 256 + iso.size() bytes
    // that follow. With a 128-byte record it is 65280 / 384 = 170.
    pair = {static_cast<uint8_t>(255 * 256 / (256 + iso.size()))};
    pair.insert(pair.end(), charFile.begin(), charFile.end());
    pair.insert(pair.end(), iso.begin(), iso.end());
    Write("matchcompare", name + "-iso", pair);
    Write("capimatch", name + "-iso", pair);
#ifdef REVAD_FUZZ_GALLERY_FILE
    std::vector<match::GalleryEntry> entries(2);
    // Each entry is prepared from its own bytes, and the galleryfile seed is written only when
    // both preparations succeed.
    entries[0] = {name + "_1", name, charFile, match::PrepareBytes(charFile.data(), charFile.size(), &error)};
    entries[1] = {name + "_2", name, iso, match::PrepareBytes(iso.data(), iso.size(), &error)};
    if (entries[0].prepared && entries[1].prepared) Write("galleryfile", name, match::GalleryFileBytes(entries));
#endif
}
#endif

void SyntheticSeeds() {
    // Every extreme image seeds the pipeline target whole; every fourth also feeds fields and
    // filters below.
    const auto extremes = ExtremeImages();
    for (const auto& e : extremes) Write("pipeline", e.name, e.pixels);
    // Seeds 1..3 give three sample prints. Fields gets codes 2..4 at period 1, and filters gets
    // codes 4..6 with periods seed % 3: 1, 2, 0.
    for (uint32_t seed = 1; seed <= 3; ++seed) {
        std::vector<uint8_t> img(kImageSize);
        tooling::MakeSamplePrint(img.data(), seed);
        Write("pipeline", "sample-" + std::to_string(seed), img);
        Write("fields", "sample-" + std::to_string(seed), Concat(UniformMaps(1 + seed, 1), img));
        Write("filters", "sample-" + std::to_string(seed), Concat(UniformMaps(3 + seed, seed % 3), img));
    }
    for (int code = 1; code <= 8; ++code) Write("refpoint", "uniform-" + std::to_string(code), UniformMaps(code, 1));
    // A whirl of codes around the centre: a core for the search to find.
    std::vector<uint8_t> whirl = UniformMaps(1, 1);
    for (int by = 2; by < kBlockRows - 2; ++by)
        for (int bx = 2; bx < kBlockCols - 2; ++bx) {
            // q numbers the quadrants 0..3, split at block column 16 and row 18. The code 1 + (2q
            // + bx + by) % 8 stays in 1..8, so bx = by = 2 in quadrant 0 gives 5, and it steps by
            // one per block along each axis. These raw codes replace the inner bytes that
            // UniformMaps encoded; the ring keeps its encoded bytes.
            const int q = (bx < 16 ? 0 : 1) + (by < 18 ? 0 : 2);
            whirl[BlockIndex(bx, by)] = static_cast<uint8_t>(1 + (q * 2 + bx + by) % 8);
        }
    Write("refpoint", "whirl", whirl);
    for (size_t i = 0; i < extremes.size(); i += 4) {
        Write("fields", extremes[i].name, Concat(UniformMaps(1, 1), extremes[i].pixels));
        Write("filters", extremes[i].name, Concat(UniformMaps(5, 2), extremes[i].pixels));
    }
    // 0/1 images: empty, full, fine and coarse textures, and dense short pieces.
    const std::vector<std::pair<std::string, uint8_t>> fills = {
        {"zeros", 0x00}, {"ones", 0xFF}, {"alternate", 0x55}, {"pairs", 0x33}, {"sparse", 0x01}, {"dashes", 0x0F}};
    for (const auto& [name, byte] : fills) {
        // Each fill is kBlockCount copies of one byte, written as it is to the fill, thin and
        // clean targets, and after maps to extract and skeleton.
        const std::vector<uint8_t> bits(kBlockCount, byte);
        for (const char* t : {"fill", "thin", "clean"}) Write(t, name, bits);
        Write("extract", name, Concat(UniformMaps(3, 1), bits));
        Write("skeleton", name, Concat(UniformMaps(5, 1), bits));
    }
    // Combs: every tooth makes one bifurcation and one ending, so four combs pass
    // the 199-bifurcation cap and five pass 299 endings.
    for (int combs : {4, 5}) {
        std::vector<uint8_t> img(kImageSize, 0);
        for (int c = 0; c < combs; ++c) {
            // Each comb is a bar along y = 20 + 50c from x 10 to 245, with 58 three-pixel teeth at
            // x = 12, 16, ..., 242. Four combs give 232 teeth, over 199. Five give 5 × (58 + 2 bar
            // ends) = 300 ends, over 299. The last comb's teeth reach y = 223, inside the image.
            const int y = 20 + 50 * c;
            for (int x = 10; x <= 245; ++x) img[PixelIndex(x, y)] = 1;
            for (int x = 12; x <= 242; x += 4)
                for (int k = 1; k <= 3; ++k) img[PixelIndex(x, y + k)] = 1;
        }
        Write("extract", "combs-" + std::to_string(combs), Concat(UniformMaps(1, 1), PackBits(img)));
        Write("skeleton", "combs-" + std::to_string(combs), Concat(UniformMaps(1, 1), PackBits(img)));
    }
    // Character files: empty, failed, the smallest and an over-full template.
    for (int count : {0, 5, 50, 51, 255}) {
        // The file starts with tag bytes 0x03 0x01 and holds the count at byte 3. All fifty
        // entries at byte 56 + 4k get k + 8 whatever the count, so count 0 is a failed extraction
        // with data behind it, and 51 and 255 exceed REVAD_MAX_MINUTIAE.
        std::vector<uint8_t> file(kCharFileSize, 0);
        file[0] = 0x03;
        file[1] = 0x01;
        file[3] = static_cast<uint8_t>(count);
        for (int k = 0; k < 50; ++k) file[56 + 4 * k] = static_cast<uint8_t>(k + 8);
        Write("charfile", "count-" + std::to_string(count), file);
        // The appended bytes 1, 2 and 3 equal the REVAD_FORMAT_* export codes; the trailing 0x04
        // 0x00 are passed as given.
        for (uint8_t format : {1, 2, 3}) Write("capi", "count-" + std::to_string(count) + "-" + std::to_string(format),
                                               Concat(file, {format, 0x04, 0x00}));
    }
    // Every byte is 0xFF, so bytes 0..1 are not the 0x0301 tag.
    Write("charfile", "bad-tag", std::vector<uint8_t>(kCharFileSize, 0xFF));
    // Image files of each container, small and at the pipeline's size.
    {
        // The lambda is called at once, so the const print is built a single time.
        const auto print = [] {
            std::vector<uint8_t> img(kImageSize);
            tooling::MakeSamplePrint(img.data(), 1);
            return img;
        }();
        std::vector<uint8_t> small(7 * 5);
        // i × 37 wraps modulo 256, giving 0, 37, 74, ... as varied greys.
        for (size_t i = 0; i < small.size(); ++i) small[i] = static_cast<uint8_t>(i * 37);
        Write("imagefile", "small.bmp", Bmp(7, 5, small));
        Write("imagefile", "small.png", Png(7, 5, small));
        Write("imagefile", "print.png", Png(kImageWidth, kImageHeight, print));
        Write("imagefile", "print.bmp", Bmp(kImageWidth, kImageHeight, print));
        auto text = [](const std::string& t) { return std::vector<uint8_t>(t.begin(), t.end()); };
        Write("imagefile", "small.pgm", Concat(text("P5\n7 5\n255\n"), small));
        // A 2 x 2 grey TIFF, little-endian, one uncompressed strip after its directory.
        std::vector<uint8_t> tiff = {'I', 'I', 42, 0, 8, 0, 0, 0, 8, 0};
        // The IFD sits at offset 8 with 8 entries of 12 bytes each: tag, type (3 SHORT, 4 LONG),
        // count 1, and the value in the low bytes. The strip offset 110 is 8 + 2 + 96 + 4: header,
        // entry count, entries and next-IFD pointer.
        for (const auto& [tag, type, value] : std::initializer_list<std::array<uint16_t, 3>>{
                 {256, 3, 2}, {257, 3, 2}, {258, 3, 8}, {259, 3, 1}, {262, 3, 1}, {273, 4, 110}, {278, 3, 2},
                 {279, 4, 4}})
            tiff.insert(tiff.end(), {uint8_t(tag), uint8_t(tag >> 8), uint8_t(type), 0, 1, 0, 0, 0, uint8_t(value),
                                     uint8_t(value >> 8), 0, 0});
        // A zero next-IFD offset, then the four pixels 0, 80, 160, 255 of the 2 × 2 image.
        tiff.insert(tiff.end(), {0, 0, 0, 0, 0, 80, 160, 255});
        Write("imagefile", "small.tif", tiff);
        // Only SOI, a JFIF APP0 segment declaring 500 dpi (0x01F4) on both axes, and EOI: no frame
        // or scan data follow.
        Write("imagefile", "jpeg-start", {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0, 1, 1, 1, 0x01,
                                          0xF4, 0x01, 0xF4, 0, 0, 0xFF, 0xD9});
    }
#ifdef REVAD_FUZZ_WSQ
    {
        // Nothing is written when this folder is absent.
        const fs::path vectors = fs::path(REVAD_SOURCE_DIR) / "tests" / "data" / "wsq";
        std::vector<fs::path> files;
        if (fs::is_directory(vectors))
            for (const auto& e : fs::directory_iterator(vectors))
                if (e.path().extension() == ".wsq") files.push_back(e.path());
        // Sorting fixes the order, so seed names and the choice below do not depend on directory
        // iteration order.
        std::sort(files.begin(), files.end());
        for (const fs::path& f : files) {
            std::FILE* in = std::fopen(f.c_str(), "rb");
            if (in == nullptr) continue;
            std::vector<uint8_t> bytes;
            for (int c; (c = std::fgetc(in)) != EOF;) bytes.push_back(static_cast<uint8_t>(c));
            std::fclose(in);
            Write("wsq", f.filename().string(), bytes);
            // f refers to an element of files, so the address comparison sends only the first
            // sorted file to imagefile.
            if (&f == &files.front()) Write("imagefile", f.filename().string(), bytes);
        }
    }
#endif
#ifdef REVAD_FUZZ_NIST
    {
        using namespace revad::testing;
        NistBytes grey(16 * 16);
        // A 16 × 16 ramp of i × 13 modulo 256 is the image inside every uncompressed transaction
        // built here.
        for (size_t i = 0; i < grey.size(); ++i) grey[i] = static_cast<uint8_t>(i * 13);
        const std::pair<int, NistBytes> type2 = {2, NistTagged(2, {{2, NistText("00")}})};
        const std::pair<int, NistBytes> type7 = {7, NistBytes{0, 0, 0, 6, 1, 0x1C}};
        Write("nist", "type14-none", NistTransaction({type2, {14, NistType14("NONE", 16, 16, 500, grey)}}));
        Write("nist", "type4-none", NistTransaction({type7, {4, NistType4(0, 16, 16, grey, 2, 1)}}));
        Write("nist", "type14-png", NistTransaction({{14, NistType14("PNG", 16, 16, 197, tooling::EncodeGreyPng(
                                                                                    grey.data(), 16, 16), 3, 2)}}));
        Write("imagefile", "transaction.an2", NistTransaction({{14, NistType14("NONE", 16, 16, 1000, grey)}}));
        // The two WSQ transactions are written only when this one test vector opens.
        std::FILE* in = std::fopen((fs::path(REVAD_SOURCE_DIR) / "tests/data/wsq/fvc2002-db3b_103_3_r075.wsq").c_str(),
                                   "rb");
        if (in != nullptr) {
            NistBytes wsq;
            for (int c; (c = std::fgetc(in)) != EOF;) wsq.push_back(static_cast<uint8_t>(c));
            std::fclose(in);
            Write("nist", "type14-wsq", NistTransaction({type2, {14, NistType14("WSQ20", 256, 288, 500, wsq)}}));
            Write("nist", "type4-wsq", NistTransaction({{4, NistType4(1, 256, 288, wsq)}}));
        }
    }
#endif
    // Unlike the charfile loop above, only count entries are filled, so count 0 leaves the body
    // all zero.
    for (int count : {0, 5, 50}) {
        std::vector<uint8_t> file(kCharFileSize, 0);
        file[0] = 0x03;
        file[1] = 0x01;
        file[3] = static_cast<uint8_t>(count);
        for (int k = 0; k < count; ++k) file[56 + 4 * k] = static_cast<uint8_t>(k + 8);
        Write("template", "count-" + std::to_string(count), file);
#ifdef REVAD_FUZZ_MATCH
        MatchSeeds("count-" + std::to_string(count), file);
#endif
    }
    // Every small image file shape the parser must take or refuse.
    auto text = [](const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); };
    // The pgm seeds cover a minimal file, header comments, a 65535 maxval with two bytes for its
    // one pixel, a header promising 10000 pixels with two present, and ASCII P2.
    Write("pgm", "tiny", Concat(text("P5\n2 2\n255\n"), {0, 64, 128, 255}));
    Write("pgm", "comment", Concat(text("P5 # a note\n3 1 # more\n255\n"), {1, 2, 3}));
    Write("pgm", "wide16", Concat(text("P5\n1 1\n65535\n"), {0, 1}));
    Write("pgm", "truncated", text("P5\n100 100\n255\n\x01\x02"));
    Write("pgm", "plain", text("P2\n1 1\n255\n7\n"));
}

// Up to count files of one kind from each folder under root, sorted.
std::vector<fs::path> Pick(const fs::path& root, bool folders, size_t perGroup, size_t count) {
    std::vector<fs::path> groups, out;
    // The error_code overloads keep a missing or unreadable folder from throwing; iteration just
    // stops.
    std::error_code ec;
    if (!fs::is_directory(root, ec)) return out;
    for (const auto& e : fs::directory_iterator(root, ec))
        if (e.is_directory()) groups.push_back(e.path());
    std::sort(groups.begin(), groups.end());
    for (const auto& g : groups) {
        std::vector<fs::path> items;
        for (const auto& e : fs::directory_iterator(g, ec))
            if (folders ? e.is_directory() : e.path().extension() == ".pgm") items.push_back(e.path());
        std::sort(items.begin(), items.end());
        // Each group gives its first perGroup items in sorted order until count is reached, so
        // later groups may give nothing.
        for (size_t i = 0; i < items.size() && i < perGroup && out.size() < count; ++i) out.push_back(items[i]);
    }
    return out;
}

void SharedSeeds(const fs::path& shared) {
    // At most six prints, the first .pgm of each group folder.
    for (const auto& print : Pick(shared / "fingerprints", false, 1, 6)) {
        const auto img = Load(print);
        // Prints of any other size, including failed loads, are skipped.
        if (img.size() != static_cast<size_t>(kImageSize)) continue;
        // The group folder joins the file stem in the name, so prints from different groups do not
        // collide.
        const std::string name = print.parent_path().filename().string() + "-" + print.stem().string();
        Write("pipeline", name, img);
        // QF_GenChar gets a copy, so img reaches the pgm target as loaded whatever happens to the
        // buffer.
        std::vector<uint8_t> work = img, file(kCharFileSize, 0), mask(kBlockCount);
        int ref[4];
        // The charfile and matcher seeds need a successful extraction (result 1). The capi seed
        // below is written either way, from whatever file then holds.
        if (QF_GenChar(work.data(), file.data(), mask.data(), &ref[0], &ref[1], &ref[2], &ref[3]) == 1) {
            Write("charfile", name, file);
#ifdef REVAD_FUZZ_MATCH
            MatchSeeds(name, file);
#endif
        }
        Write("capi", name, Concat(file, {1, 0x04, 0x00}));
        Write("pgm", name, [&] {
            std::string head = "P5\n256 288\n255\n";
            return Concat(std::vector<uint8_t>(head.begin(), head.end()), img);
        }());
    }
    // At most eight dump folders, two per group.
    for (const auto& dump : Pick(shared / "golden" / "dumps", true, 2, 8)) {
        const std::string name = dump.parent_path().filename().string() + "-" + dump.filename().string();
        const auto mask = Load(dump / "02-blockmask.pgm"), o1 = Load(dump / "04-orientmap.pgm"),
                   p1 = Load(dump / "04-periodmap.pgm"), o2 = Load(dump / "06-orientmap.pgm"),
                   p2 = Load(dump / "06-periodmap.pgm");
        const auto normalized = Load(dump / "03-normalize.pgm"), gabor9 = Load(dump / "05-gabor9.pgm"),
                   binary = Load(dump / "09-binarize.pgm"), filled = Load(dump / "10-fill.pgm"),
                   thin = Load(dump / "11-thin.pgm"), clean = Load(dump / "12-clean.pgm");
        // Failed loads come back empty, so these checks drop a dump whose maps are not kBlockCount
        // bytes or whose cleaned image is not kImageSize.
        if (mask.size() != static_cast<size_t>(kBlockCount) || o1.size() != mask.size() || o2.size() != mask.size() ||
            p1.size() != mask.size() || p2.size() != mask.size() || clean.size() != static_cast<size_t>(kImageSize))
            continue;
        // maps1 joins the 04 orientation and period maps with the normalised image; maps2 joins
        // the 06 maps with the Gabor output and also serves refpoint, extract and skeleton.
        const auto maps1 = EncodeMaps(mask, o1, p1), maps2 = EncodeMaps(mask, o2, p2);
        Write("fields", name, Concat(maps1, normalized));
        Write("filters", name, Concat(maps2, gabor9));
        Write("refpoint", name, maps2);
        // Each bit-image target gets the dump of the stage before it: binarize for fill, fill for
        // thin, thin for clean. Extract gets the cleaned image and skeleton the binarized one.
        Write("fill", name, PackBits(binary));
        Write("thin", name, PackBits(filled));
        Write("clean", name, PackBits(thin));
        Write("extract", name, Concat(maps2, PackBits(clean)));
        Write("skeleton", name, Concat(maps2, PackBits(binary)));
    }
}

}  // namespace

int main(int argc, char** argv) {
    // Exactly one or two arguments are taken; otherwise the usage line is printed and the status
    // is 2.
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: revad_fuzz_seeds OUT_DIR [DATA_DIR]\n");
        return 2;
    }
    g_out = argv[1];
    SyntheticSeeds();
    // Real-print seeds come only with DATA_DIR, read as its fingerprints and golden/dumps folders.
    if (argc == 3) SharedSeeds(argv[2]);
    std::printf("%d seed files in %s\n", g_written, g_out.c_str());
    return 0;
}
