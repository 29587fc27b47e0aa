#pragma once
// The standard configuration parameters of one channel: which exist for its protocol, their
// defaults and the values the device accepts.
#include <cstdint>
#include <map>

namespace qlq::sim {

class ConfigParams {
  public:
    ConfigParams(uint32_t protocolId, uint32_t baudRate);

    // STATUS_NOERROR, ERR_NOT_SUPPORTED (no such parameter for this protocol) or, for Set,
    // ERR_INVALID_IOCTL_VALUE (a value out of range).
    uint32_t Get(uint32_t parameter, uint32_t& value) const;
    uint32_t Set(uint32_t parameter, uint32_t value);
    uint32_t Value(uint32_t parameter) const;  // 0 for a parameter the protocol lacks

  private:
    uint32_t protocol_;
    std::map<uint32_t, uint32_t> values_;
};

}  // namespace qlq::sim
