// The lock that guards the allocator's shared lists. Model memory is
// allocated by the worker, the GUI thread and the file-stream threads, so every
// pool, size class and the page allocator take one of these around their list
// updates. While the process has a single thread the lock is not taken at all,
// which keeps single-threaded use (tools, benchmarks, most tests) as cheap as
// an unlocked allocator.
#pragma once

#include <sched.h>
#include <sys/single_threaded.h>

#include <atomic>

class AllocLock {
public:
    constexpr AllocLock() = default;
    AllocLock(const AllocLock&) = delete;
    AllocLock& operator=(const AllocLock&) = delete;

    // Returns whether the lock was taken; pass the result to unlock.
    bool lock() noexcept {
        if (__libc_single_threaded)
            return false;
        acquire();
        return true;
    }
    void unlock(bool held) noexcept {
        if (held)
            m_flag.store(false, std::memory_order_release);
    }

private:
    void acquire() noexcept {
        for (unsigned spins = 0;; ++spins) {
            if (!m_flag.exchange(true, std::memory_order_acquire))
                return;
            while (m_flag.load(std::memory_order_relaxed)) {
                // The holder may be inside mmap or munmap: stop burning the core after a short spin.
                if (++spins > 64) {
                    sched_yield();
                } else {
#if defined(__x86_64__) || defined(__i386__)
                    __builtin_ia32_pause();
#endif
                }
            }
        }
    }

    std::atomic<bool> m_flag{false};
};

class AllocGuard {
public:
    explicit AllocGuard(AllocLock& lock) noexcept : m_lock(lock), m_held(lock.lock()) {}
    ~AllocGuard() { m_lock.unlock(m_held); }
    AllocGuard(const AllocGuard&) = delete;
    AllocGuard& operator=(const AllocGuard&) = delete;

private:
    AllocLock& m_lock;
    bool m_held;
};
