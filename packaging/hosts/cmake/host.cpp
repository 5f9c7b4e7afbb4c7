// A host program in C++ built with find_package(revad_adi).
#include <revad_adi.h>

#include <array>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: host PRINT.pgm\n";
        return 2;
    }
    // A file that cannot be opened leaves magic empty, so the check below rejects it.
    std::ifstream in(argv[1], std::ios::binary);
    std::string magic;
    int w = 0, h = 0, maxval = 0;
    in >> magic >> w >> h >> maxval;
    // Consumes the single whitespace byte after maxval so the read starts at the first pixel.
    in.get();
    std::vector<unsigned char> image(REVAD_IMAGE_BYTES);
    if (magic != "P5" || w != REVAD_IMAGE_WIDTH || h != REVAD_IMAGE_HEIGHT || maxval != 255 ||
        !in.read(reinterpret_cast<char*>(image.data()), REVAD_IMAGE_BYTES)) {
        std::cerr << argv[1] << ": not a 256 x 288 8-bit PGM\n";
        return 2;
    }
    // Zero-initialised, since a failed extraction writes only bytes 2 and 3.
    std::array<unsigned char, REVAD_CHAR_FILE_BYTES> charFile{};
    std::array<unsigned char, REVAD_BLOCK_MASK_BYTES> mask{};
    int x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    const int ok = QF_GenChar(image.data(), charFile.data(), mask.data(), &x1, &y1, &x2, &y2);
    std::cout << "result " << ok << " minutiae " << int(charFile[3]) << " score " << int(charFile[2]) << '\n';
    // Exits 0 whatever QF_GenChar returned; only an unreadable image exits 2.
    return 0;
}
