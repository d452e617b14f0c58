// Registration of the model's meshes, their mark accessors, and the
// model-wide operations that the engine runs mesh by mesh.
#include "engine/mesh_engine.h"

#include "engine/build/builder_state.h"
#include "engine/hierarchy_refresh.h"
#include "engine/vertex_weld.h"
#include "model/corner_walks.h"
#include "model/mesh_tags.h"
#include "runtime/progress_record.h"

namespace {

// Runs the per-mesh steps of MeshEngine for one coordinate type. The base class stores plain Mesh
// pointers, and the casts to MeshOf<Real> below hold because registerMesh refuses a mesh whose
// kind differs from kind(). A hook that bypassed that check would read the geometry with the wrong
// element size.
template <class Real>
class MeshEngineOf final : public MeshEngine {
public:
    DECIMORA_POOLED(MeshEngineOf)

    MeshEngineOf() { useMeshRefresh<Real>(hierarchy); }

    // Derived from the size of Real, so a 4-byte coordinate gives SinglePrecisionMesh and any
    // other size the double kind. registerMesh and setMeshList compare mesh kinds against this
    // value.
    std::uint32_t kind() const override {
        return sizeof(Real) == 4 ? SinglePrecisionMesh : DoublePrecisionMesh;
    }

protected:
    void convertGeometry(Mesh* mesh, bool splitAll) override {
        static_cast<MeshOf<Real>*>(mesh)->geometry.convertToRawAtVertexAttributes(splitAll);
    }
    void computeFaceNormalsOf(Mesh* mesh) override {
        static_cast<MeshOf<Real>*>(mesh)->geometry.computeFaceNormals();
    }
    void prepareGeometry(Mesh* mesh) override {
        static_cast<MeshOf<Real>*>(mesh)->geometry.prepare(preventUVFoldoversOn);
    }

    // The builder lives for one call and works on the meshes that buildHierarchy has just listed
    // in hierarchy, so it must not run before that listing.
    bool buildSimplificationHierarchy() override {
        HierarchyBuilder builder(buildTuning);
        return builder.simplifyMeshes<Real>(hierarchy);
    }

    // The null limits select the default attribute limits inside findJoinableVertices; they do not
    // switch the attribute split off.
    std::uint32_t findJoinableIn(Mesh* mesh, float tolerance, float normalAngle) override {
        return findJoinableVertices<Real>(static_cast<MeshOf<Real>*>(mesh)->geometry, nullptr, tolerance,
                                          normalAngle);
    }
    std::uint32_t weldIn(Mesh* mesh, const JoinAttributeLimits* limits, float tolerance,
                         float normalAngle) override {
        return weldVertices<Real>(static_cast<MeshOf<Real>*>(mesh)->geometry, false, limits, tolerance,
                                  normalAngle);
    }

    // Picks the normal computation from the channels present. A duplicates channel takes
    // precedence and ends the work early. Otherwise corner normals come first, from smoothing
    // groups or else from raw UVs, and vertex normals follow in either case. A mesh with both
    // smoothing groups and UVs therefore gets its corner normals from the groups alone, and mode
    // then affects just its vertex normals.
    void computeNormalsOf(Mesh* mesh, bool mode) override {
        MeshGeometry<Real>& g = static_cast<MeshOf<Real>*>(mesh)->geometry;
        if (g.vertexChannels.find(kTagDuplicates)) {
            g.computeVertexNormalsOverDuplicates(mode);
            return;
        }
        if (g.faceChannels.find(kTagSmoothingGroups))
            g.computeCornerNormalsBySmoothingGroups();
        else if (g.rawUVs)
            g.computeCornerNormals(mode);
        // Byte normals, when bound, are computed in place of the full vertex normals, not in
        // addition to them.
        if (g.byteNormals.bound())
            g.computeByteVertexNormals(mode);
        else
            g.computeVertexNormals(mode);
    }
};

// The registry slot of the live channel carrying tag, or kNoSlot.
std::uint32_t slotOf(const ChannelRegistry& registry, Tag tag) {
    // A slot may be empty, or hold a record whose channel is gone, so both are tested before the
    // tag is compared. The first match wins.
    for (std::uint32_t s = 0; s < registry.records.count(); ++s) {
        const ChannelRecord* r = registry.records[s];
        if (r && r->channel && r->tag == tag)
            return s;
    }
    return ChannelRegistry::kNoSlot;
}

}  // namespace

