#pragma once
// The prepared form of a template: fixed-size arrays at 500 dpi, angles in
// 256ths of a turn, each minutia's nearest neighbours as edges sorted by
// length, and a coarse map of where the print is.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "match/cylinders.h"
#include "match/matcher.h"

namespace revad::match {

constexpr int kMaxPrepared = 128;  // best by quality when a file carries more
constexpr int kNeighbours = 6;     // edges kept per minutia
constexpr int kMaxEdgeLength = 255;
constexpr int kEdgeSectorShift = 5;  // edge angles in 8 sectors of 45 degrees
constexpr int kEdgeSectors = 256 >> kEdgeSectorShift;
constexpr int kLengthShift = 2;  // edges indexed by length in steps of 4 pixels
constexpr int kLengthSteps = (kMaxEdgeLength >> kLengthShift) + 1;
constexpr int kCellShift = 4;   // print map cells of 16 x 16 pixels
constexpr int kMapCells = 64;   // per side: 1024 pixels at 500 dpi
constexpr int kEdgeBlock = 16;  // edges a comparison tests at once
constexpr int kGridCells = 16;  // pairing grid cells per side, 32 pixels or more
constexpr int kRowSlots = 64;   // bands of the minutiae sorted by y, 8 pixels or more
constexpr int kRowPadding = 16; // room past the last sorted minutia for a whole vector

// A run of values a template either owns or borrows from memory that outlives
// it (the one block an opened gallery keeps its templates in, so that opening
// a large gallery does not cost two allocations a template). A copy always
// owns its values.
template <typename T>
class TemplateArray {
public:
    TemplateArray() = default;
    TemplateArray(const TemplateArray& o) { CopyFrom(o); }
    TemplateArray(TemplateArray&& o) noexcept
        : owned_(std::move(o.owned_)), data_(std::exchange(o.data_, nullptr)), size_(std::exchange(o.size_, 0)) {}
    TemplateArray& operator=(const TemplateArray& o) {
        if (this != &o) CopyFrom(o);
        return *this;
    }
    TemplateArray& operator=(TemplateArray&& o) noexcept {
        owned_ = std::move(o.owned_);
        data_ = std::exchange(o.data_, nullptr);
        size_ = std::exchange(o.size_, 0);
        return *this;
    }

    void assign(size_t n, const T& value) {
        owned_ = n ? std::make_unique<T[]>(n) : nullptr;
        std::fill_n(owned_.get(), n, value);
        data_ = owned_.get(), size_ = n;
    }
    // Values at `data`, left as they are, kept alive by someone else.
    void Borrow(T* data, size_t n) {
        owned_.reset();
        data_ = data, size_ = n;
    }

    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    T* data() { return data_; }
    const T* data() const { return data_; }
    T& operator[](size_t i) { return data_[i]; }
    const T& operator[](size_t i) const { return data_[i]; }
    T* begin() { return data_; }
    T* end() { return data_ + size_; }
    const T* begin() const { return data_; }
    const T* end() const { return data_ + size_; }

private:
    void CopyFrom(const TemplateArray& o) {
        owned_ = o.size_ ? std::make_unique<T[]>(o.size_) : nullptr;
        std::copy_n(o.data_, o.size_, owned_.get());
        data_ = owned_.get(), size_ = o.size_;
    }

    std::unique_ptr<T[]> owned_;
    T* data_ = nullptr;
    size_t size_ = 0;
};

struct PreparedTemplate {
    int n = 0;
    int16_t x[kMaxPrepared] = {};
    int16_t y[kMaxPrepared] = {};
    uint8_t angle[kMaxPrepared] = {};  // 256ths of a turn, clockwise as displayed
    uint8_t kind[kMaxPrepared] = {};
    uint8_t quality[kMaxPrepared] = {};
    uint16_t source[kMaxPrepared] = {};  // index in the parsed template

