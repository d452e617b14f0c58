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
// at hand: per group its count, least stamp and, once it holds more than one,
// the root of its own treap over the stamps, in a hash table. Most groups hold
// one stamp (a plain vertex is reached from few fans), so they cost no walk
// down a treap, nor does asking for a group's least; and a group's treap is
// only as deep as that group is large, whatever the others hold (its nodes
// are scattered over memory once the sets hold millions, so every level is a
// miss).
class StampSets {
public:
    // False when memory runs out.
    bool insert(std::uint64_t group, std::uint64_t stamp) {
        Least* l = m_least.find(group);
        if (!l)
            return m_least.insert(group, Least{stamp, 1, kNoIndex});
        if (l->count == 0) {
            *l = Least{stamp, 1, kNoIndex};
            return true;
        }
        // The group's first stamp joins the treap with the second.
        if ((l->count == 1 && !treapInsert(l->root, l->least)) || !treapInsert(l->root, stamp))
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
        if (!treapErase(l->root, stamp))
            return;
        if (--l->count == 1) {
            // The one left goes back to the table alone.
            const std::uint64_t left = l->least == stamp ? walkLeast(l->root) : l->least;
            treapErase(l->root, left);
            l->least = left;
        } else if (l->least == stamp) {
            l->least = walkLeast(l->root);
        }
    }
    struct Pair {
        std::uint64_t group, stamp;
    };
    // Adds pairs sorted by (group, stamp), of groups not held yet, in one
    // pass; false when memory runs out.
    bool appendSorted(const Pair* pairs, std::uint32_t n) {
        if (!m_nodes.reserve(m_nodes.count() + n))
            return false;
        for (std::uint32_t i = 0, run = 0; i < n; i += run) {
            for (run = 1; i + run < n && pairs[i + run].group == pairs[i].group;)
                ++run;
            // A sorted run becomes a treap along its right spine.
            std::uint32_t root = kNoIndex;
            m_spine.clear();
            for (std::uint32_t k = i; run > 1 && k < i + run; ++k) {
                const std::uint32_t id = m_nodes.count();
                m_nodes.append(Node{pairs[k].stamp, nextPriority(), kNoIndex, kNoIndex});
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
            if (!m_least.insert(pairs[i].group, Least{pairs[i].stamp, run, root}))
                return false;
        }
        return true;
    }
    // kNoStamp for an empty group.
    std::uint64_t least(std::uint64_t group) const {
        const Least* l = m_least.find(group);
        return l ? l->least : kNoStamp;
    }

private:
    struct Node {
        std::uint64_t stamp;
        std::uint32_t priority, left, right;
    };
    struct Least {
        std::uint64_t least;
        std::uint32_t count;
        // The group's treap while it holds more than one stamp.
        std::uint32_t root;
    };
    bool treapInsert(std::uint32_t& root, std::uint64_t stamp) {
        std::uint32_t n;
        if (!m_free.isEmpty()) {
            n = m_free.last();
            m_free.removeLast();
        } else {
            if (!m_nodes.append(Node{}))
                return false;
            n = m_nodes.count() - 1;
        }
        m_nodes[n] = Node{stamp, nextPriority(), kNoIndex, kNoIndex};
        std::uint32_t below, above;
        split(root, stamp, below, above);
        root = merge(merge(below, n), above);
        return true;
    }
    bool treapErase(std::uint32_t& root, std::uint64_t stamp) {
        std::uint32_t* at = &root;
        while (*at != kNoIndex) {
            Node& n = m_nodes[*at];
            if (n.stamp == stamp) {
                const std::uint32_t gone = *at;
                *at = merge(n.left, n.right);
                m_free.append(gone);
                return true;
            }
            at = stamp < n.stamp ? &n.left : &n.right;
        }
        return false;
    }
    // The least stamp of a treap.
    std::uint64_t walkLeast(std::uint32_t t) const {
        std::uint64_t found = kNoStamp;
        for (; t != kNoIndex; t = m_nodes[t].left)
            found = m_nodes[t].stamp;
        return found;
    }
    std::uint32_t nextPriority() {
        m_seed ^= m_seed << 13;
        m_seed ^= m_seed >> 17;
        m_seed ^= m_seed << 5;
        return m_seed;
    }
    // Nodes of t below stamp go to below, the others to above.
    void split(std::uint32_t t, std::uint64_t stamp, std::uint32_t& below, std::uint32_t& above) {
        if (t == kNoIndex) {
            below = above = kNoIndex;
            return;
        }
        Node& n = m_nodes[t];
        if (stamp < n.stamp) {
            split(n.left, stamp, below, n.left);
            above = t;
        } else {
            split(n.right, stamp, n.right, above);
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
    std::uint32_t m_seed = 0x9e3779b9u;
};

}  // namespace tjunction
