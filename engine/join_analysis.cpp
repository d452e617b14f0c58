// The join analysis: face-position groups, positional clusters from the
// vertex octree, the topology filter and the attribute split.
//
// Every closeness test is written as "every difference <= t and the squared
// distance <= t²", so that a NaN coordinate or tolerance pairs nothing.
#include "engine/join_analysis.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "runtime/progress_record.h"

namespace {

constexpr const char* kDoneFormat = "%s: %u of %u done";
constexpr const char* kFacePositionsStage = "Analyzing face positions";
constexpr const char* kVertexPositionsStage = "Analyzing vertex positions";
constexpr const char* kVertexClustersStage = "Analyzing vertex clusters";
constexpr const char* kTopologyStage = "Analyzing topology of vertices";
constexpr const char* kAttributesStage = "Analyzing vertex attributes";
constexpr Tag kFacePositionsCode = makeTag("JVFG");
constexpr Tag kVertexPositionsCode = makeTag("POBB");
constexpr Tag kVertexClustersCode = makeTag("POBD");
constexpr Tag kTopologyCode = makeTag("JVDM");
constexpr Tag kAttributesCode = makeTag("JVDA");

template <class Real>
struct Precision;
template <>
struct Precision<float> {
    static constexpr float kClusterFloor = 1e-8f;
    static float cosineThreshold(float degrees) { return std::cos(degrees * 0.017453292f) - 1e-5f; }
};
template <>
struct Precision<double> {
    static constexpr double kClusterFloor = 5e-12;
    static double cosineThreshold(double degrees) { return std::cos(degrees * 0.0174532925) - 5e-9; }
};

template <class P, class Real>
bool withinTolerance(const P& a, const P& b, Real t, Real tSquared) {
    const Real dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
    return std::fabs(dx) <= t && std::fabs(dy) <= t && std::fabs(dz) <= t &&
           dx * dx + dy * dy + dz * dz <= tSquared;
}

void startStage(ProgressRecord* progress, const char* name, Tag code, std::uint32_t total) {
    if (progress)
        progress->startStage(name, code, kDoneFormat, total);
}

void publish(ProgressRecord* progress, std::uint32_t done) {
    if (progress)
        progress->setDone(done);
}

float dot(const Vec3f& a, const Vec3f& b) {
    return a.x * b.x + a.y * b.y + a.z * b.z;
}

template <class T>
const T* vertexChannel(const MeshGeometryBase& g, Tag tag) {
    const ChannelRecord* rec = g.vertexChannels.find(tag);
    return rec ? static_cast<const T*>(rec->data) : nullptr;
}

// Members of the cycle through v, v first.
bool collectCycle(const Array<std::uint32_t>& links, std::uint32_t v, Array<std::uint32_t>& members) {
    members.clear();
    std::uint32_t m = v;
    do {
        if (!members.append(m))
            return false;
        m = links[m];
    } while (m != v && m != kNoIndex);
    return true;
}

// Links the listed vertices into one cycle; a single one is joined to nothing.
void linkCycle(Array<std::uint32_t>& links, const std::uint32_t* members, std::uint32_t n) {
    if (n == 1) {
        links[members[0]] = kNoIndex;
        return;
    }
    for (std::uint32_t i = 0; i < n; ++i)
        links[members[i]] = members[i + 1 == n ? 0 : i + 1];
}

// The union of clusters at the octree leaves: roots and sizes per vertex,
// the cluster's members kept as one cycle in links.
template <class Real>
struct ClusterUnion {
    Array<std::uint32_t>& links;
    Array<std::uint32_t>& roots;
    Array<std::uint32_t>& sizes;

    void start(std::uint32_t v) {
        if (roots[v] == kNoIndex) {
            links[v] = v;
            roots[v] = v;
            sizes[v] = 1;
        }
    }

