#include "wsq/wsq_huffman.h"

#include <algorithm>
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

}  // namespace

void AppendSymbols(const std::vector<int32_t>& indices, std::vector<Symbol>* symbols) {
    int64_t run = 0;
    for (const int32_t v : indices) {
        if (v == 0) {
            ++run;
            continue;
        }
        AppendRun(run, symbols);
        run = 0;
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
    AppendRun(run, symbols);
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
    for (;;) {
        int a = -1, b = -1;
        for (int v = 0; v < kSymbols; ++v) {
            if (freq[size_t(v)] == 0) continue;
            if (a < 0 || freq[size_t(v)] <= freq[size_t(a)]) b = a, a = v;
            else if (b < 0 || freq[size_t(v)] <= freq[size_t(b)]) b = v;
        }
        if (b < 0) break;
        freq[size_t(a)] += freq[size_t(b)];
        freq[size_t(b)] = 0;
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
    uint64_t bits = 0;  // the last count bits, most significant first
    int count = 0;
    const auto put = [&](uint32_t value, int n) {
        bits = bits << n | value;
        count += n;
        while (count >= 8) {
            count -= 8;
            const auto byte = uint8_t(bits >> count);
            out->push_back(byte);
            if (byte == 0xFF) out->push_back(0);
        }
    };
    for (const Symbol& s : symbols) {
        put(table.code[s.symbol], table.length[s.symbol]);
        if (s.extraBits != 0) put(s.extra, s.extraBits);
    }
    if (count > 0) put((1u << (8 - count)) - 1, 8 - count);
}

}  // namespace revad::wsq
