// The STL reader: the format handler "stl". It reads ASCII or binary STL,
// welds the facet corners into shared vertices by exact equality of their
// coordinates and builds one mesh, held by a mesh node named after the solid
// under a group named after the file.
#pragma once

#include <cstdint>

#include "formats/block_list.h"
#include "formats/static_handler.h"
#include "model/vector_types.h"
#include "runtime/array.h"
#include "runtime/string.h"

class FileReader;
class GroupNode;
class MessageSink;
struct ProgressRecord;

// Messages of the reader by number (the importer's table).
enum StlMessage : std::uint16_t {
    StlCannotOpen = 0,
    StlNoFacets = 1,
    StlInvalidFile = 2,
    StlMultipleSolids = 3,
    StlInvalidLine = 4,
    StlFacetExpected = 5,
    StlInvalidNormal = 6,
    StlOuterLoopExpected = 7,
    StlVertexExpected = 8,
    StlInvalidVertex = 9,
    StlEndloopExpected = 10,
    StlEndfacetExpected = 11,
    StlErrorReadingFacet = 12,
    StlEndsolidWrongName = 13,
    StlTooManyFaces = 14,
    StlTooManyVertices = 15,
    StlTryingBinary = 16,
    StlIdenticalCoordinates = 17,
    StlHeaderCountDiffers = 18,
    StlMessageCount = 19,
};

// The three corners of one facet: x, y, z of corner 1, 2, 3.
struct StlFacet {
    float corner[9];
};

struct StlFace {
    std::uint32_t vertex[3];
};

// The state of one import; the fallback from ASCII to binary keeps it, so the
// name read from an ASCII first line names the mesh of the binary attempt.
struct StlReadState {
    // Facets beyond this many are not stored: the reading stops with message 14.
    static constexpr std::uint32_t defaultFacetLimit = 0x40000000u;

    StlReadState(MessageSink* sink, ProgressRecord* progress) : sink(sink), progress(progress) {}
    StlReadState(const StlReadState&) = delete;
    StlReadState& operator=(const StlReadState&) = delete;

    // Each number is passed on at most ten times per file.
    void report(std::uint16_t number, std::int32_t line, std::int32_t severity);
    void reportPath(std::uint16_t number, const char32_t* path);
    void startStage(const char* name, std::uint32_t code, std::uint32_t total,
                    const char* format = "%s: %u of %u done");
    void publish(std::uint32_t done);

    MessageSink* sink;
    ProgressRecord* progress;
    std::uint32_t messageCounts[StlMessageCount] = {};
    BlockList<StlFacet, 28> facets;
    std::uint32_t facetCount = 0;
    std::uint32_t facetLimit = defaultFacetLimit;
    String solidName;
    // Welded positions in index order, and the face of every facet, the last
    // facet's first.
    Array<Vec3f> positions;
    BlockList<StlFace, 42> faces;
    GroupNode* root = nullptr;
    // The facet limit was reached or the model could not be built.
    bool error = false;
    // The line count at which progress was last published.
    std::uint32_t publishedLine = 0;
};

class StlImporter final : public StaticHandler<StlImporter> {
public:
    static constexpr const char* key = "stl";
    static constexpr std::uint16_t messageTotal = StlMessageCount;
    static const char* const messages[messageTotal];

    constexpr StlImporter() = default;

    SceneNode* importFile(const char32_t* path, std::uint8_t kindFlag, std::uint8_t doubleFlag,
                          MessageSink* sink) override;

    // One attempt at the whole file (the ASCII one falls back to a binary one
    // when it finds no facet); the model's root group, or null. kind is 5 or 7.
    static SceneNode* readFile(StlReadState& state, const char32_t* path, bool forceBinary,
                               std::uint32_t kind);
    // After the five bytes "solid".
    static void parseAscii(StlReadState& state, FileReader& reader);
    static void parseAsciiFacet(StlReadState& state, FileReader& reader, String& line);
    // After the 80-byte header (and after the count when countRead is set);
    // false when the file ends before the count.
    static bool parseBinary(StlReadState& state, FileReader& reader, bool countRead,
                            std::uint32_t headerCount);
    // False when the file ends within the record.
    static bool readBinaryFacet(StlReadState& state, FileReader& reader);
    // Turns the facets into welded positions and faces; false when memory ran out.
    static bool weldVertices(StlReadState& state);
    template <class Real>
    static void buildMesh(StlReadState& state);
};
