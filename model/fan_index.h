// Lookups that let the stitching code answer its fan questions at a vertex
// with many corners without walking every fan of it: which corners of the
// vertex have an edge to a given neighbour, which corners are listed (and
// by which node), and which listed nodes might have turned stale. The
// geometry keeps one while a stitching pass runs; only vertices that had
// many corners when it was built (and the copies split off them) are
// indexed, so it costs nothing on ordinary meshes.
#pragma once

#include <cstdint>
#include <cstddef>
#include <utility>

#include "runtime/array.h"

class FanListWatch;
class MeshGeometryBase;
struct FanNode;

// How a fan index session keeps its vertices.
struct FanIndexModes {
    // Crowded vertices keep their listed corners in the index too; for a
    // pass whose fans change only through the building operations (no direct
    // edits of a vertex's list).
    bool crowdedLists = false;
    // With crowdedLists, for a pass whose twins change only through the
    // building operations too: the index counts, per edge of its vertices,
    // the corners on it that have a twin.
    bool countEdgeTwins = false;
};

// A fan index kept over one pass that stitches many faces, so that vertices
// with more than fanIndexMinCorners corners are not walked fan by fan
// (kNoIndex: walk every vertex); ended by end or on every way out. The
// answers are the walks' own. Inside the session, fans change only through
// the building operations and corner vertices only through moveCorner. One
// session at a time per geometry: a begin ends the one before.
class FanIndexSession {
public:
    using LeftToWalks = bool (*)(const MeshGeometryBase&, std::uint32_t);
    // A repair pass whose fans and twins change only through the building
    // operations: crowded vertices keep their lists in the index, and their
    // edges' twinned corners are counted.
    static constexpr FanIndexModes kBuildingPass{true, true};

    // No index yet; begin or beginGrowing starts one.
    FanIndexSession() = default;
    // leftToWalks, when given, names vertices that would be indexed but are
    // better left to the walks from the start (the index would be built for
    // them only to be abandoned before its first use). With deferred set,
    // the other vertices to be indexed wait for indexDeferredAround, which
    // the pass calls before any step that may walk such a vertex's fans.
    // manyCorners, when given, receives the vertices with more than
    // fanIndexMinCorners corners in increasing order (empty when there are
    // none or no room for the list).
    FanIndexSession(MeshGeometryBase& geometry, FanIndexModes modes, LeftToWalks leftToWalks = nullptr,
                    bool deferred = false, Array<std::uint32_t>* manyCorners = nullptr) {
        begin(geometry, modes, leftToWalks, deferred, manyCorners);
    }
    // The index of a reader's face loop (beginGrowing).
    struct Growing {};
    static constexpr Growing kGrowing{};
    FanIndexSession(MeshGeometryBase& geometry, Growing) { beginGrowing(geometry); }
    ~FanIndexSession() { end(); }
    FanIndexSession(const FanIndexSession&) = delete;
    FanIndexSession& operator=(const FanIndexSession&) = delete;

    void begin(MeshGeometryBase& geometry, FanIndexModes modes, LeftToWalks leftToWalks = nullptr,
               bool deferred = false, Array<std::uint32_t>* manyCorners = nullptr);
    // The index of a reader's face loop, where the mesh grows from nothing:
    // a vertex joins the index once it passes fanIndexMinCorners corners.
    void beginGrowing(MeshGeometryBase& geometry);
    void end();
    bool active() const { return geometry_ != nullptr; }

private:
    MeshGeometryBase* geometry_ = nullptr;
};

// Room for n elements in a table that lives for one pass over a mesh. Blocks
// from 2 MB up are mapped on large pages, whose first touch costs a small part
// of what the 4 KB pages of a smaller block cost (the machines this runs on
// take some 14 us per 4 KB page), so a table of more than 128 KB asks for 2 MB
// at once. False when memory runs out.
template <class T>
bool reservePassTable(Array<T>& table, std::uint32_t n) {
    constexpr std::size_t kLargePageBytes = std::size_t(2) << 20;
    const std::size_t bytes = std::size_t(n) * sizeof(T);
    if (bytes <= (std::size_t(128) << 10) || bytes >= kLargePageBytes)
        return table.reserve(n);
    return table.reserve(n, static_cast<std::uint32_t>(kLargePageBytes / sizeof(T)));
}

