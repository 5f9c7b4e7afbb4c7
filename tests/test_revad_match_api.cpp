// librevad's matcher as a host sees it: templates of every format behind one
// handle, scores equal to the matcher's own, galleries and their argument rules.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <thread>
#include <vector>

#include "common/image.h"
#include "match/matcher.h"
#include "revad.h"
#include "report/sample_print.h"

using namespace revad;

namespace {

using Bytes = std::vector<uint8_t>;

// Template handles are freed through revad_template_free when the unique_ptr goes out of scope.
struct TemplateDeleter {
    void operator()(revad_template* t) const { revad_template_free(t); }
};
using Template = std::unique_ptr<revad_template, TemplateDeleter>;
// Gallery handles are freed through revad_gallery_free in the same way.
struct GalleryDeleter {
    void operator()(revad_gallery* g) const { revad_gallery_free(g); }
};
using Gallery = std::unique_ptr<revad_gallery, GalleryDeleter>;

// Character files of synthetic prints, one per seed (every seed gives a template).
std::vector<Bytes> CharFiles(int count) {
    std::unique_ptr<revad_extractor, void (*)(revad_extractor*)> ex(revad_extractor_new(), revad_extractor_free);
    std::vector<Bytes> out;
    for (uint32_t seed = 1; int(out.size()) < count; ++seed) {
        Bytes image(kImageSize), file(kCharFileSize);
        tooling::MakeSamplePrint(image.data(), seed);
        // Only files from an extraction that returned 1 are kept; the loop moves on to further
        // seeds until count files exist.
        if (revad_extract(ex.get(), image.data(), file.data(), nullptr, nullptr) == 1) out.push_back(file);
    }
    return out;
}

// Writes into a buffer of REVAD_EXPORT_MAX_BYTES and then shrinks it to the bytes reported; a
// failed export is recorded but still returns.
Bytes Export(const Bytes& charFile, int format) {
    Bytes out(REVAD_EXPORT_MAX_BYTES);
    size_t written = 0;
    EXPECT_EQ(revad_export(charFile.data(), format, out.data(), out.size(), &written), 0);
    out.resize(written);
    return out;
}

Template New(const Bytes& bytes, int* error = nullptr) {
    return Template(revad_template_new(bytes.data(), bytes.size(), error));
}

// The score starts at -1, so a call that never writes it shows up as a wrong score.
int Match(const revad_template* a, const revad_template* b) {
    int score = -1;
    EXPECT_EQ(revad_match(a, b, &score), 0);
    return score;
}

}  // namespace

TEST(RevadTemplate, EveryFormatReadsWithItsCodeAndScoresAsTheMatcher) {
    const auto files = CharFiles(2);
    const Bytes& a = files[0];
    std::vector<Template> forms;
    // One character file is read in each format, so every template carries the same minutiae.
    for (int format : {REVAD_FORMAT_CHAR_FILE, REVAD_FORMAT_ISO_19794_2, REVAD_FORMAT_ANSI_378, REVAD_FORMAT_XYT}) {
        // Set to 99 so that the check below shows a successful revad_template_new writes 0.
        int error = 99;
        forms.push_back(New(format == REVAD_FORMAT_CHAR_FILE ? a : Export(a, format), &error));
        ASSERT_NE(forms.back(), nullptr) << format;
        EXPECT_EQ(error, 0);
        EXPECT_EQ(revad_template_format(forms.back().get()), format);
        // Byte 3 of a character file holds its minutia count; the empty template below zeroes it
        // to get a count of 0.
        EXPECT_EQ(revad_template_minutia_count(forms.back().get()), a[3]) << format;
    }
    const Template b = New(files[1]);
    std::string why;
    // Both files are also prepared for the internal matcher, whose scores the handle API must
    // reproduce exactly.
    const auto pa = match::PrepareBytes(a.data(), a.size(), &why), pb = match::PrepareBytes(files[1].data(), 256, &why);
    const int self = Match(forms[0].get(), forms[0].get());
    EXPECT_EQ(self, match::Score(pa, pa));
    EXPECT_EQ(Match(forms[0].get(), b.get()), match::Score(pa, pb));
    // Swapping the probe and the candidate must not change the score.
    EXPECT_EQ(Match(b.get(), forms[0].get()), Match(forms[0].get(), b.get()));
    EXPECT_GE(self, revad_default_threshold());
    EXPECT_LT(Match(forms[0].get(), b.get()), revad_default_threshold());
    // The same minutiae in another format still pass the threshold.
    for (const auto& form : forms) EXPECT_GE(Match(forms[0].get(), form.get()), revad_default_threshold());
}

