// Per-mesh records (one object per tag: fixed vertices, weights, settings,
// the simplification hierarchy, ...), the registry that owns them, and the
// weak references through which other objects hold a record while they use
// it. Removing a record clears every reference to it.
#pragma once

#include <cstdint>
#include <new>
#include <type_traits>
#include <utility>

#include "runtime/array.h"
#include "runtime/object_pool.h"
#include "runtime/observer_list.h"
#include "runtime/tag.h"

class MeshRecord {
public:
    virtual ~MeshRecord();
    // The references that point at this record.
    WeakRefList observers;
};

// Copying a bound reference registers the copy too; destroying one
// unregisters it.
class MeshRecordRefBase {
public:
    MeshRecordRefBase() = default;
    MeshRecordRefBase(const MeshRecordRefBase& other) { bind(other.record); }
    MeshRecordRefBase& operator=(const MeshRecordRefBase& other) {
        if (this != &other && record != other.record)
            bind(other.record);
        return *this;
    }
    ~MeshRecordRefBase() { unbind(); }

    // Refers to target (null unbinds); false when the reference stays unbound.
    bool bind(MeshRecord* target);
    void unbind();
    explicit operator bool() const { return record != nullptr; }

    // Set to null by the registry when the record is removed.
    MeshRecord* record = nullptr;
};

template <class R>
class MeshRecordRef : public MeshRecordRefBase {
public:
    R* get() const { return static_cast<R*>(record); }
    R* operator->() const { return get(); }
    R& operator*() const { return *get(); }
};

class MeshRecordRegistry {
public:
    MeshRecordRegistry() = default;
    ~MeshRecordRegistry() { destroyAll(); }
    MeshRecordRegistry(const MeshRecordRegistry&) = delete;
    MeshRecordRegistry& operator=(const MeshRecordRegistry&) = delete;

    // Constructs a record of type R (a MeshRecord with DECIMORA_POOLED) under tag and binds
    // ref to it. False, with nothing changed, for tag 0, a tag in use, and when memory runs out.
    template <class R, class... Args>
    bool create(MeshRecordRef<R>& ref, Tag tag, Args&&... args) {
        static_assert(std::is_base_of_v<MeshRecord, R>, "mesh records derive from MeshRecord");
        static_assert(
            requires { R::operator new(sizeof(R)); }, "mesh records come from their pool");
        if (tag == 0 || find(tag))
            return false;
        std::uint32_t slot = freeSlot();
        if (slot == kNoSlot) {
            const std::uint32_t n = records.count();
            if (!records.reserve(n + 1) || !tags.reserve(n + 1))
                return false;
            records.append(nullptr);
            tags.append(0);
            slot = n;
        }
        R* made = new R(std::forward<Args>(args)...);
        if (!made)
            return false;
        // A reference that cannot be registered (its observer list cannot
        // grow) would leave the caller with a record it cannot reach.
        if (!ref.bind(made)) {
            delete made;
            return false;
        }
        tags[slot] = tag;
        records[slot] = made;
        return true;
    }

    // The record of tag (the highest slot carrying it), null when none.
    MeshRecord* find(Tag tag) const;
    // Binds ref to the record of tag; the caller names the record's type.
    template <class R>
    bool bind(MeshRecordRef<R>& ref, Tag tag) const {
        MeshRecord* found = find(tag);
        if (!found) {
            ref.unbind();
            return false;
        }
        return ref.bind(found);
    }

    // Clears every reference to the record of tag and destroys it.
    bool remove(Tag tag);
    // Destroys every record (the mesh is going); references read null afterwards.
    void destroyAll();

    Array<MeshRecord*> records;
    Array<Tag> tags;

private:
    static constexpr std::uint32_t kNoSlot = 0xFFFFFFFFu;
    std::uint32_t freeSlot() const;
};
