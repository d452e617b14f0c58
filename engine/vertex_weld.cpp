// The weld of the join clusters and its follow-ups.
//
// A cluster is merged in two phases: first every list it needs (the faces
// that collapse, the corners that move) is collected while nothing has
// changed, then the edit runs without allocating. A list that cannot grow
// therefore stops the weld between clusters with the mesh intact.
#include "engine/vertex_weld.h"

#include "engine/corner_collapse.h"
#include "model/corner_walks.h"
#include "model/mesh_tags.h"
#include "runtime/progress_record.h"

namespace {

constexpr const char* kWeldStage = "Welding vertices";
constexpr Tag kWeldCode = makeTag("TJWV");

struct WeldLists {
    Array<std::uint32_t> faces;
    Array<std::uint32_t> corners;
    // Per moving member, the end of its run in corners.
    Array<std::uint32_t> ends;
};

WeldLists& weldLists() {
    thread_local WeldLists lists;
    return lists;
}

bool collectCollapsingFaces(const MeshGeometryBase& g, const IndexBlockStack& members,
                            const Array<std::uint32_t>& links, std::uint32_t s, Array<std::uint32_t>& faces) {
    faces.clear();
    bool ok = true;
    members.forEach([&](std::uint32_t m) {
        forEachVertexCorner(g, m, [&](std::uint32_t d) {
            if (ok && links[g.vertexOf(nextCorner(d))] == s)
                ok = faces.append(faceOfCorner(d));
        });
    });
    return ok;
}

bool collectMovingCorners(const MeshGeometryBase& g, const IndexBlockStack& members, std::uint32_t s,
                          WeldLists& lists) {
    lists.corners.clear();
    lists.ends.clear();
    bool ok = true;
    members.forEach([&](std::uint32_t m) {
        if (!ok || m == s || g.vertexCorner[m] == kNoIndex)
            return;
        forEachVertexCorner(g, m, [&](std::uint32_t d) {
            if (ok)
                ok = lists.corners.append(d);
        });
        if (ok)
            ok = lists.ends.append(lists.corners.count());
    });
    return ok;
}

// A face listed twice (reached from two members) goes once. Its corners
// leave their vertices through moveCorner, so that a fan index kept over the
// weld forgets them before the slot is freed.
void deleteFaces(MeshGeometryBase& g, const Array<std::uint32_t>& faces) {
    for (std::uint32_t i = faces.count(); i-- > 0;) {
        const std::uint32_t f = faces[i];
        if (g.isFreeFace(f))
            continue;
        g.detachFace(f);
        for (std::uint32_t k = 0; k < 3; ++k)
            g.moveCorner(4 * f + k, kNoIndex);
        removeFace(g, f);
    }
}

// Each member's corners, newest first, members in the order collected;
// corners of faces deleted meanwhile are skipped.
void moveCorners(MeshGeometryBase& g, const WeldLists& lists, std::uint32_t s) {
    std::uint32_t begin = 0;
    for (std::uint32_t end : lists.ends) {
        for (std::uint32_t i = end; i-- > begin;) {
            const std::uint32_t c = lists.corners[i];
            const std::uint32_t f = faceOfCorner(c);
            if (g.isFreeFace(f))
                continue;
            g.detachFace(f);
            g.moveCorner(c, s);
            g.stitchCorner(4 * f);
            g.stitchCorner(4 * f + 1);
            g.stitchCorner(4 * f + 2);
        }
        begin = end;
    }
}

JoinAnalysis* currentRecord(const MeshGeometryBase& g) {
    auto* record = static_cast<JoinAnalysis*>(g.meshRecords.find(kTagJoinData));
    if (!record || record->revision != 0 || record->links.count() != g.vertexCount)
        return nullptr;
    return record;
}

}  // namespace

bool removeCollapsingFaces(MeshGeometryBase& g, const IndexBlockStack& members, const Array<std::uint32_t>& links,
                           std::uint32_t s) {
    WeldLists& lists = weldLists();
    if (!collectCollapsingFaces(g, members, links, s, lists.faces))
        return false;
    deleteFaces(g, lists.faces);
    return true;
}

bool redirectCorners(MeshGeometryBase& g, const IndexBlockStack& members, std::uint32_t s) {
    WeldLists& lists = weldLists();
    if (!collectMovingCorners(g, members, s, lists))
        return false;
    moveCorners(g, lists, s);
    return true;
}