TEST(RevadTemplate, BadInputsGiveCodesAndEmptyTemplatesScoreZero) {
    const Bytes file = CharFiles(1)[0];
    Bytes shortFile(file.begin(), file.end() - 1), iso = Export(file, REVAD_FORMAT_ISO_19794_2);
    Bytes truncatedIso(iso.begin(), iso.begin() + long(iso.size() / 2)), garbage(300, 0xC7);
    struct Case {
        const char* name;
        const Bytes* bytes;
    } cases[] = {{"char file one byte short", &shortFile}, {"ISO record cut in half", &truncatedIso},
                 {"binary garbage", &garbage}};
    for (const Case& c : cases) {
        int error = 0;
        // A short char file, a half ISO record and bytes of 0xC7 each give a null handle and
        // REVAD_E_TEMPLATE.
        EXPECT_EQ(New(*c.bytes, &error), nullptr) << c.name;
        EXPECT_EQ(error, REVAD_E_TEMPLATE) << c.name;
    }
    int error = 0;
    EXPECT_EQ(revad_template_new(nullptr, 10, &error), nullptr);
    EXPECT_EQ(error, REVAD_E_NULL);
    // A null error pointer is accepted; only the handle reports the failure.
    EXPECT_EQ(revad_template_new(nullptr, 10, nullptr), nullptr);

    Bytes failed = file;  // the file of a failed extraction: count 0
    failed[3] = 0;
    const Template empty = New(failed), full = New(file);
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(revad_template_minutia_count(empty.get()), 0);
    EXPECT_EQ(Match(empty.get(), empty.get()), 0);
    EXPECT_EQ(Match(empty.get(), full.get()), 0);

    // Starts at 7 so the next check shows a failed match writes 0.
    int score = 7;
    EXPECT_EQ(revad_match(full.get(), nullptr, &score), REVAD_E_NULL);
    EXPECT_EQ(score, 0);
    EXPECT_EQ(revad_match(full.get(), full.get(), nullptr), REVAD_E_NULL);
    EXPECT_EQ(revad_template_format(nullptr), REVAD_E_NULL);
    EXPECT_EQ(revad_template_minutia_count(nullptr), REVAD_E_NULL);
    revad_template_free(nullptr);
}