    void unite(std::uint32_t p, std::uint32_t q) {
        start(p);
        start(q);
        const std::uint32_t rp = roots[p], rq = roots[q];
        if (rp == rq)
            return;
        const std::uint32_t keep = sizes[rp] > sizes[rq] ? rp : rq;
        const std::uint32_t other = keep == rp ? rq : rp;
        sizes[keep] += sizes[other];
        sizes[other] = 0;
        std::uint32_t m = other;
        do {
            roots[m] = keep;
            m = links[m];
        } while (m != other);
        const std::uint32_t swap = links[p];
        links[p] = links[q];
        links[q] = swap;
    }
};

}  // namespace

template <class Real>
bool analyzeFacePositions(const MeshGeometry<Real>& g, Array<std::uint32_t>& groups, Real tolerance) {
    const std::uint32_t V = g.vertexCount;
    Array<std::uint32_t> ring;
    Array<std::uint32_t> groupSizes;
    if (!groups.resize(0) || !groups.resize(V, kNoIndex) || !ring.resize(V, kNoIndex))
        return false;
    startStage(g.progress, kFacePositionsStage, kFacePositionsCode, g.faceCount);
    const Real tSquared = tolerance * tolerance;
    const std::uint32_t* vertex = g.cornerVertex.data();
    const auto* pos = g.positions.data();
    std::uint32_t nextId = 0;
    std::uint32_t live = 0;
    for (std::uint32_t f = 0; f < g.faceSlotCount; ++f) {
        if (g.isFreeFace(f))
            continue;
        if ((live & ProgressRecord::StrideMask) == 0)
            publish(g.progress, live + 1);
        ++live;
        for (std::uint32_t k = 0; k < 3; ++k) {
            const std::uint32_t a = vertex[3 * f + k];
            const std::uint32_t b = vertex[3 * f + (k == 2 ? 0 : k + 1)];
            if (a == b || (groups[a] != kNoIndex && groups[a] == groups[b]))
                continue;
            if (!withinTolerance(pos[a], pos[b], tolerance, tSquared))
                continue;
            const std::uint32_t ga = groups[a], gb = groups[b];
            if (ga == kNoIndex && gb == kNoIndex) {
                if (!groupSizes.append(2))
                    return false;
                groups[a] = groups[b] = nextId++;
                ring[a] = b;
                ring[b] = a;
            } else if (ga == kNoIndex || gb == kNoIndex) {
                const std::uint32_t grouped = ga == kNoIndex ? b : a;
                const std::uint32_t single = grouped == a ? b : a;
                groups[single] = groups[grouped];
                ring[single] = ring[grouped];
                ring[grouped] = single;
                ++groupSizes[groups[grouped]];
            } else {
                // The smaller group takes the larger one's id: the same
                // partition, without relabelling long chains over and over.
                const bool aKeeps = groupSizes[ga] >= groupSizes[gb];
                const std::uint32_t keepId = aKeeps ? ga : gb;
                const std::uint32_t from = aKeeps ? b : a;
                std::uint32_t m = from;
                do {
                    groups[m] = keepId;
                    m = ring[m];
                } while (m != from);
                groupSizes[keepId] += groupSizes[aKeeps ? gb : ga];
                const std::uint32_t swap = ring[a];
                ring[a] = ring[b];
                ring[b] = swap;
            }
        }
    }
    return true;
}

