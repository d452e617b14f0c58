// The tests' way into the private state of the hierarchy build's parts: one
// access struct per class, each befriended by its class.
#pragma once

#include <cstdint>

#include "engine/build/link_condition.h"
#include "engine/build/removal_error.h"
#include "engine/build/removal_priority.h"
#include "runtime/array.h"

struct LinkConditionTestAccess {
    static const Array<std::uint32_t>& neighbours(const LinkCondition& c) { return c.neighbours_; }
};

struct RemovalErrorMeterTestAccess {
    static ChannelHandle& vertexErrors(RemovalErrorMeter& m) { return m.vertexErrors_; }
};

struct RemovalPriorityTestAccess {
    static double volumeTolerance(const RemovalPriority& p) { return p.volumeTolerance_; }
    static double lengthTolerance(const RemovalPriority& p) { return p.lengthTolerance_; }
    static double volumeScale(const RemovalPriority& p) { return p.volumeScale_; }
    static const Array<OneRingFace>& oneRing(const RemovalPriority& p) { return p.oneRing_; }
    static ChannelHandle& fixedFlags(RemovalPriority& p) { return p.fixedFlags_; }
    static ChannelHandle& weights(RemovalPriority& p) { return p.weights_; }
    static bool& memoryShort(RemovalPriority& p) { return p.memoryShort_; }
};
