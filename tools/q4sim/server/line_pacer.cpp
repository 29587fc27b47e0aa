#include "q4sim/server/line_pacer.h"

#include <algorithm>
#include <limits>

namespace qlq::sim {

namespace {
constexpr uint64_t kBitsPerByte = 10;
constexpr uint64_t kNsPerSecond = 1000000000;
}  // namespace

LinePacer::LinePacer(uint32_t baud) : byteNs_(kBitsPerByte * kNsPerSecond / std::max<uint32_t>(baud, 1)) {}

void LinePacer::Push(const uint8_t* bytes, size_t size, uint64_t nowUs) {
    uint64_t at = std::max(lineFreeNs_, nowUs * 1000);
    for (size_t i = 0; i < size; ++i) {
        at += byteNs_;
        bytes_.push_back(bytes[i]);
        dueNs_.push_back(at);
    }
    lineFreeNs_ = at;
}

void LinePacer::TakeDue(uint64_t nowUs, std::vector<uint8_t>& out) {
    const uint64_t nowNs = nowUs * 1000;
    while (!dueNs_.empty() && dueNs_.front() <= nowNs) {
        out.push_back(bytes_.front());
        bytes_.pop_front();
        dueNs_.pop_front();
    }
}

uint64_t LinePacer::NextDueUs() const {
    return dueNs_.empty() ? std::numeric_limits<uint64_t>::max() : (dueNs_.front() + 999) / 1000;
}

}  // namespace qlq::sim
