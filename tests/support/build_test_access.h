// The tests' way into the private state of the hierarchy build's parts: one
// access struct per class, each befriended by its class.
#pragma once

#include <cstdint>

#include "engine/build/link_condition.h"
#include "engine/build/removal_error.h"
#include "runtime/array.h"

struct LinkConditionTestAccess {
    static const Array<std::uint32_t>& neighbours(const LinkCondition& c) { return c.neighbours_; }
};

struct RemovalErrorMeterTestAccess {
    static ChannelHandle& vertexErrors(RemovalErrorMeter& m) { return m.vertexErrors_; }
};
