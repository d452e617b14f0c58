// The joins of raw normals and texture coordinates, and the engine
// operations that run them on every mesh.
//
// Along a fan, a corner is grouped with the one before it; groups are
// therefore runs of consecutive corners (wrapping around in a closed fan), and
// each run of two or more that does not already share one value gets a
// common value in a slot that its corners freed, another free slot, or a new
// one. Reference counts per value tell which slots are free.
#include "engine/attribute_join.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "engine/index_block_stack.h"
#include "engine/mesh_engine.h"
#include "engine/vertex_weld.h"
#include "runtime/progress_record.h"

namespace {

constexpr const char* kJoinStage = "Joining attributes of vertices";
constexpr const char* kDoneFormat = "%s: %u of %u done";
constexpr Tag kJoinCode = makeTag("HMJA");
// A normal sum shorter than this has no direction to normalise to.
constexpr float kShortestNormalSum = 1e-12f;

float dot(const Vec3f& a, const Vec3f& b) {
    return a.x * b.x + a.y * b.y + a.z * b.z;
}

// What differs between the two joins: the closeness of two values and the
// value that a group of corners receives.
struct NormalRule {
    float threshold;

    bool close(const Vec3f& a, const Vec3f& b) const { return dot(a, b) > threshold; }
    // False when the group has no common direction; it then stays as it was.
    bool combine(const Vec3f* values, const std::uint32_t* indices, std::uint32_t n, Vec3f& out) const {
        Vec3f sum{0, 0, 0};
        for (std::uint32_t i = 0; i < n; ++i) {
            const Vec3f& v = values[indices[i]];
            sum = Vec3f{sum.x + v.x, sum.y + v.y, sum.z + v.z};
        }
        const float length = std::sqrt(dot(sum, sum));
        if (!(length >= kShortestNormalSum))
            return false;
        out = Vec3f{sum.x / length, sum.y / length, sum.z / length};
        return true;
    }
};

struct UVRule {
    float tolerance;

    bool close(const Vec2f& a, const Vec2f& b) const {
        const float du = a.x - b.x, dv = a.y - b.y;
        return std::sqrt(du * du + dv * dv) < tolerance;
    }
    bool combine(const Vec2f* values, const std::uint32_t* indices, std::uint32_t n, Vec2f& out) const {
        Vec2f sum{0, 0};
        for (std::uint32_t i = 0; i < n; ++i)
            sum = Vec2f{sum.x + values[indices[i]].x, sum.y + values[indices[i]].y};
        out = Vec2f{sum.x / static_cast<float>(n), sum.y / static_cast<float>(n)};
        return true;
    }
};

// The work lists of one fan.
struct FanScratch {
    Array<std::uint32_t> corners;
    // Per fan position, the group it belongs to (groups numbered by their
    // lowest position).
    Array<std::uint32_t> group;
    // The positions sorted by group, and where each group's run begins.
    Array<std::uint32_t> order;
    Array<std::uint32_t> start;
    Array<std::uint32_t> oldIndex;
};

template <class Value, class Rule>
class AttributeJoin {
public:
    AttributeJoin(MeshGeometryBase& g, RawAttributeTable<Value>& table, const Rule& rule)
        : g(g), table(table), rule(rule) {}

    std::uint32_t run() {
        std::uint32_t* index = table.index.template as<std::uint32_t>();
        if (!index || !countReferences())
            return 0;
        const std::uint32_t V = g.vertexCount;
        if (g.progress)
            g.progress->startStage(kJoinStage, kJoinCode, kDoneFormat, V);
        std::uint32_t affected = 0;
        for (std::uint32_t v = 0; v < V; ++v) {
            if (g.progress && (v & ProgressRecord::VertexStrideMask) == 0)
                g.progress->setDone(v + 1);
            const std::uint32_t first = g.vertexCorner[v];
            if (first == kNoIndex)
                continue;
            bool changed = joinFan(first);
            for (const FanNode* node = g.vertexFans[v]; node; node = node->next)
                changed = joinFan(node->corner) || changed;
            if (changed)
                ++affected;
        }
        return affected;
    }

private:
    // Counts per value and the free slots, lowest pushed first so that the
    // highest free slot is taken first.
    bool countReferences() {
        const std::uint32_t n = table.values.count();
        if (!counts.resize(n, 0))
            return false;
        const std::uint32_t slots = 3 * g.faceSlotCount;
        for (std::uint32_t s = 0; s < slots; ++s) {
            const std::uint32_t i = table.valueIndex(s);
            if (i != kNoIndex)
                ++counts[i];
        }
        for (std::uint32_t i = 0; i < n; ++i)
            if (counts[i] == 0 && !freeSlots.push(i))
                return false;
        return true;
    }

