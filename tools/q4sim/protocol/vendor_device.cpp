/*
 * Sorts each vendor request by the scope of its IoctlID, channel or device, and passes it on to
 * the handler for bus statistics, displays or the fleet logger. Handlers read their arguments from
 * the RequestReader and build a reply by appending big-endian words and zero-terminated text to a
 * success status; refusals with an error text go through the callback the owner supplied. The
 * counter map is keyed by channel id: OnConnect fills it, while Statistics and the active break
 * use it. Fleet logger values travel apart from the replies, through the out-of-band sender.
 */
#include "q4sim/protocol/vendor_device.h"

#include "device/packet.h"
#include "q4sim/vehicle/protocol_rules.h"
#include "qlq432/j2534.h"
#include "qlq432/j2534_vendor.h"

namespace qlq::sim {
namespace {

constexpr uint32_t kVpwCounterWordsRevision1 = 26;  // after StructRevision
constexpr uint32_t kPwmCounterWords = 30;

void AppendText(std::vector<uint8_t>& out, const std::string& text) {
    out.insert(out.end(), text.begin(), text.end());
    out.push_back(0);
}

// The displays the device can drive and the PIDs it can show on them.
struct Display {
    // A single bit, since the display information reply combines the ids of the displays into one
    // mask.
    uint32_t id;
    uint32_t lines;
    uint32_t characters;
    // The position in this list is the page number a host asks for; each page joins PID acronyms
    // with '|'.
    std::vector<const char*> pages;
};

// The list is built once and lives until the program ends, so the pointers FindDisplay gives out
// stay valid.
const std::vector<Display>& Displays() {
    static const std::vector<Display> displays = {
        {0x1, 4, 20, {"RPM|VSS|ECT|LOAD", "MAP|IAT|TP|FLI", "RPM|VSS"}},
        {0x2, 2, 16, {"RPM|VSS", "ECT|FLI"}},
    };
    return displays;
}

struct PidEntry {
    uint32_t number;
    uint32_t precision;
    const char* acronym;
    const char* units;
    const char* name;
};

// Hosts address an entry by its position here, not by its PID number, so reordering the table
// changes what an index returns.
constexpr PidEntry kPidCatalogue[] = {
    {0x04, 1, "LOAD", "%", "Calculated engine load"},
    {0x05, 0, "ECT", "degC", "Engine coolant temperature"},
    {0x0B, 0, "MAP", "kPa", "Intake manifold absolute pressure"},
    {0x0C, 0, "RPM", "rpm", "Engine speed"},
    {0x0D, 0, "VSS", "km/h", "Vehicle speed"},
    {0x0F, 0, "IAT", "degC", "Intake air temperature"},
    {0x11, 1, "TP", "%", "Absolute throttle position"},
    {0x2F, 1, "FLI", "%", "Fuel tank level input"},
};

const Display* FindDisplay(uint32_t id) {
    for (const Display& d : Displays())
        if (d.id == id)
            return &d;
    return nullptr;
}

// Timing accuracy of the waveform analysis per bus, in nanoseconds.
uint32_t WaveformAccuracyNs(uint32_t protocolId) {
    if (IsCanProtocol(protocolId))
        return 125;
    if (protocolId == J1850VPW)
        return 1000;
    if (protocolId == J1850PWM)
        return 500;
    return 2000;
}

}  // namespace

VendorDevice::VendorDevice(const DeviceOptions& options, Scheduler& scheduler, Vehicle& vehicle, Fail fail)
    : options_(options),
      vehicle_(vehicle),
      fail_(std::move(fail)),
      fleet_(scheduler, vehicle.engine(), options.fleetIntervalMs) {
    // The sender is looked up at each call, so it may be set after construction; until then the
    // values are dropped.
    fleet_.SetSender([this](const std::vector<uint8_t>& data) {
        if (sendOutOfBand_)
            sendOutOfBand_(kCmdFleetLoggerPidValue, data);
    });
}

// Has to agree with Handle, which does not ask again: an id that is accepted here but has no
// branch there ends in the default case of the fleet logger.
bool VendorDevice::Serves(uint32_t ioctlId) {
    switch (ioctlId) {
        case HBX_IOCTL_GET_J1850_VPW_STATS:
        case HBX_IOCTL_GET_CAN_STATS:
        case HBX_IOCTL_GET_ORVANE_INFO:
        case HBX_IOCTL_GET_ORVANE_DISPLAY_INFO:
        case HBX_IOCTL_GET_ORVANE_PID_INFO:
        case HBX_IOCTL_GET_ORVANE_DEFAULT_PAGE_DEFINITION:
        case HBX_IOCTL_GENERATE_J1850_ACTIVE_BREAK:
        case HBX_IOCTL_GET_J1850_PWM_STATS:
        case OV_IOCTL_ENABLE_PROTOCOL_WAVEFORM_ANALYSIS:
            return true;
        default:
            return ioctlId >= OV_IOCTL_FLEETLOGGER_GET_PID_COUNT &&
                   ioctlId <= OV_IOCTL_FLEETLOGGER_STOP_DATA_STREAMING;
    }
}

void VendorDevice::OnConnect(Channel& channel) {
    // Assigning to the map entry replaces a counter left under the same channel id, so the new
    // connection starts with a fresh one.
    counters_[channel.id()] =
        std::make_unique<BusCounter>(vehicle_.BusFor(BusOf(channel.protocolId())), channel);
}

void VendorDevice::OnClose() {
    fleet_.Stop();
    counters_.clear();
}

Outcome VendorDevice::Handle(uint32_t id, uint32_t ioctlId, RequestReader& in, Channel* channel) {
    // For these IoctlIDs the envelope's id names a channel; for the others it must be the device
    // id. The scope is settled first so that a wrong handle gets the error that belongs to its
    // kind.
    const bool channelScope =
        ioctlId == HBX_IOCTL_GET_J1850_VPW_STATS || ioctlId == HBX_IOCTL_GET_CAN_STATS ||
        ioctlId == HBX_IOCTL_GENERATE_J1850_ACTIVE_BREAK || ioctlId == HBX_IOCTL_GET_J1850_PWM_STATS ||
        ioctlId == OV_IOCTL_ENABLE_PROTOCOL_WAVEFORM_ANALYSIS;
    if (channelScope) {
        if (!channel)
            return fail_(ERR_INVALID_CHANNEL_ID, "Invalid channel ID.");
        return ChannelIoctl(*channel, ioctlId, in);
    }
    if (id != kSimDeviceId)
        return fail_(ERR_INVALID_DEVICE_ID, "Unknown device ID.");
    // This relies on the display IoctlIDs being consecutive. Whatever is left goes to the fleet
    // logger, which refuses ids it does not know.
    if (ioctlId >= HBX_IOCTL_GET_ORVANE_INFO && ioctlId <= HBX_IOCTL_GET_ORVANE_DEFAULT_PAGE_DEFINITION)
        return DisplayIoctl(ioctlId, in);
    return FleetLoggerIoctl(ioctlId, in);
}

Outcome VendorDevice::FleetLoggerIoctl(uint32_t ioctlId, RequestReader& in) {
    switch (ioctlId) {
        case OV_IOCTL_FLEETLOGGER_GET_PID_COUNT: {
            Reply r = StatusReply(STATUS_NOERROR);
            AppendBE32(r.data, uint32_t(fleet_.pids().size()));
            return r;
        }
        case OV_IOCTL_FLEETLOGGER_DELETE_ALL_PIDS:
            fleet_.DeleteAll();
            return StatusReply(STATUS_NOERROR);
        case OV_IOCTL_FLEETLOGGER_DELETE_SINGLE_PID: {
            const uint32_t key = in.U32();
            if (!in.ok())
                return MalformedRequest();
            if (!fleet_.Delete(key))
                return fail_(ERR_INVALID_IOCTL_VALUE, "Unknown PID key.");
            return StatusReply(STATUS_NOERROR);
        }
        case OV_IOCTL_FLEETLOGGER_GET_PID_KEY: {
            const uint32_t index = in.U32();
            if (!in.ok())
                return MalformedRequest();
            // This argument is a position in the list, whereas deletion takes the key; the lookup
            // turns one into the other.
            if (index >= fleet_.pids().size())
                return fail_(ERR_INVALID_IOCTL_VALUE, "PID index out of range.");
            Reply r = StatusReply(STATUS_NOERROR);
            AppendBE32(r.data, fleet_.pids()[index].key);
            return r;
        }
        case OV_IOCTL_FLEETLOGGER_GET_PID_KEY_LIST: {
            Reply r = StatusReply(STATUS_NOERROR);
            // The count comes first so the host knows how many keys follow: three PIDs make four
            // words, 16 bytes.
            AppendBE32(r.data, uint32_t(fleet_.pids().size()));
            for (const FleetLoggerPid& pid : fleet_.pids()) AppendBE32(r.data, pid.key);
            return r;
        }
        case OV_IOCTL_FLEETLOGGER_ADD_PID: {
            std::vector<uint32_t> definition;
            for (uint32_t i = 0; i < kFleetLoggerDefinitionWords; ++i) definition.push_back(in.U32());
            // The definition words are followed by a zero-terminated text. At least one byte must
            // be left, or the zero tested here could belong to the last definition word; a lone
            // zero is an empty text.
            if (!in.ok() || in.left() == 0 || in.data().back() != 0)
                return MalformedRequest();
            if (definition[0] != 1)
                return fail_(ERR_FAILED, "Unsupported PID definition revision.");
            std::string text(in.data().begin() + long(in.pos()), in.data().end() - 1);
            // Add returns 0 when it refuses. The reply does not carry the new key, so a host
            // fetches it with one of the key requests.
            if (fleet_.Add(std::move(definition), std::move(text)) == 0)
                return fail_(ERR_EXCEEDED_LIMIT, "Fleet logger PID list is full.");
            return StatusReply(STATUS_NOERROR);
        }
        case OV_IOCTL_FLEETLOGGER_START_DATA_STREAMING:
            fleet_.Start();
            return StatusReply(STATUS_NOERROR);
        case OV_IOCTL_FLEETLOGGER_STOP_DATA_STREAMING:
            fleet_.Stop();
            return StatusReply(STATUS_NOERROR);
        default:
            return fail_(ERR_INVALID_IOCTL_ID, "Unsupported IOCTL.");
    }
}

Outcome VendorDevice::DisplayIoctl(uint32_t ioctlId, RequestReader& in) {
    Reply r = StatusReply(STATUS_NOERROR);
    if (ioctlId == HBX_IOCTL_GET_ORVANE_INFO) {
        uint32_t displays = 0;
        // With displays 0x1 and 0x2 the mask is 3, and the reply is the two words 3 and 8, the
        // latter being the size of the PID catalogue.
        for (const Display& d : Displays()) displays |= d.id;
        AppendBE32(r.data, displays);
        AppendBE32(r.data, uint32_t(sizeof kPidCatalogue / sizeof *kPidCatalogue));
        return r;
    }
    // The first argument is a catalogue index for PID information and a display id for the other
    // two requests.
    const uint32_t selector = in.U32();
    if (ioctlId == HBX_IOCTL_GET_ORVANE_PID_INFO) {
        if (!in.ok())
            return MalformedRequest();
        if (selector >= sizeof kPidCatalogue / sizeof *kPidCatalogue)
            return fail_(ERR_INVALID_IOCTL_VALUE, "PID index out of range.");
        const PidEntry& pid = kPidCatalogue[selector];
        // Selector 3 answers with the words 3, 0x0C and 0, then "RPM", "rpm" and "Engine speed",
        // each ended by a zero byte.
        for (uint32_t word : {selector, pid.number, pid.precision}) AppendBE32(r.data, word);
        AppendText(r.data, pid.acronym);
        AppendText(r.data, pid.units);
        AppendText(r.data, pid.name);
        return r;
    }
    // Only the page request has a second argument. It is read before the check below, so that one
    // test covers both words.
    const uint32_t page = ioctlId == HBX_IOCTL_GET_ORVANE_DEFAULT_PAGE_DEFINITION ? in.U32() : 0;
    if (!in.ok())
        return MalformedRequest();
    const Display* display = FindDisplay(selector);
    if (!display)
        return fail_(ERR_INVALID_IOCTL_VALUE, "Unknown vehicle display.");
    if (ioctlId == HBX_IOCTL_GET_ORVANE_DISPLAY_INFO) {
        // Display 0x1 answers 1, 3, 4, 20: its id, three pages, four lines of twenty characters.
        for (uint32_t word :
             {display->id, uint32_t(display->pages.size()), display->lines, display->characters})
            AppendBE32(r.data, word);
        return r;
    }
    // Pages count from zero: display 0x2 has pages 0 and 1, and page 2 is refused.
    if (page >= display->pages.size())
        return fail_(ERR_INVALID_IOCTL_VALUE, "Unknown display page.");
    AppendBE32(r.data, display->id);
    AppendBE32(r.data, page);
    AppendText(r.data, display->pages[page]);
    return r;
}

Outcome VendorDevice::ChannelIoctl(Channel& channel, uint32_t ioctlId, RequestReader& in) {
    const uint32_t protocol = channel.protocolId();
    switch (ioctlId) {
        case HBX_IOCTL_GET_CAN_STATS:
            if (!IsCanProtocol(protocol))
                return fail_(ERR_INVALID_IOCTL_ID, "CAN statistics need a CAN channel.");
            return Statistics(channel, ioctlId);
        case HBX_IOCTL_GET_J1850_VPW_STATS:
            if (protocol != J1850VPW)
                return fail_(ERR_INVALID_IOCTL_ID, "VPW statistics need a J1850VPW channel.");
            return Statistics(channel, ioctlId);
        case HBX_IOCTL_GET_J1850_PWM_STATS:
            if (protocol != J1850PWM)
                return fail_(ERR_INVALID_IOCTL_ID, "PWM statistics need a J1850PWM channel.");
            return Statistics(channel, ioctlId);
        case HBX_IOCTL_GENERATE_J1850_ACTIVE_BREAK: {
            in.U32();  // break parameter: the device drives the same break for every value
            if (!in.ok())
                return MalformedRequest();
            if (!IsJ1850Protocol(protocol))
                return fail_(ERR_INVALID_IOCTL_ID, "Active break needs a J1850 channel.");
            // Every channel on the same bus sees the break.
            Bus& bus = vehicle_.BusFor(BusOf(protocol));
            // Counters are matched by the address of their bus, not by protocol, so BusFor must
            // return the same object for the same bus each time.
            for (auto& entry : counters_)
                if (&entry.second->bus() == &bus)
                    entry.second->CountBreak();
            return StatusReply(STATUS_NOERROR);
        }
        // Only the waveform analysis request gets here, because Handle passes on no other channel
        // IoctlID.
        default: {
            in.U32();  // on or off: either way the answer reports the accuracy on this bus
            if (!in.ok())
                return MalformedRequest();
            Reply r = StatusReply(STATUS_NOERROR);
            AppendBE32(r.data, 1);
            AppendBE32(r.data, WaveformAccuracyNs(protocol));
            return r;
        }
    }
}

Outcome VendorDevice::Statistics(Channel& channel, uint32_t ioctlId) {
    BusCounts counts;
    // A channel without a counter is not an error; it reports the default counts.
    if (auto it = counters_.find(channel.id()); it != counters_.end())
        counts = it->second->counts();
    const uint32_t pendingRx = uint32_t(channel.RxCount());
    Reply r = StatusReply(STATUS_NOERROR);
    if (ioctlId == HBX_IOCTL_GET_CAN_STATS) {
        // The CAN reply has no revision word. With 2 messages pending, 10 received and 3
        // transmitted it reads 2, 0, 0, 0, 10, 3, 2, 0, 0.
        for (uint32_t word : {pendingRx, 0u, 0u, 0u, counts.received, counts.transmitted, pendingRx, 0u, 0u})
            AppendBE32(r.data, word);
        return r;
    }
    const bool vpw = ioctlId == HBX_IOCTL_GET_J1850_VPW_STATS;
    const uint32_t revision = vpw ? options_.vpwStatsRevision : 1;
    // Counters that are not simulated stay zero, but the length must still match the revision: 26
    // words for VPW revision 1, 27 from revision 2 on, 30 for PWM. The revision word itself is
    // sent ahead of these.
    std::vector<uint32_t> words(vpw ? kVpwCounterWordsRevision1 + (revision >= 2 ? 1 : 0) : kPwmCounterWords,
                                0);
    words[0] = pendingRx;
    words[4] = counts.received;
    words[5] = counts.transmitted;
    // The break counter sits at a different index in the two layouts, while the three words above
    // share theirs.
    words[vpw ? 9 : 11] = counts.breaks;  // numTimesBreakDetected
    AppendBE32(r.data, revision);
    for (uint32_t word : words) AppendBE32(r.data, word);
    return r;
}

}  // namespace qlq::sim
