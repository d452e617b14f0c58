// The as-read form of a mesh's normals and texture coordinates: a list of
// values and, per corner, the position of the corner's value in that list
// (a corner-registry channel of 32-bit indices, -1 for none).
#pragma once

#include <cstdint>

#include "model/channel_registry.h"
#include "model/vector_types.h"
#include "runtime/array.h"
#include "runtime/object_pool.h"

template <class Value>
struct RawAttributeTable {
    DECIMORA_POOLED(RawAttributeTable)

    // The value position of the corner stored at slot, or 0xFFFFFFFF when it
    // has none. Indices come from files: one at or past the value count is
    // no value at all rather than a read past the list.
    std::uint32_t valueIndex(std::uint32_t slot) const {
        const auto* entries = index.as<std::uint32_t>();
        if (!entries)
            return 0xFFFFFFFFu;
        const std::uint32_t i = entries[slot];
        return i < values.count() ? i : 0xFFFFFFFFu;
    }

    Array<Value> values;
    ChannelHandle index;
};

using RawNormalTable = RawAttributeTable<Vec3f>;
using RawUVTable = RawAttributeTable<Vec2f>;
