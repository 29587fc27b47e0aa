#pragma once
// HBXJ2534Class: one device, open or closed. A device is the data port to one Quillon Q4 and the
// byte protocol spoken over it; it offers its lifecycle (open, close, last error), the exchange of
// one request for its response, the connected channels, the trace sink and the last-error text. That
// is all the operations above it use: the twelve J2534 operations (j2534/j2534_operations.h), the
// standard and vendor IOCTL handlers (j2534/, vendor_ioctls/) and the IOCTL dispatch (api/) are free
// functions on a device, so adding one never edits this class. Everything here is defined in
// src/device/.
//
// Threads: an instance is used by one thread at a time (the front end holds the device's slot lock
// for the whole of every call), so its members need no lock; the trace sink is the one exception
// (see SetTraceCallback). The instance starts no threads.
//
// Every method that the front end calls returns a J2534 status (uint32_t) and, on failure, leaves a
// last-error text; every trace line goes through Log.
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "dataport/data_port.h"
#include "device/device_clock.h"
#include "device/packet.h"
#include "device/passthru_msg.h"
#include "device/request_builder.h"
#include "foundation/format.h"
#include "foundation/pfile.h"
#include "foundation/platform/shared_memory.h"
#include "foundation/recursive_lock.h"
#include "foundation/trace_flags.h"
#include "foundation/trace_sink.h"

namespace qlq {

class DeviceCall;
struct PacketJudgement;
struct PendingStatus;

// Packet types of SendByteProtocolCommand.
constexpr uint32_t kPacketSequenced = 0;
constexpr uint32_t kPacketUnsequenced = 1;

// Response time-out of most commands.
constexpr uint32_t kDefaultResponseTimeoutMs = 500;

// The most messages one read hands back, whatever count the application asks for: more than a
// response of the largest packet can carry (its messages take 4 bytes each at the least), so the
// caller's records never need to be more than this.
constexpr uint32_t kMaxMessagesPerRead = 16384;

// The device type target that the exported PassThruOpen asks for (Quillon Q4).
constexpr uint32_t kTargetQuillonQ4 = 0x00003001;

// One connected channel, as the device named it.
struct ChannelRecord {
    uint32_t channelId = 0;
    uint32_t protocolId = 0;
    uint32_t flags = 0;
};

// What a successful discovery learnt about the device (published in shared memory).
struct DiscoveredDeviceInfo {
    std::string dataPortIdentifier;  // J2534 form ("com://COM3", "tcp://10.0.0.5:1302", ...)
    uint32_t protocolRevision = 0;
    uint32_t commTypes = 0;
    uint32_t deviceType = 0;
    std::string model;  // Latin-1 widened, as UTF-8
    std::string serial;
    std::string product;
    uint32_t word1 = 1;
    uint32_t word2 = 1;
};

// What an instance uses from the outside world; tests replace pieces of it. Every member left empty
// means the real thing.
struct DeviceEnvironment {
    DeviceClock* clock = nullptr;  // not owned; must outlive the instance
    // Creates and opens a data port from a transport identifier (CreateDataPort).
    std::function<std::unique_ptr<PDataPort>(const std::string& identifier, uint32_t flags)> createDataPort;
    // The WinUSB identifiers present now, in enumeration order (empty where WinUSB is not available).
    std::function<std::vector<std::string>()> listWinUsbDataPorts;
};

class HBXJ2534Class {
  public:
    explicit HBXJ2534Class(DeviceEnvironment environment = {});
    // Reset, which closes the data port without telling the device.
    virtual ~HBXJ2534Class();
    HBXJ2534Class(const HBXJ2534Class&) = delete;
    HBXJ2534Class& operator=(const HBXJ2534Class&) = delete;

    // ---- Lifecycle and last error (src/device/) ----

    // Opens the data port named by `dataPort` (empty: search the default ports), discovers and
    // synchronises the device, checks its type against `targetDeviceType`, reads its information,
    // pings it and opens its J2534 side. *deviceId receives the device's own identifier.
    uint32_t PassThruOpen(const std::string& dataPort, uint32_t targetDeviceType, uint32_t openFlags,
                          uint32_t* deviceId);
    // Closes the device's J2534 side; the instance is closed (Reset) whatever the status.
    uint32_t PassThruClose(uint32_t deviceId);
    // Fills the caller's 80-byte buffer with the last description: the instance's own text or, when
    // there is none, the device's (asked for with PASS_THRU_GET_LAST_ERROR).
    uint32_t PassThruGetLastError(char* errorDescription);

