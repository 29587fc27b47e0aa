#pragma once
// The bits of OVJ2534_DEBUGFLAGS: each switches on one kind of the device's extra dumps beside the
// call lines that every trace has.
#include <cstdint>

namespace qlq {

constexpr uint32_t kTraceDataPorts = 0x10;
constexpr uint32_t kTracePackets = 0x20;
constexpr uint32_t kTraceHostMessagePackets = 0x40;
constexpr uint32_t kTraceReadMessages = 0x100;
constexpr uint32_t kTraceWriteMessages = 0x200;
constexpr uint32_t kTraceFilterMessages = 0x400;
constexpr uint32_t kTracePeriodicMessages = 0x800;
constexpr uint32_t kTraceFastInitResponse = 0x1000;
// A flags value of exactly 1 stands for every dump but the full host-message packets.
constexpr uint32_t kTraceFlagsAll = 0x1F30;

// The flags when none are set; the device instances read it as kTraceFlagsAll.
constexpr uint32_t kTraceFlagsDefault = 1;

// Whether the data ports' transport events and bytes are traced with these flags.
inline bool WantsDataPortTrace(uint32_t flags) {
    return flags == kTraceFlagsDefault || (flags & kTraceDataPorts) != 0;
}

}  // namespace qlq