MeshEngine::MeshEngine() {
    hierarchy.setAutoUpdateNormals(false);
    hierarchy.setFixBoundaries(false);
    hierarchy.setPreventUVFoldovers(true);
    hierarchy.setPreventXYFoldovers(false);
    hierarchy.setErrorLimit(false, 0.0f);
}

MeshEngine::~MeshEngine() {
    modelSize = 0.0f;
    hierarchy.clear();
    // The meshes may already be gone with their scene: they are not touched.
    for (FixedVertexSet* fixed : fixedVertexSets)
        delete fixed;
    // The list holds bare pointers, so releasing it frees no set; the loop above has to delete
    // them first.
    fixedVertexSets.release();
    vertexWeightAccessors.release();
    simplifyAttributeAccessors.release();
    meshes.release();
}

// The lambda receives a value merely to carry its type, which decltype turns into the engine's
// coordinate type. The caller owns the returned engine.
MeshEngine* createMeshEngine(int a, int b, int c) {
    return withCoordinateType(meshKindForKey(a, b, c),
                              [](auto real) -> MeshEngine* { return new MeshEngineOf<decltype(real)>; });
}

// Appends m to four parallel lists, in which one index stands for the same mesh throughout.
// engineIndex doubles as the mark of membership: anything but kNoIndex means that an engine
// already holds the mesh, and it is refused, as are null and a mesh of another kind.
bool MeshEngine::registerMesh(Mesh* m) {
    if (!m || m->kind != kind() || m->engineIndex != kNoIndex)
        return false;
    const std::uint32_t n = meshes.count();
    // Every list grows first, so that a failure leaves the engine unchanged.
    if (!meshes.reserve(n + 1) || !fixedVertexSets.reserve(n + 1) || !vertexWeightAccessors.reserve(n + 1) ||
        !simplifyAttributeAccessors.reserve(n + 1))
        return false;
    MeshGeometryBase* g = &m->baseGeometry();
    FixedVertexSet* fixed = new FixedVertexSet(g);
    if (!fixed)
        return false;
    // Room was reserved above, so these appends need no growth and the four lists stay equally
    // long.
    meshes.append(m);
    fixedVertexSets.append(fixed);
    vertexWeightAccessors.append(VertexWeights(g));
    simplifyAttributeAccessors.append(SimplifyAttributes(g));
    m->engineIndex = n;
    g->progress = progress;
    return true;
}

// Undoes one registerMesh. The lists must not be empty, which both callers check. Taking meshes
// off the end alone keeps the engineIndex of the remaining ones correct without renumbering.
void MeshEngine::unregisterLast() {
    Mesh* m = meshes.last();
    // A mesh that no engine holds reads -1 again, so that it can be registered anew.
    m->engineIndex = kNoIndex;
    meshes.removeLast();
    // The engine owns the set, so it is deleted while the list still holds its pointer.
    delete fixedVertexSets.last();
    fixedVertexSets.removeLast();
    vertexWeightAccessors.removeLast();
    simplifyAttributeAccessors.removeLast();
}

bool MeshEngine::addMesh(Mesh* m) {
    return registerMesh(m);
}

bool MeshEngine::removeLastMesh() {
    if (meshes.isEmpty())
        return false;
    unregisterLast();
    return true;
}

void MeshEngine::removeAllMeshes() {
    // The hierarchy points into the meshes, which may go right after this.
    hierarchy.clear();
    while (!meshes.isEmpty())
        unregisterLast();
}

// Replaces the whole mesh list. The previous meshes must still be alive, because unregistering
// writes to their engineIndex. Null entries and meshes of another kind are passed over without
// making the result false.
bool MeshEngine::setMeshList(Mesh* const* found, std::uint32_t count) {
    // The engine may still hold the previous model's meshes and marks.
    hierarchy.clear();
    removeAllMeshes();
    // The result is ignored here because the loop below checks membership. A mesh listed twice is
    // refused the second time but still counts as registered.
    for (std::uint32_t i = 0; i < count; ++i)
        registerMesh(found[i]);
    computeModelSize();
    // Every listed mesh of the engine's kind is registered, unless memory ran out.
    for (std::uint32_t i = 0; i < count; ++i) {
        const Mesh* m = found[i];
        // The index is tested against the count first, so that kNoIndex or a larger index from
        // another engine never reaches the lookup. The pointer comparison then catches a mesh held
        // elsewhere under an index that also exists here.
        if (m && m->kind == kind() && (m->engineIndex >= meshes.count() || meshes[m->engineIndex] != m))
            return false;
    }
    return true;
}

