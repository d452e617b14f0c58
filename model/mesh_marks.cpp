// Per-mesh marks: see mesh_marks.h.
#include "model/mesh_marks.h"

#include <cmath>

#include "model/corner_walks.h"
#include "model/mesh_tags.h"

namespace {

// Keeps vertex locks, face-set locks, weights and simplify settings in channels and records that
// are looked up on the mesh by tag. FixedVertexSet writes one flag byte per vertex and derives a
// cached list from them; setFixed() clears listValid, so fixedVertexCount() has to run before the
// list is read again. VertexWeights refuses to start one kind of weight by hand while the other
// exists, and applyFaceSetWeights() turns face-set weights into vertex weights. SimplifyAttributes
// reaches its values through one record that even a getter creates when it is missing.
float clampWeight(float w) {
    // Both comparisons are false for a NaN, so a NaN comes back unchanged.
    if (w > kMaxVertexWeight)
        return kMaxVertexWeight;
    if (w < kMinVertexWeight)
        return kMinVertexWeight;
    return w;
}

// Tests just for the presence of the record; setFixed() uses the answer to choose which bit it may
// change.
bool hasHierarchy(const MeshGeometryBase& geometry) {
    return geometry.meshRecords.find(kTagHierarchy) != nullptr;
}

}  // namespace

// ---- FixedVertexSet ----

FixedVertexSet::~FixedVertexSet() {
    record.unbind();
    flagHandle.unbind();
}

// Never creates the channel. A true result also means that geometry is not null, which is why
// isFixed() and fixedVertexCount() read geometry->vertexCount without a test of their own.
bool FixedVertexSet::bindExisting() const {
    if (!geometry)
        return false;
    if (flagHandle.bound())
        return true;
    // Marks outlive the accessors, so a later accessor picks up existing flags.
    auto& self = const_cast<FixedVertexSet&>(*this);
    return geometry->vertexChannels.bind(self.flagHandle, kTagFixedVertices);
}

// Does not test geometry, so callers must have done so. With create false, a missing record gives
// false and the mesh stays as it was.
bool FixedVertexSet::bindRecord(bool create) {
    if (record)
        return true;
    if (geometry->meshRecords.bind(record, kTagFixedVertices))
        return true;
    return create && geometry->meshRecords.create(record, kTagFixedVertices);
}

bool FixedVertexSet::setFixed(std::uint32_t v, bool toggle) {
    if (!geometry || v >= geometry->vertexCount)
        return false;
    // With a hierarchy present the settled bit must not move, so the request goes into the pending
    // bit: toggling 0x01 gives 0x03, and toggling again gives 0x01.
    const std::uint8_t bit = hasHierarchy(*geometry) ? VertexFixPending : VertexFixed;
    if (!bindExisting() &&
        !geometry->vertexChannels.createDefaulted<std::uint8_t>(flagHandle, kTagFixedVertices, 0))
        return false;
    std::uint8_t* bytes = flagHandle.as<std::uint8_t>();
    std::uint8_t value = bytes[v];
    if (toggle) {
        value ^= bit;
    } else if (bit == VertexFixPending) {
        // Setting must never un-fix: the pending bit flips only when the
        // state after the next build would otherwise be "not fixed".
        const bool fixedAfterBuild = ((value & VertexFixed) != 0) != ((value & VertexFixPending) != 0);
        if (!fixedAfterBuild)
            value ^= VertexFixPending;
    } else {
        value |= VertexFixed;
    }
    bytes[v] = value;
    // Cleared even when the byte kept its value; the next fixedVertexCount() rebuilds the list.
    listValid = 0;

    // The copies of a prepared vertex share its lock.
    const std::uint32_t vertices = geometry->vertexCount;
    if (const std::int32_t* ring = channelData<std::int32_t>(geometry->vertexChannels, kTagDuplicates)) {
        // The whole byte is copied, not just the changed bit, so the other bits of a copy are
        // overwritten too.
        forEachOtherCopy(ring, vertices, v, [&](std::uint32_t u) { bytes[u] = value; });
    }
    return true;
}

