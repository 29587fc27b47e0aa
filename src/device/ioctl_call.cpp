#include "device/ioctl_call.h"

#include "foundation/byte_order.h"

namespace qlq {

const IoctlRoute* IoctlTable::Find(uint32_t ioctlId) const {
    for (size_t i = 0; i < count; ++i)
        if (routes[i].ioctlId == ioctlId)
            return &routes[i];
    return nullptr;
}

std::vector<uint8_t> IoctlRequestBytes(uint32_t id, uint32_t ioctlId,
                                       std::initializer_list<uint32_t> payload) {
    std::vector<uint8_t> request;
    request.reserve(8 + 4 * payload.size());
    AppendBE32(request, id);
    AppendBE32(request, ioctlId);
    for (uint32_t word : payload) AppendBE32(request, word);
    return request;
}

void IoctlRequest::Append(uint32_t word) {
    WriteBE32(bytes_ + size_, word);
    size_ += 4;
}

const CommandPacket* IoctlExchange(DeviceCall& call, const uint8_t* request, size_t length,
                                   size_t minimumLength, uint32_t responseTimeoutMs) {
    DeviceCall::Options options;
    options.sendingLine = false;
    options.responseTimeoutMs = responseTimeoutMs;
    return call.WithOptions(options).ExchangeBytes(kCmdPassThruIoctl, request, length, minimumLength);
}

}  // namespace qlq
