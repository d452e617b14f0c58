// The STL reader: see stl_importer.h. Facets are collected in pooled blocks,
// then walked from the last to the first while a hash of the coordinate bits
// welds equal corners, and the faces go into the mesh in file order.
#include "formats/stl_importer.h"

#include <cfloat>
#include <cstring>
#include <utility>

#include "formats/message_log.h"
#include "formats/new_mesh_node.h"
#include "formats/text_scan.h"
#include "model/mesh.h"
#include "model/scene_node.h"
#include "runtime/file_reader.h"
#include "runtime/number_parser.h"
#include "runtime/progress_record.h"
#include "runtime/tag.h"

// Reads an STL file into a group node with one mesh. readFile decides between ASCII and binary
// from the first five bytes and the file size, and either parser fills the facet store of a shared
// StlReadState. finishAttempt then welds the corners into positions and faces and builds the mesh,
// or starts again as binary when an ASCII attempt found no facets. Each stage uses up the store of
// the one before it, so the stages run once and in this order. Failures travel through
// state.error, which stops the parsers and makes finishAttempt discard the group.
const char* const StlImporter::messages[StlImporter::messageTotal] = {
    "cannot open input file: %1",
    "no facets detected",
    "invalid STL file",
    "multiple solids are not supported and have been merged",
    "invalid line",
    "facet statement is expected",
    "invalid normal",
    "outer loop statement is expected",
    "vertex statement is expected",
    "invalid vertex",
    "endloop statement is expected",
    "endfacet statement is expected",
    "error reading facet",
    "endsolid token with a wrong name",
    "the number of faces exceeded %1 (%2 found)",
    "the number of vertices exceeded %1 (%2 found)",
    "trying to read the file as a binary STL file",
    "face has identical vertex coordinates, ignored",
    "facet count in the header (%1) differs from the facets in the file (%2)",
};

namespace {

constexpr std::uint32_t kHeaderSize = 80;
// 12 bytes of normal, 36 of corners and 2 that follow them.
constexpr std::uint32_t kRecordSize = 50;
constexpr std::uint32_t kLineStrideShift = 12;  // publish every 4096 lines
const char* const kKilobyteFormat = "%s: %u kB of %u kB done";

// Two keywords with at least one blank between them.
bool takeTwoWords(const char*& cursor, const char* first, const char* second) {
    // Works on a copy, so cursor stays put unless both words match. "outer   loop" is taken,
    // "outerloop" is not.
    const char* c = cursor;
    if (!takePrefix(c, first) || !isBlank(*c))
        return false;
    c = skipBlanks(c);
    if (!takePrefix(c, second))
        return false;
    cursor = c;
    return true;
}

// Three numbers after cursor; false when one is missing or beyond single
// precision (it could not be stored).
bool parseTriple(const char* cursor, float* out) {
    // out may be null, when the numbers are only checked. After a failure it can hold the first
    // one or two numbers, so callers must drop it.
    for (int i = 0; i < 3; ++i) {
        const char* end = nullptr;
        const double value = parseReal(cursor, &end);
        if (end == cursor)
            return false;
        // Infinities are refused here too. A NaN compares false both times and passes;
        // WeldTable::insert deals with it.
        if (value > double(FLT_MAX) || value < -double(FLT_MAX))
            return false;
        if (out)
            out[i] = float(value);
        cursor = end;
    }
    return true;
}

// False when the file ends early, with the bytes read so far already in out. Callers ask
// reader.hasError() to tell a read error from a short file.
bool readBytes(FileReader& reader, std::uint8_t* out, std::uint32_t n) {
    for (std::uint32_t i = 0; i < n; ++i) {
        if (reader.atEnd())
            return false;
        out[i] = std::uint8_t(reader.getByte());
    }
    return true;
}

bool skipBytes(FileReader& reader, std::uint32_t n) {
    for (std::uint32_t i = 0; i < n; ++i) {
        if (reader.atEnd())
            return false;
        reader.getByte();
    }
    return true;
}

// Each byte is widened before the shift: as a plain int, a last byte of 0x80 or more would be
// shifted into the sign bit. 2C 01 00 00 gives 300.
std::uint32_t littleEndian32(const std::uint8_t* p) {
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
           std::uint32_t(p[3]) << 24;
}

float littleEndianFloat(const std::uint8_t* p) {
    const std::uint32_t bits = littleEndian32(p);
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}

// The name in a binary header that begins with "solid": after the blanks
// that follow the word, up to a zero byte, a line end or the header's end.
String headerName(const std::uint8_t* header) {
    // Starts after the five letters of "solid". A header with only blanks after the word runs both
    // indices to 80 and gives an empty name.
    std::uint32_t start = 5;
    while (start < kHeaderSize && isBlank(char(header[start])))
        ++start;
    std::uint32_t end = start;
    while (end < kHeaderSize && header[end] != 0 && header[end] != '\r' && header[end] != '\n')
        ++end;
    return String(reinterpret_cast<const char*>(header + start), std::int32_t(end - start));
}

// The characters after the last separator, as UTF-8; empty when they cannot
// be converted.
String fileNameOf(const char32_t* path) {
    // Both kinds of slash count as separators: "a/b\c.stl" gives "c.stl", extension included. A
    // path that ends in a separator gives an empty name.
    std::uint32_t start = 0;
    for (std::uint32_t i = 0; path[i]; ++i) {
        if (path[i] == U'/' || path[i] == U'\\')
            start = i + 1;
    }
    String name;
    if (!WString(path + start).toUtf8(name))
        return String();
    return name;
}

// Welds by exact equality: positions are found by the bits of their
// coordinates, -0 taken as +0, and compared as floats, so that a NaN never
// matches (it is never looked up at all).
class WeldTable {
public:
    // The slots hold indices into positions, so the array has to outlive the table, and its
    // entries must not be moved or removed while the table is in use.
    explicit WeldTable(Array<Vec3f>& positions) : positions_(positions) {}

