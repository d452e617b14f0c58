// The crowded end's tree against trying every candidate: over clouds of
// candidates round a hub (at one scale, or at scales from 1 to past the
// single precision range of the tree's boxes), lines from and to the hub,
// keys that change, die and arrive between the searches, edges asked again,
// runs of searches that find nothing (walked depth-first), and a hub far from
// the origin, the tree finds the candidate of the least key that passes the
// line's test.
#include "engine/crowded_end_tree.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "support/mesh_fixtures.h"

using namespace tjunction;

namespace {

template <class Real>
class CrowdedEndTreeTest : public ::testing::Test {};
using Precisions = ::testing::Types<float, double>;
TYPED_TEST_SUITE(CrowdedEndTreeTest, Precisions);

struct Cloud {
    const char* name;
    std::uint32_t points;
    // Directions from the hub on this many spokes (0: any direction).
    std::uint32_t spokes;
    double toleranceSquared;
    // Points that share a position with another.
    bool coincident;
    // Each point's distance from the hub times 10 to a power up to this
    // (past the single precision range in double precision).
    int spread = 0;
    // The hub's distance from the origin, so that the coordinates' rounding
    // is far coarser than the offsets from the hub.
    double offset = 0;
};

TYPED_TEST(CrowdedEndTreeTest, FindsTheLeastKeyThatPassesAsTryingEveryCandidate) {
    using Real = TypeParam;
    const Cloud clouds[] = {
        {"spokes 0.1", 600, 24, 0.01, false},
        {"spokes 0.3 coincident", 400, 12, 0.09, true},
        {"scattered 0.1", 500, 0, 0.01, false},
        {"scattered, the window alone", 300, 0, 1e-14, true},
        // Runs of searches that find nothing, which walk the tree depth-first, then a find.
        {"spokes, mostly nothing", 500, 24, 1e-8, false},
        {"few", 20, 4, 0.01, false},
        {"spokes at every scale", 400, 12, 0.01, true, sizeof(Real) == 4 ? 30 : 40},
        {"spokes far from the origin", 500, 24, 0.01, true, 0, sizeof(Real) == 4 ? 1e3 : 1e9},
        {"many", 5000, 90, 0.01, false},
    };
    std::uint32_t found = 0;
    for (const Cloud& c : clouds) {
        for (std::uint32_t seed = 1; seed <= 6; ++seed) {
            SCOPED_TRACE(std::string(c.name) + " seed " + std::to_string(seed));
            std::mt19937 random(seed);
            std::uniform_real_distribution<double> unit(0.0, 1.0);
            decimora_test::TestMesh shape;
            const double o = c.offset;
            shape.positions.push_back({o, -o / 3, o / 7});
            for (std::uint32_t i = 0; i < c.points; ++i) {
                if (c.coincident && i > 0 && random() % 5 == 0) {
                    shape.positions.push_back(shape.positions[1 + random() % i]);
                    continue;
                }
                const double a = c.spokes ? 6.283185307179586 * (random() % c.spokes + 0.02 * (unit(random) - 0.5)) / c.spokes
                                          : 6.283185307179586 * unit(random);
                const double r = 0.2 + 1.8 * unit(random);
                const double z = c.spokes ? (random() % 4 == 0 ? 0.3 * r * (unit(random) - 0.5) : 0.0)
                                          : 2 * (unit(random) - 0.5);
                const double s = c.spread ? std::pow(10.0, double(random() % (c.spread + 1))) : 1.0;
                shape.positions.push_back({o + s * r * std::cos(a), -o / 3 + s * r * std::sin(a), o / 7 + s * z});
            }
            MeshGeometry<Real> g;
            ASSERT_TRUE(decimora_test::buildGeometry(shape, g));
            const std::uint32_t n = g.vertexCount;

            // Keys are distinct in a tree: new ones count down, as pushes do.
            std::uint64_t nextKey = kWalkedStamps;
            std::vector<std::uint64_t> key(n, kNoStamp);
            CrowdedEndTree<Real> tree;
            for (std::uint32_t v = 1; v < n; ++v) {
                if (random() % 3 == 0)
                    continue;
                key[v] = kWalkedStamps + 1 + random() % 4096 * n + v;
                ASSERT_TRUE(tree.setKey(g, v, key[v], false));
            }
            ASSERT_TRUE(tree.rebuild());

            for (std::uint32_t step = 0; step < 400; ++step) {
                // Some keys change between the searches: lower, gone, or new
                // to the tree (waiting until it is built again).
                for (std::uint32_t k = random() % 4; k > 0; --k) {
                    const std::uint32_t v = 1 + random() % (n - 1);
                    key[v] = random() % 3 == 0 ? kNoStamp : --nextKey;
                    ASSERT_TRUE(tree.setKey(g, v, key[v]));
                }
                // The line from the hub to a point, or from a point to the
                // hub; a few points are asked about again and again.
                const std::uint32_t other = 1 + (random() % 2 ? random() % 8 : random() % (n - 1));
                const int role = int(other % 2);
                const auto& hub = g.positions[0];
                const auto& far = g.positions[other];
                const auto PA = role == 0 ? hub : far;
                const auto PB = role == 0 ? far : hub;
                const Real lx = PB.x - PA.x, ly = PB.y - PA.y, lz = PB.z - PA.z;
                const Real m = lx * lx + ly * ly + lz * lz;
                if (!(m > 0) || !std::isfinite(m))
                    continue;
                const EdgeLine<Real> line{PA, lx, ly, lz, m, Real(c.toleranceSquared)};
                std::uint32_t expected = kNoIndex;
                Real t;
                for (std::uint32_t v = 1; v < n; ++v) {
                    if (key[v] != kNoStamp && line.passes(g.positions[v], &t) &&
                        (expected == kNoIndex || key[v] < key[expected]))
                        expected = v;
                }
                ASSERT_EQ(tree.first(g, line, other), expected) << "step " << step;
                found += expected != kNoIndex;
            }
        }
    }
    // The lines do find candidates, and not always.
    EXPECT_GT(found, 1000u);
}

}  // namespace
