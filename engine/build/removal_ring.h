// The vertices one reduction step removes together, with their
// neighbourhoods as they were before the step (reduction_step.cpp fills it).
#pragma once

#include <cstdint>

#include "runtime/array.h"

// The vertices removed together in one step (the vertex taken from the heap
// and the other members of its '#Dup' ring) with their neighbourhoods as they
// were before the step. Rebuilt for every vertex taken from the heap.
struct RemovalRing {
    static constexpr std::uint32_t kMaxMembers = 8;

    // Per member, the vertex at the next corner of every corner of its fan,
    // then, for an open fan, the vertex at the previous corner of the last face.
    Array<std::uint32_t> ringVertices;
    // The face of that fan corner; kNoIndex for the closing entry of an open fan.
    Array<std::uint32_t> ringFaces;
    std::uint32_t removed[kMaxMembers];
    std::uint32_t target[kMaxMembers];
    // The member's entries are ringBegin .. ringEnd - 1.
    std::uint32_t ringBegin[kMaxMembers];
    std::uint32_t ringEnd[kMaxMembers];
    // The entry whose vertex is the target, kNoIndex when none.
    std::uint32_t targetEntry[kMaxMembers];
    // The corner whose edge runs member -> target, or, when the target is only
    // the closing neighbour of an open fan, the corner at the target whose
    // edge runs target -> member (then reversed is 1).
    std::uint32_t collapseCorner[kMaxMembers];
    std::uint8_t reversed[kMaxMembers];
    // The member's first corner has no twin.
    std::uint8_t border[kMaxMembers];
    std::uint32_t memberCount = 0;
};
