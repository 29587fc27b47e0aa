// PASS_THRU_IOCTL with the device's own IoctlIDs: device information and the user data storage.
#include "device/packet.h"
#include "q4sim/protocol/passthru_device.h"
#include "qlq432/j2534.h"

namespace qlq::sim {
namespace {

constexpr uint32_t kIoctlGetDeviceInfo = 0xF0AB0001;
constexpr uint32_t kIoctlGetUserDataStorageInfo = 0xF0AB0002;
constexpr uint32_t kIoctlGetUserDataItemSize = 0xF0AB0003;
constexpr uint32_t kIoctlReadUserDataItem = 0xF0AB0004;
constexpr uint32_t kIoctlWriteUserDataItem = 0xF0AB0005;
constexpr uint32_t kIoctlEraseUserDataItem = 0xF0AB0006;
constexpr uint32_t kIoctlReformatUserDataStorageArea = 0xF0AB000D;
// Sent most significant byte first, so the reply opens with the letters in reading order.
constexpr uint32_t kDeviceInfoSignature = 0x51344456;  // "Q4DV"

void AppendText(std::vector<uint8_t>& out, const std::string& text) {
    out.insert(out.end(), text.begin(), text.end());
    out.push_back(0);
}

}  // namespace

// Must list each id VendorIoctl handles and no other: the end of that method takes any id it has
// not matched for an item size request.
bool PassThruDevice::IsVendorIoctl(uint32_t ioctlId) {
    for (uint32_t id : {kIoctlGetDeviceInfo, kIoctlGetUserDataStorageInfo, kIoctlGetUserDataItemSize,
                        kIoctlReadUserDataItem, kIoctlWriteUserDataItem, kIoctlEraseUserDataItem,
                        kIoctlReformatUserDataStorageArea})
        if (id == ioctlId)
            return true;
    return false;
}

Outcome PassThruDevice::VendorIoctl(uint32_t ioctlId, RequestReader& in) {
    Reply r = StatusReply(STATUS_NOERROR);
    // The requests in this switch take no arguments; the ones after it all begin with an item
    // number.
    switch (ioctlId) {
        case kIoctlGetDeviceInfo:
            AppendBE32(r.data, kDeviceInfoSignature);
            // The protocol revision of the request being handled, not a constant of the device.
            AppendBE32(r.data, revision_);
            AppendText(r.data, "Quillon Instruments");
            AppendText(r.data, "Q4");
            AppendText(r.data, "Q4-SIM");
            AppendText(r.data, options_.serialNumber);
            AppendText(r.data, "Q4SIM-HW1");
            AppendBE32(r.data, options_.deviceType);
            return r;
        case kIoctlGetUserDataStorageInfo: {
            const UserDataStorageInfo info = userData_.Info();
            for (uint32_t v : {info.total, info.free, info.used, info.reserved, info.bad, info.items})
                AppendBE32(r.data, v);
            return r;
        }
        case kIoctlReformatUserDataStorageArea: {
            userData_.Reformat();
            // The items are already gone at this point and only the reply is held back. The
            // scheduler counts microseconds, so a reformatMs of 500 sets the reply 500,000 after
            // now; the cast widens the product to 64 bits.
            const uint64_t now = scheduler_.Now();
            return std::unique_ptr<PendingCommand>(
                new DelayedReply(std::move(r), now, now + uint64_t(options_.reformatMs) * 1000));
        }
        default:
            break;
    }
    const uint32_t item = in.U32();
    if (!in.ok())
        return MalformedRequest();
    std::vector<uint8_t> data;
    if (ioctlId == kIoctlWriteUserDataItem) {
        const uint32_t size = in.U32();
        // Checked before the copy below, which would otherwise run past the request. Bytes beyond
        // the stated size are ignored, and size 0 stores an empty item that still takes one block.
        if (!in.ok() || in.left() < size)
            return MalformedRequest();
        if (size > kUserDataItemMaxSize)
            return Fail(ERR_INVALID_IOCTL_VALUE, "Data item too large.");
        data.assign(in.data().begin() + in.pos(), in.data().begin() + in.pos() + size);
        if (!userData_.Write(item, data))
            return Fail(ERR_EXCEEDED_LIMIT, "User data storage full.");
        return r;
    }
    if (ioctlId == kIoctlEraseUserDataItem) {
        if (!userData_.Erase(item))
            return Fail(ERR_FAILED, "No such data item.");
        return r;
    }
    // What remains is the size or the size and the data of an item.
    const bool withData = ioctlId == kIoctlReadUserDataItem;
    if (!userData_.Find(item, data))
        return Fail(ERR_FAILED, "No such data item.");
    // Both requests send the size first. For a three-byte item the size request answers 00 00 00
    // 03, and the read request adds the three bytes.
    AppendBE32(r.data, uint32_t(data.size()));
    if (withData)
        r.data.insert(r.data.end(), data.begin(), data.end());
    return r;
}

}  // namespace qlq::sim
