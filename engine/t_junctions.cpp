// T-junction elimination and the engine operation that runs it on every mesh.
//
// Candidates come from the open boundaries next to the edge's two ends (the
// vertex after the far end, the one before the near end, the other open fans
// of both ends and, on a prepared mesh, the copies in their duplicate
// rings), so no spatial search is needed. Every split reserves what it will
// need before the face goes, so a failed growth leaves the mesh as it was.
#include "engine/t_junctions.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "engine/build/duplicate_ring_index.h"
#include "engine/corner_collapse.h"
#include "engine/crowded_ends.h"
#include "engine/mesh_engine.h"
#include "engine/t_junction_walks.h"
#include "engine/vertex_weld.h"
#include "model/fan_index.h"
#include "model/mesh_tags.h"
#include "runtime/progress_record.h"

using namespace tjunction;

namespace {

constexpr const char* kFacesStage = "Processing mesh faces";
constexpr const char* kDoneFormat = "%s: %u of %u done";
constexpr Tag kFacesCode = makeTag("TJPF");
// Splits allowed per starting face slot (see eliminateTJunctions).
constexpr std::uint32_t kSplitsPerFace = 4;

// Calls visit on every member of v's ring after v, in ring order, until it
// returns true; a broken ring ends the walk.
template <class Visit>
bool anyOtherMember(const MeshGeometryBase& g, std::uint32_t v, Visit&& visit) {
    const std::int32_t* dup = ringOf(g);
    if (!inSomeRing(dup, v))
        return false;
    std::uint32_t x = static_cast<std::uint32_t>(dup[v]);
    for (std::uint32_t steps = 0; x != v && x < g.vertexCount && steps < g.vertexCount; ++steps) {
        if (visit(x))
            return true;
        if (dup[x] < 0)
            break;
        x = static_cast<std::uint32_t>(dup[x]);
    }
    return false;
}

bool sameRing(const MeshGeometryBase& g, std::uint32_t v, std::uint32_t w) {
    return v == w || anyOtherMember(g, v, [w](std::uint32_t x) { return x == w; });
}

Vec3f normalised(const Vec3f& a, const Vec3f& b, float t) {
    const Vec3f s{t * b.x + (1 - t) * a.x, t * b.y + (1 - t) * a.y, t * b.z + (1 - t) * a.z};
    const float length = std::sqrt(s.x * s.x + s.y * s.y + s.z * s.z);
    // Opposite ends cancel: the nearer end's normal stands in.
    if (!(length > 0.0f) || !std::isfinite(length))
        return t < 0.5f ? a : b;
    return Vec3f{s.x / length, s.y / length, s.z / length};
}

Vec2f between(const Vec2f& a, const Vec2f& b, float t) {
    return Vec2f{(1 - t) * a.x + t * b.x, (1 - t) * a.y + t * b.y};
}

// The raw indices of a face's corners A, B, C in one table, and the new
// value's index once it is appended.
struct RawCorners {
    std::uint32_t a = kNoIndex, b = kNoIndex, c = kNoIndex, n = kNoIndex;
    bool interpolates() const { return a != kNoIndex && b != kNoIndex; }
};

template <class Table>
RawCorners rememberRaw(const Table* table, std::uint32_t a) {
    RawCorners r;
    if (!table)
        return r;
    r.a = table->valueIndex(cornerSlot(a));
    r.b = table->valueIndex(cornerSlot(nextCorner(a)));
    r.c = table->valueIndex(cornerSlot(prevCorner(a)));
    return r;
}

template <class Table>
bool roomForValue(Table* table, const RawCorners& r) {
    return !table || !r.interpolates() || makeRoom(table->values, table->values.count() + 1);
}

// F1 = (A, x, C) and F2 = (x, B, C) take their entries from the remembered
// ones, whatever the rotation of the face they replace.
template <class Table>
void writeRaw(Table* table, const RawCorners& r, std::uint32_t f1, std::uint32_t f2) {
    if (!table)
        return;
    std::uint32_t* index = table->index.template as<std::uint32_t>();
    if (!index)
        return;
    index[3 * f1] = r.a;
    index[3 * f1 + 1] = r.n;
    index[3 * f1 + 2] = r.c;
    index[3 * f2] = r.n;
    index[3 * f2 + 1] = r.b;
    index[3 * f2 + 2] = r.c;
}

void reclassifyRing(MeshGeometryBase& g, std::uint32_t v, bool preventUVFoldovers) {
    g.classifyVertexSeams(v, preventUVFoldovers);
    anyOtherMember(g, v, [&](std::uint32_t x) {
        g.classifyVertexSeams(x, preventUVFoldovers);
        return false;
    });
}

}  // namespace

