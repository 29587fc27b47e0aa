#include "device/device_call.h"

#include "device/status_text.h"
#include "foundation/byte_order.h"
#include "qlq432/j2534.h"

namespace qlq {

DeviceCall::Options::Options() : noResponseStatus(ERR_DEVICE_NOT_CONNECTED) {}

uint32_t DeviceCall::Fail(uint32_t status, const std::string& line, const std::string& text) {
    if (!line.empty())
        m_Device.Log("%s", line.c_str());
    m_Device.Log("%s() returning %s.", m_Method, GetStatusName(status));
    SetText(text);
    m_Status = status;
    return status;
}

void DeviceCall::SetText(const std::string& text) {
    m_Text = text;
    if (!text.empty())
        m_Device.SetLastErrorText(text);
}

bool DeviceCall::CheckOpen() {
    if (m_Device.IsOpen())
        return true;
    Fail(ERR_INVALID_DEVICE_ID, "Device is not open!", "Device is not open.");
    return false;
}

bool DeviceCall::CheckDeviceId(uint32_t deviceId) {
    if (deviceId == m_Device.GetDeviceId())
        return true;
    Fail(ERR_INVALID_DEVICE_ID, "Device ID mismatch!", "Device ID mismatch.");
    return false;
}

bool DeviceCall::CheckChannelId(uint32_t channelId) {
    if (m_Device.FindChannel(channelId) != nullptr)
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
    const std::string lost = m_Device.LinkLostReason();
    if (!lost.empty())
        return Fail(ERR_DEVICE_NOT_CONNECTED, Format("%s() Link lost!", m_Method), lost);
    return Fail(m_Options.noResponseStatus, Format("%s() No response!", m_Method),
                m_Options.noResponseText ? "No response from device." : "");
}

uint32_t DeviceCall::InvalidResponse() {
    return Fail(ERR_FAILED, Format("%s() Invalid response!", m_Method), "Invalid response from device.");
}

const CommandPacket* DeviceCall::ExchangeBytes(uint16_t command, const uint8_t* request, size_t length,
                                               size_t minimumLength) {
    // A request that no packet can carry would only be retried until it counted as unanswered.
    if (length > kMaxPacketDataLength) {
        Fail(ERR_FAILED,
             Format("%s() Request too large! %u bytes, a packet carries at most %u.", m_Method,
                    static_cast<unsigned>(length), static_cast<unsigned>(kMaxPacketDataLength)),
             "Request too large for one packet.");
        return nullptr;
    }
    if (m_Options.sendingLine && m_Device.GetTrace().Enabled())
        m_Device.Log("%s() Sending %s command...", m_Method, GetCommandName(command));
    const CommandPacket* response = m_Device.SendByteProtocolCommand(
        command, request, static_cast<uint32_t>(length), kPacketSequenced, m_Options.responseTimeoutMs);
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
        m_Device.Log("%s() failed with status %d.", m_Method, static_cast<int>(status));
        m_Device.Log("%s() returning status %d [%s].", m_Method, static_cast<int>(status),
                     GetStatusName(status));
        // The device keeps its own description of ERR_FAILED; PassThruGetLastError fetches it.
        const bool withText = m_Options.deviceErrorText && status != ERR_FAILED;
        SetText(withText ? Format("Device returned error %u.", status) : "");
        m_Status = status;
        return nullptr;
    }
    if (response->Data.size() < minimumLength) {
        InvalidResponse();
        return nullptr;
    }
    return response;
}

}  // namespace qlq
