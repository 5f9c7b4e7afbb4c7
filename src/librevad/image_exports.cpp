// Image compression for librevad hosts, on the same encoder as the revad tool.
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "revad.h"
#include "wsq/wsq_encoder.h"

extern "C" {

REVAD_API int revad_image_encode_wsq(const unsigned char* pixels, int width, int height, int ppi, double bitrate,
                                     unsigned char** out, size_t* size) {
    if (out != nullptr) *out = nullptr;
    if (size != nullptr) *size = 0;
    if (pixels == nullptr || out == nullptr || size == nullptr) return REVAD_E_NULL;
    try {
        std::vector<uint8_t> bytes;
        std::string error;
        if (!revad::wsq::EncodeWsq(pixels, width, height, ppi, bitrate, &bytes, &error))
            return error.find("memory") != std::string::npos ? REVAD_E_NO_MEMORY : REVAD_E_ARGUMENT;
        // malloc, so that the host may free it however it links the C library.
        auto* copy = static_cast<unsigned char*>(std::malloc(bytes.size()));
        if (copy == nullptr) return REVAD_E_NO_MEMORY;
        std::memcpy(copy, bytes.data(), bytes.size());
        *out = copy;
        *size = bytes.size();
        return 0;
    } catch (const std::exception&) {
        return REVAD_E_NO_MEMORY;
    }
}

REVAD_API void revad_wsq_free(unsigned char* bytes) { std::free(bytes); }

}  // extern "C"
