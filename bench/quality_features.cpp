// The quality measures of every print of the corpus, or of altered copies of
// them, as a table for tools/fit_quality.py and for checking the flags:
//   revad_quality_features [--variant none|invert|up2|down2|faint|tiny] [--repeat N] [FOLDER...]
// One line per print: path, result, score, flags, likely dpi, the measures and
// the milliseconds of the extraction and of the measuring (means of N runs each).
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "pipeline/gen_char_pipeline.h"
#include "io/image_file.h"
#include "io/print_frame.h"
#include "quality/print_quality.h"

namespace fs = std::filesystem;
using namespace revad;
using namespace revad::io;

namespace {

// For factors of 1 or more each output pixel centre maps back into the input and is sampled
// bilinearly; below 1, each output pixel is the mean of a step x step input block. Example with
// factor 2: x = 3 gives sx = 3.5 / 2 - 0.5 = 1.25, so x0 = 1 and fx = 0.25.
GreyImage Resized(const GreyImage& in, double factor) {
    GreyImage out;
    out.width = int(in.width * factor);
    out.height = int(in.height * factor);
    out.pixels.resize(size_t(out.width) * out.height);
    for (int y = 0; y < out.height; ++y)
        for (int x = 0; x < out.width; ++x) {
            if (factor >= 1) {
                // The upper clamp keeps x0 + 1 inside the row at the right edge; at the left edge
                // sx can be -0.25, which the max below turns into x0 = 0 and fx = 0.
                const double sx = std::min(in.width - 1.001, (x + 0.5) / factor - 0.5);
                const double sy = std::min(in.height - 1.001, (y + 0.5) / factor - 0.5);
                const int x0 = std::max(0, int(sx)), y0 = std::max(0, int(sy));
                const double fx = std::max(0.0, sx - x0), fy = std::max(0.0, sy - y0);
                auto at = [&](int xx, int yy) { return double(in.pixels[size_t(yy) * in.width + xx]); };
                const double v = (1 - fy) * ((1 - fx) * at(x0, y0) + fx * at(x0 + 1, y0)) +
                                 fy * ((1 - fx) * at(x0, y0 + 1) + fx * at(x0 + 1, y0 + 1));
                out.pixels[size_t(y) * out.width + x] = uint8_t(v + 0.5);
            } else {
                // step is 1 / factor rounded, 2 for factor 0.5; because out.width = int(in.width *
                // factor), step * out.width never passes in.width for that factor, so every block
                // lies inside the input.
                const int step = int(1 / factor + 0.5);
                int total = 0;
                for (int dy = 0; dy < step; ++dy)
                    for (int dx = 0; dx < step; ++dx) total += in.pixels[size_t(y * step + dy) * in.width + x * step + dx];
                // Integer division truncates the mean, so a block of 10, 10, 10 and 11 gives 10.
                out.pixels[size_t(y) * out.width + x] = uint8_t(total / (step * step));
            }
        }
    return out;
}

// Changes the loaded image in place before framing; any other name, "none" included, leaves it as
// loaded.
void Alter(LoadedImage* image, const std::string& variant) {
    GreyImage& g = image->grey;
    if (variant == "invert") {
        for (uint8_t& p : g.pixels) p = uint8_t(255 - p);
    } else if (variant == "up2") {
        g = Resized(g, 2.0);
    } else if (variant == "down2") {
        g = Resized(g, 0.5);
    } else if (variant == "faint") {
        // Keeps an eighth of each pixel's darkness: 0 becomes 255 - 31 = 224, while 255 stays 255.
        for (uint8_t& p : g.pixels) p = uint8_t(255 - (255 - p) / 8);
    } else if (variant == "tiny") {
        GreyImage t = g;
        std::fill(t.pixels.begin(), t.pixels.end(), uint8_t(255));
        // Keeps only the centred third in each direction and whitens the rest; a 300 x 300 image
        // keeps x and y from 100 to 199.
        const int w = g.width / 3, h = g.height / 3, x0 = (g.width - w) / 2, y0 = (g.height - h) / 2;
        for (int y = y0; y < y0 + h; ++y)
            for (int x = x0; x < x0 + w; ++x) t.pixels[size_t(y) * g.width + x] = g.pixels[size_t(y) * g.width + x];
        g = t;
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::string variant = "none";
    int repeat = 1;
    std::vector<std::string> folders;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // A flag needs a value after it, otherwise it is taken as a folder; atoi gives 0 for
        // non-numbers, which the max turns into 1.
        if (a == "--variant" && i + 1 < argc) variant = argv[++i];
        else if (a == "--repeat" && i + 1 < argc) repeat = std::max(1, std::atoi(argv[++i]));
        else folders.push_back(a);
    }
    std::vector<std::string> paths;
    // A folder that cannot be walked makes the directory iterator throw out of main.
    for (const std::string& folder : folders)
        for (const auto& e : fs::recursive_directory_iterator(folder))
            if (e.is_regular_file() && e.path().extension() == ".pgm") paths.push_back(e.path().string());
    // Sorting makes the row order independent of the order the file system lists entries in.
    std::sort(paths.begin(), paths.end());

    std::printf("path\tresult\tscore\tflags\tlikely_dpi\tforeground\toff_centre\tcoherence\tcertain\tcontrast\tclarity"
                "\tridge_period\tperiod_profiles\tperiod_agreement\torient_agreement\tminutiae\tminutia_quality"
                "\tbifurcation_share\timage_score\tbackground_lift\tdark_share\tskew\tlong_periods\tedge_sharpness\tedge_share\tcore_offset"
                "\tcentral_minutiae\textract_ms\tquality_ms\n");
    // One state serves every print; MeasureQuality reads what the last GenCharPipeline left in it,
    // so measuring must follow the extraction of the same print.
    PipelineState state;
    for (const std::string& path : paths) {
        LoadedImage image;
        std::string error;
        if (!LoadImageFile(path, &image, &error)) {
            std::fprintf(stderr, "%s: %s\n", path.c_str(), error.c_str());
            continue;
        }
        Alter(&image, variant);
        PrintFrame frame;
        if (!FramePrint(image, FrameOptions(), &frame, &error)) {
            std::fprintf(stderr, "%s: %s\n", path.c_str(), error.c_str());
            continue;
        }
        // A working copy because the pipeline overwrites its input; frame.pixels stays untouched
        // for MeasureQuality.
        std::vector<uint8_t> work(frame.pixels, frame.pixels + kImageSize);
        uint8_t charFile[kCharFileSize] = {};
        using Clock = std::chrono::steady_clock;
        const auto t0 = Clock::now();
        int result = 0;
        for (int k = 0; k < repeat; ++k) {
            // Restored before each repeat so every run sees the framed pixels rather than the
            // previous run's output.
            std::copy(frame.pixels, frame.pixels + kImageSize, work.begin());
            result = GenCharPipeline(work.data(), charFile, state);
        }
        const auto t1 = Clock::now();
        PrintQuality q;
        // Repeated only for timing; each call rewrites q.
        for (int k = 0; k < repeat; ++k) MeasureQuality(frame.pixels, state, charFile, result, &q);
        const auto t2 = Clock::now();
        const QualityFeatures& f = q.features;
        // The two times are means, the total divided by repeat.
        std::printf("%s\t%d\t%d\t%u\t%d\t%.4f\t%.4f\t%.4f\t%.4f\t%.3f\t%.4f\t%.3f\t%d\t%.4f\t%.4f\t%.0f\t%.3f\t%.3f\t%.0f"
                    "\t%.2f\t%.4f\t%.4f\t%.4f\t%.4f\t%.4f\t%.4f\t%.0f\t%.3f\t%.3f\n",
                    path.c_str(), result, q.score, q.flags, q.likelyDpi, f.foreground, f.offCentre, f.coherence,
                    f.certain, f.contrast, f.clarity, f.ridgePeriod, f.periodProfiles, f.periodAgreement,
                    f.orientAgreement, f.minutiae, f.minutiaQuality, f.bifurcationShare, f.imageScore,
                    f.backgroundLift, f.darkShare, f.skew, f.longPeriods, f.edgeSharpness, f.edgeShare,
                    f.coreOffset, f.centralMinutiae, std::chrono::duration<double, std::milli>(t1 - t0).count() / repeat,
                    std::chrono::duration<double, std::milli>(t2 - t1).count() / repeat);
    }
    return 0;
}
