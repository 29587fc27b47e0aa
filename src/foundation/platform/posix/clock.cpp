/*
 * Reads the system's real-time and monotonic clocks as whole milliseconds through one shared
 * conversion, and sleeps with a resumable wait. No state is kept between calls.
 */
#include "foundation/platform/clock.h"

#include <sched.h>
#include <time.h>

#include <cerrno>

namespace qlq::platform {

namespace {

uint64_t ToMs(const timespec& ts) {
    return static_cast<uint64_t>(ts.tv_sec) * 1000 + static_cast<uint64_t>(ts.tv_nsec) / 1000000;
}

}  // namespace

uint64_t UtcWallClockMs() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return ToMs(ts);
}

uint64_t LocalWallClockMs() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    tm local{};
    time_t seconds = ts.tv_sec;
    if (!localtime_r(&seconds, &local))
        return ToMs(ts);
    // tm_gmtoff is the zone's offset east of UTC in seconds, so 7200 adds 7,200,000 ms; west of
    // UTC it is negative, hence the signed sum.
    return static_cast<uint64_t>(static_cast<int64_t>(ToMs(ts)) +
                                 static_cast<int64_t>(local.tm_gmtoff) * 1000);
}

uint64_t MonotonicMs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ToMs(ts);
}

void SleepFor(uint32_t ms) {
    if (ms == 0) {
        sched_yield();
        return;
    }
    timespec left{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000};
    // A signal ends nanosleep early and leaves the unslept time in left, so the loop waits only
    // for that remainder.
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

}  // namespace qlq::platform
