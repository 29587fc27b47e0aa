/*
 * Asks a device for its versions, identity and battery voltage in one short connection, and
 * samples the bus counters over a longer one. TestDevice fills a DeviceReport, which FieldsOf
 * turns into label and value pairs and ReportText into lines, so both show the same content.
 * BusSession opens a device and a channel together, and each Sample reads the statistics that fit
 * the channel's protocol. It remembers whether waveform analysis was refused or has to be switched
 * off at the end.
 */
#include "device_probe.h"

#include <cstdio>
#include <cstring>
#include <exception>

#include "qlq432/j2534_vendor.h"

namespace qlq::config {
namespace {

// strnlen stops at the array's end, so a field filled to its last byte without a terminator is
// still read within bounds.
template <size_t N>
std::string FieldText(const char (&field)[N]) {
    return std::string(field, strnlen(field, N));
}

// Always eight digits, so 42 becomes 0x0000002A; that is ten characters and fits the buffer.
std::string Hex32(uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(value));
    return text;
}

// A refused request is noted in the report instead of thrown, so TestDevice goes on to the battery
// voltage.
void ReadIdentity(app::Device& device, DeviceReport& report) {
    HBX_DEVICE_INFO info{};
    const long status = device.api().PassThruIoctl(device.id(), HBX_IOCTL_GET_DEVICE_INFO, nullptr, &info);
    if (status != STATUS_NOERROR) {
        char text[J2534_TEXT_BUFFER_SIZE] = {};
        // Asked straight after the failed call, since the last error text belongs to the latest
        // call.
        device.api().PassThruGetLastError(text);
        report.identityProblem = app::StatusName(status) + ": " + FieldText(text);
        return;
    }
    report.hasIdentity = true;
    report.manufacturer = FieldText(info.ManufacturerName);
    report.product = FieldText(info.ProductName);
    report.model = FieldText(info.ModelNumber);
    report.serialNumber = FieldText(info.SerialNumber);
    report.hardwareId = FieldText(info.HardwareId);
    report.deviceType = info.DeviceType;
    report.signature = info.Signature;
    report.apiRevision = info.ApiRevision;
}

}  // namespace

std::string VoltsText(uint32_t millivolts) {
    char text[32];
    std::snprintf(text, sizeof text, "%u.%03u V", static_cast<unsigned>(millivolts / 1000),
                  static_cast<unsigned>(millivolts % 1000));
    return text;
}

// An exception ends the test at that step and leaves the later fields at their defaults. One
// thrown by Close also marks the test as failed, although the readings are already in the report.
DeviceReport TestDevice(const PassThruLibrary& library, const std::string& port) {
    DeviceReport report;
    report.port = port;
    try {
        app::Device device(library, port);
        report.versions = device.ReadVersion();
        ReadIdentity(device, report);
        report.batteryMillivolts = device.ReadBatteryMillivolts();
        device.Close();
    } catch (const std::exception& e) {
        report.failure = e.what();
    }
    return report;
}

// A failed test gives just the port and the reason, because the other fields may never have been
// filled. Without an identity the list ends after the battery voltage, with the reason in place of
// the identity fields.
ReportFields FieldsOf(const DeviceReport& r) {
    ReportFields fields = {{"Port", r.port.empty() ? "(default device)" : r.port}};
    if (!r.failure.empty()) {
        fields.emplace_back("Result", "FAILED: " + r.failure);
        return fields;
    }
    fields.emplace_back("Firmware version", r.versions.firmware);
    fields.emplace_back("DLL version", r.versions.dll);
    fields.emplace_back("API version", r.versions.api);
    fields.emplace_back("Battery voltage", VoltsText(r.batteryMillivolts));
    if (!r.hasIdentity) {
        fields.emplace_back("Device information", "not available (" + r.identityProblem + ")");
        return fields;
    }
    fields.emplace_back("Serial number", r.serialNumber);
    fields.emplace_back("Product", r.product);
    fields.emplace_back("Model", r.model);
    fields.emplace_back("Manufacturer", r.manufacturer);
    fields.emplace_back("Hardware ID", r.hardwareId);
    fields.emplace_back("Device type", Hex32(r.deviceType));
    fields.emplace_back("Device API revision", std::to_string(r.apiRevision));
    fields.emplace_back("Signature", Hex32(r.signature));
    return fields;
}