template <class Real>
bool clusterVertexPositions(VertexOctree<Real>& octree, JoinAnalysis& record, Real tolerance) {
    const std::uint32_t V = octree.vertexCount;
    Array<std::uint32_t>& links = record.links;
    if (!links.resize(0) || !links.resize(V, kNoIndex))
        return false;
    // A tolerance that is not a number joins nothing (it is no distance).
    if (std::isnan(tolerance))
        return true;
    const Real floor = Precision<Real>::kClusterFloor;
    const Real t = tolerance > floor ? tolerance : floor;
    const Real tSquared = t * t;
    octree.tolerance = t;
    octree.toleranceSquared = tSquared;
    octree.target = &record;
    ProgressRecord* progress = octree.progress;
    if (!octree.boundsValid) {
        if (progress)
            progress->startStage(kVertexPositionsStage, kVertexPositionsCode);
        octree.computeCube();
    }
    octree.build();
    if (!octree.roots.resize(0) || !octree.roots.resize(V, kNoIndex) || !octree.sizes.resize(0) ||
        !octree.sizes.resize(V, kNoIndex)) {
        octree.clear();
        return false;
    }
    ClusterUnion<Real> clusters{links, octree.roots, octree.sizes};
    const auto* pos = octree.positions;
    const std::uint32_t* groups = octree.groups ? octree.groups->data() : nullptr;
    if (!isEmptyOctreeChild(octree.root)) {
        startStage(progress, kVertexClustersStage, kVertexClustersCode, octree.leafCount);
        octree.visitedLeaves = 0;
    }
    Array<std::uint32_t> leaf;
    bool ok = true;
    octree.consume([&](IndexBlockStack& stack) {
        publish(progress, ++octree.visitedLeaves);
        leaf.clear();
        while (!stack.isEmpty()) {
            if (!leaf.append(stack.pop()))
                ok = false;
        }
        const std::uint32_t n = leaf.count();
        if (n > 28) {
            // A large leaf (a clump) whose box lies within the tolerance
            // pairs everything, except members of one face-position group:
            // the union is then either nothing or the whole leaf, in one pass.
            Real lo[3], hi[3];
            const auto& p0 = pos[leaf[0]];
            lo[0] = hi[0] = p0.x;
            lo[1] = hi[1] = p0.y;
            lo[2] = hi[2] = p0.z;
            for (std::uint32_t i = 1; i < n; ++i)
                growBox(lo, hi, pos[leaf[i]]);
            const Real dx = hi[0] - lo[0], dy = hi[1] - lo[1], dz = hi[2] - lo[2];
            if (dx <= t && dy <= t && dz <= t && dx * dx + dy * dy + dz * dz <= tSquared) {
                bool oneGroup = groups != nullptr && groups[leaf[0]] != kNoIndex;
                for (std::uint32_t i = 1; i < n && oneGroup; ++i)
                    oneGroup = groups[leaf[i]] == groups[leaf[0]];
                if (!oneGroup)
                    for (std::uint32_t i = 1; i < n; ++i)
                        if (leaf[i] != leaf[0])
                            clusters.unite(leaf[0], leaf[i]);
                return;
            }
        }
        // Entries leave the leaf newest first; each is tested against those still in it.
        for (std::uint32_t i = 0; i < n; ++i) {
            const std::uint32_t p = leaf[i];
            for (std::uint32_t j = i + 1; j < n; ++j) {
                const std::uint32_t q = leaf[j];
                if (q == p)
                    continue;
                if (groups && groups[p] != kNoIndex && groups[p] == groups[q])
                    continue;
                if (!withinTolerance(pos[q], pos[p], t, tSquared))
                    continue;
                clusters.unite(p, q);
            }
        }
    });
    octree.roots.release();
    octree.sizes.release();
    // Pairs the octree could not index are missing: join nothing rather than part of a cluster.
    if (!ok || octree.incomplete) {
        for (std::uint32_t& l : links)
            l = kNoIndex;
        return false;
    }
    return true;
}

template <class Real>
void checkClusterTopology(const MeshGeometry<Real>& g, JoinAnalysis& record, std::uint32_t v, Real threshold) {
    thread_local Array<std::uint32_t> members;
    thread_local Array<Vec3f> normals;
    Array<std::uint32_t>& links = record.links;
    if (!collectCycle(links, v, members))
        return;
    for (std::uint32_t m : members)
        if (m < v)
            return;
    const std::uint32_t n = members.count();
    if (n < 2)
        return;
    for (std::uint32_t m : members) {
        const std::uint32_t c = g.vertexCorner[m];
        if (c == kNoIndex || g.vertexFans[m] || g.twinOf(c) == kNoIndex)
            return;
    }
    normals.clear();
    if (!normals.reserve(n))
        return;
    for (std::uint32_t m : members)
        normals.append(g.fanNormal(m, nullptr));
    // Members with bitwise equal normals give every pair the same product,
    // and so do two such groups: each pair of distinct normals is tested
    // once, and a normal held more than once against itself, so that the
    // thousands of copies of one cone's tip are not compared pair by pair.
    std::sort(normals.begin(), normals.end(),
              [](const Vec3f& a, const Vec3f& b) { return std::memcmp(&a, &b, sizeof(Vec3f)) < 0; });
    std::uint32_t distinct = 0;
    for (const Vec3f& normal : normals) {
        if (distinct > 0 && std::memcmp(&normal, &normals[distinct - 1], sizeof(Vec3f)) == 0) {
            if (Real(std::fabs(dot(normal, normal))) < threshold)
                return;
            continue;
        }
        normals[distinct++] = normal;
    }
    for (std::uint32_t i = 0; i < distinct; ++i)
        for (std::uint32_t j = i + 1; j < distinct; ++j)
            if (Real(std::fabs(dot(normals[i], normals[j]))) < threshold)
                return;
    for (std::uint32_t m : members)
        links[m] = kNoIndex;
}

