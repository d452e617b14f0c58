// Piece-wise parallel loops: every item runs exactly once, on a worker number
// below the count the loop reports, whatever the thread count, the caller
// running the first piece; all of them still run when no helper thread can
// start; a loop nested in another keeps to its thread share; a loop that
// counts returning helpers as coming starts no threads for them.
#include "runtime/parallel_work.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <deque>
#include <memory>
#include <vector>

#include "runtime/system_calls.h"

namespace {

struct ThreadCount {
    explicit ThreadCount(std::uint32_t n) { setJobThreadCount(n); }
    ~ThreadCount() { setJobThreadCount(0); }
};

// For as long as it lives, helper threads start through start, from a pool
// with no helper parked; the system's thread start is back afterwards, also
// when an assertion ends the test early.
struct ThreadStartsThrough {
    explicit ThreadStartsThrough(decltype(SystemCalls::threadCreate) start) : saved(systemCalls) {
        endParkedHelpers();
        systemCalls.threadCreate = start;
    }
    ~ThreadStartsThrough() { systemCalls = saved; }
    const SystemCalls saved;
};

struct Visits {
    std::vector<std::atomic<int>> items;
    std::atomic<std::uint32_t> largestWorker{0};
    std::atomic<bool> badPiece{false};
    std::atomic<std::uint32_t> firstPieceWorker{~0u};
    explicit Visits(std::uint32_t n) : items(n) {}
};

void visitAll(Visits& visits, std::uint32_t grain) {
    const std::uint32_t count = std::uint32_t(visits.items.size());
    parallelFor(count, grain, [&](std::uint32_t begin, std::uint32_t end, std::uint32_t worker) {
        if (end <= begin || end > count || (grain && begin % grain != 0))
            visits.badPiece = true;
        std::uint32_t seen = visits.largestWorker.load();
        while (worker > seen && !visits.largestWorker.compare_exchange_weak(seen, worker)) {
        }
        if (begin == 0)
            visits.firstPieceWorker = worker;
        for (std::uint32_t i = begin; i < end; ++i)
            ++visits.items[i];
    });
}

TEST(ParallelWork, EveryItemRunsOnceOnAReportedWorker) {
    struct Case {
        std::uint32_t threads, count, grain;
    };
    for (const Case& c : {Case{1, 1000, 64}, Case{4, 1000, 64}, Case{8, 5, 1}, Case{3, 1, 16},
                          Case{8, 100000, 1024}, Case{2, 77, 0}, Case{6, 0, 10}}) {
        SCOPED_TRACE(testing::Message() << c.threads << " threads, " << c.count << " items in " << c.grain);
        ThreadCount threads(c.threads);
        Visits visits(c.count);
        visitAll(visits, c.grain);
        EXPECT_FALSE(visits.badPiece);
        EXPECT_LT(visits.largestWorker.load(), parallelWorkers(c.count, c.grain));
        EXPECT_LE(parallelWorkers(c.count, c.grain), c.threads);
        if (c.count) {
            EXPECT_EQ(visits.firstPieceWorker.load(), 0u) << "the caller runs the first piece";
        }
        for (std::uint32_t i = 0; i < c.count; ++i)
            ASSERT_EQ(visits.items[i].load(), 1) << "item " << i;
    }
}

TEST(ParallelWork, NestedLoopsKeepToTheirShareAndRunEveryItem) {
    ThreadCount threads(8);
    constexpr std::uint32_t kOuter = 4, kInner = 5000;
    std::deque<Visits> inner;
    for (std::uint32_t i = 0; i < kOuter; ++i)
        inner.emplace_back(kInner);
    std::atomic<std::uint32_t> largestShare{0};
    parallelFor(kOuter, 1, [&](std::uint32_t begin, std::uint32_t end, std::uint32_t) {
        for (std::uint32_t i = begin; i < end; ++i) {
            ThreadShare share(2);
            const std::uint32_t workers = parallelWorkers(kInner, 16);
            std::uint32_t seen = largestShare.load();
            while (workers > seen && !largestShare.compare_exchange_weak(seen, workers)) {
            }
            visitAll(inner[i], 16);
        }
    });
    EXPECT_EQ(largestShare.load(), 2u);
    EXPECT_EQ(parallelWorkers(kInner, 16), 8u) << "the share ends with its scope";
    for (std::uint32_t i = 0; i < kOuter; ++i) {
        EXPECT_FALSE(inner[i].badPiece);
        EXPECT_LT(inner[i].largestWorker.load(), 2u);
        for (std::uint32_t k = 0; k < kInner; ++k)
            ASSERT_EQ(inner[i].items[k].load(), 1) << "loop " << i << ", item " << k;
    }
    {
        ThreadShare share(0);
        EXPECT_EQ(parallelWorkers(kInner, 16), 8u) << "a share of 0 sets no limit";
    }
}

int refuseThread(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*) {
    return 11;  // EAGAIN
}

TEST(ParallelWork, RunsOnTheCallerWhenNoHelperStarts) {
    Visits visits(10000);
    {
        ThreadStartsThrough refusing(refuseThread);
        ThreadCount threads(8);
        visitAll(visits, 100);
    }
    EXPECT_EQ(visits.largestWorker.load(), 0u);
    for (std::uint32_t i = 0; i < visits.items.size(); ++i)
        ASSERT_EQ(visits.items[i].load(), 1) << "item " << i;
}

// Helpers that start only once the gate opens (or after a few seconds, so
// that a loop waiting for them still ends the test).
struct LateStart {
    void* (*entry)(void*);
    void* context;
};
std::atomic<bool> gateOpen{false};
std::atomic<int> lateStarted{0}, lateEnded{0};

void* gatedEntry(void* raw) {
    LateStart start = *static_cast<LateStart*>(raw);
    delete static_cast<LateStart*>(raw);
    for (int i = 0; i < 3000 && !gateOpen.load(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    start.entry(start.context);
    ++lateEnded;
    return nullptr;
}

int startLate(pthread_t* thread, const pthread_attr_t* attributes, void* (*entry)(void*), void* context) {
    auto* start = new LateStart{entry, context};
    const int result = pthread_create(thread, attributes, &gatedEntry, start);
    if (result != 0)
        delete start;
    else
        ++lateStarted;
    return result;
}

TEST(ParallelWork, ReturnsOnceEveryPieceRanWithoutWaitingForLateHelpers) {
    ThreadStartsThrough late(startLate);
    ThreadCount threads(4);
    gateOpen = false;
    lateStarted = lateEnded = 0;
    {
        auto visits = std::make_unique<Visits>(5000);
        visitAll(*visits, 50);
        EXPECT_EQ(lateEnded.load(), 0) << "the loop waited for helpers that had not started";
        EXPECT_EQ(visits->largestWorker.load(), 0u) << "the caller ran every piece";
        EXPECT_FALSE(visits->badPiece);
        for (std::uint32_t i = 0; i < visits->items.size(); ++i)
            ASSERT_EQ(visits->items[i].load(), 1) << "item " << i;
    }
    // The loop's work and context are gone now; the late helpers find no
    // piece left and park without touching them, and end when told to.
    gateOpen = true;
    while (lateEnded.load() < lateStarted.load()) {
        endParkedHelpers();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(lateStarted.load(), 3);
}

std::atomic<int> started{0};

int countStart(pthread_t* thread, const pthread_attr_t* attributes, void* (*entry)(void*), void* context) {
    const int result = pthread_create(thread, attributes, entry, context);
    if (result == 0)
        ++started;
    return result;
}

// Pieces that each hold their thread until every worker of the loop holds
// one, so that all workers take part; false when that took too long.
bool everyWorkerTakesAPiece(std::uint32_t workers, std::vector<std::uint32_t>& seen) {
    std::atomic<std::uint32_t> arrived{0};
    std::atomic<bool> late{false};
    seen.assign(workers, 0);
    parallelFor(workers, 1, [&](std::uint32_t, std::uint32_t, std::uint32_t worker) {
        ++seen[worker];
        ++arrived;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (arrived.load() < workers) {
            if (std::chrono::steady_clock::now() > until) {
                late = true;
                return;
            }
            std::this_thread::yield();
        }
    });
    return !late.load();
}

bool waitUntilParked(std::uint32_t n) {
    for (int i = 0; i < 20000 && parkedHelpers() != n; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return parkedHelpers() == n;
}

// A loop wakes the helpers that earlier loops started instead of starting
// threads of its own; helpers told to end leave the pool, and the next loop
// starts new ones.
TEST(ParallelWork, LoopsWakeParkedHelpersBeforeStartingThreads) {
    ThreadStartsThrough counted(countStart);
    ThreadCount threads(4);
    started = 0;
    std::vector<std::uint32_t> seen;
    ASSERT_TRUE(everyWorkerTakesAPiece(4, seen));
    EXPECT_EQ(seen, (std::vector<std::uint32_t>{1, 1, 1, 1}));
    EXPECT_EQ(started.load(), 3);
    ASSERT_TRUE(waitUntilParked(3));
    for (int round = 0; round < 3; ++round) {
        ASSERT_TRUE(everyWorkerTakesAPiece(4, seen));
        EXPECT_EQ(seen, (std::vector<std::uint32_t>{1, 1, 1, 1}));
        ASSERT_TRUE(waitUntilParked(3));
    }
    EXPECT_EQ(started.load(), 3) << "parked helpers were not woken";
    // Nested loops take parked helpers too and start only what is missing.
    parallelFor(2, 1, [&](std::uint32_t, std::uint32_t, std::uint32_t) {
        ThreadShare share(2);
        Visits visits(1000);
        visitAll(visits, 10);
        for (std::uint32_t i = 0; i < visits.items.size(); ++i)
            ASSERT_EQ(visits.items[i].load(), 1);
    });
    EXPECT_LE(started.load(), 5);
    endParkedHelpers();
    ASSERT_TRUE(waitUntilParked(0));
    ASSERT_TRUE(everyWorkerTakesAPiece(4, seen));
    EXPECT_GE(started.load(), 6) << "helpers told to end were woken again";
    endParkedHelpers();
}

// Under NoHelperStartsForReturning a loop counts the helpers busy with
// another loop as coming back and starts no threads for them: it runs on the
// caller alone while every helper is held elsewhere, and on the parked
// helpers once they are back.
TEST(ParallelWork, LoopsCountingReturningHelpersStartNoThreadsForThem) {
    ThreadStartsThrough counted(countStart);
    ThreadCount threads(4);
    started = 0;
    std::atomic<bool> release{false};
    std::atomic<std::uint32_t> holding{0};
    std::thread side([&] {
        parallelFor(4, 1, [&](std::uint32_t, std::uint32_t, std::uint32_t) {
            ++holding;
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (!release.load() && std::chrono::steady_clock::now() < until)
                std::this_thread::yield();
        });
    });
    for (int i = 0; i < 20000 && holding.load() < 4; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(holding.load(), 4u);
    EXPECT_EQ(started.load(), 3);
    {
        NoHelperStartsForReturning counting;
        Visits visits(1000);
        visitAll(visits, 10);
        EXPECT_EQ(visits.largestWorker.load(), 0u) << "a helper took part while all were held";
        EXPECT_FALSE(visits.badPiece);
        for (std::uint32_t i = 0; i < visits.items.size(); ++i)
            ASSERT_EQ(visits.items[i].load(), 1) << "item " << i;
    }
    EXPECT_EQ(started.load(), 3) << "threads were started for busy helpers";
    release = true;
    side.join();
    ASSERT_TRUE(waitUntilParked(3));
    {
        NoHelperStartsForReturning counting;
        std::vector<std::uint32_t> seen;
        ASSERT_TRUE(everyWorkerTakesAPiece(4, seen));
        EXPECT_EQ(seen, (std::vector<std::uint32_t>{1, 1, 1, 1}));
    }
    EXPECT_EQ(started.load(), 3);
    endParkedHelpers();
}

}  // namespace
