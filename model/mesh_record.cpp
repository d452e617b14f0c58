// Per-mesh records and their registry: see mesh_record.h.
#include "model/mesh_record.h"

// References may outlive the mesh that destroys its records, so every one of
// them is cleared here rather than left pointing at a freed record.
MeshRecord::~MeshRecord() {
    observers.forEach([](void* observer) { *static_cast<MeshRecord**>(observer) = nullptr; });
    observers.clear();
}

bool MeshRecordRefBase::bind(MeshRecord* target) {
    if (record == target)
        return target != nullptr;
    unbind();
    if (!target || !target->observers.add(&record))
        return false;
    record = target;
    return true;
}

void MeshRecordRefBase::unbind() {
    if (record) {
        record->observers.remove(&record);
    }
    record = nullptr;
}

MeshRecord* MeshRecordRegistry::find(Tag tag) const {
    if (tag == 0)
        return nullptr;
    for (std::uint32_t i = tags.count(); i-- > 0;) {
        if (tags[i] == tag)
            return records[i];
    }
    return nullptr;
}

std::uint32_t MeshRecordRegistry::freeSlot() const {
    for (std::uint32_t i = tags.count(); i-- > 0;) {
        if (tags[i] == 0)
            return i;
    }
    return kNoSlot;
}

bool MeshRecordRegistry::remove(Tag tag) {
    if (tag == 0)
        return false;
    for (std::uint32_t i = tags.count(); i-- > 0;) {
        if (tags[i] != tag)
            continue;
        MeshRecord* rec = records[i];
        if (!rec)
            return false;
        delete rec;
        records[i] = nullptr;
        tags[i] = 0;
        return true;
    }
    return false;
}

void MeshRecordRegistry::destroyAll() {
    for (std::uint32_t i = 0, n = records.count(); i < n; ++i) {
        delete records[i];
        records[i] = nullptr;
        tags[i] = 0;
    }
    records.release();
    tags.release();
}