template <class Real>
TJunctionParameters<Real> tJunctionParameters(float tolerance, bool preventUVFoldovers,
                                              ProgressRecord* progress) {
    TJunctionParameters<Real> p;
    p.progress = progress;
    p.tolerance = std::isnan(tolerance) ? 0.0f : std::clamp(tolerance, 0.0f, 0.5f);
    const Real floor = sizeof(Real) == 4 ? Real(1e-5) : Real(5e-9);
    const Real squared = Real(p.tolerance) * Real(p.tolerance);
    p.toleranceSquared = std::max(squared, floor);
    p.preventUVFoldovers = preventUVFoldovers;
    return p;
}

namespace {

// The search of findTJunctionVertex; with ends, the other open fans of a
// crowded end are looked up in its tree instead of tried one by one, with
// the same vertex found.
template <class Real>
std::uint32_t findVertex(const MeshGeometry<Real>& g, const TJunctionParameters<Real>& p, std::uint32_t a,
                         Real* t, bool* needsCopy, CrowdedEnds<Real>* ends, const DuplicateRingIndex* rings) {
    using Position = typename MeshGeometry<Real>::Position;
    *needsCopy = false;
    const std::uint32_t A = g.vertexOf(a);
    const std::uint32_t B = g.vertexOf(nextCorner(a));
    const Position& PA = g.positions[A];
    const Position& PB = g.positions[B];
    const Real lx = PB.x - PA.x, ly = PB.y - PA.y, lz = PB.z - PA.z;
    const Real m = lx * lx + ly * ly + lz * lz;
    // A zero-length (or broken) edge has no line to lie on.
    if (!(m > 0) || !std::isfinite(m))
        return kNoIndex;
    const EdgeLine<Real> line{PA, lx, ly, lz, m, p.toleranceSquared};
    auto passes = [&](std::uint32_t X) {
        if (X == kNoIndex || X >= g.vertexCount)
            return false;
        return line.passes(g.positions[X], t);
    };
    const std::int32_t* dup = ringOf(g);
    auto plain = [&](std::uint32_t X) {
        return X != kNoIndex && !g.vertexFans[X] && !inSomeRing(dup, X) && passes(X);
    };

    // After B along the open boundary.
    if (const std::uint32_t gc = leavingBorder(g, nextCorner(a)); gc != kNoIndex) {
        const std::uint32_t X = g.vertexOf(nextCorner(gc));
        if (plain(X))
            return X;
    }
    // Before A along the open boundary.
    if (const std::uint32_t h = arrivingBorder(g, a); h != kNoIndex) {
        const std::uint32_t X = g.vertexOf(h);
        if (plain(X))
            return X;
    }
    // The other open fans of a non-manifold end.
    for (const std::uint32_t end : {A, B}) {
        if (!g.vertexFans[end])
            continue;
        if (CrowdedEndTree<Real>* tree = ends ? ends->treeFor(end, end == B ? 1 : 0) : nullptr) {
            if (const std::uint32_t X = tree->first(g, line, end == B ? A : B); X != kNoIndex) {
                passes(X);
                return X;
            }
            continue;
        }
        auto tryFan = [&](std::uint32_t listed) -> std::uint32_t {
            if (listed == a || g.twinOf(listed) != kNoIndex)
                return kNoIndex;
            const std::uint32_t X = end == B ? g.vertexOf(nextCorner(listed)) : [&] {
                const std::uint32_t h = arrivingBorder(g, listed);
                return h == kNoIndex ? kNoIndex : g.vertexOf(h);
            }();
            return plain(X) ? X : kNoIndex;
        };
        if (const std::uint32_t X = tryFan(g.vertexCorner[end]); X != kNoIndex)
            return X;
        for (const FanNode* node = g.vertexFans[end]; node; node = node->next)
            if (const std::uint32_t X = tryFan(node->corner); X != kNoIndex)
                return X;
    }
    // Copies of the ends across a seam: the split then takes a copy of its own.
    if (!dup)
        return kNoIndex;
    *needsCopy = true;
    for (const std::uint32_t end : {A, B}) {
        std::uint32_t found = kNoIndex;
        anyOtherMember(g, end, [&](std::uint32_t w) {
            const std::uint32_t first = g.vertexCorner[w];
            if (first == kNoIndex || first == a || g.twinOf(first) != kNoIndex)
                return false;
            std::uint32_t sibling;
            std::uint32_t X = kNoIndex;
            if (end == B) {
                if (findSeamSibling(g, first, &sibling, rings) == kNoIndex)
                    X = g.vertexOf(nextCorner(first));
            } else {
                const std::uint32_t h = arrivingBorder(g, first);
                if (h != kNoIndex && findSeamSibling(g, h, &sibling, rings) == kNoIndex)
                    X = g.vertexOf(h);
            }
            if (X == kNoIndex || g.vertexFans[X] || !passes(X))
                return false;
            found = X;
            return true;
        });
        if (found != kNoIndex)
            return found;
    }
    return kNoIndex;
}

// rings, when given, indexes the '#Dup' rings for the seam questions and
// follows the copies a split adds.
template <class Real>
bool splitFace(MeshGeometry<Real>& g, const TJunctionParameters<Real>& p, std::uint32_t a,
               std::uint32_t* tVertex, CrowdedEnds<Real>* ends, FanIndexSession* fanIndex = nullptr,
               DuplicateRingIndex* rings = nullptr) {
    *tVertex = kNoIndex;
    if (g.twinOf(a) != kNoIndex)
        return false;
    std::uint32_t sibling;
    if (g.duplicates.data && findSeamSibling(g, a, &sibling, rings) != kNoIndex)
        return false;
    Real t = 0;
    bool needsCopy = false;
    const std::uint32_t f = findVertex(g, p, a, &t, &needsCopy, ends, rings);
    *tVertex = f;
    const std::uint32_t F = faceOfCorner(a);
    const std::uint32_t A = g.vertexOf(a), B = g.vertexOf(nextCorner(a)), C = g.vertexOf(prevCorner(a));
    if (f == kNoIndex || f == A || f == B || f == C)
        return false;
    if (needsCopy && (sameRing(g, A, f) || sameRing(g, B, f)))
        return false;

    const RawCorners normals = rememberRaw(g.rawNormals, a);
    RawCorners uvs = rememberRaw(g.rawUVs, a);
    RawCorners uv2s = rememberRaw(g.rawUV2s, a);
    // Everything that must grow does so before the face goes.
    if (!g.reserveFaces(g.faceSlotCount + 1) || !roomForValue(g.rawNormals, normals) ||
        !roomForValue(g.rawUVs, uvs) || !roomForValue(g.rawUV2s, uv2s))
        return false;
    std::uint32_t x = f;
    if (needsCopy) {
        x = g.addVertex();
        if (x == kNoIndex)
            return false;
        g.positions[x] = g.positions[f];
    }

    // The new faces join F's face set and smoothing group.
    FaceSetTable* sets = g.faceSets;
    const std::uint32_t previousSet = sets ? sets->currentFaceSet : kNoIndex;
    const std::uint32_t previousGroup = g.currentSmoothingGroup;
    if (sets && sets->faceSetIndex.data)
        sets->currentFaceSet = sets->faceSetIndex.template as<std::uint32_t>()[F];
    if (g.smoothingGroups.data)
        g.currentSmoothingGroup = g.smoothingGroups.template as<std::uint32_t>()[F];

    if (ends) {
        for (const std::uint32_t v : {A, B, C, f, x})
            ends->touched(v);
    }
    // The fan index is set up at the first split: a pass that splits
    // nothing builds none. The pass changes fans and twins only through the
    // building operations, so the index also keeps the lists and the twinned
    // corners of a vertex whose edge carries many faces, which the stitching
    // next to it would otherwise walk fan by fan.
    if (fanIndex && !fanIndex->active())
        fanIndex->begin(g, FanIndexSession::kBuildingPass);
    g.detachFace(F);
    // The corners leave their vertices first, so that the fan index forgets
    // them before the slot is freed.
    for (std::uint32_t k = 0; k < 3; ++k)
        g.moveCorner(4 * F + k, kNoIndex);
    removeFace(g, F);
    const std::uint32_t F1 = g.addFace(A, x, C);
    const std::uint32_t F2 = g.addFace(x, B, C);
    if (sets)
        sets->currentFaceSet = previousSet;
    g.currentSmoothingGroup = previousGroup;
    // The reservations above make both succeed.
    DECIMORA_ASSERT(F1 != kNoIndex && F2 != kNoIndex);
    if (F1 == kNoIndex || F2 == kNoIndex) {
        if (ends)
            ends->settle();
        return false;
    }

    const float tf = static_cast<float>(t);
    if (g.rawNormals) {
        RawCorners r = normals;
        if (r.interpolates()) {
            r.n = g.rawNormals->values.count();
            g.rawNormals->values.append(normalised(g.rawNormals->values[r.a], g.rawNormals->values[r.b], tf));
        }
        writeRaw(g.rawNormals, r, F1, F2);
    }
    if (g.normals.data) {
        Vec3f* n = g.normals.template as<Vec3f>();
        n[x] = normalised(n[A], n[B], tf);
    }
    for (auto [table, r] : {std::pair{g.rawUVs, &uvs}, std::pair{g.rawUV2s, &uv2s}}) {
        if (!table)
            continue;
        if (r->interpolates()) {
            r->n = table->values.count();
            table->values.append(between(table->values[r->a], table->values[r->b], tf));
        }
        writeRaw(table, *r, F1, F2);
    }
    for (const ChannelHandle* channel : {&g.uvs, &g.uv2s}) {
        if (channel->data) {
            Vec2f* uv = channel->template as<Vec2f>();
            uv[x] = between(uv[A], uv[B], tf);
        }
    }

    if (needsCopy) {
        std::int32_t* dup = g.duplicates.template as<std::int32_t>();
        if (dup[f] < 0)
            dup[f] = static_cast<std::int32_t>(f);
        dup[x] = dup[f];
        dup[f] = static_cast<std::int32_t>(x);
        if (rings)
            rings->addCopy(g, dup, x, f);
        reclassifyRing(g, f, p.preventUVFoldovers);
        if (inSomeRing(dup, A))
            reclassifyRing(g, A, p.preventUVFoldovers);
        if (inSomeRing(dup, B))
            reclassifyRing(g, B, p.preventUVFoldovers);
    }
    if (ends)
        ends->settle();
    return true;
}

}  // namespace

