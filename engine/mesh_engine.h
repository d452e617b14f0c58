// The mesh engine: holds the meshes of the loaded model in registration order
// and applies every model-wide operation to them mesh by mesh. It owns the
// per-mesh mark accessors and embeds the model-wide simplification hierarchy.
// One build per coordinate type; createMeshEngine picks it.
#pragma once

#include <cstdint>

#include "engine/build/build_tuning.h"
#include "engine/engine_listener.h"
#include "engine/join_analysis.h"
#include "engine/simplification_hierarchy.h"
#include "model/mesh.h"
#include "model/mesh_marks.h"
#include "runtime/array.h"

struct ProgressRecord;
class Scene;

// Title formats of the operations that walk the meshes with progress.
inline constexpr const char* kPrepareMeshesTitle = "Preparing mesh %u of %u";
inline constexpr const char* kJoinVerticesTitle = "Joining vertices of mesh %u of %u";
inline constexpr const char* kJoinNormalsTitle = "Joining normals of mesh %u of %u";
inline constexpr const char* kJoinUVsTitle = "Joining texture coordinates of mesh %u of %u";
inline constexpr const char* kEliminateTJunctionsTitle = "Eliminating T-Junctions of mesh %u of %u";
inline constexpr const char* kAnalyzeBoundariesTitle = "Analyzing boundary edges of mesh %u of %u";
inline constexpr const char* kWatertightnessTitle = "Analyzing watertightness of mesh %u of %u";
inline constexpr const char* kComputeNormalsTitle = "Computing normals of mesh %u of %u";
inline constexpr const char* kOrderFacesTitle = "Ordering faces for mesh %u of %u";

class MeshEngine {
public:
    // The operations that not every build of the engine carries. The window
    // enables a command, and the benchmark driver an option, only when
    // provides says that the operation is there.
    enum class Operation : std::uint8_t {
        JoinVertices,
        JoinNormals,
        JoinUVs,
        EliminateTJunctions,
        AnalyzeBoundaries,
        TestWatertightness,
        OrderFaces,
        // The builder honours the hierarchy's error limit.
        ErrorLimitedBuild,
    };
    // What an operation that is not provided returns as its count.
    static constexpr std::uint32_t kNotDone = 0xFFFFFFFFu;

    virtual ~MeshEngine();
    MeshEngine(const MeshEngine&) = delete;
    MeshEngine& operator=(const MeshEngine&) = delete;

    virtual std::uint32_t kind() const = 0;
    // False unless the mesh has the engine's kind and no engine holds it.
    virtual bool addMesh(Mesh* mesh);
    virtual bool removeLastMesh();
    // Empties the engine first, then registers every mesh of the list that has
    // the engine's kind and is not registered yet, in list order (a mesh
    // listed twice registers once). False when a mesh of the engine's kind
    // could not be registered (memory ran out).
    virtual bool setMeshList(Mesh* const* found, std::uint32_t count);
    // setMeshList with the meshes of the mesh nodes under the scene's "Models"
    // group, in walk order (links followed). False when the walk could not
    // see the whole scene or a mesh could not be registered; the others are.
    virtual bool setMeshes(Scene& scene);
    virtual void removeAllMeshes();
    virtual bool isEmpty() const { return meshes.isEmpty(); }
    virtual std::uint32_t meshCount() const { return meshes.count(); }
    virtual std::uint32_t faceCount() const;
    virtual std::uint32_t vertexCount() const;
    virtual void prepareMeshes();
    virtual void convertToRawAtVertexAttributes(int mode);
    virtual void computeModelSize();
    // True when the hierarchy was built; false when the build was aborted or
    // ran out of memory, which leaves the hierarchy empty.
    virtual bool buildHierarchy();
    virtual SimplificationHierarchy& simplificationHierarchy() { return hierarchy; }
    virtual SimplificationOptions& simplificationOptions() { return hierarchy; }
    // Scales every mesh and recomputes the model size, so that percent
    // tolerances and the builder's scale follow a units change.
    virtual void scaleMeshes(double factor);
    virtual Mesh* mesh(std::uint32_t index) const;
    virtual FixedVertexSet* fixedVertices(std::uint32_t index) const;
    virtual std::uint32_t fixedVertexCount() const;
    virtual VertexWeights* vertexWeights(std::uint32_t index);
    virtual SimplifyAttributes* simplifyAttributes(std::uint32_t index);
    virtual bool buildEdgeClasses(bool force);
    virtual void discardEdgeClasses();
    virtual void updateUsedVertexLists();
    // Sorts the classified edges of the categories in mask into each mesh's
    // boundary buckets (whole mesh and per face set); the edges collected.
    virtual std::uint32_t collectBoundaryEdges(std::uint8_t categoryMask);
    // The boundary edges the buckets hold now, over all meshes.
    virtual std::uint32_t boundaryEdgeCategories() const;
    virtual bool preventUVFoldovers() const { return preventUVFoldoversOn; }
    virtual void setPreventUVFoldovers(bool on);
    virtual std::uint32_t discardNormals();
    virtual std::uint32_t discardUVs();
    virtual std::uint32_t discardSmoothingGroups();
    virtual void computeNormals(bool mode);
    virtual bool hasFaceNormals() const;
    virtual void computeFaceNormals();
    virtual void dropFaceNormals();
    // Links each face of every mesh to the next face when the two share an
    // edge, in the mesh's strip record '#Str'.
    virtual void buildStripsFromConnectivity();
    virtual void setProgressRecord(ProgressRecord* record);
    virtual void setListener(EngineListener* engineListener);

