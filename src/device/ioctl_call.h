#pragma once
// What every IOCTL handler shares, standard or vendor: the routing entry of an IoctlID and the one
// PASS_THRU_IOCTL exchange, with the ID and IoctlID in front of the payload. Each subsystem offers
// its handlers as a table of routes; the dispatcher of PassThruIoctl is the one place that holds
// both tables.
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <vector>

#include "device/device_call.h"
#include "device/hbxj2534_class.h"

namespace qlq {

// Every handler has this shape; it applies its own scope check (device identifier or connected
// channel), since the dispatcher checks nothing itself.
using IoctlHandler = uint32_t (*)(HBXJ2534Class& device, uint32_t id, uint32_t ioctlId, void* input,
                                  void* output);

struct IoctlRoute {
    uint32_t ioctlId;
    const char* name;  // as the trace names it ("GET_CONFIG", "HBX_IOCTL_GET_DEVICE_INFO")
    IoctlHandler handler;
};

// A subsystem's routes: `count` entries from `routes`, each IoctlID once.
struct IoctlTable {
    const IoctlRoute* routes;
    size_t count;

    template <size_t N>
    static constexpr IoctlTable Of(const IoctlRoute (&table)[N]) {
        return {table, N};
    }
    // The route of an IoctlID, or null when the table has none.
    const IoctlRoute* Find(uint32_t ioctlId) const;
};

// PassThruIoctl over the given tables: writes the call line, hands the call to the route of the first
// table that holds the IoctlID (after the line naming it), and answers an IoctlID that none holds
// with ERR_INVALID_IOCTL_ID and "Unknown IoctlID!". The library's dispatch passes every table; a
// subsystem's tests pass their own.
uint32_t DispatchIoctl(HBXJ2534Class& device, std::initializer_list<IoctlTable> tables, uint32_t id,
                       uint32_t ioctlId, void* input, void* output);

// Sends a whole PASS_THRU_IOCTL request (envelope included) through `call` and returns the response
// when its status is 0 and it holds at least `minimumLength` bytes; otherwise null with the failure
// handled (call.Status()). The handler writes its own Sending line, as it names the IOCTL.
const CommandPacket* IoctlExchange(DeviceCall& call, const uint8_t* request, size_t length,
                                   size_t minimumLength = 4,
                                   uint32_t responseTimeoutMs = kDefaultResponseTimeoutMs);
inline const CommandPacket* IoctlExchange(DeviceCall& call, const std::vector<uint8_t>& request,
                                          size_t minimumLength = 4,
                                          uint32_t responseTimeoutMs = kDefaultResponseTimeoutMs) {
    return IoctlExchange(call, request.data(), request.size(), minimumLength, responseTimeoutMs);
}

// The request envelope: ID and IoctlID, then the payload words, all big-endian, in a buffer that a
// handler goes on appending to (records of the caller's, texts).
std::vector<uint8_t> IoctlRequestBytes(uint32_t id, uint32_t ioctlId,
                                       std::initializer_list<uint32_t> payload = {});

// The same envelope on the stack, for the requests of a few words that most IOCTLs send: asking the
// device allocates nothing. At most kMaxPayloadWords payload words and one byte after them.
class IoctlRequest {
  public:
    static constexpr size_t kMaxPayloadWords = 3;

    template <typename... Words>
    IoctlRequest(uint32_t id, uint32_t ioctlId, Words... payload) {
        static_assert(sizeof...(Words) <= kMaxPayloadWords,
                      "an IoctlRequest holds at most three payload words");
        Append(id);
        Append(ioctlId);
        (Append(static_cast<uint32_t>(payload)), ...);
    }
    void AppendByte(uint8_t byte) { bytes_[size_++] = byte; }
    const CommandPacket* Exchange(DeviceCall& call, size_t minimumLength,
                                  uint32_t responseTimeoutMs = kDefaultResponseTimeoutMs) const {
        return IoctlExchange(call, bytes_, size_, minimumLength, responseTimeoutMs);
    }

  private:
    void Append(uint32_t word);

    uint8_t bytes_[8 + 4 * kMaxPayloadWords + 1] = {};
    size_t size_ = 0;
};

}  // namespace qlq