template <class Real>
std::uint32_t findTJunctionVertex(const MeshGeometry<Real>& g, const TJunctionParameters<Real>& p,
                                  std::uint32_t a, Real* t, bool* needsCopy) {
    return findVertex<Real>(g, p, a, t, needsCopy, nullptr, nullptr);
}

template <class Real>
bool splitAtTJunction(MeshGeometry<Real>& g, const TJunctionParameters<Real>& p, std::uint32_t a,
                      std::uint32_t* tVertex) {
    return splitFace<Real>(g, p, a, tVertex, nullptr);
}

template <class Real>
std::uint32_t eliminateTJunctions(MeshGeometry<Real>& g, const TJunctionParameters<Real>& p) {
    g.refreshHandles();
    ProgressRecord* progress = p.progress;
    if (progress)
        progress->startStage(kFacesStage, kFacesCode, kDoneFormat, g.faceCount);
    const std::uint64_t limit = std::uint64_t(kSplitsPerFace) * g.faceSlotCount;
    std::uint32_t splits = 0;
    CrowdedEnds<Real> crowded(g, p.crowdedEndFans);
    CrowdedEnds<Real>* ends = p.crowdedEndFans ? &crowded : nullptr;
    // The new faces are stitched next to vertices that may have thousands
    // of fans (a hub of loose triangles): the fan index answers for those.
    FanIndexSession fanIndex;
    // Seam questions at a vertex with thousands of copies would each walk
    // its ring.
    DuplicateRingIndex rings;
    if (const std::int32_t* dup = ringOf(g))
        rings.build(g, dup);
    auto split = [&](std::uint32_t c, std::uint32_t* tv) {
        if (splits >= limit || !splitFace(g, p, c, tv, ends, &fanIndex, &rings))
            return false;
        ++splits;
        return true;
    };
    for (std::uint32_t i = 0; i < g.faceSlotCount;) {
        if (progress && (i & ProgressRecord::StrideMask) == 0) {
            progress->setDone(i + 1);
            progress->setTotal(g.faceCount);
        }
        std::uint32_t tv = kNoIndex;
        if (g.isFreeFace(i) || !(split(4 * i, &tv) || split(4 * i + 1, &tv) || split(4 * i + 2, &tv))) {
            ++i;
            continue;
        }
        // The vertex just used may sit on open edges of faces already passed.
        for (;;) {
            if (tv == kNoIndex)
                break;
            const std::uint32_t c = g.vertexCorner[tv];
            if (c == kNoIndex)
                break;
            std::uint32_t next = kNoIndex;
            if (faceOfCorner(c) < i && split(c, &next)) {
                tv = next;
                continue;
            }
            if (g.twinOf(c) != kNoIndex)
                break;
            const std::uint32_t e = arrivingBorder(g, c);
            if (e == kNoIndex || faceOfCorner(e) >= i || !split(e, &next))
                break;
            tv = next;
        }
        // Face i again: it may hold a further T-junction.
    }
    crowded.stop();
    fanIndex.end();
    compactFacesWalkingListsOnce(g);
    if (g.faceSets)
        g.regroupFaces();
    if (g.flags & MeshGeometryBase::FaceNormals)
        g.computeFaceNormals();
    g.flags &= MeshGeometryBase::KeptByEdits;
    if (splits)
        discardJoinAnalysis(g);
    return splits;
}