    bool joinFan(std::uint32_t listed) {
        FanScratch& s = scratch;
        s.corners.clear();
        bool complete = true;
        const std::uint32_t end = g.walkForward(listed, [&](std::uint32_t d) { return !s.corners.append(d); });
        if (end != kNoIndex)
            complete = false;
        const std::uint32_t n = s.corners.count();
        if (!complete || n < 2 || !s.group.resize(n, 0))
            return false;
        const bool open = g.twinOf(prevCorner(s.corners[n - 1])) == kNoIndex;
        const Value* values = table.values.data();
        auto joined = [&](std::uint32_t k, std::uint32_t p) {
            const std::uint32_t a = table.valueIndex(cornerSlot(s.corners[k]));
            const std::uint32_t b = table.valueIndex(cornerSlot(s.corners[p]));
            return a != kNoIndex && b != kNoIndex && (a == b || rule.close(values[a], values[b]));
        };
        std::uint32_t groups = 0;
        for (std::uint32_t k = 0; k < n; ++k)
            s.group[k] = k > 0 && joined(k, k - 1) ? s.group[k - 1] : groups++;
        // A closed fan's last run continues into its first.
        if (!open && groups > 1 && joined(0, n - 1)) {
            const std::uint32_t last = s.group[n - 1];
            for (std::uint32_t k = n; k-- > 0 && s.group[k] == last;)
                s.group[k] = s.group[0];
            --groups;
        }
        // The positions of each group, groups in order of their lowest
        // position (the numbering above), positions in fan order.
        s.start.clear();
        if (!s.start.resize(groups + 1, 0) || !s.order.resize(n, 0))
            return false;
        for (std::uint32_t k = 0; k < n; ++k)
            ++s.start[s.group[k] + 1];
        for (std::uint32_t i = 0; i < groups; ++i)
            s.start[i + 1] += s.start[i];
        // Filling moves each group's start to its end, the next one's start.
        for (std::uint32_t k = 0; k < n; ++k)
            s.order[s.start[s.group[k]]++] = k;
        bool changed = false;
        for (std::uint32_t i = 0, begin = 0; i < groups; begin = s.start[i++])
            changed = joinGroup(s.order.data() + begin, s.start[i] - begin) || changed;
        return changed;
    }

    bool joinGroup(const std::uint32_t* positions, std::uint32_t m) {
        if (m < 2)
            return false;
        FanScratch& s = scratch;
        s.oldIndex.clear();
        if (!s.oldIndex.reserve(m))
            return false;
        bool shared = true;
        for (std::uint32_t i = 0; i < m; ++i) {
            s.oldIndex.append(table.valueIndex(cornerSlot(s.corners[positions[i]])));
            shared = shared && s.oldIndex[i] == s.oldIndex[0];
        }
        if (shared)
            return false;
        Value combined;
        if (!rule.combine(table.values.data(), s.oldIndex.data(), m, combined))
            return false;
        // Room for a new value first, so that a failed growth leaves the group.
        if (freeSlots.isEmpty() &&
            (!makeRoom(table.values, table.values.count() + 1) || !makeRoom(counts, counts.count() + 1)))
            return false;
        for (std::uint32_t i = 0; i < m; ++i) {
            // A slot that cannot be listed stays unused rather than shared.
            if (--counts[s.oldIndex[i]] == 0)
                freeSlots.push(s.oldIndex[i]);
        }
        std::uint32_t slot;
        if (!freeSlots.isEmpty()) {
            slot = freeSlots.pop();
        } else {
            slot = table.values.count();
            table.values.append(Value{});
            counts.append(0);
        }
        ++counts[slot];
        table.values[slot] = combined;
        std::uint32_t* index = table.index.template as<std::uint32_t>();
        for (std::uint32_t i = 0; i < m; ++i)
            index[cornerSlot(s.corners[positions[i]])] = slot;
        return true;
    }

