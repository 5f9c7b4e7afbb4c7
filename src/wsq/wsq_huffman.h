#pragma once
// The entropy coding of quantised coefficients: zero runs and values as
// symbols, a Huffman table built from the symbols' counts, and the coded bits.
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace revad::wsq {

// What a coded symbol stands for.
namespace symbol {
inline constexpr int kLongestRun = 100;  // zero runs 1 to 100 are symbols of their own
// A value too large for a symbol of its own: its magnitude in the next 8 or 16 bits.
inline constexpr int kPositive8 = 101, kNegative8 = 102, kPositive16 = 103, kNegative16 = 104;
inline constexpr int kRun8 = 105, kRun16 = 106;  // longer zero runs: the length in the next 8 or 16 bits
inline constexpr int kSmallestValue = -73, kLargestValue = 74;
inline constexpr int kValueZero = 180;  // small values are symbols 180 + value, 107 to 254
}  // namespace symbol

// A symbol and the bits that follow its code (count 0, 8 or 16).
struct Symbol {
    uint8_t symbol;
    uint8_t extraBits;
    uint16_t extra;
};

// Appends the symbols of the next count bin indices of a block, in the order
// sent, to symbols; *run carries the zeros not yet written from one call to
// the next, and EndSymbols writes them at the block's end. It starts at 0.
void AppendSymbols(const int32_t* indices, size_t count, int64_t* run, std::vector<Symbol>* symbols);
void EndSymbols(int64_t* run, std::vector<Symbol>* symbols);

struct HuffmanTable {
    std::array<uint8_t, 16> counts{};  // codes of each length, 1 to 16 bits
    std::vector<uint8_t> values;       // shortest codes first
    std::array<uint16_t, 256> code{};
    std::array<uint8_t, 256> length{};  // 0 for symbols without a code
};

// A table with codes of at most 16 bits for the symbols of all the blocks
// given, none of them all one bits (those pad the last byte of a block).
HuffmanTable BuildHuffmanTable(const std::vector<const std::vector<Symbol>*>& blocks);

// Appends the coded symbols, with a zero byte after every 0xFF and the last
// byte padded with one bits.
void AppendCoded(const std::vector<Symbol>& symbols, const HuffmanTable& table, std::vector<uint8_t>* out);

}  // namespace revad::wsq
