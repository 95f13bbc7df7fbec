#pragma once

#include <cstdint>
#include <ctime>

// The supervision's clock, replaceable so that the schedule can be tested.
class IClock
{
public:
    virtual ~IClock() = default;
    // Seconds since 1970-01-01 UTC.
    virtual std::int64_t Now() const = 0;
};

class SystemClock : public IClock
{
public:
    std::int64_t Now() const override { return static_cast<std::int64_t>(std::time(nullptr)); }
};