    // Installs the trace sink (flags 1 is stored as kTraceFlagsAll); a null callback removes it and
    // clears user value and flags. Unlike the rest of the instance, the sink may be switched by
    // another thread while a call is running (tracing starts and stops with other devices' opens
    // and closes), so it is always written and read whole.
    void SetTraceCallback(PTraceCallback callback, void* user, uint32_t flags);
    // A copy of the sink as installed now.
    PTraceSink GetTrace() const;
    // Writes one trace line; formats nothing when no sink is installed.
    void Log(const char* format, ...) QLQ_PRINTF(2, 3);
    // Whether a sink is installed: the lines of every exchange test it inline, so that an untraced
    // call neither evaluates their arguments nor enters Log.
    bool Tracing() const { return traceOn_.load(std::memory_order_acquire); }

    void SetLastErrorText(const std::string& text) { lastErrorText_ = text; }
    void ClearLastErrorText() { lastErrorText_.clear(); }
    const std::string& GetLastErrorText() const { return lastErrorText_; }

    // Back to the closed state: data port destroyed, receive queue emptied, sequence
    // state and revision reset, channels, last-error text, out-of-band lists, announcement and
    // device information cleared. The trace sink is kept.
    void Reset();

    bool IsOpen() const { return open_; }
    uint32_t GetDeviceId() const { return deviceId_; }
    uint32_t GetProtocolRevision() const { return protocolRevision_; }
    uint16_t GetNextSequenceNumber() const { return nextSequenceNumber_; }
    // The open data port's identifier, "" without a data port.
    std::string GetDataPortIdentifier() const;
    bool HasDataPort() const { return dataPort_ != nullptr; }
    // Why the data port's link is gone for good ("" while it is up or there is no port). A call that
    // meets a lost link ends at once with ERR_DEVICE_NOT_CONNECTED and this as its last-error text.
    std::string LinkLostReason() const;
    // A port to receive from whose link is up: without one a receive would return at once.
    bool CanReceive() const { return dataPort_ != nullptr && !dataPort_->LinkLost(); }
    // For tests and tools that bring their own transport: replaces the data port.
    void AttachDataPort(std::unique_ptr<PDataPort> port) { dataPort_ = std::move(port); }
    DeviceClock& Clock() { return *clock_; }

    // ---- Byte protocol (src/device/) ----

    // Starts the next request in the send buffer, empty (the one built before is dropped), and hands
    // out its builder: the body is written where the packet is sent from.
    RequestBuilder BeginRequest() { return sendBuffer_.Begin(); }
    // The body size of the request built since BeginRequest.
    size_t GetRequestSize() const { return sendBuffer_.BodySize(); }
    // One request/response exchange of the request built since BeginRequest: finishes the packet
    // once (packetType kPacketSequenced or kPacketUnsequenced), writes it, waits for the response with
    // the same command and sequence number, resending the same bytes up to three times in all. Valid
    // response-pending statuses extend the wait, by five minutes in all at most. A lost link ends it
    // at once. Returns the received packet (valid until the next exchange or receive) or null.
    const CommandPacketView* SendByteProtocolCommand(uint16_t command, uint32_t packetType,
                                                     uint32_t responseTimeoutMs);
    // The same for a request whose body is given whole: it is copied into the send buffer first.
    const CommandPacketView* SendByteProtocolCommand(uint16_t command, const uint8_t* data, uint32_t length,
                                                     uint32_t packetType, uint32_t responseTimeoutMs) {
        BeginRequest().Bytes(data, length);
        return SendByteProtocolCommand(command, packetType, responseTimeoutMs);
    }
    const CommandPacketView* SendByteProtocolCommand(uint16_t command, const std::vector<uint8_t>& data,
                                                     uint32_t packetType, uint32_t responseTimeoutMs) {
        return SendByteProtocolCommand(command, data.data(), static_cast<uint32_t>(data.size()), packetType,
                                       responseTimeoutMs);
    }
    // The receive loop: the next valid packet within timeoutMs (out-of-band packets are routed and
    // returned too), or null.
    const CommandPacketView* ReceiveByteProtocolCommandPacket(uint32_t timeoutMs);
    // The same, timed from `startMs`, a clock reading the caller has just taken.
    const CommandPacketView* ReceiveByteProtocolCommandPacket(uint32_t timeoutMs, uint64_t startMs);

