// Preparation of a raw mesh: edge classes from the attribute tables, edges
// cut along seams, vertices split so that each has one fan, and the copies of
// one position linked in '#Dup' rings. The shortcuts of the fan steps are in
// direct_fan_steps.cpp, the matching of duplicates across seams in
// seam_matching.cpp.
#include "model/mesh_preparation.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <mutex>
#include <tuple>

#include "model/fan_index.h"
#include "model/mesh_geometry.h"
#include "model/mesh_tags.h"
#include "model/preparation_common.h"
#include "runtime/parallel_work.h"
#include "runtime/progress_record.h"

using namespace preparation;

namespace {

constexpr Tag kStageValidate = makeTag("MVC1");
const char* const kStepFormat = "%s: %u of %u done";

// Smoothing-group class of an edge between faces of groups A and B.
std::uint8_t groupClass(std::uint32_t A, std::uint32_t B) {
    if ((A & B) != 0 || (A == 0 && B == 0))
        return A != B ? kGroupsDiffer : 0;
    return kHardGroups;
}

// Raw per-corner seam test of one texture table on the edge c-t.
template <class Table>
std::uint8_t rawUVClass(const Table& table, std::uint32_t c, std::uint32_t t, bool preventUVFoldovers) {
    const std::uint32_t I0 = table.valueIndex(cornerSlot(c));
    const std::uint32_t I1 = table.valueIndex(cornerSlot(nextCorner(c)));
    const std::uint32_t I2 = table.valueIndex(cornerSlot(prevCorner(c)));
    const std::uint32_t I3 = table.valueIndex(cornerSlot(prevCorner(t)));
    if (I0 == kNoIndex || I1 == kNoIndex || I2 == kNoIndex || I3 == kNoIndex)
        return 0;
    if (I0 != table.valueIndex(cornerSlot(nextCorner(t))) || I1 != table.valueIndex(cornerSlot(t)))
        return kUVSeam;
    if (preventUVFoldovers) {
        const Vec2f* value = table.values.data();
        if (isTextureFold(value[I0], value[I1], value[I2], value[I3]))
            return kUVSeam;
    }
    return 0;
}

}  // namespace

bool isTextureFold(const Vec2f& P, const Vec2f& Q, const Vec2f& R, const Vec2f& S) {
    const float ex = Q.x - P.x, ey = Q.y - P.y;
    const float rx = R.x - P.x, ry = R.y - P.y;
    const float sx = S.x - P.x, sy = S.y - P.y;
    const float A1 = ex * ry - ey * rx;
    const float A2 = ey * sx - ex * sy;
    const float e2 = ex * ex + ey * ey;
    const float r2 = rx * rx + ry * ry;
    const float s2 = sx * sx + sy * sy;
    const float rqx = R.x - Q.x, rqy = R.y - Q.y;
    const float sqx = S.x - Q.x, sqy = S.y - Q.y;
    const float M1 = std::max(std::max(e2, r2), rqx * rqx + rqy * rqy);
    const float M2 = std::max(std::max(s2, r2), sqx * sqx + sqy * sqy);
    const float q1 = std::fabs(A1) / M1;
    const float q2 = std::fabs(A2) / M2;
    if (q1 < 0.005f || q2 < 0.005f)
        return false;
    const float a1 = A1 * q1;
    const float a2 = A2 * q2;
    return std::fabs(a1) >= 1e-5f && std::fabs(a2) >= 1e-5f && a1 * a2 <= -1e-10f;
}

void MeshGeometryBase::startProgressStage(const char* name, Tag code, std::uint32_t total) {
    if (progress)
        progress->startStage(name, code, kStepFormat, total);
}

void MeshGeometryBase::publishProgress(std::uint32_t done) {
    if (progress)
        progress->setDone(done);
}

void MeshGeometryBase::publishProgress(std::uint32_t done, std::uint32_t total) {
    if (!progress)
        return;
    std::lock_guard<std::recursive_mutex> lock(progress->mutex);
    progress->done = done;
    progress->total = total;
}

void MeshGeometryBase::refreshHandles() {
    if (!normals.bound())
        vertexChannels.bind(normals, kTagNormals);
    if (!byteNormals.bound())
        vertexChannels.bind(byteNormals, kTagByteNormals);
    if (!uvs.bound())
        vertexChannels.bind(uvs, kTagUVs);
    if (!uv2s.bound())
        vertexChannels.bind(uv2s, kTagUV2s);
    if (!duplicates.bound())
        vertexChannels.bind(duplicates, kTagDuplicates);
    if (!vertexFeatures.bound())
        vertexChannels.bind(vertexFeatures, kTagVertexFeatures);
    if (!edgeClasses.bound())
        cornerChannels.bind(edgeClasses, kTagEdgeClasses);
    if (!smoothingGroups.bound())
        faceChannels.bind(smoothingGroups, kTagSmoothingGroups);
}

bool MeshGeometryBase::isPrepared() const {
    // As refreshHandles would find it, without binding the handle.
    return duplicates.bound() || vertexChannels.find(kTagDuplicates) != nullptr;
}

