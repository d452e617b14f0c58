// Triangle strips from the storage order of the faces: each face is linked to
// the next one when the two share an edge, so that runs of consecutive
// neighbours form strips. The links live with the mesh in the record '#Str'.
#pragma once

#include <cstdint>

#include "engine/face_ordering.h"
#include "model/mesh_record.h"
#include "model/mesh_tags.h"
#include "runtime/object_pool.h"

// One link byte per face as in FaceOrdering (the upper four bits stay 1); the
// other members stay empty. A link of face f to f + 1 is recorded in both.
class StripLinks final : public MeshRecord, public FaceOrdering {
public:
    DECIMORA_POOLED(StripLinks)

    ~StripLinks() override { release(); }

    // Registers a new, empty record under tag and binds out to it. False for
    // tag 0 and when the registry already holds a record under tag.
    static bool create(MeshRecordRegistry& registry, MeshRecordRef<StripLinks>& out, Tag tag = kTagStrips);

    // The links describe a mesh of faceCount faces: made since its faces last changed count.
    bool fits(std::uint32_t faceCount) const { return geometry && links.count() == faceCount; }
};

// Rebuilds the record's links over its geometry's faces; nothing without a
// geometry. A mesh with free face slots gets no links (an empty record).
// False when memory ran out (the record is then empty).
bool buildStripsFromFaceOrder(StripLinks& strips);