bool FixedVertexSet::isFixed(std::uint32_t v) const {
    if (!bindExisting() || v >= geometry->vertexCount)
        return false;
    // Any bit counts, so a vertex waiting to be fixed (0x02) and one waiting to be released (0x03)
    // both read as fixed.
    return flagHandle.as<std::uint8_t>()[v] != 0;
}

// False covers a channel that already exists as well as a missing geometry or a failed creation,
// so it does not by itself mean failure.
bool FixedVertexSet::attach() {
    if (!geometry)
        return false;
    if (bindExisting())
        return false;
    return geometry->vertexChannels.createDefaulted<std::uint8_t>(flagHandle, kTagFixedVertices, 0);
}

// Looks at the handle held here and does not search the mesh, unlike flags(), which binds an
// existing channel first.
bool FixedVertexSet::isAttached() const {
    return geometry && flagHandle.bound();
}

const std::uint8_t* FixedVertexSet::flags() const {
    return bindExisting() ? flagHandle.as<std::uint8_t>() : nullptr;
}

// Writing through this pointer does not clear listValid; a caller that changes flags has to call
// invalidateList().
std::uint8_t* FixedVertexSet::flags() {
    return bindExisting() ? flagHandle.as<std::uint8_t>() : nullptr;
}

bool FixedVertexSet::setFaceSetLocked(std::uint32_t s, bool locked) {
    if (!geometry || !geometry->faceSets || s >= geometry->faceSetCount())
        return false;
    if (!bindRecord(true))
        return false;
    Array<std::uint8_t>& locks = record->faceSetLocks;
    const std::uint32_t sets = geometry->faceSetCount();
    // The array grows on demand when the mesh has gained face sets, and the new entries start
    // unlocked.
    if (locks.count() < sets && !locks.resize(sets, 0))
        return false;
    const std::uint8_t want = locked ? 1 : 0;
    // Leaving early on an unchanged byte keeps lockedFaceSetCount equal to the number of ones:
    // locking set 2 twice counts it once, and the second call returns false.
    if (locks[s] == want)
        return false;
    locks[s] = want;
    record->lockedFaceSetCount += locked ? 1 : -1;
    return true;
}

bool FixedVertexSet::isFaceSetLocked(std::uint32_t s) const {
    if (!geometry || !geometry->faceSets || s >= geometry->faceSetCount())
        return false;
    auto& self = const_cast<FixedVertexSet&>(*this);
    if (!self.bindRecord(false))
        return false;
    // A set added after the array was last sized has no byte yet and reads as unlocked.
    return s < record->faceSetLocks.count() && record->faceSetLocks[s] != 0;
}

bool FixedVertexSet::hasFaceSetLocks() const {
    if (!geometry)
        return false;
    auto& self = const_cast<FixedVertexSet&>(*this);
    return self.bindRecord(false);
}

std::uint32_t FixedVertexSet::fixedVertexCount() {
    if (!bindExisting())
        return 0;
    // listValid alone is not enough, because the list lives in the record and that must be bound
    // as well.
    if (!listValid || !record) {
        if (!bindRecord(true))
            return 0;
        Array<std::uint32_t>& list = record->fixedVertices;
        list.clear();
        const std::uint8_t* bytes = flagHandle.as<std::uint8_t>();
        for (std::uint32_t v = 0, n = geometry->vertexCount; v < n; ++v) {
            // A failed append empties the list and leaves before listValid is set, so a partial
            // list is not passed off as complete.
            if (bytes[v] && !list.append(v)) {
                list.clear();
                return 0;
            }
        }
        listValid = 1;
    }
    return record->fixedVertices.count();
}

// Does not rebuild, so 0 can mean either no fixed vertices or a stale list.
std::uint32_t FixedVertexSet::cachedFixedVertexCount() const {
    return listValid && record ? record->fixedVertices.count() : 0;
}

