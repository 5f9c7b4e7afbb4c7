/*
 * Writes the raw data of each pipeline step into a directory: images and block maps as PGM, point
 * lists and statistics as small JSON text, and the final template bytes and result code.
 * StageDumper is driven in order, with Input before the run, OnStep for each step as an observer,
 * and Finish after. OutputsOf decides which files each step produces, and DumpFileName names them.
 * A failed write never stops the run: ok_ turns false and only the first error message is kept.
 */
#include "report/stage_dump.h"

#include <cstdio>
#include <sstream>

#include "io/pgm.h"

namespace revad::tooling {

namespace {
void PairList(std::ostringstream& o, const MinutiaPoint* p, int n) {
    o << '[';
    // The separator depends on the index, so n = 0 writes [] and two points write [[x, y], [x,
    // y]].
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
    // first chooses between the opening brace and a comma, so only lists whose have flag is set
    // appear, and a report with no flag set gives {}.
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
            // quality and kind are cast to int so they print as numbers even if they are stored in
            // a character type.
            o << (i ? ", [" : "[") << m.x << ", " << m.y << ", " << m.direction << ", " << int(m.quality) << ", "
              << int(m.kind) << ']';
        }
        o << ']';
    }
    o << (first ? "{}\n" : "}\n");
    return o.str();
}

void StageDumper::Image(const std::string& name, const uint8_t* image, int maxval) {
    const std::string path = dir_ + "/" + name;
    if (!io::WritePgm(path, kImageWidth, kImageHeight, maxval, image) && ok_) {
        ok_ = false;
        error_ = "cannot write " + path;
    }
}

void StageDumper::Map(const std::string& name, const uint8_t* map, int maxval) {
    const std::string path = dir_ + "/" + name;
    // A map is a PGM of kBlockCols by kBlockRows, one pixel per block.
    if (!io::WritePgm(path, kBlockCols, kBlockRows, maxval, map) && ok_) {
        ok_ = false;
        error_ = "cannot write " + path;
    }
}

void StageDumper::Text(const std::string& name, const std::string& text) {
    const std::string path = dir_ + "/" + name;
    // Binary mode writes the bytes unchanged, which matters for the template file written through
    // Text.
    std::FILE* f = std::fopen(path.c_str(), "wb");
    bool written = f != nullptr && std::fwrite(text.data(), 1, text.size(), f) == text.size();
    // A failing fclose counts as a failed write, because buffered data may not have reached the
    // file.
    if (f != nullptr && std::fclose(f) != 0) written = false;
    if (!written && ok_) {
        ok_ = false;
        error_ = "cannot write " + path;
    }
}

namespace {
std::string SegmentJson(const PipelineState& s) {
    std::ostringstream o;
    o << "{\"centroid_x\": " << s.centroidX << ", \"centroid_y\": " << s.centroidY << ", \"percent\": "
      << s.segmentPercent << "}\n";
    return o.str();
}

std::string RefPointJson(const PipelineState& s) {
    const RefPoint& r = s.refPoint;
    std::ostringstream o;
    o << "{\"core1\": [" << r.core1X << ", " << r.core1Y << "], \"core2\": [" << r.core2X << ", " << r.core2Y
      << "], \"delta\": [" << r.deltaX << ", " << r.deltaY << "], \"cores\": " << s.coreCount << "}\n";
    return o.str();
}
}  // namespace

std::string DumpFileName(const StageOutput& o) {
    std::string name(o.name);
    return name.append(FileExtension(o.picture));
}

void StageDumper::Input(const uint8_t* image) {
    for (const StageOutput& o : OutputsOf(kInputStep)) Image(DumpFileName(o), image, o.maxValue);
}

void StageDumper::OnStep(Step step, const uint8_t* image, const PipelineState& s) {
    for (const StageOutput& o : OutputsOf(step)) {
        const std::string file = DumpFileName(o);
        switch (o.source) {
            case Source::Image: Image(file, image, o.maxValue); break;
            case Source::BlockMask: Map(file, s.blockMask.cells, o.maxValue); break;
            case Source::OrientMap: Map(file, s.orientMap.cells, o.maxValue); break;
            case Source::PeriodMap: Map(file, s.periodMap.cells, o.maxValue); break;
            case Source::Segment: Text(file, SegmentJson(s)); break;
            case Source::RefPoint: Text(file, RefPointJson(s)); break;
            case Source::Minutiae: Text(file, MinutiaeJson(s.minutiae)); break;
            // The input is written before the run, the result after it.
            case Source::Input:
            case Source::CharFile:
            case Source::Result: break;
        }
    }
}

void StageDumper::Finish(const uint8_t* charFile, int result) {
    for (const StageOutput& o : OutputsOf(Step::Extract)) {
        // Only outputs that have a data file are written here.
        if (!HasDataFile(o)) continue;
        if (o.source == Source::CharFile)
            Text(DumpFileName(o), std::string(reinterpret_cast<const char*>(charFile), kCharFileSize));
        if (o.source == Source::Result) Text(DumpFileName(o), "{\"result\": " + std::to_string(result) + "}\n");
    }
}

}  // namespace revad::tooling