TEST(RevadGallery, SearchesBestFirstAndOutlivesTheHostsHandles) {
    const auto files = CharFiles(6);
    Gallery g(revad_gallery_new());
    ASSERT_NE(g, nullptr);
    std::vector<int> expected;  // scores against files[2]
    {
        const Template probe = New(files[2]);
        for (size_t i = 0; i < files.size(); ++i) {
            const Template t = New(files[i]);
            EXPECT_EQ(revad_gallery_add(g.get(), t.get()), int(i));
            expected.push_back(Match(probe.get(), t.get()));
        }
        // A second copy of the probe: the tie goes to the lower index.
        EXPECT_EQ(revad_gallery_add(g.get(), probe.get()), int(files.size()));
        expected.push_back(expected[2]);
    }  // every handle of the host freed; the gallery keeps what it needs
    EXPECT_EQ(revad_gallery_size(g.get()), int(files.size()) + 1);

    const Template probe = New(files[2]);
    // The expected ranking sorts by score, highest first; stable_sort keeps ties in index order,
    // as the gallery does, so the probe's two copies come out as indices 2 then 6.
    std::vector<int> order(expected.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = int(i);
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return expected[size_t(a)] > expected[size_t(b)]; });

    int indices[16], scores[16], count = -1;
    // k 16 is more than the 7 entries and min_score is 0, so every entry is returned.
    ASSERT_EQ(revad_gallery_search(g.get(), probe.get(), 16, 0, 0, indices, scores, &count), 0);
    ASSERT_EQ(count, int(expected.size()));  // k above the size, min_score 0: everything
    for (int r = 0; r < count; ++r) {
        EXPECT_EQ(indices[r], order[size_t(r)]) << r;
        EXPECT_EQ(scores[r], expected[size_t(order[size_t(r)])]) << r;
    }
    EXPECT_EQ(indices[0], 2);
    EXPECT_EQ(indices[1], int(files.size()));

    // min_score leaves out everything scoring below it.
    const int threshold = revad_default_threshold();
    // Only entries scoring at or above the threshold come back, and at least the probe's two
    // copies must.
    ASSERT_EQ(revad_gallery_search(g.get(), probe.get(), 16, threshold, 1, indices, scores, &count), 0);
    EXPECT_EQ(count, std::count_if(expected.begin(), expected.end(), [&](int s) { return s >= threshold; }));
    EXPECT_GE(count, 2);
    // k 1 keeps only the best match, whatever thread count is given.
    ASSERT_EQ(revad_gallery_search(g.get(), probe.get(), 1, 0, 3, indices, scores, &count), 0);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(indices[0], 2);

    // Searches from several threads at once give the lone search's answer.
    std::vector<std::thread> threads;
    // Each thread writes only its own slot, so no lock is needed; a slot left at -1 fails the
    // check below.
    std::vector<int> firsts(8, -1);
    for (size_t t = 0; t < firsts.size(); ++t)
        threads.emplace_back([&, t] {
            int i[4], s[4], n = 0;
            if (revad_gallery_search(g.get(), probe.get(), 4, 1, 2, i, s, &n) == 0 && n > 0) firsts[t] = s[0];
        });
    for (auto& t : threads) t.join();
    for (int first : firsts) EXPECT_EQ(first, expected[2]);
}

TEST(RevadGallery, ArgumentErrors) {
    Gallery g(revad_gallery_new());
    const Template t = New(CharFiles(1)[0]);
    // count is reset to 5 before each case, so every call, even one that fails, must set it to 0.
    int indices[2], scores[2], count = 5;
    EXPECT_EQ(revad_gallery_add(nullptr, t.get()), REVAD_E_NULL);
    EXPECT_EQ(revad_gallery_add(g.get(), nullptr), REVAD_E_NULL);
    ASSERT_EQ(revad_gallery_add(g.get(), t.get()), 0);
    struct Case {
        const revad_gallery* g;
        const revad_template* probe;
        int k, threads;
        int* indices;
        int code;
    } cases[] = {
        {nullptr, t.get(), 2, 0, indices, REVAD_E_NULL},  {g.get(), nullptr, 2, 0, indices, REVAD_E_NULL},
        {g.get(), t.get(), 2, 0, nullptr, REVAD_E_NULL},  {g.get(), t.get(), -1, 0, indices, REVAD_E_ARGUMENT},
        {g.get(), t.get(), 2, -1, indices, REVAD_E_ARGUMENT},
        {g.get(), t.get(), 0, 0, nullptr, 0},  // k 0 needs no arrays and finds nothing
    };
    for (const Case& c : cases) {
        count = 5;
        EXPECT_EQ(revad_gallery_search(c.g, c.probe, c.k, 1, c.threads, c.indices, scores, &count), c.code);
        EXPECT_EQ(count, 0);
    }
    // A null count pointer is refused even when the other arguments are valid.
    EXPECT_EQ(revad_gallery_search(g.get(), t.get(), 2, 1, 0, indices, scores, nullptr), REVAD_E_NULL);
    EXPECT_EQ(revad_gallery_size(nullptr), REVAD_E_NULL);
    revad_gallery_free(nullptr);
}
