// The announcement of an open device in named shared memory, for other processes on the machine.
#include <algorithm>
#include <cstring>

#include "device/hbxj2534_class.h"
#include "device/platform/section_name.h"
#include "foundation/byte_order.h"
#include "foundation/time_text.h"

namespace qlq {
namespace {

constexpr uint32_t kSharedDeviceInfoSize = 512;
constexpr size_t kSharedTextWidth = 32;

// Narrowed to 8 bits, zero-padded, not terminated when it fills the field.
void WriteSharedText(uint8_t* field, const std::string& utf8) {
    const std::string narrow = Utf8ToLatin1(utf8);
    std::memcpy(field, narrow.data(), std::min(narrow.size(), kSharedTextWidth));
}

}  // namespace

bool HBXJ2534Class::PublishDeviceInfo(const std::string& dataPort, const DiscoveredDeviceInfo& info) {
    const std::string name = platform::SharedSectionName(Format("Orvane-J2534: %s", dataPort.c_str()));
    if (!sharedMemory_.Open(name, kSharedDeviceInfoSize,
                            PSharedMemoryInterface::kCreate | PSharedMemoryInterface::kReadWrite)) {
        // The announcement is for other programs' benefit; the device is open without it.
        Log("PublishDeviceInfo() Could not open the shared memory section %s; the device is not announced.",
            name.c_str());
        return false;
    }
    uint8_t* view = sharedMemory_.View();
    std::memset(view, 0, kSharedDeviceInfoSize);
    WriteBE32(view + 4, info.protocolRevision);
    WriteBE32(view + 8, info.commTypes);
    WriteBE32(view + 12, info.deviceType);
    WriteSharedText(view + 16, info.model);
    WriteSharedText(view + 48, info.serial);
    WriteSharedText(view + 80, info.product);
    WriteBE32(view + 112, info.word1);
    WriteBE32(view + 116, info.word2);
    // The marker last, so a reader never sees it before the record is complete.
    view[0] = 0xA5;
    view[1] = 0x5A;
    view[2] = 0x01;
    view[3] = 0x01;
    return true;
}

}  // namespace qlq
