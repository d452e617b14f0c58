// Test meshes and the corner-table invariant checker: see mesh_fixtures.h.
#include "support/mesh_fixtures.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <random>
#include <sstream>

namespace decimora_test {

namespace {

// Builds small indexed triangle meshes with known connectivity, and examines corner tables made
// from such meshes. The builders fill in positions first and then append vertex triples, wound so
// that the closed shapes face outward. The table functions skip freed faces and use two
// numberings: corner ids are 4 * face + k, while the arrays are indexed by 3 * face + k.
// checkTopology ties the tables together, testing sizes, then twins, then the corners listed per
// vertex, since each stage reads through values that the one before has checked.
void addQuad(TestMesh& m, std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d) {
    // a b c d counter-clockwise.
    m.triangles.insert(m.triangles.end(), {a, b, c, a, c, d});
}

void addTriangle(TestMesh& m, std::uint32_t a, std::uint32_t b, std::uint32_t c) {
    m.triangles.insert(m.triangles.end(), {a, b, c});
}

}  // namespace

// Vertices run row by row, so (x, y) is number y * (nx + 1) + x. A 3 x 3 grid has 16 vertices and
// 18 faces.
TestMesh makeGrid(std::uint32_t nx, std::uint32_t ny) {
    TestMesh m;
    // Widened before multiplying, so that the product does not wrap at 32 bits.
    m.positions.reserve(std::size_t(nx + 1) * (ny + 1));
    m.triangles.reserve(std::size_t(nx) * ny * 6);
    for (std::uint32_t y = 0; y <= ny; ++y)
        for (std::uint32_t x = 0; x <= nx; ++x)
            m.positions.push_back({double(x), double(y), 0.0});
    const std::uint32_t row = nx + 1;
    for (std::uint32_t y = 0; y < ny; ++y)
        for (std::uint32_t x = 0; x < nx; ++x) {
            // In a 3 x 3 grid, square (1, 1) has v = 5 and becomes the quad 5, 6, 10, 9, cut along
            // 5-10.
            const std::uint32_t v = y * row + x;
            addQuad(m, v, v + 1, v + row + 1, v + row);
        }
    return m;
}

TestMesh makeCube() {
    TestMesh m;
    // The bits of the number are the coordinates: bit 0 is x, bit 1 is y, bit 2 is z. Vertex 5 is
    // thus (1, 0, 1).
    for (std::uint32_t i = 0; i < 8; ++i)
        m.positions.push_back({double(i & 1), double((i >> 1) & 1), double(i >> 2)});
    addQuad(m, 0, 2, 3, 1);  // z = 0, facing -z
    addQuad(m, 4, 5, 7, 6);  // z = 1
    addQuad(m, 0, 1, 5, 4);  // y = 0
    addQuad(m, 2, 6, 7, 3);  // y = 1
    addQuad(m, 0, 4, 6, 2);  // x = 0
    addQuad(m, 1, 3, 7, 5);  // x = 1
    return m;
}

// Needs at least 2 rings, or the pole triangles name vertices that do not exist, and at least 3
// segments to enclose a volume. The poles are single vertices: 4 rings of 6 segments give 1 + 3 *
// 6 + 1 = 20 vertices and 36 faces.
TestMesh makeSphere(std::uint32_t rings, std::uint32_t segments) {
    TestMesh m;
    const double pi = 3.14159265358979323846;
    m.positions.push_back({0, 0, 1});
    for (std::uint32_t r = 1; r < rings; ++r) {
        const double theta = pi * r / rings;
        for (std::uint32_t s = 0; s < segments; ++s) {
            const double phi = 2 * pi * s / segments;
            m.positions.push_back(
                {std::sin(theta) * std::cos(phi), std::sin(theta) * std::sin(phi), std::cos(theta)});
        }
    }
    m.positions.push_back({0, 0, -1});
    const std::uint32_t south = m.vertexCount() - 1;
    // The remainder closes the seam: segment number "segments" is segment 0 again, so no vertices
    // are doubled there. Rings count from 1, as vertex 0 is the north pole.
    auto at = [&](std::uint32_t r, std::uint32_t s) { return 1 + (r - 1) * segments + s % segments; };
    for (std::uint32_t s = 0; s < segments; ++s)
        addTriangle(m, 0, at(1, s), at(1, s + 1));
    for (std::uint32_t r = 1; r + 1 < rings; ++r)
        for (std::uint32_t s = 0; s < segments; ++s)
            addQuad(m, at(r, s), at(r + 1, s), at(r + 1, s + 1), at(r, s + 1));
    // The two ring vertices are swapped compared with the north cap, which keeps these faces
    // pointing outward.
    for (std::uint32_t s = 0; s < segments; ++s)
        addTriangle(m, south, at(rings - 1, s + 1), at(rings - 1, s));
    return m;
}

// Both directions wrap around, so there is no border: major * minor vertices and twice as many
// faces. Each count has to be at least 3 for distinct neighbours, and radius larger than tube for
// a surface that does not cut itself.
TestMesh makeTorus(std::uint32_t major, std::uint32_t minor, double radius, double tube) {
    TestMesh m;
    const double pi = 3.14159265358979323846;
    for (std::uint32_t i = 0; i < major; ++i)
        for (std::uint32_t j = 0; j < minor; ++j) {
            const double u = 2 * pi * i / major, v = 2 * pi * j / minor;
            const double r = radius + tube * std::cos(v);
            m.positions.push_back({r * std::cos(u), r * std::sin(u), tube * std::sin(v)});
        }
    auto at = [&](std::uint32_t i, std::uint32_t j) { return (i % major) * minor + j % minor; };
    for (std::uint32_t i = 0; i < major; ++i)
        for (std::uint32_t j = 0; j < minor; ++j)
            addQuad(m, at(i, j), at(i + 1, j), at(i + 1, j + 1), at(i, j + 1));
    return m;
}

// All 16 vertices stay in use, since each corner of the missing square also belongs to other
// squares. 16 faces remain, with a second border loop of 4 edges.
TestMesh makeGridWithHole() {
    TestMesh g = makeGrid(3, 3);
    TestMesh m;
    m.positions = g.positions;
    for (std::uint32_t f = 0; f < g.faceCount(); ++f) {
        // Quad (1, 1) is faces 8 and 9.
        if (f == 8 || f == 9)
            continue;
        m.triangles.insert(m.triangles.end(), g.triangles.begin() + 3 * f, g.triangles.begin() + 3 * f + 3);
    }
    return m;
}

// Three faces share edge 0-1. The last two both run it from 1 to 0, so only one of them can be
// paired with the first.
TestMesh makeNonManifoldFan() {
    TestMesh m;
    m.positions = {{0, 0, 0}, {1, 0, 0}, {0.5, 1, 0}, {0.5, -1, 0}, {0.5, 0, 1}};
    addTriangle(m, 0, 1, 2);
    addTriangle(m, 1, 0, 3);
    addTriangle(m, 1, 0, 4);
    return m;
}

// The triangles share vertex 0 but no edge, which gives that vertex two separate fans.
TestMesh makeBowTie() {
    TestMesh m;
    m.positions = {{0, 0, 0}, {1, 1, 0}, {-1, 1, 0}, {-1, -1, 0}, {1, -1, 0}};
    addTriangle(m, 0, 1, 2);
    addTriangle(m, 0, 3, 4);
    return m;
}

// Vertex 3 lies in the middle of edge 0-1 without being a corner of the upper triangle. The lower
// faces use 0-3 and 3-1 instead, so the edges touch in space but have no common vertex pair.
TestMesh makeTJunction() {
    TestMesh m;
    m.positions = {{0, 0, 0}, {2, 0, 0}, {1, 1, 0}, {1, 0, 0}, {1, -1, 0}};
    addTriangle(m, 0, 1, 2);
    addTriangle(m, 0, 4, 3);
    addTriangle(m, 3, 4, 1);
    return m;
}

// Changes face numbering only: positions, vertex numbers and the winding of each triple stay. A
// seed repeats its order with the same standard library, but std::shuffle may differ between
// libraries.
TestMesh shuffledFaces(const TestMesh& mesh, std::uint32_t seed) {
    std::vector<std::uint32_t> order(mesh.faceCount());
    for (std::uint32_t i = 0; i < order.size(); ++i)
        order[i] = i;
    std::mt19937 random(seed);
    std::shuffle(order.begin(), order.end(), random);
    TestMesh out;
    out.positions = mesh.positions;
    out.triangles.reserve(mesh.triangles.size());
    for (std::uint32_t f : order)
        out.triangles.insert(out.triangles.end(), mesh.triangles.begin() + 3 * f,
                             mesh.triangles.begin() + 3 * f + 3);
    return out;
}

// The first fan is listed in vertexCorner and further ones in the linked nodes, so this is the
// number of fans when the table is valid, and 0 for an unused vertex.
std::uint32_t listedCornerCount(const MeshGeometryBase& g, std::uint32_t v) {
    std::uint32_t n = g.vertexCorner[v] == kNoIndex ? 0 : 1;
    for (const FanNode* node = g.vertexFans[v]; node; node = node->next)
        ++n;
    return n;
}

// Counts only the fans beyond each vertex's first; 0 means that no vertex has more than one
// listed.
std::uint32_t fanNodeCount(const MeshGeometryBase& g) {
    std::uint32_t n = 0;
    for (std::uint32_t v = 0; v < g.vertexCount; ++v)
        for (const FanNode* node = g.vertexFans[v]; node; node = node->next)
            ++n;
    return n;
}

// A border edge has a single face and is counted once: a correctly linked 3 x 3 grid gives 12.
std::uint32_t borderCornerCount(const MeshGeometryBase& g) {
    std::uint32_t n = 0;
    for (std::uint32_t f = 0; f < g.faceSlotCount; ++f) {
        if (g.isFreeFace(f))
            continue;
        for (std::uint32_t k = 0; k < 3; ++k)
            n += g.cornerTwin[3 * f + k] == kNoIndex;
    }
    return n;
}

std::vector<std::uint32_t> faceTriples(const MeshGeometryBase& g) {
    std::vector<std::array<std::uint32_t, 3>> faces;
    for (std::uint32_t f = 0; f < g.faceSlotCount; ++f) {
        if (g.isFreeFace(f))
            continue;
        std::array<std::uint32_t, 3> t{g.cornerVertex[3 * f], g.cornerVertex[3 * f + 1],
                                       g.cornerVertex[3 * f + 2]};
        // Rotating the smallest vertex to the front keeps the winding: (5, 2, 7) becomes (2, 7,
        // 5), but its mirror (7, 2, 5) becomes (2, 5, 7). Together with the sort below, results
        // compare equal whatever the face numbering.
        std::rotate(t.begin(), std::min_element(t.begin(), t.end()), t.end());
        faces.push_back(t);
    }
    std::sort(faces.begin(), faces.end());
    std::vector<std::uint32_t> flat;
    for (const auto& t : faces)
        flat.insert(flat.end(), t.begin(), t.end());
    return flat;
}

// Expects a live face; freeing one twice would link the free list to itself and lower faceCount
// again. Twins in neighbouring faces and the corners listed by vertices are left alone, so the
// caller has to detach those.
void freeFace(MeshGeometryBase& g, std::uint32_t f) {
    g.cornerVertex[3 * f] = kNoIndex;
    // The middle entry links to the next free face, so the old head must be stored before freeFace
    // is overwritten.
    g.cornerVertex[3 * f + 1] = g.freeFace;
    g.cornerVertex[3 * f + 2] = kNoIndex;
    g.cornerTwin[3 * f] = g.cornerTwin[3 * f + 1] = g.cornerTwin[3 * f + 2] = kNoIndex;
    g.freeFace = f;
    --g.faceCount;
}

// Returns an empty string when every check holds, otherwise one line per problem. The loops stop
// starting new faces or vertices once 8 problems are found, which keeps a badly broken table
// readable.
std::string checkTopology(const MeshGeometryBase& g) {
    std::ostringstream out;
    int problems = 0;
    auto fail = [&]() -> std::ostringstream& {
        ++problems;
        return out;
    };
    const std::uint32_t slots = g.faceSlotCount;
    if (g.cornerVertex.count() != 3 * slots || g.cornerTwin.count() != 3 * slots)
        fail() << "corner tables hold " << g.cornerVertex.count() << "/" << g.cornerTwin.count()
               << " entries for " << slots << " face slots\n";
    if (g.vertexCorner.count() != g.vertexCount || g.vertexFans.count() != g.vertexCount)
        fail() << "vertex tables hold " << g.vertexCorner.count() << "/" << g.vertexFans.count()
               << " entries for " << g.vertexCount << " vertices\n";
    // The checks below index by face slot and vertex number, and would read past tables of the
    // wrong size.
    if (problems)
        return out.str();

    // The low two bits of a corner id hold k and the rest the face: 9 is corner 1 of face 2, while
    // 11 has k = 3 and is no corner. The range test comes before isFreeFace, which needs a slot
    // that exists.
    auto live = [&](std::uint32_t c) {
        return c != kNoIndex && (c & 3) != 3 && (c >> 2) < slots && !g.isFreeFace(c >> 2);
    };
    std::uint32_t liveFaces = 0;
    for (std::uint32_t f = 0; f < slots && problems < 8; ++f) {
        if (g.isFreeFace(f)) {
            for (std::uint32_t k = 0; k < 3; ++k)
                if (g.cornerTwin[3 * f + k] != kNoIndex)
                    fail() << "freed face " << f << " keeps a twin\n";
            continue;
        }
        ++liveFaces;
        for (std::uint32_t k = 0; k < 3; ++k) {
            const std::uint32_t c = 4 * f + k;
            if (g.vertexOf(c) >= g.vertexCount) {
                fail() << "corner " << c << " names vertex " << g.vertexOf(c) << "\n";
                continue;
            }
            const std::uint32_t t = g.twinOf(c);
            if (t == kNoIndex)
                continue;
            // This test comes first because the next ones read the table at t. Twins run the same
            // edge in opposite directions, so each must start where the other ends.
            if (!live(t)) {
                fail() << "corner " << c << " has twin " << t << ", which is no live corner\n";
            } else if (g.twinOf(t) != c) {
                fail() << "twin of twin of corner " << c << " is " << g.twinOf(t) << "\n";
            } else if (g.vertexOf(t) != g.vertexOf(nextCorner(c)) ||
                       g.vertexOf(nextCorner(t)) != g.vertexOf(c)) {
                fail() << "corners " << c << " and " << t << " are twins but their edges are not reversed\n";
            }
        }
    }
    if (liveFaces != g.faceCount)
        fail() << liveFaces << " live faces, faceCount says " << g.faceCount << "\n";
    if (problems)
        return out.str();

    // reachedBy[slot]: 1 + the vertex whose listed walk reached the corner.
    std::vector<std::uint32_t> reached(3 * std::size_t(slots), 0);
    // More steps than there are corners means a loop, so this bound ends the walks even on damaged
    // links.
    const std::uint32_t walkLimit = 3 * slots + 1;
    for (std::uint32_t v = 0; v < g.vertexCount && problems < 8; ++v) {
        std::vector<std::uint32_t> listed;
        if (g.vertexCorner[v] != kNoIndex)
            listed.push_back(g.vertexCorner[v]);
        std::uint32_t nodes = 0;
        for (const FanNode* node = g.vertexFans[v]; node && nodes <= walkLimit; node = node->next, ++nodes)
            listed.push_back(node->corner);
        if (g.vertexCorner[v] == kNoIndex && g.vertexFans[v])
            fail() << "vertex " << v << " has further fans but no first corner\n";
        for (std::uint32_t L : listed) {
            if (!live(L) || g.vertexOf(L) != v) {
                fail() << "vertex " << v << " lists corner " << L
                       << ", which is not one of its live corners\n";
                continue;
            }
            // The walk below only goes forward. In an open fan it must start at the border corner,
            // the one without a twin, or the corners behind it would be missed.
            if (g.twinOf(L) != kNoIndex && g.backwardMeetsBorder(L)) {
                fail() << "vertex " << v << " lists stale corner " << L << "\n";
                continue;
            }
            std::uint32_t d = L, steps = 0;
            // The edge before d ends at v, so its twin starts at v in the next face. The walk ends
            // at a border or back at L.
            do {
                std::uint32_t& mark = reached[cornerSlot(d)];
                if (mark) {
                    fail() << "corner " << d << " of vertex " << v << " is reached from two listed corners\n";
                    break;
                }
                // Stored plus one, so that vertex 0 differs from the 0 of a corner not reached.
                mark = v + 1;
                d = g.twinOf(prevCorner(d));
            } while (d != kNoIndex && d != L && ++steps < walkLimit);
        }
    }
    // With the check for double marks, this makes every live corner belong to exactly one listed
    // corner. A listed corner rejected above leaves its fan unmarked, so one cause can show up
    // here again.
    for (std::uint32_t f = 0; f < slots && problems < 8; ++f) {
        if (g.isFreeFace(f))
            continue;
        for (std::uint32_t k = 0; k < 3; ++k) {
            if (!reached[3 * f + k])
                fail() << "corner " << 4 * f + k << " of vertex " << g.vertexOf(4 * f + k)
                       << " is reached from no listed corner\n";
        }
    }
    return out.str();
}

}  // namespace decimora_test