    // The capacity must be a power of two, because slots are chosen with a mask: 5000 facets give
    // 8192. A closed triangle mesh has about half as many vertices as facets, so such a table
    // seldom has to grow. The bound on capacity keeps the doubling from overflowing.
    bool init(std::uint32_t facetCount) {
        std::uint32_t capacity = 1024;
        while (capacity < facetCount && capacity < (1u << 30))
            capacity <<= 1;
        return slots_.resize(capacity, kNoIndex);
    }

    // The index of p, appending it when it is new; kNoIndex when memory ran out.
    std::uint32_t insert(const float* p) {
        // Only a NaN differs from itself. Each such corner becomes a vertex of its own and takes
        // no slot.
        if (p[0] != p[0] || p[1] != p[1] || p[2] != p[2])
            return append(p);
        const std::uint32_t mask = slots_.count() - 1;
        std::uint32_t slot = hash(p) & mask;
        // Linear probing. It ends because at most half of the slots are in use between calls, so
        // an empty one is always met.
        for (;;) {
            const std::uint32_t index = slots_[slot];
            if (index == kNoIndex)
                break;
            const Vec3f& q = positions_[index];
            // Different positions can share a slot, so the coordinates decide, not the hash.
            if (q.x == p[0] && q.y == p[1] && q.z == p[2])
                return index;
            slot = (slot + 1) & mask;
        }
        const std::uint32_t index = append(p);
        if (index == kNoIndex)
            return kNoIndex;
        slots_[slot] = index;
        ++used_;
        // Kept at most half full: with 1024 slots, the 513th distinct position doubles the table.
        // This comes after the new index is stored, so that grow carries it over as well.
        if (2 * std::uint64_t(used_) > slots_.count() && !grow())
            return kNoIndex;
        return index;
    }

private:
    // -0 and +0 compare equal but differ in their bits. Without this they would hash to different
    // slots, and equal corners would stay apart.
    static std::uint32_t bitsOf(float f) {
        std::uint32_t bits;
        std::memcpy(&bits, &f, 4);
        return bits == 0x80000000u ? 0 : bits;
    }