std::uint32_t MeshEngine::faceCount() const {
    std::uint32_t n = 0;
    for (const Mesh* m : meshes)
        n += m->baseGeometry().faceCount;
    return n;
}

std::uint32_t MeshEngine::vertexCount() const {
    std::uint32_t n = 0;
    for (const Mesh* m : meshes)
        n += m->baseGeometry().vertexCount;
    return n;
}

void MeshEngine::beginMeshLoop(const char* titleFormat) const {
    if (!progress)
        return;
    {
        std::lock_guard<std::recursive_mutex> lock(progress->mutex);
        progress->titleFormat = titleFormat;
    }
    {
        std::lock_guard<std::recursive_mutex> lock(progress->mutex);
        progress->meshCount = meshes.count();
    }
    std::lock_guard<std::recursive_mutex> lock(progress->mutex);
    // Zero means that no mesh has started; beginMesh then counts from 1, so three meshes show 0,
    // 1, 2, 3.
    progress->meshIndex = 0;
}

void MeshEngine::beginMesh(std::uint32_t index) const {
    if (!progress)
        return;
    std::lock_guard<std::recursive_mutex> lock(progress->mutex);
    progress->meshIndex = index + 1;
}

void MeshEngine::prepareMeshes() {
    beginMeshLoop(kPrepareMeshesTitle);
    for (std::uint32_t i = 0; i < meshes.count(); ++i) {
        // Reported before the duplicates test, so the progress also advances over meshes that are
        // skipped.
        beginMesh(i);
        if (!hasDuplicateRings(meshes[i]->baseGeometry()))
            prepareGeometry(meshes[i]);
    }
}

void MeshEngine::convertToRawAtVertexAttributes(int mode) {
    for (Mesh* m : meshes) {
        if (!hasDuplicateRings(m->baseGeometry()))
            convertGeometry(m, mode != 0);
    }
}

// Takes the largest bounding radius, not a sum or a common bound: radii 2, 7 and 3 give 7, and an
// empty engine gives 0. The value is a snapshot that buildHierarchy hands on, so changed bounds
// need a new call first.
void MeshEngine::computeModelSize() {
    float size = 0.0f;
    for (const Mesh* m : meshes)
        if (m->bounds.radius > size)
            size = m->bounds.radius;
    modelSize = size;
}

void MeshEngine::scaleMeshes(double factor) {
    for (Mesh* m : meshes)
        m->scale(factor);
    computeModelSize();
}

// Rebuilds the hierarchy from the registered meshes: settles the vertex marks and weights of each
// mesh, lists its geometry, builds, removes the temporary lock marks and finally returns to the
// earlier face count.
bool MeshEngine::buildHierarchy() {
    // Read before the hierarchy is cleared. Zero stands for no earlier hierarchy, in which case no
    // detail level is restored at the end.
    const std::uint32_t previousFaces = hierarchy.geometries.isEmpty() ? 0 : hierarchy.currentFaceCount();
    hierarchy.goToStep(0);
    hierarchy.clear();
    bool listed = true;
    for (std::uint32_t i = 0; i < meshes.count(); ++i) {
        MeshGeometryBase& g = meshes[i]->baseGeometry();
        FixedVertexSet* fixed = fixedVertexSets[i];
        HierarchyBuilder::propagateFaceGroupLocks(*fixed);
        if (std::uint8_t* flags = fixed->flags()) {
            for (std::uint32_t v = 0; v < g.vertexCount; ++v)
                if (flags[v] & VertexFixPending)
                    flags[v] = (flags[v] & ~VertexFixPending) ^ VertexFixed;
            // Must follow the toggling, so that the merge works on settled marks. The flags were
            // written directly, hence the list kept by the set is invalidated afterwards.
            mergeDuplicateFlags(g, flags);
            fixed->invalidateList();
        }
        // Clamping is the fallback for a geometry where applyFaceSetWeights reports false.
        if (!g.applyFaceSetWeights())
            g.clampVertexWeights();
        // After the first failure the short circuit adds no further mesh, yet the loop goes on
        // settling the marks and weights of the rest.
        listed = listed && hierarchy.addMesh(&g, nullptr);
    }
    hierarchy.modelSize = modelSize;
    // A mesh list that could not grow would leave meshes out unnoticed: no build then.
    bool built = false;
    if (listed) {
        built = buildSimplificationHierarchy();
    } else {
        hierarchy.clear();
    }
    // Runs whether or not the build succeeded, so that the locked face set bit does not outlast
    // this call.
    for (FixedVertexSet* fixed : fixedVertexSets) {
        if (std::uint8_t* flags = fixed->flags()) {
            const std::uint32_t n = fixed->geometry->vertexCount;
            for (std::uint32_t v = 0; v < n; ++v)
                flags[v] &= ~VertexInLockedFaceSet;
            fixed->invalidateList();
        }
    }
    if (previousFaces)
        hierarchy.goToFaceCount(previousFaces);
    return built;
}