    // Out-of-band storage: command codes whose device-initiated packets are kept, oldest first.
    void RegisterOutOfBandCommand(uint16_t command);
    void UnregisterOutOfBandCommand(uint16_t command);
    void UnregisterAllOutOfBandCommands();
    size_t GetOutOfBandCommandCount() const { return outOfBandCommands_.size(); }
    bool IsOutOfBandCommandRegistered(uint16_t command) const;
    size_t GetOutOfBandPacketCount() const { return outOfBandPackets_.size(); }
    // Removes the oldest stored packet and hands it over; null when the store is empty.
    std::unique_ptr<CommandPacket> TakeOutOfBandPacket();

    // Connected channels (kept by the channel operations of src/j2534/).
    std::vector<ChannelRecord>& Channels() { return channels_; }
    const ChannelRecord* FindChannel(uint32_t channelId) const;

    // Logs a message record field by field ("Dumping PASSTHRU_MSG:" ...).
    void DumpPassThruMsg(const PassThruMsg* msg);
    void DumpPassThruMsg(const PassThruMsgView& msg);

    // ---- Open and discovery steps (src/device/) ----

    // From an open port's identifier back to the application's form (j2534_data_port_string.h); ""
    // when it has none, with a trace line when its transport has no application form at all.
    std::string ConvertPDataPortIdentifierToJ2534DataPortIdentifier(const std::string& identifier);
    bool IsValidDeviceTypeForTarget(uint32_t deviceType, uint32_t targetType);

  private:
    // The field lines and data bytes of a dump, after its heading.
    void DumpPassThruMsgFields(const PassThruMsgView& msg);
    // Packet building and sending (transaction.cpp).
    bool BuildByteProtocolCommandSendBuffer(uint16_t command, uint32_t packetType);
    bool SendByteProtocolCommandBuffer();
    // Traces how a response-pending status was read, and whether it counts.
    void LogPendingStatus(const PendingStatus& status);
    // Traces the judgement of a packet that is not the response.
    void LogJudgement(const PacketJudgement& judgement);
    // Destroys the data port after a fatal transport error; the instance stays open.
    void DropDataPort() { dataPort_.reset(); }

    // Receive queue (receive_queue.cpp).
    bool ReadIntoReceiveQueue(uint32_t timeoutMs);
    // When bytes last arrived. A read does not look at the clock: most reads complete the answer,
    // which needs no time, so the clock is read for them only when they are still in the queue.
    uint64_t LastReceiveTime();
    bool IsCommandPacketInReceiveQueue();
    bool ExtractCommandPacketFromReceiveQueue();
    void LogExtractedPacket(const CommandPacketView& packet);
    void ProcessOutOfBandPacket(const CommandPacketView& packet);
    void AddCommandPacketToOutOfBandStorageIfNeeded(const CommandPacketView& packet);
    void HandleReceivedHostMessagePacket(const CommandPacketView& packet);
    void ProcessHostMessageText(uint32_t messageType, const uint8_t* bytes, size_t count);
    uint32_t ReceiveQueueLength();
    // Every change at the front of the queue goes through these: they restart the terminator search.
    void DiscardFromReceiveQueue(size_t count);
    void ClearReceiveQueue();

