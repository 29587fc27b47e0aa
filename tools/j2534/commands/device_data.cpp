// device-info and userdata: the device's identity and the user data items it keeps in its own
// memory, through the vendor IOCTLs.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

#include "command_line.h"
#include "commands/command_support.h"
#include "commands/commands.h"
#include "input_file.h"
#include "qlq432/j2534_vendor.h"
#include "session.h"

namespace qlq::app {
namespace {

// The longest reformat the device takes, so that a user knows why the command waits.
constexpr const char* kReformatNotice = "Reformatting the user data storage area (takes about 15 s)...";

std::string FieldText(const char* field, size_t capacity) {
    return std::string(field, strnlen(field, capacity));
}

void DeviceIoctl(Device& device, const char* call, unsigned long ioctlId, void* input, void* output) {
    CheckStatus(device.api(), call, device.api().PassThruIoctl(device.id(), ioctlId, input, output));
}

constexpr uintmax_t kMaxItemFileSize = uintmax_t{1} << 20;

std::vector<uint8_t> ReadFileBytes(const std::string& path) {
    try {
        // Only the kind of file here: a size past an item's gets its own message below.
        CheckInputFile(path, kMaxItemFileSize);
    } catch (const std::runtime_error& e) {
        throw UsageError(e.what());
    }
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw UsageError("cannot open " + path + ": " + std::strerror(errno));
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad())
        throw UsageError("cannot read " + path + ": " + std::strerror(errno));
    if (bytes.size() > HBX_USER_DATA_ITEM_BUFFER_SIZE)
        throw UsageError(path + " holds " + std::to_string(bytes.size()) + " bytes; an item holds at most " +
                         std::to_string(HBX_USER_DATA_ITEM_BUFFER_SIZE));
    return bytes;
}

HBX_USER_DATA_ITEM ItemNamed(const std::string& text) {
    HBX_USER_DATA_ITEM item{};
    item.DataItemIdentifier = ParseUnsigned(text, "ID");
    return item;
}

// The device keeps no list of its item identifiers: the list probes the sizes of 0 .. maxId and
// stops once every stored item is found.
void PrintItems(Device& device, uint32_t stored, uint32_t maxId) {
    uint32_t found = 0;
    for (uint32_t id = 0; found < stored && id <= maxId; ++id) {
        HBX_USER_DATA_ITEM item{};
        item.DataItemIdentifier = id;
        const long status =
            device.api().PassThruIoctl(device.id(), HBX_IOCTL_GET_USER_DATA_ITEM_SIZE, &item, nullptr);
        if (status != STATUS_NOERROR)
            continue;
        std::printf("  ID 0x%04X: %u bytes\n", id, item.DataItemSize);
        ++found;
    }
    if (found < stored)
        std::printf("  (%u more with IDs above 0x%X; --max-id raises the search)\n", stored - found, maxId);
}

uint32_t PrintStorage(Device& device) {
    HBX_USER_DATA_STORAGE_INFO storage{};
    DeviceIoctl(device, "PassThruIoctl(HBX_IOCTL_GET_USER_DATA_STORAGE_INFO)",
                HBX_IOCTL_GET_USER_DATA_STORAGE_INFO, nullptr, &storage);
    std::printf("Blocks: %u total, %u free, %u used, %u reserved, %u bad\n", storage.TotalBlockCount,
                storage.FreeBlockCount, storage.UsedBlockCount, storage.ReservedBlockCount,
                storage.BadBlockCount);
    std::printf("Stored items: %u\n", storage.StoredDataItemCount);
    return storage.StoredDataItemCount;
}

}  // namespace

int RunDeviceInfo(const Context& context, const std::vector<std::string>& words) {
    const std::string port = OnlyPort(Arguments(words, {}).positional());
    const auto library = LoadLibrary(context.libraryPath, context.integers);
    Device device(*library, port);
    HBX_DEVICE_INFO info{};
    DeviceIoctl(device, "PassThruIoctl(HBX_IOCTL_GET_DEVICE_INFO)", HBX_IOCTL_GET_DEVICE_INFO, nullptr,
                &info);
    device.Close();
    std::printf("Signature:     0x%08X\n", info.Signature);
    std::printf("API revision:  %u\n", info.ApiRevision);
    std::printf("Manufacturer:  %s\n",
                FieldText(info.ManufacturerName, sizeof info.ManufacturerName).c_str());
    std::printf("Product:       %s\n", FieldText(info.ProductName, sizeof info.ProductName).c_str());
    std::printf("Model:         %s\n", FieldText(info.ModelNumber, sizeof info.ModelNumber).c_str());
    std::printf("Serial number: %s\n", FieldText(info.SerialNumber, sizeof info.SerialNumber).c_str());
    std::printf("Hardware ID:   %s\n", FieldText(info.HardwareId, sizeof info.HardwareId).c_str());
    std::printf("Device type:   0x%08X\n", info.DeviceType);
    return 0;
}