Mesh* MeshEngine::mesh(std::uint32_t index) const {
    return index < meshes.count() ? meshes[index] : nullptr;
}

FixedVertexSet* MeshEngine::fixedVertices(std::uint32_t index) const {
    return index < fixedVertexSets.count() ? fixedVertexSets[index] : nullptr;
}

std::uint32_t MeshEngine::fixedVertexCount() const {
    std::uint32_t n = 0;
    for (FixedVertexSet* fixed : fixedVertexSets)
        n += fixed->fixedVertexCount();
    return n;
}

// The pointer leads into the list's own storage, so it should not be kept across registering or
// unregistering a mesh. fixedVertices instead returns a separately allocated set, which lives
// until its mesh is unregistered.
VertexWeights* MeshEngine::vertexWeights(std::uint32_t index) {
    return index < vertexWeightAccessors.count() ? &vertexWeightAccessors[index] : nullptr;
}

SimplifyAttributes* MeshEngine::simplifyAttributes(std::uint32_t index) {
    return index < simplifyAttributeAccessors.count() ? &simplifyAttributeAccessors[index] : nullptr;
}

// Returns true when at least one mesh was rebuilt; with force that is the case for any non-empty
// engine.
bool MeshEngine::buildEdgeClasses(bool force) {
    bool built = false;
    for (Mesh* m : meshes) {
        MeshGeometryBase& g = m->baseGeometry();
        if (force || !(g.flags & MeshGeometryBase::EdgeClassesValid)) {
            g.buildEdgeClasses(preventUVFoldoversOn);
            built = true;
        }
    }
    return built;
}

void MeshEngine::discardEdgeClasses() {
    for (Mesh* m : meshes) {
        MeshGeometryBase& g = m->baseGeometry();
        const std::uint32_t slot = slotOf(g.cornerChannels, kTagEdgeClasses);
        if (slot != ChannelRegistry::kNoSlot)
            g.cornerChannels.remove(slot);
        // Cleared even when no channel was found, since buildEdgeClasses without force skips a
        // mesh whose flag is still set.
        g.flags &= ~std::uint32_t(MeshGeometryBase::EdgeClassesValid);
    }
}

// Lists, in ascending order, the vertices that some corner uses. With vertexCorner holding 4,
// kNoIndex, 7 the list becomes 0, 2. Meshes whose list is still valid are left alone.
void MeshEngine::updateUsedVertexLists() {
    for (Mesh* m : meshes) {
        MeshGeometryBase& g = m->baseGeometry();
        if (g.flags & MeshGeometryBase::UsedVerticesValid)
            continue;
        g.usedVertices.clear();
        // Reserves for the case that every vertex is used. On failure the list stays empty and the
        // flag unset, so the next call tries again.
        if (!g.usedVertices.reserve(g.vertexCount))
            continue;
        for (std::uint32_t v = 0; v < g.vertexCount; ++v)
            if (g.vertexCorner[v] != kNoIndex)
                g.usedVertices.append(v);
        g.flags |= MeshGeometryBase::UsedVerticesValid;
    }
}

std::uint32_t MeshEngine::collectBoundaryEdges(std::uint8_t categoryMask) {
    std::uint32_t n = 0;
    for (Mesh* m : meshes)
        n += m->classifyBoundaryEdges(categoryMask);
    return n;
}

std::uint32_t MeshEngine::boundaryEdgeCategories() const {
    std::uint32_t n = 0;
    for (const Mesh* m : meshes)
        n += m->boundaryEdgeCount();
    return n;
}

