#pragma once
// What every vendor IOCTL handler does the same way: its argument line, its scope check (the
// device itself or a connected channel), one PASS_THRU_IOCTL exchange with the ID and IoctlID in
// front of the payload, and its lines, all beginning with the handler's own name. The application's
// records are byte records of fixed layout (qlq432/j2534_vendor.h), written and read only through
// the little-endian helpers.
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <vector>

#include "device/device_call.h"
#include "device/hbxj2534_class.h"
#include "foundation/format.h"

namespace qlq {

class VendorCall {
  public:
    // Logs "<method>() ChannelID = ... IoctlID = ... pInput = ... pOutput = ...".
    VendorCall(HBXJ2534Class& device, const char* method, uint32_t id, uint32_t ioctlId, const void* input,
               const void* output);

    // Open check, then the device identifier check.
    bool CheckDevice();
    bool CheckOpen() { return call_.CheckOpen(); }
    bool CheckDeviceId() { return call_.CheckDeviceId(id_); }
    // Open check, then the connected-channel check.
    bool CheckChannel();
    bool CheckInput() { return call_.CheckPointer(input_, "pInput"); }
    bool CheckOutput() { return call_.CheckPointer(output_, "pOutput"); }

    // "<method>() Sending PASS_THRU_IOCTL command...".
    void SendingLine();
    // Starts the request in the device's send buffer: the envelope (ID, IoctlID) followed by the
    // payload words, big-endian; the handler may go on appending to it.
    RequestBuilder Request(std::initializer_list<uint32_t> payload = {});
    // Sends the request built since Request() and returns the response when its status is 0 and it
    // holds at least `minimumLength` bytes; otherwise null with the failure handled (Status()).
    const CommandPacketView* Exchange(size_t minimumLength = 4,
                                      uint32_t responseTimeoutMs = kDefaultResponseTimeoutMs);
    // SendingLine and Exchange of the envelope with these payload words.
    const CommandPacketView* Send(std::initializer_list<uint32_t> payload = {}, size_t minimumLength = 4,
                                  uint32_t responseTimeoutMs = kDefaultResponseTimeoutMs);

    // "<method>() Successfully performed IOCTL for IoctlID = 0x%02X!"
    void SuccessLine();
    // One trace line beginning with "<method>() ".
    void Line(const char* format, ...) QLQ_PRINTF(2, 3);

    uint32_t InvalidResponse() { return call_.InvalidResponse(); }
    uint32_t NoResponse() { return call_.NoResponse(); }
    // `line` as it stands, "<method>() returning <STATUS>." and the text.
    uint32_t Fail(uint32_t status, const std::string& line, const std::string& text);
    // The same with the line "<method>() <what>!".
    uint32_t FailNamed(uint32_t status, const char* what, const std::string& text);
    // "<method>() Unsupported struct revision!" with the given text, ERR_FAILED.
    uint32_t UnsupportedRevision(const char* text);
    uint32_t Status() const { return call_.Status(); }

    HBXJ2534Class& Device() { return device_; }
    uint32_t Id() const { return id_; }
    uint32_t IoctlId() const { return ioctlId_; }

  private:
    HBXJ2534Class& device_;
    DeviceCall call_;
    const char* method_;
    uint32_t id_;
    uint32_t ioctlId_;
    const void* input_;
    const void* output_;
};

// Reads a response from a byte position on: big-endian words and zero-terminated texts. Every read
// that would pass the end of the response fails and leaves the reader failed.
class ResponseReader {
  public:
    ResponseReader(ByteView data, size_t position) : data_(data), position_(position) {}
    bool Word(uint32_t& value);
    // Copies a text up to its zero byte into `field` of `capacity` bytes: at most capacity - 1 bytes,
    // the rest of the field left as it is (the records are cleared before they are filled). False
    // when the response ends before the zero byte.
    bool Text(uint8_t* field, size_t capacity);
    size_t Remaining() const { return position_ >= data_.size() ? 0 : data_.size() - position_; }

  private:
    ByteView data_;
    size_t position_;
};

// A zero-terminated text field of a record, as a string (never past the field).
std::string FieldText(const uint8_t* field, size_t capacity);

}  // namespace qlq
