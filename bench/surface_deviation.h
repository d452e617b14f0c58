// How far a reduced surface strays from the original: the distance from
// every original vertex to the nearest triangle of the reduced surface,
// found through a bounding-volume hierarchy over the triangles so that a
// million vertices take seconds. Header-only, for decimora-bench and its
// check program.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace decimora_bench {

struct Point3 {
    double x, y, z;
};

inline Point3 operator-(const Point3& a, const Point3& b) {
    return {a.x - b.x, a.y - b.y, a.z - b.z};
}
inline double dot(const Point3& a, const Point3& b) {
    return a.x * b.x + a.y * b.y + a.z * b.z;
}

// Squared distance from p to the triangle (a, b, c), by the Voronoi regions
// of its vertices, edges and face; a degenerate triangle gives the distance
// to its nearest edge or vertex.
inline double pointTriangleDistance2(const Point3& p, const Point3& a, const Point3& b, const Point3& c) {
    const Point3 ab = b - a, ac = c - a, ap = p - a;
    const double d1 = dot(ab, ap), d2 = dot(ac, ap);
    auto at = [&](const Point3& q) { return dot(p - q, p - q); };
    auto along = [&](const Point3& o, const Point3& e, double t) {
        const Point3 q{o.x + t * e.x, o.y + t * e.y, o.z + t * e.z};
        return at(q);
    };
    if (d1 <= 0 && d2 <= 0)
        return at(a);
    const Point3 bp = p - b;
    const double d3 = dot(ab, bp), d4 = dot(ac, bp);
    if (d3 >= 0 && d4 <= d3)
        return at(b);
    const double vc = d1 * d4 - d3 * d2;
    if (vc <= 0 && d1 >= 0 && d3 <= 0)
        return along(a, ab, d1 - d3 > 0 ? d1 / (d1 - d3) : 0.0);
    const Point3 cp = p - c;
    const double d5 = dot(ab, cp), d6 = dot(ac, cp);
    if (d6 >= 0 && d5 <= d6)
        return at(c);
    const double vb = d5 * d2 - d1 * d6;
    if (vb <= 0 && d2 >= 0 && d6 <= 0)
        return along(a, ac, d2 - d6 > 0 ? d2 / (d2 - d6) : 0.0);
    const double va = d3 * d6 - d5 * d4;
    if (va <= 0 && d4 - d3 >= 0 && d5 - d6 >= 0) {
        const double den = (d4 - d3) + (d5 - d6);
        return along(b, c - b, den > 0 ? (d4 - d3) / den : 0.0);
    }
    const double den = va + vb + vc;
    if (!(den > 0)) {
        // Degenerate: the nearest of the three edges.
        auto edge = [&](const Point3& o, const Point3& e) {
            const double l2 = dot(e, e);
            const double t = l2 > 0 ? std::clamp(dot(p - o, e) / l2, 0.0, 1.0) : 0.0;
            return along(o, e, t);
        };
        return std::min({edge(a, ab), edge(a, ac), edge(b, c - b)});
    }
    // Over the face: the distance to its plane, which a point in the plane has as 0 exactly.
    const Point3 n{ab.y * ac.z - ab.z * ac.y, ab.z * ac.x - ab.x * ac.z, ab.x * ac.y - ab.y * ac.x};
    const double h = dot(ap, n);
    return h * h / dot(n, n);
}

// Nearest-triangle queries over a fixed triangle soup.
class TriangleTree {
public:
    // corners: three points per triangle.
    explicit TriangleTree(std::vector<Point3> corners) : m_corners(std::move(corners)) {
        const std::uint32_t n = std::uint32_t(m_corners.size() / 3);
        m_order.resize(n);
        for (std::uint32_t i = 0; i < n; ++i)
            m_order[i] = i;
        if (n) {
            m_nodes.resize(1);
            build(0, 0, n);
        }
    }

    bool isEmpty() const { return m_nodes.empty(); }

    // Squared distance from p to the nearest triangle; infinity when there is none.
    double distance2(const Point3& p) const {
        double best = INFINITY;
        if (m_nodes.empty())
            return best;
        std::uint32_t stack[64];
        std::uint32_t top = 0;
        stack[top++] = 0;
        while (top) {
            const Node& node = m_nodes[stack[--top]];
            if (boxDistance2(node, p) >= best)
                continue;
            if (node.count) {
                for (std::uint32_t k = node.first; k < node.first + node.count; ++k) {
                    const Point3* t = &m_corners[3 * std::size_t(m_order[k])];
                    best = std::min(best, pointTriangleDistance2(p, t[0], t[1], t[2]));
                }
                continue;
            }
            // The nearer child last, so that it is searched first.
            const std::uint32_t l = node.first, r = node.first + 1;
            const bool leftNearer = boxDistance2(m_nodes[l], p) < boxDistance2(m_nodes[r], p);
            stack[top++] = leftNearer ? r : l;
            stack[top++] = leftNearer ? l : r;
        }
        return best;
    }

private:
    struct Node {
        Point3 lo, hi;
        // A leaf: its triangles m_order[first .. first + count - 1]; an inner
        // node (count 0): its children first and first + 1.
        std::uint32_t first, count;
    };

