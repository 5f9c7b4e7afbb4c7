// NBIS minutiae detection as shipped in libfprint-2, loaded at run time so that
// the benchmark builds without it. Only used to put our timing next to a known one.
#include <dlfcn.h>

#include <chrono>
#include <cstring>

#include "common/image.h"
#include "corpus.h"

namespace revad::bench {

namespace {
using ImageNew = void* (*)(int, int);
using ImageGetData = const unsigned char* (*)(void*, size_t*);
using ReadyCallback = void (*)(void*, void*, void*);
using Detect = void (*)(void*, void*, ReadyCallback, void*);
using DetectFinish = int (*)(void*, void*, void**);
using Unref = void (*)(void*);
using Iterate = int (*)(void*, int);

// Holds the six entry points that Load resolves; every pointer stays null until Load has found it,
// and NbisTimes calls them without checking, so it needs a prior successful NbisAvailable.
struct Nbis {
    ImageNew imageNew = nullptr;
    ImageGetData getData = nullptr;
    Detect detect = nullptr;
    DetectFinish finish = nullptr;
    Unref unref = nullptr;
    Iterate iterate = nullptr;
    bool Load(std::string* why) {
        // The handles are never closed, so the resolved pointers stay usable for the rest of the
        // process.
        void* fp = dlopen("libfprint-2.so.2", RTLD_NOW);
        void* gobj = dlopen("libgobject-2.0.so.0", RTLD_NOW);
        void* glib = dlopen("libglib-2.0.so.0", RTLD_NOW);
        // One message covers all three libraries, even when only the GObject or GLib library is
        // the one missing.
        if (!fp || !gobj || !glib) {
            *why = "libfprint-2.so.2 not installed (apt install libfprint-2-2)";
            return false;
        }
        imageNew = reinterpret_cast<ImageNew>(dlsym(fp, "fp_image_new"));
        getData = reinterpret_cast<ImageGetData>(dlsym(fp, "fp_image_get_data"));
        detect = reinterpret_cast<Detect>(dlsym(fp, "fp_image_detect_minutiae"));
        finish = reinterpret_cast<DetectFinish>(dlsym(fp, "fp_image_detect_minutiae_finish"));
        unref = reinterpret_cast<Unref>(dlsym(gobj, "g_object_unref"));
        iterate = reinterpret_cast<Iterate>(dlsym(glib, "g_main_context_iteration"));
        // All six symbols must resolve; on failure the pointers already found stay assigned, but
        // Load still reports false.
        if (!imageNew || !getData || !detect || !finish || !unref || !iterate) {
            *why = "libfprint-2 lacks the image functions";
            return false;
        }
        return true;
    }
};

// A single process-wide instance, so what NbisAvailable loads is what NbisTimes later uses.
Nbis& Lib() {
    static Nbis nbis;
    return nbis;
}

// Shared between NbisTimes and OnDetected; done is the only signal that the asynchronous detection
// has finished.
struct Pending {
    Nbis* lib;
    bool done = false;
};

// Runs from the main-context iteration in NbisTimes; done is set only after finish, so the wait
// stops once the result has been collected.
void OnDetected(void* image, void* result, void* user) {
    auto* p = static_cast<Pending*>(user);
    void* error = nullptr;
    p->lib->finish(image, result, &error);
    p->done = true;
}
}  // namespace

bool NbisAvailable(std::string* why) { return Lib().Load(why); }

// One time in milliseconds per print, in order; the loop stops at the first image whose buffer is
// missing or too small, so the result can be shorter than prints.
std::vector<double> NbisTimes(const std::vector<Print>& prints) {
    Nbis& lib = Lib();
    std::vector<double> times;
    for (const auto& p : prints) {
        void* image = lib.imageNew(kImageWidth, kImageHeight);
        size_t len = 0;
        // The image owns its buffer; filling it in place is the only way in through the public calls.
        auto* data = const_cast<unsigned char*>(lib.getData(image, &len));
        if (data == nullptr || len < static_cast<size_t>(kImageSize)) {
            lib.unref(image);
            break;
        }
        std::memcpy(data, p.pixels.data(), kImageSize);
        // Lives on the stack until after the wait loop, so the pointer handed to detect stays
        // valid for the callback.
        Pending pending{&lib};
        const auto t0 = std::chrono::steady_clock::now();
        // The timing covers starting the detection and every main-context turn until the callback
        // fires.
        lib.detect(image, nullptr, OnDetected, &pending);
        while (!pending.done) lib.iterate(nullptr, 1);
        times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
        lib.unref(image);
    }
    return times;
}

}  // namespace revad::bench
