#include "stage_dump.h"

#include <cstdio>
#include <sstream>

#include "pgm.h"

namespace revad::tooling {

namespace {
void PairList(std::ostringstream& o, const MinutiaPoint* p, int n) {
    o << '[';
    for (int i = 0; i < n; ++i) o << (i ? ", [" : "[") << p[i].x << ", " << p[i].y << ']';
    o << ']';
}

void RecordList(std::ostringstream& o, const MinutiaRecord* r, int n) {
    o << '[';
    for (int i = 0; i < n; ++i) o << (i ? ", [" : "[") << r[i].x << ", " << r[i].y << ", " << r[i].direction << ']';
    o << ']';
}
}  // namespace

std::string MinutiaeJson(const MinutiaeReport& report) {
    const MinutiaLists& l = report.lists;
    std::ostringstream o;
    bool first = true;
    auto key = [&](const char* name) {
        o << (first ? "{\"" : ", \"") << name << "\": ";
        first = false;
    };
    if (report.haveCandidates) {
        key("ending_candidates");
        PairList(o, l.endingCandidates, l.endingCandidateCount);
        key("bifurcation_candidates");
        PairList(o, l.bifurcationCandidates, l.bifurcationCandidateCount);
    }
    if (report.haveRecords) {
        key("endings");
        RecordList(o, l.endings, l.endingCount);
        key("bifurcations");
        RecordList(o, l.bifurcations, l.bifurcationCount);
    }
    if (report.haveChosen) {
        key("chosen");
        o << '[';
        for (int i = 0; i < report.chosenCount; ++i) {
            const ScoredMinutia& m = report.chosen[i];
            o << (i ? ", [" : "[") << m.x << ", " << m.y << ", " << m.direction << ", " << int(m.quality) << ", "
              << int(m.kind) << ']';
        }
        o << ']';
    }
    o << (first ? "{}\n" : "}\n");
    return o.str();
}

void StageDumper::Image(const char* name, const uint8_t* image, int maxval) {
    const std::string path = dir_ + "/" + name;
    if (!WritePgm(path, kImageWidth, kImageHeight, maxval, image) && ok_) {
        ok_ = false;
        error_ = "cannot write " + path;
    }
}

void StageDumper::Map(const char* name, const uint8_t* map, int maxval) {
    const std::string path = dir_ + "/" + name;
    if (!WritePgm(path, kBlockCols, kBlockRows, maxval, map) && ok_) {
        ok_ = false;
        error_ = "cannot write " + path;
    }
}

void StageDumper::Text(const char* name, const std::string& text) {
    const std::string path = dir_ + "/" + name;
    std::FILE* f = std::fopen(path.c_str(), "wb");
    bool written = f != nullptr && std::fwrite(text.data(), 1, text.size(), f) == text.size();
    if (f != nullptr && std::fclose(f) != 0) written = false;
    if (!written && ok_) {
        ok_ = false;
        error_ = "cannot write " + path;
    }
}

void StageDumper::OnStep(Step step, const uint8_t* image, const PipelineState& s) {
    switch (step) {
        case Step::Smooth: Image("01-smooth.pgm", image, 255); break;
        case Step::Segment:
            Map("02-blockmask.pgm", s.blockMask.data(), 1);
            {
                std::ostringstream o;
                o << "{\"centroid_x\": " << s.centroidX << ", \"centroid_y\": " << s.centroidY
                  << ", \"percent\": " << s.segmentPercent << "}\n";
                Text("02-segment.json", o.str());
            }
            break;
        case Step::Normalize: Image("03-normalize.pgm", image, 255); break;
        case Step::Fields1:
            Map("04-orientmap.pgm", s.orientMap.data(), 8);
            Map("04-periodmap.pgm", s.periodMap.data(), 2);
            break;
        case Step::Gabor9: Image("05-gabor9.pgm", image, 255); break;
        case Step::Fields2:
            Map("06-orientmap.pgm", s.orientMap.data(), 8);
            Map("06-periodmap.pgm", s.periodMap.data(), 2);
            break;
        case Step::Gabor11: Image("07-gabor11.pgm", image, 255); break;
        case Step::RefPoint: {
            const RefPoint& r = s.refPoint;
            std::ostringstream o;
            o << "{\"core1\": [" << r.core1X << ", " << r.core1Y << "], \"core2\": [" << r.core2X << ", "
              << r.core2Y << "], \"delta\": [" << r.deltaX << ", " << r.deltaY << "], \"cores\": " << s.coreCount
              << "}\n";
            Text("08-refpoint.json", o.str());
            break;
        }
        case Step::Binarize: Image("09-binarize.pgm", image, 1); break;
        case Step::Fill: Image("10-fill.pgm", image, 1); break;
        case Step::Thin: Image("11-thin.pgm", image, 1); break;
        case Step::Clean: Image("12-clean.pgm", image, 1); break;
        case Step::Extract: Text("13-minutiae.json", MinutiaeJson(s.minutiae)); break;
    }
}

void StageDumper::Finish(const uint8_t* charFile, int result) {
    Text("13-charfile.bin", std::string(reinterpret_cast<const char*>(charFile), kCharFileSize));
    std::ostringstream o;
    o << "{\"result\": " << result << "}\n";
    Text("13-result.json", o.str());
}

}  // namespace revad::tooling
