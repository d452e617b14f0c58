// The root of the model's shared data objects (meshes, materials, texture
// images): a name, a type tag and a count of the holders beyond the first, so
// that scene nodes can share one object and the last release destroys it.
#pragma once

#include <cstdint>

#include "runtime/string.h"
#include "runtime/tag.h"

inline constexpr Tag kTagMeshObject = makeTag("Mesh");
inline constexpr Tag kTagMaterial = makeTag("Mtrl");
inline constexpr Tag kTagTextureImage = makeTag("Imge");

class TaggedObject {
public:
    explicit TaggedObject(Tag objectTag) : tag(objectTag) {}
    virtual ~TaggedObject();
    TaggedObject(const TaggedObject&) = delete;
    TaggedObject& operator=(const TaggedObject&) = delete;

    void acquire() { ++refCount; }
    // Destroys the object (back into its pool) when this was the last holder.
    void release() {
        if (refCount == 0)
            delete this;
        else
            --refCount;
    }

    // Holders minus one: a new object has one holder and the value 0.
    std::uint32_t refCount = 0;
    String name;
    Tag tag;
};

// Releases object when it is not null.
inline void releaseObject(TaggedObject* object) {
    if (object)
        object->release();
}