    virtual bool provides(Operation op) const;
    // The number of vertices that a join would merge, summed over the meshes;
    // each mesh keeps its analysis for the view to draw. No progress.
    virtual std::uint32_t findVerticesToJoin(bool inPercent, float tolerance, float normalAngle);
    // Welds coincident vertices of every mesh (tolerance in percent of the
    // model size when inPercent is set; normalAngle in degrees keeps touching
    // closed surfaces apart, -1 for no such rule). Returns the number of
    // clusters merged, each leaving one resulting vertex.
    virtual std::uint32_t joinVertices(bool inPercent, float tolerance, float normalAngle);
    // The weld split by the attribute limits (null: 5 degrees and 1e-4),
    // then the normal and texture-coordinate joins of each mesh.
    virtual std::uint32_t joinVerticesNormalsAndUVs(bool inPercent, const JoinAttributeLimits* limits,
                                                    float tolerance);
    // Links the coincident vertices of every mesh whose attributes are stored
    // per vertex (no raw tables) into duplicate rings, keeping every copy;
    // the vertices linked. The mesh counts as prepared afterwards.
    virtual std::uint32_t weldAtVertexAttribsToVDups(bool inPercent, float tolerance, float normalAngle);
    // Joins raw normals within angle (degrees); vertices affected, or kNotDone.
    virtual std::uint32_t joinNormals(float angle);
    // Joins raw texture coordinates within tolerance; vertices affected, or kNotDone.
    virtual std::uint32_t joinUVs(float tolerance);
    // Splits faces at vertices that lie on their edges; vertices added, or kNotDone.
    virtual std::uint32_t eliminateTJunctions(float tolerance);
    // Edges shared by two faces and, among them, the normal, texture-coordinate
    // and smoothing-group boundaries, summed over the meshes. Not provided:
    // all four are kNotDone.
    virtual void analyzeBoundaries(std::uint32_t* edges, std::uint32_t* normalEdges, std::uint32_t* uvEdges,
                                   std::uint32_t* smoothingEdges);
    // Open surface boundaries and border edges that meet another border edge
    // on the same two vertices. Not provided: both are kNotDone.
    // False when a prepared mesh was skipped: its edges were never seen, so
    // zero counts say nothing about it.
    virtual bool testWatertightness(std::uint32_t* boundaryEdges, std::uint32_t* touchingEdges);
    // Some mesh has been prepared: the analyses above skip such meshes.
    virtual bool hasPreparedMeshes() const;
    // Orders every compact mesh's faces along chains of neighbours into its
    // face order record '#FcO', for vertex-cache reuse or (forStrips) as
    // whole chains; each face set's faces stay together, in set order.
    // Always true.
    virtual bool orderFaces(bool forStrips);

    // A tolerance given in percent of the model size, as an absolute distance.
    float absoluteTolerance(bool inPercent, float tolerance) const {
        return inPercent ? tolerance * 0.01f * modelSize : tolerance;
    }
    // The mesh loop's progress: the title format with the mesh count, then the
    // 1-based index before each mesh; nothing without a progress record.
    void beginMeshLoop(const char* titleFormat) const;
    void beginMesh(std::uint32_t index) const;

    Array<Mesh*> meshes;
    ProgressRecord* progress = nullptr;
    float modelSize = 0.0f;
    SimplificationHierarchy hierarchy;
    Array<FixedVertexSet*> fixedVertexSets;
    Array<VertexWeights> vertexWeightAccessors;
    Array<SimplifyAttributes> simplifyAttributeAccessors;
    bool preventUVFoldoversOn = true;
    EngineListener* listener = nullptr;
    // The switches and vector lanes the hierarchy builds run with; the
    // program keeps the defaults, the tools compare the narrower lanes.
    BuildTuning buildTuning;

protected:
    MeshEngine();
    // The operations that need the positions, on a mesh of the engine's kind.
    virtual void convertGeometry(Mesh* mesh, bool splitAll) = 0;
    virtual void computeFaceNormalsOf(Mesh* mesh) = 0;
    virtual void prepareGeometry(Mesh* mesh) = 0;
    virtual void computeNormalsOf(Mesh* mesh, bool mode) = 0;
    // Runs the hierarchy builder over the meshes listed in the hierarchy;
    // false when it left the hierarchy empty (aborted, or out of memory).
    virtual bool buildSimplificationHierarchy() = 0;
    // The join analysis and weld of one mesh, in its precision; an engine
    // without them finds and merges nothing.
    virtual std::uint32_t findJoinableIn(Mesh*, float, float) { return 0; }
    virtual std::uint32_t weldIn(Mesh*, const JoinAttributeLimits*, float, float) { return 0; }

private:
    // The weld and its follow-ups on every mesh, under the join title.
    std::uint32_t weldEveryMesh(const JoinAttributeLimits* limits, float tolerance, float normalAngle);
    bool registerMesh(Mesh* mesh);
    void unregisterLast();
};

// The precision key of a, b and c (meshKindForKey): 5 makes the
// single-precision engine, 7 the double-precision one; any other key gives
// null.
MeshEngine* createMeshEngine(int a, int b, int c);
