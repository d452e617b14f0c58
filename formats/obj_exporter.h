// The OBJ writer: the material libraries the scene refers to and the current
// level of detail of every mesh below the start node, as OBJ text. Indices of
// what no written face uses are compacted away, copies of one position made
// at attribute seams become one written vertex again, and faces follow the
// mesh's face order while that order still fits the faces.
#pragma once

#include <cstdint>

#include "formats/save_scope.h"
#include "formats/static_handler.h"

class FileWriter;
class MessageSink;
class SceneNode;
struct ProgressRecord;

struct ObjExportOptions {
    std::uint8_t saveUVs;
    std::uint8_t saveNormals;
    // Faces refer to normals only where the file read had normals.
    std::uint8_t saveNormalsIfOrg;
    // Every vertex of every written mesh, used by a face or not.
    std::uint8_t saveNotConnectedVertices;
    std::uint8_t writeSmoothingGroups;
    // Seam copies of a prepared mesh are written one by one.
    std::uint8_t duplicateVertexAttribs;

    static void setDefaults(ObjExportOptions& options);
};

// The state of one export: options, scope, where messages and progress go,
// and the OBJ numbers that the next mesh's first "v", "vt" and "vn" get.
struct ObjWriteContext {
    const ObjExportOptions* options;
    SaveScope scope;
    MessageSink* sink;
    ProgressRecord* progress;
    std::uint32_t nextVertex = 1;
    std::uint32_t nextTexCoord = 1;
    std::uint32_t nextNormal = 1;
    // Depth bound of the scene walks. A walk that cannot go deeper (or whose
    // stack cannot grow) has not seen the whole scene, and the export fails.
    std::uint32_t walkStackLimit = 0xFFFFFFFFu;
    // Set when a walk failed or memory ran out: the file is incomplete.
    bool failed = false;
};

// One mesh node's part of the file.
class ObjMeshWriter {
public:
    virtual ~ObjMeshWriter() = default;
    // Which vertices, normals and texture coordinates the written faces use;
    // false when nothing of the mesh is to be written.
    virtual bool analyse() = 0;
    // False when a walk of the mesh node's subtree failed.
    virtual bool write(FileWriter& file) = 0;
    virtual SceneNode* meshNode() const = 0;

    std::uint32_t verticesWritten = 0;
    std::uint32_t normalsWritten = 0;
    std::uint32_t texCoordsWritten = 0;
    std::uint32_t vertexBase = 1;
    std::uint32_t texCoordBase = 1;
    std::uint32_t normalBase = 1;
};

class ObjExporter final : public StaticExporter<ObjExporter, ObjExportOptions, ObjWriteContext> {
public:
    static constexpr const char* key = "obj";

    constexpr ObjExporter() : StaticExporter(ObjExportOptions{1, 1, 1, 0, 1, 0}) {}

    static bool writeFile(ObjWriteContext& context, SceneNode* start, const char32_t* path);
    // False when a scene walk failed: the file then misses part of the scene.
    static bool writeScene(ObjWriteContext& context, SceneNode* start, FileWriter& file);
    // Null for a node without a mesh of a known kind or when memory runs out.
    static ObjMeshWriter* createMeshWriter(ObjWriteContext& context, SceneNode* node);
};
