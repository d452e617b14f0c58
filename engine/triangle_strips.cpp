// Strip links between consecutive faces: see triangle_strips.h.
#include "engine/triangle_strips.h"

bool StripLinks::create(MeshRecordRegistry& registry, MeshRecordRef<StripLinks>& out, Tag tag) {
    return registry.create(out, tag);
}

bool buildStripsFromFaceOrder(StripLinks& strips) {
    const MeshGeometryBase* g = strips.geometry;
    if (!g)
        return true;
    const std::uint32_t n = g->faceCount;
    // Dropping the old links before the checks makes the early returns below leave an empty
    // record.
    strips.release();
    if (g->faceSlotCount != n)
        return true;
    if (!strips.links.resize(n, FaceOrdering::kNoLinks))
        return false;
    std::uint8_t* links = strips.links.data();
    // Written as f + 1 < n because n - 1 would wrap around for a mesh without faces.
    for (std::uint32_t f = 0; f + 1 < n; ++f) {
        const std::uint32_t next = f + 1;
        if (FaceOrdering::secondLink(links[f]) != FaceOrdering::kNone ||
            FaceOrdering::secondLink(links[next]) != FaceOrdering::kNone)
            continue;
        for (std::uint32_t k = 0; k < 3; ++k) {
            const std::uint32_t twin = g->twinOf(cornerOf(f, k));
            if (twin != kNoIndex && faceOfCorner(twin) == next) {
                links[f] = FaceOrdering::withLink(links[f], k);
                // Corners are numbered 4 * face + k, so the low two bits give the edge within the
                // next face: twin 26 is edge 2 of face 6.
                links[next] = FaceOrdering::withLink(links[next], twin & 3);
                // Faces sharing several edges are linked through the lowest k only.
                break;
            }
        }
    }
    return true;
}
