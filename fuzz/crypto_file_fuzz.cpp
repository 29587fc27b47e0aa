// libFuzzer target for the encrypted trace file reader: arbitrary file bytes read as the trace reader
// reads them (header, blocks, trailer; both format versions), through Read and through ReadBlock.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "foundation/crypto_file.h"

namespace {

void ReadWhole(const uint8_t* data, size_t size, bool byBlock) {
    qlq::PFileMemoryBuffer container;
    if (container.Open("", qlq::PFILE_ACCESS_READ | qlq::PFILE_ACCESS_WRITE, qlq::PFILE_CREATE_ALWAYS) != qlq::PFILE_OK)
        return;
    uint32_t written = 0;
    container.Write(data, static_cast<uint32_t>(size), &written);
    container.Seek(0, qlq::PFILE_SEEK_SET);
    qlq::PFileCrypto reader;
    if (reader.Attach(&container, false, true, 0) != qlq::PFILE_OK)
        return;
    uint64_t total = 0;
    reader.GetSize(&total);
    reader.HasTrailer();
    reader.RefreshTrailer();
    // Every block holds at most a block's plain bytes, so a file cannot make the reader loop for
    // more rounds than it has bytes.
    for (size_t round = 0; round <= size; ++round) {
        if (byBlock) {
            std::vector<uint8_t> plain;
            qlq::CryptoBlockInfo info;
            if (reader.ReadBlock(plain, &info) != qlq::PFILE_OK)
                break;
        } else {
            uint8_t buffer[4096];
            uint32_t got = 0;
            if (reader.Read(buffer, sizeof buffer, &got) != qlq::PFILE_OK || got == 0)
                break;
        }
    }
    reader.IsEof();
    reader.Close();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ReadWhole(data, size, false);
    ReadWhole(data, size, true);
    return 0;
}