// Null while the list is stale; call fixedVertexCount() first after a change.
const std::uint32_t* FixedVertexSet::fixedVertexList() const {
    return listValid && record ? record->fixedVertices.data() : nullptr;
}

std::uint32_t* FixedVertexSet::fixedVertexList() {
    return listValid && record ? record->fixedVertices.data() : nullptr;
}

// ---- VertexWeights ----

VertexWeights::~VertexWeights() = default;

bool VertexWeights::setWeight(std::uint32_t v, float w) {
    if (!geometry || v >= geometry->vertexCount)
        return false;
    float* values = weights();
    if (!values) {
        // Per-face-set weights own the vertex weights once they exist.
        if (geometry->vertexChannels.find(kTagVertexWeights) ||
            geometry->meshRecords.find(kTagFaceSetWeights))
            return false;
        ChannelHandle handle;
        // The other vertices start at 1.0, so the first call changes the weight of v alone.
        if (!geometry->vertexChannels.createDefaulted<float>(handle, kTagVertexWeights, 1.0f))
            return false;
        values = handle.as<float>();
    }
    // Stored as given; clampWeights() is what brings it into range.
    values[v] = w;
    return true;
}

float VertexWeights::weight(std::uint32_t v) const {
    if (!geometry || v >= geometry->vertexCount)
        return 0.0f;
    if (!geometry->vertexChannels.find(kTagVertexWeights))
        return 1.0f;
    return weights()[v];
}

// Either kind of existing weight makes this fail, the same rule that setWeight() follows when it
// creates the channel.
bool VertexWeights::attach() {
    if (!geometry || geometry->meshRecords.find(kTagFaceSetWeights) ||
        geometry->vertexChannels.find(kTagVertexWeights))
        return false;
    ChannelHandle handle;
    return geometry->vertexChannels.createDefaulted<float>(handle, kTagVertexWeights, 1.0f);
}

bool VertexWeights::hasWeights() const {
    return geometry && geometry->vertexChannels.find(kTagVertexWeights);
}

const float* VertexWeights::weights() const {
    return geometry ? channelData<float>(geometry->vertexChannels, kTagVertexWeights) : nullptr;
}

float* VertexWeights::weights() {
    return geometry ? channelData<float>(geometry->vertexChannels, kTagVertexWeights) : nullptr;
}

bool VertexWeights::setFaceSetWeight(std::uint32_t s, float w) {
    if (!geometry || !geometry->faceSets || s >= geometry->faceSetCount())
        return false;
    MeshRecordRef<FaceSetWeightRecord> ref;
    // The record is looked up before the vertex channel because applying the weights creates that
    // channel; testing the channel first would refuse every change after the first apply.
    if (!geometry->meshRecords.bind(ref, kTagFaceSetWeights)) {
        if (geometry->vertexChannels.find(kTagVertexWeights) ||
            !geometry->meshRecords.create(ref, kTagFaceSetWeights))
            return false;
    }
    Array<float>& values = ref->weights;
    const std::uint32_t sets = geometry->faceSetCount();
    if (values.count() < sets && !values.resize(sets, 1.0f))
        return false;
    values[s] = w;
    // Lets the next applyFaceSetWeights() run again; the new value reaches no vertex before that.
    ref->applied = 0;
    return true;
}

// Returns what is stored, which applying clamps in place: a weight of 500 reads as 500 before the
// apply and as 100 after it.
float VertexWeights::faceSetWeight(std::uint32_t s) const {
    if (!geometry)
        return 1.0f;
    MeshRecordRef<FaceSetWeightRecord> ref;
    if (!geometry->meshRecords.bind(ref, kTagFaceSetWeights) || s >= ref->weights.count())
        return 1.0f;
    return ref->weights[s];
}

bool VertexWeights::hasFaceSetWeights() const {
    return geometry && geometry->meshRecords.find(kTagFaceSetWeights);
}