    static std::uint32_t hash(const float* p) {
        std::uint64_t h = (std::uint64_t(bitsOf(p[0])) << 32 | bitsOf(p[1])) * 0x9E3779B97F4A7C15ull;
        h ^= bitsOf(p[2]) * 0xC2B2AE3D27D4EB4Full;
        h ^= h >> 29;
        h *= 0xBF58476D1CE4E5B9ull;
        // Multiplication carries the influence of low bits upwards, so the upper half is the
        // better mixed one.
        return std::uint32_t(h >> 32);
    }

    // The old count is the new index. kNoIndex is refused as an index because it marks failures
    // and empty slots.
    std::uint32_t append(const float* p) {
        const std::uint32_t index = positions_.count();
        if (index == kNoIndex || !positions_.append(Vec3f{p[0], p[1], p[2]}))
            return kNoIndex;
        return index;
    }

    bool grow() {
        // Doubling 2^31 slots would wrap to 0 in 32 bits.
        if (slots_.count() >= (1u << 31))
            return false;
        // The old table stays whole until the new one is filled. Entries need no comparison on the
        // way, since the indexed positions are already distinct, but each is hashed again because
        // the mask is wider.
        Array<std::uint32_t> bigger;
        if (!bigger.resize(2 * slots_.count(), kNoIndex))
            return false;
        const std::uint32_t mask = bigger.count() - 1;
        for (std::uint32_t index : slots_) {
            if (index == kNoIndex)
                continue;
            const Vec3f& q = positions_[index];
            const float p[3] = {q.x, q.y, q.z};
            std::uint32_t slot = hash(p) & mask;
            while (bigger[slot] != kNoIndex)
                slot = (slot + 1) & mask;
            bigger[slot] = index;
        }
        slots_ = std::move(bigger);
        return true;
    }

    Array<Vec3f>& positions_;
    Array<std::uint32_t> slots_;
    // Slots in use. It can be below positions_.count(), because NaN corners are not indexed.
    std::uint32_t used_ = 0;
};

}  // namespace

// Each message number is passed on ten times at most, so a badly damaged file cannot flood the
// sink. Without a sink nothing is counted.
void StlReadState::report(std::uint16_t number, std::int32_t line, std::int32_t severity) {
    if (!sink || messageCounts[number]++ >= 10)
        return;
    sink->report(number, line, severity);
}

// Shares its counts with report, so the limit of ten holds for both together.
void StlReadState::reportPath(std::uint16_t number, const char32_t* path) {
    if (!sink || messageCounts[number]++ >= 10)
        return;
    sink->reportWString(number, 0, path, 0);
}

// Here total comes before format, while the progress record takes them the other way round.
void StlReadState::startStage(const char* name, std::uint32_t code, std::uint32_t total, const char* format) {
    if (progress)
        progress->startStage(name, code, format, total);
}

void StlReadState::publish(std::uint32_t done) {
    if (progress)
        progress->setDone(done);
}

SceneNode* StlImporter::importFile(const char32_t* path, std::uint8_t kindFlag, std::uint8_t doubleFlag,
                                   MessageSink* sink) {
    // Zero means that the flags name no mesh kind this importer can build.
    const std::uint32_t kind = meshKindForKey(1, kindFlag, doubleFlag);
    if (!kind)
        return nullptr;
    // One state serves the whole import, a second attempt as binary included, so the message
    // limits carry over.
    StlReadState state(sink, progress);
    return readFile(state, path, false, kind);
}

