#include "io/wsq_decoder.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <new>

#include "io/wsq_wavelet.h"
#include "wsq/wsq_huffman.h"

namespace revad::io {

namespace {

// What each coded symbol stands for, as the encoder writes it.
namespace coded = revad::wsq::symbol;

constexpr uint16_t kStartOfImage = 0xFFA0;
constexpr uint16_t kEndOfImage = 0xFFA1;
constexpr uint16_t kStartOfFrame = 0xFFA2;
constexpr uint16_t kStartOfBlock = 0xFFA3;
constexpr uint16_t kTransformTable = 0xFFA4;
constexpr uint16_t kQuantizationTable = 0xFFA5;
constexpr uint16_t kHuffmanTable = 0xFFA6;
constexpr uint16_t kRestartInterval = 0xFFA7;
constexpr uint16_t kComment = 0xFFA8;
constexpr uint16_t kFirstRestart = 0xFFB0;
constexpr uint16_t kLastRestart = 0xFFB7;

constexpr int kHuffmanTables = 8;
constexpr int kFastBits = 9;
// Longest synthesis filter accepted; the transform tables in use have 7 and 9 taps.
constexpr int kMaxFilterTaps = 31;

std::string Hex(uint16_t v) {
    static const char* digits = "0123456789ABCDEF";
    std::string s = "0x";
    for (int shift = 12; shift >= 0; shift -= 4) s += digits[(v >> shift) & 15];
    return s;
}

// A value stored as an integer and a count of decimal places; the quotient is
// rounded to float after every division by ten.
float Scaled(uint32_t value, unsigned places) {
    float v = float(value);
    for (; places > 0; --places) v = float(double(v) / 10.0);
    return v;
}

class ByteReader {
public:
    ByteReader(const uint8_t* begin, const uint8_t* end) : begin_(begin), p_(begin), end_(end) {}
    size_t Left() const { return size_t(end_ - p_); }
    size_t Offset() const { return size_t(p_ - begin_); }
    const uint8_t* Here() const { return p_; }
    void Skip(size_t n) { p_ += n; }
    uint8_t U8() { return *p_++; }
    uint16_t U16() {
        const uint16_t v = uint16_t(p_[0] << 8 | p_[1]);
        p_ += 2;
        return v;
    }
    uint32_t U32() {
        const uint32_t v = uint32_t(p_[0]) << 24 | uint32_t(p_[1]) << 16 | uint32_t(p_[2]) << 8 | p_[3];
        p_ += 4;
        return v;
    }
    float ScaledU16() {
        const uint8_t places = U8();
        return Scaled(U16(), places);
    }

private:
    const uint8_t* begin_;
    const uint8_t* p_;
    const uint8_t* end_;
};

struct HuffmanTable {
    bool defined = false;
    std::array<uint8_t, 16> counts{};  // codes of each length, 1 to 16 bits
    std::array<uint8_t, 256> values{};
};

// What each plain symbol does to the coefficients: a zero run moves on by its
// length, and a small value is stored and moves on by one. Symbols that carry
// extra bits, and undefined ones, move on by 0 and are handled one by one.
struct SymbolStep {
    int16_t value;
    uint8_t advance;
};
constexpr std::array<SymbolStep, 256> kSymbolSteps = [] {
    std::array<SymbolStep, 256> steps{};
    for (int s = 1; s <= coded::kLongestRun; ++s) steps[size_t(s)] = {0, uint8_t(s)};
    for (int s = coded::kValueZero + coded::kSmallestValue; s <= coded::kValueZero + coded::kLargestValue; ++s)
        steps[size_t(s)] = {int16_t(s - coded::kValueZero), 1};
    return steps;
}();

// Canonical code ranges per length, and a direct table for the short codes.
struct HuffmanDecoder {
    std::array<int, 17> minCode{}, maxCode{}, firstValue{};
    std::array<uint8_t, 256> values{};
    std::array<uint16_t, 1 << kFastBits> fast{};  // code length << 8 | value; 0 for longer codes
    // A short plain symbol, or two whose codes fit in the short codes' bits
    // together, taken in one step: the next symbol's lookup waits on the one
    // before it. A lone symbol has no second advance.
    struct Plain {
        uint8_t length;  // of the codes taken; 0 when the bits do not start with a plain symbol
        uint8_t advance[2];
        int16_t value[2];
    };
    std::array<Plain, 1 << kFastBits> plain{};
};

// False when a table has more codes of some length than the shorter codes leave room for.
bool CodesFit(const HuffmanTable& table) {
    int code = 0;
    for (int length = 1; length <= 16; ++length) {
        const int n = table.counts[size_t(length - 1)];
        if (code + n > (1 << length)) return false;
        code = (code + n) << 1;
    }
    return true;
}

// d starts zeroed; the table's codes fit (CodesFit).
void BuildDecoder(const HuffmanTable& table, HuffmanDecoder* d) {
    int code = 0, k = 0;
    for (int length = 1; length <= 16; ++length) {
        const int n = table.counts[size_t(length - 1)];
        d->firstValue[size_t(length)] = k;
        d->minCode[size_t(length)] = code;
        d->maxCode[size_t(length)] = n > 0 ? code + n - 1 : -1;
        for (int c = code; c < code + n && length <= kFastBits; ++c) {
            const int shift = kFastBits - length;
            for (int j = 0; j < (1 << shift); ++j)
                d->fast[size_t((c << shift) + j)] = uint16_t(length << 8 | table.values[size_t(k + c - code)]);
        }
        k += n;
        code = (code + n) << 1;
    }
    d->values = table.values;
    constexpr unsigned kMask = (1u << kFastBits) - 1;
    for (unsigned i = 0; i <= kMask; ++i) {
        const unsigned e0 = d->fast[i], length0 = e0 >> 8;
        const SymbolStep s0 = kSymbolSteps[e0 & 0xFF];
        if (e0 == 0 || s0.advance == 0) continue;
        const unsigned e1 = d->fast[(i << length0) & kMask], length1 = e1 >> 8;
        const SymbolStep s1 = kSymbolSteps[e1 & 0xFF];
        if (e1 == 0 || s1.advance == 0 || length0 + length1 > unsigned(kFastBits))
            d->plain[i] = {uint8_t(length0), {s0.advance, 0}, {s0.value, 0}};
        else
            d->plain[i] = {uint8_t(length0 + length1), {s0.advance, s1.advance}, {s0.value, s1.value}};
    }
}

uint64_t LoadBigEndian64(const uint8_t* p) {
    uint64_t v;
    std::memcpy(&v, p, sizeof v);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    return v;
#else
    return __builtin_bswap64(v);
#endif
}

// The entropy-coded bits of one block, most significant first. A zero byte
// after 0xFF is stuffing; any other byte after 0xFF is a marker, which ends the block.
class BitReader {
public:
    BitReader(const uint8_t* p, const uint8_t* end) : p_(p), end_(end) {}

