// The weld of at-vertex attributes to duplicate rings, the cut along texture
// fold-overs, and the engine operation with the weld's follow-ups.
#include "engine/duplicate_weld.h"

#include <cmath>

#include "engine/join_analysis.h"
#include "engine/mesh_engine.h"
#include "engine/vertex_weld.h"
#include "model/corner_walks.h"
#include "model/mesh_preparation.h"
#include "model/mesh_tags.h"
#include "runtime/progress_record.h"

namespace {

constexpr const char* kFoldStage = "Validating UV attributes of vertices";
constexpr const char* kDoneFormat = "%s: %u of %u done";
constexpr Tag kFoldCode = makeTag("MVU1");

// Whether w is in v's ring (v itself counts).
bool inRingOf(const std::int32_t* dup, std::uint32_t vertexCount, std::uint32_t v, std::uint32_t w) {
    std::uint32_t x = v;
    for (std::uint32_t steps = 0; steps <= vertexCount; ++steps) {
        if (x == w)
            return true;
        if (dup[x] < 0 || static_cast<std::uint32_t>(dup[x]) >= vertexCount)
            return false;
        x = static_cast<std::uint32_t>(dup[x]);
        if (x == v)
            return false;
    }
    return false;
}

// The rings as sets that merge: every vertex of a ring starts under the
// ring's first vertex met; false when some ring is not a clean cycle.
struct RingSets {
    Array<std::uint32_t> parent;

    bool build(const std::int32_t* dup, std::uint32_t vertexCount) {
        if (!parent.resize(vertexCount, kNoIndex))
            return false;
        for (std::uint32_t v = 0; v < vertexCount; ++v) {
            if (parent[v] != kNoIndex)
                continue;
            parent[v] = v;
            if (dup[v] < 0)
                continue;
            for (std::uint32_t x = v;;) {
                const std::int32_t next = dup[x];
                if (next < 0 || static_cast<std::uint32_t>(next) >= vertexCount)
                    return false;
                x = static_cast<std::uint32_t>(next);
                if (x == v)
                    break;
                if (parent[x] != kNoIndex)
                    return false;
                parent[x] = v;
            }
        }
        return true;
    }
    std::uint32_t find(std::uint32_t v) {
        std::uint32_t root = v;
        while (parent[root] != root)
            root = parent[root];
        while (parent[v] != root) {
            const std::uint32_t up = parent[v];
            parent[v] = root;
            v = up;
        }
        return root;
    }
    // Puts j's and m's sets under one root; false when they were one already.
    bool merge(std::uint32_t j, std::uint32_t m) {
        const std::uint32_t a = find(j), b = find(m);
        if (a == b)
            return false;
        parent[b] = a;
        return true;
    }
};

// Splices m's ring into j's (each starting a ring of its own when it has
// none), unless they are one ring already: asked of sets when given, else by
// a walk of j's ring.
void uniteRings(std::int32_t* dup, std::uint32_t vertexCount, std::uint32_t j, std::uint32_t m,
                RingSets* sets = nullptr) {
    if (dup[j] < 0)
        dup[j] = static_cast<std::int32_t>(j);
    if (dup[m] < 0)
        dup[m] = static_cast<std::int32_t>(m);
    if (sets ? sets->merge(j, m) : !inRingOf(dup, vertexCount, j, m))
        std::swap(dup[j], dup[m]);
}

// The fold test of one texture set on the edge v-X of corner c and its twin t.
bool foldsAcross(const MeshGeometryBase& g, const ChannelHandle& set, std::uint32_t c, std::uint32_t t) {
    const Vec2f* uv = set.as<Vec2f>();
    if (!uv)
        return false;
    const std::uint32_t v = g.vertexOf(c), X = g.vertexOf(nextCorner(c));
    const std::uint32_t Y = g.vertexOf(prevCorner(c)), Z = g.vertexOf(prevCorner(t));
    return isTextureFold(uv[v], uv[X], uv[Y], uv[Z]);
}

}  // namespace

