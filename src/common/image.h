#pragma once
// Sizes of the image and the block grid that every stage works on.
#include <cstdint>

namespace revad {

inline constexpr int kImageWidth = 256;
inline constexpr int kImageHeight = 288;
inline constexpr int kImageSize = kImageWidth * kImageHeight;  // 73,728 bytes, stride 256

inline constexpr int kBlockSize = 8;
inline constexpr int kBlockCols = 32;
inline constexpr int kBlockRows = 36;
inline constexpr int kBlockCount = kBlockCols * kBlockRows;  // 1152 cells, index by * 32 + bx

inline constexpr int kCharFileSize = 256;

inline constexpr int PixelIndex(int x, int y) { return y * kImageWidth + x; }
inline constexpr int BlockIndex(int bx, int by) { return by * kBlockCols + bx; }

// The kImageWidth x kImageHeight image a stage works on, as a view of bytes its caller owns. It is
// made only by naming it, so a block map or any other buffer handed to a stage as an image does not
// compile, nor does an image handed over as a map. One pointer, passed in a register like the bare
// pointer it wraps.
class StageImage {
public:
    explicit StageImage(uint8_t* pixels) : pixels_(pixels) {}
    uint8_t* data() const { return pixels_; }
    uint8_t* Row(int y) const { return pixels_ + y * kImageWidth; }

private:
    uint8_t* pixels_;
};

// The same for a stage that only reads the image; a writable image reads as one.
class ConstStageImage {
public:
    explicit ConstStageImage(const uint8_t* pixels) : pixels_(pixels) {}
    ConstStageImage(StageImage image) : pixels_(image.data()) {}  // NOLINT: widening, on purpose
    const uint8_t* data() const { return pixels_; }
    const uint8_t* Row(int y) const { return pixels_ + y * kImageWidth; }

private:
    const uint8_t* pixels_;
};

}  // namespace revad