    static double boxDistance2(const Node& n, const Point3& p) {
        const double dx = std::max({n.lo.x - p.x, 0.0, p.x - n.hi.x});
        const double dy = std::max({n.lo.y - p.y, 0.0, p.y - n.hi.y});
        const double dz = std::max({n.lo.z - p.z, 0.0, p.z - n.hi.z});
        return dx * dx + dy * dy + dz * dz;
    }

    Point3 centre(std::uint32_t t) const {
        const Point3* c = &m_corners[3 * std::size_t(t)];
        return {(c[0].x + c[1].x + c[2].x) / 3, (c[0].y + c[1].y + c[2].y) / 3,
                (c[0].z + c[1].z + c[2].z) / 3};
    }

    // Fills node index with m_order[begin, end), split at the median of the
    // widest axis of the centres; the depth stays near log2(n / 4), far below
    // the query stack's 64.
    void build(std::uint32_t index, std::uint32_t begin, std::uint32_t end) {
        Node node{{INFINITY, INFINITY, INFINITY}, {-INFINITY, -INFINITY, -INFINITY}, 0, 0};
        Point3 clo{INFINITY, INFINITY, INFINITY}, chi{-INFINITY, -INFINITY, -INFINITY};
        for (std::uint32_t k = begin; k < end; ++k) {
            const Point3* c = &m_corners[3 * std::size_t(m_order[k])];
            for (int j = 0; j < 3; ++j) {
                node.lo = {std::min(node.lo.x, c[j].x), std::min(node.lo.y, c[j].y),
                           std::min(node.lo.z, c[j].z)};
                node.hi = {std::max(node.hi.x, c[j].x), std::max(node.hi.y, c[j].y),
                           std::max(node.hi.z, c[j].z)};
            }
            const Point3 m = centre(m_order[k]);
            clo = {std::min(clo.x, m.x), std::min(clo.y, m.y), std::min(clo.z, m.z)};
            chi = {std::max(chi.x, m.x), std::max(chi.y, m.y), std::max(chi.z, m.z)};
        }
        if (end - begin <= 4) {
            node.first = begin;
            node.count = end - begin;
            m_nodes[index] = node;
            return;
        }
        const double ex = chi.x - clo.x, ey = chi.y - clo.y, ez = chi.z - clo.z;
        const int axis = ex >= ey && ex >= ez ? 0 : (ey >= ez ? 1 : 2);
        auto coordinate = [&](std::uint32_t t) {
            const Point3 m = centre(t);
            return axis == 0 ? m.x : (axis == 1 ? m.y : m.z);
        };
        const std::uint32_t mid = begin + (end - begin) / 2;
        std::nth_element(m_order.begin() + begin, m_order.begin() + mid, m_order.begin() + end,
                         [&](std::uint32_t a, std::uint32_t b) { return coordinate(a) < coordinate(b); });
        // The children side by side: the node names only the first.
        node.first = std::uint32_t(m_nodes.size());
        m_nodes[index] = node;
        m_nodes.resize(m_nodes.size() + 2);
        build(node.first, begin, mid);
        build(node.first + 1, mid, end);
    }

    std::vector<Point3> m_corners;
    std::vector<std::uint32_t> m_order;
    std::vector<Node> m_nodes;
};

struct Deviation {
    double max = 0.0;
    double rms = 0.0;
    std::uint64_t points = 0;
};

// Largest and root-mean-square distance from points (of any type with x, y
// and z) to the tree's surface.
template <class Points>
Deviation deviationOf(const TriangleTree& tree, const Points& points) {
    Deviation d;
    double sum = 0.0;
    for (const auto& p : points) {
        const double d2 = tree.distance2(Point3{double(p.x), double(p.y), double(p.z)});
        if (!std::isfinite(d2))
            continue;
        d.max = std::max(d.max, std::sqrt(d2));
        sum += d2;
        ++d.points;
    }
    d.rms = d.points ? std::sqrt(sum / double(d.points)) : 0.0;
    return d;
}

}  // namespace decimora_bench