namespace {

// What one attempt read, once its facets are in the store.
SceneNode* finishAttempt(StlReadState& state, FileReader& reader, const char32_t* path, bool ascii,
                         std::uint32_t kind) {
    // Tested first: after a read error the facets collected so far are only part of the file and
    // must not become a mesh.
    if (reader.hasError()) {
        state.reportPath(StlCannotOpen, path);
        return nullptr;
    }
    if (state.error)
        return nullptr;
    // A binary file can begin with "solid" too, and read as text it usually yields no facets. The
    // second attempt passes forceBinary and comes back here with ascii false, so there is no
    // third.
    if (state.facetCount == 0) {
        state.report(StlNoFacets, 0, 0);
        if (!ascii)
            return nullptr;
        state.report(StlTryingBinary, 0, 0);
        reader.close();
        return StlImporter::readFile(state, path, true, kind);
    }
    reader.close();
    // The group hangs on the state while buildMesh adds its node to it.
    state.root = new GroupNode;
    if (!state.root)
        return nullptr;
    state.root->name = fileNameOf(path);
    if (!StlImporter::weldVertices(state))
        state.error = true;
    else if (kind == DoublePrecisionMesh)
        StlImporter::buildMesh<double>(state);
    else
        StlImporter::buildMesh<float>(state);
    // Taken off the state before it is handed over. On an error the partly built group is deleted
    // here; otherwise the caller owns it.
    SceneNode* root = state.root;
    state.root = nullptr;
    if (state.error) {
        delete root;
        return nullptr;
    }
    return root;
}

// A binary file whose header begins with "solid" and whose size is exactly
// that of the records its count declares: it is read as binary at once.
bool looksBinaryBySize(std::uint64_t size) {
    // The lower bound comes first, since the unsigned subtraction would wrap for a shorter file.
    // 184 bytes leave 100, two whole records, and pass. About one text file in fifty passes by
    // chance, which is why readFile also compares the declared count.
    return size >= kHeaderSize + 4 && (size - kHeaderSize - 4) % kRecordSize == 0;
}

}  // namespace

SceneNode* StlImporter::readFile(StlReadState& state, const char32_t* path, bool forceBinary,
                                 std::uint32_t kind) {
    FileReader reader{WString(path)};
    // An empty file ends up here as well and is reported as one that cannot be opened.
    if (reader.atEnd()) {
        state.reportPath(StlCannotOpen, path);
        return nullptr;
    }
    std::uint8_t header[kHeaderSize + 4];
    if (!readBytes(reader, header, 5)) {
        if (reader.hasError())
            state.reportPath(StlCannotOpen, path);
        else
            state.report(StlInvalidFile, 0, 0);
        return nullptr;
    }
    if (state.progress)
        state.progress->startOperation("Importing input file...", nullptr, 0);

    const bool solid = std::memcmp(header, "solid", 5) == 0;
    if (solid && !forceBinary && looksBinaryBySize(reader.fileSize())) {
        // A second reader, because the first already stands behind "solid" and must stay there for
        // parseAscii if the count does not fit.
        FileReader probe{WString(path)};
        std::uint8_t head[kHeaderSize + 4];
        if (readBytes(probe, head, kHeaderSize + 4)) {
            const std::uint32_t count = littleEndian32(head + kHeaderSize);
            // Computed in 64 bits, as a large count times 50 would wrap in 32. A count of 2 needs
            // a file of exactly 184 bytes.
            if (kHeaderSize + 4 + std::uint64_t(kRecordSize) * count == probe.fileSize()) {
                reader.close();
                state.solidName = headerName(head);
                // The probe stands behind the count field, so the count is passed in. With
                // countRead set, parseBinary has no way to return false and its result can be
                // ignored.
                parseBinary(state, probe, true, count);
                return finishAttempt(state, probe, path, false, kind);
            }
        }
    }
    if (solid && !forceBinary) {
        parseAscii(state, reader);
        return finishAttempt(state, reader, path, true, kind);
    }
    // Skips the other 75 header bytes; parseBinary then reads the count itself and returns false
    // if the file ends before it does.
    if (!readBytes(reader, header + 5, kHeaderSize - 5) || !parseBinary(state, reader, false, 0)) {
        if (reader.hasError())
            state.reportPath(StlCannotOpen, path);
        else
            state.report(StlInvalidFile, 0, 0);
        return nullptr;
    }
    return finishAttempt(state, reader, path, false, kind);
}

