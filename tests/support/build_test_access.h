// The tests' way into the private state of the hierarchy build's parts: one
// access struct per class, each befriended by its class.
#pragma once

#include <cstdint>

#include "engine/build/builder_state.h"
#include "engine/build/link_condition.h"
#include "engine/build/removal_error.h"
#include "engine/build/removal_priority.h"
#include "runtime/array.h"

// Static functions that pass a caller straight through to private members of the build classes,
// with no state or checks of their own. A const reference or a value lets a test look, while a
// plain reference lets it change the object in place. The builder's functions hand out its parts,
// which then go into the other structs: linkCondition(b) gives the argument for
// LinkConditionTestAccess::neighbours. References stay tied to the object they came from and must
// not outlive it.
struct LinkConditionTestAccess {
    static const Array<std::uint32_t>& neighbours(const LinkCondition& c) { return c.neighbours_; }
};

struct RemovalErrorMeterTestAccess {
    static ChannelHandle& vertexErrors(RemovalErrorMeter& m) { return m.vertexErrors_; }
};

// Tolerances and scale come back as copies, so a test can read but not set them; the channel
// handles and memoryShort_ can be overwritten through their references.
struct RemovalPriorityTestAccess {
    static double volumeTolerance(const RemovalPriority& p) { return p.volumeTolerance_; }
    static double lengthTolerance(const RemovalPriority& p) { return p.lengthTolerance_; }
    static double volumeScale(const RemovalPriority& p) { return p.volumeScale_; }
    static const Array<OneRingFace>& oneRing(const RemovalPriority& p) { return p.oneRing_; }
    static ChannelHandle& fixedFlags(RemovalPriority& p) { return p.fixedFlags_; }
    static ChannelHandle& weights(RemovalPriority& p) { return p.weights_; }
    static bool& memoryShort(RemovalPriority& p) { return p.memoryShort_; }
};

struct HierarchyBuilderTestAccess {
    using Builder = HierarchyBuilder;
    static RemovalPriority& priority(Builder& b) { return b.priority_; }
    // Goes through the builder's own tuning() call, where the neighbouring accessors name a field.
    static BuildTuning& tuning(Builder& b) { return b.tuning(); }
    static RemovalRing& removalRing(Builder& b) { return b.removalRing_; }
    static RemovalErrorMeter& errorMeter(Builder& b) { return b.errorMeter_; }
    static LinkCondition& linkCondition(Builder& b) { return b.linkCondition_; }
    // The builder is const here but the record is not: constness stops at the pointer, so a test
    // can still alter the record through it.
    static HierarchyRecord* hierarchyRecord(const Builder& b) { return b.hierarchyRecord_; }
    static MeshRecordRefBase& record(Builder& b) { return b.record_; }
    static const Array<CandidateSlot>& heapSlots(const Builder& b) { return b.heapSlots_; }
    static const Array<TargetAndPosition>& targetsAndPositions(const Builder& b) {
        return b.targetsAndPositions_;
    }
    static std::uint8_t& errorLimitOn(Builder& b) { return b.errorLimitOn_; }
    static float& errorLimit(Builder& b) { return b.errorLimit_; }
    static std::uint8_t& preventXYFoldovers(Builder& b) { return b.preventXYFoldovers_; }
    static std::uint8_t& testUV(Builder& b) { return b.testUV_; }
    static std::uint8_t& testUV2(Builder& b) { return b.testUV2_; }
    static bool& outOfMemory(Builder& b) { return b.outOfMemory_; }
    static std::uint32_t& sideBySideVertices(Builder& b) { return b.sideBySideVertices_; }
    // Hook and context are set together, so a hook never runs with the context of an earlier one.
    // The context is kept as a bare pointer and has to stay valid for as long as the hook can be
    // called.
    static void setSideBySideHook(Builder& b,
                                  void (*hook)(Builder& worker, std::uint32_t mesh, void* context),
                                  void* context) {
        b.sideBySideHook_ = hook;
        b.sideBySideHookContext_ = context;
    }

    // The reduction's record and candidate heap, driven by hand.
    static bool reserveWorkArrays(Builder& b) { return b.reserveWorkArrays(); }
    static void useRecord(Builder& b, HierarchyRecord* r) { b.useRecord(r); }
    // Returned by value, unlike the parts above, so the caller holds an object of its own.
    static CandidateHeap candidateHeap(Builder& b) { return b.candidateHeap(); }
    static void heapPush(Builder& b, std::uint32_t v, double priority) { b.heapPush(v, priority); }
    static void heapUpdate(Builder& b, std::uint32_t v, double priority) { b.heapUpdate(v, priority); }
    static void heapRemove(Builder& b, std::uint32_t v) { b.heapRemove(v); }
    static std::uint32_t heapPop(Builder& b) { return b.heapPop(); }
    static void heapClear(Builder& b) { b.heapClear(); }
};
