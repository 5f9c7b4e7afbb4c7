/*
 * Draws the PNG pictures of a run: the extraction overlay of minutiae, cores and deltas over a
 * lightened print, and per-step views of images and block maps tinted over the print.
 * PngStageDumper follows the pipeline as an observer, with Input before the run, OnStep after each
 * step and Finish with the template bytes. It keeps a copy of the image from the Smooth step,
 * because the overlay drawn in Finish goes over it. Which pictures a step gets comes from
 * OutputsOf and each output's view flag. A failed write does not stop the run, and only the first
 * error is kept.
 */
#include "report/overlay.h"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

namespace revad::tooling {

namespace {

// The overlay draws three canvas pixels per image pixel and the step views draw two; every mark's
// coordinates and sizes are multiplied by the scale they are drawn at.
constexpr int kOverlayScale = 3;
constexpr int kViewScale = 2;
constexpr double kPi = 3.14159265358979323846;

constexpr Rgb kEnding{220, 30, 30};
constexpr Rgb kBifurcation{20, 80, 230};
constexpr Rgb kUnknownKind{150, 90, 0};  // a template file that records no kind (.xyt)
constexpr Rgb kEdge{120, 120, 120};       // minutiae at the edge of the fingerprint area
constexpr Rgb kOutline{0, 170, 60};
constexpr Rgb kCore{200, 0, 200};
constexpr Rgb kDelta{255, 130, 0};
constexpr Rgb kInk{20, 20, 20};
constexpr Rgb kWhite{255, 255, 255};

// Linear blend per channel: t = 0 gives a and t = 1 gives b. MinutiaMark blends from white, so t =
// 0.35 keeps about a third of the kind colour.
Rgb Mix(Rgb a, Rgb b, double t) {
    return {uint8_t(std::lround(a.r + (b.r - a.r) * t)), uint8_t(std::lround(a.g + (b.g - a.g) * t)),
            uint8_t(std::lround(a.b + (b.b - a.b) * t))};
}

// Lines along the borders between foreground and background blocks.
void MaskOutline(Canvas& c, const uint8_t* blockMask, int scale, Rgb colour, double width) {
    // Side of one block in canvas pixels. A nonzero mask cell is background, and cells outside the
    // grid count as background too, so foreground blocks on the grid's border get a line on their
    // outer side.
    const int s = kBlockSize * scale;
    auto background = [&](int bx, int by) {
        return bx < 0 || by < 0 || bx >= kBlockCols || by >= kBlockRows || blockMask[BlockIndex(bx, by)] != 0;
    };
    for (int by = 0; by < kBlockRows; ++by)
        for (int bx = 0; bx < kBlockCols; ++bx) {
            if (background(bx, by)) continue;
            const double x0 = bx * s, y0 = by * s, x1 = x0 + s, y1 = y0 + s;
            // Each foreground block draws only the sides it shares with background, so the lines
            // trace the border and sides shared by two foreground blocks stay clear.
            if (background(bx, by - 1)) c.Line(x0, y0, x1, y0, colour, width);
            if (background(bx, by + 1)) c.Line(x0, y1, x1, y1, colour, width);
            if (background(bx - 1, by)) c.Line(x0, y0, x0, y1, colour, width);
            if (background(bx + 1, by)) c.Line(x1, y0, x1, y1, colour, width);
        }
}

// Whether a minutia's block or one of its eight neighbours is background: there
// the ridges end at the print's outline, and what looks like an ending or a
// bifurcation may be the outline itself. No mask (all background): never.
bool AtForegroundEdge(const uint8_t* blockMask, const formats::TemplateMinutia& m) {
    if (std::all_of(blockMask, blockMask + kBlockCount, [](uint8_t b) { return b != 0; })) return false;
    // Integer division finds the minutia's block. Neighbours outside the grid count as background,
    // so whenever a mask exists, any minutia in a border block is an edge one.
    const int bx = m.x / kBlockSize, by = m.y / kBlockSize;
    for (int y = by - 1; y <= by + 1; ++y)
        for (int x = bx - 1; x <= bx + 1; ++x)
            if (x < 0 || y < 0 || x >= kBlockCols || y >= kBlockRows || blockMask[BlockIndex(x, y)] != 0) return true;
    return false;
}

void MinutiaMark(Canvas& c, const formats::TemplateMinutia& m, double scale, bool edge) {
    // Quality is taken on a 0 to 15 scale. At 15 the mark gets the full kind colour and a stroke
    // 12 image pixels long; at 0 it gets 35% of the colour and a stroke of 5. Edge minutiae keep
    // their shape but take the grey.
    const double q = m.quality / 15.0;
    const Rgb kind = edge ? kEdge : m.kind == 0 ? kEnding : m.kind == 1 ? kBifurcation : kUnknownKind;
    const Rgb colour = Mix(kWhite, kind, 0.35 + 0.65 * q);
    // The +0.5 puts the mark at the pixel's centre. The stroke starts on the rim at r so it does
    // not cross the symbol.
    const double cx = (m.x + 0.5) * scale, cy = (m.y + 0.5) * scale;
    const double r = 2.5 * scale, length = (5 + 7 * q) * scale;
    // Clockwise as displayed with y down: the plain screen angle.
    const double a = m.direction * kPi / 180;
    const double width = scale * 0.8;
    c.Line(cx + r * std::cos(a), cy + r * std::sin(a), cx + length * std::cos(a), cy + length * std::sin(a), colour,
           width);
    // Only kind 1 is a square; endings and unrecorded kinds both get circles and are told apart by
    // colour.
    if (m.kind != 1)
        c.Circle(cx, cy, r, colour, width);
    else
        c.Square(cx, cy, r * 0.85, colour, width);
}

void CoreMark(Canvas& c, const formats::TemplatePoint& p, double scale) {
    // The cross arms reach 1.4 radii, past the circle.
    const double cx = (p.x + 0.5) * scale, cy = (p.y + 0.5) * scale, r = 6 * scale;
    c.Circle(cx, cy, r, kCore, scale);
    c.Line(cx - r * 1.4, cy, cx + r * 1.4, cy, kCore, scale * 0.7);
    c.Line(cx, cy - r * 1.4, cx, cy + r * 1.4, kCore, scale * 0.7);
}

void DeltaMark(Canvas& c, const formats::TemplatePoint& p, double scale) {
    c.Triangle((p.x + 0.5) * scale, (p.y + 0.5) * scale, 6 * scale, kDelta, scale);
}

// Short strokes through the centre of every block along its ridge orientation.
void OrientationField(Canvas& c, const uint8_t* orientMap, int scale) {
    // Each stroke is 5.5 image pixels long, centred 4 image pixels right of and below the block's
    // top-left corner.
    const double half = 2.75 * scale;
    c.FillRect(0, 0, c.width(), c.height(), kWhite, 0.6);  // faded, so the strokes stand out
    for (int by = 0; by < kBlockRows; ++by)
        for (int bx = 0; bx < kBlockCols; ++bx) {
            const int code = orientMap[BlockIndex(bx, by)];
            // Code 0 draws nothing for the block.
            if (code == 0) continue;
            // Code k is (k - 1) x 22.5 degrees counter-clockwise as displayed.
            const double a = (code - 1) * 22.5 * kPi / 180;
            const double cx = (bx * kBlockSize + 4) * scale, cy = (by * kBlockSize + 4) * scale;
            // The y terms have the opposite sign to the x terms because canvas y grows downwards,
            // which makes the angle counter-clockwise on screen, unlike the angle in MinutiaMark.
            c.Line(cx - half * std::cos(a), cy + half * std::sin(a), cx + half * std::cos(a),
                   cy - half * std::sin(a), {220, 0, 0}, scale);
        }
}

// Each block tinted by its value.
void BlockColours(Canvas& c, const uint8_t* map, const Rgb* colours, int scale, double alpha) {
    // Each map value indexes colours directly, so it must be below the table's size: 2 entries for
    // the mask and 3 for the period map.
    const int s = kBlockSize * scale;
    for (int by = 0; by < kBlockRows; ++by)
        for (int bx = 0; bx < kBlockCols; ++bx)
            c.FillRect(bx * s, by * s, bx * s + s, by * s + s, colours[map[BlockIndex(bx, by)]], alpha);
}

// The summary line, then the keys on as many lines as they need.
void Legend(Canvas& c, int top, const std::string& summary, const std::vector<std::pair<const char*, Rgb>>& keys) {
    // Fills from top to the canvas bottom, so no image shows under the legend.
    c.FillRect(0, top, c.width(), c.height(), kWhite);
    c.Text(8, top + 6, summary, kInk, 2);
    int x = 8, y = top + 30;
    for (const auto& [label, colour] : keys) {
        const int width = Canvas::TextWidth(label, 2);
        // Wraps before a key that would pass the right margin. The first key on a line is drawn
        // even if it is too wide, so an overlong label does not leave an empty line behind it.
        if (x > 8 && x + width > c.width() - 8) {
            x = 8;
            y += 24;
        }
        c.Text(x, y, label, colour, 2);
        x += width + 20;
    }
}

Canvas BinaryView(const uint8_t* image) {
    uint8_t grey[kImageSize];
    // Any nonzero pixel is ridge and shows black; zero shows white.
    for (int i = 0; i < kImageSize; ++i) grey[i] = image[i] != 0 ? 0 : 255;
    return Canvas::FromGrey(grey, kImageWidth, kImageHeight, kViewScale);
}

constexpr Rgb kMaskColours[2] = {{0, 200, 80}, {90, 90, 90}};          // foreground, background
constexpr Rgb kPeriodColours[3] = {{255, 150, 0}, {0, 190, 120}, {40, 90, 255}};  // short, middle, long

// A block map tinted over the image, with what its colours mean below it.
Canvas MapView(const uint8_t* background, const uint8_t* map, const Rgb* colours, const std::string& title,
               const std::initializer_list<std::pair<const char*, Rgb>>& keys) {
    constexpr int kLegendRows = 28;  // image rows below the picture: two lines of text at this scale
    // The buffer holds the image rows followed by kLegendRows rows of white, so the legend drawn
    // at the scaled image height lies below the copied picture.
    std::vector<uint8_t> grey(size_t(kImageHeight + kLegendRows) * kImageWidth, 255);
    std::copy(background, background + kImageSize, grey.begin());
    Canvas c = Canvas::FromGrey(grey.data(), kImageWidth, kImageHeight + kLegendRows, kViewScale);
    // A 45% tint keeps the print visible under the block colours.
    BlockColours(c, map, colours, kViewScale, 0.45);
    Legend(c, kImageHeight * kViewScale, title, keys);
    return c;
}

Canvas MaskView(const uint8_t* background, const uint8_t* mask, int percent) {
    return MapView(background, mask, kMaskColours, "block mask: " + std::to_string(percent) + "% fingerprint",
                   {{"fingerprint", kMaskColours[0]}, {"background", kMaskColours[1]}});
}

Canvas PeriodView(const uint8_t* background, const uint8_t* periods) {
    return MapView(background, periods, kPeriodColours, "ridge period of each 8 x 8 block",
                   {{"short", kPeriodColours[0]}, {"middle", kPeriodColours[1]}, {"long", kPeriodColours[2]}});
}

}  // namespace

Canvas DrawOverlay(const uint8_t* print, const uint8_t* blockMask, const formats::CharTemplate& t, bool extracted,
                   const std::string& verdict) {
    constexpr int kLegendRows = 27;  // image rows below the print: room for three lines of text
    // Lighter print so the marks stand out; the rows below it hold the legend.
    std::vector<uint8_t> light(size_t(kImageHeight + kLegendRows) * kImageWidth, 255);
    // Maps 0..255 onto 70..253, since 255 * 72 / 100 is 183 in integer arithmetic. Black ink
    // becomes mid grey and white stays near white.
    for (int i = 0; i < kImageSize; ++i) light[i] = uint8_t(70 + print[i] * 72 / 100);
    Canvas c = Canvas::FromGrey(light.data(), kImageWidth, kImageHeight + kLegendRows, kOverlayScale);
    const int legendTop = kImageHeight * kOverlayScale;
    MaskOutline(c, blockMask, kOverlayScale, kOutline, 2);
    // Low quality first, so the better marks stay on top.
    std::vector<const formats::TemplateMinutia*> order;
    for (const formats::TemplateMinutia& m : t.minutiae) order.push_back(&m);
    // stable_sort keeps the template's order among equal qualities, so the picture is the same on
    // every run.
    std::stable_sort(order.begin(), order.end(),
                     [](const formats::TemplateMinutia* a, const formats::TemplateMinutia* b) {
                         return a->quality < b->quality;
                     });
    int edges = 0, unknown = 0;
    for (const formats::TemplateMinutia* m : order) {
        const bool edge = AtForegroundEdge(blockMask, *m);
        // The counts of edge and unknown-kind minutiae only decide which legend keys appear.
        edges += edge;
        unknown += m->kind != 0 && m->kind != 1;
        MinutiaMark(c, *m, kOverlayScale, edge);
    }
    for (const formats::TemplatePoint& p : t.cores) CoreMark(c, p, kOverlayScale);
    for (const formats::TemplatePoint& p : t.deltas) DeltaMark(c, p, kOverlayScale);

    int endings = 0;
    for (const formats::TemplateMinutia& m : t.minutiae) endings += m.kind == 0;
    // A nonempty verdict wins; otherwise extracted picks between the counts and the failure line.
    const std::string summary =
        !verdict.empty() ? verdict
        : extracted      ? std::to_string(t.minutiae.size()) + " minutiae (" + std::to_string(endings) + " endings, " +
                        std::to_string(t.minutiae.size() - endings) + " bifurcations), image score " +
                        std::to_string(t.imageScore)
                  : "no template: too few usable minutiae";
    // The shape keys always appear. The unknown-kind and edge keys appear only when such a minutia
    // was drawn.
    std::vector<std::pair<const char*, Rgb>> keys = {
        {"o ending", kEnding}, {"[] bifurcation", kBifurcation}, {"+ core", kCore}, {"^ delta", kDelta}};
    if (unknown > 0) keys.push_back({"o kind unknown", kUnknownKind});
    keys.push_back({"pale = low quality", {150, 150, 150}});
    if (edges > 0) keys.push_back({"grey = at the print's edge, may be its outline", kEdge});
    Legend(c, legendTop, summary, keys);
    return c;
}

void PngStageDumper::Save(const std::string& name, const Canvas& canvas) {
    std::string error;
    // Only the first failure is recorded. Later writes still run, and ok_ stays false.
    if (!canvas.WritePng(dir_ + "/" + name, &error) && ok_) {
        ok_ = false;
        error_ = error;
    }
}

std::string PngStageDumper::ViewName(const StageOutput& o) {
    std::string name(o.name);
    return name.append(".png");
}

void PngStageDumper::Input(const uint8_t* image) {
    for (const StageOutput& o : OutputsOf(kInputStep))
        if (o.view) Save(ViewName(o), Canvas::FromGrey(image, kImageWidth, kImageHeight, kViewScale));
}

void PngStageDumper::OnStep(Step step, const uint8_t* image, const PipelineState& s) {
    // The overlay is drawn over the smoothed print.
    if (step == Step::Smooth) std::copy(image, image + kImageSize, smoothed_);
    // Each call builds a fresh canvas, so several outputs of one step do not draw over each other.
    auto grey = [&] { return Canvas::FromGrey(image, kImageWidth, kImageHeight, kViewScale); };
    auto withField = [&] {
        Canvas c = grey();
        OrientationField(c, s.orientMap.data(), kViewScale);
        return c;
    };
    for (const StageOutput& o : OutputsOf(step)) {
        if (!o.view) continue;
        const std::string name = ViewName(o);
        switch (o.source) {
            case Source::Image: Save(name, o.picture == Picture::BinaryImage ? BinaryView(image) : grey()); break;
            case Source::BlockMask: {
                // The mask view is tinted over the step's image and then outlined at the view
                // scale.
                Canvas c = MaskView(image, s.blockMask.data(), s.segmentPercent);
                MaskOutline(c, s.blockMask.data(), kViewScale, kOutline, 2);
                Save(name, c);
                break;
            }
            case Source::OrientMap: Save(name, withField()); break;
            case Source::PeriodMap: Save(name, PeriodView(image, s.periodMap.data())); break;
            case Source::RefPoint: {
                Canvas c = withField();
                const RefPoint& r = s.refPoint;
                // A core at (0, 0) is taken as not found and is not drawn.
                if (r.core1X != 0 || r.core1Y != 0) CoreMark(c, {r.core1X, r.core1Y}, kViewScale);
                if (r.core2X != 0 || r.core2Y != 0) CoreMark(c, {r.core2X, r.core2Y}, kViewScale);
                // The delta is skipped both when it equals FALLBACK_MARK and when it is (0, 0).
                const bool fallback = r.deltaX == FALLBACK_MARK.x && r.deltaY == FALLBACK_MARK.y;
                if (!fallback && (r.deltaX != 0 || r.deltaY != 0)) DeltaMark(c, {r.deltaX, r.deltaY}, kViewScale);
                Save(name, c);
                break;
            }
            // The input is drawn before the run, the overlay after it.
            case Source::Input:
            case Source::Segment:
            case Source::Minutiae:
            case Source::CharFile:
            case Source::Result: break;
        }
    }
}

void PngStageDumper::Finish(const uint8_t* charFile, int result, const PipelineState& s) {
    formats::CharTemplate t;
    std::string error;
    // The template is read only when result is 1. Otherwise t stays empty and extracted is false,
    // so the overlay shows just the outline and the failure line.
    if (result == 1) formats::ReadCharTemplate(charFile, kCharFileSize, &t, &error);
    for (const StageOutput& o : OutputsOf(Step::Extract))
        if (o.view && o.picture == Picture::Overlay)
            Save(ViewName(o), DrawOverlay(smoothed_, s.blockMask.data(), t, result == 1));
}

}  // namespace revad::tooling
