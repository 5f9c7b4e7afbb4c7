#include "wsq/wsq_huffman.h"

#include <algorithm>
#include <bit>
#include <cstddef>

namespace revad::wsq {

namespace {

using symbol::kLongestRun, symbol::kRun8, symbol::kRun16;
using symbol::kPositive8, symbol::kNegative8, symbol::kPositive16, symbol::kNegative16;
using symbol::kValueZero, symbol::kSmallestValue, symbol::kLargestValue;
constexpr int kMaxCodeLength = 16;

void AppendRun(int64_t run, std::vector<Symbol>* symbols) {
    while (run > 0) {
        if (run <= kLongestRun) {
            symbols->push_back({uint8_t(run), 0, 0});
            return;
        }
        const int64_t part = run < 0xFFFF ? run : 0xFFFF;
        if (part <= 0xFF) symbols->push_back({uint8_t(kRun8), 8, uint16_t(part)});
        else symbols->push_back({uint8_t(kRun16), 16, uint16_t(part)});
        run -= part;
    }
}

void AppendValue(int32_t v, std::vector<Symbol>* symbols) {
    if (v >= kSmallestValue && v <= kLargestValue) {
        symbols->push_back({uint8_t(kValueZero + v), 0, 0});
    } else {
        const uint32_t magnitude = uint32_t(v > 0 ? v : -v);
        if (magnitude <= 0xFF)
            symbols->push_back({uint8_t(v > 0 ? kPositive8 : kNegative8), 8, uint16_t(magnitude)});
        else
            symbols->push_back({uint8_t(v > 0 ? kPositive16 : kNegative16), 16, uint16_t(magnitude)});
    }
}

}  // namespace

void AppendSymbols(const int32_t* indices, size_t count, int64_t* run, std::vector<Symbol>* symbols) {
    int64_t zeros = *run;  // a local, which the symbols written cannot alias
    // Whether an index is zero follows no pattern a branch predictor could
    // learn: a mask of 64 at a time, then a jump from one value to the next.
    constexpr size_t kChunk = 64;
    for (size_t start = 0; start < count; start += kChunk) {
        const int32_t* const p = indices + start;
        const size_t n = std::min(kChunk, count - start);
        uint64_t values = 0;
        for (size_t i = 0; i < n; ++i) values |= uint64_t(p[i] != 0) << i;
        size_t next = 0;  // the first index of the chunk not yet counted
        for (; values != 0; values &= values - 1) {
            const auto at = size_t(std::countr_zero(values));
            zeros += int64_t(at - next);
            AppendRun(zeros, symbols);
            zeros = 0;
            AppendValue(p[at], symbols);
            next = at + 1;
        }
        zeros += int64_t(n - next);
    }
    *run = zeros;
}

void EndSymbols(int64_t* run, std::vector<Symbol>* symbols) {
    AppendRun(*run, symbols);
    *run = 0;
}

HuffmanTable BuildHuffmanTable(const std::vector<const std::vector<Symbol>*>& blocks) {
    // Symbol 256 is a stand-in with the smallest count: it takes the all-ones
    // code of the longest length, which is then left unused.
    constexpr int kSymbols = 257;
    std::array<int64_t, kSymbols> freq{};
    for (const auto* block : blocks)
        for (const Symbol& s : *block) ++freq[s.symbol];
    freq[256] = 1;
    // Merging the two least frequent trees until one is left; each merge makes
    // every code in both one bit longer. Ties go to the higher symbol, so that
    // the table depends on the counts alone.
    std::array<int, kSymbols> size{}, next{};
    next.fill(-1);
    // The roots of the trees, in the order of their symbols.
    std::array<int, kSymbols> roots{};
    int rootCount = 0;
    for (int v = 0; v < kSymbols; ++v)
        if (freq[size_t(v)] != 0) roots[size_t(rootCount++)] = v;
    for (;;) {
        int a = -1, b = -1, at = -1;
        for (int r = 0; r < rootCount; ++r) {
            const int v = roots[size_t(r)];
            if (a < 0 || freq[size_t(v)] <= freq[size_t(a)]) b = a, a = v;
            else if (b < 0 || freq[size_t(v)] <= freq[size_t(b)]) b = v;
        }
        if (b < 0) break;
        freq[size_t(a)] += freq[size_t(b)];
        freq[size_t(b)] = 0;
        for (int r = 0; r < rootCount; ++r)
            if (roots[size_t(r)] == b) at = r;
        std::copy(roots.begin() + at + 1, roots.begin() + rootCount, roots.begin() + at);
        --rootCount;
        for (int v = a;; v = next[size_t(v)]) {
            ++size[size_t(v)];
            if (next[size_t(v)] < 0) {
                next[size_t(v)] = b;
                break;
            }
        }
        for (int v = b; v >= 0; v = next[size_t(v)]) ++size[size_t(v)];
    }
    // Codes longer than 16 bits: two of the longest become one a bit shorter
    // and the other a leaf's sibling, one level below the deepest leaf above them.
    std::array<int, 2 * kSymbols> counts{};
    for (int v = 0; v < kSymbols; ++v)
        if (size[size_t(v)] > 0) ++counts[size_t(size[size_t(v)])];
    for (int i = 2 * kSymbols - 1; i > kMaxCodeLength; --i) {
        while (counts[size_t(i)] > 0) {
            int j = i - 2;
            while (counts[size_t(j)] == 0) --j;
            counts[size_t(i)] -= 2;
            counts[size_t(i - 1)] += 1;
            counts[size_t(j + 1)] += 2;
            counts[size_t(j)] -= 1;
        }
    }
    int longest = kMaxCodeLength;
    while (counts[size_t(longest)] == 0) --longest;
    --counts[size_t(longest)];  // the stand-in's

    HuffmanTable t;
    for (int length = 1; length <= kMaxCodeLength; ++length) t.counts[size_t(length - 1)] = uint8_t(counts[size_t(length)]);
    // Lengths go to the symbols in the order of their merged lengths, then values.
    for (int v = 0; v < 256; ++v)
        if (size[size_t(v)] > 0) t.values.push_back(uint8_t(v));
    std::sort(t.values.begin(), t.values.end(),
              [&](uint8_t a, uint8_t b) { return size[a] != size[b] ? size[a] < size[b] : a < b; });
    int code = 0;
    size_t k = 0;
    for (int length = 1; length <= kMaxCodeLength; ++length) {
        for (int n = 0; n < counts[size_t(length)]; ++n, ++k, ++code) {
            t.code[t.values[k]] = uint16_t(code);
            t.length[t.values[k]] = uint8_t(length);
        }
        code <<= 1;
    }
    return t;
}

void AppendCoded(const std::vector<Symbol>& symbols, const HuffmanTable& table, std::vector<uint8_t>* out) {
    // Bytes gather in a small buffer that goes to out when nearly full: 32
    // bits make at most eight bytes with their zeros.
    constexpr size_t kBuffer = 4096, kMostAtOnce = 8;
    std::array<uint8_t, kBuffer> buffer;
    size_t used = 0;
    const auto flush = [&] {
        out->insert(out->end(), buffer.data(), buffer.data() + used);
        used = 0;
    };
    uint64_t bits = 0;  // the last count bits, most significant first; count stays below 32 between symbols
    int count = 0;
    const auto byte = [&](uint8_t b) {
        buffer[used++] = b;
        if (b == 0xFF) buffer[used++] = 0;
    };
    for (const Symbol& s : symbols) {
        // The code and its extra bits together: at most 32 bits.
        const int length = table.length[s.symbol] + s.extraBits;
        bits = bits << length | (uint64_t(table.code[s.symbol]) << s.extraBits | s.extra);
        count += length;
        if (count < 32) continue;
        count -= 32;
        const auto word = uint32_t(bits >> count);
        if (used + kMostAtOnce > kBuffer) flush();
        // Four bytes at once unless one of them is 0xFF and needs its zero.
        const uint32_t inverse = ~word;
        if (((inverse - 0x01010101u) & ~inverse & 0x80808080u) == 0) {
            buffer[used] = uint8_t(word >> 24), buffer[used + 1] = uint8_t(word >> 16);
            buffer[used + 2] = uint8_t(word >> 8), buffer[used + 3] = uint8_t(word);
            used += 4;
        } else {
            for (int shift = 24; shift >= 0; shift -= 8) byte(uint8_t(word >> shift));
        }
    }
    if (used + kMostAtOnce > kBuffer) flush();
    for (; count >= 8; count -= 8) byte(uint8_t(bits >> (count - 8)));
    // The last byte padded with one bits.
    if (count > 0) byte(uint8_t(bits << (8 - count) | ((1u << (8 - count)) - 1)));
    flush();
}

}  // namespace revad::wsq
