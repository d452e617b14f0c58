// Boundary-edge buckets: a counting sort of the classified edges, one pass to
// count and one to fill, with a single reservation of the edge list.
#include "model/boundary_edge_buckets.h"

#include "model/mesh_geometry.h"

// An edge may carry several class bits but goes into one bucket, so the order of these tests
// decides which. Masking happens before the lookup and can change the result: byte 0x03 is a
// surface border, but under mask 0x3E it becomes 0x02 and counts as a normal seam.
EdgeCategory BoundaryEdgeBuckets::categoryOf(std::uint8_t b) {
    if (b & 0x01)
        return SurfaceBorderEdge;
    if (b & 0x08)
        return FaceSetBorderEdge;
    if (b & 0x04)
        return TextureSeamEdge;
    if (b & 0x20)
        return HardSmoothingEdge;
    if (b & 0x10)
        return SmoothingChangeEdge;
    if (b & 0x02)
        return NormalSeamEdge;
    return UnbucketedEdge;
}

BoundaryEdgeBuckets::BoundaryEdgeBuckets() {
    for (std::uint32_t k = 0; k < kEdgeCategoryCount; ++k) {
        categoryCount[k] = 0;
        categoryStart[k] = kNoIndex;
    }
    // One entry for each value of the six class bits. Entry 0 holds UnbucketedEdge (6), which lies
    // outside the count arrays, so classify must skip zero bytes before the lookup; each nonzero
    // entry is 0 to 5.
    for (std::uint32_t b = 0; b < 64; ++b)
        categoryTable[b] = static_cast<std::uint8_t>(categoryOf(b));
}

