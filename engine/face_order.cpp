// The face order record: see face_order.h.
#include "engine/face_order.h"

// Keeps a face order as a mesh record and hands it out after checking that it still names every
// face exactly once.
FaceOrder::~FaceOrder() {
    order.release();
}

bool FaceOrder::create(MeshRecordRegistry& registry, MeshRecordRef<FaceOrder>& out, Tag tag) {
    return registry.create(out, tag);
}

bool FaceOrder::findFitting(const MeshRecordRegistry& registry, std::uint32_t faceCount,
                            MeshRecordRef<FaceOrder>& out) {
    if (!registry.bind(out, kTagFaceOrder))
        return false;
    if (out->fits(faceCount))
        return true;
    // bind has already attached out to the misfitting record, and callers take an unbound ref to
    // mean index order.
    out.unbind();
    return false;
}

bool FaceOrder::fits(std::uint32_t faceCount) const {
    if (order.count() != faceCount)
        return false;
    if (faceCount == 0)
        return true;
    // One bit per face: a repeated entry means another face is missing.
    Array<std::uint32_t> seen;
    if (!seen.resize((faceCount + 31) / 32, 0))
        return false;
    for (std::uint32_t f : order) {
        if (f >= faceCount)
            return false;
        // Face 37 is bit 5 of word 1; the range test above keeps the word index inside seen.
        const std::uint32_t bit = 1u << (f & 31);
        if (seen[f >> 5] & bit)
            return false;
        seen[f >> 5] |= bit;
    }
    return true;
}
