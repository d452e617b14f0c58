// The STL writer: the current level of detail of every mesh and face set
// below the start node that the objects-to-save filter keeps, as one binary
// or ASCII STL file of facets with their normals.
#pragma once

#include <cstdint>

#include "formats/save_scope.h"
#include "formats/static_handler.h"
#include "runtime/array.h"

class FileWriter;
class Mesh;
class MessageSink;
class SceneNode;
struct ProgressRecord;

struct StlExportOptions {
    std::uint8_t binary;       // 0 writes ASCII
    std::uint8_t saveNormals;  // 0 writes zero normals (binary) or facet lines without one (ASCII)

    static void setDefaults(StlExportOptions& options);
};

struct StlExportContext {
    const StlExportOptions* options;
    SaveScope scope;
    MessageSink* sink;
    ProgressRecord* progress;
    // Depth bound of the scene walk. A walk that cannot go deeper has not
    // seen the whole scene, and the export fails.
    std::uint32_t walkStackLimit = 0xFFFFFFFFu;
};

// One mesh, or one face set of a mesh, that the export writes.
struct StlMeshVisit {
    Mesh* mesh;
    std::int32_t faceSet;  // -1: the whole mesh
};

// Writes the facets of the meshes of one coordinate kind.
class StlFacetWriter {
public:
    virtual ~StlFacetWriter() = default;
    virtual std::uint32_t kind() const = 0;
    // The number of facets writeFacets writes for the visit.
    virtual std::uint32_t countFacets(const StlMeshVisit& visit) = 0;
    // Adds each facet written to counter; false when memory ran out.
    virtual bool writeFacets(FileWriter& file, const StlMeshVisit& visit, std::uint32_t& counter) = 0;
};

class StlExporter final : public StaticExporter<StlExporter, StlExportOptions, StlExportContext> {
public:
    static constexpr const char* key = "stl";

    constexpr StlExporter() : StaticExporter(StlExportOptions{1, 1}) {}

    static bool writeFile(StlExportContext& context, SceneNode* start, const char32_t* path);
    // Appends the meshes and face sets to write, in scene order; false when
    // the walk could not see the whole scene or memory ran out.
    static bool collectMeshes(const StlExportContext& context, SceneNode* start, Array<StlMeshVisit>& visits);
    // Null for a kind other than 5 and 7.
    static StlFacetWriter* createFacetWriter(const StlExportContext& context, std::uint32_t kind);
};
