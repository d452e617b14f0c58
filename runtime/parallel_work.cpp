// Piece-wise parallel loops over short-lived helper threads.
#include "runtime/parallel_work.h"

#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>

#include "runtime/system_calls.h"

namespace {

std::uint32_t startingCount() {
    if (const char* text = std::getenv("DECIMORA_THREADS")) {
        char* end = nullptr;
        const long n = std::strtol(text, &end, 10);
        if (end != text && *end == 0 && n >= 1 && n <= 256)
            return std::uint32_t(n);
    }
    const long cores = sysconf(_SC_NPROCESSORS_ONLN);
    return cores < 1 ? 1u : cores > 8 ? 8u : std::uint32_t(cores);
}

std::atomic<std::uint32_t> chosenCount{0};
// The calling thread's share of the threads; 0: no limit of its own.
thread_local std::uint32_t threadShare = 0;

struct Loop {
    std::uint32_t count, grain;
    PieceWork work;
    void* context;
    std::atomic<std::uint32_t> next{0};
    std::atomic<std::uint32_t> workers{1};

    void runPieces(std::uint32_t worker) {
        for (;;) {
            const std::uint32_t piece = next.fetch_add(1, std::memory_order_relaxed);
            const std::uint64_t begin = std::uint64_t(piece) * grain;
            if (begin >= count)
                return;
            const std::uint64_t end = begin + grain < count ? begin + grain : count;
            work(context, std::uint32_t(begin), std::uint32_t(end), worker);
        }
    }
};

void* helperEntry(void* context) {
    Loop& loop = *static_cast<Loop*>(context);
    loop.runPieces(loop.workers.fetch_add(1, std::memory_order_relaxed));
    return nullptr;
}

}  // namespace

std::uint32_t jobThreadCount() {
    std::uint32_t n = chosenCount.load(std::memory_order_relaxed);
    if (n == 0) {
        n = startingCount();
        chosenCount.store(n, std::memory_order_relaxed);
    }
    return n;
}

void setJobThreadCount(std::uint32_t count) {
    chosenCount.store(count == 0 ? startingCount() : count, std::memory_order_relaxed);
}

ThreadShare::ThreadShare(std::uint32_t threads) : previous_(threadShare) {
    threadShare = threads;
}

ThreadShare::~ThreadShare() {
    threadShare = previous_;
}

std::uint32_t parallelWorkers(std::uint32_t count, std::uint32_t grain) {
    if (grain == 0)
        grain = 1;
    const std::uint64_t pieces = (std::uint64_t(count) + grain - 1) / grain;
    std::uint32_t threads = jobThreadCount();
    if (threadShare != 0 && threadShare < threads)
        threads = threadShare;
    return pieces < threads ? (pieces ? std::uint32_t(pieces) : 1u) : threads;
}

void parallelFor(std::uint32_t count, std::uint32_t grain, PieceWork work, void* context) {
    if (count == 0)
        return;
    if (grain == 0)
        grain = 1;
    const std::uint32_t threads = parallelWorkers(count, grain);
    if (threads <= 1) {
        for (std::uint64_t begin = 0; begin < count; begin += grain)
            work(context, std::uint32_t(begin), std::uint32_t(begin + grain < count ? begin + grain : count),
                 0);
        return;
    }
    Loop loop{count, grain, work, context};
    loop.next.store(1, std::memory_order_relaxed);
    constexpr std::uint32_t kMaxHelpers = 255;
    pthread_t helpers[kMaxHelpers];
    std::uint32_t started = 0;
    for (std::uint32_t i = 0; i + 1 < threads && i < kMaxHelpers; ++i) {
        if (systemCalls.threadCreate(&helpers[started], nullptr, &helperEntry, &loop) == 0)
            ++started;
    }
    // The caller takes the first piece, the helpers start from the second.
    work(context, 0, grain < count ? grain : count, 0);
    loop.runPieces(0);
    for (std::uint32_t i = 0; i < started; ++i)
        pthread_join(helpers[i], nullptr);
}