void splitClusterByAttributes(const MeshGeometryBase& g, JoinAnalysis& record, std::uint32_t v,
                              float normalThreshold, float uvToleranceSquared, Array<std::uint8_t>* settled) {
    thread_local Array<std::uint32_t> members;
    thread_local Array<std::uint32_t> matched;
    thread_local Array<std::uint32_t> rest;
    Array<std::uint32_t>& links = record.links;
    const Vec3f* N = (g.flags & MeshGeometryBase::VertexNormals) ? nullptr : vertexChannel<Vec3f>(g, kTagNormals);
    const Vec2f* UV = vertexChannel<Vec2f>(g, kTagUVs);
    const Vec2f* UV2 = vertexChannel<Vec2f>(g, kTagUV2s);
    auto close = [&](const Vec2f* uv, std::uint32_t a, std::uint32_t b) {
        const float dx = uv[a].x - uv[b].x, dy = uv[a].y - uv[b].y;
        return dx * dx + dy * dy <= uvToleranceSquared;
    };
    if (!collectCycle(links, v, members))
        return;
    matched.clear();
    rest.clear();
    if (!matched.reserve(members.count()) || !rest.reserve(members.count()))
        return;
    matched.append(v);
    for (std::uint32_t i = 1; i < members.count(); ++i) {
        const std::uint32_t w = members[i];
        const bool match = (!N || dot(N[v], N[w]) >= normalThreshold) && (!UV || close(UV, v, w)) &&
                           (!UV2 || close(UV2, v, w));
        if (match)
            matched.append(w);
        else
            rest.append(w);
    }
    if (settled) {
        // Matching is not transitive, but between equal values it is what
        // it was between v and them.
        auto same = [](const auto* channel, std::uint32_t a, std::uint32_t b) {
            return !channel || std::memcmp(&channel[a], &channel[b], sizeof(channel[a])) == 0;
        };
        bool equal = true;
        for (std::uint32_t i = 1; i < matched.count() && equal; ++i) {
            const std::uint32_t w = matched[i];
            equal = same(N, v, w) && same(UV, v, w) && same(UV2, v, w);
        }
        if (equal) {
            for (const std::uint32_t w : matched)
                (*settled)[w] = 1;
        }
    }
    if (rest.isEmpty())
        return;
    linkCycle(links, matched.data(), matched.count());
    linkCycle(links, rest.data(), rest.count());
}

