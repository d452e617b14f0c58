// Work that one job spreads over the machine's cores: a range of independent
// items cut into fixed pieces, each piece run by one of a few helper threads
// or by the caller. The pieces depend only on the range and the grain, never
// on the thread count, so work whose pieces write disjoint results gives the
// same result with one thread or many.
#pragma once

#include <cstdint>
#include <type_traits>

// The number of threads a job may use, the caller included: at least 1. It
// starts at the machine's core count (at most 8) and DECIMORA_THREADS, when
// set to a number from 1, overrides that at start.
std::uint32_t jobThreadCount();
// 0 restores the starting value.
void setJobThreadCount(std::uint32_t count);

// Limits the threads that parallelFor starts from the calling thread, for as
// long as the share lives: work running side by side with other work of the
// same job takes its share of the threads, so that a loop nested in it does
// not start a full set of helpers on top of the others. 0 lifts the limit.
class ThreadShare {
public:
    explicit ThreadShare(std::uint32_t threads);
    ~ThreadShare();
    ThreadShare(const ThreadShare&) = delete;
    ThreadShare& operator=(const ThreadShare&) = delete;

private:
    std::uint32_t previous_;
};

// For as long as it lives, the loops that the calling thread starts count the
// helpers still on their way back from an earlier loop (handed it, or woken
// for it, and not parked yet) as coming, and start no threads in their place:
// such a loop runs on the parked helpers and the caller. For a short loop
// started right after another, where a thread start (a few hundred
// microseconds on a busy machine) costs more than the loop's work.
class NoHelperStartsForReturning {
public:
    NoHelperStartsForReturning();
    ~NoHelperStartsForReturning();
    NoHelperStartsForReturning(const NoHelperStartsForReturning&) = delete;
    NoHelperStartsForReturning& operator=(const NoHelperStartsForReturning&) = delete;

private:
    bool previous_;
};

// The number of threads parallelFor runs count items in pieces of grain on:
// at most jobThreadCount(), the calling thread's share and the number of
// pieces, at least 1.
std::uint32_t parallelWorkers(std::uint32_t count, std::uint32_t grain);

// Tells every parked helper thread to end, and those still busy to end
// instead of parking; the next loops start new ones. Helpers also end by
// themselves after a short while without work.
void endParkedHelpers();
// The helper threads parked now.
std::uint32_t parkedHelpers();

// Runs work(begin, end, worker) for the pieces [0, grain), [grain, 2 grain),
// ... of [0, count) and returns when all have run. worker, below
// parallelWorkers(count, grain), names the thread running the piece, so that
// each thread can use scratch of its own; the caller is worker 0 and runs the
// first piece, the others run in no particular order. It returns as soon as
// the last piece has run, without waiting for helpers that are still on
// their way in or out (they touch nothing of the work then, so work and
// context may go as soon as it returns). The helpers are parked threads of
// a pool where there are any, else threads started for the loop, which
// then stay parked for the next. A helper thread that cannot start, or
// comes after the others took every piece, leaves its share to them;
// with one worker all pieces run on the caller, in order. work may itself call parallelFor (each level
// starts helpers of its own); give the nested loops a ThreadShare so that
// all levels together stay near the thread count.
using PieceWork = void (*)(void* context, std::uint32_t begin, std::uint32_t end, std::uint32_t worker);
void parallelFor(std::uint32_t count, std::uint32_t grain, PieceWork work, void* context);

template <class Work>
void parallelFor(std::uint32_t count, std::uint32_t grain, Work&& work) {
    using Body = std::remove_reference_t<Work>;
    parallelFor(
        count, grain,
        [](void* context, std::uint32_t begin, std::uint32_t end, std::uint32_t worker) {
            (*static_cast<Body*>(context))(begin, end, worker);
        },
        const_cast<void*>(static_cast<const void*>(&work)));
}
