// Channel registries, channel observers and handles: see channel_registry.h.
#include "model/channel_registry.h"

// Handles observe channels, and a registry owns the channels through a table of records indexed by
// slot. Binding enrols the handle in the channel's observer list and caches the record's data
// pointer, so element access needs no lookup. Whatever may move a buffer therefore compares the
// pointer before and after and repoints the observers, while deleting a channel clears them.
// Growth runs prepareResize before commitResize, so room exists in every channel before a count
// changes. A handle leaves its old channel first, so a failed bind leaves it unbound.
bool ChannelHandle::bind(ChannelBase* target) {
    if (channel == target)
        return target != nullptr;
    unbind();
    if (!target || !target->observers.add(this))
        return false;
    channel = target;
    data = target->record ? target->record->data : nullptr;
    return true;
}

void ChannelHandle::unbind() {
    if (channel) {
        channel->observers.remove(this);
    }
    channel = nullptr;
    data = nullptr;
}

ChannelBase::~ChannelBase() {
    detachHandles();
}

void ChannelBase::repointHandles() {
    void* const moved = record ? record->data : nullptr;
    observers.forEach([moved](void* handle) { static_cast<ChannelHandle*>(handle)->data = moved; });
}

void ChannelBase::detachHandles() {
    // Fields are cleared directly because unbind would remove entries from the list being walked.
    observers.forEach([](void* observer) {
        auto* handle = static_cast<ChannelHandle*>(observer);
        handle->data = nullptr;
        handle->channel = nullptr;
    });
    observers.clear();
}

std::uint32_t ChannelRegistry::allocateRecord(Tag tag) {
    if (tag == 0 || find(tag))
        return kNoSlot;
    // The first empty slot is reused: with slots {A, null, B} the new record gets slot 1. Live
    // records never shift, which keeps each channel's recordIndex valid.
    std::uint32_t slot = 0;
    const std::uint32_t n = records.count();
    while (slot < n && records[slot])
        ++slot;
    if (slot == n) {
        if (!records.reserve(n + 1))
            return kNoSlot;
        records.append(nullptr);
    }
    auto* rec = new ChannelRecord;
    if (!rec)
        return kNoSlot;
    rec->tag = tag;
    records[slot] = rec;
    return slot;
}

ChannelRecord* ChannelRegistry::find(Tag tag) const {
    if (tag == 0)
        return nullptr;
    for (std::uint32_t i = 0, n = records.count(); i < n; ++i) {
        ChannelRecord* rec = records[i];
        if (rec && rec->tag == tag)
            return rec;
    }
    return nullptr;
}

bool ChannelRegistry::bind(ChannelHandle& handle, Tag tag) const {
    ChannelRecord* rec = find(tag);
    if (!rec || !rec->channel) {
        // A failed lookup also drops the earlier binding, so the handle cannot go on reading
        // another channel.
        handle.unbind();
        return false;
    }
    return handle.bind(rec->channel);
}

void ChannelRegistry::remove(std::uint32_t slot) {
    if (slot >= records.count() || !records[slot])
        return;
    ChannelRecord* rec = records[slot];
    // The channel goes before its record, since the typed destructor writes data, capacity and
    // count back into the record.
    if (rec->channel) {
        // The channel's destructor clears its handles and frees the elements.
        delete rec->channel;
        rec->channel = nullptr;
    }
    if (rec->data)
        ArrayAllocator::free(rec->data);
    delete rec;
    records[slot] = nullptr;
}

bool ChannelRegistry::remove(const ChannelHandle& handle, Tag tag) {
    ChannelBase* channel = handle.channel;
    if (!channel)
        return false;
    const std::uint32_t slot = channel->recordIndex;
    // Matching the channel pointer too rejects a handle bound in another registry whose slot
    // number and tag happen to coincide.
    if (slot >= records.count() || !records[slot] || records[slot]->tag != tag ||
        records[slot]->channel != channel)
        return false;
    remove(slot);
    return true;
}

void ChannelRegistry::removeAll() {
    for (std::uint32_t i = 0, n = records.count(); i < n; ++i)
        remove(i);
}

bool ChannelRegistry::prepareResize(std::uint32_t n) {
    for (std::uint32_t i = 0, count = records.count(); i < count; ++i) {
        ChannelRecord* rec = records[i];
        if (!rec || rec->capacity >= n)
            continue;
        void* const before = rec->data;
        const bool ok = rec->channel->ensureCapacity(n);
        // Repointing comes before the failure return; channels already enlarged keep their
        // capacity, with counts unchanged.
        if (rec->data != before)
            rec->channel->repointHandles();
        if (!ok)
            return false;
    }
    return true;
}

void ChannelRegistry::commitResize(std::uint32_t n) {
    elementCount = n;
    for (std::uint32_t i = 0, count = records.count(); i < count; ++i) {
        ChannelRecord* rec = records[i];
        if (!rec || rec->count == n)
            continue;
        // Growing an index channel from 6 to 10 goes through resize, which writes -1 into elements
        // 6 to 9; shrinking only lowers the count.
        const bool inPlace = n > rec->count ? rec->growInPlace : rec->shrinkInPlace;
        if (inPlace && rec->capacity >= n) {
            rec->count = n;
        } else {
            void* const before = rec->data;
            rec->channel->resize(n);
            if (rec->data != before)
                rec->channel->repointHandles();
        }
    }
}

bool ChannelRegistry::reserveAll(std::uint32_t n) {
    bool ok = true;
    for (std::uint32_t i = 0, count = records.count(); i < count; ++i) {
        ChannelRecord* rec = records[i];
        if (!rec || rec->capacity >= n)
            continue;
        void* const before = rec->data;
        // The reserve call stands left of && so that later channels are still tried after one
        // fails.
        ok = rec->channel->reserve(n) && ok;
        if (rec->data != before)
            rec->channel->repointHandles();
    }
    return ok;
}
