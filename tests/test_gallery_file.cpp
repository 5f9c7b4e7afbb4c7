// The gallery file: what is loaded scores as what was saved, and a damaged or
// newer file is refused with one line.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "match/gallery_file.h"
#include "match/prepared_template.h"
#include "io/pgm.h"
#include "revad_adi.h"
#include "support/golden.h"

namespace revad::match {
namespace {

// Every print of the test corpus that extracts, as a gallery entry.
const std::vector<GalleryEntry>& Entries() {
    static const std::vector<GalleryEntry> entries = [] {
        std::vector<GalleryEntry> out;
        const std::vector<std::string> prints = testing::CorpusPrints();
        // Forty at most, spread over every sensor: all pairs are compared.
        const size_t step = std::max<size_t>(1, prints.size() / 40);
        for (size_t k = 0; k < prints.size(); k += step) {
            const std::string& path = prints[k];
            io::GreyImage image;
            std::string error;
            if (!io::ReadPgm(path, &image, &error) || image.width != 256 || image.height != 288) continue;
            std::vector<uint8_t> charFile(256, 0);
            uint8_t mask[32 * 36];
            int x1, y1, x2, y2;
            if (QF_GenChar(image.pixels.data(), charFile.data(), mask, &x1, &y1, &x2, &y2) != 1) continue;
            GalleryEntry e;
            e.id = std::filesystem::path(path).parent_path().filename().string() + "/" +
                   std::filesystem::path(path).stem().string();
            e.subject = SubjectOfId(e.id);
            e.prepared = PrepareBytes(charFile.data(), charFile.size(), &error);
            e.source = charFile;
            out.push_back(e);
        }
        GalleryEntry empty;
        empty.id = "empty";
        empty.prepared = Prepare(Template{});
        out.push_back(empty);
        return out;
    }();
    return entries;
}

std::string OneLineError(const std::vector<uint8_t>& bytes) {
    std::vector<GalleryEntry> out;
    std::string error;
    EXPECT_FALSE(ParseGalleryFile(bytes.data(), bytes.size(), &out, &error));
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(error.find('\n'), std::string::npos) << error;
    return error;
}

void PutLe32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + size_t(i)] = uint8_t(v >> (8 * i));
}

