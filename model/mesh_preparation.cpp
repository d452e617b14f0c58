// Preparation of a raw mesh: edge classes from the attribute tables, edges
// cut along seams, vertices split so that each has one fan, the copies of one
// position linked in '#Dup' rings, and the seam bits of border vertices.
// Also the matching of duplicates across a seam (twin candidates, seam rings).
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <mutex>
#include <tuple>

#include "model/fan_index.h"
#include "model/mesh_geometry.h"
#include "model/mesh_tags.h"
#include "runtime/parallel_work.h"
#include "runtime/progress_record.h"

namespace {

constexpr std::uint8_t kBorder = 0x01;
constexpr std::uint8_t kNormalSeam = 0x02;
constexpr std::uint8_t kUVSeam = 0x04;
constexpr std::uint8_t kFaceSetBorder = 0x08;
constexpr std::uint8_t kGroupsDiffer = 0x10;
constexpr std::uint8_t kHardGroups = 0x20;

constexpr Tag kStageValidate = makeTag("MVC1");
const char* const kStepFormat = "%s: %u of %u done";

bool sameVec(const Vec3f& a, const Vec3f& b) {
    return a.x == b.x && a.y == b.y && a.z == b.z;
}
bool sameVec(const Vec2f& a, const Vec2f& b) {
    return a.x == b.x && a.y == b.y;
}

// Smoothing-group class of an edge between faces of groups A and B.
std::uint8_t groupClass(std::uint32_t A, std::uint32_t B) {
    if ((A & B) != 0 || (A == 0 && B == 0))
        return A != B ? kGroupsDiffer : 0;
    return kHardGroups;
}

bool contains(const Array<std::uint32_t>& list, std::uint32_t v) {
    for (const std::uint32_t x : list) {
        if (x == v)
            return true;
    }
    return false;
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

bool MeshGeometryBase::isPrepared() {
    if (!duplicates.bound())
        vertexChannels.bind(duplicates, kTagDuplicates);
    return duplicates.bound();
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

void MeshGeometryBase::takeRawAttributes(std::uint32_t v, std::uint32_t c) {
    const std::uint32_t slot = cornerSlot(c);
    if (rawNormals && normals.data) {
        const std::uint32_t i = rawNormals->valueIndex(slot);
        normals.as<Vec3f>()[v] = i != kNoIndex ? rawNormals->values[i] : Vec3f{0, 0, 0};
    }
    if (rawUVs && uvs.data) {
        const std::uint32_t i = rawUVs->valueIndex(slot);
        uvs.as<Vec2f>()[v] = i != kNoIndex ? rawUVs->values[i] : Vec2f{0, 0};
    }
    if (rawUV2s && uv2s.data) {
        const std::uint32_t i = rawUV2s->valueIndex(slot);
        uv2s.as<Vec2f>()[v] = i != kNoIndex ? rawUV2s->values[i] : Vec2f{0, 0};
    }
}

bool MeshGeometryBase::holdsRawAttributes(std::uint32_t v, std::uint32_t c) const {
    // Bit for bit, as takeRawAttributes would copy them.
    const std::uint32_t slot = cornerSlot(c);
    if (rawNormals && normals.data) {
        const std::uint32_t i = rawNormals->valueIndex(slot);
        const Vec3f value = i != kNoIndex ? rawNormals->values[i] : Vec3f{0, 0, 0};
        if (std::memcmp(&normals.as<Vec3f>()[v], &value, sizeof value) != 0)
            return false;
    }
    for (const auto& [raw, channel] : {std::pair{rawUVs, &uvs}, std::pair{rawUV2s, &uv2s}}) {
        if (!raw || !channel->data)
            continue;
        const std::uint32_t i = raw->valueIndex(slot);
        const Vec2f value = i != kNoIndex ? raw->values[i] : Vec2f{0, 0};
        if (std::memcmp(&channel->as<Vec2f>()[v], &value, sizeof value) != 0)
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

// slitArriving for v's listed corner `first`, open.
inline std::uint32_t slitArrivingAt(const MeshGeometryBase& g, std::uint32_t first) {
    // The last corner of the open fan: its arriving edge is the other border.
    std::uint32_t last = first;
    for (std::uint32_t steps = 0;; ++steps) {
        const std::uint32_t next = g.twinOf(prevCorner(last));
        if (next == kNoIndex)
            break;
        if (next == first || steps > g.faceSlotCount)
            return kNoIndex;
        last = next;
    }
    const std::uint32_t arriving = prevCorner(last);
    return g.vertexOf(nextCorner(first)) == g.vertexOf(arriving) &&
                   faceOfCorner(first) != faceOfCorner(arriving)
               ? arriving
               : kNoIndex;
}

}  // namespace

std::uint32_t MeshGeometryBase::slitArriving(std::uint32_t v) const {
    const std::uint32_t first = vertexCorner[v];
    return first != kNoIndex && twinOf(first) == kNoIndex ? slitArrivingAt(*this, first) : kNoIndex;
}

void MeshGeometryBase::restitchSlit(std::uint32_t v) {
    const std::uint32_t first = vertexCorner[v];
    if (first == kNoIndex || twinOf(first) != kNoIndex)
        return;
    const std::uint32_t arriving = slitArrivingAt(*this, first);
    if (arriving == kNoIndex)
        return;
    const std::uint32_t f1 = faceOfCorner(first);
    const std::uint32_t f2 = faceOfCorner(arriving);
    if (directFanSteps && restitchSlitDirectly(first, arriving))
        return;
    indexDeferredAround(v, false);
    for (const std::uint32_t f : {f1, f2}) {
        detachFace(f);
        stitchCorner(4 * f);
        stitchCorner(4 * f + 1);
        stitchCorner(4 * f + 2);
    }
}

void MeshGeometryBase::relistSingleFan(std::uint32_t v, std::uint32_t c) {
    std::uint32_t& first = vertexCorner[v];
    if (first == c)
        return;
    if (!FanIndex::keepsAny(fanIndex) && !fanWatch) {
        first = c;
        return;
    }
    noteUnlisted(v, first, nullptr, nullptr);
    first = c;
    noteListed(v, c, nullptr);
}

namespace {

// Whether w's fan, walked from its listed corner, closes within a bounded
// number of steps and holds corner c.
bool closedShortFanHolds(const MeshGeometryBase& g, std::uint32_t w, std::uint32_t c) {
    constexpr std::uint32_t kMaxSteps = 256;
    const std::uint32_t start = g.vertexCorner[w];
    if (start == kNoIndex)
        return false;
    const std::uint32_t* twin = g.cornerTwin.data();
    bool holds = false;
    std::uint32_t d = start;
    for (std::uint32_t steps = 0; steps < kMaxSteps; ++steps) {
        holds = holds || d == c;
        d = twin[cornerSlot(prevCorner(d))];
        if (d == kNoIndex)
            return false;
        if (d == start)
            return holds;
    }
    return false;
}

// Whether the open fan that starts at s, walked within a bounded number of
// steps, ends at corner c.
bool openFanEndsAt(const MeshGeometryBase& g, std::uint32_t s, std::uint32_t c) {
    constexpr std::uint32_t kMaxSteps = 256;
    const std::uint32_t* twin = g.cornerTwin.data();
    std::uint32_t d = s;
    for (std::uint32_t steps = 0; steps < kMaxSteps; ++steps) {
        const std::uint32_t next = twin[cornerSlot(prevCorner(d))];
        if (next == kNoIndex)
            return d == c;
        if (next == s)
            return false;
        d = next;
    }
    return false;
}

}  // namespace

bool MeshGeometryBase::slitFacesArePlain(std::uint32_t d, std::uint32_t t) const {
    // Face f1 of d is (v, x, y), face f2 of t is (x, v, y2): four vertices,
    // y and y2 with one closed fan each that holds the face, the faces'
    // other edges stitched.
    const std::uint32_t g = nextCorner(d), h = prevCorner(d);
    const std::uint32_t e = nextCorner(t), z = prevCorner(t);
    const std::uint32_t v = vertexOf(d), x = vertexOf(t), y = vertexOf(h), y2 = vertexOf(z);
    if (vertexOf(e) != v || vertexOf(g) != x || v == x || y == v || y == x || y2 == v || y2 == x || y == y2)
        return false;
    if (vertexFans[y] || vertexFans[y2])
        return false;
    const std::uint32_t tg = twinOf(g), th = twinOf(h), te = twinOf(e), tz = twinOf(z);
    if (tg == kNoIndex || th == kNoIndex || te == kNoIndex || tz == kNoIndex)
        return false;
    return closedShortFanHolds(*this, y, tg) && closedShortFanHolds(*this, y2, te);
}

inline void MeshGeometryBase::relistRestitchedFaces(std::uint32_t d, std::uint32_t t, bool keepX) {
    const std::uint32_t x = vertexOf(t);
    // Where nothing follows the lists, the listings are set straight,
    // through locals (the kept cuts of a long run come one after another).
    const bool untold = !FanIndex::keepsAny(fanIndex) && !fanWatch;
    const std::uint32_t* vertex = cornerVertex.data();
    const std::uint32_t* twin = cornerTwin.data();
    std::uint32_t* listedAt = vertexCorner.data();
    for (const std::uint32_t f : {faceOfCorner(d), faceOfCorner(t)}) {
        const std::uint32_t listed[3] = {twin[3 * f + 2], 4 * f + 1, 4 * f + 2};
        for (std::uint32_t k = 0; k < 3; ++k) {
            const std::uint32_t w = vertex[3 * f + k];
            if (w == x && keepX)
                continue;
            if (untold)
                listedAt[w] = listed[k];
            else
                relistSingleFan(w, listed[k]);
        }
    }
}

bool MeshGeometryBase::restitchSlitDirectly(std::uint32_t d, std::uint32_t t) {
    // The slit at v runs from d (edge v -> x, a border) round to next(t)
    // (arriving edge x -> v, the same border the other way). Face f1 of d is
    // (v, x, y), face f2 of t is (x, v, y2). Where v, x, y and y2 are four
    // vertices, v, y and y2 have one fan each (v's open only here, y's and
    // y2's closed), the faces' other edges are stitched, and x either has
    // one fan listed at t (open only here) or one more listed fan before t
    // (the start of a fan that ends at the slit and is open elsewhere, whose
    // edge leads to neither v nor y2), detaching and stitching each face in
    // turn gives back every twin it took. Each face with corners c0, c1, c2
    // (in slot order) leaves vertex(c0) listed at twin(c2) and vertex(c1),
    // vertex(c2) at c1 and c2, f2's last; but x, when it had the other fan,
    // keeps it listed first and loses the entry of t.
    const std::uint32_t v = vertexOf(d), x = vertexOf(t), y2 = vertexOf(prevCorner(t));
    if (!slitFacesArePlain(d, t) || vertexCorner[v] != d || vertexFans[v])
        return false;
    FanNode* const other = vertexFans[x];
    const std::uint32_t s = vertexCorner[x];
    if (other) {
        if (other->corner != t || other->next || s == t || s == kNoIndex || twinOf(s) != kNoIndex)
            return false;
        const std::uint32_t beyond = vertexOf(nextCorner(s));
        if (beyond == v || beyond == y2)
            return false;
        // The fan started at s must be the one that ends at the slit (at
        // f1's corner of x): where t's fan ends there instead, the re-stitch
        // closes that fan and leaves s's as it is.
        if (!openFanEndsAt(*this, s, nextCorner(d)))
            return false;
    } else if (s != t) {
        return false;
    }
    flags &= KeptByEdits;
    std::uint32_t* twin = cornerTwin.data();
    twin[cornerSlot(d)] = t;
    twin[cornerSlot(t)] = d;
    noteLinked(d, t);
    if (other)
        dropFanEntry(x, FanEntry{other, nullptr});
    relistRestitchedFaces(d, t, other != nullptr);
    return true;
}

inline bool MeshGeometryBase::restitchedCutKeptAtFarEnd(std::uint32_t d, bool& openAtX) const {
    const std::uint32_t t = twinOf(d);
    const std::uint32_t s = vertexCorner[vertexOf(t)];
    if (s == kNoIndex)
        return false;
    openAtX = twinOf(s) == kNoIndex;
    if (openAtX) {
        const std::uint32_t beyond = vertexOf(nextCorner(s));
        if (beyond == vertexOf(d) || beyond == vertexOf(prevCorner(t)))
            return false;
    }
    return true;
}

bool MeshGeometryBase::restitchedCutKept(std::uint32_t d, bool& openAtX) const {
    const std::uint32_t t = twinOf(d);
    if (t == kNoIndex)
        return false;
    const std::uint32_t v = vertexOf(d), x = vertexOf(t);
    if (vertexFans[v] || fanIndexed(v) || vertexFans[x] || !slitFacesArePlain(d, t))
        return false;
    return restitchedCutKeptAtFarEnd(d, openAtX);
}

bool MeshGeometryBase::keepRestitchedCut(std::uint32_t d) {
    // The one cut of v, whose only fan is closed, would open it into a slit
    // from d (v -> x) round to next(t) (x -> v), t = twin(d); with the faces
    // plain, the re-stitch would give the twins back at once
    // (restitchSlitDirectly). So the edge stays stitched and the fans are
    // listed as cut and re-stitch leave them: the cut lists d at v; at x it
    // lists t when x had one closed fan, or adds t's node to x's one open fan
    // (its start s leading to neither v nor y2), which the re-stitch drops.
    bool openAtX = false;
    if (!restitchedCutKept(d, openAtX))
        return false;
    const std::uint32_t v = vertexOf(d), t = twinOf(d);
    flags &= KeptByEdits;
    // Where nothing follows the lists, the faces' relisting below sets v's
    // listing anyway (v is in both faces).
    if (FanIndex::keepsAny(fanIndex) || fanWatch)
        relistSingleFan(v, d);
    takeRawAttributes(v, d);
    relistRestitchedFaces(d, t, openAtX);
    return true;
}

void MeshGeometryBase::cutWholeFan(std::uint32_t v, const Array<std::uint32_t>& cuts, bool closed,
                                   Array<std::uint32_t>& listing) {
    // Cut one by one, every corner of v would go through addFanStart, which
    // (v's list holding only corners whose edges are cut by then) never
    // purges anything and lists each as a new node; the index need not
    // follow that, as the split leaves fans of one corner to the walks.
    abandonFanIndex(v);
    std::uint32_t* twins = cornerTwin.data();
    flags &= KeptByEdits;
    // With nothing kept in the index and no watch on the lists, a far end
    // with one listed fan only needs that listing set; the rest goes through
    // addFanStart.
    const bool plain = !FanIndex::keepsAny(fanIndex) && !fanWatch;
    for (std::uint32_t j = cuts.count(); j-- > 0;) {
        const std::uint32_t d = cuts[j];
        const std::uint32_t t = twins[cornerSlot(d)];
        twins[cornerSlot(d)] = kNoIndex;
        twins[cornerSlot(t)] = kNoIndex;
        const std::uint32_t w = vertexOf(t);
        if (plain && !vertexFans[w]) {
            std::uint32_t& first = vertexCorner[w];
            if (first == t)
                continue;
            if (first == kNoIndex || (twins[cornerSlot(first)] != kNoIndex && backwardMeetsBorder(first))) {
                first = t;
                continue;
            }
        }
        if (!plain)
            noteCut(d, t);
        addFanStart(w, t);
    }
    // v's list as the cuts one by one leave it: a closed fan lists its last
    // corner first, then (each cut pushing a node at the head) the others in
    // walk order; an open fan keeps its start first.
    listing.clear();
    const std::uint32_t n = cuts.count();
    const std::uint32_t nodes = closed ? n - 1 : n;
    if (!listing.reserve(nodes + 1)) {
        if (closed)
            vertexCorner[v] = cuts[n - 1];
        for (std::uint32_t j = nodes; j-- > 0;)
            pushFanNode(v, cuts[j]);
        return;
    }
    listing.append(closed ? cuts[n - 1] : vertexCorner[v]);
    for (std::uint32_t j = 0; j < nodes; ++j)
        listing.append(cuts[j]);
}

bool MeshGeometryBase::cutWholeOnVisit(std::uint32_t v, bool splitAll) const {
    // The conditions under which validateVertexTopology's visit of v goes
    // to cutWholeFan, read before the pass: with every neighbour later in
    // the order, nothing changes v's fans before then.
    const std::uint8_t* b = edgeClasses.as<std::uint8_t>();
    const std::uint32_t first = v < vertexCount ? vertexCorner[v] : kNoIndex;
    if (!directFanSteps || (!splitAll && !b) || first == kNoIndex || vertexFans[v])
        return false;
    const std::uint32_t* twin = cornerTwin.data();
    std::uint32_t walked = 0, stitched = 0, last = first;
    const bool stopped = walkForward(first, [&](std::uint32_t d) {
        const std::uint32_t s = cornerSlot(d);
        ++walked;
        last = d;
        if (vertexOf(nextCorner(d)) <= v || vertexOf(prevCorner(d)) <= v)
            return true;
        if (twin[s] == kNoIndex)
            return false;
        ++stitched;
        return !splitAll && b[s] == 0;
    }) != kNoIndex;
    if (stopped)
        return false;
    const bool closed = twin[cornerSlot(prevCorner(last))] == first;
    return closed ? stitched == walked && stitched >= 2
                  : twin[cornerSlot(first)] == kNoIndex && stitched + 1 == walked && stitched >= 1;
}

void MeshGeometryBase::listFans(std::uint32_t v, const Array<std::uint32_t>& listing, std::uint32_t from) {
    if (from >= listing.count())
        return;
    vertexCorner[v] = listing[from];
    for (std::uint32_t j = listing.count(); j-- > from + 1;)
        pushFanNode(v, listing[j]);
}

namespace {

// Whether the far ends of the listed corners (in listing order) fall into a
// few strictly rising, or strictly falling, runs whose ranges do not overlap:
// then no end comes twice. The ends of a pole's corners come round it in
// order, so this spares the sort of the full test.
bool endsInDisjointRuns(const MeshGeometryBase& g, const Array<std::uint32_t>& listing, bool rising) {
    constexpr std::uint32_t kMaxRuns = 4;
    std::uint32_t low[kMaxRuns], high[kMaxRuns];
    std::uint32_t runs = 0, previous = 0;
    for (std::uint32_t j = 0; j < listing.count(); ++j) {
        const std::uint32_t end = g.vertexOf(nextCorner(listing[j]));
        if (j == 0 || (rising ? end <= previous : end >= previous)) {
            if (runs == kMaxRuns)
                return false;
            low[runs] = high[runs] = end;
            ++runs;
        } else if (rising) {
            high[runs - 1] = end;
        } else {
            low[runs - 1] = end;
        }
        previous = end;
    }
    for (std::uint32_t i = 0; i < runs; ++i) {
        for (std::uint32_t k = i + 1; k < runs; ++k) {
            if (low[i] <= high[k] && low[k] <= high[i])
                return false;
        }
    }
    return true;
}

}  // namespace

bool MeshGeometryBase::crowdedLoneCorners(const Array<std::uint32_t>& listing) const {
    if (listing.count() <= kCrowdedEdgeCorners)
        return false;
    if (endsInDisjointRuns(*this, listing, true) || endsInDisjointRuns(*this, listing, false))
        return false;
    static thread_local Array<std::uint32_t> ends;
    ends.clear();
    if (!ends.reserve(listing.count()))
        return true;
    for (const std::uint32_t d : listing)
        ends.append(vertexOf(nextCorner(d)));
    return endRepeatsPastCrowding(ends);
}

bool MeshGeometryBase::loneCornerMoves(std::uint32_t c) const {
    return vertexCorner[vertexOf(c)] == c && loneCornerWouldMove(c);
}

bool MeshGeometryBase::loneCornerWouldMove(std::uint32_t c) const {
    // c at a is a fan of its own in face (a, p, q), listed first at a; the
    // edge p -> q is stitched to r, p and q have one fan each, q's listed at
    // prev(c) (the start of its fan, open at q -> a). Detaching the face
    // hands q's fan to r and unlists c; stitching it again (in any corner
    // order) links p -> q back to r, leaves p's and q's lists as they were
    // and lists c first at the new copy.
    const std::uint32_t a = vertexOf(c), c1 = nextCorner(c), c2 = prevCorner(c);
    const std::uint32_t p = vertexOf(c1), q = vertexOf(c2);
    if (fanIndexed(a) || p == q || p == a || q == a || twinOf(c) != kNoIndex || twinOf(c2) != kNoIndex ||
        twinOf(c1) == kNoIndex)
        return false;
    return !vertexFans[p] && !vertexFans[q] && vertexCorner[q] == c2 && vertexCorner[p] != c1 &&
           vertexCorner[p] != kNoIndex;
}

namespace {

// Pieces of a pole's lone corners that go to the cores.
constexpr std::uint32_t kLoneCornerGrain = 4096;

// The threads of a search through light tests (a pole's lone corners, a run
// of visits tried at once): of seven helpers woken, the last ones came after
// its pieces were gone, and each wake-up (about 15 us here) came before the
// caller's own first piece.
// The calling thread's own share, where smaller, stays.
std::uint32_t lightTestThreads() {
    constexpr std::uint32_t kLightTestThreads = 4;
    return std::min(kLightTestThreads, parallelWorkers(kNoIndex, 1));
}

// One piece of a search on the cores: lowers first to the piece's first k
// that fails passes(k), stopping there or once past a failure found already.
template <class Passes>
void lowerToFirstFailure(std::uint32_t begin, std::uint32_t end, std::atomic<std::uint32_t>& first,
                         Passes& passes) {
    for (std::uint32_t k = begin; k < end && k < first.load(std::memory_order_relaxed); ++k) {
        if (passes(k))
            continue;
        std::uint32_t seen = first.load(std::memory_order_relaxed);
        while (k < seen && !first.compare_exchange_weak(seen, k, std::memory_order_relaxed)) {
        }
        return;
    }
}

// The least k < n that fails passes(k), n when none does, searched on the
// cores: each piece stops at its first failure, or early once past a
// failure found already, so the least one is always seen and the answer is
// the one-by-one search's. each(begin, end) runs on every piece's range
// before its search.
template <class Passes, class Each>
std::uint32_t firstFailingAfter(std::uint32_t n, std::uint32_t grain, Passes passes, Each each) {
    std::atomic<std::uint32_t> first{n};
    parallelFor(n, grain, [&](std::uint32_t begin, std::uint32_t end, std::uint32_t) {
        each(begin, end);
        lowerToFirstFailure(begin, end, first, passes);
    });
    return first.load(std::memory_order_relaxed);
}

template <class Passes>
std::uint32_t firstFailing(std::uint32_t n, std::uint32_t grain, Passes passes) {
    return firstFailingAfter(n, grain, passes, [](std::uint32_t, std::uint32_t) {});
}

// The same search with the seam index built beside it: the caller numbers
// the rings, a first piece of its own, while the helpers search, each search
// piece writing the members of its vertices in no ring first. Then the
// rings' entries, task by task, go to the caller and to every helper that
// ends a search piece after the numbering; the caller takes whatever tasks
// are left, and nobody waits. The index reads what passes and each read, and
// nothing that each writes. built: whether the index came out whole; it is
// released otherwise.
template <class Passes, class Each>
std::uint32_t firstFailingBuildingIndex(const MeshGeometryBase& g, TwinCandidateIndex& index, bool& built,
                                        std::uint32_t n, std::uint32_t grain, Passes passes, Each each) {
    built = index.begin(g);
    if (!built)
        return firstFailingAfter(n, grain, passes, each);
    constexpr std::uint32_t kTasks = TwinCandidateIndex::kEntryTasks;
    const std::uint32_t searches = (n + grain - 1) / grain;
    std::atomic<std::uint32_t> first{n};
    std::atomic<bool> numbered{false}, failed{false};
    std::atomic<std::uint32_t> nextTask{0};
    auto takeTasks = [&] {
        for (std::uint32_t task = nextTask.fetch_add(1, std::memory_order_relaxed); task < kTasks;
             task = nextTask.fetch_add(1, std::memory_order_relaxed)) {
            if (!index.ringEntries(g, task))
                failed.store(true, std::memory_order_relaxed);
        }
    };
    parallelFor(1 + searches, 1, [&](std::uint32_t piece, std::uint32_t, std::uint32_t) {
        if (piece == 0) {
            if (!index.numberRings(g)) {
                failed.store(true, std::memory_order_relaxed);
                return;
            }
            numbered.store(true, std::memory_order_release);
            takeTasks();
            return;
        }
        const std::uint32_t begin = (piece - 1) * grain, end = std::min(n, begin + grain);
        index.loneMembers(g, begin, end);
        each(begin, end);
        lowerToFirstFailure(begin, end, first, passes);
        if (numbered.load(std::memory_order_acquire))
            takeTasks();
    });
    if (failed.load(std::memory_order_relaxed)) {
        index.release();
        built = false;
    }
    return first.load(std::memory_order_relaxed);
}

// Whether the confirming visit of v has nothing at all to do: no corners,
// or a fan of one corner with both its edges borders.
bool confirmSkips(const MeshGeometryBase& g, std::uint32_t v) {
    const std::uint32_t first = g.vertexCorner[v];
    return first == kNoIndex || (g.twinOf(first) == kNoIndex && g.twinOf(prevCorner(first)) == kNoIndex &&
                                 !g.vertexFans[v] && g.directFanSteps);
}

}  // namespace

std::uint32_t MeshGeometryBase::firstStayingLoneCorner(const Array<std::uint32_t>& listing,
                                                       std::uint32_t n) const {
    ThreadShare share(lightTestThreads());
    return firstFailing(n, kLoneCornerGrain, [&](std::uint32_t k) { return loneCornerWouldMove(listing[k]); });
}

void MeshGeometryBase::moveLoneCorner(std::uint32_t c, std::uint32_t d, std::uint32_t next) {
    flags &= KeptByEdits;
    const std::uint32_t a = vertexOf(c);
    const bool plain = !FanIndex::keepsAny(fanIndex) && !fanWatch;
    if (next == kNoIndex) {
        dropFanEntry(a, FanEntry{nullptr, nullptr});
    } else {
        // What dropping the first entry does when the head node (next) takes its place.
        if (!plain)
            noteUnlisted(a, c, nullptr, nullptr);
        vertexCorner[a] = next;
    }
    moveCorner(c, d);
    vertexCorner[d] = c;
    if (!plain)
        noteListed(d, c, nullptr);
}

bool MeshGeometryBase::moveLoneCornersAtOnce(std::uint32_t a, const Array<std::uint32_t>& listing,
                                             std::uint32_t copies, std::uint32_t n, bool noRings,
                                             PlaceCopies place, void* context) {
    // While the fan index keeps nothing, a waits for nothing and no watch is
    // on the lists, a move changes no more than the two vertices' tables and
    // the state the index gives a new copy (moveLoneCorner's steps without
    // their book-keeping).
    FanIndex* const index = fanIndex;
    if (n == 0 || n >= listing.count() || FanIndex::keepsAny(index) || fanWatch ||
        (index && (index->waiting(a) || (copies + n > index->state.count() &&
                                         !index->state.resize(copies + n, FanIndex::Walked)))))
        return false;
    flags &= KeptByEdits;
    // Each move writes its own copy's entries and its own corner's vertex,
    // so the moves go to the cores. Added one by one to a's ring, the copies
    // leave a pointing at the last, each copy at the one before and the
    // first at what a pointed at (a itself without a ring).
    std::int32_t* const dup = noRings ? nullptr : duplicates.as<std::int32_t>();
    const std::int32_t ringBefore = dup && dup[a] >= 0 ? dup[a] : static_cast<std::int32_t>(a);
    parallelFor(n, kLoneCornerGrain, [&](std::uint32_t begin, std::uint32_t end, std::uint32_t) {
        place(context, begin, end);
        for (std::uint32_t k = begin; k < end; ++k) {
            const std::uint32_t c = listing[k];
            const std::uint32_t d = copies + k;
            zeroVertexAttributes(d);
            if (index && d >= index->builtVertexCount)
                index->settleNewCopy(d, vertexCorner[d] == kNoIndex && !vertexFans[d], FanIndex::Abandoned);
            cornerVertex[cornerSlot(c)] = d;
            vertexCorner[d] = c;
            if (dup)
                dup[d] = k == 0 ? ringBefore : static_cast<std::int32_t>(d - 1);
            copySplitAttributes(d, a, c);
        }
    });
    if (dup)
        dup[a] = static_cast<std::int32_t>(copies + n - 1);
    vertexCorner[a] = listing[n];
    return true;
}

bool MeshGeometryBase::moveLoneCornerDirectly(std::uint32_t c, std::uint32_t d) {
    if (vertexCorner[d] != kNoIndex || !loneCornerMoves(c))
        return false;
    moveLoneCorner(c, d, kNoIndex);
    return true;
}

template <class Real>
bool MeshGeometry<Real>::splitLoneCorners(std::uint32_t a, const Array<std::uint32_t>& listing, bool noRings) {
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
    const Position p = positions[a];
    // The copies come in one step. Whether a corner moves depends on its
    // face's other two vertices only, and no move changes those (a face
    // with two corners at a stops the split at its first one), so the
    // corners that move are known before any does.
    const std::uint32_t movable = firstStayingLoneCorner(listing, m - 1);
    // What testing them one by one, each listed first in turn, leaves.
    vertexCorner[a] = listing[std::min(movable, m - 2)];
    // Their positions are written with the moves, on the cores: the first
    // touch of a table's fresh pages costs far more than the writes.
    const std::uint32_t copies = movable ? addVerticesUnwritten(movable) : kNoIndex;
    struct Placing {
        Position* at;
        Position p;
    } placing{copies != kNoIndex ? positions.data() + copies : nullptr, p};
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
        vertexCorner[a] = c;
        if (copies != kNoIndex ? k == movable : !loneCornerMoves(c))
            break;
        const std::uint32_t d = copies != kNoIndex ? copies + k : addVertex();
        if (d == kNoIndex)
            break;
        DECIMORA_ASSERT(loneCornerMoves(c));
        positions[d] = p;
        zeroVertexAttributes(d);
        moveLoneCorner(c, d, listing[k + 1]);
        if (!noRings)
            addToDuplicateRing(a, d);
        copySplitAttributes(d, a, c);
        split = true;
    }
    if (k + 1 < m) {
        listFans(a, listing, k);
        return splitVertexFans(a, noRings) || split;
    }
    vertexCorner[a] = listing[m - 1];
    takeRawAttributes(a, vertexCorner[a]);
    restitchSlit(a);
    return split;
}

template <class Real>
bool MeshGeometry<Real>::splitVertexFans(std::uint32_t a, bool noRings) {
    static thread_local Array<std::uint32_t> fan;
    bool split = false;
    // Moving fans detaches and stitches faces around a.
    if (vertexFans[a])
        indexDeferredAround(a, false);
    // Fans that a crowded vertex keeps (no memory for more copies) are not
    // searched fan by fan either; a later pass tries again.
    const bool crowded = vertexFans[a] && hasCrowdedEdge(a);
    if (crowded) {
        split = splitFansApart(a, noRings, [](MeshGeometryBase& g, std::uint32_t from) {
            auto& geometry = static_cast<MeshGeometry&>(g);
            const Position p = geometry.positions[from];
            const std::uint32_t d = geometry.addVertex();
            if (d != kNoIndex)
                geometry.positions[d] = p;
            return d;
        });
    }
    if (vertexFans[a] && !crowded)
        leaveSingleCornerFansToWalks(a);
    while (vertexFans[a] && !crowded) {
        const std::uint32_t first = vertexCorner[a];
        if (first == kNoIndex)
            break;
        fan.clear();
        walkForward(first, [&](std::uint32_t d) {
            fan.append(d);
            return false;
        });
        const Position p = positions[a];
        const std::uint32_t d = addVertex();
        if (d == kNoIndex)
            break;
        positions[d] = p;
        zeroVertexAttributes(d);
        const bool moved = fan.count() == 1 && directFanSteps && moveLoneCornerDirectly(first, d);
        for (std::uint32_t j = moved ? 0 : fan.count(); j-- > 0;) {
            const std::uint32_t c = fan[j];
            const std::uint32_t f = faceOfCorner(c);
            detachFace(f);
            moveCorner(c, d, fan.count());
            stitchCorner(4 * f);
            stitchCorner(4 * f + 1);
            stitchCorner(4 * f + 2);
        }
        if (!noRings)
            addToDuplicateRing(a, d);
        copySplitAttributes(d, a, fan[0]);
        split = true;
        // The moved fan must no longer start at a; stop rather than loop.
        if (vertexCorner[a] == first)
            break;
    }
    if (vertexCorner[a] == kNoIndex)
        return split;
    takeRawAttributes(a, vertexCorner[a]);
    restitchSlit(a);
    return split;
}

template <class Real>
bool MeshGeometry<Real>::validateVertexTopology(bool noRings, bool splitAll, TwinCandidateIndex* seamIndex) {
    refreshHandles();
    startProgressStage("Validating topology of vertices", kStageValidate, vertexCount ? vertexCount - 1 : 0);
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
    crowdedFanLists = true;
    if (splitAll) {
        beginFanIndex(
            [](const MeshGeometryBase& g, std::uint32_t v) {
                return static_cast<const MeshGeometry&>(g).cutWholeOnVisit(v, true);
            },
            true, &many);
    } else {
        beginFanIndex(
            [](const MeshGeometryBase& g, std::uint32_t v) {
                return static_cast<const MeshGeometry&>(g).cutWholeOnVisit(v, false);
            },
            true, &many);
    }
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
    const std::uint32_t originalVertices = vertexCount;
    // The corners whose attributes the visits made at once take, per
    // original vertex, and the runs of those visits (first, end). The table
    // is taken once; with touch its pages are written at once, only for
    // their first touch (the values outside the runs are never read).
    Array<std::uint32_t> taken, takenRuns;
    auto reserveTaken = [&](bool touch) {
        if (taken.isEmpty() && (!reservePassTable(taken, originalVertices) ||
                                !(touch ? taken.resize(originalVertices, kNoIndex)
                                        : taken.resizeUnwritten(originalVertices))))
            taken.release();
    };
    // What a visit's walk round its fans notes: the cuts (in cuts), the
    // corners walked and stitched, the last one, and whether a cut is on an
    // edge back to the vertex.
    std::uint32_t walked = 0, stitched = 0, last = kNoIndex;
    bool toSelf = false;
    auto collectAt = [&](std::uint32_t v, const std::uint8_t* b) {
        return [&, v, b, twin = cornerTwin.data()](std::uint32_t d) {
            const std::uint32_t s = cornerSlot(d);
            ++walked;
            last = d;
            if (twin[s] != kNoIndex) {
                ++stitched;
                if (splitAll || b[s] != 0) {
                    cuts.append(d);
                    toSelf = toSelf || cornerVertex[cornerSlot(nextCorner(d))] == v;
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
        walkForward(first, collectAt(v, b));
    };
    // Whether the walk of v's one fan found it cut whole: every stitched
    // corner goes, none of them on an edge back to v.
    auto cutsWhole = [&](std::uint32_t v, std::uint32_t first, bool& closed) {
        if (!directFanSteps || vertexFans[v] || toSelf || stitched != cuts.count())
            return false;
        closed = twinOf(prevCorner(last)) == first;
        return closed ? stitched == walked && stitched >= 2
                      : twinOf(first) == kNoIndex && stitched + 1 == walked && stitched >= 1;
    };
    // The first visit's walk, and its whole cut where it makes one (a pole
    // numbered first), read and write neither the positions nor the
    // channels: while the caller makes them, a helper takes the room of
    // those. (The channels' moves took a third of a millisecond of the
    // pole sphere's preparation.)
    bool collectedAhead = false, cutAhead = false;
    if (copies >= vertexCount / 16 && copies <= kNoIndex - vertexCount && vertexCount + copies > kReservedFrom) {
        const std::uint32_t n = vertexCount + copies;
        vertexCorner.reserve(0, n);
        vertexFans.reserve(0, n);
        const std::uint8_t* b = edgeClasses.as<std::uint8_t>();
        const bool ahead = !many.isEmpty() && many[0] == 0 && vertexCorner[0] != kNoIndex && (splitAll || b);
        parallelFor(ahead ? 2 : 1, 1, [&](std::uint32_t piece, std::uint32_t, std::uint32_t) {
            if (piece == (ahead ? 1u : 0u)) {
                positions.reserve(0, n);
                vertexChannels.reserveAll(n);
                // The ring of the pole comes next and is tried at once: the
                // first touch of the table that its run fills is taken here
                // too.
                if (ahead && !splitAll)
                    reserveTaken(true);
                return;
            }
            const std::uint32_t first = vertexCorner[0];
            collectFirstFan(0, first, b);
            collectedAhead = true;
            bool closed = false;
            if (cutsWhole(0, first, closed)) {
                indexDeferredAround(0, true);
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
    for (std::uint32_t i = 0; i < vertexCount; ++i) {
        if ((i & ProgressRecord::StrideMask) == 0)
            publishProgress(i, vertexCount - 1);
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
                publishProgress(next, vertexCount - 1);
                i = next - 1;
                continue;
            }
            if (i == againAt && tries > 0) {
                --tries;
                ++againAt;
            }
        }
        const std::uint32_t first = vertexCorner[i];
        if (first == kNoIndex || (i >= originalVertices && directFanSteps && !vertexFans[i] &&
                                  twinOf(first) == kNoIndex && twinOf(prevCorner(first)) == kNoIndex))
            continue;
        const std::uint8_t* b = edgeClasses.as<std::uint8_t>();
        if (splitAll || b) {
            if (i != 0 || !collectedAhead)
                collectFirstFan(i, first, b);
            const std::uint32_t* twin = cornerTwin.data();
            // One cut in a closed fan makes a slit that the re-stitch below
            // would close again at once.
            const bool oneFan = !vertexFans[i];
            if (directFanSteps && oneFan && cuts.count() == 1 && stitched == walked &&
                twin[cornerSlot(prevCorner(last))] == first && keepRestitchedCut(cuts[0])) {
                ++run;
                continue;
            }
            run = oneFan && cuts.isEmpty() ? run + 1 : 0;
            bool closed = false;
            if (cutsWhole(i, first, closed)) {
                indexDeferredAround(i, true);
                cutWholeFan(i, cuts, closed, listing);
                afterWholeCut(i);
                continue;
            }
            for (const FanNode* node = vertexFans[i]; node; node = node->next)
                walkForward(node->corner, collectAt(i, b));
            if (!cuts.isEmpty())
                indexDeferredAround(i, false);
            std::uint32_t* twins = cornerTwin.data();
            for (std::uint32_t j = cuts.count(); j-- > 0;) {
                const std::uint32_t d = cuts[j];
                const std::uint32_t t = twins[cornerSlot(d)];
                if (t == kNoIndex)
                    continue;
                twins[cornerSlot(d)] = kNoIndex;
                twins[cornerSlot(t)] = kNoIndex;
                noteCut(d, t);
                flags &= KeptByEdits;
                addFanStart(vertexOf(d), d);
                addFanStart(vertexOf(t), t);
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
        for (; i < vertexCount; ++i) {
            if ((i & ProgressRecord::StrideMask) == 0)
                publishProgress(i, vertexCount - 1);
            if (confirmSkips(*this, i))
                continue;
            if (splitVertexFans(i, noRings))
                anySplit = true;
        }
    }
    if (!runsTaken)
        takeAttributesOfRuns(taken, takenRuns);
    endFanIndex();
    crowdedFanLists = false;
    delete keeper;
    return seamIndexBuilt;
}

std::uint32_t MeshGeometryBase::copiesAhead(const Array<std::uint32_t>& vertices, bool splitAll,
                                            std::uint32_t& mostCorners) const {
    // Each cut adds at most one fan to its vertex, and the split makes a copy
    // of every fan but one.
    const std::uint8_t* b = edgeClasses.as<std::uint8_t>();
    const std::uint32_t* twin = cornerTwin.data();
    std::uint64_t copies = 0;
    mostCorners = 0;
    for (const std::uint32_t v : vertices) {
        if (v >= vertexCount || vertexCorner[v] == kNoIndex)
            continue;
        std::uint32_t corners = 0, fans = 1, cut = 0;
        auto count = [&](std::uint32_t d) {
            const std::uint32_t s = cornerSlot(d);
            ++corners;
            cut += twin[s] != kNoIndex && (splitAll || (b && b[s] != 0));
            return false;
        };
        walkForward(vertexCorner[v], count);
        for (const FanNode* node = vertexFans[v]; node; node = node->next, ++fans)
            walkForward(node->corner, count);
        copies += std::min<std::uint64_t>(corners, std::uint64_t(fans) + cut) - 1;
        mostCorners = std::max(mostCorners, corners);
    }
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(copies, kNoIndex));
}

std::uint32_t MeshGeometryBase::confirmVerticesAtOnce(TwinCandidateIndex* seamIndex, bool& seamIndexBuilt,
                                                     const Array<std::uint32_t>& taken,
                                                     const Array<std::uint32_t>& runs, bool& runsTaken) {
    // On sound input every confirming visit only takes the vertex's
    // attributes again (splitVertexFans without fans to move and without a
    // slit), and finds them there already. A visit that writes the values
    // that are there changes nothing, so the visits before the first vertex
    // whose visit would write anything else, or do more, are left out; the
    // search for it only reads. (Writing the values again on the cores, a
    // loop of its own after the search, took longer than the search: the
    // helpers were not back from it yet, and threads were started anew.)
    constexpr std::uint32_t kGrain = 8192;
    const std::uint32_t n = vertexCount;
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
        return above % 2 == 1 && taken[v] == vertexCorner[v];
    };
    auto passes = [&](std::uint32_t v) {
        return confirmSkips(*this, v) || (!vertexFans[v] && slitArriving(v) == kNoIndex &&
                                          (takenFromListed(v) || holdsRawAttributes(v, vertexCorner[v])));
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
        k = firstFailingBuildingIndex(*this, *seamIndex, built, n, kGrain, passes, each);
        if (built && k == n)
            seamIndexBuilt = true;
        else if (built)
            seamIndex->release();
    } else {
        k = firstFailingAfter(n, kGrain, passes, each);
    }
    publishProgress(k, n - 1);
    return k;
}

bool MeshGeometryBase::visitOnlyTakesAttributes(std::uint32_t v, const std::uint8_t* b,
                                                std::uint32_t& corner) const {
    // validateVertexTopology's visit of v, read without changing anything.
    const std::uint32_t first = vertexCorner[v];
    corner = first;
    if (first == kNoIndex)
        return true;
    if (vertexFans[v])
        return false;
    const std::uint32_t* twin = cornerTwin.data();
    std::uint32_t walked = 0, stitched = 0, cuts = 0, cut = kNoIndex, last = first;
    walkForward(first, [&](std::uint32_t d) {
        const std::uint32_t s = cornerSlot(d);
        ++walked;
        last = d;
        if (twin[s] != kNoIndex) {
            ++stitched;
            if (b[s] != 0) {
                ++cuts;
                cut = d;
            }
        }
        return false;
    });
    // Nothing to cut: the split finds one fan and the re-stitch no slit.
    if (cuts == 0)
        return twin[cornerSlot(first)] != kNoIndex || slitArrivingAt(*this, first) == kNoIndex;
    bool openAtX = false;
    if (cuts != 1 || stitched != walked || twin[cornerSlot(prevCorner(last))] != first ||
        !restitchedCutKept(cut, openAtX))
        return false;
    corner = cut;
    return true;
}

std::uint32_t MeshGeometryBase::visitAttributeRunAtOnce(std::uint32_t from, std::uint32_t to,
                                                       Array<std::uint32_t>& taken) {
    // Such a visit changes no twin, no fan and no vertex of a corner: what
    // the tests of the later visits read stays as it is, but for listed
    // corners, which only a kept cut changes (its faces' vertices). A vertex
    // with one closed fan tests the same from any corner of it, and the far
    // end's listing is tested again in order; a vertex without a cut whose
    // listed corner a kept cut changes before its turn ends the run there.
    // The attributes are left to takeAttributesOfRuns: nothing in the pass
    // reads them before.
    // Pieces of 2048 left the tests of 30,000 kept cuts to three or four
    // threads at most: the helpers come 50 to 150 us after the caller.
    constexpr std::uint32_t kGrain = 512;
    static_assert(kGrain % 64 == 0, "each word of kept cuts is one piece's");
    const std::uint8_t* b = edgeClasses.as<std::uint8_t>();
    if (!b || to <= from || to > taken.count() || !directFanSteps || FanIndex::keepsAny(fanIndex) ||
        fanWatch || parallelWorkers(to - from, kGrain) < 2)
        return from;
    // The caller's test of the first visit spares a loop that would stop there.
    std::uint32_t firstCorner = kNoIndex;
    if (!visitOnlyTakesAttributes(from, b, firstCorner))
        return from;
    const std::uint32_t n = to - from;
    static thread_local Array<std::uint64_t> kept;
    kept.clear();
    if (!kept.resize((n + 63) / 64, 0))
        return from;
    std::uint32_t* corner = taken.data() + from;
    std::uint64_t* keptWords = kept.data();
    const std::uint32_t* twin = cornerTwin.data();
    // The loop comes right after the visit of a pole or the run before it,
    // while some helpers of that loop are still on their way back to park.
    std::uint32_t tested = 0;
    {
        NoHelperStartsForReturning noStarts;
        ThreadShare share(lightTestThreads());
        tested = firstFailing(n, kGrain, [&](std::uint32_t k) {
            if (!visitOnlyTakesAttributes(from + k, b, corner[k]))
                return false;
            const std::uint32_t c = corner[k];
            if (c != kNoIndex && twin[cornerSlot(c)] != kNoIndex && b[cornerSlot(c)] != 0)
                keptWords[k / 64] |= std::uint64_t(1) << (k % 64);
            return true;
        });
    }
    // The kept cuts in order: keepRestitchedCut's far-end test and its
    // relisting.
    auto isKept = [&](std::uint32_t k) { return (keptWords[k / 64] >> (k % 64)) & 1; };
    const std::uint32_t* vertex = cornerVertex.data();
    const std::uint32_t* listed = vertexCorner.data();
    std::uint32_t end = tested;
    bool anyKept = false;
    for (std::uint32_t word = 0; word < (tested + 63) / 64 && 64 * word < end; ++word) {
        for (std::uint64_t bits = keptWords[word]; bits != 0; bits &= bits - 1) {
            const std::uint32_t k = 64 * word + static_cast<std::uint32_t>(__builtin_ctzll(bits));
            if (k >= end)
                break;
            const std::uint32_t c = corner[k], t = twin[cornerSlot(c)];
            bool openAtX = false;
            if (!restitchedCutKeptAtFarEnd(c, openAtX)) {
                end = k;
                break;
            }
            anyKept = true;
            relistRestitchedFaces(c, t, openAtX);
            // A vertex without a cut of its own, relisted before its turn.
            for (const std::uint32_t f : {faceOfCorner(c), faceOfCorner(t)}) {
                for (std::uint32_t j = 0; j < 3; ++j) {
                    const std::uint32_t w = vertex[3 * f + j] - from;
                    if (w > k && w < end && !isKept(w) && listed[from + w] != corner[w])
                        end = w;
                }
            }
        }
    }
    if (anyKept)
        flags &= KeptByEdits;
    return from + end;
}

void MeshGeometryBase::takeAttributesInRuns(const Array<std::uint32_t>& taken, const Array<std::uint32_t>& runs,
                                            std::uint32_t begin, std::uint32_t end) {
    for (std::uint32_t r = 0; r + 1 < runs.count(); r += 2) {
        for (std::uint32_t v = std::max(begin, runs[r]); v < std::min(end, runs[r + 1]); ++v) {
            if (taken[v] != kNoIndex)
                takeRawAttributes(v, taken[v]);
        }
    }
}

void MeshGeometryBase::takeAttributesOfRuns(const Array<std::uint32_t>& taken,
                                            const Array<std::uint32_t>& runs) {
    constexpr std::uint32_t kGrain = 4096;
    parallelFor(taken.count(), kGrain, [&](std::uint32_t begin, std::uint32_t end, std::uint32_t) {
        takeAttributesInRuns(taken, runs, begin, end);
    });
}

template <class Real>
void MeshGeometry<Real>::prepare(bool preventUVFoldovers) {
    refreshHandles();
    if (duplicates.bound())
        return;
    buildEdgeClasses(preventUVFoldovers);
    if (rawNormals && !normals.bound())
        vertexChannels.createDefaulted<Vec3f>(normals, kTagNormals, Vec3f{0, 0, 0});
    if (rawUVs && !uvs.bound())
        vertexChannels.createDefaulted<Vec2f>(uvs, kTagUVs, Vec2f{0, 0});
    if (rawUV2s && !uv2s.bound())
        vertexChannels.createDefaulted<Vec2f>(uv2s, kTagUV2s, Vec2f{0, 0});
    if (!vertexFeatures.bound())
        vertexChannels.createDefaulted<std::uint8_t>(vertexFeatures, kTagVertexFeatures, 0);
    if (!vertexChannels.create<std::int32_t>(duplicates, kTagDuplicates))
        return;
    // The topology pass may build the seam index beside its last confirming
    // search.
    TwinCandidateIndex seamIndex;
    const bool seamIndexBuilt = validateVertexTopology(false, false, &seamIndex);
    classifyAllVertexSeams(preventUVFoldovers, seamIndexBuilt ? &seamIndex : nullptr);
    seamIndex.release();
    dropRawTablesAndGroups();
    if (edgeClasses.bound())
        cornerChannels.remove(edgeClasses, kTagEdgeClasses);
    flags &= ~std::uint32_t(EdgeClassesValid);
}

bool MeshGeometryBase::inRing(std::uint32_t ringStart, std::uint32_t v) const {
    const std::int32_t* dup = duplicates.as<std::int32_t>();
    if (!dup)
        return ringStart == v;
    if (twinIndex)
        return twinIndex->members[ringStart].ring == twinIndex->members[v].ring;
    std::uint32_t x = ringStart;
    for (std::uint32_t steps = 0; steps <= ringWalkLimit(); ++steps) {
        if (x == v)
            return true;
        const std::int32_t next = dup[x];
        if (next < 0 || static_cast<std::uint32_t>(next) >= vertexCount)
            return false;
        x = static_cast<std::uint32_t>(next);
        if (x == ringStart)
            return false;
    }
    return false;
}

namespace {

// The seam bits of v, whose first corner `first` is open, from the twin
// chosen for it (p, kNoIndex when there was no candidate) and the twin
// chosen in turn for p (`back`).
std::uint8_t seamBits(const MeshGeometryBase& g, std::uint32_t v, std::uint32_t first, std::uint32_t p,
                      std::uint32_t back, bool preventUVFoldovers) {
    const std::uint8_t* b = g.edgeClasses.as<std::uint8_t>();
    std::uint8_t bits = b ? b[cornerSlot(first)] : 0;
    if (p == kNoIndex || back != first) {
        if (p != kNoIndex) {
            if (g.normals.bound())
                bits |= kNormalSeam;
            if (g.uvs.bound() || g.uv2s.bound())
                bits |= kUVSeam;
            if (g.faceSets)
                bits |= kFaceSetBorder;
        } else {
            bits |= kBorder;
        }
    } else {
        const std::uint32_t vd = g.vertexOf(nextCorner(p));
        const std::uint32_t x = g.vertexOf(nextCorner(first));
        const std::uint32_t xd = g.vertexOf(p);
        if (!(bits & kNormalSeam) && g.normals.data) {
            const Vec3f* nv = g.normals.as<Vec3f>();
            if (!sameVec(nv[v], nv[vd]) || !sameVec(nv[x], nv[xd]))
                bits |= kNormalSeam;
        }
        for (const ChannelHandle* channel : {&g.uvs, &g.uv2s}) {
            if ((bits & kUVSeam) || !channel->data)
                continue;
            const Vec2f* uv = channel->as<Vec2f>();
            if (!sameVec(uv[v], uv[vd]) || !sameVec(uv[x], uv[xd])) {
                bits |= kUVSeam;
            } else if (preventUVFoldovers && isTextureFold(uv[v], uv[x], uv[g.vertexOf(prevCorner(first))],
                                                           uv[g.vertexOf(prevCorner(p))])) {
                bits |= kUVSeam;
            }
        }
        if (!(bits & kFaceSetBorder) && g.faceSets && g.faceSets->faceSetIndex.data) {
            const std::uint32_t* sets = g.faceSets->faceSetIndex.as<std::uint32_t>();
            if (sets[faceOfCorner(first)] != sets[faceOfCorner(p)])
                bits |= kFaceSetBorder;
        }
        if (g.smoothingGroups.data && !b) {
            const std::uint32_t* groups = g.smoothingGroups.as<std::uint32_t>();
            const std::uint32_t A = groups[faceOfCorner(first)];
            const std::uint32_t B = groups[faceOfCorner(p)];
            if (A != B)
                bits |= kGroupsDiffer;
            if ((A & B) == 0 && !(A == 0 && B == 0))
                bits |= kHardGroups;
        }
    }
    if ((bits & kBorder) && (bits & ~kBorder))
        bits &= ~kBorder;
    return bits;
}

// The open first corner of v, or kNoIndex when v has none (no seam bits then).
std::uint32_t openFirstCorner(const MeshGeometryBase& g, std::uint32_t v) {
    const std::uint32_t first = v < g.vertexCount ? g.vertexCorner[v] : kNoIndex;
    return first != kNoIndex && g.twinOf(first) == kNoIndex ? first : kNoIndex;
}

}  // namespace

void MeshGeometryBase::classifyAllVertexSeams(bool preventUVFoldovers, TwinCandidateIndex* built) {
    // Classifying changes no ring and no corner: one index serves every vertex.
    TwinCandidateIndex own;
    TwinCandidateIndex& index = built ? *built : own;
    if (built || index.build(*this) || index.buildRingIds(*this))
        twinIndex = &index;
    else
        boundedRingWalks = true;
    // Each vertex writes its own byte from tables that stay as they are, so
    // the vertices go to the cores in fixed pieces with the same result.
    constexpr std::uint32_t kGrain = 8192;
    // The twin chosen for each vertex's open first corner, worked out once
    // and kept in the index's word per vertex: a seam's two sides each ask
    // for the other's choice, which is the other side's own first question
    // wherever its corner is listed first. Vertices without an open first
    // corner are marked in the same pass.
    constexpr std::uint32_t kNotOpen = kNoIndex - 1;
    static_assert(4 * (kMaxFaces - 1) + 2 < kNotOpen, "no corner reads as the mark");
    if (vertexFeatures.data && twinIndex) {
        TwinCandidateIndex::Member* members = index.members.data();
        parallelFor(vertexCount, kGrain, [&](std::uint32_t begin, std::uint32_t end, std::uint32_t) {
            for (std::uint32_t v = begin; v < end; ++v) {
                const std::uint32_t first = openFirstCorner(*this, v);
                members[v].chosen = first != kNoIndex ? chooseTwinCorner(first) : kNotOpen;
            }
        });
        std::uint8_t* features = vertexFeatures.as<std::uint8_t>();
        parallelFor(vertexCount, kGrain, [&](std::uint32_t begin, std::uint32_t end, std::uint32_t) {
            for (std::uint32_t v = begin; v < end; ++v) {
                const std::uint32_t p = members[v].chosen;
                if (p == kNotOpen)
                    continue;
                const std::uint32_t first = vertexCorner[v];
                std::uint32_t back = kNoIndex;
                if (p != kNoIndex) {
                    const std::uint32_t w = vertexOf(p);
                    back = vertexCorner[w] == p && members[w].chosen != kNotOpen ? members[w].chosen
                                                                                 : chooseTwinCorner(p);
                }
                features[v] = seamBits(*this, v, first, p, back, preventUVFoldovers);
            }
        });
    } else {
        parallelFor(vertexCount, kGrain, [&](std::uint32_t begin, std::uint32_t end, std::uint32_t) {
            for (std::uint32_t v = begin; v < end; ++v)
                classifyVertexSeams(v, preventUVFoldovers);
        });
    }
    twinIndex = nullptr;
    boundedRingWalks = false;
}

void MeshGeometryBase::classifyVertexSeams(std::uint32_t v, bool preventUVFoldovers) {
    std::uint8_t* features = vertexFeatures.as<std::uint8_t>();
    if (!features || v >= vertexCount)
        return;
    const std::uint32_t first = openFirstCorner(*this, v);
    if (first == kNoIndex)
        return;
    const std::uint32_t p = chooseTwinCorner(first);
    features[v] = seamBits(*this, v, first, p, p == kNoIndex ? kNoIndex : chooseTwinCorner(p), preventUVFoldovers);
}

namespace {

bool isSet(const std::uint64_t* bits, std::uint32_t i) {
    return (bits[i / 64] >> (i % 64)) & 1;
}

// Numbers the '#Dup' rings from their lowest members, in increasing order:
// every member gets the lowest member as its ring id and its place from it
// round the ring, and is marked in bits; member(x) is called for each, in
// ring order, and ringDone(v) after the ring of v. False when a ring is not
// a clean cycle or ringDone is.
template <class EachMember, class RingDone>
bool numberRingMembers(const std::int32_t* dup, std::uint32_t V, std::uint64_t* bits,
                       TwinCandidateIndex::Member* m, EachMember member, RingDone ringDone) {
    for (std::uint32_t v = 0; v < V; ++v) {
        if (dup[v] < 0 || isSet(bits, v))
            continue;
        // Vertices come in increasing order: v is the lowest member of its ring.
        std::uint32_t x = v, position = 0;
        do {
            if (x >= V || dup[x] < 0 || isSet(bits, x))
                return false;
            bits[x / 64] |= std::uint64_t(1) << (x % 64);
            m[x] = TwinCandidateIndex::Member{v, position, kNoIndex};
            ++position;
            member(x);
            x = static_cast<std::uint32_t>(dup[x]);
        } while (x != v);
        if (!ringDone(v))
            return false;
    }
    return true;
}

}  // namespace

bool TwinCandidateIndex::buildRingIds(const MeshGeometryBase& g) {
    if (!begin(g))
        return false;
    loneMembers(g, 0, g.vertexCount);
    if (!numberRingMembers(
            g.duplicates.as<std::int32_t>(), members.count(), numbered.data(), members.data(),
            [](std::uint32_t) {}, [](std::uint32_t) { return true; })) {
        release();
        return false;
    }
    ringIdsOnly = true;
    return true;
}

namespace {

// Sorts the n entries at data by less (keys unique) with buffer as room to
// merge into: runs of 32 by std::sort, then merged pairwise, which keeps its
// pace on long sorted runs where the quicksort falls back to heaps. False,
// leaving the entries in some order, when the buffer cannot be had.
template <class Less>
bool sortEntries(TwinCandidateIndex::Entry* data, std::uint32_t n, Array<TwinCandidateIndex::Entry>& buffer,
                 Less less) {
    using Entry = TwinCandidateIndex::Entry;
    if (buffer.count() < n && (!reservePassTable(buffer, n) || !buffer.resize(n, Entry{})))
        return false;
    Entry* from = data;
    Entry* to = buffer.begin();
    constexpr std::uint32_t kRun = 32;
    for (std::uint32_t begin = 0; begin < n; begin += kRun)
        std::sort(from + begin, from + std::min(n, begin + kRun), less);
    for (std::uint32_t width = kRun; width < n; width *= 2) {
        for (std::uint32_t begin = 0; begin < n; begin += 2 * width) {
            const std::uint32_t middle = std::min(n, begin + width), end = std::min(n, begin + 2 * width);
            std::merge(from + begin, from + middle, from + middle, from + end, to + begin, less);
        }
        std::swap(from, to);
    }
    if (from != data)
        std::copy(from, from + n, data);
    return true;
}

// Sorts the entries by less where at most the first or the last is out of
// place (a closed fan's copies listed from one of them come round in order
// but for that one); false, leaving them as they were, otherwise.
template <class Less>
bool placeOneOutOfOrder(TwinCandidateIndex::Entry* lo, TwinCandidateIndex::Entry* hi, Less less) {
    using Entry = TwinCandidateIndex::Entry;
    Entry* const until = std::is_sorted_until(lo, hi, less);
    if (until == hi)
        return true;
    if (until + 1 == hi) {
        std::rotate(std::upper_bound(lo, until, *until, less), until, hi);
        return true;
    }
    if (until == lo + 1 && std::is_sorted(until, hi, less)) {
        std::rotate(lo, until, std::lower_bound(until, hi, *lo, less));
        return true;
    }
    return false;
}

// The order of the entries: by ring, target and position.
struct EntryBefore {
    bool operator()(const TwinCandidateIndex::Entry& a, const TwinCandidateIndex::Entry& b) const {
        return std::tie(a.ring, a.target, a.position) < std::tie(b.ring, b.target, b.position);
    }
};

}  // namespace

bool TwinCandidateIndex::build(const MeshGeometryBase& g) {
    if (!begin(g))
        return false;
    loneMembers(g, 0, g.vertexCount);
    bool built = numberRings(g);
    for (std::uint32_t task = 0; built && task < kEntryTasks; ++task)
        built = ringEntries(g, task);
    if (!built)
        release();
    return built;
}

bool TwinCandidateIndex::begin(const MeshGeometryBase& g) {
    release();
    const std::uint32_t V = g.vertexCount;
    if (!g.duplicates.as<std::int32_t>() || !reservePassTable(members, V) || !members.resizeUnwritten(V) ||
        !numbered.resize((V + 63) / 64, 0)) {
        release();
        return false;
    }
    return true;
}

void TwinCandidateIndex::loneMembers(const MeshGeometryBase& g, std::uint32_t from, std::uint32_t to) {
    const std::int32_t* dup = g.duplicates.as<std::int32_t>();
    Member* m = members.data();
    for (std::uint32_t v = from; v < std::min(to, members.count()); ++v) {
        if (dup[v] < 0)
            m[v] = Member{v, 0, kNoIndex};
    }
}

bool TwinCandidateIndex::numberRings(const MeshGeometryBase& g) {
    const std::int32_t* dup = g.duplicates.as<std::int32_t>();
    const std::uint32_t V = members.count();
    Member* m = members.data();
    std::uint64_t* bits = numbered.data();
    // The open first corners of ring members, counted ring by ring: each
    // ring's entries start where the ones before end.
    std::uint32_t open = 0, ringBegin = 0;
    const bool numberedAll = numberRingMembers(
        dup, V, bits, m,
        [&](std::uint32_t x) {
            const std::uint32_t first = g.vertexCorner[x];
            open += first != kNoIndex && g.twinOf(first) == kNoIndex;
        },
        [&](std::uint32_t v) {
            const bool listed = open == ringBegin || ringStarts.append(RingStart{v, ringBegin});
            ringBegin = open;
            return listed;
        });
    if (!numberedAll)
        return false;
    if (!reservePassTable(entries, open) || !entries.resizeUnwritten(open))
        return false;
    const std::uint32_t n = ringStarts.count();
    std::uint32_t r = 0;
    for (std::uint32_t task = 0; task < kEntryTasks; ++task) {
        const std::uint64_t from = std::uint64_t(open) * task / kEntryTasks;
        while (r < n && ringStarts[r].begin < from)
            ++r;
        taskStarts[task] = r;
    }
    taskStarts[kEntryTasks] = n;
    return buildGroups();
}

bool TwinCandidateIndex::ringEntries(const MeshGeometryBase& g, std::uint32_t task) {
    if (task >= kEntryTasks)
        return true;
    const std::int32_t* dup = g.duplicates.as<std::int32_t>();
    const Member* m = members.data();
    // Ring by ring from its lowest member, in ring order: the entries come
    // in order of ring and position, and only the entries of one ring need
    // sorting by target. The copies of one vertex mostly come in the order
    // of their targets or the reverse; other rings are short. The keys are
    // unique (a ring position per vertex), so any sort gives this order.
    Array<Entry> merged;
    for (std::uint32_t r = taskStarts[task]; r < taskStarts[task + 1]; ++r) {
        const std::uint32_t v = ringStarts[r].ring;
        Entry* const lo = entries.begin() + ringStarts[r].begin;
        Entry* hi = lo;
        std::uint32_t x = v;
        do {
            const std::uint32_t first = g.vertexCorner[x];
            if (first != kNoIndex && g.twinOf(first) == kNoIndex) {
                const std::uint32_t u = g.vertexOf(nextCorner(first));
                *hi++ = Entry{v, dup[u] < 0 ? u : m[u].ring, m[x].position, first};
            }
            x = static_cast<std::uint32_t>(dup[x]);
        } while (x != v);
        if (placeOneOutOfOrder(lo, hi, EntryBefore{}))
            continue;
        std::reverse(lo, hi);
        if (!placeOneOutOfOrder(lo, hi, EntryBefore{}) &&
            !sortEntries(lo, static_cast<std::uint32_t>(hi - lo), merged, EntryBefore{}))
            return false;
    }
    return true;
}

std::uint32_t TwinCandidateIndex::ringHome(std::uint32_t ring) const {
    std::uint64_t key = ring;
    key ^= key >> 33;
    key *= 0xff51afd7ed558ccdull;
    key ^= key >> 33;
    return static_cast<std::uint32_t>(key) & ringMask;
}

bool TwinCandidateIndex::buildGroups() {
    const std::uint32_t count = ringStarts.count();
    std::uint32_t size = 16;
    while (size < 2 * count) {
        if (size >= 0x40000000u)
            return false;
        size *= 2;
    }
    if (!reservePassTable(rings, size) || !rings.resize(size, RingSlot{kNoIndex, kNoIndex, kNoIndex}))
        return false;
    ringMask = size - 1;
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint32_t ring = ringStarts[i].ring;
        const std::uint32_t end = i + 1 < count ? ringStarts[i + 1].begin : entries.count();
        std::uint32_t slot = ringHome(ring);
        while (rings[slot].ring != kNoIndex)
            slot = (slot + 1) & ringMask;
        rings[slot] = RingSlot{ring, ringStarts[i].begin, end};
    }
    return true;
}

TwinCandidateIndex::Group TwinCandidateIndex::group(std::uint32_t ring, std::uint32_t target) const {
    if (rings.isEmpty())
        return Group{kNoIndex, kNoIndex};
    for (std::uint32_t slot = ringHome(ring); rings[slot].ring != kNoIndex; slot = (slot + 1) & ringMask) {
        if (rings[slot].ring != ring)
            continue;
        // The ring's entries are in order of target.
        const Entry* const first = entries.begin();
        const Entry* lo = first + rings[slot].begin;
        const Entry* hi = first + rings[slot].end;
        lo = std::lower_bound(lo, hi, target, [](const Entry& e, std::uint32_t t) { return e.target < t; });
        if (lo == hi || lo->target != target)
            break;
        hi = std::upper_bound(lo, hi, target, [](std::uint32_t t, const Entry& e) { return t < e.target; });
        return Group{static_cast<std::uint32_t>(lo - first), static_cast<std::uint32_t>(hi - first)};
    }
    return Group{kNoIndex, kNoIndex};
}

void TwinCandidateIndex::release() {
    members.release();
    entries.release();
    rings.release();
    ringStarts.release();
    numbered.release();
    ringMask = 0;
    ringIdsOnly = false;
}

namespace {

using Entry = TwinCandidateIndex::Entry;
using Group = TwinCandidateIndex::Group;

// The last group that this thread found. The border vertices beside a pole
// ask for the pole's ring with one target after the other, in the order of
// the sorted entries, where each hashed slot would cost a cache miss.
thread_local Group t_lastGroup{0, 0};

bool hasKey(const Entry& e, std::uint32_t ring, std::uint32_t target) {
    return e.ring == ring && e.target == target;
}

// The group of (ring, target) when it starts at begin and ends within a
// few entries; {kNoIndex, kNoIndex} otherwise. Checked against the entries
// alone, so a place left from another index does no harm.
Group nearGroup(const TwinCandidateIndex& index, std::uint32_t begin, std::uint32_t ring, std::uint32_t target) {
    constexpr std::uint32_t kNear = 8;
    const Entry* e = index.entries.begin();
    const std::uint32_t n = index.entries.count();
    if (begin >= n || !hasKey(e[begin], ring, target) || (begin > 0 && hasKey(e[begin - 1], ring, target)))
        return Group{kNoIndex, kNoIndex};
    for (std::uint32_t end = begin + 1; end - begin <= kNear; ++end) {
        if (end == n || !hasKey(e[end], ring, target))
            return Group{begin, end};
    }
    return Group{kNoIndex, kNoIndex};
}

// The same for the group that ends at end.
Group nearGroupBefore(const TwinCandidateIndex& index, std::uint32_t end, std::uint32_t ring, std::uint32_t target) {
    constexpr std::uint32_t kNear = 8;
    const Entry* e = index.entries.begin();
    const std::uint32_t n = index.entries.count();
    if (end == 0 || end > n || !hasKey(e[end - 1], ring, target) || (end < n && hasKey(e[end], ring, target)))
        return Group{kNoIndex, kNoIndex};
    for (std::uint32_t begin = end - 1; end - begin <= kNear; --begin) {
        if (begin == 0 || !hasKey(e[begin - 1], ring, target))
            return Group{begin, end};
    }
    return Group{kNoIndex, kNoIndex};
}

// Next to the last group first (the groups after it, the same one, the one
// before), then by the hashed slots.
Group findGroup(const TwinCandidateIndex& index, std::uint32_t ring, std::uint32_t target) {
    Group group = nearGroup(index, t_lastGroup.end, ring, target);
    if (group.begin == kNoIndex)
        group = nearGroup(index, t_lastGroup.begin, ring, target);
    if (group.begin == kNoIndex)
        group = nearGroupBefore(index, t_lastGroup.begin, ring, target);
    if (group.begin == kNoIndex)
        group = index.group(ring, target);
    if (group.begin != kNoIndex)
        t_lastGroup = group;
    return group;
}

// The members of w's ring after w, in ring order, whose open first corner's
// edge leads into u's ring (or to u): the candidates of the ring walk.
std::uint32_t indexedCandidates(const TwinCandidateIndex& index, std::uint32_t u, std::uint32_t w,
                                std::uint32_t candidates[4]) {
    const Group group = findGroup(index, index.members[w].ring, index.members[u].ring);
    if (group.begin == kNoIndex)
        return 0;
    const std::uint32_t from = index.members[w].position;
    const Entry* lo = index.entries.begin() + group.begin;
    const Entry* hi = index.entries.begin() + group.end;
    // Most groups hold a member or two: a scan finds the place after w.
    const Entry* after = lo;
    if (hi - lo <= 8) {
        while (after != hi && after->position <= from)
            ++after;
    } else {
        after = std::upper_bound(lo, hi, from, [](std::uint32_t p, const Entry& e) { return p < e.position; });
    }
    std::uint32_t count = 0;
    for (const Entry* e = after; e != hi && count < 4; ++e)
        candidates[count++] = e->corner;
    for (const Entry* e = lo; e != after && count < 4; ++e)
        if (e->position != from)
            candidates[count++] = e->corner;
    return count;
}

}  // namespace

std::uint32_t MeshGeometryBase::gatherTwinCandidates(std::uint32_t c, std::uint32_t candidates[4]) const {
    const std::int32_t* dup = duplicates.as<std::int32_t>();
    if (!dup)
        return 0;
    const std::uint32_t u = vertexOf(c);
    const std::uint32_t w = vertexOf(nextCorner(c));
    std::uint32_t count = 0;
    if (dup[w] < 0) {
        if (dup[u] < 0 || static_cast<std::uint32_t>(dup[u]) == u)
            return 0;
        // w itself sits on both sides of the seam (the end of a slit): its
        // other border edge is the only candidate.
        const std::uint32_t start = nextCorner(c);
        std::uint32_t a = start;
        for (std::uint32_t steps = 0;; ++steps) {
            const std::uint32_t t = twinOf(a);
            if (t == kNoIndex)
                break;
            a = nextCorner(t);
            if (a == start || steps > faceSlotCount)
                return 0;
        }
        const std::uint32_t y = vertexOf(nextCorner(a));
        if (y != u && inRing(u, y))
            candidates[count++] = a;
        return count;
    }
    if (twinIndex && !twinIndex->ringIdsOnly)
        return indexedCandidates(*twinIndex, u, w, candidates);
    std::uint32_t b = static_cast<std::uint32_t>(dup[w]);
    for (std::uint32_t steps = 0; b != w && b < vertexCount && steps <= ringWalkLimit() && count < 4; ++steps) {
        const std::uint32_t first = vertexCorner[b];
        // A ring member without corners (left by a collapse) offers nothing.
        if (first != kNoIndex && twinOf(first) == kNoIndex) {
            const std::uint32_t d = vertexOf(nextCorner(first));
            if (d == u || inRing(u, d))
                candidates[count++] = first;
        }
        const std::int32_t next = dup[b];
        if (next < 0)
            break;
        b = static_cast<std::uint32_t>(next);
    }
    return count;
}

std::uint32_t MeshGeometryBase::chooseTwinCorner(std::uint32_t c, std::uint32_t* candidateCount) const {
    std::uint32_t candidates[4];
    const std::uint32_t n = gatherTwinCandidates(c, candidates);
    if (candidateCount)
        *candidateCount = n;
    if (n == 0)
        return kNoIndex;
    if (n == 1)
        return candidates[0];
    bool pass[4];
    auto single = [&]() -> std::uint32_t {
        std::uint32_t found = kNoIndex, passed = 0;
        for (std::uint32_t i = 0; i < n; ++i) {
            if (pass[i]) {
                found = candidates[i];
                ++passed;
            }
        }
        return passed == 1 ? found : kNoIndex;
    };
    const std::uint32_t u = vertexOf(c);
    const std::uint32_t w = vertexOf(nextCorner(c));
    if (faceSets && faceSets->faceSetIndex.data) {
        const std::uint32_t* sets = faceSets->faceSetIndex.as<std::uint32_t>();
        for (std::uint32_t i = 0; i < n; ++i)
            pass[i] = sets[faceOfCorner(candidates[i])] == sets[faceOfCorner(c)];
        if (const std::uint32_t found = single(); found != kNoIndex)
            return found;
    }
    auto rawTest = [&](const auto& table) {
        const std::uint32_t ic = table.valueIndex(cornerSlot(c));
        const std::uint32_t inc = table.valueIndex(cornerSlot(nextCorner(c)));
        for (std::uint32_t i = 0; i < n; ++i) {
            const std::uint32_t d = candidates[i];
            pass[i] =
                ic == table.valueIndex(cornerSlot(nextCorner(d))) || inc == table.valueIndex(cornerSlot(d));
        }
        return single();
    };
    auto valueTest = [&](const auto* value) {
        for (std::uint32_t i = 0; i < n; ++i) {
            const std::uint32_t d = candidates[i];
            pass[i] =
                sameVec(value[u], value[vertexOf(nextCorner(d))]) || sameVec(value[w], value[vertexOf(d)]);
        }
        return single();
    };
    std::uint32_t found = kNoIndex;
    if (rawUVs) {
        found = rawTest(*rawUVs);
    } else if (uvs.data) {
        found = valueTest(uvs.as<Vec2f>());
    }
    if (found != kNoIndex)
        return found;
    if (rawUV2s) {
        found = rawTest(*rawUV2s);
    } else if (uv2s.data) {
        found = valueTest(uv2s.as<Vec2f>());
    }
    if (found != kNoIndex)
        return found;
    if (rawNormals) {
        found = rawTest(*rawNormals);
    } else if (normals.data) {
        found = valueTest(normals.as<Vec3f>());
    }
    if (found != kNoIndex)
        return found;
    return candidates[0];
}

void MeshGeometryBase::collectRing(std::uint32_t v, Array<std::uint32_t>& list, std::uint8_t m) const {
    list.clear();
    list.append(v);
    const std::int32_t* dup = duplicates.as<std::int32_t>();
    const std::uint8_t* features = vertexFeatures.as<std::uint8_t>();
    if (!dup || v >= vertexCount || dup[v] < 0)
        return;
    const std::uint32_t first = vertexCorner[v];
    // A ring member without corners (left by a collapse) has no seam to cross.
    if (first == kNoIndex || twinOf(first) != kNoIndex)
        return;
    auto feature = [&](std::uint32_t x) -> std::uint8_t { return features ? features[x] : 0; };
    if (!(feature(v) & m)) {
        std::uint32_t corner = first;
        for (;;) {
            const std::uint32_t p = chooseTwinCorner(corner);
            if (p == kNoIndex || chooseTwinCorner(p) != corner)
                break;
            const std::uint32_t y = vertexOf(nextCorner(p));
            if (contains(list, y))
                break;
            list.append(y);
            if (feature(y) & m)
                break;
            corner = vertexCorner[y];
            if (corner == kNoIndex || twinOf(corner) != kNoIndex)
                break;
        }
    }
    std::uint32_t pos = v;
    for (std::uint32_t steps = 0; steps <= vertexCount; ++steps) {
        const std::uint32_t start = vertexCorner[pos];
        if (start == kNoIndex || twinOf(start) != kNoIndex)
            break;
        std::uint32_t last = start;
        bool closed = false;
        for (std::uint32_t walk = 0;; ++walk) {
            const std::uint32_t next = twinOf(prevCorner(last));
            if (next == kNoIndex)
                break;
            if (next == start || walk > faceSlotCount) {
                closed = true;
                break;
            }
            last = next;
        }
        if (closed)
            break;
        const std::uint32_t z = prevCorner(last);
        if (feature(vertexOf(z)) & m)
            break;
        const std::uint32_t p = chooseTwinCorner(z);
        if (p == kNoIndex || chooseTwinCorner(p) != z)
            break;
        const std::uint32_t y = vertexOf(p);
        if (contains(list, y))
            break;
        list.append(y);
        pos = y;
    }
}

void MeshGeometryBase::collectSeamRing(std::uint32_t v, Array<std::uint32_t>& list) const {
    collectRing(v, list, kNormalSeam | kHardGroups);
}

void MeshGeometryBase::collectUVSeamRing(std::uint32_t v, Array<std::uint32_t>& list) const {
    collectRing(v, list, kUVSeam);
}

template void MeshGeometry<float>::prepare(bool);
template void MeshGeometry<double>::prepare(bool);
template bool MeshGeometry<float>::validateVertexTopology(bool, bool, TwinCandidateIndex*);
template bool MeshGeometry<double>::validateVertexTopology(bool, bool, TwinCandidateIndex*);
template bool MeshGeometry<float>::splitVertexFans(std::uint32_t, bool);
template bool MeshGeometry<double>::splitVertexFans(std::uint32_t, bool);
template bool MeshGeometry<float>::splitLoneCorners(std::uint32_t, const Array<std::uint32_t>&, bool);
template bool MeshGeometry<double>::splitLoneCorners(std::uint32_t, const Array<std::uint32_t>&, bool);
