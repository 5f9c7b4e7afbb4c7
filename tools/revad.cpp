// revad: the command-line face of the extractor.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "api/gen_char_pipeline.h"
#include "pgm.h"
#include "sample_print.h"
#include "stage_dump.h"

using namespace revad;
using namespace revad::tooling;

namespace {

const char kUsage[] =
    "usage: revad dump IMAGE.pgm DIR      run the pipeline and write every stage's output into DIR\n"
    "       revad sample [DIR]            the same on the embedded synthetic print (DIR: revad-sample)\n"
    "       revad sample-image OUT.pgm    write the embedded synthetic print\n";

int Usage() {
    std::fputs(kUsage, stderr);
    return 2;
}

int Fail(const std::string& what, const std::string& why) {
    std::fprintf(stderr, "revad: %s: %s\n", what.c_str(), why.c_str());
    return 1;
}

bool MakeDir(const std::string& dir, std::string* error) {
    if (mkdir(dir.c_str(), 0777) == 0 || errno == EEXIST) {
        struct stat st;
        if (stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return true;
        *error = "exists and is not a folder";
        return false;
    }
    *error = std::strerror(errno);
    return false;
}

// Loads a 256 x 288 8-bit PGM into image, or says why not.
bool LoadPrint(const std::string& path, std::vector<uint8_t>* image, std::string* error) {
    GreyImage grey;
    if (!ReadPgm(path, &grey, error)) return false;
    if (grey.width != kImageWidth || grey.height != kImageHeight) {
        *error = "image is " + std::to_string(grey.width) + " x " + std::to_string(grey.height) + ", expected " +
                 std::to_string(kImageWidth) + " x " + std::to_string(kImageHeight);
        return false;
    }
    if (grey.maxval != 255) {
        *error = "maxval " + std::to_string(grey.maxval) + ", expected 255";
        return false;
    }
    *image = std::move(grey.pixels);
    return true;
}

int RunDump(std::vector<uint8_t>& image, const std::string& dir) {
    std::string error;
    if (!MakeDir(dir, &error)) return Fail(dir, error);
    PipelineState state;
    StageDumper dumper(dir);
    uint8_t charFile[kCharFileSize] = {};
    const int result = GenCharPipeline(image.data(), charFile, state, &dumper);
    dumper.Finish(charFile, result);
    if (!dumper.ok()) return Fail(dir, dumper.firstError());
    return 0;
}

int CmdDump(int argc, char** argv) {
    if (argc != 4) return Usage();
    std::vector<uint8_t> image;
    std::string error;
    if (!LoadPrint(argv[2], &image, &error)) return Fail(argv[2], error);
    return RunDump(image, argv[3]);
}

int CmdSample(int argc, char** argv) {
    if (argc > 3) return Usage();
    const std::string dir = argc == 3 ? argv[2] : "revad-sample";
    std::vector<uint8_t> image(kImageSize);
    MakeSamplePrint(image.data());
    std::string error;
    if (!MakeDir(dir, &error)) return Fail(dir, error);
    WritePgm(dir + "/00-input.pgm", kImageWidth, kImageHeight, 255, image.data());
    const int rc = RunDump(image, dir);
    if (rc != 0) return rc;
    std::printf("Ran the pipeline on the embedded sample print.\nStage outputs: %s/ (00-input.pgm ... 13-result.json)\n",
                dir.c_str());
    return 0;
}

int CmdSampleImage(int argc, char** argv) {
    if (argc != 3) return Usage();
    std::vector<uint8_t> image(kImageSize);
    MakeSamplePrint(image.data());
    if (!WritePgm(argv[2], kImageWidth, kImageHeight, 255, image.data())) return Fail(argv[2], "cannot write");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return Usage();
    const std::string cmd = argv[1];
    if (cmd == "dump") return CmdDump(argc, argv);
    if (cmd == "sample") return CmdSample(argc, argv);
    if (cmd == "sample-image") return CmdSampleImage(argc, argv);
    if (cmd == "-h" || cmd == "--help" || cmd == "help") {
        std::fputs(kUsage, stdout);
        return 0;
    }
    return Usage();
}
