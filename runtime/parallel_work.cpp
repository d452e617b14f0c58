// Piece-wise parallel loops over a pool of parked helper threads.
#include "runtime/parallel_work.h"

#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <new>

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
// Whether the calling thread's loops count returning helpers as coming.
thread_local bool countReturning = false;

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

// Takes part in a loop handed to a helper, then lets go of it.
void joinLoop(Loop* loop) {
    // No piece left: the loop may be over already, and its work with it.
    if (loop->next.load(std::memory_order_relaxed) < loop->pieces)
        loop->runPieces(loop->workers.fetch_add(1, std::memory_order_relaxed));
    loop->release();
}

// A helper thread: it takes part in the loops handed to it, one at a time,
// and parks in between, so that a loop wakes a waiting thread instead of
// starting one (a thread start costs tens of microseconds, more under load).
// A helper parked for a while without work ends, so that a program at rest
// keeps neither the threads nor their thread-local scratch.
struct Helper {
    std::condition_variable wake;
    // The rest is guarded by the pool's mutex.
    Loop* task = nullptr;
    bool leave = false;
    // The thread, once its starter knows it; a helper that ends before
    // then leaves the thread and itself to the starter.
    pthread_t thread{};
    bool threadKnown = false;
    bool ended = false;
    // Joined (and deleted) by a fork's preparation rather than detached.
    bool joinedAtFork = false;
    // The pool's epoch when the helper came; a helper of an older epoch
    // ends instead of parking.
    std::uint32_t epoch = 0;
    Helper* nextIdle = nullptr;
};

class HelperPool {
public:
    static HelperPool& instance() {
        // Never destroyed: parked helpers still wait on it while the
        // program exits.
        static HelperPool* pool = [] {
            auto* p = new HelperPool;
            pthread_atfork(&beforeFork, &afterForkInParent, &afterForkInChild);
            return p;
        }();
        return *pool;
    }

    // Hands the loop to up to wanted parked helpers, each with a reference
    // of its own; returns how many took it. returning: the helpers not
    // parked at the call (handed a loop or starting).
    std::uint32_t handOut(Loop* loop, std::uint32_t wanted, std::uint32_t& returning) {
        std::lock_guard<std::mutex> lock(mutex_);
        returning = active_;
        std::uint32_t given = 0;
        for (; given < wanted && idle_; ++given) {
            Helper* h = idle_;
            idle_ = h->nextIdle;
            h->nextIdle = nullptr;
            loop->references.fetch_add(1, std::memory_order_relaxed);
            h->task = loop;
            ++active_;
            h->wake.notify_one();
        }
        return given;
    }

    // A helper to be started for loop (the caller adds its reference).
    Helper* newHelper(Loop* loop) {
        Helper* h = new (std::nothrow) Helper;
        if (!h)
            return nullptr;
        std::lock_guard<std::mutex> lock(mutex_);
        h->task = loop;
        h->epoch = epoch_;
        ++active_;
        return h;
    }

    void started(Helper* h, pthread_t thread) {
        std::unique_lock<std::mutex> lock(mutex_);
        if (h->ended) {
            lock.unlock();
            pthread_detach(thread);
            delete h;
            return;
        }
        h->thread = thread;
        h->threadKnown = true;
    }

    void notStarted(Helper* h) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            leaveActive();
        }
        delete h;
    }

    std::uint32_t parkedCount() {
        std::lock_guard<std::mutex> lock(mutex_);
        std::uint32_t n = 0;
        for (Helper* h = idle_; h; h = h->nextIdle)
            ++n;
        return n;
    }

    // Parks h until it is handed a loop (returned) or is to end (null).
    Loop* park(Helper* h) {
        std::unique_lock<std::mutex> lock(mutex_);
        leaveActive();
        if (h->epoch != epoch_)
            return nullptr;
        h->nextIdle = idle_;
        idle_ = h;
        while (!h->task && !h->leave) {
            if (h->wake.wait_for(lock, kIdleTime) == std::cv_status::timeout && !h->task && !h->leave) {
                unlink(h);
                h->leave = true;
            }
        }
        Loop* loop = h->task;
        h->task = nullptr;
        return loop;
    }

    // The end of a helper's thread.
    void end(Helper* h) {
        std::unique_lock<std::mutex> lock(mutex_);
        if (h->joinedAtFork)
            return;
        if (!h->threadKnown) {
            h->ended = true;
            return;
        }
        pthread_detach(h->thread);
        lock.unlock();
        delete h;
    }

    void endParked() {
        std::lock_guard<std::mutex> lock(mutex_);
        ++epoch_;
        while (Helper* h = idle_) {
            idle_ = h->nextIdle;
            h->nextIdle = nullptr;
            h->leave = true;
            h->wake.notify_one();
        }
    }

