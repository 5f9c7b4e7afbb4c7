#include <cstring>
#include <mutex>

#if defined(_WIN32)
#include <windows.h>
#endif

#include "pipeline/gen_char_pipeline.h"
#include "revad_adi.h"

namespace {
// The process-wide maps of the library. Callers on several threads take turns,
// so each gets the result of a lone call.
std::mutex g_pipelineLock;
revad::PipelineState g_pipeline;
}  // namespace

extern "C" REVAD_ADI_EXPORT int QF_GenChar(unsigned char* image, unsigned char* charFile,
                                           unsigned char* blockMaskOut, int* refX1, int* refY1, int* refX2,
                                           int* refY2) {
    if (image == nullptr || charFile == nullptr || blockMaskOut == nullptr || refX1 == nullptr ||
        refY1 == nullptr || refX2 == nullptr || refY2 == nullptr)
        return 0;
    const std::lock_guard<std::mutex> lock(g_pipelineLock);
    if (revad::GenCharPipeline(image, charFile, g_pipeline) == 0) return 0;
    std::memcpy(blockMaskOut, g_pipeline.blockMask.data(), revad::kBlockCount);
    *refX1 = charFile[40] * 2;
    *refY1 = charFile[41] * 2;
    *refX2 = charFile[42] * 2;
    *refY2 = charFile[43] * 2;
    return 1;
}

#if defined(_WIN32)
// Attach and detach need no work: all state is static and constant-initialised.
BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }
#endif