void MeshGeometryBase::buildEdgeClasses(bool preventUVFoldovers) {
    flags &= ~std::uint32_t(EdgeClassesValid);
    if (faceCount != faceSlotCount || vertexCount == 0)
        return;
    refreshHandles();
    if (!edgeClasses.bound() && !cornerChannels.create<std::uint8_t>(edgeClasses, kTagEdgeClasses))
        return;
    std::uint8_t* b = edgeClasses.as<std::uint8_t>();
    const std::uint32_t slots = 3 * faceSlotCount;
    if (slots)
        std::fill(b, b + slots, std::uint8_t(0));
    if (duplicates.bound()) {
        const std::uint8_t* features = vertexFeatures.as<std::uint8_t>();
        const std::uint32_t* twin = cornerTwin.data();
        const std::uint32_t* vertex = cornerVertex.data();
        for (std::uint32_t s = 0; s < slots; ++s) {
            if (twin[s] != kNoIndex)
                continue;
            const std::uint8_t feature = features ? features[vertex[s]] : 0;
            b[s] = feature ? feature : kBorder;
        }
    } else {
        classifyEdges(preventUVFoldovers);
    }
    flags |= EdgeClassesValid;
}

namespace {

// The edge classes of faces [begin, end): each edge once, from the end with
// the greater vertex index, its bits going to both sides. With kChecked, an
// edge whose ends are one vertex, or whose twins do not name each other
// along the same edge, stops the range and answers false: everywhere else
// exactly one corner writes each byte, so ranges may run on several cores.
template <bool kChecked>
bool classifyFaceEdges(const MeshGeometryBase& g, std::uint8_t* b, std::uint32_t begin, std::uint32_t end,
                       bool preventUVFoldovers) {
    const std::uint32_t* twin = g.cornerTwin.data();
    const std::uint32_t* vertex = g.cornerVertex.data();
    const std::uint32_t* groups = g.smoothingGroups.as<std::uint32_t>();
    const std::uint32_t* sets = g.faceSets ? g.faceSets->faceSetIndex.as<std::uint32_t>() : nullptr;
    const RawNormalTable* normals = g.rawNormals;
    const RawUVTable* uvs = g.rawUVs;
    const RawUVTable* uv2s = g.rawUV2s;
    for (std::uint32_t f = begin; f < end; ++f) {
        for (std::uint32_t k = 0; k < 3; ++k) {
            const std::uint32_t c = 4 * f + k;
            const std::uint32_t sc = 3 * f + k;
            const std::uint32_t t = twin[sc];
            if (t == kNoIndex) {
                b[sc] |= kBorder;
                continue;
            }
            const std::uint32_t from = vertex[sc], to = vertex[cornerSlot(nextCorner(c))];
            if (kChecked && (from == to || twin[cornerSlot(t)] != c || vertex[cornerSlot(t)] != to ||
                             vertex[cornerSlot(nextCorner(t))] != from))
                return false;
            if (from < to)
                continue;
            const std::uint32_t g0 = faceOfCorner(t);
            std::uint8_t bits = 0;
            if (groups)
                bits = groupClass(groups[f], groups[g0]);
            if (sets && sets[f] != sets[g0])
                bits |= kFaceSetBorder;
            if (normals) {
                if (normals->valueIndex(sc) != normals->valueIndex(cornerSlot(nextCorner(t))) ||
                    normals->valueIndex(cornerSlot(nextCorner(c))) != normals->valueIndex(cornerSlot(t)))
                    bits |= kNormalSeam;
            }
            if (uvs)
                bits |= rawUVClass(*uvs, c, t, preventUVFoldovers);
            if (uv2s)
                bits |= rawUVClass(*uv2s, c, t, preventUVFoldovers);
            b[sc] |= bits;
            b[cornerSlot(t)] |= bits;
        }
    }
    return true;
}

}  // namespace

void MeshGeometryBase::classifyEdges(bool preventUVFoldovers) {
    std::uint8_t* b = edgeClasses.as<std::uint8_t>();
    if (!b)
        return;
    constexpr std::uint32_t kGrain = 16384;
    if (parallelWorkers(faceSlotCount, kGrain) >= 2) {
        std::atomic<bool> plain{true};
        parallelFor(faceSlotCount, kGrain, [&](std::uint32_t begin, std::uint32_t end, std::uint32_t) {
            if (!classifyFaceEdges<true>(*this, b, begin, end, preventUVFoldovers))
                plain.store(false, std::memory_order_relaxed);
        });
        if (plain.load(std::memory_order_relaxed))
            return;
        // Anything else goes one by one, from cleared bytes.
        std::fill(b, b + 3 * faceSlotCount, std::uint8_t(0));
    }
    classifyFaceEdges<false>(*this, b, 0, faceSlotCount, preventUVFoldovers);
}