std::uint32_t BoundaryEdgeBuckets::classify(const MeshGeometryBase& g, std::uint8_t mask) {
    faceSetRows.clear();
    edges.clear();
    for (std::uint32_t k = 0; k < kEdgeCategoryCount; ++k)
        categoryCount[k] = 0;
    // Only the six class bits have categories.
    mask &= 0x3F;
    // One byte per face corner: entry 3 * f + k classifies the edge that leaves corner k of face
    // f.
    const std::uint8_t* classes = g.edgeClasses.as<std::uint8_t>();
    const FaceSetTable* table = g.faceSets;
    const std::uint32_t* faceSet = table ? table->faceSetIndex.as<std::uint32_t>() : nullptr;
    const std::uint32_t setCount = table ? table->count() : 0;
    if (table && !faceSetRows.reserve(setCount))
        return 0;
    for (std::uint32_t i = 0; i < setCount; ++i) {
        FaceSetBucketRow row;
        for (std::uint32_t k = 0; k < kEdgeCategoryCount; ++k) {
            row.count[k] = 0;
            row.start[k] = kNoIndex;
        }
        faceSetRows.append(row);
    }
    if (!table) {
        for (std::uint32_t k = 0; k < kEdgeCategoryCount; ++k)
            categoryStart[k] = 0;
    }
    // The counts are already zero here, so after this return the queries give null and 0.
    if (!classes || (table && !faceSet))
        return 0;

    // Faces are visited by slot and sorted into their set's row by '#FSi', so
    // the result does not depend on the faces being regrouped or compact:
    // for grouped faces it is the same as walking each set's range.
    const std::uint32_t* vertex = g.cornerVertex.data();
    const std::uint32_t slots = g.faceSlotCount;
    FaceSetBucketRow* rows = faceSetRows.data();
    // Picks the counters for a face: the whole mesh's without face sets, otherwise its set's row.
    // Null means the set index is out of range, and the face is left out.
    auto rowOf = [&](std::uint32_t f) -> std::uint32_t* {
        if (!table)
            return categoryCount;
        const std::uint32_t set = faceSet[f];
        return set < setCount ? rows[set].count : nullptr;
    };
    for (std::uint32_t f = 0; f < slots; ++f) {
        // A slot whose first corner is kNoIndex holds no face.
        if (vertex[3 * f] == kNoIndex)
            continue;
        std::uint32_t* count = rowOf(f);
        if (!count)
            continue;
        for (std::uint32_t k = 0; k < 3; ++k) {
            // Corners are counted one by one, so an edge shared by two faces is listed twice when
            // both bytes keep a bit.
            const std::uint8_t e = classes[3 * f + k] & mask;
            if (e)
                ++count[categoryTable[e]];
        }
    }
    std::uint32_t total = 0;
    if (table) {
        for (std::uint32_t i = 0; i < setCount; ++i) {
            for (std::uint32_t k = 0; k < kEdgeCategoryCount; ++k) {
                // Running totals place the runs back to back, set by set. Counts 2, 0, 1, 0, 0, 0
                // in set 0 give starts 0, 2, 2, 3, 3, 3, and set 1 begins at 3.
                rows[i].start[k] = total;
                total += rows[i].count[k];
            }
        }
    } else {
        for (std::uint32_t k = 0; k < kEdgeCategoryCount; ++k) {
            categoryStart[k] = total;
            total += categoryCount[k];
        }
    }
    if (total == 0)
        return 0;
    if (!edges.reserve(total)) {
        // Without room for the list, report nothing rather than a partial result.
        for (std::uint32_t k = 0; k < kEdgeCategoryCount; ++k)
            categoryCount[k] = 0;
        for (std::uint32_t i = 0; i < setCount; ++i)
            for (std::uint32_t k = 0; k < kEdgeCategoryCount; ++k)
                rows[i].count[k] = 0;
        return 0;
    }
    edges.resize(total);
    BoundaryEdge* out = edges.data();

    // Cursors: the whole mesh's starts, or per set a copy of its row's starts.
    Array<std::uint32_t> cursors;
    const std::uint32_t cursorRows = table ? setCount : 1;
    if (!cursors.reserve(cursorRows * kEdgeCategoryCount)) {
        edges.clear();
        return 0;
    }
    cursors.resize(cursorRows * kEdgeCategoryCount);
    std::uint32_t* cursor = cursors.data();
    for (std::uint32_t i = 0; i < cursorRows; ++i)
        for (std::uint32_t k = 0; k < kEdgeCategoryCount; ++k)
            cursor[i * kEdgeCategoryCount + k] = table ? rows[i].start[k] : categoryStart[k];

    // This pass must skip the same slots, sets and masked bytes as the counting pass; otherwise a
    // run would spill into the next one or keep unfilled entries.
    for (std::uint32_t f = 0; f < slots; ++f) {
        if (vertex[3 * f] == kNoIndex)
            continue;
        std::uint32_t* at = cursor;
        if (table) {
            const std::uint32_t set = faceSet[f];
            if (set >= setCount)
                continue;
            at = cursor + set * kEdgeCategoryCount;
        }
        for (std::uint32_t k = 0; k < 3; ++k) {
            const std::uint8_t e = classes[3 * f + k] & mask;
            if (!e)
                continue;
            // Advancing the copy leaves the stored start at the head of the run for the queries.
            const std::uint32_t position = at[categoryTable[e]]++;
            // Corner 2 wraps to corner 0: vertices 7, 8, 9 give edges 7-8, 8-9 and 9-7.
            out[position] = BoundaryEdge{vertex[3 * f + k], vertex[3 * f + (k == 2 ? 0 : k + 1)]};
        }
    }
    return total;
}

// The run's length comes from countOfCategory. The pointer leads into the shared list, which the
// next classify refills.
const BoundaryEdge* BoundaryEdgeBuckets::edgesOfCategory(std::uint32_t category) const {
    if (category >= kEdgeCategoryCount || categoryCount[category] == 0)
        return nullptr;
    return edges.data() + categoryStart[category];
}

std::uint32_t BoundaryEdgeBuckets::countOfCategory(std::uint32_t category) const {
    return category < kEdgeCategoryCount ? categoryCount[category] : 0;
}

const BoundaryEdge* BoundaryEdgeBuckets::faceSetEdgesOfCategory(std::uint32_t set,
                                                                std::uint32_t category) const {
    if (category >= kEdgeCategoryCount || set >= faceSetRows.count())
        return nullptr;
    // The count is checked first because a row's start can still be kNoIndex when nothing was
    // bucketed.
    const FaceSetBucketRow& row = faceSetRows[set];
    return row.count[category] ? edges.data() + row.start[category] : nullptr;
}

std::uint32_t BoundaryEdgeBuckets::faceSetCountOfCategory(std::uint32_t set, std::uint32_t category) const {
    if (category >= kEdgeCategoryCount || set >= faceSetRows.count())
        return 0;
    return faceSetRows[set].count[category];
}