std::uint32_t linkClusterRings(std::int32_t* dup, std::uint32_t vertexCount, Array<std::uint32_t>& links,
                               bool ringIds) {
    // A cluster of tens of thousands of copies asked "same ring?" by a walk
    // of a ring that grew with every member.
    RingSets sets;
    const bool bySets = ringIds && sets.build(dup, vertexCount);
    std::uint32_t linked = 0;
    const std::uint32_t n = links.count() < vertexCount ? links.count() : vertexCount;
    for (std::uint32_t j = 0; j < n; ++j) {
        const std::uint32_t x = links[j];
        // j is the lowest member of a cluster not handled yet.
        if (x == kNoIndex || x >= n || links[x] == kNoIndex)
            continue;
        std::uint32_t count = 1;
        for (std::uint32_t m = x, steps = 0; m != j && m < n && steps < n; ++steps) {
            const std::uint32_t following = links[m];
            uniteRings(dup, vertexCount, j, m, bySets ? &sets : nullptr);
            links[m] = j;
            ++count;
            m = following;
        }
        links[j] = kNoIndex;
        linked += count > 1 ? count : 0;
    }
    return linked;
}

template <class Real>
bool splitExtraFans(MeshGeometry<Real>& g, std::uint32_t v) {
    // Without raw tables the split of preparation gives each copy v's
    // at-vertex values ('#N' and '#Nb', '#UV', '#UV2') and closes a slit.
    DECIMORA_ASSERT(!g.rawNormals && !g.rawUVs && !g.rawUV2s);
    return MeshPreparation<Real>(g).splitVertexFans(v, false);
}

template <class Real>
void cutUVFoldovers(MeshGeometry<Real>& g) {
    g.refreshHandles();
    if (!g.uvs.data && !g.uv2s.data)
        return;
    ProgressRecord* progress = g.progress;
    const std::uint32_t V0 = g.vertexCount;
    if (progress)
        progress->startStage(kFoldStage, kFoldCode, kDoneFormat, V0 ? V0 - 1 : 0);
    Array<std::uint32_t> cuts;
    for (std::uint32_t v = 0; v < g.vertexCount; ++v) {
        if (progress && (v & ProgressRecord::StrideMask) == 0) {
            progress->setDone(v);
            progress->setTotal(g.vertexCount - 1);
        }
        if (g.vertexCorner[v] == kNoIndex)
            continue;
        cuts.clear();
        bool listed = true;
        auto test = [&](std::uint32_t c) {
            const std::uint32_t t = g.twinOf(c);
            if (t != kNoIndex && (foldsAcross(g, g.uvs, c, t) || foldsAcross(g, g.uv2s, c, t)))
                listed = cuts.append(c) && listed;
        };
        forEachVertexCorner(g, v, test);
        // A cut list that could not grow cuts nothing at this vertex.
        if (!listed || cuts.isEmpty())
            continue;
        std::uint32_t* twin = g.cornerTwin.data();
        for (std::uint32_t i = cuts.count(); i-- > 0;) {
            const std::uint32_t c = cuts[i];
            const std::uint32_t t = twin[cornerSlot(c)];
            if (t == kNoIndex)
                continue;
            twin[cornerSlot(c)] = kNoIndex;
            twin[cornerSlot(t)] = kNoIndex;
            g.flags &= MeshGeometryBase::KeptByEdits;
            g.addFanStart(g.vertexOf(c), c);
            g.addFanStart(g.vertexOf(t), t);
        }
        splitExtraFans(g, v);
        for (std::uint32_t i = cuts.count(); i-- > 0;) {
            const std::uint32_t X = g.vertexOf(nextCorner(cuts[i]));
            if (g.vertexFans[X])
                splitExtraFans(g, X);
        }
    }
}

