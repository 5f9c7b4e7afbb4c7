// librevad's extraction, comparison and search on a thread with a 64 KB stack,
// less than many hosts give their threads: scratch lives in the handles or in a
// buffer each thread allocates once, never on the stack.
#include <gtest/gtest.h>
#include <pthread.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/cpu_features.h"
#include "common/image.h"
#include "io/pgm.h"
#include "revad.h"
#include "support/golden.h"

using namespace revad;

namespace {

constexpr size_t kSmallStack = 64 * 1024;

// Runs work on a new thread with a stack of kSmallStack bytes; an overflow ends the test binary.
void OnSmallStack(const std::function<void()>& work) {
    pthread_attr_t attr;
    ASSERT_EQ(pthread_attr_init(&attr), 0);
    ASSERT_EQ(pthread_attr_setstacksize(&attr, kSmallStack), 0);
    pthread_t thread;
    auto run = [](void* w) -> void* {
        (*static_cast<const std::function<void()>*>(w))();
        return nullptr;
    };
    ASSERT_EQ(pthread_create(&thread, &attr, run, const_cast<std::function<void()>*>(&work)), 0);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);
}

// The prints kept with the sources (not the shared corpus, which may be absent).
std::vector<std::vector<uint8_t>> KeptPrints() {
    std::vector<std::vector<uint8_t>> out;
    for (const char* name : {"fvc2002-db3b/101_5.pgm", "fvc2004-db1b/101_1.pgm", "fvc2004-db2b/106_2.pgm",
                             "fvc2004-db4b/110_7.pgm"}) {
        io::GreyImage img;
        std::string error;
        if (io::ReadPgm(revad::testing::VectorsDir() + "/fingerprints/" + name, &img, &error) &&
            img.pixels.size() == size_t(kImageSize))
            out.push_back(img.pixels);
    }
    return out;
}

struct TemplateDeleter {
    void operator()(revad_template* t) const { revad_template_free(t); }
};
using Template = std::unique_ptr<revad_template, TemplateDeleter>;

}  // namespace

std::vector<std::vector<uint8_t>> CharFiles(revad_extractor* ex, const std::vector<std::vector<uint8_t>>& prints) {
    std::vector<std::vector<uint8_t>> files(prints.size(), std::vector<uint8_t>(kCharFileSize));
    for (size_t i = 0; i < prints.size(); ++i)
        EXPECT_EQ(revad_extract(ex, prints[i].data(), files[i].data(), nullptr, nullptr), 1) << i;
    return files;
}

#if defined(__SANITIZE_ADDRESS__)
#define SKIP_UNDER_ASAN() GTEST_SKIP() << "the address sanitizer's redzones make every frame larger"
#else
#define SKIP_UNDER_ASAN() (void)0
#endif

TEST(SmallStack, TemplatesMatchAndSearchOnA64KbThread) {
    SKIP_UNDER_ASAN();
    const auto prints = KeptPrints();
    ASSERT_EQ(prints.size(), 4u);
    std::unique_ptr<revad_extractor, void (*)(revad_extractor*)> ex(revad_extractor_new(), revad_extractor_free);
    const auto files = CharFiles(ex.get(), prints);

    // The same work on this thread gives what the small thread must give.
    std::vector<Template> templates;
    for (const auto& file : files) templates.emplace_back(revad_template_new(file.data(), file.size(), nullptr));
    for (const auto& t : templates) ASSERT_NE(t, nullptr);
    std::vector<int> scores;
    for (const auto& a : templates)
        for (const auto& b : templates) {
            int score = -1;
            ASSERT_EQ(revad_match(a.get(), b.get(), &score), 0);
            scores.push_back(score);
        }
    std::unique_ptr<revad_gallery, void (*)(revad_gallery*)> gallery(revad_gallery_new(), revad_gallery_free);
    for (const auto& t : templates) ASSERT_GE(revad_gallery_add(gallery.get(), t.get()), 0);

    std::vector<int> smallScores, found;
    std::vector<Template> smallTemplates;
    OnSmallStack([&] {
        for (const auto& file : files) smallTemplates.emplace_back(revad_template_new(file.data(), file.size(), nullptr));
        for (const auto& a : smallTemplates)
            for (const auto& b : smallTemplates) {
                int score = -1;
                revad_match(a.get(), b.get(), &score);
                smallScores.push_back(score);
            }
        // One thread: the search runs on the caller's.
        for (const auto& probe : smallTemplates) {
            int indices[4], best[4], count = 0;
            revad_gallery_search(gallery.get(), probe.get(), 4, 0, 1, indices, best, &count);
            found.push_back(count > 0 ? best[0] : -1);
        }
    });
    for (const auto& t : smallTemplates) ASSERT_NE(t, nullptr);
    EXPECT_EQ(smallScores, scores);
    for (size_t i = 0; i < templates.size(); ++i) EXPECT_EQ(found[i], scores[i * templates.size() + i]) << i;
}

TEST(SmallStack, ExtractOnA64KbThread) {
    SKIP_UNDER_ASAN();
    const auto prints = KeptPrints();
    ASSERT_EQ(prints.size(), 4u);
    std::unique_ptr<revad_extractor, void (*)(revad_extractor*)> ex(revad_extractor_new(), revad_extractor_free);
    ASSERT_NE(ex, nullptr);
    const auto expected = CharFiles(ex.get(), prints);
    std::vector<std::vector<uint8_t>> files;
    OnSmallStack([&] { files = CharFiles(ex.get(), prints); });
    EXPECT_EQ(files, expected);
}
