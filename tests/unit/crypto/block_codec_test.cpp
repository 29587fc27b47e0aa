// Block methods: the chained XOR's segment rule, round trips of every method, and decode failures.
#include "foundation/block_codec.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <vector>

#include "foundation/sha1.h"
#include "support/process_cpu.h"

namespace qlq {
namespace {

// The numbers have gaps at 4 and from 11 to 99. A new method has to be added here to get its round
// trip, and taken out of the unknown numbers tested further down if it is among them.
const uint32_t kAllMethods[] = {0, 1, 2, 3, 5, 6, 7, 8, 9, 10, 100, 101, 102, 103, 104};

TEST(BlockCodec, ChainedXorOverFortyFiveBytes) {
    std::vector<uint8_t> plain(45);
    for (size_t i = 0; i < plain.size(); ++i) plain[i] = uint8_t(i * 11 + 3);
    const CryptoKeys& keys = DefaultCryptoKeys();
    BlockCodec codec(keys);
    std::vector<uint8_t> encoded;
    ASSERT_TRUE(codec.Encode(kBlockMethodXor, plain.data(), plain.size(), encoded));
    ASSERT_EQ(encoded.size(), 45u);

    // Two whole segments and a 5-byte tail, each keyed by the digest of the plain segment before.
    const Sha1Digest d0 = Sha1::Of(plain.data(), 20);
    const Sha1Digest d1 = Sha1::Of(plain.data() + 20, 20);
    for (size_t i = 0; i < 20; ++i) EXPECT_EQ(encoded[i], plain[i] ^ keys.xorStart[i]) << i;
    for (size_t i = 0; i < 20; ++i) EXPECT_EQ(encoded[20 + i], plain[20 + i] ^ d0[i]) << i;
    for (size_t i = 0; i < 5; ++i) EXPECT_EQ(encoded[40 + i], plain[40 + i] ^ d1[i]) << i;

    std::vector<uint8_t> decoded2, decoded7;
    ASSERT_TRUE(codec.Decode(2, encoded.data(), encoded.size(), decoded2));
    ASSERT_TRUE(codec.Decode(7, encoded.data(), encoded.size(), decoded7));
    EXPECT_EQ(decoded2, plain);
    EXPECT_EQ(decoded7, plain);
}

TEST(BlockCodec, EveryMethodRoundTripsRandomBlocks) {
    BlockCodec codec(DefaultCryptoKeys());
    // The fixed seed repeats the same sizes and contents on each run, so a failure can be
    // reproduced.
    std::mt19937 rng(5);
    // 19, 20 and 21 lie around the 20-byte XOR segment, 0 and 1 are the smallest inputs, and 32767
    // and 32768 lie at the stream's block size. The modulus 32769 below keeps the random sizes
    // within 0 to 32768.
    std::vector<size_t> sizes = {0, 1, 19, 20, 21, 63, 4096, 32767, 32768};
    for (int i = 0; i < 6; ++i) sizes.push_back(rng() % 32769);
    for (uint32_t method : kAllMethods) {
        for (size_t n : sizes) {
            // Half random (incompressible), half text-like (compressible).
            std::vector<uint8_t> plain(n);
            for (size_t i = 0; i < n; ++i) plain[i] = (i < n / 2) ? uint8_t(rng()) : uint8_t('a' + (i % 7));
            std::vector<uint8_t> encoded, decoded;
            ASSERT_TRUE(codec.Encode(method, plain.data(), n, encoded)) << method << " " << n;
            ASSERT_TRUE(codec.Decode(method, encoded.data(), encoded.size(), decoded)) << method << " " << n;
            ASSERT_EQ(decoded, plain) << method << " " << n;
        }
    }
}

TEST(BlockCodec, EachZlibBlockIsAStreamOfItsOwnWhateverCameBefore) {
    // The codec keeps its compression state from block to block; nothing of an earlier block may
    // reach a later one, or a reader could not take a block without the ones before it.
    std::vector<uint8_t> earlier(32768), block(5000);
    for (size_t i = 0; i < earlier.size(); ++i) earlier[i] = uint8_t("trace line "[i % 11]);
    for (size_t i = 0; i < block.size(); ++i) block[i] = uint8_t("trace line "[(i * 3) % 11]);
    BlockCodec used(DefaultCryptoKeys()), fresh(DefaultCryptoKeys());
    std::vector<uint8_t> scratch, afterEarlier, alone;
    ASSERT_TRUE(used.Encode(kBlockMethodZlib, earlier.data(), earlier.size(), scratch));
    ASSERT_TRUE(used.Encode(kBlockMethodZlib, block.data(), block.size(), afterEarlier));
    ASSERT_TRUE(fresh.Encode(kBlockMethodZlib, block.data(), block.size(), alone));
    EXPECT_EQ(afterEarlier, alone);
    std::vector<uint8_t> inflated(block.size());
    uLongf length = uLongf(inflated.size());
    ASSERT_EQ(uncompress(inflated.data(), &length, afterEarlier.data(), uLong(afterEarlier.size())), Z_OK);
    EXPECT_EQ(std::vector<uint8_t>(inflated.begin(), inflated.begin() + long(length)), block);
}

TEST(BlockCodec, KeyedMethodsDependOnTheKeys) {
    CryptoKeys other = DefaultCryptoKeys();
    other.xorStart[19] ^= 0x80;
    other.ideaKey[15] ^= 0x80;
    BlockCodec a(DefaultCryptoKeys()), b(other);
    std::vector<uint8_t> plain(100, 0x42);
    for (uint32_t method : {2u, 5u, 103u}) {
        std::vector<uint8_t> ea, eb;
        ASSERT_TRUE(a.Encode(method, plain.data(), plain.size(), ea));
        ASSERT_TRUE(b.Encode(method, plain.data(), plain.size(), eb));
        EXPECT_NE(ea, eb) << method;
    }
}

TEST(BlockCodec, UnknownMethodsAndBadTextFail) {
    BlockCodec codec(DefaultCryptoKeys());
    std::vector<uint8_t> out;
    // The asterisk is neither a Base64 character nor a hex digit, and the leading bytes do not
    // form a zlib or bzip2 header, so one input serves all the decoders below.
    const uint8_t data[] = {'A', 'B', '*', 'D'};
    for (uint32_t method : {4u, 11u, 99u, 105u, 255u}) {
        EXPECT_FALSE(codec.Encode(method, data, sizeof data, out)) << method;
        EXPECT_FALSE(codec.Decode(method, data, sizeof data, out)) << method;
        EXPECT_FALSE(BlockCodec::IsKnownMethod(method));
    }
    EXPECT_FALSE(codec.Decode(kBlockMethodBase64, data, sizeof data, out));
    EXPECT_FALSE(codec.Decode(kBlockMethodZlibBase64, data, sizeof data, out));
    EXPECT_FALSE(codec.Decode(kBlockMethodHex, data, sizeof data, out));
    EXPECT_FALSE(codec.Decode(kBlockMethodZlib, data, sizeof data, out));
    EXPECT_FALSE(codec.Decode(kBlockMethodBzip2, data, sizeof data, out));
}

TEST(BlockCodec, DecompressionStopsAtTheBlockLimit) {
    // A small zlib stream that expands beyond the limit: a damaged or hostile file must not be able
    // to make the reader allocate without bound.
    std::vector<uint8_t> zeros(kMaxDecodedBlockBytes + 1);
    std::vector<uint8_t> packed(compressBound(uLong(zeros.size())));
    // compress2 takes the buffer's capacity in this variable and leaves the packed size in it,
    // which is why the vector is cut to length afterwards.
    uLongf length = uLongf(packed.size());
    ASSERT_EQ(compress2(packed.data(), &length, zeros.data(), uLong(zeros.size()), Z_DEFAULT_COMPRESSION),
              Z_OK);
    packed.resize(length);
    BlockCodec codec(DefaultCryptoKeys());
    std::vector<uint8_t> out;
    EXPECT_FALSE(codec.Decode(kBlockMethodZlib, packed.data(), packed.size(), out));
}

// Compressed blocks are decoded as one stream up to the limit: a block at the limit decodes whole,
// and a bomb far beyond it is refused at the cost of the limit, not of restarting ever larger
// attempts (which made a 45-byte block take seconds).
TEST(BlockCodec, CompressedBlocksStreamUpToTheLimitAndBombsEndCheaply) {
    BlockCodec codec(DefaultCryptoKeys());
    for (uint32_t method : {kBlockMethodZlib, kBlockMethodBzip2}) {
        SCOPED_TRACE(method);
        std::vector<uint8_t> atLimit(kMaxDecodedBlockBytes);
        for (size_t i = 0; i < atLimit.size(); ++i) atLimit[i] = static_cast<uint8_t>(i * 31 / 4096);
        std::vector<uint8_t> packed, out;
        ASSERT_TRUE(codec.Encode(method, atLimit.data(), atLimit.size(), packed));
        ASSERT_TRUE(codec.Decode(method, packed.data(), packed.size(), out));
        EXPECT_EQ(out, atLimit);
        EXPECT_FALSE(codec.Decode(method, packed.data(), packed.size() - 1, out));  // cut short

        const std::vector<uint8_t> bomb(32u * 1024 * 1024);
        ASSERT_TRUE(codec.Encode(method, bomb.data(), bomb.size(), packed));
        const double cpuBefore = ProcessCpuSeconds();
        EXPECT_FALSE(codec.Decode(method, packed.data(), packed.size(), out));
        EXPECT_LT(ProcessCpuSeconds() - cpuBefore, 0.5);
    }
}

}  // namespace
}  // namespace qlq