namespace {

template <class Real>
std::uint32_t eliminateIn(Mesh* mesh, float tolerance, bool preventUVFoldovers, ProgressRecord* progress) {
    MeshGeometry<Real>& g = static_cast<MeshOf<Real>*>(mesh)->geometry;
    return eliminateTJunctions(g, tJunctionParameters<Real>(tolerance, preventUVFoldovers, progress));
}

}  // namespace

std::uint32_t MeshEngine::eliminateTJunctions(float tolerance) {
    beginMeshLoop(kEliminateTJunctionsTitle);
    std::uint32_t splits = 0;
    for (std::uint32_t i = 0; i < meshes.count(); ++i) {
        beginMesh(i);
        Mesh* m = meshes[i];
        if (m->kind != kind())
            continue;
        splits += m->kind == DoublePrecisionMesh
                      ? eliminateIn<double>(m, tolerance, preventUVFoldoversOn, progress)
                      : eliminateIn<float>(m, tolerance, preventUVFoldoversOn, progress);
    }
    return splits;
}

template TJunctionParameters<float> tJunctionParameters<float>(float, bool, ProgressRecord*);
template TJunctionParameters<double> tJunctionParameters<double>(float, bool, ProgressRecord*);
template std::uint32_t eliminateTJunctions<float>(MeshGeometry<float>&, const TJunctionParameters<float>&);
template std::uint32_t eliminateTJunctions<double>(MeshGeometry<double>&, const TJunctionParameters<double>&);
template bool splitAtTJunction<float>(MeshGeometry<float>&, const TJunctionParameters<float>&, std::uint32_t,
                                      std::uint32_t*);
template bool splitAtTJunction<double>(MeshGeometry<double>&, const TJunctionParameters<double>&,
                                       std::uint32_t, std::uint32_t*);
template std::uint32_t findTJunctionVertex<float>(const MeshGeometry<float>&,
                                                  const TJunctionParameters<float>&, std::uint32_t, float*,
                                                  bool*);
template std::uint32_t findTJunctionVertex<double>(const MeshGeometry<double>&,
                                                   const TJunctionParameters<double>&, std::uint32_t, double*,
                                                   bool*);