int RunUserData(const Context& context, const std::vector<std::string>& words) {
    const Arguments args(words, {"output", "expect", "max-id"});
    const PortAndWords split = SplitPort(args.positional());
    const std::vector<std::string>& w = split.words;
    const std::string action = w.empty() ? "" : w[0];
    const size_t wanted = action == "list" || action == "reformat" ? 1
                          : action == "get" || action == "erase"   ? 2
                          : action == "put"                        ? 3
                                                                   : 0;
    if (wanted == 0)
        throw UsageError("userdata needs list, get ID, put ID FILE, erase ID or reformat");
    if (w.size() != wanted)
        throw UsageError("userdata " + action +
                         (wanted == 1 ? " takes no argument" : " needs its arguments"));
    if ((args.Option("output") || args.Option("expect")) && action != "get")
        throw UsageError("--output and --expect belong to userdata get");
    if (args.Option("max-id") && action != "list")
        throw UsageError("--max-id belongs to userdata list");
    const uint32_t maxId = args.Option("max-id") ? ParseUnsigned(*args.Option("max-id"), "--max-id") : 0xFF;
    HBX_USER_DATA_ITEM item = wanted > 1 ? ItemNamed(w[1]) : HBX_USER_DATA_ITEM{};
    std::vector<uint8_t> bytes;
    if (action == "put")
        bytes = ReadFileBytes(w[2]);
    std::vector<uint8_t> expected;
    if (const auto path = args.Option("expect"))
        expected = ReadFileBytes(*path);

    const auto library = LoadLibrary(context.libraryPath, context.integers);
    Device device(*library, split.port);
    if (action == "list") {
        PrintItems(device, PrintStorage(device), maxId);
    } else if (action == "reformat") {
        std::printf("%s\n", kReformatNotice);
        std::fflush(stdout);
        DeviceIoctl(device, "PassThruIoctl(HBX_IOCTL_REFORMAT_USER_DATA_STORAGE_AREA)",
                    HBX_IOCTL_REFORMAT_USER_DATA_STORAGE_AREA, nullptr, nullptr);
        PrintStorage(device);
    } else if (action == "put") {
        item.DataItemSize = static_cast<uint32_t>(bytes.size());
        if (!bytes.empty())
            std::memcpy(item.DataItemBuffer, bytes.data(), bytes.size());
        DeviceIoctl(device, "PassThruIoctl(HBX_IOCTL_WRITE_USER_DATA_ITEM)", HBX_IOCTL_WRITE_USER_DATA_ITEM,
                    &item, nullptr);
        std::printf("Item 0x%04X: %u bytes written\n", item.DataItemIdentifier, item.DataItemSize);
    } else if (action == "erase") {
        DeviceIoctl(device, "PassThruIoctl(HBX_IOCTL_ERASE_USER_DATA_ITEM)", HBX_IOCTL_ERASE_USER_DATA_ITEM,
                    &item, nullptr);
        std::printf("Item 0x%04X erased\n", item.DataItemIdentifier);
    } else {
        DeviceIoctl(device, "PassThruIoctl(HBX_IOCTL_READ_USER_DATA_ITEM)", HBX_IOCTL_READ_USER_DATA_ITEM,
                    &item, nullptr);
        bytes.assign(item.DataItemBuffer, item.DataItemBuffer + item.DataItemSize);
        std::printf("Item 0x%04X: %u bytes\n", item.DataItemIdentifier, item.DataItemSize);
        if (const auto path = args.Option("output")) {
            std::ofstream out(*path, std::ios::binary | std::ios::trunc);
            out.write(reinterpret_cast<const char*>(bytes.data()),
                      static_cast<std::streamsize>(bytes.size()));
            if (!out)
                throw SessionError("cannot write " + *path + ": " + std::strerror(errno));
        } else if (!bytes.empty()) {
            std::printf("%s\n", HexText(bytes).c_str());
        }
    }
    device.Close();
    if (args.Option("expect") && bytes != expected)
        throw SessionError("item " + w[1] + " differs from " + *args.Option("expect"));
    return 0;
}

}  // namespace qlq::app
