#pragma once
// The block methods of the encrypted trace file format: each names a chain of steps (compression,
// chained XOR, IDEA, text encodings). Encoding runs the steps left to right, decoding runs their
// inverses right to left. zlib and bzip2 are reached only from here.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "foundation/crypto_keys.h"
#include "foundation/idea.h"

namespace qlq {

constexpr uint32_t kBlockMethodCopy = 0;  // 1 copies as well
constexpr uint32_t kBlockMethodXor = 2;   // 7 is the same transformation
constexpr uint32_t kBlockMethodBzip2 = 3;
constexpr uint32_t kBlockMethodIdea = 5;
constexpr uint32_t kBlockMethodZlib = 6;
constexpr uint32_t kBlockMethodHex = 8;
constexpr uint32_t kBlockMethodBase32 = 9;
constexpr uint32_t kBlockMethodBase64 = 10;
constexpr uint32_t kBlockMethodBzip2XorIdea = 100;  // 102 is the same chain
constexpr uint32_t kBlockMethodZlibXorIdea = 103;   // 101 is the same chain; the default
constexpr uint32_t kBlockMethodZlibBase64 = 104;
constexpr uint32_t kDefaultBlockMethod = kBlockMethodZlibXorIdea;

// Decoding never produces more than this many bytes from one block (the writer's blocks hold at
// most 32,768), so a damaged or hostile file cannot exhaust memory or time through a compression
// bomb: decompression streams and stops at the limit.
constexpr size_t kMaxDecodedBlockBytes = 1024u * 1024;

// Not thread-safe: encoding reuses one compression state and buffer, so one thread at a time
// encodes with a codec (decoding keeps no state).
class BlockCodec {
  public:
    explicit BlockCodec(const CryptoKeys& keys);
    ~BlockCodec();
    BlockCodec(BlockCodec&&) noexcept;
    BlockCodec& operator=(BlockCodec&&) noexcept;

    static bool IsKnownMethod(uint32_t method);
    // The steps of a method for display, e.g. "zlib, chained XOR, IDEA"; "unknown" otherwise.
    static const char* MethodDescription(uint32_t method);

    // False for an unknown method, a failing step or a failed allocation; `out` is then unspecified.
    bool Encode(uint32_t method, const uint8_t* data, size_t n, std::vector<uint8_t>& out) const;
    bool Decode(uint32_t method, const uint8_t* data, size_t n, std::vector<uint8_t>& out) const;

    // The chained XOR alone, in place (exposed for tests of its segment rule).
    void XorEncode(uint8_t* data, size_t n) const;
    void XorDecode(uint8_t* data, size_t n) const;

  private:
    enum class Step { kXor, kBzip2, kIdea, kZlib, kHex, kBase32, kBase64 };
    struct MethodEntry;
    static const MethodEntry* FindMethod(uint32_t method);
    bool EncodeStep(Step step, std::vector<uint8_t>& buffer) const;
    bool DecodeStep(Step step, std::vector<uint8_t>& buffer) const;
    bool ZlibCompress(std::vector<uint8_t>& buffer) const;

    XorStartValue xorStart_;
    IdeaCipher idea_;
    // zlib's compression state is a quarter of a megabyte: set up once and reset for each block, it
    // costs no allocation, page faults or table set-up per block. `compressed_` is the block's
    // output, swapped with the input buffer so both keep their capacity.
    class Deflater;
    mutable std::unique_ptr<Deflater> deflater_;
    mutable std::vector<uint8_t> compressed_;
};

}  // namespace qlq
