// A mesh's face order for the writers, kept with the mesh as the record
// '#FcO': entry p names the face written at position p. Face numbers change
// with every level-of-detail step and weld, so an order made before such a
// change names faces that are gone or misses new ones; readers use it only
// while it still fits the mesh.
#pragma once

#include <cstdint>

#include "model/mesh_record.h"
#include "model/mesh_tags.h"
#include "runtime/array.h"
#include "runtime/object_pool.h"

class FaceOrder final : public MeshRecord {
public:
    DECIMORA_POOLED(FaceOrder)

    ~FaceOrder() override;

    // Registers a new, empty order under tag and binds out to it. False for
    // tag 0 and when the registry already holds a record under tag.
    static bool create(MeshRecordRegistry& registry, MeshRecordRef<FaceOrder>& out, Tag tag = kTagFaceOrder);
    // Binds out to the mesh's order when there is one and it fits faceCount faces;
    // otherwise out is unbound and the faces go in index order.
    static bool findFitting(const MeshRecordRegistry& registry, std::uint32_t faceCount,
                            MeshRecordRef<FaceOrder>& out);

    // The order has faceCount entries and names each face below faceCount once.
    // False too when the check cannot get its scratch memory.
    bool fits(std::uint32_t faceCount) const;

    Array<std::uint32_t> order;
};
