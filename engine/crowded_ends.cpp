// Following the crowded ends' lists: tracking a vertex, building its trees,
// and settling the candidates and keys that each split changes.
#include "engine/crowded_ends.h"

#include <algorithm>
#include <cmath>

namespace tjunction {

// Answers requests for the search tree of a vertex with many fans, and keeps such trees in step
// with the mesh as its fan lists change. treeFor tracks a vertex and builds a tree for one role
// once it has been asked for often enough; a null answer leaves the caller without a tree.
// Afterwards listed, unlisted and relisted record list changes, and settle turns these, with the
// changed twins and touched vertices, into new candidates and keys. Stamps reproduce list order,
// so a candidate's key is the least stamp in its group. A list that cannot be followed is
// untracked, while failed allocations go to fail().
template <class Real>
CrowdedEndTree<Real>* CrowdedEnds<Real>::treeFor(std::uint32_t v, int role) {
    if (m_failed)
        return nullptr;
    if (const Tracked* t = trackedOf(v); t && t->tree[role] != kNoIndex)
        return m_trees[t->tree[role]];
    const MeshGeometry<Real>& g = m_g;
    // Starts at one for the fan at vertexCorner, and stops at m_minFans, so a long list costs no
    // more than the threshold.
    std::uint32_t fans = 1;
    for (const FanNode* node = g.vertexFans[v]; node && fans < m_minFans; node = node->next)
        ++fans;
    if (fans < m_minFans)
        return nullptr;
    // Two counters a vertex, one for each role: vertex 5 in role 1 uses slot 11.
    const std::uint32_t slot = 2 * v + static_cast<std::uint32_t>(role);
    if (slot >= m_scans.count() && !m_scans.resize(2 * g.vertexCount, 0))
        return nullptr;
    // Set by untrack: this vertex gets no tree again.
    if (m_scans[slot] == kNoIndex)
        return nullptr;
    // With m_minFans at 64, the first 16 requests only count and the 17th builds, so an end asked
    // about a few times never costs a tree.
    if (m_scans[slot] < m_minFans / 4) {
        ++m_scans[slot];
        return nullptr;
    }
    m_scans[slot] = 0;
    if (!trackedOf(v) && !track(v))
        return nullptr;
    if (!buildTree(v, role)) {
        fail();
        return nullptr;
    }
    return m_trees[trackedOf(v)->tree[role]];
}

// Gives every listed corner of v a listing whose stamp is its place in the list: 0 for
// vertexCorner, then kWalkedStamps + 1, + 2 and so on along the fans. Candidates are left to
// buildTree.
template <class Real>
bool CrowdedEnds<Real>::track(std::uint32_t v) {
    const MeshGeometry<Real>& g = m_g;
    if (v >= m_trackedOf.count() && !m_trackedOf.resize(g.vertexCount, kNoIndex))
        return false;
    if (!m_tracked.append(Tracked{}))
        return false;
    // untrack leaves its entry in m_tracked, so a vertex tracked later does not set this up again.
    if (m_tracked.count() == 1)
        m_watching.emplace(m_g, *this);
    // Set before the walk, because untrack finds v through it when the walk has to be undone.
    m_trackedOf[v] = m_tracked.count() - 1;
    m_tracked[m_trackedOf[v]].first = g.vertexCorner[v];
    std::uint64_t stamp = 0;
    std::uint32_t again = kNoIndex;
    auto add = [&](std::uint32_t c) {
        // A corner can have one listing only. The cleanup waits until the walk is over, since it
        // erases listings and may untrack another vertex as well.
        if (m_listings.find(c)) {
            again = c;
            return false;
        }
        Listing l;
        l.stamp = stamp;
        l.vertex = v;
        if (!m_listings.insert(c, l)) {
            fail();
            return false;
        }
        return true;
    };
    bool added = g.vertexCorner[v] == kNoIndex || add(g.vertexCorner[v]);
    stamp = kWalkedStamps;
    for (const FanNode* node = g.vertexFans[v]; node && added; node = node->next) {
        ++stamp;
        added = add(node->corner);
    }
    if (again != kNoIndex)
        listedAgain(v, again);
    return added;
}

// Needs v tracked with all its corners listed. On false the tree may be half filled and already
// entered in m_tracked, so the caller must give up through fail().
template <class Real>
bool CrowdedEnds<Real>::buildTree(std::uint32_t v, int role) {
    const MeshGeometry<Real>& g = m_g;
    CrowdedEndTree<Real>* tree = new CrowdedEndTree<Real>;
    if (!tree || !m_trees.append(tree)) {
        delete tree;
        return false;
    }
    const std::uint32_t id = m_trees.count() - 1;
    m_tracked[m_trackedOf[v]].tree[role] = id;
    // The tree's groups are the last ones: they join the sets in one pass.
    Array<StampSets::Pair>& pairs = m_pairs;
    pairs.clear();
    auto add = [&](std::uint32_t c) {
        Listing* l = m_listings.find(c);
        if (!l || l->vertex != v)
            return false;
        const std::uint32_t X = candidateOf(c, role);
        l->candidate[role] = X;
        // A corner without a candidate adds no pair, but that is no failure.
        return X == kNoIndex || pairs.append(StampSets::Pair{group(id, X), l->stamp});
    };
    if (g.vertexCorner[v] != kNoIndex && !add(g.vertexCorner[v]))
        return false;
    for (const FanNode* node = g.vertexFans[v]; node; node = node->next)
        if (!add(node->corner))
            return false;
    // Within a group the least stamp comes first, so the loop below takes a group's key from its
    // first pair and passes over the rest: stamps 3 and 7 for one X give key 3.
    std::sort(pairs.begin(), pairs.end(), [](const StampSets::Pair& a, const StampSets::Pair& b) {
        return a.group != b.group ? a.group < b.group : a.stamp < b.stamp;
    });
    if (!m_stamps.appendSorted(pairs.data(), pairs.count()))
        return false;
    for (std::uint32_t i = 0; i < pairs.count(); ++i) {
        if (i && pairs[i].group == pairs[i - 1].group)
            continue;
        const std::uint32_t X = static_cast<std::uint32_t>(pairs[i].group);
        // A candidate that is not plain is watched too, though setKey makes no entry for it:
        // settle can then give it a key once it becomes plain. Rebuilding is held back here, so
        // that the tree is built once, at the end.
        if (!watch(id, X) || !tree->setKey(g, X, plain(X) ? pairs[i].stamp : kNoStamp, false))
            return false;
    }
    return tree->rebuild();
}

// Puts the tree at the front of X's chain of watchers. Links are indices, so they survive
// m_watches growing. Untracking removes no link, hence the null trees that applyFixes passes over.
template <class Real>
bool CrowdedEnds<Real>::watch(std::uint32_t tree, std::uint32_t X) {
    if (X >= m_watchHead.count() && !m_watchHead.resize(m_g.vertexCount, kNoIndex))
        return false;
    if (!m_watches.append(Watch{tree, m_watchHead[X]}))
        return false;
    m_watchHead[X] = m_watches.count() - 1;
    return true;
}

template <class Real>
bool CrowdedEnds<Real>::join(std::uint32_t tree, std::uint32_t X, std::uint64_t stamp) {
    const std::uint64_t gr = group(tree, X);
    // Must be read before the insert. A group that emptied and fills again counts as fresh, so one
    // tree can stand twice in X's chain.
    const bool fresh = m_stamps.least(gr) == kNoStamp;
    if (!m_stamps.insert(gr, stamp))
        return false;
    if (fresh && !watch(tree, X))
        return false;
    return m_fixes.append(Fix{tree, X});
}

// Reports failure through fail() alone, so callers that go on to change the listings check
// m_failed first.
template <class Real>
void CrowdedEnds<Real>::leave(std::uint32_t tree, std::uint32_t X, std::uint64_t stamp) {
    m_stamps.erase(group(tree, X), stamp);
    if (!m_fixes.append(Fix{tree, X}))
        fail();
}

template <class Real>
void CrowdedEnds<Real>::dropCandidates(const Listing& l) {
    const Tracked* t = trackedOf(l.vertex);
    for (int role = 0; role < 2 && t; ++role) {
        if (t->tree[role] != kNoIndex && l.candidate[role] != kNoIndex)
            leave(t->tree[role], l.candidate[role], l.stamp);
    }
}

template <class Real>
void CrowdedEnds<Real>::listed(std::uint32_t v, std::uint32_t c, bool head) {
    Tracked* t = trackedOf(v);
    if (!t)
        return;
    if (!head) {
        if (t->first == c)
            return;
        // A second first corner while the old one still stands means the list is no longer
        // understood.
        if (t->first != kNoIndex)
            return untrack(v);
        t->first = c;
    }
    if (m_listings.find(c))
        return listedAgain(v, c);
    Listing l;
    // Each push takes a smaller stamp than the push before it (99, then 98), as the newest fan
    // stands at the head. The first corner's 0 is below them all.
    l.stamp = head ? --m_nextPush : 0;
    l.vertex = v;
    if (!m_listings.insert(c, l))
        return fail();
    // The candidates are not worked out here but in settle, which goes through the dirty corners.
    dirty(c);
}

template <class Real>
void CrowdedEnds<Real>::unlisted(std::uint32_t v, std::uint32_t c) {
    Tracked* t = trackedOf(v);
    if (!t)
        return;
    const Listing* l = m_listings.find(c);
    if (!l || l->vertex != v)
        return untrack(v);
    dropCandidates(*l);
    if (m_failed)
        return;
    // Lets a later listed() accept another first corner instead of untracking v.
    if (t->first == c)
        t->first = kNoIndex;
    m_listings.erase(c);
}

// The fan keeps its stamp, and so its place in the order, while its corner changes. A first corner
// (stamp 0) is not moved this way: v is untracked instead, as it is when the target corner is
// already listed.
template <class Real>
void CrowdedEnds<Real>::relisted(std::uint32_t v, std::uint32_t from, std::uint32_t to) {
    if (!trackedOf(v))
        return;
    if (from == to)
        return dirty(to);
    const Listing* l = m_listings.find(from);
    if (!l || l->vertex != v || l->stamp == 0 || m_listings.find(to))
        return untrack(v);
    const std::uint64_t stamp = l->stamp;
    // The new listing starts afresh and joins its groups at the next settle, so the old stamp has
    // to leave them now or it would be counted under a corner that is gone.
    dropCandidates(*l);
    if (m_failed)
        return;
    m_listings.erase(from);
    Listing moved;
    moved.stamp = stamp;
    moved.vertex = v;
    if (!m_listings.insert(to, moved))
        return fail();
    dirty(to);
}

// The order matters: changed twins add dirty corners, dirty corners add fixes, touched vertices
// add more, and only then are keys set, from groups that are up to date.
template <class Real>
void CrowdedEnds<Real>::settle() {
    const MeshGeometry<Real>& g = m_g;
    auto live = [&](std::uint32_t c) {
        return c != kNoIndex && faceOfCorner(c) < g.faceSlotCount && !g.isFreeFace(faceOfCorner(c));
    };
    // A changed twin changes the candidate of its own corner when that is
    // listed, and the near-end candidate of every listed corner whose walk
    // back to the open border passes it: those are met going forward from it.
    for (const std::uint32_t k : m_twinChanged) {
        if (m_failed)
            return;
        if (!live(k))
            continue;
        if (const Listing* l = m_listings.find(k); l && l->vertex == g.vertexOf(k))
            dirty(k);
        const std::uint32_t v = g.vertexOf(nextCorner(k));
        const Tracked* t = v < g.vertexCount ? trackedOf(v) : nullptr;
        if (!t || t->tree[0] == kNoIndex)
            continue;
        // The fan index knows the listed corners behind next(k) at once,
        // where the walk would step through a long fan.
        std::uint32_t behind[2], count = 0;
        if (g.indexedListedBehind(nextCorner(k), behind, count)) {
            for (std::uint32_t i = 0; i < count; ++i)
                if (const Listing* l = m_listings.find(behind[i]); l && l->vertex == v)
                    dirty(behind[i]);
            continue;
        }
        std::uint32_t e = k;
        // The walk ends at the border or back at k; the step limit ends it on any other loop.
        for (std::uint32_t steps = 0; steps <= g.faceSlotCount; ++steps) {
            const std::uint32_t c = nextCorner(e);
            if (const Listing* l = m_listings.find(c); l && l->vertex == v)
                dirty(c);
            e = g.twinOf(c);
            if (e == kNoIndex || e == k)
                break;
        }
    }
    m_twinChanged.clear();
    for (const std::uint32_t c : m_dirty) {
        if (m_failed)
            return;
        const Listing* found = m_listings.find(c);
        // A corner may have been unlisted or its face freed since it was marked. One marked twice
        // is harmless: the second time its candidates already match.
        if (!found || !live(c))
            continue;
        const Listing l = *found;
        const Tracked* t = trackedOf(l.vertex);
        for (int role = 0; role < 2 && t; ++role) {
            if (t->tree[role] == kNoIndex)
                continue;
            const std::uint32_t X = candidateOf(c, role);
            if (X == l.candidate[role])
                continue;
            if (l.candidate[role] != kNoIndex)
                leave(t->tree[role], l.candidate[role], l.stamp);
            if (X != kNoIndex && !join(t->tree[role], X, l.stamp))
                return fail();
            m_listings.find(c)->candidate[role] = X;
        }
    }
    m_dirty.clear();
    // The split's vertices may have become plain or stopped being so.
    for (const std::uint32_t X : m_touched) {
        if (m_failed)
            return;
        if (X >= m_watchHead.count())
            continue;
        for (std::uint32_t w = m_watchHead[X]; w != kNoIndex; w = m_watches[w].next)
            if (!m_fixes.append(Fix{m_watches[w].tree, X}))
                return fail();
    }
    m_touched.clear();
    if (!applyFixes(true))
        fail();
}

// A fix carries no key. The key is read from the stamps here, after all joins and leaves, so the
// order of fixes does not matter: if stamp 5 leaves a group of 5 and 9, the key becomes 9.
template <class Real>
bool CrowdedEnds<Real>::applyFixes(bool mayRebuild) {
    // A split names the same key several times (its vertex twice, the
    // leave and join of one group, a vertex watched by one tree twice),
    // and each fix costs two table look-ups: each key is set once.
    Fix* fixes = m_fixes.data();
    std::uint32_t count = m_fixes.count();
    auto same = [](const Fix& a, const Fix& b) { return a.tree == b.tree && a.vertex == b.vertex; };
    // Few fixes are compared pair by pair, in place: kept never passes i, so nothing unread is
    // overwritten.
    if (count <= 64) {
        std::uint32_t kept = 0;
        for (std::uint32_t i = 0; i < count; ++i) {
            if (std::none_of(fixes, fixes + kept, [&](const Fix& f) { return same(f, fixes[i]); }))
                fixes[kept++] = fixes[i];
        }
        count = kept;
    } else {
        std::sort(fixes, fixes + count, [](const Fix& a, const Fix& b) {
            return a.tree != b.tree ? a.tree < b.tree : a.vertex < b.vertex;
        });
        count = static_cast<std::uint32_t>(std::unique(fixes, fixes + count, same) - fixes);
    }
    m_fixes.resize(count);
    for (const Fix& f : m_fixes) {
        CrowdedEndTree<Real>* tree = m_trees[f.tree];
        // The vertex was untracked after the fix was queued, or its old watch is still in the
        // chain.
        if (!tree)
            continue;
        const std::uint64_t least = plain(f.vertex) ? m_stamps.least(group(f.tree, f.vertex)) : kNoStamp;
        if (!tree->setKey(m_g, f.vertex, least, mayRebuild))
            return false;
    }
    m_fixes.clear();
    return true;
}

// The other owner's listing is erased by hand, because untrack only forgets corners it meets in
// that vertex's present list, and c may no longer be there.
template <class Real>
void CrowdedEnds<Real>::listedAgain(std::uint32_t v, std::uint32_t c) {
    if (const Listing* l = m_listings.find(c); l && l->vertex != v) {
        const std::uint32_t u = l->vertex;
        m_listings.erase(c);
        untrack(u);
    }
    untrack(v);
}

template <class Real>
void CrowdedEnds<Real>::untrack(std::uint32_t v) {
    Tracked* t = trackedOf(v);
    if (!t)
        return;
    for (int role = 0; role < 2; ++role) {
        if (t->tree[role] != kNoIndex) {
            delete m_trees[t->tree[role]];
            // The slot stays, empty, so that queued fixes and watches holding this number find
            // null and not another tree.
            m_trees[t->tree[role]] = nullptr;
        }
    }
    auto forget = [&](std::uint32_t c) {
        // A corner in v's list may have its listing under another vertex, which must keep it.
        if (const Listing* l = m_listings.find(c); l && l->vertex == v)
            m_listings.erase(c);
    };
    forget(t->first);
    // The mesh may already hold a different first corner than the one recorded, so both are
    // forgotten.
    forget(m_g.vertexCorner[v]);
    for (const FanNode* node = m_g.vertexFans[v]; node; node = node->next)
        forget(node->corner);
    m_trackedOf[v] = kNoIndex;
    // The scan answers for v from now on.
    for (std::uint32_t slot : {2 * v, 2 * v + 1})
        if (slot < m_scans.count())
            m_scans[slot] = kNoIndex;
}

// The member definitions are in this source file, so other sources can link only against the
// instantiations made here.
template class CrowdedEnds<float>;
template class CrowdedEnds<double>;

}  // namespace tjunction