    MeshGeometryBase& g;
    RawAttributeTable<Value>& table;
    Rule rule;
    Array<std::uint32_t> counts;
    IndexBlockStack freeSlots;
    FanScratch scratch;
};

}  // namespace

float normalJoinThreshold(float angleDegrees) {
    const double angle = std::isnan(angleDegrees) ? 0.0 : std::clamp(double(angleDegrees), 0.0, 180.0);
    return static_cast<float>(std::cos(angle * std::numbers::pi / 180.0)) - 1e-5f;
}

float uvJoinTolerance(float tolerance) {
    return tolerance >= 1e-8f ? tolerance : 1e-8f;
}

std::uint32_t joinVertexNormals(MeshGeometryBase& g, float threshold) {
    if (!g.rawNormals)
        return 0;
    AttributeJoin<Vec3f, NormalRule> join(g, *g.rawNormals, NormalRule{threshold});
    return join.run();
}

std::uint32_t joinVertexUVs(MeshGeometryBase& g, float tolerance, bool secondSet) {
    RawUVTable* table = secondSet ? g.rawUV2s : g.rawUVs;
    if (!table)
        return 0;
    AttributeJoin<Vec2f, UVRule> join(g, *table, UVRule{tolerance});
    return join.run();
}

void joinMeshAttributes(MeshGeometryBase& g, float normalAngle, float uvTolerance, std::uint32_t* normalsJoined,
                        std::uint32_t* uvsJoined) {
    *normalsJoined = *uvsJoined = 0;
    if (g.rawNormals) {
        g.flags &= MeshGeometryBase::KeptByEdits;
        *normalsJoined = joinVertexNormals(g, normalJoinThreshold(normalAngle));
    }
    if (g.rawUVs || g.rawUV2s) {
        g.flags &= MeshGeometryBase::KeptByEdits;
        const float t = uvJoinTolerance(uvTolerance);
        if (g.rawUVs)
            *uvsJoined += joinVertexUVs(g, t, false);
        if (g.rawUV2s)
            *uvsJoined += joinVertexUVs(g, t, true);
    }
    // A changed mesh's join analysis no longer describes it.
    if (*normalsJoined || *uvsJoined)
        discardJoinAnalysis(g);
}

std::uint32_t MeshEngine::joinNormals(float angle) {
    const float threshold = normalJoinThreshold(angle);
    beginMeshLoop(kJoinNormalsTitle);
    std::uint32_t affected = 0;
    for (std::uint32_t i = 0; i < meshes.count(); ++i) {
        beginMesh(i);
        MeshGeometryBase& g = meshes[i]->baseGeometry();
        if (!g.rawNormals)
            continue;
        g.flags &= MeshGeometryBase::KeptByEdits;
        const std::uint32_t n = joinVertexNormals(g, threshold);
        if (n)
            discardJoinAnalysis(g);
        affected += n;
    }
    return affected;
}

std::uint32_t MeshEngine::joinUVs(float tolerance) {
    const float t = uvJoinTolerance(tolerance);
    beginMeshLoop(kJoinUVsTitle);
    std::uint32_t affected = 0;
    for (std::uint32_t i = 0; i < meshes.count(); ++i) {
        beginMesh(i);
        MeshGeometryBase& g = meshes[i]->baseGeometry();
        g.flags &= MeshGeometryBase::KeptByEdits;
        std::uint32_t n = 0;
        if (g.rawUVs)
            n += joinVertexUVs(g, t, false);
        if (g.rawUV2s)
            n += joinVertexUVs(g, t, true);
        if (n)
            discardJoinAnalysis(g);
        affected += n;
    }
    return affected;
}