void MeshGeometryBase::zeroVertexAttributes(std::uint32_t v) {
    if (normals.data)
        normals.as<Vec3f>()[v] = Vec3f{0, 0, 0};
    if (byteNormals.data)
        byteNormals.as<Vec3b>()[v] = Vec3b{0, 0, 0};
    if (uvs.data)
        uvs.as<Vec2f>()[v] = Vec2f{0, 0};
    if (uv2s.data)
        uv2s.as<Vec2f>()[v] = Vec2f{0, 0};
}

template <class Real>
void MeshPreparation<Real>::takeRawAttributes(std::uint32_t v, std::uint32_t c) {
    const std::uint32_t slot = cornerSlot(c);
    if (g_.rawNormals && g_.normals.data) {
        const std::uint32_t i = g_.rawNormals->valueIndex(slot);
        g_.normals.as<Vec3f>()[v] = i != kNoIndex ? g_.rawNormals->values[i] : Vec3f{0, 0, 0};
    }
    if (g_.rawUVs && g_.uvs.data) {
        const std::uint32_t i = g_.rawUVs->valueIndex(slot);
        g_.uvs.as<Vec2f>()[v] = i != kNoIndex ? g_.rawUVs->values[i] : Vec2f{0, 0};
    }
    if (g_.rawUV2s && g_.uv2s.data) {
        const std::uint32_t i = g_.rawUV2s->valueIndex(slot);
        g_.uv2s.as<Vec2f>()[v] = i != kNoIndex ? g_.rawUV2s->values[i] : Vec2f{0, 0};
    }
}

template <class Real>
bool MeshPreparation<Real>::holdsRawAttributes(std::uint32_t v, std::uint32_t c) const {
    // Bit for bit, as takeRawAttributes would copy them.
    const std::uint32_t slot = cornerSlot(c);
    if (g_.rawNormals && g_.normals.data) {
        const std::uint32_t i = g_.rawNormals->valueIndex(slot);
        const Vec3f value = i != kNoIndex ? g_.rawNormals->values[i] : Vec3f{0, 0, 0};
        if (std::memcmp(&g_.normals.as<Vec3f>()[v], &value, sizeof value) != 0)
            return false;
    }
    for (const auto& [raw, channel] : {std::pair{g_.rawUVs, &g_.uvs}, std::pair{g_.rawUV2s, &g_.uv2s}}) {
        if (!raw || !channel->data)
            continue;
        const std::uint32_t i = raw->valueIndex(slot);
        const Vec2f value = i != kNoIndex ? raw->values[i] : Vec2f{0, 0};
        if (std::memcmp(&channel->template as<Vec2f>()[v], &value, sizeof value) != 0)
            return false;
    }
    return true;
}

void MeshGeometryBase::copySplitAttributes(std::uint32_t d, std::uint32_t a, std::uint32_t fanCorner) {
    const std::uint32_t slot = cornerSlot(fanCorner);
    if (rawNormals) {
        const std::uint32_t i = rawNormals->valueIndex(slot);
        if (i != kNoIndex && normals.data)
            normals.as<Vec3f>()[d] = rawNormals->values[i];
    } else {
        if (normals.data)
            normals.as<Vec3f>()[d] = normals.as<Vec3f>()[a];
        if (byteNormals.data)
            byteNormals.as<Vec3b>()[d] = byteNormals.as<Vec3b>()[a];
    }
    if (rawUVs) {
        const std::uint32_t i = rawUVs->valueIndex(slot);
        if (i != kNoIndex && uvs.data)
            uvs.as<Vec2f>()[d] = rawUVs->values[i];
    } else if (uvs.data) {
        uvs.as<Vec2f>()[d] = uvs.as<Vec2f>()[a];
    }
    if (rawUV2s) {
        const std::uint32_t i = rawUV2s->valueIndex(slot);
        if (i != kNoIndex && uv2s.data)
            uv2s.as<Vec2f>()[d] = rawUV2s->values[i];
    } else if (uv2s.data) {
        uv2s.as<Vec2f>()[d] = uv2s.as<Vec2f>()[a];
    }
}

void MeshGeometryBase::addToDuplicateRing(std::uint32_t a, std::uint32_t d) {
    std::int32_t* dup = duplicates.as<std::int32_t>();
    if (!dup)
        return;
    if (dup[a] < 0)
        dup[a] = static_cast<std::int32_t>(a);
    // d is new: no ring holds it yet, so the two rings always splice.
    dup[d] = static_cast<std::int32_t>(d);
    std::swap(dup[a], dup[d]);
}

namespace {

// Whether the confirming visit of v has nothing at all to do: no corners,
// or a fan of one corner with both its edges borders.
bool confirmSkips(const MeshGeometryBase& g, std::uint32_t v, bool directFanSteps) {
    const std::uint32_t first = g.vertexCorner[v];
    return first == kNoIndex || (g.twinOf(first) == kNoIndex && g.twinOf(prevCorner(first)) == kNoIndex &&
                                 !g.vertexFans[v] && directFanSteps);
}

}  // namespace