// Expects a reader that has just passed "solid", so that the first line read is the rest of that
// line, the solid's name.
void StlImporter::parseAscii(StlReadState& state, FileReader& reader) {
    if (reader.atEnd()) {
        state.report(StlInvalidFile, 0, 0);
        return;
    }
    state.startStage("Reading input file", makeTag("ISRA"), std::uint32_t(reader.fileSize() / 1024),
                     kKilobyteFormat);
    String line;
    reader.readLine(line);
    const char* rest = skipBlanks(line.chars());
    if (*rest)
        state.solidName = String(rest);
    state.publishedLine = 0;
    while (!reader.atEnd() && !state.error) {
        // Zero bytes end a call without a line, so the count can stand still:
        // publish only when it reaches a new multiple.
        if ((reader.lineCount() >> kLineStrideShift) != (state.publishedLine >> kLineStrideShift)) {
            state.publishedLine = reader.lineCount();
            state.publish(std::uint32_t(reader.bytesConsumed() / 1024));
        }
        reader.readLine(line);
        const char* c = skipBlanks(line.chars());
        const std::int32_t lineNumber = std::int32_t(reader.lineCount());
        // The first character picks the statement, and other lines are passed over in silence.
        // After a facet broken off at a bad vertex, its remaining vertex lines go unnoticed, while
        // its endloop and endfacet lines each count as an invalid line.
        switch (*c) {
            case 's':
                // A further solid starts no new mesh: its facets join the same store. The message
                // comes only when it has a name that differs from the first.
                if (takePrefix(c, "solid")) {
                    c = skipBlanks(c);
                    if (*c && !(state.solidName == c))
                        state.report(StlMultipleSolids, lineNumber, 2);
                } else {
                    state.report(StlInvalidLine, lineNumber, 0);
                }
                break;
            case 'e':
                // Does not end the loop, so that solids after this one are read too.
                if (takePrefix(c, "endsolid")) {
                    c = skipBlanks(c);
                    if (*c && !(state.solidName == c))
                        state.report(StlEndsolidWrongName, lineNumber, 2);
                } else {
                    state.report(StlInvalidLine, lineNumber, 0);
                }
                break;
            case 'f':
                parseAsciiFacet(state, reader, line);
                break;
            default:
                break;
        }
    }
}

// line holds the facet statement on entry and is overwritten by each nextLine. Pointers into it,
// such as c, are good only until the next call.
void StlImporter::parseAsciiFacet(StlReadState& state, FileReader& reader, String& line) {
    auto lineNumber = [&] { return std::int32_t(reader.lineCount()); };
    auto nextLine = [&] {
        reader.readLine(line);
        return skipBlanks(line.chars());
    };
    const char* c = skipBlanks(line.chars());
    if (!takePrefix(c, "facet")) {
        state.report(StlFacetExpected, lineNumber(), 0);
        return;
    }
    // "facet", blanks and "normal" take three numbers, which are not used;
    // "facet" followed by anything else is accepted as it is.
    if (isBlank(*c)) {
        c = skipBlanks(c);
        if (takePrefix(c, "normal") && !parseTriple(c, nullptr))
            state.report(StlInvalidNormal, lineNumber(), 0);
    }
    // Each statement must stand on the very next line; a blank line inside a facet is reported as
    // a missing statement.
    c = nextLine();
    if (!takeTwoWords(c, "outer", "loop")) {
        state.report(StlOuterLoopExpected, lineNumber(), 0);
        return;
    }
    // Filled on the side and pushed only when all three corners are good, so a facet that breaks
    // off earlier leaves nothing in the store.
    StlFacet facet;
    for (int k = 0; k < 3; ++k) {
        c = nextLine();
        if (!takePrefix(c, "vertex")) {
            state.report(StlVertexExpected, lineNumber(), 0);
            return;
        }
        if (!parseTriple(c, facet.corner + 3 * k)) {
            state.report(StlInvalidVertex, lineNumber(), 0);
            return;
        }
    }
    // Pushed before endloop and endfacet are checked: a facet without them is reported but kept.
    if (!state.facets.push(facet)) {
        state.error = true;
        return;
    }
    // Reaching facetLimit is already an error, so one facet fewer is the most a file may have.
    // With a limit of 101, the 101st facet stops the import with "exceeded 100 (101 found)".
    if (++state.facetCount >= state.facetLimit) {
        if (state.sink && state.messageCounts[StlTooManyFaces]++ < 10)
            state.sink->reportInt(StlTooManyFaces, 0, std::int32_t(state.facetLimit - 1),
                                  std::int32_t(state.facetCount), 3);
        state.error = true;
        return;
    }
    c = nextLine();
    if (!takePrefix(c, "endloop")) {
        state.report(StlEndloopExpected, lineNumber(), 0);
        return;
    }
    c = nextLine();
    if (!takePrefix(c, "endfacet"))
        state.report(StlEndfacetExpected, lineNumber(), 0);
}

