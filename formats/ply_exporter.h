// The PLY writer: merges the current level of detail of every mesh below the
// start node into one PLY file with a vertex element of positions and a face
// element of triangles, in ASCII or binary of either byte order.
#pragma once

#include <cstdint>

#include "formats/save_scope.h"
#include "formats/static_handler.h"
#include "runtime/array.h"

class FileWriter;
class MessageSink;
class SceneNode;
struct ProgressRecord;

struct PlyExportOptions {
    // Requested index type: 0 int32, 1 int16, 2 uint16 (widened when the
    // vertex count needs it).
    std::uint8_t vertexIndexType;
    std::uint8_t bigEndian;
    std::uint8_t binary;
    // Kept for the option pages; the file holds positions and faces only.
    std::uint8_t saveUVs;
    std::uint8_t saveNormals;
    std::uint8_t saveNormalsIfOrg;
    std::uint8_t saveNotConnectedVertices;
    std::uint8_t writeSmoothingGroups;
    // Co-located duplicates are written as separate vertices.
    std::uint8_t duplicateVertexAttribs;

    static void setDefaults(PlyExportOptions& options);
};

enum PlyIndexType : std::uint8_t {
    PlyIndexInt32 = 0,
    PlyIndexInt16 = 1,
    PlyIndexUInt16 = 2,
};

// The index type written for a total of vertexTotal vertices.
std::uint8_t plyIndexTypeFor(std::uint8_t requested, std::uint32_t vertexTotal);

struct PlyExportContext {
    const PlyExportOptions* options;
    SaveScope scope;
    MessageSink* sink;
    ProgressRecord* progress;
    std::uint8_t indexType = PlyIndexInt32;
    // Depth bound of the scene walks. A walk that cannot go deeper (or whose
    // stack cannot grow) has not seen the whole scene, and the export fails.
    std::uint32_t walkStackLimit = 0xFFFFFFFFu;
};

// One written mesh: which faces and vertices go out and their output numbers.
class PlyMeshWriter {
public:
    virtual ~PlyMeshWriter() = default;
    // Both false when the faces or vertices to write could not all be
    // found (memory ran out or the scene walk ended early).
    virtual bool analyzeFaces() = 0;
    virtual SceneNode* meshNode() const = 0;
    virtual bool prepare() = 0;
    virtual void writeFaces(FileWriter& file, std::uint8_t indexType) = 0;
    virtual void writeVertices(FileWriter& file) = 0;

    std::uint32_t faceTotal = 0;
    std::uint32_t vertexTotal = 0;
    std::uint32_t vertexOffset = 0;
};

class PlyExporter final : public StaticExporter<PlyExporter, PlyExportOptions, PlyExportContext> {
public:
    static constexpr const char* key = "ply";

    constexpr PlyExporter() : StaticExporter(PlyExportOptions{0, 0, 1, 0, 0, 0, 0, 0, 0}) {}

    static bool writeFile(PlyExportContext& context, SceneNode* start, const char32_t* path);
    // False when not every mesh in scope could be written.
    static bool writeMeshes(PlyExportContext& context, SceneNode* start, FileWriter& file);
    static void writeHeader(const PlyExportContext& context, FileWriter& file, std::uint32_t vertexTotal,
                            std::uint32_t faceTotal);
    // Null for a node without a mesh of a known kind or when memory runs out.
    static PlyMeshWriter* createMeshWriter(PlyExportContext& context, SceneNode* node);
};
