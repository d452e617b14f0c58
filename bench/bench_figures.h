// Small helpers the benchmark programs share: the median of a set of timings,
// a 64-bit FNV-1a digest over the bytes of results, and the choice of the
// vector lanes the removal priorities are computed in.
#pragma once

#include <time.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/build/removal_priority_wide.h"

namespace bench_figures {

// The processor time of every thread of the process, in milliseconds.
inline double processCpuMs() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) * 1e-6;
}

// --lanes avx2 or avx512: the lanes the builds are to evaluate their rings
// in (narrower than the processor's widest, to compare them), for the
// engine's BuildTuning; false for another name or lanes the processor lacks.
inline bool lanesNamed(const char* name, RingLanes* lanes) {
    if (std::strcmp(name, "avx2") == 0)
        *lanes = RingLanes::Avx2;
    else if (std::strcmp(name, "avx512") == 0)
        *lanes = RingLanes::Avx512;
    else
        return false;
    return *lanes <= ringLanesAvailable();
}

// The median, the mean of the two middle values for an even count; 0 for none.
inline double median(std::vector<double> v) {
    if (v.empty())
        return 0.0;
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

// FNV-1a over 64 bits.
struct Digest {
    std::uint64_t h = 1469598103934665603ull;
    void bytes(const void* data, std::size_t n) {
        const auto* p = static_cast<const unsigned char*>(data);
        for (std::size_t i = 0; i < n; ++i) {
            h ^= p[i];
            h *= 1099511628211ull;
        }
    }
    template <class T>
    void value(const T& v) {
        bytes(&v, sizeof v);
    }
    // The first count entries of an array, after the count itself.
    template <class A>
    void array(const A& a, std::uint32_t count) {
        value(count);
        if (count)
            bytes(a.data(), sizeof(*a.data()) * count);
    }
    template <class A>
    void array(const A& a) {
        value(a.count());
        if (a.count())
            bytes(a.data(), sizeof(*a.data()) * a.count());
    }
};

}  // namespace bench_figures
