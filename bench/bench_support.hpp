#pragma once
// Small measuring helpers the benchmarks share.
#include <sys/resource.h>

namespace pathlyra::bench {

// Processor time (user and system) of this process (RUSAGE_SELF) or of its reaped children
// (RUSAGE_CHILDREN), in seconds.
inline double cpu_seconds(int who) {
    rusage usage{};
    ::getrusage(who, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

}  // namespace pathlyra::bench