bool VertexWeights::applyFaceSetWeights() {
    return geometry && geometry->applyFaceSetWeights();
}

void VertexWeights::clampWeights() {
    if (geometry)
        geometry->clampVertexWeights();
}

float VertexWeights::minWeight() const {
    return kMinVertexWeight;
}

float VertexWeights::maxWeight() const {
    return kMaxVertexWeight;
}

// ---- SimplifyAttributes ----

SimplifyAttributes::~SimplifyAttributes() = default;

// Creates the record even for a getter, so the fallback values of the getters show up only without
// a geometry or when creation fails.
SimplifySettings* SimplifyAttributes::settings() const {
    if (!geometry)
        return nullptr;
    MeshRecordRef<SimplifySettings> ref;
    if (!geometry->meshRecords.bind(ref, kTagSimplifySettings) &&
        !geometry->meshRecords.create(ref, kTagSimplifySettings))
        return nullptr;
    return ref.get();
}

bool SimplifyAttributes::optionA() const {
    const SimplifySettings* s = settings();
    return s && s->optionA;
}

// As in the other setters, the result tells whether the value was stored, not whether it changed.
bool SimplifyAttributes::setOptionA(bool on) {
    SimplifySettings* s = settings();
    if (s)
        s->optionA = on ? 1 : 0;
    return s != nullptr;
}

// A fresh record has this option on, so it reads true by default but false when no record can be
// had.
bool SimplifyAttributes::optionB() const {
    const SimplifySettings* s = settings();
    return s && s->optionB;
}

bool SimplifyAttributes::setOptionB(bool on) {
    SimplifySettings* s = settings();
    if (s)
        s->optionB = on ? 1 : 0;
    return s != nullptr;
}

bool SimplifyAttributes::optionC() const {
    const SimplifySettings* s = settings();
    return s && s->optionC;
}

bool SimplifyAttributes::setOptionC(bool on) {
    SimplifySettings* s = settings();
    if (s)
        s->optionC = on ? 1 : 0;
    return s != nullptr;
}

bool SimplifyAttributes::setErrorLimit(bool enabled, float value) {
    SimplifySettings* s = settings();
    if (!s)
        return false;
    s->errorLimitEnabled = enabled ? 1 : 0;
    // Stored whether or not the limit is enabled, so errorLimit() can return a value that is not
    // in force; hasErrorLimit() tells which.
    s->errorLimit = value;
    return true;
}

bool SimplifyAttributes::hasErrorLimit() const {
    const SimplifySettings* s = settings();
    return s && s->errorLimitEnabled;
}

float SimplifyAttributes::errorLimit() const {
    const SimplifySettings* s = settings();
    return s ? s->errorLimit : 0.0f;
}

// The negated comparison also rejects a NaN, which leaves positive infinity for isfinite(). A tiny
// weight such as 0.001 is stored as it is, and buildWeight() returns 0.01 for it.
bool SimplifyAttributes::setWeight(float w) {
    // A weight of 0 would make the build's limit and step order infinite,
    // and one that is not finite has no meaning.
    if (!(w > 0.0f) || !std::isfinite(w))
        return false;
    SimplifySettings* s = settings();
    if (s)
        s->weight = w;
    return s != nullptr;
}

float SimplifyAttributes::weight() const {
    const SimplifySettings* s = settings();
    return s ? s->weight : 1.0f;
}

bool SimplifyAttributes::setLocked(bool locked) {
    SimplifySettings* s = settings();
    if (s)
        s->locked = locked ? 1 : 0;
    return s != nullptr;
}

bool SimplifyAttributes::isLocked() const {
    const SimplifySettings* s = settings();
    return s && s->locked;
}

// ---- Geometry operations ----