template <class Real>
bool MeshPreparation<Real>::splitLoneCorners(std::uint32_t a, const Array<std::uint32_t>& listing,
                                             bool noRings) {
    // The split of a's fans one by one, each a single corner listed in the
    // order of `listing`, without putting the further fans into nodes only
    // to take them out again; anything else (a crowded vertex, a corner whose
    // face is not plain, no memory for a copy) lists the fans left and goes
    // the general way from there.
    const std::uint32_t m = listing.count();
    // An empty listing: the cut listed the fans in nodes itself.
    if (m < 2 || crowdedLoneCorners(listing)) {
        listFans(a, listing, 0);
        return splitVertexFans(a, noRings);
    }
    const Position p = mesh_.positions[a];
    // The copies come in one step. Whether a corner moves depends on its
    // face's other two vertices only, and no move changes those (a face
    // with two corners at a stops the split at its first one), so the
    // corners that move are known before any does.
    const std::uint32_t movable = firstStayingLoneCorner(listing, m - 1);
    // What testing them one by one, each listed first in turn, leaves.
    g_.vertexCorner[a] = listing[std::min(movable, m - 2)];
    // Their positions are written with the moves, on the cores: the first
    // touch of a table's fresh pages costs far more than the writes.
    const std::uint32_t copies = movable ? mesh_.addVerticesUnwritten(movable) : kNoIndex;
    struct Placing {
        Position* at;
        Position p;
    } placing{copies != kNoIndex ? mesh_.positions.data() + copies : nullptr, p};
    auto place = [](void* context, std::uint32_t begin, std::uint32_t end) {
        Placing& to = *static_cast<Placing*>(context);
        std::fill(to.at + begin, to.at + end, to.p);
    };
    bool split = false;
    std::uint32_t k = 0;
    const bool plain =
        copies != kNoIndex && moveLoneCornersAtOnce(a, listing, copies, movable, noRings, place, &placing);
    if (plain) {
        k = movable;
        split = true;
    } else if (copies != kNoIndex) {
        place(&placing, 0, movable);
    }
    for (; !plain && k + 1 < m; ++k) {
        const std::uint32_t c = listing[k];
        g_.vertexCorner[a] = c;
        if (copies != kNoIndex ? k == movable : !loneCornerMoves(c))
            break;
        const std::uint32_t d = copies != kNoIndex ? copies + k : mesh_.addVertex();
        if (d == kNoIndex)
            break;
        DECIMORA_ASSERT(loneCornerMoves(c));
        mesh_.positions[d] = p;
        g_.zeroVertexAttributes(d);
        moveLoneCorner(c, d, listing[k + 1]);
        if (!noRings)
            g_.addToDuplicateRing(a, d);
        g_.copySplitAttributes(d, a, c);
        split = true;
    }
    if (k + 1 < m) {
        listFans(a, listing, k);
        return splitVertexFans(a, noRings) || split;
    }
    g_.vertexCorner[a] = listing[m - 1];
    takeRawAttributes(a, g_.vertexCorner[a]);
    restitchSlit(a);
    return split;
}

template <class Real>
bool MeshPreparation<Real>::splitVertexFans(std::uint32_t a, bool noRings) {
    static thread_local Array<std::uint32_t> fan;
    bool split = false;
    // Moving fans detaches and stitches faces around a.
    if (g_.vertexFans[a])
        g_.indexDeferredAround(a, false);
    // Fans that a crowded vertex keeps (no memory for more copies) are not
    // searched fan by fan either; a later pass tries again.
    const bool crowded = g_.vertexFans[a] && g_.hasCrowdedEdge(a);
    if (crowded) {
        split = g_.splitFansApart(a, noRings, [](MeshGeometryBase& g, std::uint32_t from) {
            auto& geometry = static_cast<MeshGeometry<Real>&>(g);
            const Position p = geometry.positions[from];
            const std::uint32_t d = geometry.addVertex();
            if (d != kNoIndex)
                geometry.positions[d] = p;
            return d;
        });
    }
    if (g_.vertexFans[a] && !crowded)
        g_.leaveSingleCornerFansToWalks(a);
    while (g_.vertexFans[a] && !crowded) {
        const std::uint32_t first = g_.vertexCorner[a];
        if (first == kNoIndex)
            break;
        fan.clear();
        g_.walkForward(first, [&](std::uint32_t d) {
            fan.append(d);
            return false;
        });
        const Position p = mesh_.positions[a];
        const std::uint32_t d = mesh_.addVertex();
        if (d == kNoIndex)
            break;
        mesh_.positions[d] = p;
        g_.zeroVertexAttributes(d);
        const bool moved = directFanSteps_ && ((fan.count() == 1 && moveLoneCornerDirectly(first, d)) ||
                                               moveOpenFanDirectly(fan, d));
        for (std::uint32_t j = moved ? 0 : fan.count(); j-- > 0;) {
            const std::uint32_t c = fan[j];
            const std::uint32_t f = faceOfCorner(c);
            g_.detachFace(f);
            g_.moveCorner(c, d, fan.count());
            g_.stitchCorner(4 * f);
            g_.stitchCorner(4 * f + 1);
            g_.stitchCorner(4 * f + 2);
        }
        if (!noRings)
            g_.addToDuplicateRing(a, d);
        g_.copySplitAttributes(d, a, fan[0]);
        split = true;
        // The moved fan must no longer start at a; stop rather than loop.
        if (g_.vertexCorner[a] == first)
            break;
    }
    if (g_.vertexCorner[a] == kNoIndex)
        return split;
    takeRawAttributes(a, g_.vertexCorner[a]);
    restitchSlit(a);
    return split;
}

