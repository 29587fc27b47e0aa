#pragma once
// The shape every device method shares: its checks with their trace lines, statuses and last-error
// texts, and the exchange with the device mapped onto a J2534 status. A method writes its own
// argument line, runs the checks it needs, sends its request through Exchange and reads its own
// response fields; each failing step has already logged, set the text and chosen the status, which
// the method returns with Status().
//
//   uint32_t HBXJ2534Class::PassThruDisconnect(uint32_t channelId) {
//       Log("PassThruDisconnect() ChannelID = 0x%08x", channelId);
//       DeviceCall call(*this, "PassThruDisconnect");
//       if (!call.CheckOpen() || !call.CheckChannelId(channelId)) return call.Status();
//       call.Request().Word(channelId);
//       if (!call.SendRequest(kCmdPassThruDisconnect)) return call.Status();
//       Log("PassThruDisconnect() ...");
//       return STATUS_NOERROR;
//   }
#include <cstdint>
#include <string>
#include <vector>

#include "device/hbxj2534_class.h"

namespace qlq {

class DeviceCall {
  public:
    // The method's name without parentheses ("PassThruConnect"); it begins every line it writes.
    DeviceCall(HBXJ2534Class& device, const char* method) : device_(device), method_(method) {}

    // Variations of the exchange that a few calls need.
    struct Options {
        uint32_t responseTimeoutMs = kDefaultResponseTimeoutMs;
        uint32_t noResponseStatus;    // ERR_DEVICE_NOT_CONNECTED unless set
        bool noResponseText = true;   // "No response from device."
        bool deviceErrorText = true;  // "Device returned error %u." for a status other than ERR_FAILED
        bool sendingLine = true;      // "<method>() Sending <COMMAND> command..."
        Options();
    };
    DeviceCall& WithOptions(const Options& options) {
        options_ = options;
        return *this;
    }

    // "Device is not open!" / ERR_INVALID_DEVICE_ID / "Device is not open."
    bool CheckOpen();
    // "Device ID mismatch!" / ERR_INVALID_DEVICE_ID / "Device ID mismatch."
    bool CheckDeviceId(uint32_t deviceId);
    // "Channel is not a connected channel id!" / ERR_INVALID_CHANNEL_ID
    bool CheckChannelId(uint32_t channelId);
    // "<name> is NULL!" / ERR_NULL_PARAMETER / "NULL parameter passed to API."
    bool CheckPointer(const void* pointer, const char* name);

    // Starts the call's request in the device's send buffer (see HBXJ2534Class::BeginRequest).
    RequestBuilder Request() { return device_.BeginRequest(); }
    // Sends the request built since Request() as a sequenced request and returns the response when
    // the device answered with at least `minimumLength` data bytes (never fewer than the 4-byte
    // status) and status 0. Otherwise null, with the failure logged, the text set and Status()
    // chosen: a request too large for one packet (ERR_FAILED / "Request too large for one packet.",
    // nothing sent), no response, a response too short ("Invalid response!"), or the device's own
    // status.
    const CommandPacketView* SendRequest(uint16_t command, size_t minimumLength = 4);
    // The same for a request whose body is given whole.
    const CommandPacketView* Exchange(uint16_t command, const std::vector<uint8_t>& request,
                                      size_t minimumLength = 4) {
        Request().Bytes(request.data(), request.size());
        return SendRequest(command, minimumLength);
    }
    // Ends a call whose request got no response: when the link is lost, ERR_DEVICE_NOT_CONNECTED with
    // the reason as the text; otherwise "<method>() No response!" with the options' status and text.
    uint32_t NoResponse();
    // Ends the call with "Invalid response!" / ERR_FAILED / "Invalid response from device." (a response
    // too short for the method's own fields).
    uint32_t InvalidResponse();
    // Ends the call with a line of its own, then "<method>() returning <STATUS>." and a text (none
    // when empty).
    uint32_t Fail(uint32_t status, const std::string& line, const std::string& text);

    // The status chosen by the last failing step.
    uint32_t Status() const { return status_; }
    // The last-error text the last failing step set; "" when it set none.
    const std::string& Text() const { return text_; }

  private:
    void SetText(const std::string& text);

    HBXJ2534Class& device_;
    const char* method_;
    Options options_;
    uint32_t status_ = 0;
    std::string text_;
};

}  // namespace qlq
