#pragma once
// What the configuration application asks a device, through the loaded library's exports only, so
// that what it shows is what applications get: the test of a device (versions, identity, battery)
// and the samples of a connected channel's bus (statistics and waveform analysis).
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/passthru_library.h"
#include "j2534_names.h"
#include "session.h"

namespace qlq::config {

struct DeviceReport {
    std::string port;     // as passed to PassThruOpen; "" for the default device
    std::string failure;  // why the test failed; empty when it worked
    app::Device::Versions versions;
    // The device-information IOCTL; `identityProblem` says why it is missing (older devices).
    bool hasIdentity = false;
    std::string identityProblem;
    std::string manufacturer, product, model, serialNumber, hardwareId;
    uint32_t deviceType = 0, signature = 0, apiRevision = 0;
    uint32_t batteryMillivolts = 0;
};

// Opens `port`, reads the versions, the device information and the battery voltage, closes it.
// Never throws: a failure is in the report.
DeviceReport TestDevice(const PassThruLibrary& library, const std::string& port);

// The report as label and value pairs, in the order the device page shows them.
using ReportFields = std::vector<std::pair<std::string, std::string>>;
ReportFields FieldsOf(const DeviceReport& report);
// The same as text lines "Label: value", for the support file.
std::string ReportText(const DeviceReport& report);

// "12.600 V".
std::string VoltsText(uint32_t millivolts);

// One reading of a channel's bus.
struct BusSample {
    uint32_t received = 0;     // messages received on the bus since the channel connected
    uint32_t transmitted = 0;  // messages transmitted
    uint32_t pendingRx = 0;    // waiting in the device's receive buffer
    bool hasAccuracy = false;  // the waveform analysis answered
    uint32_t accuracyNs = 0;
};

// A connected channel of its own on an open device, sampled on request. Throws app::J2534Error
// or app::SessionError when opening, connecting or a sample fails.
class BusSession {
  public:
    BusSession(const PassThruLibrary& library, const std::string& port, const app::ProtocolInfo& protocol);
    ~BusSession();
    BusSession(const BusSession&) = delete;
    BusSession& operator=(const BusSession&) = delete;

    BusSample Sample();

  private:
    std::unique_ptr<app::Device> device_;
    std::unique_ptr<app::Channel> channel_;
    bool waveformRefused_ = false;
    bool waveformEnabled_ = false;  // switched off again when the session ends
};

// The protocols whose bus the device counts, as the bus page lists them.
const std::vector<const app::ProtocolInfo*>& CountedProtocols();

}  // namespace qlq::config
