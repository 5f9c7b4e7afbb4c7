// The gallery file: a header, then one record per entry, each with its own
// checksum. Layout in docs/gallery.md.
#include "match/gallery_file.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <type_traits>

#include "match/prepared_template.h"

#if defined(__unix__) || defined(__APPLE__)
#define REVAD_GALLERY_MMAP 1
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace revad::match {

// A new field in the prepared form must reach the file as well: this fails to
// compile until the layout below (and its version) follows it.
static_assert(sizeof(void*) != 8 || sizeof(PreparedTemplate) == 4144,
              "the prepared template changed: update the gallery file layout");
static_assert(sizeof(Cylinder) == 232, "the cylinder changed: update the gallery file layout");

namespace {

// A cylinder's words as the file stores them: the valid cells, then each layer's.
constexpr int kCylinderStoredWords = kCylinderWords * (1 + kCylinderLayers);
static_assert(kCylinderStoredWords <= 32);
template <typename C>
auto& CylinderWord(C& c, int k) {
    return k < kCylinderWords ? c.valid[k] : c.bits[k / kCylinderWords - 1][k % kCylinderWords];
}

constexpr char kMagic[8] = {'R', 'E', 'V', 'A', 'D', 'G', 'A', 'L'};
constexpr size_t kHeaderSize = 32;
constexpr size_t kRecordHead = 8;        // size and checksum
constexpr size_t kRecordFields = 12;     // the four lengths
constexpr size_t kMaxText = 4096;        // an id or a subject
constexpr size_t kMaxSource = 1 << 20;   // template bytes kept with an entry

constexpr std::array<std::array<uint32_t, 256>, 8> CrcTables() {
    std::array<std::array<uint32_t, 256>, 8> t{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        t[0][i] = c;
    }
    for (uint32_t i = 0; i < 256; ++i)
        for (size_t s = 1; s < 8; ++s) t[s][i] = (t[s - 1][i] >> 8) ^ t[0][t[s - 1][i] & 255];
    return t;
}
// Eight bytes a step: the checksums of a large gallery cost little beside reading it.
constexpr auto kCrc = CrcTables();

class Writer {
public:
    explicit Writer(std::vector<uint8_t>* out) : out_(out) {}
    void U8(unsigned v) { out_->push_back(uint8_t(v)); }
    void U16(unsigned v) { U8(v & 255), U8((v >> 8) & 255); }
    void U32(uint32_t v) { U16(v & 0xFFFF), U16(v >> 16); }
    void U64(uint64_t v) { U32(uint32_t(v)), U32(uint32_t(v >> 32)); }
    void I32(int v) { U32(uint32_t(v)); }
    void Bytes(const void* p, size_t n) {
        const auto* b = static_cast<const uint8_t*>(p);
        out_->insert(out_->end(), b, b + n);
    }

private:
    std::vector<uint8_t>* out_;
};

class Reader {
public:
    Reader(const uint8_t* p, size_t n) : p_(p), n_(n) {}
    bool Ok() const { return ok_; }
    size_t Left() const { return n_ - at_; }
    const uint8_t* Take(size_t n) {
        if (!ok_ || n > n_ - at_) {
            ok_ = false;
            return nullptr;
        }
        const uint8_t* p = p_ + at_;
        at_ += n;
        return p;
    }
    unsigned U8() {
        const uint8_t* p = Take(1);
        return p ? p[0] : 0;
    }
    unsigned U16() { return unsigned(Little<uint16_t>()); }
    uint32_t U32() { return Little<uint32_t>(); }
    uint64_t U64() { return Little<uint64_t>(); }
    int I32() { return int(U32()); }
    void Bytes(void* dst, size_t n) {
        if (const uint8_t* p = Take(n)) std::memcpy(dst, p, n);
    }

private:
    // Byte by byte, which compilers turn into one load on little-endian hosts.
    template <typename T>
    T Little() {
        const uint8_t* p = Take(sizeof(T));
        if (!p) return 0;
        T v = 0;
        for (size_t i = 0; i < sizeof(T); ++i) v = T(v | T(p[i]) << (8 * i));
        return v;
    }

    const uint8_t* p_;
    size_t n_, at_ = 0;
    bool ok_ = true;
};

uint32_t Le32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

// An opened gallery's templates, their edges and cylinders, laid one after
// the other in a few large blocks of zeroed memory: a template in separate
// allocations takes three fresh pages, and on some machines the first touch of
// a page costs more than reading the template. Blocks are mapped with huge
// pages where the system offers them; elsewhere they come from calloc.
class TemplateArena {
public:
    explicit TemplateArena(size_t expectedTemplates)
        : blockSize_(std::clamp(RoundUp(expectedTemplates * kTypicalTemplate, kHugePage), kHugePage, kMaxBlock)) {
        templates_.reserve(expectedTemplates);
    }
    TemplateArena(const TemplateArena&) = delete;
    TemplateArena& operator=(const TemplateArena&) = delete;
    ~TemplateArena() {
        for (PreparedTemplate* t : templates_) t->~PreparedTemplate();
        for (const Block& b : blocks_) Free(b);
    }

    PreparedTemplate* NewTemplate() {
        void* at = Take(sizeof(PreparedTemplate));
        if (!at) return nullptr;
        // Room made before the template exists, so that it is never lost.
        if (templates_.size() == templates_.capacity()) templates_.reserve(2 * templates_.size() + 1);
        templates_.push_back(new (at) PreparedTemplate);
        return templates_.back();
    }
    // `count` zeroed values, or nullptr when memory runs out.
    template <typename T>
    T* Values(size_t count) {
        static_assert(std::is_trivially_copyable_v<T> && alignof(T) <= 16);
        return static_cast<T*>(Take(count * sizeof(T)));
    }

private:
    static constexpr size_t kAlign = 64;                // a cache line
    static constexpr size_t kHugePage = size_t(2) << 20;
    static constexpr size_t kMaxBlock = size_t(64) << 20;
    static constexpr size_t kPopulateStep = size_t(8) << 20;
    static constexpr size_t kTypicalTemplate = 12 << 10;  // 32 minutiae or so
    static size_t RoundUp(size_t v, size_t step) { return (v + step - 1) / step * step; }

    struct Block {
        uint8_t* base;
        size_t size;
        bool mapped;
    };

    void* Take(size_t bytes) {
        bytes = RoundUp(std::max<size_t>(bytes, 1), kAlign);
        if (blocks_.empty() || bytes > blocks_.back().size - used_) {
            const size_t size = std::max(blockSize_, RoundUp(bytes, kHugePage));
            blocks_.reserve(blocks_.size() + 1);
            const Block b = Allocate(size);
            if (!b.base) return nullptr;
            blocks_.push_back(b);
            used_ = populated_ = 0;
        }
        void* at = blocks_.back().base + used_;
        used_ += bytes;
        if (used_ > populated_) Populate();
        return at;
    }

    // Pages are made ready a few huge pages ahead, in one call rather than a
    // fault each: on a virtual machine a fault can cost more than the page.
    void Populate() {
        const Block& b = blocks_.back();
        const size_t end = std::min(b.size, RoundUp(used_, kPopulateStep));
#if defined(REVAD_GALLERY_MMAP) && defined(MADV_POPULATE_WRITE)
        if (b.mapped) madvise(b.base + populated_, end - populated_, MADV_POPULATE_WRITE);  // else faults, as usual
#endif
        populated_ = end;
    }

    static Block Allocate(size_t size) {
#ifdef REVAD_GALLERY_MMAP
        // Mapped a huge page larger, then trimmed to a huge page boundary, so
        // that every huge page of the block can be one.
        void* raw = mmap(nullptr, size + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (raw != MAP_FAILED) {
            const uintptr_t start = uintptr_t(raw), aligned = RoundUp(start, kHugePage);
            if (aligned > start) munmap(raw, aligned - start);
            if (const size_t tail = start + size + kHugePage - (aligned + size)) munmap(reinterpret_cast<void*>(aligned + size), tail);
            auto* base = reinterpret_cast<uint8_t*>(aligned);
#ifdef MADV_HUGEPAGE
            madvise(base, size, MADV_HUGEPAGE);  // refused where huge pages are off: then plain pages
#endif
            return {base, size, true};
        }
#endif
        return {static_cast<uint8_t*>(std::calloc(size, 1)), size, false};
    }
    static void Free(const Block& b) {
#ifdef REVAD_GALLERY_MMAP
        if (b.mapped) {
            munmap(b.base, b.size);
            return;
        }
#endif
        std::free(b.base);
    }

    size_t blockSize_;
    std::vector<Block> blocks_;
    size_t used_ = 0, populated_ = 0;
    std::vector<PreparedTemplate*> templates_;
};

bool Fail(std::string* error, std::string reason) {
    *error = std::move(reason);
    return false;
}

// A run of `count` values, each `step` apart, none greater than `limit`.
template <typename T>
bool AllBelowOrAt(const T* v, int count, int limit) {
    for (int i = 0; i < count; ++i)
        if (int(v[i]) > limit) return false;
    return true;
}

template <typename T>
bool NonDecreasing(const T* v, int count) {
    for (int i = 1; i < count; ++i)
        if (v[i] < v[i - 1]) return false;
    return true;
}

}  // namespace

uint32_t Crc32(const uint8_t* bytes, size_t size, uint32_t crc) {
    crc = ~crc;
    while (size >= 8) {
        const uint32_t lo = crc ^ Le32(bytes), hi = Le32(bytes + 4);
        crc = kCrc[7][lo & 255] ^ kCrc[6][(lo >> 8) & 255] ^ kCrc[5][(lo >> 16) & 255] ^ kCrc[4][lo >> 24] ^
              kCrc[3][hi & 255] ^ kCrc[2][(hi >> 8) & 255] ^ kCrc[1][(hi >> 16) & 255] ^ kCrc[0][hi >> 24];
        bytes += 8, size -= 8;
    }
    while (size-- > 0) crc = kCrc[0][(crc ^ *bytes++) & 255] ^ (crc >> 8);
    return ~crc;
}

std::string SubjectOfId(const std::string& id) {
    const size_t underscore = id.rfind('_');
    return underscore == std::string::npos || underscore == 0 ? id : id.substr(0, underscore);
}

void AppendPrepared(const PreparedTemplate& t, std::vector<uint8_t>* out) {
    Writer w(out);
    const int n = t.n;
    w.U32(uint32_t(n));
    for (int i = 0; i < n; ++i) w.U16(uint16_t(t.x[i]));
    for (int i = 0; i < n; ++i) w.U16(uint16_t(t.y[i]));
    w.Bytes(t.angle, size_t(n));
    w.Bytes(t.kind, size_t(n));
    w.Bytes(t.quality, size_t(n));
    for (int i = 0; i < n; ++i) w.U16(t.source[i]);
    w.U32(uint32_t(t.edgeCount));
    for (int f = 0; f < PreparedTemplate::kEdgeFields; ++f) w.Bytes(t.EdgeField(f), size_t(t.edgeCount));
    // The print map's rows from the first to the last with a cell of print.
    int first = 0, last = -1;
    for (int r = 0; r < kMapCells; ++r)
        if (t.map[r] != 0) {
            if (last < 0) first = r;
            last = r;
        }
    w.I32(t.mapOrigin);
    w.U8(unsigned(first)), w.U8(unsigned(last + 1 - first));
    for (int r = first; r <= last; ++r) w.U64(t.map[r]);
    // Each cylinder as the words that are not zero, after a mask of which they are.
    for (const Cylinder& c : t.cylinders) {
        uint32_t present = 0;
        for (int k = 0; k < kCylinderStoredWords; ++k) present |= uint32_t(CylinderWord(c, k) != 0) << k;
        w.U32(present);
        for (int k = 0; k < kCylinderStoredWords; ++k)
            if ((present >> k) & 1) w.U64(CylinderWord(c, k));
    }
    w.U64(t.orderKey);
    w.I32(t.selfScore);
}

namespace {

// Reads into a template fresh from its constructor; the edges and cylinders in
// `arena` when given, else owned by the template.
bool ReadPreparedInto(const uint8_t* bytes, size_t size, PreparedTemplate* t, TemplateArena* arena, std::string* error) {
    Reader r(bytes, size);
    const uint32_t n32 = r.U32();
    if (n32 > uint32_t(kMaxPrepared)) return Fail(error, "more minutiae than a prepared template holds");
    const int n = int(n32);
    t->n = n;
    for (int i = 0; i < n; ++i) t->x[i] = int16_t(r.U16());
    for (int i = 0; i < n; ++i) t->y[i] = int16_t(r.U16());
    r.Bytes(t->angle, size_t(n));
    r.Bytes(t->kind, size_t(n));
    r.Bytes(t->quality, size_t(n));
    for (int i = 0; i < n; ++i) t->source[i] = uint16_t(r.U16());
    const uint32_t edges = r.U32();
    if (edges > uint32_t(n * kNeighbours)) return Fail(error, "more edges than minutiae allow");
    t->edgeCount = t->edgeStride = int(edges);
    const size_t edgeSize = size_t(edges) * PreparedTemplate::kEdgeFields + kEdgeBlock;
    if (arena) {
        uint8_t* values = arena->Values<uint8_t>(edgeSize);
        if (!values) return Fail(error, "out of memory");
        t->edgeBytes.Borrow(values, edgeSize);
    } else {
        t->edgeBytes.assign(edgeSize, 0);
    }
    r.Bytes(t->edgeBytes.data(), size_t(edges) * PreparedTemplate::kEdgeFields);
    t->mapOrigin = r.I32();
    const unsigned firstRow = r.U8(), rows = r.U8();
    if (firstRow + rows > unsigned(kMapCells)) return Fail(error, "print map out of range");
    for (unsigned row = firstRow; row < firstRow + rows; ++row) t->map[row] = r.U64();
    if (!r.Ok()) return Fail(error, "prepared template cut short");
    if (arena) {
        Cylinder* values = arena->Values<Cylinder>(size_t(n));
        if (!values) return Fail(error, "out of memory");
        t->cylinders.Borrow(values, size_t(n));
    } else {
        t->cylinders.assign(size_t(n), Cylinder{});
    }
    for (Cylinder& c : t->cylinders) {
        const uint32_t present = r.U32();
        if (present >> kCylinderStoredWords) return Fail(error, "cylinder words out of range");
        for (int k = 0; k < kCylinderStoredWords; ++k)
            if ((present >> k) & 1) CylinderWord(c, k) = r.U64();
        int cells = 0;
        for (uint64_t v : c.valid) cells += std::popcount(v);
        c.validCells = cells < kMinCommonCells ? 0 : cells;
    }
    t->orderKey = r.U64();
    t->selfScore = r.I32();
    if (!r.Ok()) return Fail(error, "prepared template cut short");
    if (r.Left() != 0) return Fail(error, "bytes after the prepared template");

    // What a comparison indexes with must stay inside the template.
    for (int i = 0; i < n; ++i)
        if (t->x[i] < 0 || t->y[i] < 0 || t->kind[i] > uint8_t(MinutiaKind::Other) || t->quality[i] > 100)
            return Fail(error, "minutia out of range");
    const uint8_t* from = t->EdgeField(PreparedTemplate::kFrom);
    const uint8_t* to = t->EdgeField(PreparedTemplate::kTo);
    if (!AllBelowOrAt(from, int(edges), n - 1) || !AllBelowOrAt(to, int(edges), n - 1))
        return Fail(error, "edge between minutiae that do not exist");
    // The edge index is built from the edges' order: by sector, then by length.
    const uint8_t* length = t->EdgeField(PreparedTemplate::kLength);
    const uint8_t* angle = t->EdgeField(PreparedTemplate::kEdgeAngle);
    for (uint32_t e = 1; e < edges; ++e) {
        const int before = (angle[e - 1] >> kEdgeSectorShift) << 8 | length[e - 1];
        if (((angle[e] >> kEdgeSectorShift) << 8 | length[e]) < before) return Fail(error, "edges out of order");
    }
    if (t->mapOrigin < -kMaxMatchCoordinate || t->mapOrigin > kMaxMatchCoordinate)
        return Fail(error, "print map out of range");
    if (t->selfScore < 0) return Fail(error, "negative score against itself");
    BuildIndexes(*t);
    return true;
}

}  // namespace

bool ReadPrepared(const uint8_t* bytes, size_t size, PreparedTemplate* t, std::string* error) {
    *t = PreparedTemplate{};
    return ReadPreparedInto(bytes, size, t, nullptr, error);
}

std::vector<uint8_t> GalleryFileBytes(const std::vector<GalleryEntry>& entries) {
    std::vector<uint8_t> out(kHeaderSize, 0);
    std::vector<uint8_t> body, prepared;
    for (const GalleryEntry& e : entries) {
        prepared.clear();
        AppendPrepared(e.prepared ? *e.prepared : *Prepare(Template{}), &prepared);
        body.clear();
        Writer w(&body);
        w.U32(uint32_t(e.id.size()));
        w.U32(uint32_t(e.subject.size()));
        w.U32(uint32_t(e.source.size()));
        w.Bytes(e.id.data(), e.id.size());
        w.Bytes(e.subject.data(), e.subject.size());
        w.Bytes(e.source.data(), e.source.size());
        w.Bytes(prepared.data(), prepared.size());
        Writer head(&out);
        head.U32(uint32_t(kRecordHead + body.size()));
        head.U32(Crc32(body.data(), body.size()));
        out.insert(out.end(), body.begin(), body.end());
    }
    std::vector<uint8_t> header(kMagic, kMagic + sizeof kMagic);
    Writer h(&header);
    h.U32(kGalleryFileVersion);
    h.U32(uint32_t(entries.size()));
    h.U64(uint64_t(out.size()));
    h.U32(0);  // flags: none yet
    h.U32(Crc32(header.data(), header.size()));
    std::memcpy(out.data(), header.data(), kHeaderSize);
    return out;
}

bool ParseGalleryFile(const uint8_t* bytes, size_t size, std::vector<GalleryEntry>* out, std::string* error) {
    out->clear();
    if (size < sizeof kMagic || std::memcmp(bytes, kMagic, sizeof kMagic) != 0)
        return Fail(error, "not a gallery file");
    if (size < kHeaderSize) return Fail(error, "gallery file truncated in its header");
    Reader h(bytes + sizeof kMagic, kHeaderSize - sizeof kMagic);
    const uint32_t version = h.U32(), count = h.U32();
    const uint64_t total = h.U64();
    const uint32_t flags = h.U32(), crc = h.U32();
    if (Crc32(bytes, kHeaderSize - 4) != crc) return Fail(error, "gallery file header is corrupt (checksum)");
    if (version > kGalleryFileVersion)
        return Fail(error, "gallery file version " + std::to_string(version) + " is newer than this build reads (" +
                               std::to_string(kGalleryFileVersion) + ")");
    if (version == 0 || flags != 0) return Fail(error, "gallery file header is corrupt");
    if (total > size)
        return Fail(error, "gallery file truncated: " + std::to_string(size) + " of " + std::to_string(total) + " bytes");
    if (total < size) return Fail(error, "gallery file has " + std::to_string(size - total) + " bytes past its end");
    // Every record takes more than its head: a count the file cannot hold is refused before reserving for it.
    if (count > (size - kHeaderSize) / (kRecordHead + kRecordFields))
        return Fail(error, "gallery file truncated: fewer records than its header counts");
    out->reserve(count);
    // Every template of the file in one arena, kept alive by the entries that point into it.
    const auto arena = version < kGalleryFileVersion ? nullptr : std::make_shared<TemplateArena>(count);
    size_t at = kHeaderSize;
    for (uint32_t i = 0; i < count; ++i) {
        const auto where = [i] { return "gallery record " + std::to_string(i + 1) + ": "; };
        if (size - at < kRecordHead + kRecordFields) return Fail(error, where() + "truncated");
        const uint32_t length = Le32(bytes + at), sum = Le32(bytes + at + 4);
        if (length < kRecordHead + kRecordFields || length > size - at) return Fail(error, where() + "truncated");
        const uint8_t* body = bytes + at + kRecordHead;
        const size_t bodySize = length - kRecordHead;
        if (Crc32(body, bodySize) != sum) return Fail(error, where() + "corrupt (checksum)");
        Reader r(body, bodySize);
        const uint32_t idSize = r.U32(), subjectSize = r.U32(), sourceSize = r.U32();
        if (idSize == 0 || idSize > kMaxText || subjectSize > kMaxText || sourceSize > kMaxSource ||
            size_t(idSize) + subjectSize + sourceSize > r.Left())
            return Fail(error, where() + "field lengths out of range");
        GalleryEntry e;
        const uint8_t* id = r.Take(idSize);
        e.id.assign(reinterpret_cast<const char*>(id), idSize);
        const uint8_t* subject = r.Take(subjectSize);
        e.subject.assign(reinterpret_cast<const char*>(subject), subjectSize);
        const uint8_t* source = r.Take(sourceSize);
        e.source.assign(source, source + sourceSize);
        if (version < kGalleryFileVersion) {
            // An older prepared form: prepared again from the template bytes.
            std::string reason;
            e.prepared = e.source.empty() ? nullptr : PrepareBytes(e.source.data(), e.source.size(), &reason);
            if (!e.prepared)
                return Fail(error, where() + "version " + std::to_string(version) +
                                       " record without readable template bytes; create the gallery again");
        } else {
            PreparedTemplate* prepared = arena->NewTemplate();
            if (!prepared) return Fail(error, where() + "out of memory");
            std::string reason;
            if (!ReadPreparedInto(body + (bodySize - r.Left()), r.Left(), prepared, arena.get(), &reason))
                return Fail(error, where() + reason);
            e.prepared = Prepared(arena, prepared);
        }
        out->push_back(std::move(e));
        at += length;
    }
    if (at != size) return Fail(error, "gallery file has bytes after its last record");
    return true;
}

bool SaveGalleryFile(const std::string& path, const std::vector<GalleryEntry>& entries, std::string* error) {
    const std::vector<uint8_t> bytes = GalleryFileBytes(entries);
    const std::string temp = path + ".tmp-" + std::to_string(
#ifdef REVAD_GALLERY_MMAP
                                                  long(getpid())
#else
                                                  0L
#endif
                                              );
    std::FILE* f = std::fopen(temp.c_str(), "wb");
    if (!f) return Fail(error, std::string("cannot create ") + temp + ": " + std::strerror(errno));
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size() && std::fflush(f) == 0;
#ifdef REVAD_GALLERY_MMAP
    ok = ok && fsync(fileno(f)) == 0;
#endif
    const int savedErrno = errno;
    ok = std::fclose(f) == 0 && ok;
    if (!ok) {
        std::remove(temp.c_str());
        return Fail(error, std::string("cannot write ") + temp + ": " + std::strerror(savedErrno ? savedErrno : EIO));
    }
#ifndef REVAD_GALLERY_MMAP
    std::remove(path.c_str());  // rename does not replace a file there
#endif
    if (std::rename(temp.c_str(), path.c_str()) != 0) {
        const int e = errno;
        std::remove(temp.c_str());
        return Fail(error, std::string("cannot replace the file: ") + std::strerror(e));
    }
#ifdef REVAD_GALLERY_MMAP
    // The rename itself reaches the disk with the folder.
    const size_t slash = path.find_last_of('/');
    const std::string folder = slash == std::string::npos ? std::string(".") : slash == 0 ? std::string("/") : path.substr(0, slash);
    const int dir = open(folder.c_str(), O_RDONLY);
    if (dir >= 0) {
        fsync(dir);
        close(dir);
    }
#endif
    return true;
}

bool LoadGalleryFile(const std::string& path, std::vector<GalleryEntry>* out, std::string* error) {
#ifdef REVAD_GALLERY_MMAP
    const int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0) return Fail(error, std::string("cannot open: ") + std::strerror(errno));
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return Fail(error, "not a regular file");
    }
    const size_t size = size_t(st.st_size);
    if (size == 0) {
        close(fd);
        return Fail(error, "not a gallery file (empty)");
    }
#ifdef MAP_POPULATE
    constexpr int kPopulate = MAP_POPULATE;  // every page mapped in one call: it is all read anyway
#else
    constexpr int kPopulate = 0;
#endif
    void* map = mmap(nullptr, size, PROT_READ, MAP_PRIVATE | kPopulate, fd, 0);
    close(fd);
    if (map == MAP_FAILED) return Fail(error, std::string("cannot map: ") + std::strerror(errno));
    madvise(map, size, MADV_SEQUENTIAL);
    const bool ok = ParseGalleryFile(static_cast<const uint8_t*>(map), size, out, error);
    munmap(map, size);
    return ok;
#else
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return Fail(error, std::string("cannot open: ") + std::strerror(errno));
    std::vector<uint8_t> bytes;
    uint8_t chunk[1 << 16];
    for (size_t got; (got = std::fread(chunk, 1, sizeof chunk, f)) > 0;) bytes.insert(bytes.end(), chunk, chunk + got);
    const bool readError = std::ferror(f) != 0;
    std::fclose(f);
    if (readError) return Fail(error, "cannot read file");
    return ParseGalleryFile(bytes.data(), bytes.size(), out, error);
#endif
}

}  // namespace revad::match
