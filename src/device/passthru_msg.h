#pragma once
// The library's own form of the J2534 message record: every field is the 32-bit value the device
// and the wire use. The exports convert the application's record (whose fields are `unsigned long`,
// 64-bit on LP64 Linux) to and from this form at the boundary.
#include <cstdint>

namespace qlq {

constexpr uint32_t kPassThruMsgDataSize = 4128;

struct PassThruMsg {
    uint32_t ProtocolID = 0;
    uint32_t RxStatus = 0;
    uint32_t TxFlags = 0;
    uint32_t Timestamp = 0;
    uint32_t DataSize = 0;
    uint32_t ExtraDataIndex = 0;
    uint8_t Data[kPassThruMsgDataSize] = {};
};

}  // namespace qlq