// Open addressing with linear probing over 64-bit keys. A key may carry
// several values, but each insert and lookup then walks all of them: keys
// that may gather many values go in a FanIndexMultiTable.
template <class Value>
class FanIndexTable {
public:
    // False when the table cannot grow; nothing is lost then.
    bool insert(std::uint64_t key, Value value) {
        if ((m_used + 1) * 2 > m_slots.count() && !rehash())
            return false;
        std::uint32_t i = home(key);
        while (m_slots[i].key != kEmpty && m_slots[i].key != kErased)
            i = (i + 1) & m_mask;
        if (m_slots[i].key == kEmpty)
            ++m_used;
        m_slots[i] = Slot{key, value};
        ++m_live;
        return true;
    }
    // The value of the first entry of key, or null.
    Value* find(std::uint64_t key) {
        if (m_slots.isEmpty())
            return nullptr;
        for (std::uint32_t i = home(key); m_slots[i].key != kEmpty; i = (i + 1) & m_mask) {
            if (m_slots[i].key == key)
                return &m_slots[i].value;
        }
        return nullptr;
    }
    const Value* find(std::uint64_t key) const { return const_cast<FanIndexTable*>(this)->find(key); }
    // Removes the first entry of key whose value equals value.
    bool erase(std::uint64_t key, Value value) {
        if (m_slots.isEmpty())
            return false;
        for (std::uint32_t i = home(key); m_slots[i].key != kEmpty; i = (i + 1) & m_mask) {
            if (m_slots[i].key == key && m_slots[i].value == value) {
                m_slots[i].key = kErased;
                --m_live;
                return true;
            }
        }
        return false;
    }
    // Removes the first entry of key.
    bool erase(std::uint64_t key) {
        if (m_slots.isEmpty())
            return false;
        for (std::uint32_t i = home(key); m_slots[i].key != kEmpty; i = (i + 1) & m_mask) {
            if (m_slots[i].key == key) {
                m_slots[i].key = kErased;
                --m_live;
                return true;
            }
        }
        return false;
    }
    template <class Visit>
    void forEach(std::uint64_t key, Visit&& visit) const {
        if (m_slots.isEmpty())
            return;
        for (std::uint32_t i = home(key); m_slots[i].key != kEmpty; i = (i + 1) & m_mask) {
            if (m_slots[i].key == key)
                visit(m_slots[i].value);
        }
    }
    void release() {
        m_slots.release();
        m_used = m_live = 0;
        m_mask = 0;
    }
    // Room for n entries without growing; false when memory runs out.
    bool reserve(std::uint32_t n) {
        if (n > 0x10000000u)
            return false;
        if ((n + 1) * 2 <= m_slots.count())
            return true;
        const std::uint32_t live = m_live;
        m_live = n;
        const bool ok = rehash();
        m_live = live;
        return ok;
    }

private:
    static constexpr std::uint64_t kEmpty = ~std::uint64_t(0);
    static constexpr std::uint64_t kErased = ~std::uint64_t(0) - 1;
    struct Slot {
        std::uint64_t key;
        Value value;
    };

    std::uint32_t home(std::uint64_t key) const {
        key ^= key >> 33;
        key *= 0xff51afd7ed558ccdull;
        key ^= key >> 33;
        return static_cast<std::uint32_t>(key) & m_mask;
    }
    bool rehash() {
        std::uint32_t size = 16;
        while (size < 4 * (m_live + 1)) {
            if (size >= 0x40000000u)
                return false;
            size *= 2;
        }
        Array<Slot> old(std::move(m_slots));
        if (!reservePassTable(m_slots, size) || !m_slots.resize(size, Slot{kEmpty, Value()})) {
            m_slots = std::move(old);
            return false;
        }
        m_mask = size - 1;
        m_used = 0;
        std::uint32_t live = 0;
        for (const Slot& s : old) {
            if (s.key == kEmpty || s.key == kErased)
                continue;
            std::uint32_t i = home(s.key);
            while (m_slots[i].key != kEmpty)
                i = (i + 1) & m_mask;
            m_slots[i] = s;
            ++m_used;
            ++live;
        }
        m_live = live;
        return true;
    }

    Array<Slot> m_slots;
    std::uint32_t m_used = 0;  // live and erased slots
    std::uint32_t m_live = 0;
    std::uint32_t m_mask = 0;
};

