#include "q4sim/vehicle/can_bus_log.h"

#include <cerrno>
#include <cstring>

namespace qlq::sim {

CanBusLog::CanBusLog(Bus& bus, const Scheduler& scheduler, const std::string& path)
    : bus_(bus), scheduler_(scheduler), file_(std::fopen(path.c_str(), "w")) {
    if (!file_)
        std::fprintf(stderr, "q4sim: cannot create the CAN log %s: %s\n", path.c_str(), std::strerror(errno));
    bus_.Attach(this);
}

CanBusLog::~CanBusLog() {
    bus_.Detach(this);
    if (file_)
        std::fclose(file_);
}

void CanBusLog::OnBusFrame(const BusFrame& frame, const BusNode*) {
    if (!file_ || frame.bytes.size() < 4)
        return;
    const uint64_t now = scheduler_.Now();
    const uint32_t id = (uint32_t(frame.bytes[0]) << 24) | (uint32_t(frame.bytes[1]) << 16) |
                        (uint32_t(frame.bytes[2]) << 8) | frame.bytes[3];
    std::fprintf(file_, frame.extendedId ? "(%llu.%06llu) can0 %08X#" : "(%llu.%06llu) can0 %03X#",
                 static_cast<unsigned long long>(now / 1000000),
                 static_cast<unsigned long long>(now % 1000000), id);
    for (size_t i = 4; i < frame.bytes.size(); ++i) std::fprintf(file_, "%02X", frame.bytes[i]);
    std::fputc('\n', file_);
    std::fflush(file_);
}

}  // namespace qlq::sim
