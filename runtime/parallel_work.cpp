// Piece-wise parallel loops over short-lived, detached helper threads.
#include "runtime/parallel_work.h"

#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <new>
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

// One loop's shared state. The caller and every helper that started hold a
// reference; the last to let go frees it. The caller returns once every piece
// has run, so a helper that starts late (the machine busy with other work)
// finds no piece left and leaves, and nobody waits for it to start or end.
struct Loop {
    std::uint32_t count, grain;
    PieceWork work;
    void* context;
    std::uint32_t pieces;
    std::atomic<std::uint32_t> next{1};
    std::atomic<std::uint32_t> workers{1};
    // Pieces not yet run to their end.
    std::atomic<std::uint32_t> pending;
    std::atomic<std::uint32_t> references{1};

    // Runs pieces until none is left to take.
    void runPieces(std::uint32_t worker) {
        for (;;) {
            const std::uint32_t piece = next.fetch_add(1, std::memory_order_relaxed);
            if (piece >= pieces)
                return;
            runPiece(piece, worker);
        }
    }

    void runPiece(std::uint32_t piece, std::uint32_t worker) {
        const std::uint64_t begin = std::uint64_t(piece) * grain;
        const std::uint64_t end = begin + grain < count ? begin + grain : count;
        work(context, std::uint32_t(begin), std::uint32_t(end), worker);
        finish(1);
    }

    // What the pieces wrote is seen by the caller once it sees none pending.
    void finish(std::uint32_t done) {
        if (pending.fetch_sub(done, std::memory_order_acq_rel) == done)
            pending.notify_all();
    }

    void waitForPieces() {
        for (std::uint32_t left = pending.load(std::memory_order_acquire); left != 0;
             left = pending.load(std::memory_order_acquire))
            pending.wait(left, std::memory_order_acquire);
    }

    void release() {
        if (references.fetch_sub(1, std::memory_order_acq_rel) == 1)
            delete this;
    }
};

void* helperEntry(void* context) {
    Loop* loop = static_cast<Loop*>(context);
    // No piece left: the loop may be over already, and its work with it.
    if (loop->next.load(std::memory_order_relaxed) < loop->pieces)
        loop->runPieces(loop->workers.fetch_add(1, std::memory_order_relaxed));
    loop->release();
    return nullptr;
}

// Helpers are detached: nothing joins them, they free their resources as
// they end.
struct DetachedAttributes {
    pthread_attr_t attributes;
    bool ready;
    DetachedAttributes() {
        ready = pthread_attr_init(&attributes) == 0 &&
                pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED) == 0;
    }
};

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
    static DetachedAttributes detached;
    Loop* loop = threads > 1 && detached.ready ? new (std::nothrow) Loop : nullptr;
    if (!loop) {
        for (std::uint64_t begin = 0; begin < count; begin += grain)
            work(context, std::uint32_t(begin), std::uint32_t(begin + grain < count ? begin + grain : count),
                 0);
        return;
    }
    loop->count = count;
    loop->grain = grain;
    loop->work = work;
    loop->context = context;
    loop->pieces = std::uint32_t((std::uint64_t(count) + grain - 1) / grain);
    loop->pending.store(loop->pieces, std::memory_order_relaxed);
    constexpr std::uint32_t kMaxHelpers = 255;
    for (std::uint32_t i = 0; i + 1 < threads && i < kMaxHelpers; ++i) {
        loop->references.fetch_add(1, std::memory_order_relaxed);
        pthread_t helper;
        if (systemCalls.threadCreate(&helper, &detached.attributes, &helperEntry, loop) != 0)
            loop->references.fetch_sub(1, std::memory_order_relaxed);
    }
    // The caller takes the first piece, the helpers start from the second.
    loop->runPiece(0, 0);
    loop->runPieces(0);
    loop->waitForPieces();
    loop->release();
}
