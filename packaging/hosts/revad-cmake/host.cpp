// A host program in C++ built with find_package(revad): extracts the PGMs given
// on several threads at once, one extractor per thread, and writes an ISO record
// beside each.
#include <revad.h>

#include <atomic>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

// Sizes image to a full frame before reading; a missing file leaves magic empty and fails, and
// in.get consumes the one byte after maxval.
bool ReadPgm(const std::string& path, std::vector<unsigned char>& image) {
    std::ifstream in(path, std::ios::binary);
    std::string magic;
    int w = 0, h = 0, maxval = 0;
    in >> magic >> w >> h >> maxval;
    in.get();
    image.resize(REVAD_IMAGE_BYTES);
    return magic == "P5" && w == REVAD_IMAGE_WIDTH && h == REVAD_IMAGE_HEIGHT && maxval == 255 &&
           in.read(reinterpret_cast<char*>(image.data()), REVAD_IMAGE_BYTES);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::cerr << "usage: host OUT_DIR PRINT.pgm...\n";
        return 2;
    }
    const std::string outDir = argv[1];
    std::vector<std::string> paths(argv + 2, argv + argc);
    // next hands out path indices: each fetch-and-increment claims one index, so a path is read by
    // at most one worker.
    std::atomic<size_t> next{0};
    std::atomic<int> failures{0}, extracted{0};
    std::vector<std::thread> workers;
    // Four workers each own an extractor; the lambda captures paths, outDir and the counters by
    // reference, and these stay alive until the joins below.
    for (int t = 0; t < 4; ++t)
        workers.emplace_back([&] {
            std::unique_ptr<revad_extractor, void (*)(revad_extractor*)> ex(revad_extractor_new(),
                                                                            revad_extractor_free);
            std::vector<unsigned char> image;
            unsigned char charFile[REVAD_CHAR_FILE_BYTES], record[REVAD_EXPORT_MAX_BYTES];
            // A worker whose extractor could not be made claims no index, which leaves its share
            // to the others.
            for (size_t i; ex && (i = next++) < paths.size();) {
                size_t written = 0;
                if (!ReadPgm(paths[i], image)) {
                    std::cerr << paths[i] << ": not a 256 x 288 8-bit PGM\n";
                    ++failures;
                    continue;
                }
                // A print without a template counts neither as extracted nor as a failure.
                if (revad_extract(ex.get(), image.data(), charFile, nullptr, nullptr) != 1) continue;  // no template
                if (const int rc = revad_export(charFile, REVAD_FORMAT_ISO_19794_2, record, sizeof record, &written);
                    rc != 0) {
                    std::cerr << paths[i] << ": " << revad_strerror(rc) << '\n';
                    ++failures;
                    continue;
                }
                ++extracted;
                // Keeps the text after the last slash; with none, npos + 1 wraps to 0 and the
                // whole path is kept, so prints/a.pgm is written as OUT_DIR/a.pgm.iso.
                const std::string name = paths[i].substr(paths[i].find_last_of('/') + 1);
                std::ofstream(outDir + "/" + name + ".iso", std::ios::binary)
                    .write(reinterpret_cast<const char*>(record), static_cast<std::streamsize>(written));
            }
        });
    for (auto& w : workers) w.join();
    std::cout << extracted << " of " << paths.size() << " prints gave a template with librevad "
              << revad_version() << '\n';
    // Only unreadable images and failed exports make the exit status 1.
    return failures == 0 ? 0 : 1;
}