// Several values per key, each key's values chained, so that a key with a
// great many values (an edge used by thousands of faces, a vertex with
// thousands of listed fans) costs no more per insert or erase than one with
// a few. A value inserted twice under a key is held twice. The order in
// which forEach visits a key's values is unspecified.
class FanIndexMultiTable {
public:
    // False when memory runs out; nothing is lost then.
    bool insert(std::uint64_t key, std::uint32_t value);
    // insert, but a value held under key already stays held once.
    bool insertOnce(std::uint64_t key, std::uint32_t value);
    // Removes one copy of value under key.
    bool erase(std::uint64_t key, std::uint32_t value);
    // visit(value) returns false to stop; a value held twice is visited twice.
    template <class Visit>
    void forEach(std::uint64_t key, Visit&& visit) const {
        const std::uint32_t* head = m_heads.find(key);
        for (std::uint32_t e = head ? *head : kEnd; e != kEnd; e = m_entries[e].next) {
            for (std::uint32_t copy = 0; copy < m_entries[e].copies; ++copy) {
                if (!visit(m_entries[e].value))
                    return;
            }
        }
    }
    // The values under key, counted up to limit.
    std::uint32_t countUpTo(std::uint64_t key, std::uint32_t limit) const {
        std::uint32_t n = 0;
        forEach(key, [&](std::uint32_t) { return ++n < limit; });
        return n;
    }
    // Room for n values under distinct keys without growing.
    bool reserve(std::uint32_t n) {
        return reservePassTable(m_entries, n) && m_heads.reserve(n) && m_pairs.reserve(n);
    }
    void release();

private:
    static constexpr std::uint32_t kEnd = 0xFFFFFFFFu;
    struct Entry {
        std::uint64_t key;
        std::uint32_t value, copies, next, previous;
    };
    static std::uint64_t pairKey(std::uint64_t key, std::uint32_t value);
    std::uint32_t findEntry(std::uint64_t key, std::uint32_t value) const;
    // A value not held under key yet.
    bool insertNew(std::uint64_t key, std::uint32_t value);

    Array<Entry> m_entries;
    Array<std::uint32_t> m_free;
    // key -> the first entry of its chain.
    FanIndexTable<std::uint32_t> m_heads;
    // a mix of key and value -> the entries that carry it (one but for
    // collisions of the mix).
    FanIndexTable<std::uint32_t> m_pairs;
};

inline std::uint64_t fanIndexKey(std::uint32_t high, std::uint32_t low) {
    return (std::uint64_t(high) << 32) | low;
}
inline std::uint64_t fanNodeKey(const FanNode* node) {
    return static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(node));
}

// The fans of indexed vertices as sequences of corners in the order of the
// forward walk (from the start of an open fan to its end; from anywhere in a
// closed one), kept in splay trees with parent links so that cutting and
// joining fans, finding a corner's fan and its place in it, and finding the
// listed corners of a fan take amortised logarithmic time, and near constant
// time when the work moves along a fan step by step (as it does around a
// vertex with many copies). Corners find their nodes through a page table.
class FanSequences {
public:
    static constexpr std::uint32_t kNone = 0xFFFFFFFFu;

    // Room for the given corners (in increasing order); false when memory
    // runs out.
    bool reserve(const Array<std::uint32_t>& corners);
    // A one-corner open fan; false when memory runs out.
    bool add(std::uint32_t corner);
    void remove(std::uint32_t corner);
    bool contains(std::uint32_t corner) const { return nodeOf(corner) != kNone; }
    // Forward from b now comes c: b ended a fan and c started one. False
    // (changing no fan) when the sequences do not show that.
    bool join(std::uint32_t b, std::uint32_t c);
    // The step from b forward to c was cut; opened tells whether that fan was
    // closed. False when c did not follow b (the sequences are then unusable
    // for their vertex).
    bool split(std::uint32_t b, std::uint32_t c, bool& opened);
    // Marks corner as listed or not.
    void setListed(std::uint32_t corner, bool listed);
    // The listed corners of corner's fan up to and including corner (in a
    // closed fan all of them), in the order along the fan. False when corner
    // is not held or there are more than two.
    bool listedUpTo(std::uint32_t corner, std::uint32_t listed[2], std::uint32_t& count);
    // Appends the listed corners of corner's whole fan, in the order along
    // it; false when memory runs out.
    bool appendListed(std::uint32_t corner, Array<std::uint32_t>& out);
    // The first (last: the last) corner of corner's fan, kNone in a closed
    // fan; false when corner is not held.
    bool fanEnd(std::uint32_t corner, bool last, std::uint32_t& end);
    void release();

private:
    static constexpr std::uint32_t kPageBits = 6;
    static constexpr std::uint32_t kPageSize = 1u << kPageBits;
    struct Node {
        std::uint32_t left, right, parent, corner, size, listedSum;
        bool listed;
        bool closed;  // meaningful at the root only
    };
    std::uint32_t nodeOf(std::uint32_t corner) const {
        const std::uint32_t page = corner >> kPageBits;
        if (page >= m_pageOf.count() || m_pageOf[page] == kNone)
            return kNone;
        return m_slots[(m_pageOf[page] << kPageBits) | (corner & (kPageSize - 1))];
    }
    bool mapCorner(std::uint32_t corner, std::uint32_t node);
    std::uint32_t size(std::uint32_t n) const { return n == kNone ? 0 : m_nodes[n].size; }
    std::uint32_t listedSum(std::uint32_t n) const { return n == kNone ? 0 : m_nodes[n].listedSum; }
    void pull(std::uint32_t n);
    void rotate(std::uint32_t x);
    // Brings n to the root of its tree.
    void splay(std::uint32_t n);
    // The first (or last) node of the tree rooted at n, brought to its root.
    std::uint32_t splayEnd(std::uint32_t n, bool last);
    // The k-th listed node (0 = first) of the tree rooted at n.
    std::uint32_t listedNode(std::uint32_t n, std::uint32_t k) const;
    // Whether the root-to-be of a tree lost its place to n's splay.
    bool sameTree(std::uint32_t root, std::uint32_t n) const { return root == n || m_nodes[root].parent != kNone; }

