/*
 * Loads prints for comparison and draws them. A path without a template extension is decoded,
 * framed and run through GenCharPipeline into a character file, which is then parsed and prepared
 * exactly as the bytes of a template file are, so both routes end in ParseTemplate and Prepare.
 * DrawPrintOverlay draws one print, on its own image when that extracts and on a blank frame
 * otherwise, and DrawComparison sets two overlays side by side and joins the paired minutiae.
 * Shrink and EncodeJpeg turn a canvas into a smaller JPEG. RunShow loads, compares and draws one
 * pair, and drawing extracts each image a second time.
 */
#include "eval/eval_prints.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <stb_image_write.h>

#include "io/image_file.h"
#include "io/input_file.h"
#include "batch/extract_job.h"
#include "report/overlay.h"
#include "quality/print_quality.h"

namespace revad::tooling {

namespace {

namespace fs = std::filesystem;

// The overlay's own scale: 3 screen pixels per image pixel.
constexpr int kOverlayScale = 3;
// Layout in canvas pixels: the space between the two overlays, and the band above them that holds
// the caption.
constexpr int kGap = 24;
constexpr int kCaptionHeight = 44;
constexpr Rgb kPairLine{0, 190, 0};

// Reads the whole file into bytes; false with the opener's message in error when it cannot be
// opened.
bool ReadBytes(const std::string& path, std::vector<uint8_t>* bytes, std::string* error) {
    std::ifstream in;
    if (!io::OpenInputFile(path, &in, error)) return false;
    bytes->assign(std::istreambuf_iterator<char>(in), {});
    return true;
}

// The outcome of one image extraction: result is the pipeline's return, and only a result of 1
// counts as a template in charFile.
struct Extraction {
    bool read = false;
    std::string error;
    io::PrintFrame frame;
    int result = 0;
    uint8_t charFile[kCharFileSize] = {};
};

// Resets read and error first, because the caller reuses one Extraction per thread and a failed
// load must not report the previous print as read.
void Extract(const std::string& path, const io::FrameOptions& options, PipelineState& state, Extraction* x) {
    x->read = false;
    x->error.clear();
    io::LoadedImage image;
    if (!io::LoadImageFile(path, &image, &x->error) || !io::FramePrint(image, options, &x->frame, &x->error)) return;
    // The pipeline is given a copy, so whatever it does to its buffer leaves frame.pixels as
    // framed for MeasureQuality and DrawOverlay.
    std::vector<uint8_t> work(x->frame.pixels, x->frame.pixels + kImageSize);
    x->result = GenCharPipeline(work.data(), x->charFile, state);
    x->read = true;
}

// A template of another format, in the terms the overlay draws.
formats::CharTemplate ToCharTemplate(const match::Template& t) {
    formats::CharTemplate c;
    c.imageScore = std::max(0, t.imageScore);
    // Quality 1..100 is scaled to 0..15 with rounding, e.g. 60 gives (900 + 50) / 100 = 9; a
    // quality of 0 or less becomes 15. Bifurcation maps to 1, ending to 0, and any other kind to
    // 2.
    for (const match::Minutia& m : t.minutiae)
        c.minutiae.push_back({m.x, m.y, m.direction, m.quality > 0 ? (m.quality * 15 + 50) / 100 : 15,
                              m.kind == match::MinutiaKind::Bifurcation ? 1
                              : m.kind == match::MinutiaKind::Ending    ? 0
                                                                        : 2});
    for (const match::TemplatePoint& p : t.cores) c.cores.push_back({p.x, p.y});
    return c;
}

}  // namespace

// Builds a legend such as "30 minutiae (18 endings, 10 bifurcations, 2 of kind unknown)". When no
// minutia has a known kind, including the case of none at all, it says only "kind unknown".
std::string TemplateSummary(const match::Template& t) {
    int endings = 0, bifurcations = 0;
    for (const match::Minutia& m : t.minutiae) {
        endings += m.kind == match::MinutiaKind::Ending;
        bifurcations += m.kind == match::MinutiaKind::Bifurcation;
    }
    const int n = int(t.minutiae.size()), unknown = n - endings - bifurcations;
    std::string s = std::to_string(n) + " minutiae (";
    if (unknown == n) {
        s += "kind unknown)";
    } else {
        s += std::to_string(endings) + " endings, " + std::to_string(bifurcations) + " bifurcations";
        s += unknown > 0 ? ", " + std::to_string(unknown) + " of kind unknown)" : ")";
    }
    // A negative value means the record does not carry that figure; the image score is preferred
    // when both are present.
    if (t.imageScore >= 0) s += ", image score " + std::to_string(t.imageScore);
    else if (t.fingerQuality >= 0) s += ", finger quality " + std::to_string(t.fingerQuality);
    return s;
}

// The extension is lowered first, so "A.ISO" matches; ".ist" is accepted along with the listed
// formats.
bool HasTemplateExtension(const std::string& name) {
    std::string e = fs::path(name).extension().string();
    std::transform(e.begin(), e.end(), e.begin(), [](unsigned char ch) { return char(std::tolower(ch)); });
    return e == ".bin" || e == ".iso" || e == ".ansi" || e == ".xyt" || e == ".ist";
}

ComparedPrint LoadComparedPrint(const std::string& path, const io::FrameOptions& frame, PipelineState& state) {
    ComparedPrint p;
    p.path = path;
    p.image = !HasTemplateExtension(path);
    std::vector<uint8_t> bytes;
    if (p.image) {
        // Reused: a fresh frame per print costs more in page faults than the extraction.
        thread_local std::unique_ptr<Extraction> x = std::make_unique<Extraction>();
        Extract(path, frame, state, x.get());
        p.read = x->read;
        if (x->read) {
            PrintQuality quality;
            MeasureQuality(x->frame.pixels, state, x->charFile, x->result, &quality);
            p.quality = quality.score;
        }
        // The checks run in order: an unreadable image, then a pipeline result other than 1, and
        // only then are the character file's bytes handed to the shared parse below.
        if (!x->read) p.error = x->error;
        else if (x->result != 1) p.error = "no template: too few usable minutiae";
        else bytes.assign(x->charFile, x->charFile + kCharFileSize);
    } else if (ReadBytes(path, &bytes, &p.error) && bytes.empty()) {
        p.error = "empty file (0 bytes): not a template";
    }
    // For an image, read is already true here, so a character file that fails to parse leaves read
    // true but usable false.
    if (!bytes.empty()) {
        match::Template t;
        if (!match::ParseTemplate(bytes.data(), bytes.size(), &t, &p.error)) {
            // A failed parse may have filled t partly; resetting it makes the fields below
            // describe an empty template.
            t = match::Template();
        } else {
            p.read = true;
            if (t.Empty()) p.error = "the template has no minutiae";
        }
        p.usable = !t.Empty();
        p.minutiae = int(t.minutiae.size());
        p.imageScore = t.imageScore;
        p.prepared = match::Prepare(t);
    }
    // Covers every path that parsed nothing, so prepared is always set and the comparison loop can
    // score it without a null check.
    if (!p.prepared) p.prepared = match::Prepare(match::Template());
    return p;
}

// parsed is reset first, so a file that cannot be read still leaves an empty template for
// DrawComparison's index checks.
Canvas DrawPrintOverlay(const std::string& path, const io::FrameOptions& frame, PipelineState& state,
                        match::Template* parsed) {
    *parsed = match::Template();
    std::string error;
    if (!HasTemplateExtension(path)) {
        auto x = std::make_unique<Extraction>();
        Extract(path, frame, state, x.get());
        if (x->read) {
            // State's block mask and RunTemplate are read right after Extract ran the pipeline on
            // this state, so they describe this print; another extraction in between would change
            // them. Parse errors are ignored because the picture is drawn either way.
            match::ParseTemplate(x->charFile, kCharFileSize, parsed, &error);
            return DrawOverlay(x->frame.pixels, state.blockMask.data(), io::RunTemplate(x->charFile, x->result, state),
                               x->result == 1);
        }
    } else {
        std::vector<uint8_t> bytes;
        if (ReadBytes(path, &bytes, &error)) match::ParseTemplate(bytes.data(), bytes.size(), parsed, &error);
    }
    // No picture to draw on: the minutiae on a blank frame, no print outline.
    std::vector<uint8_t> blank(kImageSize, 255), background(kBlockCount, 1);
    // Reached for a template file, and for an image that could not be read. A white frame with
    // every block marked 1 stands in, and the legend is left off when nothing parsed.
    return DrawOverlay(blank.data(), background.data(), ToCharTemplate(*parsed), !parsed->Empty(),
                       parsed->Empty() ? "" : TemplateSummary(*parsed));
}

// Each print is extracted or read again here; the pair indices in comparison are applied to these
// fresh parses.
Canvas DrawComparison(const std::string& pathA, const std::string& pathB, const match::Comparison& comparison,
                      const std::string& caption, const io::FrameOptions& frame, PipelineState& state) {
    match::Template ta, tb;
    const Canvas a = DrawPrintOverlay(pathA, frame, state, &ta);
    const Canvas b = DrawPrintOverlay(pathB, frame, state, &tb);
    // The canvas is a+gap+b wide and caption+max(heights) tall, so a shorter overlay leaves blank
    // space below it.
    const int offset = a.width() + kGap;
    Canvas c(offset + b.width(), kCaptionHeight + std::max(a.height(), b.height()));
    c.Text(10, 10, caption, {20, 20, 20}, 2);
    const Canvas* parts[2] = {&a, &b};
    for (int k = 0; k < 2; ++k) {
        const Canvas& p = *parts[k];
        for (int y = 0; y < p.height(); ++y)
            for (int x = 0; x < p.width(); ++x) {
                const uint8_t* px = &p.rgb()[size_t(y * p.width() + x) * 3];
                c.Blend(x + k * offset, y + kCaptionHeight, {px[0], px[1], px[2]});
            }
    }
    // Pairs whose indices fall outside either parse are skipped, which covers a file that drew as
    // blank with no minutiae.
    for (const match::MinutiaPair& pair : comparison.pairs) {
        if (pair.a < 0 || pair.b < 0 || size_t(pair.a) >= ta.minutiae.size() || size_t(pair.b) >= tb.minutiae.size())
            continue;
        const match::Minutia& ma = ta.minutiae[size_t(pair.a)];
        const match::Minutia& mb = tb.minutiae[size_t(pair.b)];
        // Endpoints sit at pixel centres scaled by 3. A minutia at (10, 20) in A lands at (31.5,
        // 44 + 61.5 = 105.5); a point in B is moved right by A's width plus the gap.
        c.Line((ma.x + 0.5) * kOverlayScale, kCaptionHeight + (ma.y + 0.5) * kOverlayScale,
               offset + (mb.x + 0.5) * kOverlayScale, kCaptionHeight + (mb.y + 0.5) * kOverlayScale, kPairLine, 2.5);
    }
    return c;
}

// The width is clamped to 1..current width, so the result never grows. The height keeps the aspect
// ratio and is computed in 64 bits so the product cannot overflow.
Canvas Shrink(const Canvas& canvas, int width) {
    width = std::clamp(width, 1, canvas.width());
    const int height = std::max(1, int(int64_t(canvas.height()) * width / canvas.width()));
    Canvas out(width, height);
    const std::vector<uint8_t>& in = canvas.rgb();
    for (int y = 0; y < height; ++y) {
        // Each output pixel averages a box of source pixels. For a width of 1000 shrunk to 300,
        // columns 0..3, 3..6 and 6..10 feed x = 0, 1 and 2, so boxes are 3 or 4 wide. The max
        // keeps every box at least one pixel.
        const int sy0 = y * canvas.height() / height, sy1 = std::max(sy0 + 1, (y + 1) * canvas.height() / height);
        for (int x = 0; x < width; ++x) {
            const int sx0 = x * canvas.width() / width, sx1 = std::max(sx0 + 1, (x + 1) * canvas.width() / width);
            int sum[3] = {0, 0, 0};
            for (int sy = sy0; sy < sy1; ++sy)
                for (int sx = sx0; sx < sx1; ++sx)
                    for (int ch = 0; ch < 3; ++ch) sum[ch] += in[size_t(sy * canvas.width() + sx) * 3 + size_t(ch)];
            const int n = (sy1 - sy0) * (sx1 - sx0);
            out.Blend(x, y, {uint8_t(sum[0] / n), uint8_t(sum[1] / n), uint8_t(sum[2] / n)});
        }
    }
    return out;
}

std::vector<uint8_t> EncodeJpeg(const Canvas& canvas, int quality) {
    std::vector<uint8_t> out;
    // stb calls the captureless lambda once per chunk of encoded output, and each call appends
    // that chunk to out through the context pointer.
    stbi_write_jpg_to_func(
        [](void* context, void* data, int size) {
            auto* bytes = static_cast<std::vector<uint8_t>*>(context);
            bytes->insert(bytes->end(), static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size);
        },
        &out, canvas.width(), canvas.height(), 3, canvas.rgb().data(), quality);
    return out;
}

}  // namespace revad::tooling