template <class Real>
std::uint32_t weldAtVertexAttribsToVDups(MeshGeometry<Real>& g, bool preventUVFoldovers, bool discardAnalysis,
                                         Real tolerance, Real normalAngle) {
    g.refreshHandles();
    if (g.duplicates.bound())
        return 0;
    if (g.edgeClasses.bound())
        g.cornerChannels.remove(g.edgeClasses, kTagEdgeClasses);
    g.flags &= ~std::uint32_t(MeshGeometryBase::EdgeClassesValid);
    if (!g.vertexFeatures.bound() &&
        !g.vertexChannels.template createDefaulted<std::uint8_t>(g.vertexFeatures, kTagVertexFeatures, 0))
        return 0;
    if (!g.vertexChannels.template create<std::int32_t>(g.duplicates, kTagDuplicates))
        return 0;
    // With no edge classes no edge is cut; vertices with several fans split.
    MeshPreparation<Real>(g).validateVertexTopology(false, false);

    MeshRecordRef<JoinAnalysis> record;
    std::uint32_t linked = 0;
    if (g.meshRecords.bind(record, kTagJoinData) || JoinAnalysis::create(g.meshRecords, record)) {
        analyzeJoinCandidates(g, *record, nullptr, tolerance, normalAngle);
        linked = linkClusterRings(g.duplicates.template as<std::int32_t>(), g.vertexCount, record->links);
    }
    if (g.vertexCount == 0 || linked == 0 || discardAnalysis)
        discardJoinAnalysis(g);
    if (preventUVFoldovers)
        cutUVFoldovers(g);
    g.classifyAllVertexSeams(preventUVFoldovers);
    return linked;
}

namespace {

template <class Real>
std::uint32_t weldToDuplicatesIn(Mesh* mesh, bool preventUVFoldovers, float tolerance, float normalAngle) {
    return weldAtVertexAttribsToVDups(static_cast<MeshOf<Real>*>(mesh)->geometry, preventUVFoldovers, false,
                                      static_cast<Real>(tolerance), static_cast<Real>(normalAngle));
}

}  // namespace

std::uint32_t MeshEngine::weldAtVertexAttribsToVDups(bool inPercent, float tolerance, float normalAngle) {
    float t = absoluteTolerance(inPercent, tolerance);
    // A percentage of a model size that is no finite number names no distance.
    if (inPercent && !std::isfinite(t))
        t = std::nanf("");
    std::uint32_t linked = 0;
    for (std::uint32_t i = 0; i < meshes.count(); ++i) {
        Mesh* m = meshes[i];
        MeshGeometryBase& g = m->baseGeometry();
        g.refreshHandles();
        if (m->kind != kind() || g.rawNormals || g.rawUVs || g.rawUV2s)
            continue;
        if (!g.normals.bound() && !g.uvs.bound() && !g.uv2s.bound())
            continue;
        const std::uint32_t n = m->kind == DoublePrecisionMesh
                                    ? weldToDuplicatesIn<double>(m, preventUVFoldoversOn, t, normalAngle)
                                    : weldToDuplicatesIn<float>(m, preventUVFoldoversOn, t, normalAngle);
        if (n > 0) {
            applyJoin(*fixedVertexSets[i]);
            mergeJoinedWeights(g);
            discardJoinAnalysis(g);
        }
        linked += n;
    }
    return linked;
}

template std::uint32_t weldAtVertexAttribsToVDups<float>(MeshGeometry<float>&, bool, bool, float, float);
template std::uint32_t weldAtVertexAttribsToVDups<double>(MeshGeometry<double>&, bool, bool, double, double);
template void cutUVFoldovers<float>(MeshGeometry<float>&);
template void cutUVFoldovers<double>(MeshGeometry<double>&);
template bool splitExtraFans<float>(MeshGeometry<float>&, std::uint32_t);
template bool splitExtraFans<double>(MeshGeometry<double>&, std::uint32_t);