    // Open (open.cpp): the steps from the data port to the device's J2534 side, whose failure the
    // caller answers with CloseFailedOpen.
    uint32_t RunOpenSequence(DeviceCall& call, const std::string& dataPort, uint32_t targetDeviceType,
                             uint32_t* deviceId);
    // Back to closed after a failed open (Reset, which also releases the claimed port), keeping the
    // failing step's text that Reset would clear.
    void CloseFailedOpen(const std::string& text);
    // The data port (open_data_port.cpp).
    // Claims the port that an application data port string names for this instance until Reset;
    // false when another instance of this process has it open.
    bool ClaimJ2534DataPort(const std::string& dataPort);
    // Claims the USB device the open data port reached (a search or "usb://" names none in
    // particular), in place of the claim made before the open; false when another instance of
    // this process has that device open. Other ports keep the claim of their string.
    bool ClaimOpenedUsbDevice();
    void ReleaseClaimedDataPort();
    bool OpenJ2534DataPort(const std::string& dataPort);
    bool FindDataPortWithDiscoverableDevice(bool verifyDeviceType, uint32_t target,
                                            DiscoveredDeviceInfo& info);
    bool OpenWinUsbDataPort(bool verifyDeviceType, uint32_t target, DiscoveredDeviceInfo& info);
    // Each HID ID's devices by instance: past the ones open in this process to the first free one.
    bool OpenHidDataPort(bool verifyDeviceType, uint32_t target, DiscoveredDeviceInfo& info);
    enum class SearchStep { Opened, OpenHere, Missed };
    // One candidate of the search: opened with a device that answers, left alone because another
    // instance of this process has it open (noted in openHereDataPort_), or missed.
    SearchStep TryDiscoverableDataPort(const std::string& candidate, bool verifyDeviceType, uint32_t target,
                                       DiscoveredDeviceInfo& info);
    // The open and discover of a candidate, its claim (if it names one device) already made.
    SearchStep TryClaimedDataPort(const std::string& candidate, bool verifyDeviceType, uint32_t target,
                                  DiscoveredDeviceInfo& info);
    std::vector<std::string> PresentWinUsbDataPorts();
    // The J2534 string of a present WinUSB device this process has open that the identifier (one
    // naming no instance) could have reached; empty when there is none.
    std::string WinUsbDeviceOpenHere(const std::string& identifier);
    std::unique_ptr<PDataPort> CreatePort(const std::string& identifier);
    // The exchanges before the J2534 side opens (open_exchanges.cpp).
    bool DiscoverDevice(bool verifyDeviceType, uint32_t target, DiscoveredDeviceInfo& info);
    bool SynchronizeDevice();
    bool CollectDeviceInformation();
    bool ReadDeviceInfo_FirmwareVersion();
    bool ReadDeviceInfo_ProductInfo();
    bool InternalPingDevice();

    // Shared-memory announcement (shared_device_info.cpp).
    bool PublishDeviceInfo(const std::string& dataPort, const DiscoveredDeviceInfo& info);
    void UnpublishDeviceInfo() { sharedMemory_.Close(); }

    DeviceEnvironment environment_;
    DeviceClock* clock_;

    mutable PRecursiveLock traceLock_;
    PTraceSink trace_;                  // traceLock_
    std::atomic<bool> traceOn_{false};  // whether trace_ has a callback: an untraced line takes no lock
    std::unique_ptr<PDataPort> dataPort_;
    std::string claimedDataPort_;   // normalised identifier claimed by this instance, "" for none
    std::string openHereDataPort_;  // the last search's first device left alone as open here
    PFileMemoryBuffer receiveQueue_;
    size_t frontPacketScanned_ = 0;       // how far the terminator of the front packet was searched
    uint64_t lastReceiveTime_ = 0;        // clock ms when bytes last arrived, unless receiveTimeDue_
    bool receiveTimeDue_ = false;         // bytes arrived since the clock was last read for them
    uint64_t pendingResponseTime_ = 0;    // clock ms of the last valid response-pending status; 0 = none
    CommandPacketView receivedPacket_;    // views the receive queue or unescapedData_
    std::vector<uint8_t> unescapedData_;  // the data of a received unknown-length packet
    SendBuffer sendBuffer_;
    uint32_t sendLength_ = 0;  // of the finished packet in sendBuffer_
    uint16_t sequenceNumberInUse_ = 0;
    uint16_t nextSequenceNumber_ = 1;
    uint32_t protocolRevision_ = 1;
    bool open_ = false;
    uint32_t deviceId_ = 0;
    std::vector<ChannelRecord> channels_;
    std::string lastErrorText_;
    std::vector<uint16_t> outOfBandCommands_;
    std::deque<std::unique_ptr<CommandPacket>> outOfBandPackets_;
    PSharedMemoryInterface sharedMemory_;
    std::string firmwareVersion_;
    std::string manufacturerName_;
    std::string productName_;
    std::string modelNumber_;
    std::string serialNumber_;
    std::string hardwareId_;
    uint32_t deviceType_ = 0;
};

}  // namespace qlq
