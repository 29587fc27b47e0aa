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
    bool CheckOpen() { return m_Call.CheckOpen(); }
    bool CheckDeviceId() { return m_Call.CheckDeviceId(m_Id); }
    // Open check, then the connected-channel check.
    bool CheckChannel();
    bool CheckInput() { return m_Call.CheckPointer(m_Input, "pInput"); }
    bool CheckOutput() { return m_Call.CheckPointer(m_Output, "pOutput"); }

    // "<method>() Sending PASS_THRU_IOCTL command...".
    void SendingLine();
    // The envelope (ID, IoctlID) followed by the payload words, big-endian.
    std::vector<uint8_t> Request(std::initializer_list<uint32_t> payload = {}) const;
    // Sends a whole request (envelope included) and returns the response when its status is 0 and it
    // holds at least `minimumLength` bytes; otherwise null with the failure handled (Status()).
    const CommandPacket* Exchange(const std::vector<uint8_t>& request, size_t minimumLength = 4,
                                  uint32_t responseTimeoutMs = kDefaultResponseTimeoutMs);
    // SendingLine and Exchange of the envelope with these payload words.
    const CommandPacket* Send(std::initializer_list<uint32_t> payload = {}, size_t minimumLength = 4,
                              uint32_t responseTimeoutMs = kDefaultResponseTimeoutMs);

    // "<method>() Successfully performed IOCTL for IoctlID = 0x%02X!"
    void SuccessLine();
    // One trace line beginning with "<method>() ".
    void Line(const char* format, ...) QLQ_PRINTF(2, 3);

    uint32_t InvalidResponse() { return m_Call.InvalidResponse(); }
    uint32_t NoResponse() { return m_Call.NoResponse(); }
    // `line` as it stands, "<method>() returning <STATUS>." and the text.
    uint32_t Fail(uint32_t status, const std::string& line, const std::string& text);
    // The same with the line "<method>() <what>!".
    uint32_t FailNamed(uint32_t status, const char* what, const std::string& text);
    // "<method>() Unsupported struct revision!" with the given text, ERR_FAILED.
    uint32_t UnsupportedRevision(const char* text);
    uint32_t Status() const { return m_Call.Status(); }

    HBXJ2534Class& Device() { return m_Device; }
    uint32_t Id() const { return m_Id; }
    uint32_t IoctlId() const { return m_IoctlId; }

  private:
    HBXJ2534Class& m_Device;
    DeviceCall m_Call;
    const char* m_Method;
    uint32_t m_Id;
    uint32_t m_IoctlId;
    const void* m_Input;
    const void* m_Output;
};

// Reads a response from a byte position on: big-endian words and zero-terminated texts. Every read
// that would pass the end of the response fails and leaves the reader failed.
class ResponseReader {
  public:
    ResponseReader(const std::vector<uint8_t>& data, size_t position) : m_Data(data), m_Position(position) {}
    bool Word(uint32_t& value);
    // Copies a text up to its zero byte into `field` of `capacity` bytes: at most capacity - 1 bytes,
    // the rest of the field left as it is (the records are cleared before they are filled). False
    // when the response ends before the zero byte.
    bool Text(uint8_t* field, size_t capacity);
    size_t Remaining() const { return m_Position >= m_Data.size() ? 0 : m_Data.size() - m_Position; }

  private:
    const std::vector<uint8_t>& m_Data;
    size_t m_Position;
};

// A zero-terminated text field of a record, as a string (never past the field).
std::string FieldText(const uint8_t* field, size_t capacity);

}  // namespace qlq
