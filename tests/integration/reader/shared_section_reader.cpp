// Opens the device announcement of another process by its product name, read-only, and copies its
// 512 bytes into a file:
//
//   shared_section_reader "Orvane-J2534: tcp://127.0.0.5:1302" OUT_FILE
//
// Exit codes: 0 copied, 2 usage, 3 no such section, 4 the file could not be written.
//
//   shared_section_reader --clear-stale "Orvane-J2534: tcp://127.0.0.5:1302"
//
// removes a POSIX object of that name that a process which ended with the device open left behind
// (Windows removes such a section with the last handle, so there it does nothing). Exit code 0.
#include <cstdio>
#include <cstring>
#include <string>

#ifndef _WIN32
#include <sys/mman.h>
#endif

#include "device/platform/section_name.h"
#include "foundation/platform/shared_memory.h"

int main(int argc, char** argv) {
    constexpr uint32_t kRecordSize = 512;
    if (argc == 3 && std::strcmp(argv[1], "--clear-stale") == 0) {
#ifndef _WIN32
        shm_unlink(qlq::platform::SharedSectionName(argv[2]).c_str());
#endif
        return 0;
    }
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s PRODUCT_NAME OUT_FILE | --clear-stale PRODUCT_NAME\n", argv[0]);
        return 2;
    }
    qlq::PSharedMemoryInterface section;
    if (!section.Open(qlq::platform::SharedSectionName(argv[1]), kRecordSize,
                      qlq::PSharedMemoryInterface::kOpenExisting))
        return 3;
    std::FILE* out = std::fopen(argv[2], "wb");
    if (!out)
        return 4;
    const bool written = std::fwrite(section.View(), 1, kRecordSize, out) == kRecordSize;
    return std::fclose(out) == 0 && written ? 0 : 4;
}