    void Fill() {
        // Eight bytes none of which is 0xFF hold neither stuffing nor a marker:
        // as many as fit are taken in one load. The bits past the count are
        // then those of the next byte, which any later fill puts in the same place.
        if (end_ - p_ >= 8 && !stopped_) {
            const uint64_t word = LoadBigEndian64(p_);
            const uint64_t inverse = ~word;
            if (((inverse - 0x0101010101010101u) & ~inverse & 0x8080808080808080u) == 0) {
                bits_ |= word >> count_;
                p_ += (63 - count_) >> 3;
                count_ |= 56;
                return;
            }
        }
        while (count_ <= 56 && !stopped_) {
            if (p_ == end_ || (*p_ == 0xFF && p_ + 1 == end_)) {
                stopped_ = true;
                truncated_ = true;
                break;
            }
            const uint8_t b = *p_;
            if (b == 0xFF) {
                if (p_[1] != 0) {
                    stopped_ = true;
                    break;
                }
                p_ += 2;
            } else {
                ++p_;
            }
            bits_ |= uint64_t(b) << (56 - count_);
            count_ += 8;
        }
    }
    int Count() const { return count_; }
    bool Truncated() const { return truncated_; }
    const uint8_t* Position() const { return p_; }
    uint32_t Peek(int n) const { return uint32_t(bits_ >> (64 - n)); }
    uint32_t Take(int n) {
        const uint32_t v = Peek(n);
        bits_ <<= n;
        count_ -= n;
        return v;
    }
    // Drops the bits of a finished interval and steps over its restart marker.
    void Restart() {
        bits_ = 0;
        count_ = 0;
        p_ += 2;
        stopped_ = false;
    }

private:
    const uint8_t* p_;
    const uint8_t* end_;
    uint64_t bits_ = 0;
    int count_ = 0;
    bool stopped_ = false;
    bool truncated_ = false;
};

constexpr int kEndOfBlock = -1;
constexpr int kBadCode = -2;

int NextSymbol(BitReader& in, const HuffmanDecoder& d) {
    if (in.Count() < 16) in.Fill();
    const uint16_t e = d.fast[in.Peek(kFastBits)];
    if (e != 0 && (e >> 8) <= in.Count()) {
        in.Take(e >> 8);
        return e & 0xFF;
    }
    int code = 0;
    for (int length = 1; length <= 16; ++length) {
        if (in.Count() == 0) return kEndOfBlock;  // a marker or the end of the data cut the code short
        code = code << 1 | int(in.Take(1));
        if (code <= d.maxCode[size_t(length)])
            return d.values[size_t(d.firstValue[size_t(length)] + code - d.minCode[size_t(length)])];
    }
    return kBadCode;
}

// Working memory kept by each thread from one image to the next: on a batch,
// taking fresh pages for every image costs more than the decoding itself.
struct Scratch {
    std::vector<float> image, work;
};
thread_local Scratch t_scratch;
// Beyond this many pixels the memory goes back once the image is decoded.
constexpr size_t kKeptPixels = size_t{1} << 20;

// Pixels taken from WsqPixelBudget(), given back once the decode's memory has gone.
class BudgetHold {
public:
    BudgetHold() = default;
    BudgetHold(const BudgetHold&) = delete;
    BudgetHold& operator=(const BudgetHold&) = delete;
    ~BudgetHold() {
        if (pixels_ != 0) WsqPixelBudget().Release(pixels_);
    }
    void Take(size_t pixels) {
        WsqPixelBudget().Acquire(pixels);
        pixels_ = pixels;
    }

private:
    size_t pixels_ = 0;
};

struct Frame {
    int width = 0, height = 0;
    float shift = 0, scale = 0;
};

// Where the coefficients go as they are decoded: the k-th coefficient sent is
// dequantised straight into its place in the image, row by row of the sent
// subbands in order, so that no array of quantised coefficients is kept.
struct Place {
    size_t rowEnd = 0;    // the first coefficient past the current row
    ptrdiff_t delta = 0;  // from a coefficient's number to its sample in the image
    float bin = 0, halfZero = 0;
};

class SubbandCursor {
public:
    void Start(float* image, int imageWidth, const wsq::Layout* layout, const float* q, const float* z) {
        image_ = image, imageWidth_ = imageWidth, layout_ = layout, q_ = q, z_ = z;
        next_ = 0, width_ = 0, rowsLeft_ = 0;
    }
    // Moves place on to the row holding coefficient at, which must be one of the
    // sent subbands', and zeroes each row it enters: most coefficients are zero and
    // take no store of their own, and a row zeroed just before its codes are
    // decoded is still in the cache when they are stored into it.
    [[gnu::noinline]] void Find(size_t at, Place& place) {
        while (at >= place.rowEnd) {
            if (rowsLeft_ > 1) {
                --rowsLeft_;
                place.rowEnd += size_t(width_);
                place.delta += imageWidth_ - width_;
            } else {
                while (q_[next_] == 0.0f) ++next_;  // subbands with no bin are not sent
                const wsq::Region& r = layout_->subbands[size_t(next_)];
                const size_t start = place.rowEnd;
                width_ = r.width, rowsLeft_ = r.height;
                place.rowEnd = start + size_t(r.width);
                place.delta = ptrdiff_t(r.y) * imageWidth_ + r.x - ptrdiff_t(start);
                place.bin = q_[next_], place.halfZero = z_[next_] / 2.0f;
                ++next_;
            }
            std::fill_n(image_ + ptrdiff_t(place.rowEnd - size_t(width_)) + place.delta, width_, 0.0f);
        }
    }

private:
    float* image_ = nullptr;
    int imageWidth_ = 0;
    const wsq::Layout* layout_ = nullptr;
    const float* q_ = nullptr;
    const float* z_ = nullptr;
    int next_ = 0, width_ = 0, rowsLeft_ = 0;
};

class Decoder {
public:
    Decoder(const uint8_t* data, size_t size, int maxSide, BudgetHold* hold)
        : in_(data, data + size), maxSide_(maxSide), hold_(hold) {}