template <class Real>
std::uint32_t weldVertices(MeshGeometry<Real>& g, bool discardAnalysis, const JoinAttributeLimits* limits,
                           Real tolerance, Real normalAngle) {
    const std::uint32_t V = g.vertexCount;
    g.flags &= MeshGeometryBase::KeptByEdits;
    MeshRecordRef<JoinAnalysis> record;
    if (g.meshRecords.bind(record, kTagJoinData)) {
        if (limits || !record->isCurrent(V, tolerance, normalAngle))
            analyzeJoinCandidates(g, *record, limits ? limits : &kDefaultJoinAttributeLimits, tolerance,
                                  normalAngle);
    } else {
        if (!JoinAnalysis::create(g.meshRecords, record))
            return 0;
        analyzeJoinCandidates(g, *record, limits ? limits : &kDefaultJoinAttributeLimits, tolerance, normalAngle);
    }
    Array<std::uint32_t>& links = record->links;
    if (links.count() != V)
        return 0;

    if (g.progress)
        g.progress->startStage(kWeldStage, kWeldCode, "%s: %u of %u done", V);
    WeldLists& lists = weldLists();
    std::uint32_t merges = 0;
    // The re-stitching asks the fans of the vertices around each cluster;
    // a vertex with many fans (say, the shared tip of thousands of closed
    // cones whose rims are welded) is answered by the fan index rather than
    // walked fan by fan at every question. Set up at the first merge; the
    // weld changes fans only through the building operations, so crowded
    // vertices keep their lists in it too.
    FanIndexSession fanIndex;
    for (std::uint32_t i = 0; i < V; ++i) {
        if ((i & ProgressRecord::VertexStrideMask) == 0 && g.progress)
            g.progress->setDone(i + 1);
        const std::uint32_t x = links[i];
        if (x == kNoIndex || links[x] == kNoIndex)
            continue;
        IndexBlockStack members;
        bool listed = true;
        std::uint32_t m = i;
        std::uint32_t steps = 0;
        do {
            listed = members.push(m);
            m = links[m];
        } while (listed && m != i && m < V && ++steps < V);
        if (!listed)
            break;
        if (m != i)
            continue;  // not a cycle: a record that no analysis wrote
        // Still a cycle: nothing of it has changed yet.
        std::uint32_t used = 0;
        Real sum[3] = {0, 0, 0};
        members.forEach([&](std::uint32_t member) {
            if (g.vertexCorner[member] == kNoIndex)
                return;
            ++used;
            const auto& p = g.positions[member];
            sum[0] += p.x;
            sum[1] += p.y;
            sum[2] += p.z;
        });
        members.forEach([&](std::uint32_t member) { links[member] = i; });
        if (used >= 2) {
            if (!collectCollapsingFaces(g, members, links, i, lists.faces) ||
                !collectMovingCorners(g, members, i, lists)) {
                // Back to the cycle it was, so that the record stays readable.
                std::uint32_t following = i;
                members.forEach([&](std::uint32_t member) {
                    links[member] = following;
                    following = member;
                });
                break;
            }
            g.positions[i] = {sum[0] / Real(used), sum[1] / Real(used), sum[2] / Real(used)};
            if (!fanIndex.active())
                fanIndex.begin(g, FanIndexSession::kBuildingPass);
            // A survivor that takes in the corners of thousands of copies
            // (a stack of one triangle) joins the index before it grows.
            if (lists.corners.count() > g.fanIndexMinCorners)
                g.indexGrowingVertex(i);
            deleteFaces(g, lists.faces);
            moveCorners(g, lists, i);
            ++merges;
        }
        links[i] = kNoIndex;
    }
    fanIndex.end();
    lists.faces.clear();
    lists.corners.clear();
    lists.ends.clear();

    compactFacesWalkingListsOnce(g);
    if (g.faceSets)
        g.regroupFaces();
    if (discardAnalysis)
        discardJoinAnalysis(g);
    return merges;
}

void applyJoin(FixedVertexSet& set) {
    std::uint8_t* flags = set.flags();
    if (!flags)
        return;
    const JoinAnalysis* record = currentRecord(*set.geometry);
    if (!record)
        return;
    const Array<std::uint32_t>& links = record->links;
    for (std::uint32_t j = 0; j < links.count(); ++j) {
        const std::uint32_t r = links[j];
        if (r != kNoIndex && links[r] == kNoIndex && flags[j] != 0) {
            flags[r] = flags[j];
            flags[j] = 0;
        }
    }
    set.invalidateList();
}

void mergeJoinedWeights(MeshGeometryBase& g) {
    ChannelRecord* channel = g.vertexChannels.find(kTagVertexWeights);
    const JoinAnalysis* record = currentRecord(g);
    if (!channel || !record || record->links.isEmpty())
        return;
    float* weight = static_cast<float*>(channel->data);
    const Array<std::uint32_t>& links = record->links;
    Array<std::uint32_t> received;
    if (!received.resize(links.count(), 0))
        return;
    for (std::uint32_t j = 0; j < links.count(); ++j) {
        const std::uint32_t r = links[j];
        if (g.vertexCorner[j] != kNoIndex || r == kNoIndex)
            continue;
        weight[r] += weight[j];
        ++received[r];
    }
    for (std::uint32_t r = 0; r < links.count(); ++r)
        if (received[r])
            weight[r] /= float(1 + received[r]);
}

void discardJoinAnalysis(MeshGeometryBase& g) {
    g.meshRecords.remove(kTagJoinData);
}

template std::uint32_t weldVertices<float>(MeshGeometry<float>&, bool, const JoinAttributeLimits*, float, float);
template std::uint32_t weldVertices<double>(MeshGeometry<double>&, bool, const JoinAttributeLimits*, double,
                                            double);
