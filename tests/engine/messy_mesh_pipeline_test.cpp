// Messy meshes through the whole build: small random soups (edges of three or
// more faces, bow-ties, repeated indices, coincident and collinear points,
// duplicate and opposite faces, isolated vertices, inconsistent orientation,
// texture seams with many copies, face sets and smoothing groups, tiny and
// huge coordinates) are prepared, given a hierarchy and moved in both
// directions. Every level keeps the corner table's invariants, no face uses a
// removed vertex or folds onto an edge, and step 0 is the prepared mesh again.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "engine/hierarchy_record.h"
#include "engine/mesh_engine.h"
#include "model/mesh.h"
#include "model/mesh_preparation.h"
#include "model/mesh_tags.h"
#include "support/canonical_form.h"
#include "support/mesh_fixtures.h"
#include "support/prepared_state.h"

using namespace decimora_test;

namespace {

struct MeshReleaser {
    void operator()(Mesh* m) const { m->release(); }
};
using MeshPtr = std::unique_ptr<Mesh, MeshReleaser>;

// A soup with the attributes a file may give it; empty lists mean "none".
struct Soup {
    TestMesh mesh;
    std::vector<std::uint32_t> uvIndex;  // per corner
    std::vector<Vec2f> uvs;
    std::vector<std::uint32_t> faceSet;  // per face
    std::uint32_t faceSetCount = 0;
    std::vector<std::uint32_t> groups;  // per face
    std::string describe() const {
        std::ostringstream out;
        out << mesh.vertexCount() << " vertices, faces";
        for (std::uint32_t f = 0; f < mesh.faceCount(); ++f)
            out << " (" << mesh.triangles[3 * f] << "," << mesh.triangles[3 * f + 1] << ","
                << mesh.triangles[3 * f + 2] << ")";
        out << (uvIndex.empty() ? "" : ", seams") << (faceSet.empty() ? "" : ", face sets")
            << (groups.empty() ? "" : ", smoothing groups");
        return out.str();
    }
};

using Rng = std::mt19937;

std::uint32_t pick(Rng& rng, std::uint32_t n) {
    return n ? static_cast<std::uint32_t>(rng() % n) : 0;
}
bool chance(Rng& rng, std::uint32_t percent) {
    return pick(rng, 100) < percent;
}

void addFace(TestMesh& m, std::uint32_t a, std::uint32_t b, std::uint32_t c) {
    m.triangles.insert(m.triangles.end(), {a, b, c});
}

// Points on a small lattice, so that coincident and collinear points are common.
void latticePositions(Rng& rng, TestMesh& m, std::uint32_t n) {
    for (std::uint32_t i = 0; i < n; ++i)
        m.positions.push_back({double(pick(rng, 4)), double(pick(rng, 4)), double(pick(rng, 3))});
}

// Any triples over a handful of vertices.
TestMesh randomTriples(Rng& rng) {
    TestMesh m;
    latticePositions(rng, m, 3 + pick(rng, 8));
    const std::uint32_t faces = 1 + pick(rng, 36);
    for (std::uint32_t f = 0; f < faces; ++f) {
        const std::uint32_t existing = m.faceCount();
        if (existing && chance(rng, 15)) {
            // The same face again, as it was or turned over.
            const std::uint32_t* t = &m.triangles[3 * pick(rng, existing)];
            const std::uint32_t a = t[0], b = t[1], c = t[2];
            chance(rng, 50) ? addFace(m, a, b, c) : addFace(m, a, c, b);
            continue;
        }
        const std::uint32_t n = m.vertexCount();
        addFace(m, pick(rng, n), pick(rng, n), pick(rng, n));
    }
    return m;
}

// A surface grown face by face across border edges, mostly manifold, with
// now and then a face on an edge that already has two, or one turned over.
TestMesh grownSurface(Rng& rng) {
    TestMesh m;
    latticePositions(rng, m, 3);
    addFace(m, 0, 1, 2);
    auto used = [&](std::uint32_t a, std::uint32_t b) {
        for (std::uint32_t c = 0; c < m.triangles.size(); ++c) {
            const std::uint32_t next = c % 3 == 2 ? c - 2 : c + 1;
            if (m.triangles[c] == a && m.triangles[next] == b)
                return true;
        }
        return false;
    };
    const std::uint32_t faces = 4 + pick(rng, 30);
    for (std::uint32_t f = 1; f < faces; ++f) {
        std::uint32_t a = 0, b = 0;
        for (int attempt = 0; attempt < 8; ++attempt) {
            const std::uint32_t* t = &m.triangles[3 * pick(rng, m.faceCount())];
            const std::uint32_t k = pick(rng, 3);
            a = t[k];
            b = t[(k + 1) % 3];
            if (!used(b, a) || chance(rng, 10))
                break;
        }
        std::uint32_t apex;
        if (chance(rng, 55) || m.vertexCount() < 4) {
            latticePositions(rng, m, 1);
            apex = m.vertexCount() - 1;
        } else {
            apex = pick(rng, m.vertexCount());
        }
        chance(rng, 92) ? addFace(m, b, a, apex) : addFace(m, a, b, apex);
    }
    return m;
}

// A clean fixture spoilt by a few edits.
TestMesh spoiltFixture(Rng& rng) {
    TestMesh m;
    switch (pick(rng, 8)) {
        case 0:
            m = makeGrid(1 + pick(rng, 5), 1 + pick(rng, 5));
            break;
        case 1:
            m = makeCube();
            break;
        case 2:
            m = makeSphere(2 + pick(rng, 4), 3 + pick(rng, 5));
            break;
        case 3:
            m = makeTorus(3 + pick(rng, 2), 3 + pick(rng, 2));
            break;
        case 4:
            m = makeGridWithHole();
            break;
        case 5:
            m = makeBowTie();
            break;
        case 6:
            m = makeNonManifoldFan();
            break;
        default:
            m = makeTJunction();
            break;
    }
    const std::uint32_t edits = pick(rng, 5);
    for (std::uint32_t e = 0; e < edits && m.faceCount(); ++e) {
        const std::uint32_t f = pick(rng, m.faceCount());
        std::uint32_t* t = &m.triangles[3 * f];
        switch (pick(rng, 7)) {
            case 0:  // drop a face
                m.triangles.erase(m.triangles.begin() + 3 * f, m.triangles.begin() + 3 * f + 3);
                break;
            case 1:
                addFace(m, t[0], t[1], t[2]);
                break;
            case 2:
                std::swap(t[1], t[2]);
                break;
            case 3: {
                const std::uint32_t n = m.vertexCount();
                addFace(m, pick(rng, n), pick(rng, n), pick(rng, n));
                break;
            }
            case 4: {
                // Two vertices become one: a pinch, or a face with a repeated index.
                const std::uint32_t from = pick(rng, m.vertexCount()), to = pick(rng, m.vertexCount());
                for (std::uint32_t& v : m.triangles)
                    v = v == from ? to : v;
                break;
            }
            case 5:
                m.positions.push_back({9.0, 9.0, 9.0});
                break;
            default:  // a point moved onto another one
                m.positions[pick(rng, m.vertexCount())] = m.positions[pick(rng, m.vertexCount())];
                break;
        }
    }
    return m;
}

Soup makeSoup(std::uint32_t seed) {
    Rng rng(seed);
    Soup s;
    switch (pick(rng, 3)) {
        case 0:
            s.mesh = randomTriples(rng);
            break;
        case 1:
            s.mesh = grownSurface(rng);
            break;
        default:
            s.mesh = spoiltFixture(rng);
            break;
    }
    if (chance(rng, 15)) {
        const double scale = chance(rng, 50) ? 1e-18 : 1e18;
        for (Vec3d& p : s.mesh.positions)
            p = {p.x * scale, p.y * scale, p.z * scale};
    }
    const std::uint32_t faces = s.mesh.faceCount();
    if (chance(rng, 35)) {
        // Mostly one texture coordinate per vertex; some corners get their own,
        // which splits their vertex into a copy per such corner.
        for (std::uint32_t v = 0; v < s.mesh.vertexCount(); ++v)
            s.uvs.push_back({float(pick(rng, 5)) * 0.25f, float(pick(rng, 5)) * 0.25f});
        for (std::uint32_t c = 0; c < 3 * faces; ++c) {
            if (chance(rng, 3)) {
                s.uvIndex.push_back(static_cast<std::uint32_t>(s.uvs.size()));
                s.uvs.push_back({float(pick(rng, 5)) * 0.25f, float(pick(rng, 5)) * 0.25f});
            } else {
                s.uvIndex.push_back(s.mesh.triangles[c]);
            }
        }
    }
    if (chance(rng, 30)) {
        s.faceSetCount = 2 + pick(rng, 2);
        for (std::uint32_t f = 0; f < faces; ++f)
            s.faceSet.push_back(chance(rng, 50) ? f * s.faceSetCount / faces : pick(rng, s.faceSetCount));
    }
    if (chance(rng, 25)) {
        for (std::uint32_t f = 0; f < faces; ++f)
            s.groups.push_back(chance(rng, 80) ? 1 + f * 3 / faces : pick(rng, 4));
    }
    return s;
}

// The soup with a polygon of many triangles fanned over a few of its points,
// as a file's long face line with repeated indices gives it: edges shared by
// dozens of faces, vertices with hundreds of fans. Mostly over three points;
// now and then a triangle takes another point of the soup instead.
Soup withCrowdedPolygon(Soup s, std::uint32_t seed) {
    Rng rng(seed);
    while (s.mesh.vertexCount() < 3)
        s.mesh.positions.push_back({double(pick(rng, 4)), double(pick(rng, 4)), 1.0});
    const std::uint32_t n = s.mesh.vertexCount();
    const std::uint32_t a = pick(rng, n), b = pick(rng, n), c = pick(rng, n);
    const std::uint32_t triangles = 81 + 2 * pick(rng, 120);
    for (std::uint32_t i = 0; i < triangles; ++i) {
        std::uint32_t x = i % 2 ? c : b, y = i % 2 ? b : c;
        if (chance(rng, 5))
            x = pick(rng, n);
        addFace(s.mesh, a, x, y);
        if (!s.uvIndex.empty()) {
            for (const std::uint32_t v : {a, x, y}) {
                if (chance(rng, 10)) {
                    s.uvIndex.push_back(static_cast<std::uint32_t>(s.uvs.size()));
                    s.uvs.push_back({float(pick(rng, 5)) * 0.25f, float(pick(rng, 5)) * 0.25f});
                } else {
                    s.uvIndex.push_back(v < s.uvs.size() ? v : 0);
                }
            }
        }
        if (!s.faceSet.empty())
            s.faceSet.push_back(pick(rng, s.faceSetCount));
        if (!s.groups.empty())
            s.groups.push_back(pick(rng, 4));
    }
    return s;
}

// The soup with two vertices p and q of their own, first or last in the
// order, and a hundred or more triangles (x, p, q) over them, x any vertex of
// the soup (some turned over), as a file of faces on its last two vertices
// gives them: p's edge to q is crowded, and the fans of the x move off while
// p and q are still to come (or have gone).
Soup withCrowdedEdge(Soup s, std::uint32_t seed, bool crowdedFirst) {
    Rng rng(seed);
    while (s.mesh.vertexCount() < 3)
        s.mesh.positions.push_back({double(pick(rng, 4)), double(pick(rng, 4)), 1.0});
    std::uint32_t n = s.mesh.vertexCount();
    std::uint32_t p = n, q = n + 1;
    s.mesh.positions.push_back({-1.0, 2.0, 3.0});
    s.mesh.positions.push_back({-2.0, 1.0, 3.0});
    if (crowdedFirst) {
        // The two new vertices take indices 0 and 1; the soup's move up.
        std::rotate(s.mesh.positions.begin(), s.mesh.positions.end() - 2, s.mesh.positions.end());
        for (std::uint32_t& v : s.mesh.triangles)
            v += 2;
        p = 0;
        q = 1;
    }
    n = s.mesh.vertexCount();
    const std::uint32_t triangles = MeshGeometryBase::kCrowdedEdgeCorners + 40 + pick(rng, 80);
    for (std::uint32_t i = 0; i < triangles; ++i) {
        std::uint32_t x = pick(rng, n);
        while (x == p || x == q)
            x = pick(rng, n);
        if (chance(rng, 25)) {
            addFace(s.mesh, x, q, p);
        } else {
            addFace(s.mesh, x, p, q);
        }
        if (!s.uvIndex.empty()) {
            for (std::uint32_t k = 0; k < 3; ++k)
                s.uvIndex.push_back(chance(rng, 30) ? pick(rng, std::uint32_t(s.uvs.size())) : 0);
        }
        if (!s.faceSet.empty())
            s.faceSet.push_back(pick(rng, s.faceSetCount));
        if (!s.groups.empty())
            s.groups.push_back(pick(rng, 4));
    }
    return s;
}

// growFanIndex: the faces are added as the readers add them, under a growing
// fan index that takes in every vertex at its first corner.
template <class Real>
MeshPtr buildMesh(const Soup& s, bool growFanIndex = false) {
    Mesh* m = Mesh::create(sizeof(Real) == 8 ? DoublePrecisionMesh : SinglePrecisionMesh);
    MeshGeometry<Real>& g = static_cast<MeshOf<Real>*>(m)->geometry;
    for (const Vec3d& p : s.mesh.positions) {
        const std::uint32_t v = g.addVertex();
        EXPECT_NE(v, kNoIndex);
        g.positions[v] = {static_cast<Real>(p.x), static_cast<Real>(p.y), static_cast<Real>(p.z)};
    }
    if (!s.faceSet.empty()) {
        EXPECT_TRUE(g.addFaceSets(s.faceSetCount));
    }
    const std::uint32_t minCorners = g.fanIndexMinCorners;
    FanIndexSession fanIndex;
    if (growFanIndex) {
        g.fanIndexMinCorners = 0;
        fanIndex.beginGrowing(g);
    }
    for (std::uint32_t f = 0; f < s.mesh.faceCount(); ++f) {
        if (!s.faceSet.empty())
            g.faceSets->currentFaceSet = s.faceSet[f];
        const std::uint32_t* t = &s.mesh.triangles[3 * f];
        EXPECT_EQ(g.addFace(t[0], t[1], t[2]), f);
    }
    fanIndex.end();
    g.fanIndexMinCorners = minCorners;
    if (!s.groups.empty()) {
        EXPECT_TRUE(g.faceChannels.template createDefaulted<std::uint32_t>(g.smoothingGroups,
                                                                           kTagSmoothingGroups, 0));
        for (std::uint32_t f = 0; f < s.mesh.faceCount(); ++f)
            g.smoothingGroups.template as<std::uint32_t>()[f] = s.groups[f];
    }
    if (!s.uvIndex.empty()) {
        EXPECT_TRUE(g.createRawUVTable(static_cast<std::uint32_t>(s.uvs.size())));
        for (const Vec2f& uv : s.uvs)
            g.rawUVs->values.append(uv);
        std::uint32_t* index = g.rawUVs->index.template as<std::uint32_t>();
        for (std::uint32_t c = 0; c < s.uvIndex.size(); ++c)
            index[c] = s.uvIndex[c];
    }
    m->bounds.radius = 1.0f;
    return MeshPtr(m);
}

// What a level must give back exactly: the connectivity, and per face its
// vertices with its face set and smoothing group.
struct Level {
    Canon connectivity;
    std::vector<std::array<std::uint32_t, 5>> faces;
    bool operator==(const Level&) const = default;
};

Level levelOf(const MeshGeometryBase& g) {
    Level level;
    level.connectivity = canonical(g);
    const std::uint32_t* sets = g.faceSets ? g.faceSets->faceSetIndex.as<std::uint32_t>() : nullptr;
    const std::uint32_t* groups = g.smoothingGroups.as<std::uint32_t>();
    for (std::uint32_t f = 0; f < g.faceSlotCount; ++f) {
        if (g.isFreeFace(f))
            continue;
        const std::array<std::uint32_t, 3> key = faceKey(g, f);
        level.faces.push_back({key[0], key[1], key[2], sets ? sets[f] : kNoIndex, groups ? groups[f] : 0});
    }
    std::sort(level.faces.begin(), level.faces.end());
    return level;
}

std::uint32_t foldedFaceCount(const MeshGeometryBase& g) {
    std::uint32_t n = 0;
    for (std::uint32_t f = 0; f < g.faceSlotCount; ++f) {
        const std::uint32_t* v = &g.cornerVertex[3 * f];
        n += !g.isFreeFace(f) && (v[0] == v[1] || v[1] == v[2] || v[0] == v[2]);
    }
    return n;
}

// Empty when the corner table keeps its invariants, an edge used twice in one
// direction is a border on every face, and no face is its own neighbour.
std::string tableSoundness(const MeshGeometryBase& g) {
    std::string problems = checkTopology(g);
    if (!problems.empty())
        return problems;
    std::ostringstream out;
    std::map<std::pair<std::uint32_t, std::uint32_t>, std::uint32_t> uses;
    for (std::uint32_t f = 0; f < g.faceSlotCount; ++f) {
        for (std::uint32_t k = 0; k < 3 && !g.isFreeFace(f); ++k)
            ++uses[{g.vertexOf(4 * f + k), g.vertexOf(nextCorner(4 * f + k))}];
    }
    for (std::uint32_t f = 0; f < g.faceSlotCount; ++f) {
        for (std::uint32_t k = 0; k < 3 && !g.isFreeFace(f); ++k) {
            const std::uint32_t c = 4 * f + k, t = g.twinOf(c);
            if (t == kNoIndex)
                continue;
            if (uses[{g.vertexOf(c), g.vertexOf(nextCorner(c))}] > 1)
                out << "corner " << c << " is stitched on an edge used twice in its direction\n";
            if (faceOfCorner(t) == f)
                out << "face " << f << " is its own neighbour\n";
        }
    }
    return out.str();
}

// Empty when the level is sound: the table is, the counters agree with the
// geometry, no removed vertex keeps a corner, and the collapses folded no
// face onto an edge.
std::string soundness(const MeshGeometryBase& g, const HierarchyRecord* r, const SimplificationHierarchy& h,
                      std::uint32_t foldedAtFull) {
    const std::string problems = tableSoundness(g);
    if (!problems.empty())
        return problems;
    std::ostringstream out;
    if (h.currentFaceCount() != g.faceCount)
        out << "hierarchy counts " << h.currentFaceCount() << " faces, the mesh has " << g.faceCount << "\n";
    if (g.faceSlotCount != g.faceCount)
        out << "a move left free face slots\n";
    if (foldedFaceCount(g) > foldedAtFull)
        out << foldedFaceCount(g) << " faces with a repeated vertex, " << foldedAtFull << " at full\n";
    if (r) {
        const std::uint32_t n = r->fullVertexCount;
        std::uint32_t removed = 0;
        for (std::uint32_t k = 0; k < r->stepsApplied; ++k) {
            std::uint32_t list[HierarchyRecord::kMaxRingMembers];
            const std::uint32_t count = r->removalList(r->collapseOrder[n - 1 - k], list);
            removed += count;
            for (std::uint32_t i = 0; i < count; ++i) {
                if (g.vertexCorner[list[i]] != kNoIndex)
                    out << "vertex " << list[i] << " removed by step " << k << " still has corners\n";
            }
        }
        if (r->vertexCount + removed != n)
            out << "record counts " << r->vertexCount << " vertices after removing " << removed << " of " << n
                << "\n";
    }
    return out.str();
}

// Every corner's twin candidates are the same whether they come from the
// sorted index or from walking the rings.
std::string indexedCandidatesDiffer(MeshGeometryBase& g) {
    TwinCandidateIndex index;
    if (!g.duplicates.data || !index.build(g))
        return g.duplicates.data ? "no index" : "";
    std::ostringstream out;
    for (std::uint32_t f = 0; f < g.faceSlotCount; ++f) {
        if (g.isFreeFace(f))
            continue;
        for (std::uint32_t k = 0; k < 3; ++k) {
            std::uint32_t walked[4], indexed[4];
            const std::uint32_t n = g.gatherTwinCandidates(4 * f + k, walked);
            const std::uint32_t m = g.gatherTwinCandidates(4 * f + k, indexed, RingWalk{&index});
            if (n != m || !std::equal(walked, walked + n, indexed))
                out << "corner " << 4 * f + k << ": " << n << " walked, " << m << " indexed\n";
        }
    }
    return out.str();
}

template <class Real>
void runSoup(const Soup& soup, std::uint32_t seed) {
    SCOPED_TRACE(testing::Message() << "seed " << seed << ": " << soup.describe());
    MeshPtr mesh = buildMesh<Real>(soup);
    MeshGeometryBase& g = mesh->baseGeometry();
    ASSERT_EQ(tableSoundness(g), "") << "as built";

    std::unique_ptr<MeshEngine> engine(createMeshEngine(1, 1, sizeof(Real) == 8 ? 1 : 0));
    ASSERT_TRUE(engine->addMesh(mesh.get()));
    engine->computeModelSize();
    engine->prepareMeshes();
    ASSERT_EQ(tableSoundness(g), "") << "prepared";
    ASSERT_EQ(indexedCandidatesDiffer(g), "");
    const Level full = levelOf(g);
    const std::uint32_t folded = foldedFaceCount(g);

    engine->buildHierarchy();
    SimplificationHierarchy& h = engine->simplificationHierarchy();
    const HierarchyRecord* r = static_cast<const HierarchyRecord*>(g.meshRecords.find(kTagHierarchy));
    ASSERT_EQ(soundness(g, r, h, folded), "") << "built";
    ASSERT_TRUE(levelOf(g) == full) << "the build did not return to the full mesh";
    ASSERT_EQ(h.step(), 0u);

    const std::uint32_t steps = h.steps();
    h.goToStep(steps);
    ASSERT_EQ(soundness(g, r, h, folded), "") << "coarsest";
    const Level coarsest = levelOf(g);
    Rng rng(seed ^ 0x5eedu);
    for (int move = 0; move < 6; ++move) {
        if (chance(rng, 50)) {
            const std::uint32_t target = pick(rng, steps + 1);
            h.goToStep(target);
            ASSERT_EQ(h.step(), target);
            ASSERT_EQ(soundness(g, r, h, folded), "") << "at step " << target;
        } else {
            const std::uint32_t faces = pick(rng, h.fullFaces() + 1);
            h.goToFaceCount(faces);
            ASSERT_EQ(soundness(g, r, h, folded), "") << "at " << faces << " faces";
        }
    }
    h.goToStep(steps);
    ASSERT_TRUE(levelOf(g) == coarsest) << "the coarsest level differs when reached again";
    h.goToStep(0);
    ASSERT_EQ(soundness(g, r, h, folded), "") << "back at step 0";
    ASSERT_TRUE(levelOf(g) == full) << "step 0 differs from the prepared mesh";

    h.clear();
    engine->removeAllMeshes();
}

TEST(MessyMeshPipeline, RandomSoupsBuildAndMoveSoundlyInBothPrecisions) {
    for (std::uint32_t seed = 1; seed <= 200; ++seed) {
        runSoup<float>(makeSoup(seed), seed);
        runSoup<double>(makeSoup(seed + 100000), seed + 100000);
        if (HasFatalFailure())
            return;
    }
}

// A larger spoilt surface: a noisy sphere, torus or grid with a few faces
// dropped, doubled, turned over or folded, vertices merged, seams along a
// band of vertices (some with many copies), face sets and smoothing groups.
Soup makeSpoiltSurface(std::uint32_t seed) {
    Rng rng(seed);
    Soup s;
    TestMesh& m = s.mesh;
    switch (pick(rng, 3)) {
        case 0:
            m = makeSphere(5 + pick(rng, 6), 6 + pick(rng, 8));
            break;
        case 1:
            m = makeTorus(6 + pick(rng, 6), 5 + pick(rng, 4));
            break;
        default:
            m = makeGrid(4 + pick(rng, 8), 4 + pick(rng, 8));
            break;
    }
    for (Vec3d& p : m.positions) {
        p.x += (pick(rng, 1000) / 1000.0 - 0.5) * 0.02;
        p.y += (pick(rng, 1000) / 1000.0 - 0.5) * 0.02;
        p.z += (pick(rng, 1000) / 1000.0 - 0.5) * 0.02;
    }
    const std::uint32_t edits = pick(rng, 12);
    for (std::uint32_t e = 0; e < edits && m.faceCount(); ++e) {
        const std::uint32_t f = pick(rng, m.faceCount());
        std::uint32_t* t = &m.triangles[3 * f];
        switch (pick(rng, 6)) {
            case 0:
                m.triangles.erase(m.triangles.begin() + 3 * f, m.triangles.begin() + 3 * f + 3);
                break;
            case 1:
                addFace(m, t[0], t[1], t[2]);
                break;
            case 2:
                std::swap(t[1], t[2]);
                break;
            case 3:
                addFace(m, t[0], t[1], pick(rng, m.vertexCount()));
                break;
            case 4: {
                const std::uint32_t from = pick(rng, m.vertexCount()), to = pick(rng, m.vertexCount());
                for (std::uint32_t& v : m.triangles)
                    v = v == from ? to : v;
                break;
            }
            default:
                addFace(m, t[0], t[1], t[0]);
                break;
        }
    }
    const std::uint32_t faces = m.faceCount();
    if (chance(rng, 50)) {
        for (std::uint32_t v = 0; v < m.vertexCount(); ++v)
            s.uvs.push_back({float(pick(rng, 100)) * 0.01f, float(pick(rng, 100)) * 0.01f});
        for (std::uint32_t c = 0; c < 3 * faces; ++c) {
            if ((m.triangles[c] % 7 == 0 && chance(rng, 60)) || chance(rng, 1)) {
                s.uvIndex.push_back(static_cast<std::uint32_t>(s.uvs.size()));
                s.uvs.push_back({float(pick(rng, 100)) * 0.01f, float(pick(rng, 100)) * 0.01f});
            } else {
                s.uvIndex.push_back(m.triangles[c]);
            }
        }
    }
    if (chance(rng, 40)) {
        s.faceSetCount = 2 + pick(rng, 3);
        for (std::uint32_t f = 0; f < faces; ++f)
            s.faceSet.push_back(chance(rng, 95) ? f * s.faceSetCount / faces : pick(rng, s.faceSetCount));
    }
    if (chance(rng, 30)) {
        for (std::uint32_t f = 0; f < faces; ++f)
            s.groups.push_back(chance(rng, 95) ? 1 + f * 2 / faces : pick(rng, 4));
    }
    return s;
}

// A model of a few soups and spoilt surfaces under random options, fixed
// vertices, locked face sets and meshes and weights, built twice (the second
// time from a level of detail). Every move keeps every mesh sound and the
// hierarchy's face count theirs; fixed vertices stay; step 0 gives back every
// mesh as prepared.
template <class Real>
void runModel(std::uint32_t seed) {
    Rng rng(seed);
    const std::uint32_t meshCount = 1 + pick(rng, 4);
    SCOPED_TRACE(testing::Message() << "model seed " << seed << ", " << meshCount << " meshes");
    std::unique_ptr<MeshEngine> engine(createMeshEngine(1, 1, sizeof(Real) == 8 ? 1 : 0));
    SimplificationHierarchy& h = engine->simplificationHierarchy();
    h.setFixBoundaries(chance(rng, 20));
    h.setPreventXYFoldovers(chance(rng, 30));
    h.setPreventUVFoldovers(chance(rng, 70));
    std::vector<MeshPtr> meshes;
    std::vector<std::string> names;
    for (std::uint32_t i = 0; i < meshCount; ++i) {
        const Soup soup = chance(rng, 50) ? makeSpoiltSurface(seed * 8 + i) : makeSoup(seed * 8 + i);
        names.push_back(soup.describe());
        meshes.push_back(buildMesh<Real>(soup));
        ASSERT_TRUE(engine->addMesh(meshes.back().get()));
    }
    engine->computeModelSize();
    engine->prepareMeshes();
    std::vector<std::uint32_t> fixedVertex(meshCount, kNoIndex);
    std::vector<Level> full;
    for (std::uint32_t i = 0; i < meshCount; ++i) {
        const MeshGeometryBase& g = meshes[i]->baseGeometry();
        ASSERT_EQ(tableSoundness(g), "") << "prepared mesh " << i << ": " << names[i];
        full.push_back(levelOf(g));
        if (chance(rng, 30) && g.vertexCount) {
            fixedVertex[i] = pick(rng, g.vertexCount);
            engine->fixedVertices(i)->setFixed(fixedVertex[i], false);
        }
        if (chance(rng, 20) && g.faceSetCount())
            engine->fixedVertices(i)->setFaceSetLocked(0, true);
        if (chance(rng, 15))
            engine->simplifyAttributes(i)->setLocked(true);
        if (chance(rng, 20))
            engine->simplifyAttributes(i)->setWeight(float(pick(rng, 4)));
        for (std::uint32_t k = 0; chance(rng, 20) && g.vertexCount && k < 5; ++k)
            engine->vertexWeights(i)->setWeight(pick(rng, g.vertexCount), float(pick(rng, 300)) * 0.5f);
    }
    auto check = [&](const char* where) {
        std::uint32_t faces = 0;
        for (std::uint32_t i = 0; i < meshCount; ++i) {
            const MeshGeometryBase& g = meshes[i]->baseGeometry();
            ASSERT_EQ(tableSoundness(g), "") << where << ", mesh " << i << ": " << names[i];
            if (g.meshRecords.find(kTagHierarchy))
                faces += g.faceCount;
            const std::vector<std::uint32_t>& used = full[i].connectivity.fanVertex;
            if (fixedVertex[i] != kNoIndex &&
                std::find(used.begin(), used.end(), fixedVertex[i]) != used.end()) {
                ASSERT_NE(g.vertexCorner[fixedVertex[i]], kNoIndex)
                    << where << ": fixed vertex removed, mesh " << i;
            }
        }
        ASSERT_EQ(faces, h.currentFaceCount()) << where;
    };
    for (int build = 0; build < 2; ++build) {
        engine->buildHierarchy();
        check("built");
        const std::uint32_t steps = h.steps();
        for (int move = 0; move < 5 && !testing::Test::HasFatalFailure(); ++move) {
            if (chance(rng, 50)) {
                h.goToStep(pick(rng, steps + 1));
            } else {
                h.goToFaceCount(pick(rng, h.fullFaces() + 1));
            }
            check("moved");
        }
        h.goToStep(steps);
        check("coarsest");
        h.goToFaceCount(h.fullFaces() / 2);
        if (testing::Test::HasFatalFailure())
            return;
    }
    h.goToStep(0);
    for (std::uint32_t i = 0; i < meshCount; ++i)
        ASSERT_TRUE(levelOf(meshes[i]->baseGeometry()) == full[i])
            << "mesh " << i << " at step 0: " << names[i];
    h.clear();
    engine->removeAllMeshes();
}

// The fan index of the stitching passes gives the walks' answers: with every
// vertex indexed, building and preparation leave the same tables to the last
// listed corner as with none.
template <class Real>
void prepareBothWays(const Soup& soup, std::uint32_t seed) {
    SCOPED_TRACE(testing::Message() << "seed " << seed << ": " << soup.describe());
    MeshPtr walked = buildMesh<Real>(soup);
    MeshPtr indexed = buildMesh<Real>(soup, true);
    auto& gw = static_cast<MeshOf<Real>*>(walked.get())->geometry;
    auto& gi = static_cast<MeshOf<Real>*>(indexed.get())->geometry;
    // Built under the growing index, the tables are the walks' already.
    ASSERT_TRUE(preparedState(gw) == preparedState(gi)) << "after building";
    gw.fanIndexMinCorners = kNoIndex;
    gi.fanIndexMinCorners = 0;
    const bool foldovers = seed % 2 == 0;
    gw.prepare(foldovers);
    gi.prepare(foldovers);
    ASSERT_EQ(tableSoundness(gi), "");
    ASSERT_TRUE(preparedState(gw) == preparedState(gi));
    // Preparation's shortcuts leave what the steps would.
    MeshPtr stepwise = buildMesh<Real>(soup);
    auto& gs = static_cast<MeshOf<Real>*>(stepwise.get())->geometry;
    gs.fanIndexMinCorners = kNoIndex;
    MeshPreparation(gs, false).run(foldovers);
    ASSERT_TRUE(preparedState(gs) == preparedState(gw)) << "step by step";
}

// The conversion to raw at-vertex form cuts edges and moves fans off
// crowded vertices too; with the fan index it must leave the walks' tables.
template <class Real>
void convertBothWays(const Soup& soup, std::uint32_t seed, bool splitAll) {
    SCOPED_TRACE(testing::Message() << "seed " << seed << (splitAll ? ", every edge cut: " : ": ")
                                    << soup.describe());
    MeshPtr walked = buildMesh<Real>(soup);
    MeshPtr indexed = buildMesh<Real>(soup);
    auto& gw = static_cast<MeshOf<Real>*>(walked.get())->geometry;
    auto& gi = static_cast<MeshOf<Real>*>(indexed.get())->geometry;
    gw.fanIndexMinCorners = kNoIndex;
    gi.fanIndexMinCorners = 0;
    gw.convertToRawAtVertexAttributes(splitAll);
    gi.convertToRawAtVertexAttributes(splitAll);
    ASSERT_EQ(tableSoundness(gi), "");
    ASSERT_TRUE(preparedState(gw) == preparedState(gi));
}

TEST(MessyMeshPipeline, PreparationWithEveryVertexIndexedLeavesTheSameTables) {
    for (std::uint32_t seed = 1; seed <= 300; ++seed) {
        prepareBothWays<float>(makeSoup(seed), seed);
        prepareBothWays<double>(makeSpoiltSurface(seed + 7000), seed + 7000);
        if (HasFatalFailure())
            return;
    }
}

// Vertices on edges shared by dozens of faces have their fans moved apart
// as they stand; the index must still agree with the walks, and the result
// must carry the whole pipeline.
TEST(MessyMeshPipeline, SoupsWithACrowdedPolygonPrepareAsByWalkingAndMoveSoundly) {
    for (std::uint32_t seed = 1; seed <= 40; ++seed) {
        const Soup soup = withCrowdedPolygon(makeSoup(seed + 500), seed);
        prepareBothWays<float>(soup, seed);
        convertBothWays<double>(soup, seed, seed % 2 == 0);
        runSoup<double>(soup, seed);
        if (HasFatalFailure())
            return;
    }
}

// The same for a crowded edge whose vertices come last (or first) while the
// fans of their many neighbours move off: the crowded vertices' listed
// corners are looked up in the index then.
TEST(MessyMeshPipeline, SoupsWithACrowdedEdgeConvertAsByWalking) {
    for (std::uint32_t seed = 1; seed <= 40; ++seed) {
        const Soup soup = withCrowdedEdge(makeSoup(seed + 900), seed, seed % 4 == 1);
        convertBothWays<double>(soup, seed, seed % 2 == 0);
        prepareBothWays<float>(soup, seed);
        if (HasFatalFailure())
            return;
    }
}

TEST(MessyMeshPipeline, RandomModelsOfSeveralMeshesBuildTwiceAndMoveSoundly) {
    for (std::uint32_t seed = 1; seed <= 12; ++seed) {
        runModel<float>(seed);
        runModel<double>(seed + 1000);
        if (HasFatalFailure())
            return;
    }
}

// A face with a repeated index, (0, 1, 0) here in a cube whose corner 5 was
// merged into corner 0, lies on both sides of the edge 0-1 between two other
// faces. Its edge 1 -> 0 runs the same way as its neighbour's and must stay a
// border: stitched, it let the reduction close a face onto itself, and
// splitting back left twins that do not face each other.
TEST(MessyMeshPipeline, AFaceWithARepeatedIndexInAClosedSurfaceMovesSoundly) {
    Soup soup;
    soup.mesh = makeCube();
    soup.mesh.triangles = {0, 2, 3, 0, 3, 1, 4, 0, 7, 4, 7, 6, 0, 1, 0, 2, 6,
                           7, 2, 7, 3, 0, 4, 6, 0, 6, 2, 1, 3, 7, 1, 7, 0};
    runSoup<float>(soup, 0);
    runSoup<double>(soup, 0);
}

// One vertex with an infinite or NaN coordinate, as a file may hold, spoils
// only its own neighbourhood: the model size and the scale come from the
// other vertices, and the rest of the mesh is reduced as without it.
template <class Real>
std::uint32_t stepsWithSpoiltVertex(Real x) {
    Soup soup;
    soup.mesh = makeGrid(6, 6);
    soup.mesh.positions[10].x = double(x);
    MeshPtr mesh = buildMesh<Real>(soup);
    mesh->recomputeBounds();
    std::unique_ptr<MeshEngine> engine(createMeshEngine(1, 1, sizeof(Real) == 8 ? 1 : 0));
    EXPECT_TRUE(engine->addMesh(mesh.get()));
    engine->computeModelSize();
    engine->prepareMeshes();
    engine->buildHierarchy();
    SimplificationHierarchy& h = engine->simplificationHierarchy();
    const std::uint32_t steps = h.steps();
    h.goToStep(steps);
    EXPECT_EQ(checkTopology(mesh->baseGeometry()), "");
    h.goToStep(0);
    h.clear();
    engine->removeAllMeshes();
    return steps;
}

template <class Real>
void checkSpoiltVertices() {
    const std::uint32_t clean = stepsWithSpoiltVertex<Real>(Real(1));
    ASSERT_GT(clean, 30u);
    for (Real x : {std::numeric_limits<Real>::infinity(), -std::numeric_limits<Real>::infinity(),
                   std::numeric_limits<Real>::quiet_NaN()}) {
        // The spoilt vertex and the neighbours that would collapse onto it stay.
        EXPECT_GE(stepsWithSpoiltVertex<Real>(x) + 8, clean) << x;
    }
}

TEST(MessyMeshPipeline, AVertexAtInfinityOrNaNLeavesTheRestReducible) {
    {
        SCOPED_TRACE("single");
        checkSpoiltVertices<float>();
    }
    {
        SCOPED_TRACE("double");
        checkSpoiltVertices<double>();
    }
}

}  // namespace
