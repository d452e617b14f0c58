// Tagged attribute channels of a mesh domain (vertex, corner or face): typed
// element arrays that always match the domain's size, the registry that owns
// them, and the handles through which mesh code reaches a channel's elements
// without looking it up again. A handle is re-pointed when the channel's
// buffer moves and cleared when the channel goes away.
#pragma once

#include <cstdint>
#include <type_traits>

#include "model/vector_types.h"
#include "runtime/array.h"
#include "runtime/object_pool.h"
#include "runtime/observer_list.h"
#include "runtime/tag.h"

class ChannelBase;

// Room for n elements in a table that grows one element at a time. Inside
// the block's reservation it grows in place; a block that must move is
// reserved for twice the size (address space, committed only as it fills),
// so a table copies O(log n) times rather than at every 1 MB.
template <class T>
bool makeRoom(Array<T>& array, std::uint32_t n) {
    if (array.capacity() >= n)
        return true;
    const std::size_t reserved = array.data() ? ArrayAllocator::blockSize(array.data()) / sizeof(T) : 0;
    if (n <= reserved)
        return array.reserve(n, 0);
    return array.reserve(n, n > 0x7FFFFFFFu ? 0xFFFFFFFFu : 2 * n);
}

// Untyped element storage of one channel, laid out like an Array of the
// channel's element type, so that the registry's owner can grow or shrink a
// channel's count in place without a virtual call.
struct ChannelRecord {
    DECIMORA_POOLED(ChannelRecord)

    void* data = nullptr;
    std::uint32_t capacity = 0;
    std::uint32_t count = 0;
    ChannelBase* channel = nullptr;
    Tag tag = 0;
    std::uint8_t hasDefault = 0;
    // 1: the owner may raise count without touching the new elements.
    std::uint8_t growInPlace = 0;
    // 1: the owner may lower count directly.
    std::uint8_t shrinkInPlace = 0;
};

// A weak reference to a channel's elements. Copying a bound handle binds the
// copy to the same channel; destroying a handle unbinds it.
class ChannelHandle {
public:
    ChannelHandle() = default;
    ChannelHandle(const ChannelHandle& other) { bind(other.channel); }
    ChannelHandle& operator=(const ChannelHandle& other) {
        if (this != &other && channel != other.channel)
            bind(other.channel);
        return *this;
    }
    ~ChannelHandle() { unbind(); }

    // Observes channel (null unbinds). False when the handle stays unbound.
    bool bind(ChannelBase* channel);
    void unbind();

    bool bound() const { return channel != nullptr; }
    template <class T>
    T* as() const {
        return static_cast<T*>(data);
    }

    // Written by the channel when its buffer moves or it is removed.
    void* data = nullptr;
    ChannelBase* channel = nullptr;
};

class ChannelBase {
public:
    virtual ~ChannelBase();
    virtual std::uint32_t size() const = 0;
    // Room for n elements as a size hint; the count is unchanged.
    virtual bool reserve(std::uint32_t n) = 0;
    virtual bool resize(std::uint32_t n) = 0;
    virtual bool assign(std::uint32_t n) = 0;
    virtual void copyElement(std::uint32_t from, std::uint32_t to) = 0;
    virtual void swapElements(std::uint32_t i, std::uint32_t j) = 0;
    virtual void popBack() = 0;
    virtual void swapRemove(std::uint32_t i) = 0;
    // Capacity for at least n elements, so that a later growth to n cannot fail.
    virtual bool ensureCapacity(std::uint32_t n) = 0;

    // Writes the record's data pointer into every observing handle.
    void repointHandles();
    // Clears every observing handle and gives the observer nodes back.
    void detachHandles();

    ChannelObserverList observers;
    std::uint32_t recordIndex = 0;
    std::uint32_t domainId = 0;
    ChannelRecord* record = nullptr;
};

template <class T>
class TypedChannel final : public ChannelBase {
public:
    DECIMORA_POOLED(TypedChannel)

    ~TypedChannel() override {
        if (record) {
            Array<T> storage;
            take(storage);
            storage.release();
            give(storage);
            record->count = 0;
        }
    }

    std::uint32_t size() const override { return record->count; }

    bool reserve(std::uint32_t n) override { return grow(0, n); }

    bool resize(std::uint32_t n) override {
        const std::uint32_t old = record->count;
        if (n > old) {
            if (!grow(n, 0))
                return false;
            fill(old, n);
        }
        record->count = n;
        return true;
    }

    bool assign(std::uint32_t n) override {
        record->count = 0;
        if (!grow(n, 0))
            return false;
        fill(0, n);
        record->count = n;
        return true;
    }

    void copyElement(std::uint32_t from, std::uint32_t to) override { elements()[to] = elements()[from]; }
    void swapElements(std::uint32_t i, std::uint32_t j) override {
        T* e = elements();
        const T keep = e[i];
        e[i] = e[j];
        e[j] = keep;
    }
    void popBack() override {
        if (record->count)
            --record->count;
    }
    void swapRemove(std::uint32_t i) override {
        if (!record->count)
            return;
        T* e = elements();
        e[i] = e[record->count - 1];
        --record->count;
    }
    bool ensureCapacity(std::uint32_t n) override {
        if (record->capacity >= n)
            return true;
        Array<T> storage;
        take(storage);
        const bool ok = makeRoom(storage, n);
        give(storage);
        return ok;
    }

    T* elements() const { return static_cast<T*>(record->data); }