bool MeshGeometryBase::applyFaceSetWeights() {
    // A vertex gets the mean weight of the runs of equal face set around it, so a set gains
    // nothing by having more faces there: sets A, A, B in an open fan give (A + B) / 2.
    if (!faceSets)
        return false;
    MeshRecordRef<FaceSetWeightRecord> ref;
    // Weights already applied also give false; setFaceSetWeight() clears the mark.
    if (!meshRecords.bind(ref, kTagFaceSetWeights) || ref->applied)
        return false;
    Array<float>& setWeights = ref->weights;
    const std::uint32_t sets = faceSetCount();
    if (setWeights.count() < sets && !setWeights.resize(sets, 1.0f))
        return false;
    for (std::uint32_t s = 0; s < setWeights.count(); ++s)
        setWeights[s] = clampWeight(setWeights[s]);
    ChannelHandle handle;
    if (!vertexChannels.bind(handle, kTagVertexWeights) &&
        !vertexChannels.createDefaulted<float>(handle, kTagVertexWeights, 1.0f))
        return false;
    // Set after the last exit that can fail, so a failed allocation leaves the weights unapplied
    // and the call can be repeated.
    ref->applied = 1;

    float* vertexWeight = handle.as<float>();
    const std::uint32_t* setOf = channelData<std::uint32_t>(faceChannels, kTagFaceSetIndex);
    const float* weightOf = setWeights.data();
    const std::uint32_t* twin = cornerTwin.data();
    // Without a set index channel all faces belong to set 0.
    auto setOfFace = [&](std::uint32_t f) { return setOf ? setOf[f] : 0u; };
    auto weightOfSet = [&](std::uint32_t s) { return s < sets ? weightOf[s] : 1.0f; };

    for (std::uint32_t v = 0; v < vertexCount; ++v) {
        const std::uint32_t first = vertexCorner[v];
        // A vertex without faces keeps its value, which is 1.0 in a new channel.
        if (first == kNoIndex)
            continue;
        float sum = 0.0f;
        std::uint32_t runs = 0;
        FanNode* node = vertexFans[v];
        for (std::uint32_t listed = first; listed != kNoIndex;) {
            // Runs of consecutive faces of one set, walking the fan forward.
            float fanSum = 0.0f;
            std::uint32_t fanRuns = 0;
            std::uint32_t previousSet = kNoIndex;
            std::uint32_t firstSet = kNoIndex;
            std::uint32_t d = listed;
            do {
                const std::uint32_t s = setOfFace(faceOfCorner(d));
                if (fanRuns == 0) {
                    firstSet = s;
                    fanSum += weightOfSet(s);
                    ++fanRuns;
                } else if (s != previousSet) {
                    fanSum += weightOfSet(s);
                    ++fanRuns;
                }
                previousSet = s;
                // Steps across the shared edge to the next face. The walk goes one way, so an open
                // fan is covered in full only if its listed corner is the one at the starting
                // border.
                d = twin[cornerSlot(prevCorner(d))];
            } while (d != kNoIndex && d != listed);
            // Around a closed fan the last run may be the first one continued.
            if (twin[cornerSlot(listed)] != kNoIndex && fanRuns > 1 && previousSet == firstSet) {
                // Sets 1, 2, 2, 1 with weights 2 and 4 give three runs and a sum of 8; the last
                // run joins the first, leaving 6 over two runs, a mean of 3. A fan of one set has
                // a single run and must keep it.
                fanSum -= weightOfSet(previousSet);
                --fanRuns;
            }
            sum += fanSum;
            runs += fanRuns;
            listed = node ? node->corner : kNoIndex;
            node = node ? node->next : nullptr;
        }
        // The mean is taken over the runs of all fans together, so a set that appears in two fans
        // counts twice.
        if (runs)
            vertexWeight[v] = sum / static_cast<float>(runs);
    }
    return true;
}

void MeshGeometryBase::clampVertexWeights() {
    float* values = channelData<float>(vertexChannels, kTagVertexWeights);
    // Nothing is created here, since the 1.0 that weight() reports without a channel is already in
    // range.
    if (!values)
        return;
    for (std::uint32_t v = 0; v < vertexCount; ++v)
        values[v] = clampWeight(values[v]);
}