template <class Real>
bool MeshPreparation<Real>::validateVertexTopology(bool noRings, bool splitAll,
                                                   TwinCandidateIndex* seamIndex) {
    g_.refreshHandles();
    g_.startProgressStage("Validating topology of vertices", kStageValidate,
                          g_.vertexCount ? g_.vertexCount - 1 : 0);
    static thread_local Array<std::uint32_t> cuts, listing, many;
    // The re-stitching pushes and drops further-fan nodes one at a time; a
    // node held through the pass keeps their pool from giving its last page
    // back and setting up a fresh one on each push.
    FanNode* const keeper = new FanNode;
    // A vertex cut whole at its visit leaves the index then: no need to
    // index it at all when nothing comes to it before. The others are
    // indexed only once a step may walk their fans: a pole whose neighbours'
    // cuts are all undone by the re-stitch at once, and which is cut whole
    // at its own visit, never is. Crowded vertices keep their listed
    // corners in the index too: a face detached next to one (its neighbour
    // being split) finds its corner there without a walk of the list; the
    // pass edits a crowded vertex's list directly only at its own visit,
    // where cutWholeFan or splitFansApart leave it to the walks first.
    // Without the direct steps no visit cuts a vertex whole.
    FanIndexSession::LeftToWalks cutWhole = nullptr;
    if (directFanSteps_ && splitAll)
        cutWhole = [](const MeshGeometryBase& g, std::uint32_t v) { return cutWholeOnVisit(g, v, true); };
    else if (directFanSteps_)
        cutWhole = [](const MeshGeometryBase& g, std::uint32_t v) { return cutWholeOnVisit(g, v, false); };
    FanIndexSession fanIndexSession(g_, FanIndexModes{true, false}, cutWhole, true, &many);
    // The copies of a vertex with many corners (a pole's, one per segment)
    // come a vertex at a time, and each time every vertex table and channel
    // would grow anew: where they are many and the tables big, room for them
    // all is taken at once. (A big block that moves to grow is handed back,
    // and on a machine of many cores that costs a flush of every core's
    // address translations. Tables that stay small grow more cheaply in
    // their page runs than they move: the 10,000-copy sphere's preparation
    // took a third longer with its tables reserved.)
    constexpr std::uint32_t kReservedFrom = 65536;
    std::uint32_t mostCorners = 0;
    const std::uint32_t copies = copiesAhead(many, splitAll, mostCorners);
    cuts.reserve(mostCorners);
    // A copy made during the pass whose one corner has both edges borders
    // (a pole's copies) has nothing to cut, split or re-stitch at its visit,
    // and its attributes are those of that corner already: the split that
    // made it gave it them, and only its own split could move the corner.
    const std::uint32_t originalVertices = g_.vertexCount;
    // The corners whose attributes the visits made at once take, per
    // original vertex, and the runs of those visits (first, end). The table
    // is taken once; with touch its pages are written at once, only for
    // their first touch (the values outside the runs are never read).
    Array<std::uint32_t> taken, takenRuns;
    auto reserveTaken = [&](bool touch) {
        if (taken.isEmpty() &&
            (!reservePassTable(taken, originalVertices) ||
             !(touch ? taken.resize(originalVertices, kNoIndex) : taken.resizeUnwritten(originalVertices))))
            taken.release();
    };
    // What a visit's walk round its fans notes: the cuts (in cuts), the
    // corners walked and stitched, the last one, and whether a cut is on an
    // edge back to the vertex.
    std::uint32_t walked = 0, stitched = 0, last = kNoIndex;
    bool toSelf = false;
    auto collectAt = [&](std::uint32_t v, const std::uint8_t* b) {
        return [&, v, b, twin = g_.cornerTwin.data()](std::uint32_t d) {
            const std::uint32_t s = cornerSlot(d);
            ++walked;
            last = d;
            if (twin[s] != kNoIndex) {
                ++stitched;
                if (splitAll || b[s] != 0) {
                    cuts.append(d);
                    toSelf = toSelf || g_.cornerVertex[cornerSlot(nextCorner(d))] == v;
                }
            }
            return false;
        };
    };
    auto collectFirstFan = [&](std::uint32_t v, std::uint32_t first, const std::uint8_t* b) {
        cuts.clear();
        walked = stitched = 0;
        last = first;
        toSelf = false;
        g_.walkForward(first, collectAt(v, b));
    };
    // Whether the walk of v's one fan found it cut whole: every stitched
    // corner goes, none of them on an edge back to v.
    auto cutsWhole = [&](std::uint32_t v, std::uint32_t first, bool& closed) {
        if (!directFanSteps_ || g_.vertexFans[v] || toSelf || stitched != cuts.count())
            return false;
        closed = g_.twinOf(prevCorner(last)) == first;
        return closed ? stitched == walked && stitched >= 2
                      : g_.twinOf(first) == kNoIndex && stitched + 1 == walked && stitched >= 1;
    };
    // The first visit's walk, and its whole cut where it makes one (a pole
    // numbered first), read and write neither the positions nor the
    // channels: while the caller makes them, a helper takes the room of
    // those. (The channels' moves took a third of a millisecond of the
    // pole sphere's preparation.)
    bool collectedAhead = false, cutAhead = false;
    if (copies >= g_.vertexCount / 16 && copies <= kNoIndex - g_.vertexCount &&
        g_.vertexCount + copies > kReservedFrom) {
        const std::uint32_t n = g_.vertexCount + copies;
        g_.vertexCorner.reserve(0, n);
        g_.vertexFans.reserve(0, n);
        const std::uint8_t* b = g_.edgeClasses.as<std::uint8_t>();
        const bool ahead =
            !many.isEmpty() && many[0] == 0 && g_.vertexCorner[0] != kNoIndex && (splitAll || b);
        parallelFor(ahead ? 2 : 1, 1, [&](std::uint32_t piece, std::uint32_t, std::uint32_t) {
            if (piece == (ahead ? 1u : 0u)) {
                mesh_.positions.reserve(0, n);
                g_.vertexChannels.reserveAll(n);
                // The ring of the pole comes next and is tried at once: the
                // first touch of the table that its run fills is taken here
                // too.
                if (ahead && !splitAll)
                    reserveTaken(true);
                return;
            }
            const std::uint32_t first = g_.vertexCorner[0];
            collectFirstFan(0, first, b);
            collectedAhead = true;
            bool closed = false;
            if (cutsWhole(0, first, closed)) {
                g_.indexDeferredAround(0, true);
                cutWholeFan(0, cuts, closed, listing);
                cutAhead = true;
            }
        });
    }
    bool anySplit = false;
    // After this many visits in a row that only took attributes (or kept
    // their cut), the visits that follow are tried at once: long runs of
    // them make up most of the visits of a mesh cut along few seams.
    constexpr std::uint32_t kRunBeforeAtOnce = 4096;
    std::uint32_t run = 0;
    // A long run ended by a visit of another kind goes on after it, or
    // after one of the few visits that follow.
    constexpr std::uint32_t kTriesAfterRun = 8;
    std::uint32_t againAt = kNoIndex, tries = 0;
    // What follows v's whole cut: the ring round a pole of many corners,
    // where it comes next, is tried at once from the start; v's lone corners
    // go to copies.
    auto afterWholeCut = [&](std::uint32_t v) {
        if (cuts.count() >= kRunBeforeAtOnce) {
            againAt = v + 1;
            tries = kTriesAfterRun;
        }
        if (splitLoneCorners(v, listing, noRings))
            anySplit = true;
    };
    for (std::uint32_t i = 0; i < g_.vertexCount; ++i) {
        if ((i & ProgressRecord::StrideMask) == 0)
            g_.publishProgress(i, g_.vertexCount - 1);
        // Vertex 0 cut whole beside the reservation above.
        if (i == 0 && cutAhead) {
            afterWholeCut(0);
            continue;
        }
        if ((run >= kRunBeforeAtOnce || i == againAt) && i < originalVertices && !splitAll) {
            run = 0;
            reserveTaken(false);
            const std::uint32_t next = takenRuns.reserve(takenRuns.count() + 2)
                                           ? visitAttributeRunAtOnce(i, originalVertices, taken)
                                           : i;
            if (next > i) {
                takenRuns.append(i);
                takenRuns.append(next);
                againAt = next - i >= kRunBeforeAtOnce ? next + 1 : kNoIndex;
                tries = kTriesAfterRun;
                g_.publishProgress(next, g_.vertexCount - 1);
                i = next - 1;
                continue;
            }
            if (i == againAt && tries > 0) {
                --tries;
                ++againAt;
            }
        }
        const std::uint32_t first = g_.vertexCorner[i];
        if (first == kNoIndex || (i >= originalVertices && directFanSteps_ && !g_.vertexFans[i] &&
                                  g_.twinOf(first) == kNoIndex && g_.twinOf(prevCorner(first)) == kNoIndex))
            continue;
        const std::uint8_t* b = g_.edgeClasses.as<std::uint8_t>();
        if (splitAll || b) {
            if (i != 0 || !collectedAhead)
                collectFirstFan(i, first, b);
            const std::uint32_t* twin = g_.cornerTwin.data();
            // One cut in a closed fan makes a slit that the re-stitch below
            // would close again at once.
            const bool oneFan = !g_.vertexFans[i];
            if (directFanSteps_ && oneFan && cuts.count() == 1 && stitched == walked &&
                twin[cornerSlot(prevCorner(last))] == first && keepRestitchedCut(cuts[0])) {
                ++run;
                continue;
            }
            run = oneFan && cuts.isEmpty() ? run + 1 : 0;
            bool closed = false;
            if (cutsWhole(i, first, closed)) {
                g_.indexDeferredAround(i, true);
                cutWholeFan(i, cuts, closed, listing);
                afterWholeCut(i);
                continue;
            }
            for (const FanNode* node = g_.vertexFans[i]; node; node = node->next)
                g_.walkForward(node->corner, collectAt(i, b));
            if (!cuts.isEmpty())
                g_.indexDeferredAround(i, false);
            std::uint32_t* twins = g_.cornerTwin.data();
            for (std::uint32_t j = cuts.count(); j-- > 0;) {
                const std::uint32_t d = cuts[j];
                const std::uint32_t t = twins[cornerSlot(d)];
                if (t == kNoIndex)
                    continue;
                twins[cornerSlot(d)] = kNoIndex;
                twins[cornerSlot(t)] = kNoIndex;
                g_.noteCut(d, t);
                g_.flags &= g_.KeptByEdits;
                g_.addFanStart(g_.vertexOf(d), d);
                g_.addFanStart(g_.vertexOf(t), t);
            }
        }
        if (splitVertexFans(i, noRings))
            anySplit = true;
    }
    // Every pass after the first only confirms on sound input; the cap keeps
    // contrived input from alternating between re-stitching and splitting.
    // A fan of one corner with both its edges borders (each copy of a pole)
    // has nothing to split or re-stitch, and its attributes are already
    // those of its corner: a vertex's corners change only at its own split,
    // which gives a copy the attributes of the corner it lists. The first
    // search on the cores takes the attributes of the runs made at once;
    // nothing reads them before.
    bool seamIndexBuilt = false, runsTaken = takenRuns.isEmpty();
    for (std::uint32_t pass = 0; anySplit && pass < 32; ++pass) {
        anySplit = false;
        std::uint32_t i = confirmVerticesAtOnce(seamIndex, seamIndexBuilt, taken, takenRuns, runsTaken);
        if (!runsTaken) {
            takeAttributesOfRuns(taken, takenRuns);
            runsTaken = true;
        }
        for (; i < g_.vertexCount; ++i) {
            if ((i & ProgressRecord::StrideMask) == 0)
                g_.publishProgress(i, g_.vertexCount - 1);
            if (confirmSkips(g_, i, directFanSteps_))
                continue;
            if (splitVertexFans(i, noRings))
                anySplit = true;
        }
    }
    if (!runsTaken)
        takeAttributesOfRuns(taken, takenRuns);
    fanIndexSession.end();
    delete keeper;
    return seamIndexBuilt;
}

