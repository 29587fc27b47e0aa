#pragma once
// The application's records (`unsigned long` fields: 32 bits on Windows, 64 on LP64 Linux) and the
// library's 32-bit forms. Every value that comes in is checked to fit in 32 bits before it is used;
// a value that does not fit is refused, never cut short.
#include <cstdint>

#include "device/passthru_msg.h"
#include "device/passthru_msg_sink.h"
#include "device/passthru_msg_view.h"
#include "j2534/ioctl_records.h"
#include "qlq432/j2534.h"

namespace qlq {

inline bool FitsIn32(unsigned long value) {
    return (static_cast<uint64_t>(value) >> 32) == 0;
}

// False when a field of the application's message does not fit in 32 bits.
bool MessageFromApplication(const PASSTHRU_MSG& in, PassThruMsg& out);
// True when every field of `message` fits its 32-bit value. Inline: a write checks every record.
inline bool MessageFitsIn32(const PASSTHRU_MSG& message) {
    return FitsIn32(message.ProtocolID | message.RxStatus | message.TxFlags | message.Timestamp |
                    message.DataSize | message.ExtraDataIndex);
}
// The application's records read in place; their fields fit (checked with MessageFitsIn32 before).
PassThruMsgArray ApplicationMessages(const PASSTHRU_MSG* records);
// One application record viewed in place (its fields cut to 32 bits), for the read's dumps.
PassThruMsgView ViewApplicationMessage(const void* record);
void MessageToApplication(const PassThruMsg& in, PASSTHRU_MSG& out);
// The application's record, for a PassThruMsgSinkArray that a read writes in place. Every 32-bit
// value fits its field in either width of `unsigned long`.
extern const PassThruMsgLayout kApplicationMessageLayout;

}  // namespace qlq
