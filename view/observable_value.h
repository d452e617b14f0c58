// A change notification: a value (every writer stores -1; it carries no
// information) and the subscribers whose dirty flags each set raises.
#pragma once

#include <cstdint>
#include <mutex>

#include "runtime/array.h"

class ObservableValue;

// Owned by the subscriber; the observable writes only the dirty flag, and on
// its destruction null into identity and source.
struct Subscription {
    std::uint8_t dirty = 1;
    const void* identity = nullptr;
    ObservableValue* source = nullptr;
};

class ObservableValue {
public:
    ObservableValue();
    virtual ~ObservableValue();
    ObservableValue(const ObservableValue&) = delete;
    ObservableValue& operator=(const ObservableValue&) = delete;

    // The same record may be subscribed more than once.
    virtual void subscribe(Subscription* record);
    // Removes the first entry naming the record.
    virtual void unsubscribe(Subscription* record);
    // Stores v and raises every subscriber's flag, changed or not.
    virtual void set(int v);
    virtual const void* identity() const { return &subscribers_; }

    int value() const { return value_; }

private:
    int value_ = -1;
    Array<Subscription*> subscribers_;
    mutable std::recursive_mutex mutex_;
};