TEST(GalleryFile, LoadedScoresEqualTheGalleryBuiltInMemory) {
    const std::vector<GalleryEntry>& entries = Entries();
    if (entries.size() < 10) GTEST_SKIP() << "test prints not found under " << testing::CorpusDir();
    const auto dir = std::filesystem::temp_directory_path() / ("revad_gallery_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string path = (dir / "g.rvg").string();
    std::string error;
    ASSERT_TRUE(SaveGalleryFile(path, entries, &error)) << error;
    std::vector<GalleryEntry> loaded;
    ASSERT_TRUE(LoadGalleryFile(path, &loaded, &error)) << error;
    std::filesystem::remove_all(dir);

    ASSERT_EQ(loaded.size(), entries.size());
    Gallery memory, file;
    for (size_t i = 0; i < entries.size(); ++i) {
        EXPECT_EQ(loaded[i].id, entries[i].id);
        EXPECT_EQ(loaded[i].subject, entries[i].subject);
        EXPECT_EQ(loaded[i].source, entries[i].source);
        memory.Add(entries[i].prepared);
        file.Add(loaded[i].prepared);
    }
    // Saving what was loaded gives the same bytes: nothing of the prepared form is lost.
    EXPECT_EQ(GalleryFileBytes(loaded), GalleryFileBytes(entries));
    for (size_t p = 0; p < entries.size(); ++p) {
        for (size_t g = 0; g < entries.size(); ++g) {
            ASSERT_EQ(Score(loaded[p].prepared, loaded[g].prepared), Score(entries[p].prepared, entries[g].prepared));
            const Comparison a = Compare(*loaded[p].prepared, *loaded[g].prepared);
            const Comparison b = Compare(*entries[p].prepared, *entries[g].prepared);
            ASSERT_EQ(a.pairs.size(), b.pairs.size());
        }
        const auto a = file.Search(*entries[p].prepared, 5, 1, 0);
        const auto b = memory.Search(*entries[p].prepared, 5, 1, 0);
        ASSERT_EQ(a.size(), b.size());
        for (size_t k = 0; k < a.size(); ++k) EXPECT_TRUE(a[k].index == b[k].index && a[k].score == b[k].score);
    }
}

// An opened gallery's templates share one block of memory: one kept after the
// entries are gone stays whole, and a copy owns its edges and cylinders.
TEST(GalleryFile, OpenedTemplatesOutliveTheirEntriesAndCopiesOwnTheirMemory) {
    const std::vector<GalleryEntry>& entries = Entries();
    if (entries.size() < 2) GTEST_SKIP() << "test prints not found under " << testing::CorpusDir();
    const std::vector<uint8_t> bytes = GalleryFileBytes(entries);
    std::vector<GalleryEntry> loaded;
    std::string error;
    ASSERT_TRUE(ParseGalleryFile(bytes.data(), bytes.size(), &loaded, &error)) << error;
    const Prepared kept = loaded[0].prepared;
    PreparedTemplate copy = *loaded[1].prepared;
    ASSERT_NE(copy.cylinders.data(), loaded[1].prepared->cylinders.data());
    ASSERT_NE(copy.edgeBytes.data(), loaded[1].prepared->edgeBytes.data());
    loaded.clear();
    EXPECT_EQ(Score(*kept, copy), Score(*entries[0].prepared, *entries[1].prepared));
    std::vector<uint8_t> again, original;
    AppendPrepared(copy, &again);
    AppendPrepared(*entries[1].prepared, &original);
    EXPECT_EQ(again, original);
}

TEST(GalleryFile, DamagedTruncatedOrNewerFilesAreRefused) {
    std::vector<GalleryEntry> two(Entries().begin(), Entries().begin() + std::min<size_t>(2, Entries().size()));
    const std::vector<uint8_t> good = GalleryFileBytes(two);
    std::vector<GalleryEntry> out;
    std::string error;
    ASSERT_TRUE(ParseGalleryFile(good.data(), good.size(), &out, &error)) << error;

    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        const char* expected;  // part of the error
    };
    std::vector<Case> cases;
    cases.push_back({"empty", {}, "not a gallery file"});
    cases.push_back({"a list of paths", {'a', '.', 'b', 'i', 'n', '\n'}, "not a gallery file"});
    cases.push_back({"header cut", std::vector<uint8_t>(good.begin(), good.begin() + 20), "truncated"});
    cases.push_back({"last record cut", std::vector<uint8_t>(good.begin(), good.end() - 1), "truncated"});
    cases.push_back({"record cut", std::vector<uint8_t>(good.begin(), good.begin() + 40), "truncated"});
    std::vector<uint8_t> longer = good;
    longer.push_back(0);
    cases.push_back({"bytes past the end", longer, "past its end"});
    std::vector<uint8_t> header = good;
    header[12] ^= 1;
    cases.push_back({"header bit flipped", header, "checksum"});
    std::vector<uint8_t> record = good;
    record[good.size() / 2] ^= 0x40;
    cases.push_back({"record bit flipped", record, "checksum"});
    std::vector<uint8_t> newer = good;
    PutLe32(newer, 8, kGalleryFileVersion + 1);
    PutLe32(newer, 28, Crc32(newer.data(), 28));
    cases.push_back({"newer version", newer, "newer than this build reads"});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_NE(OneLineError(c.bytes).find(c.expected), std::string::npos) << OneLineError(c.bytes);
    }
}