template <class Real>
std::uint32_t MeshPreparation<Real>::copiesAhead(const Array<std::uint32_t>& vertices, bool splitAll,
                                                 std::uint32_t& mostCorners) const {
    // Each cut adds at most one fan to its vertex, and the split makes a copy
    // of every fan but one.
    const std::uint8_t* b = g_.edgeClasses.as<std::uint8_t>();
    const std::uint32_t* twin = g_.cornerTwin.data();
    std::uint64_t copies = 0;
    mostCorners = 0;
    for (const std::uint32_t v : vertices) {
        if (v >= g_.vertexCount || g_.vertexCorner[v] == kNoIndex)
            continue;
        std::uint32_t corners = 0, fans = 1, cut = 0;
        auto count = [&](std::uint32_t d) {
            const std::uint32_t s = cornerSlot(d);
            ++corners;
            cut += twin[s] != kNoIndex && (splitAll || (b && b[s] != 0));
            return false;
        };
        g_.walkForward(g_.vertexCorner[v], count);
        for (const FanNode* node = g_.vertexFans[v]; node; node = node->next, ++fans)
            g_.walkForward(node->corner, count);
        copies += std::min<std::uint64_t>(corners, std::uint64_t(fans) + cut) - 1;
        mostCorners = std::max(mostCorners, corners);
    }
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(copies, kNoIndex));
}

