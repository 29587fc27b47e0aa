#include "device/device_call.h"

#include "device/status_text.h"
#include "foundation/byte_order.h"
#include "qlq432/j2534.h"

namespace qlq {

DeviceCall::Options::Options() : noResponseStatus(ERR_DEVICE_NOT_CONNECTED) {}

uint32_t DeviceCall::Fail(uint32_t status, const std::string& line, const std::string& text) {
    if (!line.empty())
        device_.Log("%s", line.c_str());
    device_.Log("%s() returning %s.", method_, GetStatusName(status));
    SetText(text);
    status_ = status;
    return status;
}

void DeviceCall::SetText(const std::string& text) {
    text_ = text;
    if (!text.empty())
        device_.SetLastErrorText(text);
}

bool DeviceCall::CheckOpen() {
    if (device_.IsOpen())
        return true;
    Fail(ERR_INVALID_DEVICE_ID, "Device is not open!", "Device is not open.");
    return false;
}

bool DeviceCall::CheckDeviceId(uint32_t deviceId) {
    if (deviceId == device_.GetDeviceId())
        return true;
    Fail(ERR_INVALID_DEVICE_ID, "Device ID mismatch!", "Device ID mismatch.");
    return false;
}

bool DeviceCall::CheckChannelId(uint32_t channelId) {
    if (device_.FindChannel(channelId) != nullptr)
        return true;
    Fail(ERR_INVALID_CHANNEL_ID, "Channel is not a connected channel id!",
         "Channel is not a connected channel id.");
    return false;
}

bool DeviceCall::CheckPointer(const void* pointer, const char* name) {
    if (pointer != nullptr)
        return true;
    Fail(ERR_NULL_PARAMETER, Format("%s is NULL!", name), "NULL parameter passed to API.");
    return false;
}

uint32_t DeviceCall::NoResponse() {
    const std::string lost = device_.LinkLostReason();
    if (!lost.empty())
        return Fail(ERR_DEVICE_NOT_CONNECTED, Format("%s() Link lost!", method_), lost);
    return Fail(options_.noResponseStatus, Format("%s() No response!", method_),
                options_.noResponseText ? "No response from device." : "");
}

uint32_t DeviceCall::InvalidResponse() {
    return Fail(ERR_FAILED, Format("%s() Invalid response!", method_), "Invalid response from device.");
}

const CommandPacketView* DeviceCall::SendRequest(uint16_t command, size_t minimumLength) {
    const size_t length = device_.GetRequestSize();
    // A request that no packet can carry would only be retried until it counted as unanswered.
    if (length > kMaxPacketDataLength) {
        Fail(ERR_FAILED,
             Format("%s() Request too large! %u bytes, a packet carries at most %u.", method_,
                    static_cast<unsigned>(length), static_cast<unsigned>(kMaxPacketDataLength)),
             "Request too large for one packet.");
        return nullptr;
    }
    if (options_.sendingLine && device_.Tracing())
        device_.Log("%s() Sending %s command...", method_, GetCommandName(command));
    const CommandPacketView* response =
        device_.SendByteProtocolCommand(command, kPacketSequenced, options_.responseTimeoutMs);
    if (response == nullptr) {
        NoResponse();
        return nullptr;
    }
    if (response->Data.size() < 4) {
        InvalidResponse();
        return nullptr;
    }
    const uint32_t status = ReadBE32(response->Data.data());
    if (status != STATUS_NOERROR) {
        device_.Log("%s() failed with status %d.", method_, static_cast<int>(status));
        device_.Log("%s() returning status %d [%s].", method_, static_cast<int>(status),
                    GetStatusName(status));
        // The device keeps its own description of ERR_FAILED; PassThruGetLastError fetches it.
        const bool withText = options_.deviceErrorText && status != ERR_FAILED;
        SetText(withText ? Format("Device returned error %u.", status) : "");
        status_ = status;
        return nullptr;
    }
    if (response->Data.size() < minimumLength) {
        InvalidResponse();
        return nullptr;
    }
    return response;
}

}  // namespace qlq
