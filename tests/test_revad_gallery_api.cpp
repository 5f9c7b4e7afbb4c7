// librevad's gallery files: entries keep their ids, subjects and scores through
// a save and an open; bad files and arguments give codes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "common/image.h"
#include "revad.h"
#include "report/sample_print.h"
#include "support/files.h"

using namespace revad;

namespace {

using Bytes = std::vector<uint8_t>;
using revad::testing::TempDir;
// Lets unique_ptr free templates through revad_template_free, so an ASSERT that returns early
// still releases them.
struct TemplateDeleter {
    void operator()(revad_template* t) const { revad_template_free(t); }
};
using Template = std::unique_ptr<revad_template, TemplateDeleter>;
// Gallery handles are freed the same way, including the one that revad_gallery_open hands back in
// this test.
struct GalleryDeleter {
    void operator()(revad_gallery* g) const { revad_gallery_free(g); }
};
using Gallery = std::unique_ptr<revad_gallery, GalleryDeleter>;

// Tries seeds 1, 2, 3 and so on until count templates exist, so the seed number and the template
// index can differ.
std::vector<Template> Templates(int count) {
    std::unique_ptr<revad_extractor, void (*)(revad_extractor*)> ex(revad_extractor_new(), revad_extractor_free);
    std::vector<Template> out;
    for (uint32_t seed = 1; int(out.size()) < count; ++seed) {
        Bytes image(kImageSize), file(kCharFileSize);
        tooling::MakeSamplePrint(image.data(), seed);
        // Seeds whose extraction does not return 1 are skipped instead of being turned into
        // templates.
        if (revad_extract(ex.get(), image.data(), file.data(), nullptr, nullptr) != 1) continue;
        out.emplace_back(revad_template_new(file.data(), file.size(), nullptr));
    }
    return out;
}

TEST(RevadGalleryFile, OpenedGalleryKeepsIdsSubjectsAndScores) {
    const auto templates = Templates(5);
    Gallery g(revad_gallery_new());
    const char* ids[] = {"101_1", "101_2", "102_1", "x", "y"};
    const char* subjects[] = {nullptr, nullptr, nullptr, "alice", nullptr};
    // revad_gallery_add_entry returns the new entry's index, so the five entries get indices 0 to
    // 4 in order.
    for (int i = 0; i < 5; ++i) ASSERT_EQ(revad_gallery_add_entry(g.get(), templates[size_t(i)].get(), ids[i], subjects[i]), i);
    ASSERT_EQ(revad_gallery_add(g.get(), templates[0].get()), 5);
    // An id already in the gallery, here "x", is refused, and so is an empty id; neither call adds
    // an entry.
    EXPECT_EQ(revad_gallery_add_entry(g.get(), templates[0].get(), "x", nullptr), REVAD_E_ARGUMENT);
    EXPECT_EQ(revad_gallery_add_entry(g.get(), templates[0].get(), "", nullptr), REVAD_E_ARGUMENT);

    TempDir dir;
    const std::string path = (dir.path / "g.rvg").string();
    ASSERT_EQ(revad_gallery_save(g.get(), path.c_str()), 0);
    revad_gallery* opened = nullptr;
    ASSERT_EQ(revad_gallery_open(path.c_str(), &opened), 0);
    Gallery h(opened);
    ASSERT_EQ(revad_gallery_size(h.get()), 6);
    // Where no subject was given, the expected subject is the id's text before its underscore
    // ("101_1" gives "101"), or the whole id when it has none ("y"); the entry added without an id
    // gets "5", its index.
    const char* expectedSubjects[] = {"101", "101", "102", "alice", "y", "5"};
    for (int i = 0; i < 6; ++i) {
        // Ids are compared with the unsaved gallery rather than with literals, so the id given to
        // entry 5 need not be known.
        EXPECT_STREQ(revad_gallery_entry_id(h.get(), i), revad_gallery_entry_id(g.get(), i));
        EXPECT_STREQ(revad_gallery_entry_subject(h.get(), i), expectedSubjects[i]);
    }
    EXPECT_EQ(revad_gallery_entry_id(h.get(), 6), nullptr);
    EXPECT_EQ(revad_gallery_entry_subject(h.get(), -1), nullptr);
    for (const Template& probe : templates) {
        int ia[6], sa[6], ib[6], sb[6], na = 0, nb = 0;
        // With k 6 and min_score 0, every entry is ranked in both galleries, so the two answers
        // must agree rank by rank.
        ASSERT_EQ(revad_gallery_search(g.get(), probe.get(), 6, 0, 1, ia, sa, &na), 0);
        ASSERT_EQ(revad_gallery_search(h.get(), probe.get(), 6, 0, 1, ib, sb, &nb), 0);
        ASSERT_EQ(na, nb);
        for (int k = 0; k < na; ++k) EXPECT_TRUE(ia[k] == ib[k] && sa[k] == sb[k]);
    }
}

TEST(RevadGalleryFile, BadFilesAndArgumentsGiveCodes) {
    TempDir dir;
    const std::string garbage = (dir.path / "garbage.rvg").string(), missing = (dir.path / "none.rvg").string();
    // A list of file names is not a gallery file, so opening it gives REVAD_E_GALLERY_FILE rather
    // than an I/O error.
    std::ofstream(garbage) << "a.bin\nb.bin\n";
    Gallery g(revad_gallery_new());
    // Starts out non-null, pointing at itself, so the check below shows that a failed open sets it
    // to null.
    revad_gallery* out = reinterpret_cast<revad_gallery*>(&out);
    EXPECT_EQ(revad_gallery_open(missing.c_str(), &out), REVAD_E_IO);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(revad_gallery_open(garbage.c_str(), &out), REVAD_E_GALLERY_FILE);
    EXPECT_EQ(revad_gallery_open(nullptr, &out), REVAD_E_NULL);
    EXPECT_EQ(revad_gallery_open(garbage.c_str(), nullptr), REVAD_E_NULL);
    EXPECT_EQ(revad_gallery_save(nullptr, garbage.c_str()), REVAD_E_NULL);
    EXPECT_EQ(revad_gallery_save(g.get(), nullptr), REVAD_E_NULL);
    // Saving into folders that do not exist fails with REVAD_E_IO.
    EXPECT_EQ(revad_gallery_save(g.get(), (dir.path / "no" / "such" / "folder.rvg").string().c_str()), REVAD_E_IO);
    EXPECT_EQ(revad_gallery_add_entry(g.get(), nullptr, "a", nullptr), REVAD_E_NULL);
    // Each new code must have its own message, not the fallback for unknown codes.
    EXPECT_STRNE(revad_strerror(REVAD_E_GALLERY_FILE), "unknown error code");
    EXPECT_STRNE(revad_strerror(REVAD_E_IO), "unknown error code");
}

}  // namespace
