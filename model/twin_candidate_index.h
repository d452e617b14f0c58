// The twin-candidate index: the '#Dup' rings of a prepared geometry as ring
// ids and positions, and the open first corners of ring members sorted by
// ring, target ring and position, so that the matching of duplicates across
// a seam needs no walk of the rings.
#pragma once

#include <cstdint>

#include "runtime/array.h"

class MeshGeometryBase;

// The duplicate rings of a geometry as ring ids and positions, and the open
// first corners of ring members sorted by ring, by the ring their edge leads
// to and by position, so that twin candidates are found without walking
// rings. Valid while the rings and first corners stay as they were built.
struct TwinCandidateIndex {
    struct Entry {
        std::uint32_t ring, target, position, corner;
    };

    // False, leaving nothing usable, when a ring is not a clean cycle or
    // memory runs out; the callers then walk the rings.
    bool build(const MeshGeometryBase& geometry);

    // The same build in steps, for a caller that spreads it over the cores.
    // begin sizes the table of members. loneMembers writes the members of
    // the vertices in [from, to) that are in no ring, on any thread and
    // beside the other steps. numberRings, on one thread, numbers the rings
    // and places each ring's entries and group. Then ringEntries writes and
    // sorts the entries of the rings of each task below kEntryTasks, on any
    // thread and in any order. Each step but loneMembers is false when the
    // build failed; release then. The tables come out as build leaves them.
    static constexpr std::uint32_t kEntryTasks = 8;
    bool begin(const MeshGeometryBase& geometry);
    void loneMembers(const MeshGeometryBase& geometry, std::uint32_t from, std::uint32_t to);
    bool numberRings(const MeshGeometryBase& geometry);
    bool ringEntries(const MeshGeometryBase& geometry, std::uint32_t task);
    // Only the ring ids, for when build ran out of memory: the rings are still
    // walked for candidates, but ring membership costs no walk. False,
    // leaving nothing usable, as build.
    bool buildRingIds(const MeshGeometryBase& geometry);
    void release();

    // The entries of one ring and target, [begin, end) of entries; both
    // kNoIndex without any.
    struct Group {
        std::uint32_t begin, end;
    };
    Group group(std::uint32_t ring, std::uint32_t target) const;
    // The members of w's ring after w, in ring order, whose open first
    // corner's edge leads into u's ring (or to u), at most 4: the candidates
    // a walk of the rings would gather.
    std::uint32_t candidatesAfter(std::uint32_t u, std::uint32_t w, std::uint32_t candidates[4]) const;

    // Per vertex: the lowest member of its ring (itself without one), its
    // position in the ring counted from that member, and a word for the
    // pass that reads the index (the seam classification keeps there the
    // twin it chose for the vertex's open first corner). One table, so that
    // the three share their pages: a pass over a mesh of many copies faulted
    // in a fresh large page for each, and here one can take milliseconds.
    struct Member {
        std::uint32_t ring, position, chosen;
    };
    Array<Member> members;
    Array<Entry> entries;
    // Set by buildRingIds: the positions and entries are not there.
    bool ringIdsOnly = false;

private:
    // The entries of each ring, by open addressing over ring ids with linear
    // probing, at most half full; a group is then searched among its ring's
    // entries alone. Most rings hold a few entries; a pole's thousands are
    // asked for one target after the other, which the last group found
    // answers first. (A slot per group took a table as big as the entries
    // for a pole's copies, each a group of its own, on a fresh large page.)
    struct RingSlot {
        std::uint32_t ring, begin, end;
    };
    bool buildGroups();
    std::uint32_t ringHome(std::uint32_t ring) const;
    Array<RingSlot> rings;
    std::uint32_t ringMask = 0;
    // Between numberRings and ringEntries: the rings with entries, each by
    // its lowest member and its first entry, in ring order, and the first
    // of them that each task takes (the tasks share the entries evenly,
    // a ring going whole to the task where its entries start).
    struct RingStart {
        std::uint32_t ring, begin;
    };
    Array<RingStart> ringStarts;
    std::uint32_t taskStarts[kEntryTasks + 1] = {};
    // The ring members numbered so far, a bit each.
    Array<std::uint64_t> numbered;
};
