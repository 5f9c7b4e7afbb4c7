#pragma once
// Decoding of WSQ files, the wavelet-compressed grey images in which agencies
// keep 500 ppi fingerprints.
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace revad::io {

struct WsqImage {
    int width = 0;
    int height = 0;
    // From the file's NISTCOM comment; 0 when it declares none.
    int ppi = 0;
    std::vector<uint8_t> pixels;
};

// Narrower images leave the deepest subbands too short for the filters to reflect at their edges.
inline constexpr int kMinWsqSide = 128;

// Pixels that decodes on several threads may hold at once: a small file can declare
// 4096 x 4096, and each pixel takes about 6 bytes while it is decoded. A decode waits
// until its pixels fit; one larger than the whole budget waits until it runs alone.
class PixelBudget {
public:
    explicit PixelBudget(size_t pixels) : capacity_(pixels) {}
    PixelBudget(const PixelBudget&) = delete;
    PixelBudget& operator=(const PixelBudget&) = delete;

    void Acquire(size_t pixels);
    // Acquire without waiting: false, and nothing taken, when the pixels do not fit now.
    bool TryAcquire(size_t pixels);
    void Release(size_t pixels);
    size_t InFlight();

private:
    bool Fits(size_t pixels) const { return inFlight_ == 0 || inFlight_ + pixels <= capacity_; }

    const size_t capacity_;
    size_t inFlight_ = 0;
    std::mutex mutex_;
    std::condition_variable released_;
};

// The budget every DecodeWsq in the process shares: two 4096 x 4096 images, about
// 200 MB, whatever the number of threads.
inline constexpr size_t kWsqPixelsInFlight = size_t{2} * 4096 * 4096;
PixelBudget& WsqPixelBudget();

// Whether the data starts with the WSQ start-of-image marker.
bool IsWsq(const uint8_t* data, size_t size);

// Decodes a whole WSQ file. Sides beyond maxSide are refused from the frame
// header, before any pixel memory is taken; the pixels are taken from
// WsqPixelBudget() for the time of the decode. On failure returns false and says
// why in one line in *error.
bool DecodeWsq(const uint8_t* data, size_t size, int maxSide, WsqImage* image, std::string* error);

}  // namespace revad::io