    Array<Node> m_nodes;
    Array<std::uint32_t> m_free;
    // corner >> kPageBits -> page of m_slots (kNone: no corner of it held).
    Array<std::uint32_t> m_pageOf;
    Array<std::uint32_t> m_slots;
};

struct FanIndex {
    // A crowded vertex is walked like an abandoned one, but its corners stay
    // in the edge table, which tells at once when no corner of it has an
    // edge to a given neighbour (the walks would visit all its fans to find
    // that out).
    // Deferred: to be indexed, its part not built yet (walked meanwhile).
    enum State : std::uint8_t { Walked = 0, Indexed = 1, Abandoned = 2, Crowded = 3, Deferred = 4 };

    // Per vertex; vertices past the end are walked.
    Array<std::uint8_t> state;
    // Vertices from here on were added during the pass.
    std::uint32_t builtVertexCount = 0;
    // The state of v, added during the pass and held by the table, when its
    // first corner comes: the given one while v is walked and lists nothing
    // yet (listsNothing). Touches v's entry only.
    void settleNewCopy(std::uint32_t v, bool listsNothing, std::uint8_t given) {
        if (state[v] == Walked && listsNothing)
            state[v] = given;
    }
    // (from, to) -> corners at `from` whose edge runs to `to` (indexed and
    // crowded vertices).
    FanIndexMultiTable edges;
    // (vertex, corner) -> the node listing the corner, null for the first corner.
    FanIndexTable<FanNode*> listed;
    // node -> the node before it in its list, null at the head.
    FanIndexTable<FanNode*> previous;
    // vertex -> corners of nodes that may have a twin and lie inside an open
    // fan (a superset of them): the ones a purge has to look at. A node found
    // in a closed fan leaves the set until a cut opens that fan.
    FanIndexMultiTable twinned;
    // The fans of the indexed vertices.
    FanSequences fans;
    Array<std::uint32_t> scratch;
    // A deferred vertex: its corners (kept by moveCorner), and how many
    // visits of other vertices have come to it, counted once per visitor.
    struct Waiting {
        std::uint32_t corners = 0, visits = 0, lastVisitor = 0xFFFFFFFFu;
    };
    // Visits that a deferred vertex takes walked; the next one indexes it.
    static constexpr std::uint32_t kWalkedVisits = 4;
    FanIndexTable<Waiting> deferred;
    std::uint32_t deferredCount = 0;
    // Whether some vertex has been indexed or crowded since the index began.
    // Until then the index keeps no lists, fans or edges, and a corner move
    // changes only the states of deferred vertices and of new copies.
    bool anyKept = false;
    // Whether the index (if any) may keep something that the list edits
    // have to tell it.
    static bool keepsAny(const FanIndex* index) { return index && index->anyKept; }
    // v's entry while v is deferred, else null.
    Waiting* waiting(std::uint32_t v) {
        return v < state.count() && state[v] == Deferred ? deferred.find(v) : nullptr;
    }
    // The listed corners of a closed fan a cut just opened.
    Array<std::uint32_t> reopened;
    // (from, to) -> how many of the corners under that key in edges have a
    // twin, while the session's FanIndexModes::countEdgeTwins; edgeTwinsLost when a count
    // could not be kept.
    FanIndexTable<std::uint32_t> edgeTwins;
    bool edgeTwinsLost = false;

    void release() {
        scratch.release();
        reopened.release();
        state.release();
        edges.release();
        listed.release();
        previous.release();
        twinned.release();
        fans.release();
        deferred.release();
        deferredCount = 0;
        edgeTwins.release();
        edgeTwinsLost = false;
        anyKept = false;
    }
};
