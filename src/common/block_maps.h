#pragma once
// The per-block maps the stages pass between them: one byte per 8 x 8 block, index
// BlockIndex(bx, by). Each has its own type, so handing a stage one map for another, or a map for
// an image, does not compile; each is indexed like the array it holds.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "common/image.h"

namespace revad {

template <typename Kind>
struct BlockMap {
    uint8_t cells[kBlockCount] = {};
    // Cell BlockIndex(bx, by).
    uint8_t& operator[](std::ptrdiff_t index) { return cells[index]; }
    const uint8_t& operator[](std::ptrdiff_t index) const { return cells[index]; }
    // The bytes, named where a map leaves its type (a file, a copy out): a map never turns into a
    // pointer by itself, so a map handed to a stage that takes an image does not compile.
    uint8_t* data() { return cells; }
    const uint8_t* data() const { return cells; }
    uint8_t* begin() { return cells; }
    uint8_t* end() { return cells + kBlockCount; }
    const uint8_t* begin() const { return cells; }
    const uint8_t* end() const { return cells + kBlockCount; }

    // A map read from elsewhere (a file, a dump): the type is named where the bytes come in.
    static BlockMap CopyOf(const uint8_t* from) {
        BlockMap map;
        std::memcpy(map.cells, from, kBlockCount);
        return map;
    }
};

using BlockMask = BlockMap<struct BlockMaskKind>;  // 0 foreground, non-zero background
using OrientMap = BlockMap<struct OrientMapKind>;  // orientation code 1..8, 0 where there is none
using PeriodMap = BlockMap<struct PeriodMapKind>;  // ridge-period class 0..2

}  // namespace revad
