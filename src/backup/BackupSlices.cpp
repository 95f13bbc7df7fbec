/*
 * Splits the plan's record numbers into contiguous, inclusive ranges, one per worker. Compressed
 * mode uses a single range.
 */
#include "backup/BackupSlices.h"

QList<BackupSlices::Slice> BackupSlices::Divide(std::uint32_t n, int threads, bool compressed)
{
    QList<Slice> slices;
    if (n == 0)
        return slices;
    if (compressed) {
        // The range starts at 0, but record numbers start at 1, so this range covers every record.
        slices.append({0, n});
        return slices;
    }
    const std::uint32_t t = threads < 1 ? 1u : static_cast<std::uint32_t>(threads);
    const std::uint32_t workers = n > t ? t : n;
    const std::uint32_t each = n > t ? n / t : 1;
    for (std::uint32_t k = 0; k < workers; ++k)
        slices.append({1 + k * each, k + 1 == workers ? n : (k + 1) * each});
    return slices;
}
