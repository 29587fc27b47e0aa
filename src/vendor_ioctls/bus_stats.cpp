// Per-channel bus statistics of the device, the J1850 active break and the protocol waveform
// analysis. The statistics records are a row of 32-bit counters, filled in record order from the
// device's big-endian answer words.
#include <cstring>

#include "foundation/byte_order.h"
#include "qlq432/j2534.h"
#include "qlq432/j2534_vendor.h"
#include "vendor_ioctls/vendor_call.h"
#include "vendor_ioctls/vendor_ioctls.h"

namespace qlq {
namespace {

constexpr const char* kRevisionText = "Unsupported response (struct revision) from device.";

constexpr const char* kVpwFields[] = {
    "StructRevision",
    "PendingRxCount",
    "PendingTxCount",
    "RxBufferOverflowCount",
    "TxBufferOverflowCount",
    "numJ1850MessagesReceivedTotal",
    "numJ1850MessagesTransmittedTotal",
    "numJ1850MessagesBadCRC",
    "rxBufferHighWaterMark",
    "txBufferHighWaterMark",
    "numTimesBreakDetected",
    "numTimesLostArbitration",
    "numTimesLostArbitrationDuringEOD",
    "numTimesTooManyBytesReceived",
    "numTimesShortSOFReceived",
    "numTimesLongSOFReceived",
    "numTimesPulseTooShort",
    "numTimesPulseTooLong",
    "numTimesShortDataReceived",
    "numTimesEmptyDataReceived",
    "numTimesBusActiveEODReceived",
    "numTimesShortEODReceived",
    "numTimesIFRReceived",
    "numTimesShortNBReceived",
    "numTimesLongNBReceived",
    "numFiltersUsed",
    "numMessagesRejectedByFilter",
    "numHardwareVoltageFaults",  // revision 2 only
};

constexpr const char* kPwmFields[] = {
    "StructRevision",
    "PendingRxCount",
    "PendingTxCount",
    "RxBufferOverflowCount",
    "TxBufferOverflowCount",
    "numJ1850MessagesReceivedTotal",
    "numJ1850MessagesTransmittedTotal",
    "numJ1850SuccessfulTransmitsWithoutIFR",
    "numJ1850MessagesBadCRC",
    "rxBufferHighWaterMark",
    "txBufferHighWaterMark",
    "numTimesRxInputCaptureBufferOverflowOccurred",
    "numTimesBreakDetected",
    "numTimesLostArbitration",
    "numTimesLostArbitrationDuringEOD",
    "numTimesTooManyBytesReceived",
    "numTimesShortSOFReceived",
    "numTimesLongActiveSOFReceived",
    "numTimesLongPassiveSOFReceived",
    "numTimesPulseTooShort",
    "numTimesPulseTooLong",
    "numTimesBitTimeExceeded",
    "numTimesShortDataReceived",
    "numTimesEmptyDataReceived",
    "numTimesEODTooShort",
    "numTimesEOFTooShort",
    "numTimesSOFTooSoon",
    "numTimesIFRReceived",
    "numFiltersUsed",
    "numMessagesRejectedByFilter",
    "numHardwareVoltageFaults",
};

constexpr const char* kCanFields[] = {
    "RXCount",
    "TXCount",
    "rxBufferOverflowCount",
    "txBufferOverflowCount",
    "numCANMessagesReceivedTotal",
    "numCANMessagesTransmittedTotal",
    "rxBufferHighWaterMark",
    "txBufferHighWaterMark",
    "numFiltersUsed",
};

template <size_t N>
constexpr uint32_t CountOf(const char* const (&)[N]) {
    return N;
}

// Copies `words` answer words (from byte 4) into the record and logs one line per field.
void FillCounters(VendorCall& call, ByteView data, uint8_t* record, const char* const* names,
                  uint32_t words) {
    for (uint32_t i = 0; i < words; ++i) WriteLE32(record + 4 * i, ReadBE32(data.data() + 4 + 4 * i));
    call.SuccessLine();
    for (uint32_t i = 0; i < words; ++i) call.Line("%s = %u", names[i], ReadLE32(record + 4 * i));
}

// Statistics whose answer begins with its revision: `wordsOfRevision` gives the counter count of a
// revision the handler knows, 0 for any other.
uint32_t RevisionStats(VendorCall& call, void* output, size_t recordSize, const char* const* names,
                       uint32_t (*wordsOfRevision)(uint32_t)) {
    if (!call.CheckChannel() || !call.CheckOutput())
        return call.Status();
    const CommandPacketView* response = call.Send({}, 8);
    if (response == nullptr)
        return call.Status();
    const ByteView data = response->Data;
    uint8_t* record = static_cast<uint8_t*>(output);
    std::memset(record, 0, recordSize);
    const uint32_t revision = ReadBE32(data.data() + 4);
    WriteLE32(record, revision);
    const uint32_t words = wordsOfRevision(revision);
    if (words == 0)
        return call.UnsupportedRevision(kRevisionText);
    if (data.size() < 4 + 4 * static_cast<size_t>(words))
        return call.InvalidResponse();
    FillCounters(call, data, record, names, words);
    return STATUS_NOERROR;
}

uint32_t VpwWords(uint32_t revision) {
    const uint32_t all = CountOf(kVpwFields);
    return revision == 1 ? all - 1 : revision == 2 ? all : 0;
}

uint32_t PwmWords(uint32_t revision) {
    return revision == 1 ? CountOf(kPwmFields) : 0;
}

}  // namespace

uint32_t PassThruIoctl_HBX_GetJ1850VpwStats(HBXJ2534Class& device, uint32_t id, uint32_t ioctlId, void* input,
                                            void* output) {
    VendorCall call(device, "PassThruIoctl_HBX_GetJ1850VpwStats", id, ioctlId, input, output);
    return RevisionStats(call, output, sizeof(HBX_J1850_VPW_STATS), kVpwFields, VpwWords);
}

uint32_t PassThruIoctl_HBX_GetJ1850PwmStats(HBXJ2534Class& device, uint32_t id, uint32_t ioctlId, void* input,
                                            void* output) {
    VendorCall call(device, "PassThruIoctl_HBX_GetJ1850PwmStats", id, ioctlId, input, output);
    return RevisionStats(call, output, sizeof(HBX_J1850_PWM_STATS), kPwmFields, PwmWords);
}

uint32_t PassThruIoctl_HBX_GetCANStats(HBXJ2534Class& device, uint32_t id, uint32_t ioctlId, void* input,
                                       void* output) {
    VendorCall call(device, "PassThruIoctl_HBX_GetCANStats", id, ioctlId, input, output);
    if (!call.CheckChannel() || !call.CheckOutput())
        return call.Status();
    const CommandPacketView* response = call.Send({}, 4 + 4 * CountOf(kCanFields));
    if (response == nullptr)
        return call.Status();
    uint8_t* record = static_cast<uint8_t*>(output);
    std::memset(record, 0, sizeof(HBX_CAN_STATS));
    FillCounters(call, response->Data, record, kCanFields, CountOf(kCanFields));
    return STATUS_NOERROR;
}

uint32_t PassThruIoctl_HBX_GenerateJ1850ActiveBreak(HBXJ2534Class& device, uint32_t id, uint32_t ioctlId,
                                                    void* input, void* output) {
    VendorCall call(device, "PassThruIoctl_HBX_GenerateJ1850ActiveBreak", id, ioctlId, input, output);
    if (!call.CheckChannel() || !call.CheckInput())
        return call.Status();
    if (call.Send({ReadLE32(static_cast<const uint8_t*>(input))}) == nullptr)
        return call.Status();
    call.SuccessLine();
    return STATUS_NOERROR;
}

uint32_t PassThruIoctl_OV_EnableProtocolWaveformAnalysis(HBXJ2534Class& device, uint32_t id, uint32_t ioctlId,
                                                         void* input, void* output) {
    VendorCall call(device, "PassThruIoctl_OV_EnableProtocolWaveformAnalysis", id, ioctlId, input, output);
    if (!call.CheckChannel() || !call.CheckInput())
        return call.Status();
    const uint32_t enable = ReadLE32(static_cast<const uint8_t*>(input));
    const CommandPacketView* response = call.Send({enable});
    if (response == nullptr)
        return call.Status();
    // Switching off, or a caller that does not want the accuracy: the record is not touched.
    if (output == nullptr || enable == 0) {
        call.SuccessLine();
        return STATUS_NOERROR;
    }
    const ByteView data = response->Data;
    if (data.size() < 8)
        return call.InvalidResponse();
    uint8_t* record = static_cast<uint8_t*>(output);
    std::memset(record, 0, sizeof(OV_WAVEFORM_ANALYSIS_INFO));
    const uint32_t revision = ReadBE32(data.data() + 4);
    WriteLE32(record + offsetof(OV_WAVEFORM_ANALYSIS_INFO, StructRevision), revision);
    if (revision != 1)
        return call.UnsupportedRevision(kRevisionText);
    if (data.size() < 12)
        return call.InvalidResponse();
    const uint32_t accuracy = ReadBE32(data.data() + 8);
    WriteLE32(record + offsetof(OV_WAVEFORM_ANALYSIS_INFO, NanoSecondAccuracy), accuracy);
    call.SuccessLine();
    call.Line("StructRevision = %u", revision);
    call.Line("NanoSecondAccuracy = %u", accuracy);
    return STATUS_NOERROR;
}

}  // namespace qlq