// Both prepareGeometry and buildEdgeClasses take this setting, so a change drops the validity
// flags outside KeptByEdits. An unchanged value returns early and spares that work.
void MeshEngine::setPreventUVFoldovers(bool on) {
    if (on == preventUVFoldoversOn)
        return;
    preventUVFoldoversOn = on;
    for (Mesh* m : meshes)
        m->baseGeometry().flags &= MeshGeometryBase::KeptByEdits;
}

// Returns the number of meshes that had normals. The others keep their flags untouched.
std::uint32_t MeshEngine::discardNormals() {
    std::uint32_t changed = 0;
    for (Mesh* m : meshes) {
        MeshGeometryBase& g = m->baseGeometry();
        if (!g.rawNormals)
            continue;
        g.flags &= MeshGeometryBase::KeptByEdits;
        g.dropRawNormals();
        // The input bit is held by the mesh and again by each face set, so both are cleared to
        // keep them in agreement.
        m->inputAttributes &= ~std::uint32_t(InputNormals);
        for (std::uint32_t& f : m->faceSetFlags)
            f &= ~std::uint32_t(InputNormals);
        ++changed;
    }
    return changed;
}

std::uint32_t MeshEngine::discardUVs() {
    std::uint32_t changed = 0;
    for (Mesh* m : meshes) {
        MeshGeometryBase& g = m->baseGeometry();
        if (!g.rawUVs)
            continue;
        g.flags &= MeshGeometryBase::KeptByEdits;
        g.dropRawUVs();
        m->inputAttributes &= ~std::uint32_t(InputUVs);
        for (std::uint32_t& f : m->faceSetFlags)
            f &= ~std::uint32_t(InputUVs);
        ++changed;
    }
    return changed;
}

// Counts the meshes that carried the channel; one without it keeps its validity flags.
std::uint32_t MeshEngine::discardSmoothingGroups() {
    std::uint32_t changed = 0;
    for (Mesh* m : meshes) {
        MeshGeometryBase& g = m->baseGeometry();
        const std::uint32_t slot = slotOf(g.faceChannels, kTagSmoothingGroups);
        if (slot == ChannelRegistry::kNoSlot)
            continue;
        g.flags &= MeshGeometryBase::KeptByEdits;
        g.faceChannels.remove(slot);
        ++changed;
    }
    return changed;
}

void MeshEngine::computeNormals(bool mode) {
    beginMeshLoop(kComputeNormalsTitle);
    for (std::uint32_t i = 0; i < meshes.count(); ++i) {
        beginMesh(i);
        computeNormalsOf(meshes[i], mode);
    }
}

bool MeshEngine::hasFaceNormals() const {
    for (const Mesh* m : meshes)
        if (m->baseGeometry().flags & MeshGeometryBase::FaceNormals)
            return true;
    return false;
}

void MeshEngine::computeFaceNormals() {
    for (Mesh* m : meshes)
        computeFaceNormalsOf(m);
}

void MeshEngine::dropFaceNormals() {
    for (Mesh* m : meshes)
        m->baseGeometry().dropFaceNormals();
}

// The record is shared by the engine, the hierarchy and each registered geometry, and registerMesh
// passes it to meshes added later. Null is accepted and turns the engine's own reporting off.
void MeshEngine::setProgressRecord(ProgressRecord* record) {
    progress = record;
    hierarchy.progress = record;
    for (Mesh* m : meshes)
        m->baseGeometry().progress = record;
}

void MeshEngine::setListener(EngineListener* engineListener) {
    listener = engineListener;
    hierarchy.listener = engineListener;
}

// Operations that a build may lack. Each case and body stands on its own, so
// that filling one in touches nothing of the others.
bool MeshEngine::provides(Operation op) const {
    // There is no default case, so a compiler can warn about an operation added without an answer
    // here. A value outside the enumeration falls through to false.
    switch (op) {
        case Operation::JoinVertices:
            return true;

        case Operation::JoinNormals:
            return true;

        case Operation::JoinUVs:
            return true;

        case Operation::EliminateTJunctions:
            return true;

        case Operation::AnalyzeBoundaries:
            return true;

        case Operation::TestWatertightness:
            return true;

        case Operation::OrderFaces:
            return true;

        case Operation::ErrorLimitedBuild:
            return true;
    }
    return false;
}