private:
    static constexpr std::chrono::seconds kIdleTime{2};

    void leaveActive() {
        if (--active_ == 0)
            allParked_.notify_all();
    }

    void unlink(Helper* h) {
        for (Helper** link = &idle_; *link; link = &(*link)->nextIdle) {
            if (*link == h) {
                *link = h->nextIdle;
                h->nextIdle = nullptr;
                return;
            }
        }
    }

    // A forked child gets only the forking thread. The parked helpers are
    // ended and joined before the fork (helpers just done with a loop are
    // waited for briefly), so that the child starts from a process without
    // them, and the mutex is held across the fork, so that it is in a
    // sound state on both sides; the child's pool starts empty.
    static void beforeFork() {
        HelperPool& pool = instance();
        Helper* joining = nullptr;
        {
            std::unique_lock<std::mutex> lock(pool.mutex_);
            pool.allParked_.wait_for(lock, std::chrono::seconds(1), [&] { return pool.active_ == 0; });
            for (Helper** link = &pool.idle_; *link;) {
                Helper* h = *link;
                if (!h->threadKnown) {
                    link = &h->nextIdle;
                    continue;
                }
                *link = h->nextIdle;
                h->leave = true;
                h->joinedAtFork = true;
                h->wake.notify_one();
                h->nextIdle = joining;
                joining = h;
            }
        }
        while (Helper* h = joining) {
            joining = h->nextIdle;
            pthread_join(h->thread, nullptr);
            delete h;
        }
        pool.mutex_.lock();
    }
    static void afterForkInParent() { instance().mutex_.unlock(); }
    static void afterForkInChild() {
        HelperPool& pool = instance();
        pool.idle_ = nullptr;
        pool.active_ = 0;
        ++pool.epoch_;
        pool.mutex_.unlock();
    }

    std::mutex mutex_;
    std::condition_variable allParked_;
    Helper* idle_ = nullptr;
    // Helpers handed a loop or starting, not yet parked again.
    std::uint32_t active_ = 0;
    std::uint32_t epoch_ = 0;
};

void* helperEntry(void* context) {
    Helper* h = static_cast<Helper*>(context);
    HelperPool& pool = HelperPool::instance();
    // A new helper starts with the loop it was made for.
    Loop* loop = nullptr;
    {
        // The task was set before the thread started.
        loop = h->task;
        h->task = nullptr;
    }
    while (loop) {
        joinLoop(loop);
        loop = pool.park(h);
    }
    pool.end(h);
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

NoHelperStartsForReturning::NoHelperStartsForReturning() : previous_(countReturning) {
    countReturning = true;
}

NoHelperStartsForReturning::~NoHelperStartsForReturning() {
    countReturning = previous_;
}

void endParkedHelpers() {
    HelperPool::instance().endParked();
}

std::uint32_t parkedHelpers() {
    return HelperPool::instance().parkedCount();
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
    Loop* loop = threads > 1 ? new (std::nothrow) Loop : nullptr;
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
    const std::uint32_t wanted = threads - 1 < kMaxHelpers ? threads - 1 : kMaxHelpers;
    // Parked helpers first; new ones for the rest, which join the pool
    // when they are done.
    HelperPool& pool = HelperPool::instance();
    std::uint32_t returning = 0;
    const std::uint32_t given = pool.handOut(loop, wanted, returning);
    const std::uint32_t starts = countReturning ? (wanted - given > returning ? wanted - given - returning : 0)
                                                : wanted - given;
    for (std::uint32_t i = 0; i < starts; ++i) {
        Helper* h = pool.newHelper(loop);
        if (!h)
            break;
        loop->references.fetch_add(1, std::memory_order_relaxed);
        pthread_t helper;
        if (systemCalls.threadCreate(&helper, nullptr, &helperEntry, h) != 0) {
            loop->references.fetch_sub(1, std::memory_order_relaxed);
            pool.notStarted(h);
        } else {
            pool.started(h, helper);
        }
    }
    // The caller takes the first piece, the helpers start from the second.
    loop->runPiece(0, 0);
    loop->runPieces(0);
    loop->waitForPieces();
    loop->release();
}