bool StlImporter::parseBinary(StlReadState& state, FileReader& reader, bool countRead,
                              std::uint32_t headerCount) {
    // countRead says that the caller has consumed the count field and passes it in headerCount;
    // otherwise it is read here.
    if (!countRead && reader.atEnd())
        return false;
    state.startStage("Reading input file", makeTag("ISRB"), std::uint32_t(reader.fileSize() / 1024),
                     kKilobyteFormat);
    if (!countRead) {
        std::uint8_t count[4];
        if (!readBytes(reader, count, 4))
            return false;
        headerCount = littleEndian32(count);
    }
    // Runs to the end of the file, not to the declared count. A wrong count therefore costs no
    // facets and only leads to the message below.
    while (!reader.atEnd() && !state.error) {
        if (!readBinaryFacet(state, reader))
            break;
        if ((state.facetCount & ProgressRecord::StrideMask) == 0)
            state.publish(std::uint32_t(reader.bytesConsumed() / 1024));
    }
    // A file that could not be read in full fails as a whole instead.
    if (!state.error && !reader.hasError() && headerCount != state.facetCount && state.sink &&
        state.messageCounts[StlHeaderCountDiffers]++ < 10) {
        // The count field is unsigned: shown as it stands, 2^31 and above too.
        state.sink->reportCounts(StlHeaderCountDiffers, 0, headerCount, state.facetCount, 2);
    }
    // True even after a failure in the loop, which finishAttempt finds through the state and the
    // reader. False means only that no count could be read.
    return true;
}

bool StlImporter::readBinaryFacet(StlReadState& state, FileReader& reader) {
    // The stored normal is not used.
    if (!skipBytes(reader, 12))
        return false;
    std::uint8_t bytes[36];
    // All 36 bytes are read before a facet is appended, so a record cut short leaves no
    // half-filled entry.
    if (!readBytes(reader, bytes, 36))
        return false;
    StlFacet* facet = state.facets.append();
    if (!facet) {
        state.error = true;
        return false;
    }
    for (int i = 0; i < 9; ++i)
        facet->corner[i] = littleEndianFloat(bytes + 4 * i);
    if (++state.facetCount >= state.facetLimit) {
        if (state.sink && state.messageCounts[StlTooManyFaces]++ < 10)
            state.sink->reportInt(StlTooManyFaces, 0, std::int32_t(state.facetLimit - 1),
                                  std::int32_t(state.facetCount), 3);
        state.error = true;
        return false;
    }
    // The facet is already counted at this point. A file that ends inside these last two bytes
    // keeps it, and false merely ends the loop.
    return skipBytes(reader, 2);
}