    bool Run(WsqImage* image, std::string* error);

private:
    bool Fail(const std::string& why) {
        error_ = why;
        return false;
    }
    bool Truncated() { return Fail("truncated WSQ file"); }
    bool Segment(ByteReader* body);
    bool Table(uint16_t marker);
    bool TransformTable(ByteReader& body);
    bool QuantizationTable(ByteReader& body);
    bool HuffmanTables(ByteReader& body);
    void Comment(ByteReader& body);
    bool FrameHeader(ByteReader& body);
    bool Block(ByteReader& body);
    bool Pixels(WsqImage* image);

    ByteReader in_;
    int maxSide_;
    BudgetHold* hold_;
    std::string error_;
    wsq::Filters filters_;
    bool haveFilters_ = false;
    float binCenter_ = 0;
    std::array<float, 64> q_{}, z_{};
    bool haveQuantization_ = false;
    std::array<HuffmanTable, kHuffmanTables> huffman_{};
    int ppi_ = 0;
    bool haveFrame_ = false;
    Frame frame_;
    wsq::Layout layout_;
    std::vector<float>& image_ = t_scratch.image;
    SubbandCursor cursor_;
    Place place_;
    size_t expected_ = 0, decoded_ = 0;
    int blocks_ = 0;
};

// The segment after a marker: its length field counts itself.
bool Decoder::Segment(ByteReader* body) {
    if (in_.Left() < 2) return Truncated();
    const uint16_t length = in_.U16();
    if (length < 2) return Fail("corrupt WSQ file (segment length " + std::to_string(length) + ")");
    if (in_.Left() < size_t(length - 2)) return Truncated();
    *body = ByteReader(in_.Here(), in_.Here() + (length - 2));
    in_.Skip(size_t(length - 2));
    return true;
}

bool Decoder::Table(uint16_t marker) {
    ByteReader body(nullptr, nullptr);
    if (!Segment(&body)) return false;
    switch (marker) {
        case kTransformTable: return TransformTable(body);
        case kQuantizationTable: return QuantizationTable(body);
        case kHuffmanTable: return HuffmanTables(body);
        case kRestartInterval: return true;  // restart markers are recognised wherever they appear
        case kComment: Comment(body); return true;
        default: return Fail("corrupt WSQ file (" + Hex(marker) + " is not a table)");
    }
}

// Each stored coefficient is one half of a symmetric synthesis filter; the
// other half mirrors it with the sign alternating from the centre tap out.
bool Decoder::TransformTable(ByteReader& body) {
    if (body.Left() < 2) return Fail("corrupt WSQ transform table");
    const int highTaps = body.U8(), lowTaps = body.U8();
    if (highTaps % 2 == 0 || lowTaps % 2 == 0 || highTaps > kMaxFilterTaps || lowTaps > kMaxFilterTaps ||
        std::abs(highTaps - lowTaps) != 2)
        return Fail("WSQ transform table with filters of " + std::to_string(highTaps) + " and " +
                    std::to_string(lowTaps) + " taps is not supported");
    if (body.Left() < size_t(6 * ((highTaps + 1) / 2 + (lowTaps + 1) / 2)))
        return Fail("corrupt WSQ transform table (shorter than its filters)");
    for (int pass = 0; pass < 2; ++pass) {
        std::vector<float>& taps = pass == 0 ? filters_.high : filters_.low;
        const int n = pass == 0 ? highTaps : lowTaps;
        const int centre = (n - 1) / 2;
        taps.assign(size_t(n), 0.0f);
        for (int k = 0; k <= centre; ++k) {
            const bool negative = body.U8() != 0;
            const uint8_t places = body.U8();
            float v = Scaled(body.U32(), places);
            if (negative) v = -v;
            if (k % 2 != 0) v = -v;
            taps[size_t(centre + k)] = taps[size_t(centre - k)] = v;
        }
    }
    haveFilters_ = true;
    return true;
}

bool Decoder::QuantizationTable(ByteReader& body) {
    if (blocks_ > 0) return Fail("WSQ quantisation table after the image data started");
    if (body.Left() < 3 + 64 * 6) return Fail("corrupt WSQ quantisation table (too short)");
    binCenter_ = body.ScaledU16();
    bool any = false;
    for (int k = 0; k < 64; ++k) {
        q_[size_t(k)] = body.ScaledU16();
        z_[size_t(k)] = body.ScaledU16();
        any = any || (k < wsq::kSubbandCount && q_[size_t(k)] != 0.0f);
    }
    if (!any) return Fail("WSQ quantisation table has a zero bin for every subband");
    haveQuantization_ = true;
    return true;
}

bool Decoder::HuffmanTables(ByteReader& body) {
    if (body.Left() == 0) return Fail("corrupt WSQ Huffman table (empty)");
    while (body.Left() > 0) {
        if (body.Left() < 17) return Fail("corrupt WSQ Huffman table (too short)");
        const int id = body.U8();
        if (id >= kHuffmanTables) return Fail("WSQ Huffman table " + std::to_string(id) + " (0 to 7 allowed)");
        HuffmanTable& t = huffman_[size_t(id)];
        int total = 0;
        for (int i = 0; i < 16; ++i) total += t.counts[size_t(i)] = body.U8();
        if (total > 256 || body.Left() < size_t(total))
            return Fail("corrupt WSQ Huffman table " + std::to_string(id) + " (" + std::to_string(total) + " codes)");
        for (int i = 0; i < total; ++i) t.values[size_t(i)] = body.U8();
        if (!CodesFit(t))
            return Fail("WSQ Huffman table " + std::to_string(id) + " has more codes than its lengths allow");
        t.defined = true;
    }
    return true;
}

// A NISTCOM comment: "NIST_COM" then KEY VALUE lines, among them the resolution.
void Decoder::Comment(ByteReader& body) {
    const std::string text(reinterpret_cast<const char*>(body.Here()), body.Left());
    if (ppi_ != 0 || text.rfind("NIST_COM", 0) != 0) return;
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(at, end - at);
        if (line.rfind("PPI ", 0) == 0) {
            const long v = std::strtol(line.c_str() + 4, nullptr, 10);
            ppi_ = v > 0 && v <= 100000 ? int(v) : 0;
            return;
        }
        at = end + 1;
    }
}

bool Decoder::FrameHeader(ByteReader& body) {
    if (haveFrame_) return Fail("second WSQ frame header");
    if (body.Left() < 13) return Fail("corrupt WSQ frame header (too short)");
    body.Skip(2);  // black and white levels: the scale and shift below already map to grey
    frame_.height = body.U16();
    frame_.width = body.U16();
    frame_.shift = body.ScaledU16();
    frame_.scale = body.ScaledU16();
    const std::string size = std::to_string(frame_.width) + " x " + std::to_string(frame_.height);
    if (frame_.width > maxSide_ || frame_.height > maxSide_)
        return Fail(size + " pixels is larger than " + std::to_string(maxSide_) + " x " + std::to_string(maxSide_) +
                    "; refused");
    if (frame_.width < kMinWsqSide || frame_.height < kMinWsqSide)
        return Fail("WSQ image of " + size + " pixels; at least " + std::to_string(kMinWsqSide) + " x " +
                    std::to_string(kMinWsqSide) + " expected");
    layout_ = wsq::BuildLayout(frame_.width, frame_.height);
    haveFrame_ = true;
    return true;
}

bool Decoder::Block(ByteReader& body) {
    if (!haveFrame_) return Fail("WSQ block before the frame header");
    if (!haveQuantization_) return Fail("WSQ block before any quantisation table");
    if (body.Left() < 1) return Fail("corrupt WSQ block header");
    const int id = body.U8();
    if (id >= kHuffmanTables || !huffman_[size_t(id)].defined)
        return Fail("WSQ block uses Huffman table " + std::to_string(id) + ", which is not defined");
    if (blocks_++ == 0) {
        // Every sample the synthesis reads starts as a zero coefficient's value,
        // +0: the subbands tile the image but for the unsent region, which is
        // never read. The sent subbands are zeroed row by row as they are decoded;
        // those with no bin here, and the padding.
        const int w = frame_.width, h = frame_.height;
        const size_t samples = size_t(w) * size_t(h);
        hold_->Take(samples);
        image_.resize(samples + wsq::kImagePadding);
        std::fill(image_.begin() + ptrdiff_t(samples), image_.end(), 0.0f);
        for (int k = 0; k < wsq::kSubbandCount; ++k) {
            if (q_[size_t(k)] != 0.0f) continue;
            const wsq::Region& r = layout_.subbands[size_t(k)];
            for (int y = r.y; y < r.y + r.height; ++y)
                std::fill_n(image_.data() + size_t(y) * size_t(w) + r.x, r.width, 0.0f);
        }
        for (int k = 0; k < wsq::kSubbandCount; ++k)
            if (q_[size_t(k)] != 0.0f)
                expected_ += size_t(layout_.subbands[size_t(k)].width) * size_t(layout_.subbands[size_t(k)].height);
        cursor_.Start(image_.data(), w, &layout_, q_.data(), z_.data());
    }
    HuffmanDecoder d;
    BuildDecoder(huffman_[size_t(id)], &d);
    BitReader bits(in_.Here(), in_.Here() + in_.Left());
    const size_t limit = expected_;
    const auto tooMany = [&] {
        return Fail("corrupt WSQ data (more coefficients than the image's " + std::to_string(limit) + ")");
    };
    // Kept in registers through the loop: stores to the image cannot reach them.
    Place place = place_;
    float* const image = image_.data();
    const float centre = binCenter_;
    const auto put = [&](size_t at, int16_t c) {
        if (at >= place.rowEnd) cursor_.Find(at, place);
        image[ptrdiff_t(at) + place.delta] = wsq::Dequantize(c, place.bin, centre, place.halfZero);
    };
    size_t decoded = decoded_;
    for (;;) {
        if (bits.Count() < 16) bits.Fill();
        const HuffmanDecoder::Plain& plain = d.plain[bits.Peek(kFastBits)];
        if (plain.length != 0 && plain.length <= bits.Count()) {
            if (size_t(plain.advance[0]) + plain.advance[1] > limit - decoded) return tooMany();
            bits.Take(plain.length);
            put(decoded, plain.value[0]);
            decoded += plain.advance[0];
            if (plain.advance[1] != 0) {
                put(decoded, plain.value[1]);
                decoded += plain.advance[1];
            }
            continue;
        }
        const int symbol = NextSymbol(bits, d);
        if (symbol >= 0) {
            // A run stores the zero it starts with, already there since the
            // coefficients start at zero: one store costs less than a branch.
            const SymbolStep step = kSymbolSteps[size_t(symbol)];
            if (step.advance != 0) {
                if (step.advance > limit - decoded) return tooMany();
                put(decoded, step.value);
                decoded += step.advance;
                continue;
            }
        }
        if (symbol == kEndOfBlock) {
            if (bits.Truncated()) return Truncated();
            const uint8_t* at = bits.Position();
            const uint16_t marker = uint16_t(at[0] << 8 | at[1]);
            if (marker >= kFirstRestart && marker <= kLastRestart) {
                bits.Restart();
                continue;
            }
            break;
        }
        if (symbol == kBadCode) return Fail("corrupt WSQ data (a code not in Huffman table " + std::to_string(id) + ")");
        int extra = 0;
        if (symbol >= coded::kPositive8 && symbol <= coded::kRun16)
            extra = symbol == coded::kPositive16 || symbol == coded::kNegative16 || symbol == coded::kRun16 ? 16 : 8;
        uint32_t value = 0;
        if (extra > 0) {
            if (bits.Count() < extra) bits.Fill();
            if (bits.Count() < extra) {
                if (bits.Truncated()) return Truncated();
                return Fail("corrupt WSQ data (a marker inside a coefficient)");
            }
            value = bits.Take(extra);
        }
        if (symbol == coded::kRun8 || symbol == coded::kRun16) {
            if (value > limit - decoded) return tooMany();
            decoded += value;  // the coefficients start at zero
            continue;
        }
        if (decoded == limit) return tooMany();
        // Coefficients are held in 16 bits.
        if (symbol == coded::kPositive8 || symbol == coded::kPositive16) {
            put(decoded++, int16_t(uint16_t(value)));
        } else if (symbol == coded::kNegative8 || symbol == coded::kNegative16) {
            put(decoded++, int16_t(uint16_t(-int32_t(value))));
        } else {
            return Fail("corrupt WSQ data (Huffman table " + std::to_string(id) + " codes the undefined symbol " +
                        std::to_string(symbol) + ")");
        }
    }
    decoded_ = decoded;
    place_ = place;
    in_.Skip(size_t(bits.Position() - in_.Here()));
    return true;
}

bool Decoder::Pixels(WsqImage* image) {
    const int w = frame_.width, h = frame_.height;
    image->pixels.resize(size_t(w) * size_t(h));
    if (!wsq::Reconstruct(image_.data(), w, h, layout_, filters_, frame_.scale, frame_.shift, image->pixels.data(),
                          t_scratch.work, &error_)) {
        image->pixels.clear();
        return false;
    }
    image->width = w;
    image->height = h;
    image->ppi = ppi_;
    return true;
}

bool Decoder::Run(WsqImage* image, std::string* error) {
    const auto fail = [&] {
        *error = error_;
        return false;
    };
    if (in_.Left() < 2 || in_.U16() != kStartOfImage) {
        error_ = "not a WSQ file";
        return fail();
    }
    for (;;) {
        if (in_.Left() < 2) {
            Truncated();
            return fail();
        }
        const size_t at = in_.Offset();
        const uint16_t marker = in_.U16();
        if (marker == kEndOfImage) break;
        bool ok = true;
        switch (marker) {
            case kTransformTable:
            case kQuantizationTable:
            case kHuffmanTable:
            case kRestartInterval:
            case kComment: ok = Table(marker); break;
            case kStartOfFrame: {
                ByteReader body(nullptr, nullptr);
                ok = Segment(&body) && FrameHeader(body);
                break;
            }
            case kStartOfBlock: {
                ByteReader body(nullptr, nullptr);
                ok = Segment(&body) && Block(body);
                break;
            }
            default:
                error_ = "corrupt WSQ file (" + Hex(marker) + " at byte " + std::to_string(at) +
                         " where a marker was expected)";
                ok = false;
        }
        if (!ok) return fail();
    }
    if (!haveFrame_) error_ = "WSQ file ends before its frame header";
    else if (blocks_ == 0) error_ = "WSQ file without image data";
    else if (!haveFilters_) error_ = "WSQ file without a transform table";
    else if (decoded_ < expected_)
        error_ = "WSQ data ends after " + std::to_string(decoded_) + " of " + std::to_string(expected_) +
                 " coefficients";
    if (!error_.empty()) return fail();
    // Zeroes the rows that a run reached past the last coefficient stored.
    cursor_.Find(expected_ - 1, place_);
    if (!Pixels(image)) return fail();
    return true;
}

}  // namespace

