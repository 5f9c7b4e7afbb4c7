// The command line of `revad gallery` and `revad verify`.
#include "gallery_cli.h"

#include "match_cli.h"

#include "common/usable_cores.h"

namespace revad::tooling {

GalleryCli::GalleryCli(CLI::App& app) {
    options_.jobs = UsableCores();
    gallery_ = app.add_subcommand("gallery", "Create, change or list a gallery file of prepared templates.");
    gallery_->require_subcommand(1);
    create_ = gallery_->add_subcommand("create", "Write a new gallery file from templates, images or folders.");
    add_ = gallery_->add_subcommand("add", "Add templates, images or folders to a gallery file.");
    for (CLI::App* c : {create_, add_}) {
        c->add_option("GALLERY", options_.file, "the gallery file (.rvg)")->required();
        c->add_option("INPUT", options_.inputs,
                      "template files (.bin, ISO, ANSI, .xyt), images, or folders; each entry's id is its file "
                      "name without extension")
            ->required();
        c->add_option("--subject", options_.subject,
                      "the subject of every input (default: the id up to its last underscore, 101_3 -> 101)");
        c->add_option("-j,--jobs", options_.jobs, "parallel workers (default: the cores this process may use)")
            ->check(CLI::Range(1, 1024));
    }
    remove_ = gallery_->add_subcommand("remove", "Remove entries by id.");
    remove_->add_option("GALLERY", options_.file, "the gallery file")->required();
    remove_->add_option("ID", options_.inputs, "entry ids")->required();
    list_ = gallery_->add_subcommand("list", "List the entries as CSV: id,subject,minutiae.");
    list_->add_option("GALLERY", options_.file, "the gallery file")->required();

    verify_ = app.add_subcommand("verify", "Decide whether a probe is a subject of a gallery file (exit 0 match, "
                                           "1 no match, 2 usage, 3 error).");
    verify_->add_option("PROBE", verifyOptions_.probe, "a template file or an image")->required();
    verify_->add_option("-g,--gallery", verifyOptions_.gallery, "the gallery file")->required();
    verify_->add_option("--subject", verifyOptions_.subject, "the subject claimed")->required();
    verify_->add_option("--threshold", verifyOptions_.threshold,
                        "decide \"same finger\" from this score (default " +
                            std::to_string(match::kDefaultThreshold) + ")")
        ->check(CLI::NonNegativeNumber);
    verify_->add_option("--fmr", verifyOptions_.fmr, kFmrHelp)->check(FmrTarget())->excludes("--threshold");
}

int GalleryCli::Run() {
    if (*verify_) return RunVerify(verifyOptions_, stdout, stderr);
    if (*create_) return RunGalleryCreate(options_, stdout, stderr);
    if (*add_) return RunGalleryAdd(options_, stdout, stderr);
    if (*remove_) return RunGalleryRemove(options_, stdout, stderr);
    return RunGalleryList(options_, stdout, stderr);
}

}  // namespace revad::tooling
