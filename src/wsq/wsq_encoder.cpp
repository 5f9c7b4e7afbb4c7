#include "wsq/wsq_encoder.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <new>

#include "wsq/wsq_analysis.h"
#include "wsq/wsq_huffman.h"
#include "wsq/wsq_quantize.h"

namespace revad::wsq {

namespace {

constexpr uint16_t kStartOfImage = 0xFFA0;
constexpr uint16_t kEndOfImage = 0xFFA1;
constexpr uint16_t kStartOfFrame = 0xFFA2;
constexpr uint16_t kStartOfBlock = 0xFFA3;
constexpr uint16_t kTransformTable = 0xFFA4;
constexpr uint16_t kQuantizationTable = 0xFFA5;
constexpr uint16_t kHuffmanTable = 0xFFA6;
constexpr uint16_t kComment = 0xFFA8;

// The frame header's encoder number: this parameter set's bins and tables.
constexpr uint8_t kEncoderNumber = 2;

// Subbands coded together with one Huffman table: the coarse ones have a
// table of their own; the finer two blocks share the second.
struct BlockPlan {
    int first, end, table;
};
constexpr std::array<BlockPlan, 3> kBlocks = {{{0, 19, 0}, {19, 52, 1}, {52, 60, 1}}};

class Writer {
public:
    std::vector<uint8_t>& bytes;
    void U8(unsigned v) { bytes.push_back(uint8_t(v)); }
    void U16(unsigned v) { U8(v >> 8), U8(v & 0xFF); }
    void U32(uint32_t v) { U16(v >> 16), U16(v & 0xFFFF); }
    // A segment: its marker, then a length that counts itself and the body.
    void Segment(uint16_t marker, const std::vector<uint8_t>& body) {
        U16(marker);
        U16(unsigned(body.size() + 2));
        bytes.insert(bytes.end(), body.begin(), body.end());
    }
};

// A non-negative value as an integer of at most limit and a count of decimal
// places, as many as fit: what the decoder reads back.
struct Scaled {
    uint8_t places;
    uint64_t value;
    double Read() const {
        double v = double(value);
        for (int p = 0; p < places; ++p) v /= 10;
        return v;
    }
};
Scaled ToScaled(double v, uint64_t limit) {
    Scaled s{0, uint64_t(std::min(std::floor(v + 0.5), double(limit)))};
    double power = 1;
    for (uint8_t places = 1; places <= 9; ++places) {
        power *= 10;
        const double n = std::floor(v * power + 0.5);
        if (n > double(limit)) break;
        s = {places, uint64_t(n)};
    }
    return s;
}
// A positive value stored in 16 bits: never rounded to 0, which would mean "not sent".
Scaled ToScaled16(double v) {
    Scaled s = ToScaled(v, 0xFFFF);
    if (s.value == 0) s.value = 1;
    return s;
}

void PutScaled16(std::vector<uint8_t>& body, const Scaled& s) {
    body.push_back(s.places);
    body.push_back(uint8_t(s.value >> 8));
    body.push_back(uint8_t(s.value & 0xFF));
}

// Fixed decimals with no locale: "0.750000".
std::string Decimal6(double v) {
    const auto micro = uint64_t(std::floor(v * 1e6 + 0.5));
    std::string frac = std::to_string(micro % 1000000);
    return std::to_string(micro / 1000000) + "." + std::string(6 - frac.size(), '0') + frac;
}

std::vector<uint8_t> CommentBody(int width, int height, int ppi, double bitrate) {
    const std::string text = "NIST_COM 9\nPIX_WIDTH " + std::to_string(width) + "\nPIX_HEIGHT " +
                             std::to_string(height) + "\nPIX_DEPTH 8\nPPI " + std::to_string(ppi > 0 ? ppi : -1) +
                             "\nLOSSY 1\nCOLORSPACE GRAY\nCOMPRESSION WSQ\nWSQ_BITRATE " + Decimal6(bitrate);
    return std::vector<uint8_t>(text.begin(), text.end());
}

// Each filter from its centre tap out: the synthesis filters follow from these.
std::vector<uint8_t> TransformBody() {
    std::vector<uint8_t> body;
    Writer w{body};
    w.U8(unsigned(2 * kLowPass.size() - 1));
    w.U8(unsigned(2 * kHighPass.size() - 1));
    const auto put = [&](double v) {
        const Scaled s = ToScaled(std::fabs(v), 0xFFFFFFFFu);
        w.U8(v < 0 ? 1 : 0);
        w.U8(s.places);
        w.U32(uint32_t(s.value));
    };
    for (double v : kLowPass) put(v);
    for (double v : kHighPass) put(v);
    return body;
}

std::vector<uint8_t> HuffmanBody(int id, const HuffmanTable& t) {
    // Reserved and appended a byte at a time: an insert into the one-byte vector trips a false
    // out-of-bounds warning in some targets' compilers.
    std::vector<uint8_t> body;
    body.reserve(1 + t.counts.size() + t.values.size());
    body.push_back(uint8_t(id));
    for (const auto c : t.counts) body.push_back(uint8_t(c));
    for (const auto v : t.values) body.push_back(uint8_t(v));
    return body;
}

// Working memory kept by each thread from one image to the next: on a batch,
// taking fresh pages for every image costs more than the encoding itself.
struct Scratch {
    std::vector<double> coefficients, work;
    std::vector<int32_t> indices;
    std::array<std::vector<Symbol>, kBlocks.size()> symbols;
};
thread_local Scratch t_scratch;
// Beyond this many pixels the memory goes back once the image is encoded.
constexpr size_t kKeptPixels = size_t{1} << 20;

void Encode(const uint8_t* pixels, int width, int height, int ppi, double bitrate, std::vector<uint8_t>* out) {
    const size_t n = size_t(width) * size_t(height);
    // The image centred on its mean and scaled into -128..128, with the shift
    // and scale the decoder reads back.
    // Summed as an integer: below 2^53 every partial sum is exact in a double as well.
    // Pieces short enough for 32-bit sums, each loop of one kind, so that they vectorise.
    uint64_t sum = 0;
    uint8_t lo = 255, hi = 0;
    constexpr size_t kPiece = 1 << 16;
    for (size_t at = 0; at < n; at += kPiece) {
        const uint8_t* const p = pixels + at;
        const size_t m = std::min(kPiece, n - at);
        uint32_t part = 0;
        for (size_t i = 0; i < m; ++i) part += p[i];
        for (size_t i = 0; i < m; ++i) lo = std::min(lo, p[i]);
        for (size_t i = 0; i < m; ++i) hi = std::max(hi, p[i]);
        sum += part;
    }
    const Scaled shift = ToScaled(double(sum) / double(n), 0xFFFF);
    const double mean = shift.Read();
    const double spread = std::max(double(hi) - mean, mean - double(lo)) / 128;
    const Scaled scale = ToScaled16(spread > 0 ? spread : 1);
    const double divisor = scale.Read();
    std::array<double, 256> level{};
    for (int g = 0; g < 256; ++g) level[size_t(g)] = (double(g) - mean) / divisor;
    Scratch& s = t_scratch;
    if (s.coefficients.size() < n) s.coefficients.resize(n);
    double* const c = s.coefficients.data();
    const Layout layout = BuildLayout(width, height);
    AnalysePixels(pixels, level, c, width, layout, s.work);
    Bins bins = ChooseBins(c, width, layout, bitrate);
    if (std::none_of(bins.width.begin(), bins.width.end(), [](double q) { return q > 0; })) {
        // A flat image: the coarsest subband alone, all zero, says so.
        bins.width[0] = 1;
        bins.zero[0] = 1.2;
    }
    // Quantised with the widths as stored, so that the decoder rebuilds each
    // bin where the encoder meant it.
    std::array<Scaled, 64> storedWidth{}, storedZero{};
    for (int k = 0; k < 64; ++k) {
        if (bins.width[size_t(k)] <= 0) continue;
        storedWidth[size_t(k)] = ToScaled16(bins.width[size_t(k)]);
        storedZero[size_t(k)] = ToScaled16(bins.zero[size_t(k)]);
    }

    const QuantizeRowForm quantizeRow = QuantizeRowFor(CurrentCpuLevel(KernelSet::Wsq));
    auto& symbols = s.symbols;
    std::vector<int32_t>& indices = s.indices;
    // Each row's indices are coded while they are in the cache.
    int widest = 0;
    for (const Region& r : layout.subbands) widest = std::max(widest, r.width);
    if (indices.size() < size_t(widest)) indices.resize(size_t(widest));
    for (size_t b = 0; b < kBlocks.size(); ++b) {
        symbols[b].clear();
        int64_t run = 0;
        for (int k = kBlocks[b].first; k < kBlocks[b].end; ++k) {
            if (storedWidth[size_t(k)].value == 0) continue;
            const double q = storedWidth[size_t(k)].Read(), half = storedZero[size_t(k)].Read() / 2;
            const Region& r = layout.subbands[size_t(k)];
            for (int y = r.y; y < r.y + r.height; ++y) {
                quantizeRow(c + size_t(y) * size_t(width) + r.x, r.width, q, half, indices.data());
                AppendSymbols(indices.data(), size_t(r.width), &run, &symbols[b]);
            }
        }
        EndSymbols(&run, &symbols[b]);
    }

    out->clear();
    Writer w{*out};
    w.U16(kStartOfImage);
    w.Segment(kComment, CommentBody(width, height, ppi, bitrate));
    w.Segment(kTransformTable, TransformBody());
    {
        std::vector<uint8_t> body;
        PutScaled16(body, ToScaled16(kBinCentre));
        for (int k = 0; k < 64; ++k) {
            PutScaled16(body, storedWidth[size_t(k)]);
            PutScaled16(body, storedZero[size_t(k)]);
        }
        w.Segment(kQuantizationTable, body);
    }
    {
        std::vector<uint8_t> body;
        Writer f{body};
        f.U8(0), f.U8(255);  // black and white
        f.U16(unsigned(height)), f.U16(unsigned(width));
        PutScaled16(body, shift);
        PutScaled16(body, scale);
        f.U8(kEncoderNumber);
        f.U16(0);  // software number
        w.Segment(kStartOfFrame, body);
    }
    // Each table is written before the first block that uses it, built from
    // the symbols of every block that shares it.
    int tableWritten = -1;
    HuffmanTable table;
    for (size_t b = 0; b < kBlocks.size(); ++b) {
        if (symbols[b].empty()) continue;  // no subband of the block sent
        const int id = kBlocks[b].table;
        if (tableWritten != id) {
            std::vector<const std::vector<Symbol>*> sharing;
            for (size_t o = b; o < kBlocks.size(); ++o)
                if (kBlocks[o].table == id) sharing.push_back(&symbols[o]);
            table = BuildHuffmanTable(sharing);
            w.Segment(kHuffmanTable, HuffmanBody(id, table));
            tableWritten = id;
        }
        w.Segment(kStartOfBlock, {uint8_t(id)});
        AppendCoded(symbols[b], table, out);
    }
    w.U16(kEndOfImage);
}

}  // namespace

bool EncodeWsq(const uint8_t* pixels, int width, int height, int ppi, double bitrate, std::vector<uint8_t>* out,
               std::string* error) {
    out->clear();
    if (width < kMinEncodeSide || height < kMinEncodeSide || width > kMaxEncodeSide || height > kMaxEncodeSide) {
        *error = "a WSQ image must be " + std::to_string(kMinEncodeSide) + " to " + std::to_string(kMaxEncodeSide) +
                 " pixels on each side, not " + std::to_string(width) + " x " + std::to_string(height);
        return false;
    }
    if (!(bitrate > 0 && bitrate <= kMaxBitrate)) {
        *error = "the WSQ bit rate must be above 0 and at most " + std::to_string(int(kMaxBitrate)) + " bits per pixel";
        return false;
    }
    if (ppi < 0 || ppi > 100000) {
        *error = "the resolution must be 0 (unknown) to 100000 ppi, not " + std::to_string(ppi);
        return false;
    }
    bool ok = true;
    try {
        Encode(pixels, width, height, ppi, bitrate, out);
    } catch (const std::bad_alloc&) {
        out->clear();
        *error = "not enough memory to encode the WSQ image";
        ok = false;
    }
    if (t_scratch.coefficients.size() > kKeptPixels || t_scratch.work.size() > kKeptPixels) t_scratch = Scratch();
    return ok;
}

}  // namespace revad::wsq