bool IsWsq(const uint8_t* data, size_t size) { return size >= 2 && data[0] == 0xFF && data[1] == 0xA0; }

void PixelBudget::Acquire(size_t pixels) {
    std::unique_lock<std::mutex> lock(mutex_);
    released_.wait(lock, [&] { return Fits(pixels); });
    inFlight_ += pixels;
}

bool PixelBudget::TryAcquire(size_t pixels) {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (!Fits(pixels)) return false;
    inFlight_ += pixels;
    return true;
}

void PixelBudget::Release(size_t pixels) {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        inFlight_ -= pixels;
    }
    released_.notify_all();
}

size_t PixelBudget::InFlight() {
    const std::lock_guard<std::mutex> lock(mutex_);
    return inFlight_;
}

PixelBudget& WsqPixelBudget() {
    static PixelBudget budget(kWsqPixelsInFlight);
    return budget;
}

bool DecodeWsq(const uint8_t* data, size_t size, int maxSide, WsqImage* image, std::string* error) {
    image->width = image->height = image->ppi = 0;
    image->pixels.clear();  // its memory serves the next image
    // Destroyed last: the pixels go back to the budget after the memory below.
    BudgetHold hold;
    bool ok = false;
    try {
        Decoder decoder(data, size, maxSide, &hold);
        ok = decoder.Run(image, error);
    } catch (const std::bad_alloc&) {
        *error = "not enough memory to decode the WSQ image";
    }
    if (t_scratch.image.size() > kKeptPixels || t_scratch.work.size() > kKeptPixels) t_scratch = Scratch();
    return ok;
}

}  // namespace revad::io
