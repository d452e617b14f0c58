// The boundary and watertightness counts, and the engine operations that sum
// them over the model.
#include "engine/edge_analysis.h"

#include <algorithm>

#include "engine/mesh_engine.h"
#include "model/corner_walks.h"
#include "model/mesh_tags.h"
#include "runtime/progress_record.h"

namespace {

constexpr const char* kExamineStage = "Examining mesh edges";
constexpr const char* kDoneFormat = "%s: %u of %u done";
constexpr Tag kBoundaryCode = makeTag("MDCB");
constexpr Tag kWatertightCode = makeTag("MDCN");

// 3 x faces does not fit 32 bits near the face limit; the total only feeds
// the progress line.
std::uint32_t edgeTotal(const MeshGeometryBase& g) {
    const std::uint64_t n = 3ull * g.faceCount;
    return n > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<std::uint32_t>(n);
}

void startExamining(ProgressRecord* progress, Tag code, const MeshGeometryBase& g) {
    if (progress)
        progress->startStage(kExamineStage, code, kDoneFormat, edgeTotal(g));
}

void publishFace(ProgressRecord* progress, std::uint32_t f) {
    if (progress && (f & ProgressRecord::StrideMask) == 0)
        progress->setDone(3 * f + 3);
}

// The index of the corner's value in table, differing at either end of the
// edge of c across to its twin t.
template <class Table>
bool indexChanges(const Table& table, std::uint32_t c, std::uint32_t t) {
    return table.valueIndex(cornerSlot(c)) != table.valueIndex(cornerSlot(nextCorner(t))) ||
           table.valueIndex(cornerSlot(nextCorner(c))) != table.valueIndex(cornerSlot(t));
}

}  // namespace

void analyzeBoundaryEdges(const MeshGeometryBase& g, ProgressRecord* progress, std::uint32_t* edges,
                          std::uint32_t* normalEdges, std::uint32_t* uvEdges, std::uint32_t* smoothingEdges) {
    *edges = *normalEdges = *uvEdges = *smoothingEdges = 0;
    if (hasDuplicateRings(g) || (!g.rawNormals && !g.rawUVs))
        return;
    startExamining(progress, kBoundaryCode, g);
    const std::uint32_t* twin = g.cornerTwin.data();
    const std::uint32_t* vertex = g.cornerVertex.data();
    const std::uint32_t* groups = g.smoothingGroups.as<std::uint32_t>();
    for (std::uint32_t f = 0; f < g.faceSlotCount; ++f) {
        publishFace(progress, f);
        if (g.isFreeFace(f))
            continue;
        for (std::uint32_t k = 0; k < 3; ++k) {
            const std::uint32_t c = 4 * f + k;
            const std::uint32_t t = twin[cornerSlot(c)];
            // Each interior edge once, from the end with the larger or equal vertex number.
            if (t == kNoIndex || vertex[cornerSlot(c)] < vertex[cornerSlot(nextCorner(c))])
                continue;
            ++*edges;
            if (g.rawNormals && indexChanges(*g.rawNormals, c, t))
                ++*normalEdges;
            if (g.rawUVs && indexChanges(*g.rawUVs, c, t))
                ++*uvEdges;
            if (groups && groups[f] != groups[faceOfCorner(t)])
                ++*smoothingEdges;
        }
    }
}

namespace {

struct ListedEdge {
    std::uint32_t from, to, slot, corner;
};

bool byEnds(const ListedEdge& a, const ListedEdge& b) {
    return a.from != b.from ? a.from < b.from : a.to < b.to;
}

bool sortListedEdges(const MeshGeometryBase& g, Array<ListedEdge>& listed) {
    std::uint32_t count = 0;
    for (std::uint32_t v = 0; v < g.vertexCount; ++v)
        if (g.vertexFans[v])
            forEachFanCorner(g, v, [&](std::uint32_t) { ++count; });
    if (!listed.reserve(count))
        return false;
    for (std::uint32_t v = 0; v < g.vertexCount; ++v) {
        if (!g.vertexFans[v])
            continue;
        forEachFanCorner(g, v, [&](std::uint32_t d) {
            listed.append(ListedEdge{v, g.vertexOf(nextCorner(d)), cornerSlot(d), d});
        });
    }
    std::sort(listed.begin(), listed.end(), [](const ListedEdge& a, const ListedEdge& b) {
        return byEnds(a, b) || (!byEnds(b, a) && a.slot < b.slot);
    });
    return true;
}

}  // namespace

