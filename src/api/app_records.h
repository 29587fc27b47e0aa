#pragma once
// The application's records (QLQ_ULONG fields: `unsigned long` of the platform in libqlq432.so,
// 32 bits on Windows and in libqlq432u32.so) and the library's 32-bit forms. Every value that comes in is
// checked to fit in 32 bits before it is used; a value that does not fit is refused, never cut short.
#include <cstddef>
#include <cstdint>

#include "device/passthru_msg.h"
#include "device/passthru_msg_records.h"
#include "j2534/ioctl_records.h"
#include "qlq432/j2534.h"

// The boundary is compiled once for each width of the application's integers, QLQ_J2534_INT32
// choosing the 32-bit one; each width's code has names of its own, so the two never mix.
#if defined(QLQ_J2534_INT32)
#define QLQ_APPLICATION_WIDTH int32_integers
#else
#define QLQ_APPLICATION_WIDTH native_integers
#endif

namespace qlq {
inline namespace QLQ_APPLICATION_WIDTH {

inline bool FitsIn32(QLQ_ULONG value) {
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
// The application's record, for the arrays that a write reads and a read writes in place. Every
// 32-bit value fits its field in either width of QLQ_ULONG.
inline constexpr PassThruMsgLayout kApplicationMessageLayout = {sizeof(PASSTHRU_MSG), sizeof(QLQ_ULONG),
                                                                offsetof(PASSTHRU_MSG, Data)};

}  // namespace QLQ_APPLICATION_WIDTH
}  // namespace qlq
