#pragma once
// 8-neighbourhood of a skeleton pixel: codes, pruning, direction of a code.
#include <cstdint>

namespace revad {

struct NeighbourScan {
    int code;   // bit k set: the neighbour in direction k is a ridge pixel (bit 0 of its byte)
    int count;  // number of set bits of code
};

// pixel must not lie on the outermost row or column of the image.
NeighbourScan ScanNeighbours(const uint8_t* pixel);

// Clears each diagonal bit that touches a set orthogonal bit beside it.
// Returns 1 when a bit was cleared; the result code goes to *prunedCode.
int PruneNeighbourCode(int code, int* prunedCode);

// Rounded log2 of code (code 1..255): the bit index for one-bit codes, 0..8 otherwise.
// A table lookup; CodeToDirectionLog is the defining formula it equals on every code.
int CodeToDirection(int code);
int CodeToDirectionLog(int code);

}  // namespace revad
