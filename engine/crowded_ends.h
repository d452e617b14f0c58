// The crowded ends of one T-junction pass: the vertices with many open fans,
// whose lists the pass follows through the building operations' reports so
// that each keeps a tree of its candidates.
#pragma once

#include <cmath>
#include <cstdint>
#include <optional>

#include "engine/crowded_end_tree.h"
#include "engine/stamp_sets.h"
#include "engine/t_junction_walks.h"
#include "model/fan_index.h"
#include "model/mesh_geometry.h"
#include "runtime/array.h"

namespace tjunction {

// The trees of the crowded ends met in one pass. A vertex gets one once it
// has minFans fans and has been scanned minFans / 4 times in the same role
// (a tree costs a few scans to build). From then on the pass follows the
// vertex's list through the building operations' reports (each listed
// corner with its stamp and its candidate in each role) and, after each
// split, tries again the candidates that the split may have changed: those
// of the corners it listed and of the listed corners whose fans it changed
// (a twin changed along the way from the listed corner back to its open
// border), and the keys of the split's vertices, whose fans or rings decide
// whether they are plain. Where the reports do not fit the list as followed
// (a corner listed twice), the trees of the vertices involved are dropped and
// their fans are tried one by one.
template <class Real>
class CrowdedEnds final : public FanListWatch {
public:
    CrowdedEnds(MeshGeometry<Real>& g, std::uint32_t minFans) : m_g(g), m_minFans(minFans) {}
    CrowdedEnds(const CrowdedEnds&) = delete;
    CrowdedEnds& operator=(const CrowdedEnds&) = delete;
    ~CrowdedEnds() {
        stop();
        dropAll();
    }
    // Ends the following of the lists (before the faces are compacted).
    void stop() {
        m_watching.reset();
    }

    // The tree of v's fans in a role, or null when v is left to the scan.
    CrowdedEndTree<Real>* treeFor(std::uint32_t v, int role);
    // A split is about to change v's fans or ring.
    void touched(std::uint32_t v) {
        if (!m_tracked.isEmpty() && !m_touched.append(v))
            fail();
    }
    // The split is done: the candidates it may have changed are tried again.
    void settle();

    void listed(std::uint32_t v, std::uint32_t c, bool head) override;
    void unlisted(std::uint32_t v, std::uint32_t c) override;
    void relisted(std::uint32_t v, std::uint32_t from, std::uint32_t to) override;
    void twinChanged(std::uint32_t c) override {
        if (!m_twinChanged.append(c))
            fail();
    }

private:
    struct Listing {
        std::uint64_t stamp = kNoStamp;
        std::uint32_t vertex = kNoIndex;
        std::uint32_t candidate[2] = {kNoIndex, kNoIndex};
    };
    struct Tracked {
        std::uint32_t first = kNoIndex;
        std::uint32_t tree[2] = {kNoIndex, kNoIndex};
    };
    struct Watch {
        std::uint32_t tree, next;
    };
    struct Fix {
        std::uint32_t tree, vertex;
    };

    Tracked* trackedOf(std::uint32_t v) {
        if (v >= m_trackedOf.count() || m_trackedOf[v] == kNoIndex)
            return nullptr;
        return &m_tracked[m_trackedOf[v]];
    }
    static std::uint64_t group(std::uint32_t tree, std::uint32_t X) {
        return (std::uint64_t(tree) << 32) | X;
    }
    // The candidate of listed corner c of a tracked vertex in a role, as the scan computes it;
    // kNoIndex when it has none that could pass.
    std::uint32_t candidateOf(std::uint32_t c, int role) const {
        const MeshGeometry<Real>& g = m_g;
        if (g.twinOf(c) != kNoIndex)
            return kNoIndex;
        std::uint32_t X;
        if (role == 1) {
            X = g.vertexOf(nextCorner(c));
        } else {
            const std::uint32_t h = arrivingBorder(g, c);
            X = h == kNoIndex ? kNoIndex : g.vertexOf(h);
        }
        if (X == kNoIndex || X >= g.vertexCount)
            return kNoIndex;
        // With the ends finite, a vertex with a coordinate that is not never
        // passes: its position along the edge is not a number or infinite.
        const auto& p = g.positions[X];
        if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z))
            return kNoIndex;
        return X;
    }
    bool plain(std::uint32_t X) const { return !m_g.vertexFans[X] && !inSomeRing(ringOf(m_g), X); }
    bool track(std::uint32_t v);
    bool buildTree(std::uint32_t v, int role);
    // Listing l (of corner c) leads to X in the tree's role: the tree's group
    // of X gains or loses l's stamp.
    bool join(std::uint32_t tree, std::uint32_t X, std::uint64_t stamp);
    // Puts tree at the head of X's watches.
    bool watch(std::uint32_t tree, std::uint32_t X);
    void leave(std::uint32_t tree, std::uint32_t X, std::uint64_t stamp);
    void dropCandidates(const Listing& l);
    // The keys of the groups that changed; false when memory runs out.
    bool applyFixes(bool mayRebuild);
    // v's list no longer fits what was followed (a corner listed twice, a
    // second first slot): its trees go and the scan answers for it.
    void untrack(std::uint32_t v);
    // Corner c, listed at v, is already listed: the walks alone know which
    // entry comes first, or a vertex's reports were missed. Every vertex
    // whose list holds c as followed is left to the scan.
    void listedAgain(std::uint32_t v, std::uint32_t c);
    void dirty(std::uint32_t c) {
        if (!m_dirty.append(c))
            fail();
    }
    // Memory ran out: no trees from now on (what they hold goes with the
    // pass).
    void fail() {
        m_failed = true;
        stop();
    }
    void dropAll() {
        for (CrowdedEndTree<Real>* tree : m_trees)
            delete tree;
        m_trees.release();
        m_tracked.release();
        m_trackedOf.release();
        m_listings.release();
        m_dirty.release();
        m_twinChanged.release();
        m_touched.release();
        m_fixes.release();
        m_pairs.release();
    }

    MeshGeometry<Real>& m_g;
    // The watch over m_g's lists, from the first vertex tracked to stop.
    std::optional<FanWatchScope> m_watching;
    std::uint32_t m_minFans;
    bool m_failed = false;
    std::uint64_t m_nextPush = kWalkedStamps;
    // Per vertex and role the scans since it became crowded.
    Array<std::uint32_t> m_scans;
    Array<std::uint32_t> m_trackedOf;
    Array<Tracked> m_tracked;
    Array<CrowdedEndTree<Real>*> m_trees;
    // corner -> its listing at a tracked vertex
    FanIndexTable<Listing> m_listings;
    StampSets m_stamps;
    // Per vertex the trees that have or had it as a candidate, newest first.
    Array<std::uint32_t> m_watchHead;
    Array<Watch> m_watches;
    Array<std::uint32_t> m_dirty, m_twinChanged, m_touched;
    Array<Fix> m_fixes;
    Array<StampSets::Pair> m_pairs;
};

}  // namespace tjunction
