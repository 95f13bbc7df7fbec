#pragma once

#include <cmath>
#include <cstdint>

// The position of a page's progress bar (0 to 100): done / total in percent,
// halves rounded away from zero, and at least 1 so that a started run never
// shows an empty bar (a total of 0 too).
inline int ProgressPosition(std::uint64_t done, std::uint64_t total)
{
    if (total == 0)
        return 1;
    const double percent =
        std::round(100.0 * static_cast<double>(done) / static_cast<double>(total));
    if (percent < 1)
        return 1;
    return percent > 100 ? 100 : static_cast<int>(percent);
}