void analyzeWatertightness(const MeshGeometryBase& g, ProgressRecord* progress, std::uint32_t* boundaryEdges,
                           std::uint32_t* touchingEdges) {
    *boundaryEdges = *touchingEdges = 0;
    if (hasDuplicateRings(g))
        return;
    startExamining(progress, kWatertightCode, g);
    // The listed corners of vertices with further fans, sorted by their
    // edge's ends and slot: the fans of an end towards the other are one
    // search, where a walk over all fans per border edge was quadratic at a
    // vertex in many fans. Without memory for it, the walks.
    Array<ListedEdge> listed;
    const bool sorted = sortListedEdges(g, listed);
    const std::uint32_t* twin = g.cornerTwin.data();
    for (std::uint32_t f = 0; f < g.faceSlotCount; ++f) {
        publishFace(progress, f);
        if (g.isFreeFace(f))
            continue;
        for (std::uint32_t k = 0; k < 3; ++k) {
            const std::uint32_t c = 4 * f + k;
            if (twin[cornerSlot(c)] != kNoIndex)
                continue;
            const std::uint32_t from = g.vertexOf(c);
            const std::uint32_t to = g.vertexOf(nextCorner(c));
            // Every border corner starts a fan of its vertex, so the fans of
            // both ends whose start edge joins the two list the whole group;
            // the group is counted at its lowest slot.
            std::uint32_t lowest = c;
            auto fansTowards = [&](std::uint32_t v, std::uint32_t towards) {
                std::uint32_t n = 0;
                if (sorted && g.vertexFans[v]) {
                    const ListedEdge key{v, towards, 0, 0};
                    const ListedEdge* end = listed.end();
                    const ListedEdge* lo = std::lower_bound(static_cast<const ListedEdge*>(listed.begin()), end, key, byEnds);
                    const ListedEdge* hi = std::upper_bound(lo, end, key, byEnds);
                    if (lo != hi && lo->slot < cornerSlot(lowest))
                        lowest = lo->corner;
                    return static_cast<std::uint32_t>(hi - lo);
                }
                forEachFanCorner(g, v, [&](std::uint32_t d) {
                    if (g.vertexOf(nextCorner(d)) != towards)
                        return;
                    ++n;
                    if (cornerSlot(d) < cornerSlot(lowest))
                        lowest = d;
                });
                return n;
            };
            const std::uint32_t along = fansTowards(from, to);
            const std::uint32_t against = fansTowards(to, from);
            if (lowest != c)
                continue;
            if (along == 1 && against == 0)
                ++*boundaryEdges;
            else
                ++*touchingEdges;
        }
    }
}

bool MeshEngine::hasPreparedMeshes() const {
    for (const Mesh* m : meshes)
        if (hasDuplicateRings(m->baseGeometry()))
            return true;
    return false;
}

void MeshEngine::analyzeBoundaries(std::uint32_t* edges, std::uint32_t* normalEdges, std::uint32_t* uvEdges,
                                   std::uint32_t* smoothingEdges) {
    *edges = *normalEdges = *uvEdges = *smoothingEdges = 0;
    beginMeshLoop(kAnalyzeBoundariesTitle);
    for (std::uint32_t i = 0; i < meshes.count(); ++i) {
        beginMesh(i);
        std::uint32_t e, n, u, s;
        analyzeBoundaryEdges(meshes[i]->baseGeometry(), progress, &e, &n, &u, &s);
        *edges += e;
        *normalEdges += n;
        *uvEdges += u;
        *smoothingEdges += s;
    }
}

bool MeshEngine::testWatertightness(std::uint32_t* boundaryEdges, std::uint32_t* touchingEdges) {
    *boundaryEdges = *touchingEdges = 0;
    beginMeshLoop(kWatertightnessTitle);
    bool sawEveryEdge = true;
    for (std::uint32_t i = 0; i < meshes.count(); ++i) {
        beginMesh(i);
        const MeshGeometryBase& g = meshes[i]->baseGeometry();
        if (hasDuplicateRings(g))
            sawEveryEdge = false;
        std::uint32_t b, t;
        analyzeWatertightness(g, progress, &b, &t);
        *boundaryEdges += b;
        *touchingEdges += t;
    }
    return sawEveryEdge;
}
