// One-thread gallery searches for counting the matcher's instructions under an
// emulator: 24 prints extracted, the gallery repeating them to its size, the
// probes taken from the same prints. The count of one comparison is the
// difference between two gallery sizes divided by their difference times the
// probes: extraction and start-up cancel out.
//
// revad_match_count GALLERY_SIZE PROBES   (prints under $REVAD_SHARED_DIR/fingerprints)
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "match/matcher.h"
#include "io/pgm.h"
#include "revad_adi.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s GALLERY_SIZE PROBES\n", argv[0]);
        return 2;
    }
    const size_t gallerySize = size_t(std::atol(argv[1]));
    const int probes = std::atoi(argv[2]);
    const char* env = std::getenv("REVAD_SHARED_DIR");
    const std::string shared = env != nullptr ? env : std::string(REVAD_SOURCE_DIR) + "/../shared";
    std::vector<revad::match::Prepared> prints;
    for (const char* set : {"fvc2002-db2b", "fvc2004-db1b", "fvc2004-db3b"})
        for (int f = 101; f <= 104; ++f)
            for (int k = 1; k <= 2; ++k) {
                const std::string path =
                    shared + "/fingerprints/" + set + "/" + std::to_string(f) + "_" + std::to_string(k) + ".pgm";
                revad::io::GreyImage image;
                std::string error;
                if (!revad::io::ReadPgm(path, &image, &error) || image.width != 256 || image.height != 288) continue;
                uint8_t charFile[256] = {}, mask[32 * 36];
                int x1, y1, x2, y2;
                if (QF_GenChar(image.pixels.data(), charFile, mask, &x1, &y1, &x2, &y2) != 1) continue;
                if (auto p = revad::match::PrepareBytes(charFile, sizeof charFile, &error)) prints.push_back(p);
            }
    if (prints.empty() || gallerySize == 0) {
        std::fprintf(stderr, "no prints found under %s/fingerprints\n", shared.c_str());
        return 1;
    }
    revad::match::Gallery gallery;
    for (size_t i = 0; i < gallerySize; ++i) gallery.Add(prints[i % prints.size()]);
    // A checksum of the candidates, so that two builds can be seen to agree.
    long checksum = 0;
    for (int p = 0; p < probes; ++p)
        for (const auto& c : gallery.Search(*prints[size_t(p) * 5 % prints.size()], 10, 1))
            checksum += c.score * long(c.index + 1);
    std::printf("%zu prints, gallery %zu, %d probes, checksum %ld\n", prints.size(), gallery.Size(), probes, checksum);
    return 0;
}
