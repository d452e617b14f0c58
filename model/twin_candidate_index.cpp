// The twin-candidate index (see twin_candidate_index.h): the rings numbered
// from their lowest members, the open first corners of the members sorted by
// (ring, target ring, position), and the groups of one ring and target found
// by open addressing over ring ids.
#include "model/twin_candidate_index.h"

#include <algorithm>
#include <cstring>

#include "model/fan_index.h"
#include "model/mesh_geometry.h"

namespace {

bool isSet(const std::uint64_t* bits, std::uint32_t i) {
    return (bits[i / 64] >> (i % 64)) & 1;
}

// Numbers the '#Dup' rings from their lowest members, in increasing order:
// every member gets the lowest member as its ring id and its place from it
// round the ring, and is marked in bits; member(x) is called for each, in
// ring order, and ringDone(v) after the ring of v. False when a ring is not
// a clean cycle or ringDone is.
template <class EachMember, class RingDone>
bool numberRingMembers(const std::int32_t* dup, std::uint32_t V, std::uint64_t* bits,
                       TwinCandidateIndex::Member* m, EachMember member, RingDone ringDone) {
    for (std::uint32_t v = 0; v < V; ++v) {
        if (dup[v] < 0 || isSet(bits, v))
            continue;
        // Vertices come in increasing order: v is the lowest member of its ring.
        std::uint32_t x = v, position = 0;
        do {
            if (x >= V || dup[x] < 0 || isSet(bits, x))
                return false;
            bits[x / 64] |= std::uint64_t(1) << (x % 64);
            m[x] = TwinCandidateIndex::Member{v, position, kNoIndex};
            ++position;
            member(x);
            x = static_cast<std::uint32_t>(dup[x]);
        } while (x != v);
        if (!ringDone(v))
            return false;
    }
    return true;
}

}  // namespace

bool TwinCandidateIndex::buildRingIds(const MeshGeometryBase& g) {
    if (!begin(g))
        return false;
    loneMembers(g, 0, g.vertexCount);
    if (!numberRingMembers(
            g.duplicates.as<std::int32_t>(), members.count(), numbered.data(), members.data(),
            [](std::uint32_t) {}, [](std::uint32_t) { return true; })) {
        release();
        return false;
    }
    ringIdsOnly = true;
    return true;
}

namespace {

// Sorts the n entries at data by less (keys unique) with buffer as room to
// merge into: runs of 32 by std::sort, then merged pairwise, which keeps its
// pace on long sorted runs where the quicksort falls back to heaps. False,
// leaving the entries in some order, when the buffer cannot be had.
template <class Less>
bool sortEntries(TwinCandidateIndex::Entry* data, std::uint32_t n, Array<TwinCandidateIndex::Entry>& buffer,
                 Less less) {
    using Entry = TwinCandidateIndex::Entry;
    if (buffer.count() < n && (!reservePassTable(buffer, n) || !buffer.resize(n, Entry{})))
        return false;
    Entry* from = data;
    Entry* to = buffer.begin();
    constexpr std::uint32_t kRun = 32;
    for (std::uint32_t begin = 0; begin < n; begin += kRun)
        std::sort(from + begin, from + std::min(n, begin + kRun), less);
    for (std::uint32_t width = kRun; width < n; width *= 2) {
        for (std::uint32_t begin = 0; begin < n; begin += 2 * width) {
            const std::uint32_t middle = std::min(n, begin + width), end = std::min(n, begin + 2 * width);
            std::merge(from + begin, from + middle, from + middle, from + end, to + begin, less);
        }
        std::swap(from, to);
    }
    if (from != data)
        std::copy(from, from + n, data);
    return true;
}

// Sorts the entries by less where at most the first or the last is out of
// place (a closed fan's copies listed from one of them come round in order
// but for that one); false, leaving them as they were, otherwise.
template <class Less>
bool placeOneOutOfOrder(TwinCandidateIndex::Entry* lo, TwinCandidateIndex::Entry* hi, Less less) {
    using Entry = TwinCandidateIndex::Entry;
    Entry* const until = std::is_sorted_until(lo, hi, less);
    if (until == hi)
        return true;
    if (until + 1 == hi) {
        std::rotate(std::upper_bound(lo, until, *until, less), until, hi);
        return true;
    }
    if (until == lo + 1 && std::is_sorted(until, hi, less)) {
        std::rotate(lo, until, std::lower_bound(until, hi, *lo, less));
        return true;
    }
    return false;
}

// The order of the entries: by ring, target and position.
struct EntryBefore {
    bool operator()(const TwinCandidateIndex::Entry& a, const TwinCandidateIndex::Entry& b) const {
        return std::tie(a.ring, a.target, a.position) < std::tie(b.ring, b.target, b.position);
    }
};

}  // namespace

bool TwinCandidateIndex::build(const MeshGeometryBase& g) {
    if (!begin(g))
        return false;
    loneMembers(g, 0, g.vertexCount);
    bool built = numberRings(g);
    for (std::uint32_t task = 0; built && task < kEntryTasks; ++task)
        built = ringEntries(g, task);
    if (!built)
        release();
    return built;
}

bool TwinCandidateIndex::begin(const MeshGeometryBase& g) {
    release();
    const std::uint32_t V = g.vertexCount;
    if (!g.duplicates.as<std::int32_t>() || !reservePassTable(members, V) || !members.resizeUnwritten(V) ||
        !numbered.resize((V + 63) / 64, 0)) {
        release();
        return false;
    }
    return true;
}