// Turns each facet into a face of three position indices. False means that memory or indices ran
// out; finishAttempt then sets the error.
bool StlImporter::weldVertices(StlReadState& state) {
    const std::uint32_t total = state.facetCount;
    state.startStage("Analyzing facets", makeTag("ISC2"), total);
    WeldTable table(state.positions);
    if (!table.init(total))
        return false;
    std::uint32_t done = 0;
    std::uint32_t n = 0;
    while (const StlFacet* items = state.facets.newestItems(&n)) {
        // The store hands out its newest block first, so the items are taken backwards too. Facets
        // A B C become faces C B A, and the same walk in buildMesh turns them round again.
        for (std::uint32_t i = n; i-- > 0;) {
            StlFace* face = state.faces.append();
            if (!face)
                return false;
            for (int k = 0; k < 3; ++k) {
                face->vertex[k] = table.insert(items[i].corner + 3 * k);
                if (face->vertex[k] == kNoIndex)
                    return false;
            }
            if ((++done & ProgressRecord::VertexStrideMask) == 0)
                state.publish(done);
        }
        // Dropping the block is what moves newestItems on to the one before. It also frees facet
        // memory while the faces grow.
        state.facets.releaseNewest();
    }
    return true;
}

// Returns nothing: success or failure is left in state.error for finishAttempt.
template <class Real>
void StlImporter::buildMesh(StlReadState& state) {
    MeshOf<Real>* mesh = nullptr;
    MeshNode* node = newMeshNodeOf(mesh);
    if (!node) {
        state.error = true;
        return;
    }
    mesh->name = state.solidName;
    node->name = state.solidName;
    SceneNode::markEnabled(node);
    // Attached before it is filled, so the early returns below need no cleanup of their own;
    // finishAttempt deletes the group.
    SceneNode::addChild(state.root, node);

    MeshGeometry<Real>& geometry = mesh->geometry;
    const std::uint32_t vertexTotal = state.positions.count();
    state.startStage("Adding mesh vertices", makeTag("ISMV"), vertexTotal);
    geometry.reserveVertices(vertexTotal);
    // The faces use position indices directly as vertex indices. This holds because the mesh is
    // new and the vertices are added in the order of state.positions.
    for (std::uint32_t i = 0; i < vertexTotal; ++i) {
        const std::uint32_t index = geometry.addVertex();
        if (index == kNoIndex) {
            state.error = true;
            return;
        }
        const Vec3f& p = state.positions[i];
        geometry.positions[index] = {Real(p.x), Real(p.y), Real(p.z)};
        if ((geometry.vertexCount & ProgressRecord::VertexStrideMask) == 0)
            state.publish(geometry.vertexCount);
    }
    // No longer needed: the faces below work with indices alone.
    state.positions.release();

    state.startStage("Adding mesh faces", makeTag("ISMF"), state.facetCount);
    geometry.reserveFaces(state.facetCount);
    // Declared before batch and so destroyed after it: what batch does on leaving the scope still
    // happens within this session.
    FanIndexSession fanIndexScope(geometry, FanIndexSession::kGrowing);
    // All faces are known: they are stitched together once all are placed.
    FaceBatch batch(geometry);
    std::uint32_t n = 0;
    while (const StlFace* items = state.faces.newestItems(&n)) {
        for (std::uint32_t i = n; i-- > 0;) {
            const std::uint32_t* v = items[i].vertex;
            // After welding, equal indices mean equal coordinates. Corners (0,0,0), (1,0,0),
            // (0,0,0) give 0, 1, 0 and the face is dropped, though its vertices stay in the mesh.
            // Three different corners on one line are not caught here.
            if (v[0] == v[1] || v[1] == v[2] || v[0] == v[2]) {
                state.report(StlIdenticalCoordinates, 0, 0);
                continue;
            }
            if (geometry.placeFace(v[0], v[1], v[2]) == kNoIndex) {
                state.error = true;
                return;
            }
            if ((geometry.faceCount & ProgressRecord::StrideMask) == 0)
                state.publish(geometry.faceCount);
        }
        state.faces.releaseNewest();
    }
}

// The body of buildMesh is visible only in this file, so both versions are instantiated here for
// callers elsewhere.
template void StlImporter::buildMesh<float>(StlReadState&);
template void StlImporter::buildMesh<double>(StlReadState&);
