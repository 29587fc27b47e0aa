#pragma once
// PDataPort: the byte pipe between a device instance and its device. Framing, CRC and retries live
// above it; a port only moves bytes. A port is used by one thread at a time (its device instance's
// caller holds the device's slot lock), so no operation here locks unless a transport says so.
#include <cstdint>
#include <string>

#include "foundation/trace_sink.h"

namespace qlq {

// Creation flags.
constexpr uint32_t DATAPORT_NO_ASYNC_IO = 0x1;              // overlapped I/O off; honoured by serial ports
constexpr uint32_t DATAPORT_ANDROID_BLUETOOTH_ALIAS = 0x2;  // factory: accept "androidbluetooth://"

// Port type codes returned by GetPortType (4, 5, 7 and 9 are not used).
constexpr int32_t DATAPORT_TYPE_SERIAL = 1;
constexpr int32_t DATAPORT_TYPE_TCP = 2;
constexpr int32_t DATAPORT_TYPE_UDP = 3;
constexpr int32_t DATAPORT_TYPE_BLUETOOTH = 6;
constexpr int32_t DATAPORT_TYPE_USB_HID = 8;
constexpr int32_t DATAPORT_TYPE_WINUSB = 10;

// Installs (or, with a null callback, removes) the process-wide sink of every data port's trace
// lines. May be called from any thread while ports of other threads are tracing: callback and
// context are installed together, and a port never sees one without the other.
void SetDataPortLogCallback(PTraceCallback callback, void* context);

// The sink as installed now (a copy of callback and context together; both null when data port
// tracing is off).
PTraceSink GetDataPortLog();

class PDataPort {
  public:
    // Writes "WARNING: Asynchronous data port I/O has been disabled!" to the data port log when
    // flags contain DATAPORT_NO_ASYNC_IO.
    explicit PDataPort(uint32_t flags);
    // Every concrete destructor closes its connection first.
    virtual ~PDataPort() = default;
    PDataPort(const PDataPort&) = delete;
    PDataPort& operator=(const PDataPort&) = delete;

    uint32_t GetFlags() const { return flags_; }

    // Port type code of the class (DATAPORT_TYPE_*). Does not block.
    virtual int32_t GetPortType() const = 0;
    // Short name that prefixes the port's trace lines ("TCP", "UDP", "COM3", ...). Does not block.
    virtual std::string GetPortName() const = 0;
    // Fills `identifier` with the identifier of the open connection, built from what was actually
    // opened (CreateDataPort accepts it back), and returns it.
    virtual std::string& GetIdentifier(std::string& identifier) const = 0;

    // Waits up to timeoutMs for one byte; true only when one byte arrived into *byte. By default a
    // Read of one byte; a transport with a cheaper single-byte path overrides it.
    virtual bool ReadByte(uint8_t* byte, uint32_t timeoutMs) {
        uint32_t received = 0;
        return Read(byte, 1, &received, timeoutMs) && received == 1;
    }
    // Sends one byte; true only when it was handed to the transport. By default a Write of one byte.
    virtual bool WriteByte(uint8_t byte) { return Write(&byte, 1); }
    // Blocks up to timeoutMs for input and delivers between 1 and capacity bytes into buffer, with the
    // number in *received. False when nothing arrived in time or the transport failed; *received is
    // valid only when the result is true. A link that is gone (see LinkLost) is a failure.
    virtual bool Read(uint8_t* buffer, uint32_t capacity, uint32_t* received, uint32_t timeoutMs) = 0;
    // Hands all `length` bytes to the transport; true only when every byte was taken. Blocks until then.
    virtual bool Write(const uint8_t* buffer, uint32_t length) = 0;
    // Discards input that has arrived and not been read (may wait a few tens of ms for stragglers).
    // Callers do not rely on the result.
    virtual bool Flush() = 0;
    // Releases the connection; the object stays reusable. Closing a closed port does nothing.
    virtual void ClosePort() = 0;

    // True once the transport has seen the link end for good: the peer closed the connection, the
    // device was unplugged, the line hung up. Every later Read and Write fails at once; only a new
    // open (a new port object, or ClosePort and open again) clears it. Does not block.
    bool LinkLost() const { return !linkLostReason_.empty(); }
    // Why the link was lost, as a sentence for the application's last-error text ("The device
    // closed the connection."); empty while the link is up.
    const std::string& LinkLostReason() const { return linkLostReason_; }

    // Read / Write / Flush with the trace: a successful read is dumped with "RECV", a successful
    // write with "SENT", and a flush is announced, all to the data port log when one is installed.
    // Without a sink they behave exactly like Read, Write and Flush.
    bool ReadAndTrace(uint8_t* buffer, uint32_t capacity, uint32_t* received, uint32_t timeoutMs);
    bool WriteAndTrace(const uint8_t* buffer, uint32_t length);
    bool FlushAndTrace();

  protected:
    // Transports call this when the operating system reports that the link is gone; the first
    // reason is kept. ClearLinkLost is for a port object that opens again.
    void MarkLinkLost(const char* reason) {
        if (linkLostReason_.empty())
            linkLostReason_ = reason;
    }
    void ClearLinkLost() { linkLostReason_.clear(); }

  private:
    uint32_t flags_;
    std::string linkLostReason_;
};

}  // namespace qlq
