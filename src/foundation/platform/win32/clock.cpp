#include "foundation/platform/clock.h"

#include <windows.h>

namespace qlq::platform {

namespace {

// File time (100 ns since 1601-01-01) of 1970-01-01 00:00:00.
constexpr uint64_t kUnixEpochFileTime = 116444736000000000ULL;

uint64_t ToUnixMs(const SYSTEMTIME& time) {
    FILETIME fileTime{};
    if (!SystemTimeToFileTime(&time, &fileTime))
        return 0;
    const uint64_t ticks = (uint64_t(fileTime.dwHighDateTime) << 32) | fileTime.dwLowDateTime;
    return ticks < kUnixEpochFileTime ? 0 : (ticks - kUnixEpochFileTime) / 10000;
}

}  // namespace

uint64_t LocalWallClockMs() {
    SYSTEMTIME time{};
    GetLocalTime(&time);
    return ToUnixMs(time);
}

uint64_t UtcWallClockMs() {
    SYSTEMTIME time{};
    GetSystemTime(&time);
    return ToUnixMs(time);
}

uint64_t MonotonicMs() {
    return GetTickCount64();
}

void SleepFor(uint32_t ms) {
    ::Sleep(ms);
}

}  // namespace qlq::platform