    T defaultValue{};
    bool hasDefault = false;

private:
    // Without a default, index channels read "none" rather than garbage.
    static constexpr bool kFillsUnset = std::is_same_v<T, std::int32_t>;

    void fill(std::uint32_t from, std::uint32_t to) {
        if (!hasDefault && !kFillsUnset)
            return;
        T* e = elements();
        for (std::uint32_t i = from; i < to; ++i)
            e[i] = defaultValue;
    }

    bool grow(std::uint32_t minCount, std::uint32_t hint) {
        Array<T> storage;
        take(storage);
        const bool ok = storage.reserve(minCount, hint);
        give(storage);
        return ok;
    }

    // The record's storage lent to an Array of the element type, so that growth
    // follows the same allocator rules as every other array.
    void take(Array<T>& storage) const {
        storage.adopt(static_cast<T*>(record->data), record->capacity, record->count);
    }
    void give(Array<T>& storage) const {
        record->capacity = storage.capacity();
        record->data = storage.disown();
    }
};

class ChannelRegistry {
public:
    static constexpr std::uint32_t kNoSlot = 0xFFFFFFFFu;

    explicit ChannelRegistry(std::uint32_t domain = 0) : domainId(domain) {}
    ~ChannelRegistry() { removeAll(); }
    ChannelRegistry(const ChannelRegistry&) = delete;
    ChannelRegistry& operator=(const ChannelRegistry&) = delete;

    // A slot with a fresh, empty record for tag, or kNoSlot for tag 0 and for a
    // tag that a live channel of this registry already carries.
    std::uint32_t allocateRecord(Tag tag);

    // A new channel as long as the domain, observed by handle. False (handle
    // untouched) when the tag is 0 or taken.
    template <class T>
    bool create(ChannelHandle& handle, Tag tag) {
        static_assert(std::is_same_v<T, Vec3f> || std::is_same_v<T, Vec3b> || std::is_same_v<T, Vec2f> ||
                          std::is_same_v<T, float> || std::is_same_v<T, std::uint8_t> ||
                          std::is_same_v<T, std::int32_t>,
                      "no plain channel of this element type");
        // Index channels always fill new elements with -1, so they grow through resize.
        if constexpr (std::is_same_v<T, std::int32_t>) {
            return install<T>(handle, tag, -1, false, 0);
        } else {
            return install<T>(handle, tag, T{}, false, 1);
        }
    }

    template <class T>
    bool createDefaulted(ChannelHandle& handle, Tag tag, const T& value) {
        // Vector channels take a default where new elements must read zero
        // rather than whatever the storage held (normals, texture coordinates).
        static_assert(std::is_same_v<T, std::uint32_t> || std::is_same_v<T, std::uint8_t> ||
                          std::is_same_v<T, float> || std::is_same_v<T, Vec3f> || std::is_same_v<T, Vec2f> ||
                          std::is_same_v<T, Vec3b>,
                      "no defaulted channel of this element type");
        return install<T>(handle, tag, value, true, 0);
    }

    // The first live record carrying tag, in slot order; null when none.
    ChannelRecord* find(Tag tag) const;
    // Binds handle to the channel carrying tag; false (handle unbound) when none.
    bool bind(ChannelHandle& handle, Tag tag) const;

    void remove(std::uint32_t slot);
    // Removes the channel that handle observes, provided its slot still carries tag.
    bool remove(const ChannelHandle& handle, Tag tag);
    void removeAll();

    // Growing to n in two steps, so that a domain (or several) either grows
    // completely or not at all: prepare makes room in every channel and fails
    // without changing any count; commit then cannot fail.
    bool prepareResize(std::uint32_t n);
    void commitResize(std::uint32_t n);
    bool resizeAll(std::uint32_t n) {
        if (!prepareResize(n))
            return false;
        commitResize(n);
        return true;
    }
    // Bulk appends: every channel whose capacity is below n reserves n as a hint.
    bool reserveAll(std::uint32_t n);

    std::uint32_t domainId = 0;
    Array<ChannelRecord*> records;
    std::uint32_t elementCount = 0;

private:
    template <class T>
    bool install(ChannelHandle& handle, Tag tag, const T& value, bool defaulted, std::uint8_t growInPlace) {
        const std::uint32_t slot = allocateRecord(tag);
        if (slot == kNoSlot)
            return false;
        ChannelRecord* rec = records[slot];
        auto* channel = new TypedChannel<T>;
        if (!channel) {
            remove(slot);
            return false;
        }
        channel->recordIndex = slot;
        channel->domainId = domainId;
        channel->record = rec;
        channel->defaultValue = value;
        channel->hasDefault = defaulted;
        rec->channel = channel;
        rec->hasDefault = defaulted ? 1 : 0;
        rec->growInPlace = growInPlace;
        rec->shrinkInPlace = 1;
        if (!channel->assign(elementCount)) {
            remove(slot);
            return false;
        }
        return handle.bind(channel);
    }
};

// The elements of the channel under tag, or null when the registry has none.
template <class T>
T* channelData(const ChannelRegistry& registry, Tag tag) {
    ChannelRecord* record = registry.find(tag);
    return record ? static_cast<T*>(record->data) : nullptr;
}

inline bool hasChannel(const ChannelRegistry& registry, Tag tag) {
    return registry.find(tag) != nullptr;
}

// Removes the channel under tag; false when there is none.
inline bool removeChannel(ChannelRegistry& registry, Tag tag) {
    ChannelRecord* record = registry.find(tag);
    if (!record || !record->channel)
        return false;
    registry.remove(record->channel->recordIndex);
    return true;
}
