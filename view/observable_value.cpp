// Change notifications between the writers of display settings and the viewer.
#include "view/observable_value.h"

// Raises the dirty flag of each subscribed record when a value is set, under one mutex; no
// callback is made, so a subscriber learns of a change by reading its flag. A record must stay
// alive until each of its subscriptions is removed or the observable is destroyed.
ObservableValue::ObservableValue() = default;

ObservableValue::~ObservableValue() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    for (Subscription* s : subscribers_) {
        // Raised here too, so a subscriber that checks its flag finds the source null.
        s->dirty = 1;
        s->identity = nullptr;
        s->source = nullptr;
    }
    subscribers_.release();
}

void ObservableValue::subscribe(Subscription* record) {
    if (!record)
        return;
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (subscribers_.reserve(subscribers_.count() + 1, 2 * subscribers_.count() + 4))
        subscribers_.append(record);
}

void ObservableValue::unsubscribe(Subscription* record) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    const std::uint32_t n = subscribers_.count();
    for (std::uint32_t i = 0; i < n; ++i) {
        if (subscribers_[i] != record)
            continue;
        // Later entries move down one place, which keeps the order of the rest.
        for (std::uint32_t j = i + 1; j < n; ++j)
            subscribers_[j - 1] = subscribers_[j];
        subscribers_.removeLast();
        return;
    }
}

void ObservableValue::set(int v) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    value_ = v;
    for (Subscription* s : subscribers_)
        s->dirty = 1;
}
