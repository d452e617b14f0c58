// The division of a mesh's faces into face sets (one per material use): per
// set its face count and, once the faces are regrouped, its first face; per
// face its set, in the face channel '#FSi'.
#pragma once

#include <cstdint>

#include "model/channel_registry.h"
#include "runtime/array.h"
#include "runtime/object_pool.h"

struct FaceSetRecord {
    std::uint32_t faceCount;
    // 0xFFFFFFFF until the faces are regrouped.
    std::uint32_t firstFace;
};

class FaceSetTable {
public:
    DECIMORA_POOLED(FaceSetTable)

    static constexpr std::uint32_t kMaxFaceSets = 0x3fffffffu;

    std::uint32_t count() const { return records.count(); }

    Array<FaceSetRecord> records;
    // The set that each newly added face joins; 0xFFFFFFFF for none.
    std::uint32_t currentFaceSet = 0;
    // Face channel '#FSi': the set of each face, 0xFFFFFFFF for a freed face.
    ChannelHandle faceSetIndex;
    // 1 while the faces of every set are contiguous and in set order.
    std::uint8_t grouped = 0;
};
