#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace revad::bench {

struct Print {
    std::string name;
    std::vector<uint8_t> pixels;
};

// Every 256 x 288 print under $REVAD_SHARED_DIR/fingerprints (default ../shared next to the source).
std::vector<Print> LoadCorpus();

double Median(std::vector<double> v);

// NBIS through libfprint-2, loaded at run time; empty when unavailable.
// Returns per-print milliseconds and the number of prints it processed.
bool NbisAvailable(std::string* why);
std::vector<double> NbisTimes(const std::vector<Print>& prints);

}  // namespace revad::bench
