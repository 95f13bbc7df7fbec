#pragma once

#include <QList>

#include <cstdint>

// How the plan's records are divided between the workers of a pass.
class BackupSlices
{
public:
    struct Slice {
        std::uint32_t first; // record numbers count the plan's non-empty lines from 1
        std::uint32_t last;  // inclusive
        bool operator==(const Slice &) const = default;
    };

    // n records, threads = THREADS_NO (below 1 taken as 1). No slice for
    // n = 0; compressed: one worker (0, n) takes every record; otherwise
    // min(n, threads) slices of n / threads records (1 when n <= threads),
    // the last one taking what is left.
    static QList<Slice> Divide(std::uint32_t n, int threads, bool compressed);
};
