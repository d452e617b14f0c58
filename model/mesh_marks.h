// Marks a user puts on a mesh before a simplification hierarchy is built:
// locked vertices and face sets, per-vertex or per-face-set weights, and the
// mesh's own settings (density weight, lock, error limit). They live with the
// mesh as vertex channels and mesh records; the engine gives each mesh one of
// each accessor below.
#pragma once

#include <cstdint>

#include "model/mesh_geometry.h"
#include "model/mesh_record.h"
#include "runtime/array.h"
#include "runtime/object_pool.h"

// Bits of the '#FxV' byte of a vertex; a vertex with any bit set counts as fixed.
enum FixedVertexFlags : std::uint8_t {
    VertexFixed = 0x01,
    // A toggle of VertexFixed that waits for the next build, used while a
    // hierarchy exists so that the built steps stay valid.
    VertexFixPending = 0x02,
    // Fixed for the duration of a build because a locked face set uses the vertex.
    VertexInLockedFaceSet = 0x04,
};

struct FixedVertexRecord : MeshRecord {
    DECIMORA_POOLED(FixedVertexRecord)

    // Cache of the fixed vertices, ascending.
    Array<std::uint32_t> fixedVertices;
    // One byte per face set, 0 or 1.
    Array<std::uint8_t> faceSetLocks;
    std::int32_t lockedFaceSetCount = 0;
};

struct FaceSetWeightRecord : MeshRecord {
    DECIMORA_POOLED(FaceSetWeightRecord)

    Array<float> weights;
    // 1 once the weights were written onto the vertex weights; every change clears it.
    std::uint8_t applied = 0;
};

struct SimplifySettings : MeshRecord {
    DECIMORA_POOLED(SimplifySettings)

    std::uint8_t optionA = 0;
    std::uint8_t optionB = 1;
    std::uint8_t optionC = 0;
    float weight = 1.0f;
    std::uint8_t locked = 0;
    std::uint8_t errorLimitEnabled = 0;
    float errorLimit = 0.0f;
};

class FixedVertexSet {
public:
    DECIMORA_POOLED(FixedVertexSet)

    explicit FixedVertexSet(MeshGeometryBase* meshGeometry) : geometry(meshGeometry) {}
    virtual ~FixedVertexSet();
    FixedVertexSet(const FixedVertexSet&) = delete;
    FixedVertexSet& operator=(const FixedVertexSet&) = delete;

    // toggle: flip the lock; else set it. While a hierarchy exists the change
    // waits in the pending bit for the next build.
    virtual bool setFixed(std::uint32_t v, bool toggle);
    virtual bool isFixed(std::uint32_t v) const;
    // True only when this call created the flag channel.
    virtual bool attach();
    virtual bool isAttached() const;
    virtual const std::uint8_t* flags() const;
    virtual std::uint8_t* flags();
    // True when the lock changed.
    virtual bool setFaceSetLocked(std::uint32_t s, bool locked);
    virtual bool isFaceSetLocked(std::uint32_t s) const;
    virtual bool hasFaceSetLocks() const;
    // Rebuilds the list when it is invalid.
    virtual std::uint32_t fixedVertexCount();
    virtual std::uint32_t cachedFixedVertexCount() const;
    virtual const std::uint32_t* fixedVertexList() const;
    virtual std::uint32_t* fixedVertexList();

    // The flags changed behind the accessor's back (a build settled them).
    void invalidateList() { listValid = 0; }

    MeshGeometryBase* geometry;
    ChannelHandle flagHandle;
    MeshRecordRef<FixedVertexRecord> record;
    std::uint8_t listValid = 0;

private:
    // Binds the flag channel when it exists; false when it does not.
    bool bindExisting() const;
    bool bindRecord(bool create);
};

class VertexWeights {
public:
    explicit VertexWeights(MeshGeometryBase* meshGeometry = nullptr) : geometry(meshGeometry) {}
    virtual ~VertexWeights();

    virtual bool setWeight(std::uint32_t v, float w);
    // 1.0 without per-vertex weights; 0.0 for a vertex out of range.
    virtual float weight(std::uint32_t v) const;
    // True only when this call created the weight channel.
    virtual bool attach();
    virtual bool hasWeights() const;
    virtual const float* weights() const;
    virtual float* weights();
    virtual bool setFaceSetWeight(std::uint32_t s, float w);
    // 1.0 when none is stored.
    virtual float faceSetWeight(std::uint32_t s) const;
    virtual bool hasFaceSetWeights() const;
    virtual bool applyFaceSetWeights();
    virtual void clampWeights();
    virtual float minWeight() const;
    virtual float maxWeight() const;

    MeshGeometryBase* geometry;
};

class SimplifyAttributes {
public:
    explicit SimplifyAttributes(MeshGeometryBase* meshGeometry = nullptr) : geometry(meshGeometry) {}
    virtual ~SimplifyAttributes();

    virtual bool optionA() const;
    virtual bool setOptionA(bool on);
    virtual bool optionB() const;
    virtual bool setOptionB(bool on);
    virtual bool optionC() const;
    virtual bool setOptionC(bool on);
    virtual bool setErrorLimit(bool enabled, float value);
    virtual bool hasErrorLimit() const;
    virtual float errorLimit() const;
    // False, with nothing changed, for a weight that is not finite and above 0.
    virtual bool setWeight(float w);
    virtual float weight() const;
    virtual bool setLocked(bool locked);
    virtual bool isLocked() const;

    MeshGeometryBase* geometry;

private:
    // The mesh's settings record, made with the initial values when missing;
    // null when it cannot be had.
    SimplifySettings* settings() const;
};

inline constexpr float kMinVertexWeight = 0.01f;
inline constexpr float kMaxVertexWeight = 100.0f;

// The mesh density weight a hierarchy build uses: the stored weight kept
// within [kMinVertexWeight, kMaxVertexWeight], so that the error limit it
// divides and the step order it weights stay finite; 1 without settings or
// for a stored weight that is not a number.
inline float buildWeight(const SimplifySettings* settings) {
    if (!settings || settings->weight != settings->weight)
        return 1.0f;
    const float w = settings->weight;
    return w < kMinVertexWeight ? kMinVertexWeight : (w > kMaxVertexWeight ? kMaxVertexWeight : w);
}
