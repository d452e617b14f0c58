// The stamp sets of the T-junction pass: where each listed corner of a
// crowded vertex stands in its list, grouped by the candidate it leads to,
// with each group's least stamp at hand.
#pragma once

#include <algorithm>
#include <cstdint>

#include "model/fan_index.h"
#include "model/mesh_geometry.h"
#include "runtime/array.h"

namespace tjunction {

// Where a listed corner stands in its vertex's list, as a number that sorts
// as the list does: the first slot 0, the nodes found when the vertex's list
// was first walked kWalkedStamps plus their place, and a node pushed at the
// head later a stamp below every other (the pushes count down from
// kWalkedStamps). A relisted node keeps its stamp; a head moving into the
// first slot takes 0.
constexpr std::uint64_t kWalkedStamps = std::uint64_t(1) << 40;
constexpr std::uint64_t kNoStamp = ~std::uint64_t(0);

// Sets of stamps, each under a 64-bit group, with the least stamp of a group
// at hand: per group its count and least stamp in a hash table, and the
// stamps of groups that hold more than one in a treap over (group, stamp) in
// one table. Most groups hold one stamp (a plain vertex is reached from few
// fans), so they cost no walk down the treap, whose nodes are scattered over
// memory once it holds millions; nor does asking for a group's least.
class StampSets {
public:
    // False when memory runs out.
    bool insert(std::uint64_t group, std::uint64_t stamp) {
        Least* l = m_least.find(group);
        if (!l)
            return m_least.insert(group, Least{stamp, 1});
        if (l->count == 0) {
            *l = Least{stamp, 1};
            return true;
        }
        // The group's first stamp joins the treap with the second.
        if ((l->count == 1 && !treapInsert(group, l->least)) || !treapInsert(group, stamp))
            return false;
        l->least = std::min(l->least, stamp);
        ++l->count;
        return true;
    }
    void erase(std::uint64_t group, std::uint64_t stamp) {
        Least* l = m_least.find(group);
        if (!l)
            return;
        if (l->count <= 1) {
            if (l->least == stamp || l->count == 0)
                m_least.erase(group);
            return;
        }
        if (!treapErase(group, stamp))
            return;
        if (--l->count == 1) {
            // The one left goes back to the table alone.
            const std::uint64_t left = l->least == stamp ? walkLeast(group) : l->least;
            treapErase(group, left);
            l->least = left;
        } else if (l->least == stamp) {
            l->least = walkLeast(group);
        }
    }
    struct Pair {
        std::uint64_t group, stamp;
    };
    // Adds pairs sorted by (group, stamp), every one after all pairs held, in
    // one pass; false when memory runs out.
    bool appendSorted(const Pair* pairs, std::uint32_t n) {
        if (!m_nodes.reserve(m_nodes.count() + n))
            return false;
        m_spine.clear();
        std::uint32_t root = kNoIndex;
        for (std::uint32_t i = 0, run = 0; i < n; i += run) {
            for (run = 1; i + run < n && pairs[i + run].group == pairs[i].group;)
                ++run;
            if (!m_least.insert(pairs[i].group, Least{pairs[i].stamp, run}))
                return false;
            if (run == 1)
                continue;
            for (std::uint32_t k = i; k < i + run; ++k) {
                const std::uint32_t id = m_nodes.count();
                m_nodes.append(Node{pairs[k].group, pairs[k].stamp, nextPriority(), kNoIndex, kNoIndex});
                std::uint32_t below = kNoIndex;
                while (!m_spine.isEmpty() && m_nodes[m_spine.last()].priority < m_nodes[id].priority) {
                    below = m_spine.last();
                    m_spine.removeLast();
                }
                m_nodes[id].left = below;
                if (m_spine.isEmpty())
                    root = id;
                else
                    m_nodes[m_spine.last()].right = id;
                if (!m_spine.append(id))
                    return false;
            }
        }
        m_root = merge(m_root, root);
        return true;
    }
    // kNoStamp for an empty group.
    std::uint64_t least(std::uint64_t group) const {
        const Least* l = m_least.find(group);
        return l ? l->least : kNoStamp;
    }

private:
    struct Node {
        std::uint64_t group, stamp;
        std::uint32_t priority, left, right;
    };
    struct Least {
        std::uint64_t least;
        std::uint32_t count;
    };
    bool treapInsert(std::uint64_t group, std::uint64_t stamp) {
        std::uint32_t n;
        if (!m_free.isEmpty()) {
            n = m_free[m_free.count() - 1];
            m_free.resize(m_free.count() - 1);
        } else {
            if (!m_nodes.append(Node{}))
                return false;
            n = m_nodes.count() - 1;
        }
        m_nodes[n] = Node{group, stamp, nextPriority(), kNoIndex, kNoIndex};
        std::uint32_t below, above;
        split(m_root, group, stamp, below, above);
        m_root = merge(merge(below, n), above);
        return true;
    }
    bool treapErase(std::uint64_t group, std::uint64_t stamp) {
        std::uint32_t* at = &m_root;
        while (*at != kNoIndex) {
            Node& n = m_nodes[*at];
            if (n.group == group && n.stamp == stamp) {
                const std::uint32_t gone = *at;
                *at = merge(n.left, n.right);
                m_free.append(gone);
                return true;
            }
            at = before(group, stamp, n) ? &n.left : &n.right;
        }
        return false;
    }
    // The least stamp of a group in the treap.
    std::uint64_t walkLeast(std::uint64_t group) const {
        std::uint64_t found = kNoStamp;
        for (std::uint32_t t = m_root; t != kNoIndex;) {
            const Node& n = m_nodes[t];
            if (n.group < group) {
                t = n.right;
            } else if (n.group > group) {
                t = n.left;
            } else {
                found = n.stamp;
                t = n.left;
            }
        }
        return found;
    }
    std::uint32_t nextPriority() {
        m_seed ^= m_seed << 13;
        m_seed ^= m_seed >> 17;
        m_seed ^= m_seed << 5;
        return m_seed;
    }
    static bool before(std::uint64_t group, std::uint64_t stamp, const Node& n) {
        return group < n.group || (group == n.group && stamp < n.stamp);
    }
    // Nodes of t before (group, stamp) go to below, the others to above.
    void split(std::uint32_t t, std::uint64_t group, std::uint64_t stamp, std::uint32_t& below,
               std::uint32_t& above) {
        if (t == kNoIndex) {
            below = above = kNoIndex;
            return;
        }
        Node& n = m_nodes[t];
        if (before(group, stamp, n)) {
            split(n.left, group, stamp, below, n.left);
            above = t;
        } else {
            split(n.right, group, stamp, n.right, above);
            below = t;
        }
    }
    std::uint32_t merge(std::uint32_t a, std::uint32_t b) {
        if (a == kNoIndex)
            return b;
        if (b == kNoIndex)
            return a;
        if (m_nodes[a].priority > m_nodes[b].priority) {
            const std::uint32_t right = merge(m_nodes[a].right, b);
            m_nodes[a].right = right;
            return a;
        }
        const std::uint32_t left = merge(a, m_nodes[b].left);
        m_nodes[b].left = left;
        return b;
    }

    Array<Node> m_nodes;
    Array<std::uint32_t> m_free;
    Array<std::uint32_t> m_spine;
    FanIndexTable<Least> m_least;
    std::uint32_t m_root = kNoIndex;
    std::uint32_t m_seed = 0x9e3779b9u;
};

}  // namespace tjunction
