#pragma once
// The slots of the kernel table: one function pointer per kernel, filled per instruction-set
// level by the driver (api/kernel_tables.cpp), which sits above the stages whose forms it holds.
// Stages call through Kernels() and never ask which CPU they run on.
#include <cstdint>

#include "common/block_maps.h"
#include "common/cpu_features.h"

namespace revad {

struct MinutiaLists;

struct KernelTable {
    void (*smoothImage)(uint8_t* image);
    void (*blockRowSums)(const uint8_t* image, int by, int32_t sums[32], int32_t squares[32]);
    bool (*foregroundStats)(const uint8_t* image, const BlockMask& blockMask, int* mean, int* variance);
    void (*gradientSumsRow)(const uint8_t* image, int by, int d[32], int e[32]);
    void (*smoothUnitPairs)(const int* ux, const int* uy, const BlockMask& blockMask, int* mx, int* my);
    void (*ridgeSignature)(const uint8_t* image, int code, int x0, int y0, int signature[32]);
    void (*signaturePeriods)(const int (*signatures)[32], int count, int* periods);
    void (*gaborFilter9x9)(uint8_t* image, const OrientMap& orientMap);
    void (*gaborFilter11x11)(uint8_t* image, const OrientMap& orientMap, const PeriodMap& periodMap);
    void (*binarizeRidges)(uint8_t* image, const OrientMap& orientMap);
    void (*fillRidgeHoles)(uint8_t* image);
    int (*thinRidges)(uint8_t* image);
    void (*cleanSkeleton)(uint8_t* image);
    int (*scanCandidates)(const uint8_t* image, MinutiaLists* lists);
    // Grey levels and field estimates.
    void (*mapGreyLevels)(uint8_t* image, const uint8_t table[256]);
    void (*unitPairsRow)(const int d[32], const int e[32], int ux[32], int uy[32]);
    // Image score: the orientation turns between neighbouring blocks.
    int (*orientTurnSum)(const OrientMap& orientMap);
};

// The table in use: the one for the extractor's CurrentCpuLevel().
const KernelTable& Kernels();

// The table of one level (the plain one where the level's instruction set does not exist).
const KernelTable& KernelsFor(CpuLevel level);

}  // namespace revad