    // Each minutia's nearest neighbours as edges, seen from the minutia `from`:
    // the length, the angle of the edge against from's direction, and the
    // neighbour `to`'s direction against from's. Sorted by sector of their edge
    // angle, then by length; edgesFrom[s][l] is the first edge of sector s in
    // length step l or above. Stored field by field (edgeStride bytes each, in
    // the order of EdgeField) so that a comparison tests a run of edges at once,
    // with kEdgeBlock bytes of padding after the last field.
    enum EdgeField { kLength, kEdgeAngle, kTurn, kFrom, kTo, kEdgeFields };
    int edgeCount = 0, edgeStride = 0;
    TemplateArray<uint8_t> edgeBytes;
    uint16_t edgesFrom[kEdgeSectors][kLengthSteps + 1] = {};
    const uint8_t* EdgeField(int field) const { return edgeBytes.data() + size_t(field) * size_t(edgeStride); }

    // Cell (cx, cy) covers pixels from (mapOrigin + 16 cx, mapOrigin + 16 cy).
    int mapOrigin = 0;
    uint64_t map[kMapCells] = {};  // bit cx of row cy: 1 = print

    // Minutiae by square cell over their bounding box, for pairing.
    int gridX0 = 0, gridY0 = 0, gridCols = 0, gridRows = 0, gridShift = 5;
    uint8_t gridStart[kGridCells * kGridCells + 1] = {};
    uint8_t gridItems[kMaxPrepared] = {};

    // The minutiae again, sorted by y, for the vector forms of pairing: each of
    // a's minutiae is tested only against the run whose y is within its reach.
    // rowStart[s] is the first of band s (y from rowY0 + (s << rowShift)) or later.
    int rowY0 = 0, rowSpan = 0, rowShift = 3;
    int16_t rowX[kMaxPrepared + kRowPadding] = {};
    int16_t rowY[kMaxPrepared + kRowPadding] = {};
    uint8_t rowAngle[kMaxPrepared + kRowPadding] = {};
    uint8_t rowIndex[kMaxPrepared + kRowPadding] = {};
    uint8_t rowStart[kRowSlots + 1] = {};

    // The sorted run holding every minutia with y in [y - reach, y + reach], and maybe some near it.
    void RowWindow(int y, int reach, int* begin, int* end) const {
        const int low = y - reach - rowY0, high = y + reach - rowY0;
        if (high < 0 || low > rowSpan || low > high) {
            *begin = *end = 0;
            return;
        }
        *begin = rowStart[std::max(low, 0) >> rowShift];
        *end = rowStart[(std::min(high, rowSpan) >> rowShift) + 1];
    }

    TemplateArray<Cylinder> cylinders;  // one a minutia

    uint64_t orderKey = 0;  // which side of a comparison goes first
    int selfScore = 0;      // the template against itself: no comparison of it scores higher

    bool OnPrint(int px, int py) const {
        // Left of or above the origin the cell index is negative: too large unsigned.
        const unsigned cx = unsigned((px - mapOrigin) >> kCellShift), cy = unsigned((py - mapOrigin) >> kCellShift);
        return int(cx < kMapCells) & int(cy < kMapCells) & int(map[cy & (kMapCells - 1)] >> (cx & 63)) & 1;
    }
};

// The indexes a comparison looks edges and minutiae up by (edgesFrom, the
// pairing grid, the minutiae sorted by y), from the minutiae and the edges
// sorted by sector and length, on a template whose indexes are still unset.
void BuildIndexes(PreparedTemplate& t);

// The comparison in this order of the two, without the cap at either one's
// score against itself; appends the pairs when asked.
int RawScore(const PreparedTemplate& a, const PreparedTemplate& b, std::vector<MinutiaPair>* pairs);

// Angle of the vector (dx, dy) in 256ths of a turn, clockwise as displayed.
int VectorAngle(int dx, int dy);
// Sine and cosine of 256ths of a turn, times 16384.
int Sine(int angle);
inline int Cosine(int angle) { return Sine(angle + 64); }

}  // namespace revad::match
