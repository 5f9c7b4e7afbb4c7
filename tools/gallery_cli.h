#pragma once
// The command line of `revad gallery` and `revad verify`.
#include <CLI/CLI.hpp>

#include "batch/gallery_commands.h"

namespace revad::tooling {

class GalleryCli {
public:
    explicit GalleryCli(CLI::App& app);
    bool Chosen() const { return *gallery_ || *verify_; }
    int Run();

private:
    GalleryOptions options_;
    VerifyOptions verifyOptions_;
    CLI::App* gallery_ = nullptr;
    CLI::App *create_ = nullptr, *add_ = nullptr, *remove_ = nullptr, *list_ = nullptr;
    CLI::App* verify_ = nullptr;
};

}  // namespace revad::tooling
