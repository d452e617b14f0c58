// The removal error under an error limit (removal_error.cpp): how far a
// removal would move the surface, measured before it, and the error handed
// on to the faces that replace the removed ones after it, in the channels
// '#ErV' and '#ErA' that live while one mesh is reduced.
#pragma once

#include <cstdint>

#include "engine/build/removal_ring.h"
#include "model/channel_registry.h"
#include "model/mesh_geometry.h"
#include "model/vector_types.h"
#include "runtime/array.h"

class HierarchyRecord;
class RemovalPriority;

// One entry of a removal ring as the removal error sees it: with P the removed
// vertex, T its target, t = T - P, q this entry's ring vertex and q' the next
// entry's, the old face (P, q, q') and the new face (T, q, q') that replaces it.
struct ErrorFace {
    Vec3d fromRemoved;          // q - P
    Vec3d oldNormal;            // fromRemoved x fromRemoved(next)
    Vec3d fromTarget;           // q - T
    Vec3d newNormal;            // fromTarget x fromTarget(next)
    double alongTarget;         // t . fromTarget
    double nLen, nLen2;         // |oldNormal|, |oldNormal|^2
    double mLen, mLen2;         // |newNormal|, |newNormal|^2
    double cosAvg;              // cosine between oldNormal and the sum of the member's old normals
    double dLen2, gLen2, opp2;  // |fromRemoved|^2, |fromTarget|^2, |fromRemoved(next) - fromRemoved|^2
    double edgeDist2;           // squared distance from P to the segment T-q
    double linkDist2;           // squared distance from P to the segment q-q'
    float faceError;            // '#ErV' of the old face
    float volume;               // |t . oldNormal|: twice the new face's area times P's height above it
    std::uint8_t covered;       // P projects into the new face
    std::uint8_t newEdge;       // the edge T-q is created by the removal
};

// What the removal error leaves for the distribution of the face errors
// after the collapses.
struct RemovalErrorResult {
    // The faces of the two sides of the target, as entry indices.
    Array<std::int32_t> sideA;
    Array<std::int32_t> sideB;
    double newArea[RemovalRing::kMaxMembers];
    // In model units, weight included.
    float memberError[RemovalRing::kMaxMembers];
    // The entry whose spoke is a crease that splits the error, -1 when none.
    std::int32_t creaseEntry[RemovalRing::kMaxMembers];
    // The entry whose new face takes what both sides hand on, -1 when none.
    std::int32_t sinkEntry[RemovalRing::kMaxMembers];
    // The error volume of the new border edge of a member on an open fan.
    float borderError[RemovalRing::kMaxMembers];
    std::uint8_t hasBorderError[RemovalRing::kMaxMembers];
    // The largest member error.
    float error = 0.0f;
};

class RemovalErrorMeter {
public:
    static constexpr float kRefusedError = 1e30f;

    // Creates (or finds) '#ErV' in the face registry and '#ErA' in the
    // vertex registry of g, every value 0; false when one cannot be made.
    bool bindChannels(MeshGeometryBase& g);
    // Takes the two channels out of g again, when they are bound.
    void removeChannels(MeshGeometryBase& g);
    // Lets go of the channels and gives the scratch back.
    void release();

    // The error, in model units, of removing every member of ring, which is
    // gathered and not yet collapsed, measured in the units of priority (its
    // positions, tolerances and weights); kRefusedError when the removal
    // folds a face, ruins a face's shape or grows the area too much.
    // *memoryShort is set when the scratch could not grow.
    float removalError(const RemovalPriority& priority, const RemovalRing& ring, bool* memoryShort);
    // After the members were collapsed: the error reached goes to '#Err' and
    // the record, and the removed faces' error volume to the faces that
    // replace them.
    void distributeFaceErrors(const MeshGeometryBase& g, const RemovalRing& ring, HierarchyRecord& record,
                              bool* memoryShort);

private:
    friend struct RemovalErrorMeterTestAccess;

    ChannelHandle faceErrors_;    // '#ErV'
    ChannelHandle vertexErrors_;  // '#ErA'
    // One entry per entry of the removal ring.
    Array<ErrorFace> faces_;
    RemovalErrorResult result_;
};
