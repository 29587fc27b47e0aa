// libFuzzer target for the trace files' block methods: arbitrary encoded bytes decoded by the method
// the first byte picks (decompression, IDEA, XOR, hex, base32, base64 and their chains). Decoding
// never yields more than the per-block limit; a block that decodes re-encodes and decodes to itself.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "foundation/block_codec.h"

namespace {

constexpr uint32_t kMethods[] = {0, 1, 2, 3, 5, 6, 7, 8, 9, 10, 100, 101, 102, 103, 104, 11};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    static const qlq::BlockCodec codec(qlq::DefaultCryptoKeys());
    const uint32_t method = kMethods[data[0] % (sizeof kMethods / sizeof kMethods[0])];
    std::vector<uint8_t> plain;
    if (!codec.Decode(method, data + 1, size - 1, plain))
        return 0;
    if (plain.size() > qlq::kMaxDecodedBlockBytes)
        abort();
    std::vector<uint8_t> encoded;
    std::vector<uint8_t> again;
    if (!codec.Encode(method, plain.data(), plain.size(), encoded) ||
        !codec.Decode(method, encoded.data(), encoded.size(), again) || again != plain)
        abort();
    return 0;
}