template <class Real>
std::uint32_t analyzeJoinCandidates(MeshGeometry<Real>& g, JoinAnalysis& record, const JoinAttributeLimits* limits,
                                    Real tolerance, Real normalAngle) {
    const std::uint32_t V = g.vertexCount;
    record.tolerance = tolerance;
    record.normalAngle = normalAngle;
    record.revision = 0;
    record.links.clear();

    Array<std::uint32_t> groups;
    Array<std::uint8_t> used;
    if (!analyzeFacePositions(g, groups, tolerance) || !used.resize(V, 0)) {
        record.links.resize(V, kNoIndex);
        return 0;
    }
    for (std::uint32_t v = 0; v < V; ++v)
        used[v] = g.vertexCorner[v] != kNoIndex ? 1 : 0;

    VertexOctree<Real> octree;
    octree.progress = g.progress;
    octree.positions = g.positions.data();
    octree.vertexCount = V;
    octree.groups = groups.count() == V ? &groups : nullptr;
    octree.used = &used;
    if (!clusterVertexPositions(octree, record, tolerance)) {
        record.links.resize(V, kNoIndex);
        return 0;
    }
    groups.release();
    used.release();

    Array<std::uint32_t>& links = record.links;
    if (normalAngle >= 0) {
        const Real T = Precision<Real>::cosineThreshold(normalAngle);
        startStage(g.progress, kTopologyStage, kTopologyCode, V);
        // Only a cluster's lowest member gets past the check's first test,
        // and the check changes nothing but that cluster: once it is met,
        // the calls for its other members would each walk the whole cycle
        // to learn that (quadratic in a cluster of thousands of copies), so
        // they are left out. A record whose links do not close into a cycle
        // is asked at every vertex, as without the marks.
        Array<std::uint8_t> met;
        const bool marking = met.resize(V, 0);
        for (std::uint32_t v = 0; v < V; ++v) {
            if ((v & ProgressRecord::VertexStrideMask) == 0)
                publish(g.progress, v + 1);
            if (links[v] == kNoIndex || (marking && met[v]))
                continue;
            if (marking) {
                std::uint32_t m = links[v];
                std::uint32_t steps = 0;
                while (m != v && m < V && ++steps < V)
                    m = links[m];
                if (m == v) {
                    m = v;
                    do {
                        met[m] = 1;
                        m = links[m];
                    } while (m != v);
                }
            }
            checkClusterTopology(g, record, v, T);
        }
    }

    if (limits && g.vertexChannels.find(kTagNormals) && !(g.flags & MeshGeometryBase::VertexNormals) &&
        !g.rawNormals && !g.rawUVs && !g.rawUV2s) {
        const float TN = std::cos(limits->normalAngle * 0.017453292f) - 1e-5f;
        const float TU = limits->uvTolerance * limits->uvTolerance;
        startStage(g.progress, kAttributesStage, kAttributesCode, V);
        // Each call collects its whole cycle; the members of a cycle whose
        // later calls can change nothing are marked, so that a cluster of
        // thousands of copies with one normal is not collected at each of
        // them. Without memory for the marks every member is asked.
        Array<std::uint8_t> settled;
        Array<std::uint8_t>* marks = settled.resize(V, 0) ? &settled : nullptr;
        for (std::uint32_t v = 0; v < V; ++v) {
            if ((v & ProgressRecord::VertexStrideMask) == 0)
                publish(g.progress, v + 1);
            if (links[v] != kNoIndex && !(marks && settled[v]))
                splitClusterByAttributes(g, record, v, TN, TU, marks);
        }
    }

    std::uint32_t count = 0;
    for (std::uint32_t l : links)
        if (l != kNoIndex)
            ++count;
    return count;
}

template <class Real>
std::uint32_t findJoinableVertices(MeshGeometry<Real>& g, const JoinAttributeLimits* limits, Real tolerance,
                                   Real normalAngle) {
    MeshRecordRef<JoinAnalysis> record;
    if (!g.meshRecords.bind(record, kTagJoinData) && !JoinAnalysis::create(g.meshRecords, record))
        return 0;
    return analyzeJoinCandidates(g, *record, limits ? limits : &kDefaultJoinAttributeLimits, tolerance,
                                 normalAngle);
}

#define DECIMORA_JOIN_ANALYSIS(Real)                                                                      \
    template bool analyzeFacePositions<Real>(const MeshGeometry<Real>&, Array<std::uint32_t>&, Real);     \
    template bool clusterVertexPositions<Real>(VertexOctree<Real>&, JoinAnalysis&, Real);                 \
    template void checkClusterTopology<Real>(const MeshGeometry<Real>&, JoinAnalysis&, std::uint32_t, Real); \
    template std::uint32_t analyzeJoinCandidates<Real>(MeshGeometry<Real>&, JoinAnalysis&,                \
                                                       const JoinAttributeLimits*, Real, Real);           \
    template std::uint32_t findJoinableVertices<Real>(MeshGeometry<Real>&, const JoinAttributeLimits*, Real, Real);
DECIMORA_JOIN_ANALYSIS(float)
DECIMORA_JOIN_ANALYSIS(double)
