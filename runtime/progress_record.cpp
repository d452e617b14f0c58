// The progress record's locked publishing and reading.
#include "runtime/progress_record.h"

#include <cstdio>

// Keeps the state of a running operation (its title, mesh position, stage, item counts and abort
// flags) and turns it into display text. Working code starts an operation, then its stages, and
// reports counts; stage and count changes call notify() once their own lock scope has closed. The
// line formatters copy the fields they need under the recursive mutex and format from the copies
// after letting it go. An abort is a request that the work polls for and then confirms as carried
// out.
timeval currentTimeOfDay() {
    timeval t;
    gettimeofday(&t, nullptr);
    return t;
}

// The microsecond difference may be negative and then borrows from the seconds: from 10 s 900000
// us to 12 s 100000 us gives 2 - 0.8 = 1.2.
double secondsBetween(const timeval& from, const timeval& to) {
    return static_cast<double>(to.tv_sec - from.tv_sec) +
           static_cast<double>(to.tv_usec - from.tv_usec) * 1e-6;
}

ProgressRecord::ProgressRecord() {
    stepStartTime = currentTimeOfDay();
}

void ProgressRecord::reset() {
    stepName = nullptr;
    stepFormat = nullptr;
    done = 0;
    total = 0;
    stageCode = 0;
    stepStartTime = currentTimeOfDay();
    title = nullptr;
    titleFormat = nullptr;
    meshIndex = 0;
    meshCount = 0;
    aborted = 0;
    abortRequested = 0;
    abortAllowed = 0;
}

void ProgressRecord::startOperation(const char* operationTitle, const char* operationTitleFormat,
                                    uint32_t meshes) {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    // Only the pointers are kept, so both strings must outlive their use by formatTitleLine().
    title = operationTitle;
    titleFormat = operationTitleFormat;
    meshCount = meshes;
    meshIndex = 0;
}

void ProgressRecord::setMeshIndex(uint32_t index) {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    meshIndex = index;
}

void ProgressRecord::startStage(const char* name, Tag code, const char* format, uint32_t itemTotal) {
    {
        std::lock_guard<std::recursive_mutex> lock(mutex);
        stepStartTime = currentTimeOfDay();
        stepName = name;
        stageCode = code;
        // Permission to abort lasts for one stage, so allowAbort() must be called again after each
        // startStage(). A pending abortRequested is left standing.
        abortAllowed = 0;
        stepFormat = nullptr;
        done = 0;
        total = 0;
    }
    if (format != nullptr) {
        std::lock_guard<std::recursive_mutex> lock(mutex);
        stepFormat = format;
    }
    // The total follows the format. Until it is set, formatStageLine() sees 0 and shows the plain
    // name, as it does throughout a stage without a count.
    if (itemTotal != 0)
        setTotal(itemTotal);
    notify();
}

// Name, format, total and abortAllowed carry over; only the code, the clock and the done count
// start again.
void ProgressRecord::restartStage(Tag code) {
    {
        std::lock_guard<std::recursive_mutex> lock(mutex);
        stepStartTime = currentTimeOfDay();
        stageCode = code;
        done = 0;
    }
    notify();
}

void ProgressRecord::setTotal(uint32_t itemTotal) {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    total = itemTotal;
}

void ProgressRecord::setDone(uint32_t itemsDone) {
    {
        std::lock_guard<std::recursive_mutex> lock(mutex);
        done = itemsDone;
    }
    notify();
}

void ProgressRecord::allowAbort() {
    {
        std::lock_guard<std::recursive_mutex> lock(mutex);
        abortAllowed = 1;
    }
    notify();
}

bool ProgressRecord::isAbortRequested() {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    return abortRequested != 0;
}

void ProgressRecord::markAborted() {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    aborted = 1;
}

bool ProgressRecord::wasAborted() {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    return aborted != 0;
}

void ProgressRecord::requestAbort() {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    abortRequested = 1;
}

namespace {

// snprintf, but a result longer than the buffer is cut rather than refused.
template <typename... Args>
void formatInto(char* buffer, size_t size, const char* format, Args... args) {
    // With no room at all, even the terminating zero written below would land outside the buffer.
    if (size == 0)
        return;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-security"
    if (std::snprintf(buffer, size, format, args...) < 0)
        buffer[0] = 0;
#pragma GCC diagnostic pop
}

}  // namespace

void ProgressRecord::formatTitleLine(char* buffer, size_t size, const char* fallback) {
    const char* format;
    uint32_t index, count;
    const char* plain;
    {
        // One hold, so the line never mixes two mesh loops.
        std::lock_guard<std::recursive_mutex> lock(mutex);
        format = titleFormat;
        count = meshCount;
        index = meshIndex;
        plain = title;
    }
    if (format != nullptr && count != 0) {
        // The format must take two unsigned values, index first, and the index is printed just as
        // setMeshIndex() stored it.
        formatInto(buffer, size, format, index, count);
    } else {
        formatInto(buffer, size, "%s", plain != nullptr ? plain : fallback);
    }
}

void ProgressRecord::formatStageLine(char* buffer, size_t size, const char* fallback) {
    const char* format;
    const char* name;
    uint32_t itemsDone, itemTotal;
    {
        std::lock_guard<std::recursive_mutex> lock(mutex);
        itemTotal = total;
        format = stepFormat;
        name = stepName;
        itemsDone = done;
    }
    if (itemTotal != 0 && format != nullptr) {
        // The format receives the name, the done count and the total, in that order.
        formatInto(buffer, size, format, name != nullptr ? name : "", itemsDone, itemTotal);
    } else {
        formatInto(buffer, size, "%s", name != nullptr ? name : fallback);
    }
}

// Measures from the last startStage(), restartStage() or reset(), and leaves the time it used in
// now.
double ProgressRecord::stampTaskElapsed() {
    now = currentTimeOfDay();
    timeval start;
    {
        std::lock_guard<std::recursive_mutex> lock(mutex);
        start = stepStartTime;
    }
    return secondsBetween(start, now);
}