void TwinCandidateIndex::loneMembers(const MeshGeometryBase& g, std::uint32_t from, std::uint32_t to) {
    const std::int32_t* dup = g.duplicates.as<std::int32_t>();
    Member* m = members.data();
    for (std::uint32_t v = from; v < std::min(to, members.count()); ++v) {
        if (dup[v] < 0)
            m[v] = Member{v, 0, kNoIndex};
    }
}

bool TwinCandidateIndex::numberRings(const MeshGeometryBase& g) {
    const std::int32_t* dup = g.duplicates.as<std::int32_t>();
    const std::uint32_t V = members.count();
    Member* m = members.data();
    std::uint64_t* bits = numbered.data();
    // The open first corners of ring members, counted ring by ring: each
    // ring's entries start where the ones before end.
    std::uint32_t open = 0, ringBegin = 0;
    const bool numberedAll = numberRingMembers(
        dup, V, bits, m,
        [&](std::uint32_t x) {
            const std::uint32_t first = g.vertexCorner[x];
            open += first != kNoIndex && g.twinOf(first) == kNoIndex;
        },
        [&](std::uint32_t v) {
            const bool listed = open == ringBegin || ringStarts.append(RingStart{v, ringBegin});
            ringBegin = open;
            return listed;
        });
    if (!numberedAll)
        return false;
    if (!reservePassTable(entries, open) || !entries.resizeUnwritten(open))
        return false;
    const std::uint32_t n = ringStarts.count();
    std::uint32_t r = 0;
    for (std::uint32_t task = 0; task < kEntryTasks; ++task) {
        const std::uint64_t from = std::uint64_t(open) * task / kEntryTasks;
        while (r < n && ringStarts[r].begin < from)
            ++r;
        taskStarts[task] = r;
    }
    taskStarts[kEntryTasks] = n;
    return buildGroups();
}

bool TwinCandidateIndex::ringEntries(const MeshGeometryBase& g, std::uint32_t task) {
    if (task >= kEntryTasks)
        return true;
    const std::int32_t* dup = g.duplicates.as<std::int32_t>();
    const Member* m = members.data();
    // Ring by ring from its lowest member, in ring order: the entries come
    // in order of ring and position, and only the entries of one ring need
    // sorting by target. The copies of one vertex mostly come in the order
    // of their targets or the reverse; other rings are short. The keys are
    // unique (a ring position per vertex), so any sort gives this order.
    Array<Entry> merged;
    for (std::uint32_t r = taskStarts[task]; r < taskStarts[task + 1]; ++r) {
        const std::uint32_t v = ringStarts[r].ring;
        Entry* const lo = entries.begin() + ringStarts[r].begin;
        Entry* hi = lo;
        std::uint32_t x = v;
        do {
            const std::uint32_t first = g.vertexCorner[x];
            if (first != kNoIndex && g.twinOf(first) == kNoIndex) {
                const std::uint32_t u = g.vertexOf(nextCorner(first));
                *hi++ = Entry{v, dup[u] < 0 ? u : m[u].ring, m[x].position, first};
            }
            x = static_cast<std::uint32_t>(dup[x]);
        } while (x != v);
        if (placeOneOutOfOrder(lo, hi, EntryBefore{}))
            continue;
        std::reverse(lo, hi);
        if (!placeOneOutOfOrder(lo, hi, EntryBefore{}) &&
            !sortEntries(lo, static_cast<std::uint32_t>(hi - lo), merged, EntryBefore{}))
            return false;
    }
    return true;
}

std::uint32_t TwinCandidateIndex::ringHome(std::uint32_t ring) const {
    std::uint64_t key = ring;
    key ^= key >> 33;
    key *= 0xff51afd7ed558ccdull;
    key ^= key >> 33;
    return static_cast<std::uint32_t>(key) & ringMask;
}

bool TwinCandidateIndex::buildGroups() {
    const std::uint32_t count = ringStarts.count();
    std::uint32_t size = 16;
    while (size < 2 * count) {
        if (size >= 0x40000000u)
            return false;
        size *= 2;
    }
    if (!reservePassTable(rings, size) || !rings.resize(size, RingSlot{kNoIndex, kNoIndex, kNoIndex}))
        return false;
    ringMask = size - 1;
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint32_t ring = ringStarts[i].ring;
        const std::uint32_t end = i + 1 < count ? ringStarts[i + 1].begin : entries.count();
        std::uint32_t slot = ringHome(ring);
        while (rings[slot].ring != kNoIndex)
            slot = (slot + 1) & ringMask;
        rings[slot] = RingSlot{ring, ringStarts[i].begin, end};
    }
    return true;
}

TwinCandidateIndex::Group TwinCandidateIndex::group(std::uint32_t ring, std::uint32_t target) const {
    if (rings.isEmpty())
        return Group{kNoIndex, kNoIndex};
    for (std::uint32_t slot = ringHome(ring); rings[slot].ring != kNoIndex; slot = (slot + 1) & ringMask) {
        if (rings[slot].ring != ring)
            continue;
        // The ring's entries are in order of target.
        const Entry* const first = entries.begin();
        const Entry* lo = first + rings[slot].begin;
        const Entry* hi = first + rings[slot].end;
        lo = std::lower_bound(lo, hi, target, [](const Entry& e, std::uint32_t t) { return e.target < t; });
        if (lo == hi || lo->target != target)
            break;
        hi = std::upper_bound(lo, hi, target, [](std::uint32_t t, const Entry& e) { return t < e.target; });
        return Group{static_cast<std::uint32_t>(lo - first), static_cast<std::uint32_t>(hi - first)};
    }
    return Group{kNoIndex, kNoIndex};
}

void TwinCandidateIndex::release() {
    members.release();
    entries.release();
    rings.release();
    ringStarts.release();
    numbered.release();
    ringMask = 0;
    ringIdsOnly = false;
}