template <class Real>
std::uint32_t MeshPreparation<Real>::confirmVerticesAtOnce(TwinCandidateIndex* seamIndex,
                                                           bool& seamIndexBuilt,
                                                           const Array<std::uint32_t>& taken,
                                                           const Array<std::uint32_t>& runs,
                                                           bool& runsTaken) {
    // On sound input every confirming visit only takes the vertex's
    // attributes again (splitVertexFans without fans to move and without a
    // slit), and finds them there already. A visit that writes the values
    // that are there changes nothing, so the visits before the first vertex
    // whose visit would write anything else, or do more, are left out; the
    // search for it only reads. (Writing the values again on the cores, a
    // loop of its own after the search, took longer than the search: the
    // helpers were not back from it yet, and threads were started anew.)
    constexpr std::uint32_t kGrain = 8192;
    const std::uint32_t n = g_.vertexCount;
    seamIndexBuilt = false;
    if (parallelWorkers(n, kGrain) < 2)
        return 0;
    // The attributes that the runs of visits made at once left to take are
    // taken piece by piece before the piece's search, which reads them: a
    // vertex that took them from its listed corner holds them.
    const bool take = !runsTaken && !runs.isEmpty();
    auto takenFromListed = [&](std::uint32_t v) {
        if (!take || v >= runs.last())
            return false;
        // The runs are ranges [first, end) in increasing order.
        const std::uint32_t above =
            static_cast<std::uint32_t>(std::upper_bound(runs.begin(), runs.end(), v) - runs.begin());
        return above % 2 == 1 && taken[v] == g_.vertexCorner[v];
    };
    auto passes = [&](std::uint32_t v) {
        return confirmSkips(g_, v, directFanSteps_) ||
               (!g_.vertexFans[v] && slitArriving(v) == kNoIndex &&
                (takenFromListed(v) || holdsRawAttributes(v, g_.vertexCorner[v])));
    };
    auto each = [&](std::uint32_t begin, std::uint32_t end) {
        if (take)
            takeAttributesInRuns(taken, runs, begin, end);
    };
    runsTaken = true;
    std::uint32_t k = n;
    if (seamIndex && n <= kNoIndex - kGrain) {
        // The seam index reads the tables that the search reads, and nothing
        // writes them meanwhile: it is built beside the search, and kept
        // where no visit is left that could change them.
        bool built = false;
        k = firstFailingBuildingIndex(g_, *seamIndex, built, n, kGrain, passes, each);
        if (built && k == n)
            seamIndexBuilt = true;
        else if (built)
            seamIndex->release();
    } else {
        k = firstFailingAfter(n, kGrain, passes, each);
    }
    g_.publishProgress(k, n - 1);
    return k;
}