namespace revad::tooling {

namespace fs = std::filesystem;

// Returns 0 only when both prints have minutiae and the picture was written. An unreadable file
// returns 1 before anything is drawn.
int RunShow(const std::string& pathA, const std::string& pathB, const std::string& output, const io::FrameOptions& frame,
            std::FILE* out, std::FILE* err) {
    auto state = std::make_unique<PipelineState>();
    const ComparedPrint a = LoadComparedPrint(pathA, frame, *state);
    const ComparedPrint b = LoadComparedPrint(pathB, frame, *state);
    for (const ComparedPrint* p : {&a, &b})
        if (!p->usable) std::fprintf(err, "revad: %s: %s\n", p->path.c_str(), p->error.c_str());
    // A print without minutiae is still drawn, to show why; a file that could not be read leaves nothing to draw.
    if (!a.read || !b.read) return 1;
    match::Comparison c;
    // When a side is unusable no comparison is made, so the caption shows a default Comparison's
    // score and pair count.
    if (a.usable && b.usable) c = match::Compare(*a.prepared, *b.prepared);
    const bool same = a.usable && b.usable && c.score >= match::kDefaultThreshold;
    const std::string verdict = !(a.usable && b.usable) ? "no comparison: a print has no template"
                                : same                  ? "same finger"
                                                        : "different fingers";
    const std::string caption = "score " + std::to_string(c.score) + " (threshold " +
                                std::to_string(match::kDefaultThreshold) + "): " + verdict + ", " +
                                std::to_string(c.pairs.size()) + " minutiae paired";
    const std::string names = fs::path(pathA).filename().string() + " x " + fs::path(pathB).filename().string() + ": ";
    std::string error;
    // The file names prefix only the picture's caption; the printed line uses the full paths.
    if (!DrawComparison(pathA, pathB, c, names + caption, frame, *state).WritePng(output, &error)) {
        std::fprintf(err, "revad: %s\n", error.c_str());
        return 1;
    }
    std::fprintf(out, "%s x %s: %s\n", pathA.c_str(), pathB.c_str(), caption.c_str());
    return a.usable && b.usable ? 0 : 1;
}

}  // namespace revad::tooling
