/*
 * Runs `revad transaction`: loads and frames each input image, runs the character-file pipeline on
 * a copy of the framed pixels, turns a successful result into an ANSI record, then passes all
 * prints to WriteTransaction and stores the bytes atomically. A load or framing failure ends the
 * whole run with 1 and nothing written; a failed extraction only leaves that print without
 * minutiae.
 */
#include "batch/transaction_job.h"

#include <ctime>
#include <memory>

#include "pipeline/gen_char_pipeline.h"
#include "batch/extract_job.h"
#include "io/image_file.h"
#include "io/output_file.h"
#include "io/print_frame.h"

namespace revad::tooling {

namespace {

// gmtime_r is the POSIX thread-safe form; the 16-byte buffer holds the eight digits and the
// terminator.
std::string TodayUtc() {
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    char date[16];
    std::strftime(date, sizeof date, "%Y%m%d", &utc);
    return date;
}

}  // namespace

int RunTransaction(const TransactionOptions& o, std::FILE* err) {
    // Checked before any image is loaded so an over-long list fails at once; WriteTransaction
    // checks again and also refuses zero prints.
    if (o.inputs.size() > size_t(kMaxTransactionPrints)) {
        std::fprintf(err, "revad: a transaction holds at most %d prints, not %zu\n", kMaxTransactionPrints,
                     o.inputs.size());
        return 1;
    }
    std::vector<std::vector<uint8_t>> images;
    std::vector<TransactionPrint> prints;
    // One pipeline state serves every input in turn.
    auto state = std::make_unique<PipelineState>();
    for (const std::string& input : o.inputs) {
        io::LoadedImage image;
        std::string error;
        auto frame = std::make_unique<io::PrintFrame>();
        io::FrameOptions frameOptions;
        frameOptions.declaredDpi = o.dpi;
        if (!io::LoadImageFile(input, &image, &error) || !io::FramePrint(image, frameOptions, frame.get(), &error)) {
            std::fprintf(err, "revad: %s: %s\n", input.c_str(), error.c_str());
            return 1;
        }
        // The record holds the framed print, the picture its minutiae's coordinates refer to.
        images.emplace_back(frame->pixels, frame->pixels + kImageSize);
        std::vector<uint8_t> work = images.back();
        uint8_t charFile[kCharFileSize] = {};
        const int result = GenCharPipeline(work.data(), charFile, *state);
        TransactionPrint p;
        p.width = kImageWidth;
        p.height = kImageHeight;
        p.ppi = io::kPipelineDpi;
        p.fingerPosition = o.fingerPosition;
        // Only result 1 yields a template; any other value leaves minutiae empty, so
        // WriteTransaction writes no Type-9 record for the print.
        if (result == 1)
            p.minutiae = formats::AnsiRecord(io::RunTemplate(charFile, result, *state));
        else
            std::fprintf(err, "revad: %s: no template (the extraction failed); its image goes without minutiae\n",
                         input.c_str());
        prints.push_back(std::move(p));
    }
    // Pointers are taken after every image is stored; images must outlive the WriteTransaction
    // call that reads them.
    for (size_t i = 0; i < prints.size(); ++i) prints[i].pixels = images[i].data();
    TransactionHeader header = o.header;
    // A given date is not checked here; WriteTransaction refuses one that is not eight digits.
    if (header.date.empty()) header.date = TodayUtc();
    std::vector<uint8_t> bytes;
    std::string error;
    if (!WriteTransaction(prints, header, &bytes, &error)) {
        std::fprintf(err, "revad: %s\n", error.c_str());
        return 1;
    }
    if (!io::WriteFileAtomically(o.output, bytes, &error)) {
        std::fprintf(err, "revad: %s: %s\n", o.output.c_str(), error.c_str());
        return 1;
    }
    return 0;
}

}  // namespace revad::tooling
