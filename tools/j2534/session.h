#pragma once
// The pieces every command shares: the loaded library, an open device and a connected channel,
// each closed again by its owner, and J2534 failures turned into one error with the status name and
// the library's last-error text.
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/passthru_library.h"
#include "qlq432/j2534.h"

namespace qlq::app {

// A J2534 call that did not return STATUS_NOERROR. what() is
// "<call> returned <STATUS_NAME>: <last-error text>".
class J2534Error : public std::runtime_error {
  public:
    J2534Error(const std::string& call, long status, const std::string& lastError);
    // A whole message, for an error that says more than the call and its text.
    J2534Error(const std::string& message, long status);
    long status() const { return status_; }

  private:
    long status_;
};

// Any other failure of a session (an ECU refusal, a file that cannot be read, a check that failed).
class SessionError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Throws J2534Error for a failed call, with the text PassThruGetLastError gives right after it.
void CheckStatus(const PassThruFunctions& api, const char* call, long status);

// Loads the library at `path`; throws SessionError when it cannot be loaded.
std::unique_ptr<PassThruLibrary> LoadLibrary(const std::string& path,
                                             PassThruIntegers integers = PassThruIntegers::kNative);

class Device {
  public:
    // PassThruOpen of `port` ("" for the default device search).
    Device(const PassThruLibrary& library, const std::string& port);
    ~Device();  // closes a device still open, ignoring the status (the session already failed)
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;

    // PassThruClose; throws on failure. The device is closed afterwards either way.
    void Close();

    const PassThruFunctions& api() const { return api_; }
    unsigned long id() const { return id_; }
    const std::string& port() const { return port_; }

    struct Versions {
        std::string firmware, dll, api;
    };
    Versions ReadVersion();
    // READ_VBATT in millivolts.
    uint32_t ReadBatteryMillivolts();

  private:
    const PassThruFunctions& api_;
    std::string port_;
    unsigned long id_ = 0;
    bool open_ = false;
};

// A message of `protocol` carrying `bytes` (for CAN and ISO 15765 the 4-byte identifier first).
PASSTHRU_MSG MakeMessage(uint32_t protocol, const std::vector<uint8_t>& bytes, uint32_t txFlags = 0);
std::vector<uint8_t> MessageBytes(const PASSTHRU_MSG& msg);

class Channel {
  public:
    Channel(Device& device, uint32_t protocol, uint32_t flags, uint32_t baud);
    ~Channel();  // disconnects a channel still connected, ignoring the status
    Channel(const Channel&) = delete;
    Channel& operator=(const Channel&) = delete;

    void Disconnect();  // throws on failure; disconnected afterwards either way

    uint32_t protocol() const { return protocol_; }
    unsigned long id() const { return id_; }

    // `txFlags` go on all three messages (CAN_29BIT_ID, ISO15765_ADDR_TYPE).
    unsigned long StartFilter(uint32_t type, const std::vector<uint8_t>& mask,
                              const std::vector<uint8_t>& pattern,
                              const std::vector<uint8_t>* flowControl = nullptr, uint32_t txFlags = 0);
    void Write(PASSTHRU_MSG& msg, uint32_t timeoutMs);
    // Writes up to `count` messages in one call; returns how many the device took. Fewer is not a
    // failure here: a time-out of 0 takes what fits the transmit queue (ERR_BUFFER_FULL), another
    // time-out what went out in time (ERR_TIMEOUT).
    size_t WriteSome(PASSTHRU_MSG* msgs, size_t count, uint32_t timeoutMs);
    // Reads up to msgs.size() messages within timeoutMs; returns how many arrived (an empty buffer
    // or a time-out with fewer messages is not a failure here).
    size_t Read(std::vector<PASSTHRU_MSG>& msgs, uint32_t timeoutMs);

    unsigned long StartPeriodic(PASSTHRU_MSG& msg, uint32_t intervalMs);
    void StopPeriodic(unsigned long msgId);

    void SetConfig(uint32_t parameter, uint32_t value);
    // GET_CONFIG of all `parameters` in one call.
    std::vector<uint32_t> GetConfig(const std::vector<uint32_t>& parameters);

  private:
    const PassThruFunctions& api_;
    uint32_t protocol_;
    unsigned long id_ = 0;
    bool connected_ = false;
};

}  // namespace qlq::app