// A version 1 file differs only in its prepared form, which a reader of version
// 2 ignores: records are prepared again from their template bytes.
TEST(GalleryFile, OlderVersionIsPreparedAgainFromTheTemplateBytes) {
    if (Entries().size() < 3) GTEST_SKIP() << "test prints not found";
    const std::vector<GalleryEntry> two(Entries().begin(), Entries().begin() + 2);
    auto asVersion1 = [](std::vector<uint8_t> bytes) {
        PutLe32(bytes, 8, 1);
        PutLe32(bytes, 28, Crc32(bytes.data(), 28));
        return bytes;
    };
    const std::vector<uint8_t> old = asVersion1(GalleryFileBytes(two));
    std::vector<GalleryEntry> loaded;
    std::string error;
    ASSERT_TRUE(ParseGalleryFile(old.data(), old.size(), &loaded, &error)) << error;
    ASSERT_EQ(loaded.size(), two.size());
    for (size_t i = 0; i < two.size(); ++i) {
        EXPECT_EQ(loaded[i].id, two[i].id);
        for (size_t j = 0; j < two.size(); ++j)
            EXPECT_EQ(Score(loaded[i].prepared, loaded[j].prepared), Score(two[i].prepared, two[j].prepared));
    }
    // Without template bytes there is nothing to prepare again.
    const std::vector<GalleryEntry> bare{Entries().back()};
    ASSERT_TRUE(bare[0].source.empty());
    EXPECT_NE(OneLineError(asVersion1(GalleryFileBytes(bare))).find("create the gallery again"), std::string::npos);
}

// A file whose checksums were made to match its damage (written by hand or by
// another program) must still not lead a comparison outside a template.
TEST(GalleryFile, EveryByteOfAPreparedTemplateChangedIsRefusedOrSafe) {
    if (Entries().size() < 2) GTEST_SKIP() << "test prints not found";
    const PreparedTemplate& t = *Entries()[0].prepared;
    std::vector<uint8_t> bytes;
    AppendPrepared(t, &bytes);
    int refused = 0;
    for (size_t at = 0; at < bytes.size(); ++at)
        for (uint8_t value : {uint8_t(0xFF), uint8_t(0x80), uint8_t(bytes[at] + 1)}) {
            std::vector<uint8_t> changed = bytes;
            changed[at] = value;
            PreparedTemplate p;
            std::string error;
            if (!ReadPrepared(changed.data(), changed.size(), &p, &error)) {
                ++refused;
                continue;
            }
            (void)RawScore(p, t, nullptr);
            (void)RawScore(t, p, nullptr);
        }
    EXPECT_GT(refused, 0);
    PreparedTemplate p;
    std::string error;
    for (size_t cut = 0; cut < bytes.size(); cut += 7)
        EXPECT_FALSE(ReadPrepared(bytes.data(), cut, &p, &error)) << cut;
}

TEST(GalleryFile, SubjectIsTheIdUpToItsLastUnderscore) {
    const std::pair<const char*, const char*> cases[] = {
        {"101_3", "101"}, {"a_b_2", "a_b"}, {"101", "101"}, {"_3", "_3"}, {"x_", "x"}, {"", ""},
    };
    for (const auto& [id, subject] : cases) EXPECT_EQ(SubjectOfId(id), subject) << id;
}

TEST(GalleryFile, Crc32OfTheStandardCheckString) {
    const std::string check = "123456789";
    EXPECT_EQ(Crc32(reinterpret_cast<const uint8_t*>(check.data()), check.size()), 0xCBF43926u);
    // The eight-byte steps agree with the byte steps at every length and split.
    std::vector<uint8_t> b(100);
    for (size_t i = 0; i < b.size(); ++i) b[i] = uint8_t(i * 37 + 11);
    for (size_t split = 0; split <= b.size(); split += 9)
        EXPECT_EQ(Crc32(b.data() + split, b.size() - split, Crc32(b.data(), split)), Crc32(b.data(), b.size()));
}

}  // namespace
}  // namespace revad::match