std::string ReportText(const DeviceReport& report) {
    std::string text;
    for (const auto& [label, value] : FieldsOf(report)) text += label + ": " + value + "\n";
    return text;
}

// The device is opened first because the channel is built on it. If connecting throws, the
// destructor does not run, but the device_ member is still released.
BusSession::BusSession(const PassThruLibrary& library, const std::string& port,
                       const app::ProtocolInfo& protocol)
    : device_(std::make_unique<app::Device>(library, port)),
      channel_(std::make_unique<app::Channel>(*device_, protocol.id, 0, protocol.defaultBaud)) {}

BusSession::~BusSession() {
    // Has to come before the channel is released, as the request needs its id. The status is
    // ignored, since a destructor has nobody to report it to.
    if (waveformEnabled_) {
        uint32_t enable = 0;
        device_->api().PassThruIoctl(channel_->id(), OV_IOCTL_ENABLE_PROTOCOL_WAVEFORM_ANALYSIS, &enable,
                                     nullptr);
    }
    // The channel goes before the device it was opened on.
    channel_.reset();
    device_.reset();
}

BusSample BusSession::Sample() {
    const PassThruFunctions& api = device_->api();
    const unsigned long channel = channel_->id();
    BusSample sample;
    long status = STATUS_NOERROR;
    const char* call = "";
    // Each case fills the whole sample, which also resets hasAccuracy, so the waveform part has to
    // follow the switch.
    switch (channel_->protocol()) {
        case J1850VPW: {
            HBX_J1850_VPW_STATS s{};
            call = "PassThruIoctl(HBX_IOCTL_GET_J1850_VPW_STATS)";
            status = api.PassThruIoctl(channel, HBX_IOCTL_GET_J1850_VPW_STATS, nullptr, &s);
            sample = {s.numJ1850MessagesReceivedTotal, s.numJ1850MessagesTransmittedTotal, s.PendingRxCount};
            break;
        }
        case J1850PWM: {
            HBX_J1850_PWM_STATS s{};
            call = "PassThruIoctl(HBX_IOCTL_GET_J1850_PWM_STATS)";
            status = api.PassThruIoctl(channel, HBX_IOCTL_GET_J1850_PWM_STATS, nullptr, &s);
            sample = {s.numJ1850MessagesReceivedTotal, s.numJ1850MessagesTransmittedTotal, s.PendingRxCount};
            break;
        }
        // CAN and ISO15765 both end up here; a K-line channel would too, and CountedProtocols
        // offers none.
        default: {
            HBX_CAN_STATS s{};
            call = "PassThruIoctl(HBX_IOCTL_GET_CAN_STATS)";
            status = api.PassThruIoctl(channel, HBX_IOCTL_GET_CAN_STATS, nullptr, &s);
            sample = {s.numCANMessagesReceivedTotal, s.numCANMessagesTransmittedTotal, s.RXCount};
            break;
        }
    }
    // The sample was copied from a zeroed structure before this check, so a failed call must not
    // get past it with zeros that look like counts.
    app::CheckStatus(api, call, status);
    // A device without the waveform analysis refuses it once; the statistics go on without it.
    if (!waveformRefused_) {
        // The enable request is repeated with every sample because its answer carries the
        // accuracy. The first status other than STATUS_NOERROR stops it for the rest of the
        // session.
        uint32_t enable = 1;
        OV_WAVEFORM_ANALYSIS_INFO info{};
        if (api.PassThruIoctl(channel, OV_IOCTL_ENABLE_PROTOCOL_WAVEFORM_ANALYSIS, &enable, &info) ==
            STATUS_NOERROR) {
            waveformEnabled_ = true;
            sample.hasAccuracy = true;
            sample.accuracyNs = info.NanoSecondAccuracy;
        } else {
            waveformRefused_ = true;
        }
    }
    return sample;
}

// The list is built on the first call, and later calls return a reference to the same one.
const std::vector<const app::ProtocolInfo*>& CountedProtocols() {
    static const std::vector<const app::ProtocolInfo*> protocols = {
        app::FindProtocol("can"), app::FindProtocol("iso15765"), app::FindProtocol("j1850vpw"),
        app::FindProtocol("j1850pwm")};
    return protocols;
}

}  // namespace qlq::config