template <class Real>
void MeshPreparation<Real>::run(bool preventUVFoldovers) {
    g_.refreshHandles();
    if (g_.duplicates.bound())
        return;
    g_.buildEdgeClasses(preventUVFoldovers);
    if (g_.rawNormals && !g_.normals.bound())
        g_.vertexChannels.createDefaulted<Vec3f>(g_.normals, kTagNormals, Vec3f{0, 0, 0});
    if (g_.rawUVs && !g_.uvs.bound())
        g_.vertexChannels.createDefaulted<Vec2f>(g_.uvs, kTagUVs, Vec2f{0, 0});
    if (g_.rawUV2s && !g_.uv2s.bound())
        g_.vertexChannels.createDefaulted<Vec2f>(g_.uv2s, kTagUV2s, Vec2f{0, 0});
    if (!g_.vertexFeatures.bound())
        g_.vertexChannels.createDefaulted<std::uint8_t>(g_.vertexFeatures, kTagVertexFeatures, 0);
    if (!g_.vertexChannels.create<std::int32_t>(g_.duplicates, kTagDuplicates))
        return;
    // The topology pass may build the seam index beside its last confirming
    // search.
    const bool seamIndexBuilt = validateVertexTopology(false, false, &seamIndex_);
    g_.classifyAllVertexSeams(preventUVFoldovers, seamIndexBuilt ? &seamIndex_ : nullptr);
    seamIndex_.release();
    g_.dropRawTablesAndGroups();
    if (g_.edgeClasses.bound())
        g_.cornerChannels.remove(g_.edgeClasses, kTagEdgeClasses);
    g_.flags &= ~std::uint32_t(g_.EdgeClassesValid);
}

// The members defined here, for both coordinate types.
#define DECIMORA_PREPARATION_PASS(Real)                                                              \
    template bool MeshPreparation<Real>::holdsRawAttributes(std::uint32_t v, std::uint32_t c) const; \
    template bool MeshPreparation<Real>::splitLoneCorners(                                           \
        std::uint32_t a, const Array<std::uint32_t>& listing, bool noRings);                         \
    template bool MeshPreparation<Real>::splitVertexFans(std::uint32_t a, bool noRings);             \
    template bool MeshPreparation<Real>::validateVertexTopology(bool noRings, bool splitAll,         \
                                                                TwinCandidateIndex* seamIndex);      \
    template std::uint32_t MeshPreparation<Real>::confirmVerticesAtOnce(                             \
        TwinCandidateIndex* seamIndex, bool& seamIndexBuilt, const Array<std::uint32_t>& taken,      \
        const Array<std::uint32_t>& runs, bool& runsTaken);                                          \
    template std::uint32_t MeshPreparation<Real>::copiesAhead(                                       \
        const Array<std::uint32_t>& vertices, bool splitAll, std::uint32_t& mostCorners) const;      \
    template void MeshPreparation<Real>::run(bool preventUVFoldovers);                               \
    template void MeshPreparation<Real>::takeRawAttributes(std::uint32_t v, std::uint32_t c);
DECIMORA_PREPARATION_PASS(float)
DECIMORA_PREPARATION_PASS(double)
#undef DECIMORA_PREPARATION_PASS

template <class Real>
void MeshGeometry<Real>::prepare(bool preventUVFoldovers) {
    MeshPreparation<Real>(*this).run(preventUVFoldovers);
}

template void MeshGeometry<float>::prepare(bool);
template void MeshGeometry<double>::prepare(bool);
