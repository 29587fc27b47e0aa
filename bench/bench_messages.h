#pragma once
// The messages the write and read benchmarks send, and the request bytes a client sends for them;
// portable, so that the Linux benchmarks and the Windows one under Wine use the same.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "device/passthru_msg.h"
#include "qlq432/j2534.h"

namespace qlq {

// `count` 8-byte CAN frames on identifier 0x123 with a running counter in the data.
std::vector<PassThruMsg> CanFrames(uint32_t count);
// The same frames as the application's records, built directly (no internal records on the way, so
// that a peak-memory figure holds only what the application itself would).
std::vector<PASSTHRU_MSG> CanRecords(uint32_t count);

// The PASS_THRU_WRITE_MSGS request data the library sends for `frames` at protocol revision 4 with
// Timeout 0: flatten type 7, as many messages per request as fit into 5020 bytes.
std::vector<std::vector<uint8_t>> WriteRequests(uint32_t channelId, const std::vector<PassThruMsg>& frames);

// The same requests built the way a lean client of its own would, straight from the application's
// records (type 7 written by hand, no stream, no intermediate record), into `requests`, whose
// buffers are reused from call to call. Used inside timed loops; checked equal to WriteRequests.
void FlattenWriteRequests(uint32_t channelId, const PASSTHRU_MSG* records, size_t count,
                          std::vector<std::vector<uint8_t>>& requests);

}  // namespace qlq
