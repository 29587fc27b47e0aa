/*
 * Turns a block of bytes into its stored form and back by running the chain of steps that a method
 * number selects from one table. Encode and Decode copy the input into the caller's vector, and
 * each step replaces that vector's content, so the output of one step is the input of the next.
 * The XOR and IDEA steps work in place and keep the length, while both decompressors share a
 * driver that bounds their output. zlib compression reuses a stream and a scratch buffer held by
 * the codec, so the const encoding path still changes state.
 */
#include "foundation/block_codec.h"

#include <bzlib.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <optional>

#include "foundation/codecs.h"
#include "foundation/sha1.h"

namespace qlq {

namespace {

// Equal to the length of a SHA-1 digest, so the digest of one segment is exactly the key for the
// next.
constexpr size_t kXorSegment = 20;

// Runs `attempt` with a growing output buffer for as long as it reports that the output did not
// fit, never beyond `limit` bytes. `attempt` returns 1 on success (setting the used size), 0 when
// the buffer was too small, -1 on any other failure.
template <typename Attempt>
bool GrowingOutput(size_t initial, size_t growth, size_t limit, std::vector<uint8_t>& out, Attempt attempt) {
    size_t size = std::min(initial, limit);
    for (;;) {
        out.resize(size);
        size_t used = 0;
        const int result = attempt(out.data(), size, &used);
        if (result > 0) {
            out.resize(used);
            return true;
        }
        // The attempt at exactly `limit` bytes is the last one; without the size test the loop
        // would repeat that size forever.
        if (result < 0 || size >= limit)
            return false;
        size = std::min(size + growth, limit);
    }
}

// Decompresses `buffer` as one stream, each byte once: the output grows (doubling) as the stream
// fills it, and the stream fails as soon as it would pass kMaxDecodedBlockBytes, so a bomb costs
// no more than the limit. `step` runs the decompressor on the unread input into the free output
// and answers 1 at the end of the stream, 0 to go on, -1 on damage; it reports progress in
// *consumed / *produced.
template <typename Step>
bool StreamDecompress(std::vector<uint8_t>& buffer, Step step) {
    // The first guess is four times the input, at least 4096 bytes and at most the limit: 100
    // bytes of input start with 4096, 32,768 with 131,072, and 300,000 with the full 1,048,576.
    std::vector<uint8_t> out(std::min(kMaxDecodedBlockBytes, std::max<size_t>(4 * buffer.size(), 4096)));
    size_t read = 0;
    size_t written = 0;
    for (;;) {
        // Growing before the step guarantees that it has free output, which the no-progress test
        // below relies on. A full buffer at the limit means the end was not reported in time, so
        // the block is refused.
        if (written == out.size()) {
            if (out.size() >= kMaxDecodedBlockBytes)
                return false;
            out.resize(std::min(kMaxDecodedBlockBytes, 2 * out.size()));
        }
        size_t consumed = 0;
        size_t produced = 0;
        const int result = step(buffer.data() + read, buffer.size() - read, out.data() + written,
                                out.size() - written, &consumed, &produced);
        // Progress is added before the result is looked at, because the call that reports the end
        // of the stream can deliver its last bytes too.
        read += consumed;
        written += produced;
        if (result < 0)
            return false;
        if (result > 0)
            break;
        // The input ran out before the end of the stream: a cut block.
        if (consumed == 0 && produced == 0 && written < out.size())
            return false;
    }
    out.resize(written);
    // Only a complete stream replaces the input; on each failing path `buffer` still holds the
    // encoded bytes.
    buffer.swap(out);
    return true;
}

bool ZlibDecompress(std::vector<uint8_t>& buffer) {
    z_stream stream{};
    if (inflateInit(&stream) != Z_OK)
        return false;
    const bool ok = StreamDecompress(buffer, [&](const uint8_t* in, size_t inSize, uint8_t* dest, size_t size,
                                                 size_t* consumed, size_t* produced) {
        stream.next_in = const_cast<Bytef*>(in);
        // zlib counts in 32 bits. A longer input is offered in pieces, and the driver hands over
        // the remainder on the next round because it advances only by what was consumed.
        stream.avail_in = static_cast<uInt>(std::min<size_t>(inSize, UINT32_MAX));
        stream.next_out = dest;
        stream.avail_out = static_cast<uInt>(std::min<size_t>(size, UINT32_MAX));
        const int rc = inflate(&stream, Z_NO_FLUSH);
        *consumed = static_cast<size_t>(stream.next_in - in);
        *produced = static_cast<size_t>(stream.next_out - dest);
        // Z_BUF_ERROR means only that no progress was possible, not that the data is damaged. It
        // is passed on as "go on", and the driver then tells a full output buffer from input that
        // ran out.
        return rc == Z_STREAM_END ? 1 : (rc == Z_OK || rc == Z_BUF_ERROR) ? 0 : -1;
    });
    inflateEnd(&stream);
    return ok;
}

// bzip2 refuses a null source even for an empty one.
char* Bzip2Source(std::vector<uint8_t>& buffer) {
    // Static, so the pointer stays valid after the return; the length passed with it is 0.
    static char empty = 0;
    return buffer.empty() ? &empty : reinterpret_cast<char*>(buffer.data());
}

// Each attempt compresses the whole block from the start, and `buffer` changes only after one
// succeeded. For 1000 bytes the first attempt has 1000 + 10 + 600 = 1610 bytes of output, the next
// 2610, and none more than 8096.
bool Bzip2Compress(std::vector<uint8_t>& buffer) {
    const size_t n = buffer.size();
    std::vector<uint8_t> out;
    // A block never needs more than its bound; the limit only stops a runaway loop.
    const bool ok = GrowingOutput(n + n / 100 + 600, std::max<size_t>(n, 600), 4 * n + 4096, out,
                                  [&](uint8_t* dest, size_t size, size_t* used) {
                                      // Carries the capacity into the call and the compressed size
                                      // out of it.
                                      unsigned int length = static_cast<unsigned int>(size);
                                      // The last three arguments are the smallest bzip2 block size
                                      // (100 kB), no diagnostics and the library's default work
                                      // factor.
                                      const int rc = BZ2_bzBuffToBuffCompress(
                                          reinterpret_cast<char*>(dest), &length, Bzip2Source(buffer),
                                          static_cast<unsigned int>(n), 1, 0, 30);
                                      *used = length;
                                      return rc == BZ_OK ? 1 : rc == BZ_OUTBUFF_FULL ? 0 : -1;
                                  });
    if (ok)
        buffer.swap(out);
    return ok;
}

bool Bzip2Decompress(std::vector<uint8_t>& buffer) {
    bz_stream stream{};
    // Small-memory mode, as the format's reference reader decompresses.
    if (BZ2_bzDecompressInit(&stream, 0, 1) != BZ_OK)
        return false;
    const bool ok = StreamDecompress(buffer, [&](const uint8_t* in, size_t inSize, uint8_t* dest, size_t size,
                                                 size_t* consumed, size_t* produced) {
        stream.next_in = const_cast<char*>(reinterpret_cast<const char*>(in));
        stream.avail_in = static_cast<unsigned int>(std::min<size_t>(inSize, UINT32_MAX));
        stream.next_out = reinterpret_cast<char*>(dest);
        stream.avail_out = static_cast<unsigned int>(std::min<size_t>(size, UINT32_MAX));
        const int rc = BZ2_bzDecompress(&stream);
        *consumed = static_cast<size_t>(reinterpret_cast<const uint8_t*>(stream.next_in) - in);
        *produced = static_cast<size_t>(reinterpret_cast<uint8_t*>(stream.next_out) - dest);
        // BZ_OK also comes back when the input ends in mid-stream, so a cut block is caught by the
        // driver's no-progress test and not here.
        return rc == BZ_STREAM_END ? 1 : rc == BZ_OK ? 0 : -1;
    });
    BZ2_bzDecompressEnd(&stream);
    return ok;
}

// Fits the optional result of the text decoders to the bool of a step. Rejected text leaves
// `buffer` as it was; an empty vector counts as success and empties it.
bool TakeDecoded(std::optional<std::vector<uint8_t>> decoded, std::vector<uint8_t>& buffer) {
    if (!decoded)
        return false;
    buffer.swap(*decoded);
    return true;
}

}  // namespace

// zlib's fastest level: any zlib reader inflates its streams, and the trace lines it packs shrink
// nearly as well as at the default level for a fraction of the CPU.
constexpr int kZlibLevel = Z_BEST_SPEED;

// Owns one zlib stream that is initialised on first use and then reset for each block. zlib's
// internal state points back at its z_stream, so the object must stay at one address: copying is
// deleted, and moving a codec moves only the unique_ptr to it.
class BlockCodec::Deflater {
  public:
    Deflater() = default;
    Deflater(const Deflater&) = delete;
    Deflater& operator=(const Deflater&) = delete;
    ~Deflater() {
        // deflateEnd is due only after a deflateInit that succeeded, which is what `ready_`
        // records.
        if (ready_)
            deflateEnd(&stream_);
    }

    // One complete zlib stream of `n` bytes into `out`; false when zlib fails.
    bool Compress(const uint8_t* data, size_t n, std::vector<uint8_t>& out) {
        // avail_in has 32 bits, so a longer block would be cut without notice by the cast below.
        if (n > UINT32_MAX)
            return false;
        // A failed deflateInit leaves `ready_` false, and the next call tries it again. The reset
        // keeps the level and the allocated tables but drops the history, so each stream can be
        // inflated on its own.
        if (!ready_) {
            if (deflateInit(&stream_, kZlibLevel) != Z_OK)
                return false;
            ready_ = true;
        } else if (deflateReset(&stream_) != Z_OK) {
            return false;
        }
        // The bound depends on the stream's settings, so it is asked for after the set-up. With
        // that much room a single deflate call with Z_FINISH can complete, and no growing loop is
        // needed.
        out.resize(deflateBound(&stream_, static_cast<uLong>(n)));
        stream_.next_in = const_cast<Bytef*>(data);
        stream_.avail_in = static_cast<uInt>(n);
        stream_.next_out = out.data();
        stream_.avail_out = static_cast<uInt>(out.size());
        if (deflate(&stream_, Z_FINISH) != Z_STREAM_END)
            return false;
        out.resize(out.size() - stream_.avail_out);
        return true;
    }

  private:
    // Zeroed so that zlib finds null allocator hooks and uses its own defaults.
    z_stream stream_{};
    bool ready_ = false;
};

BlockCodec::BlockCodec(const CryptoKeys& keys) : xorStart_(keys.xorStart), idea_(keys.ideaKey) {}
// The destructor and the moves are defaulted here and not in the header, because unique_ptr needs
// the complete Deflater to delete it.
BlockCodec::~BlockCodec() = default;
BlockCodec::BlockCodec(BlockCodec&&) noexcept = default;
BlockCodec& BlockCodec::operator=(BlockCodec&&) noexcept = default;

// The stream is created by the first zlib encoding, so a codec that only decodes never allocates
// it. A failure leaves `buffer` unchanged.
bool BlockCodec::ZlibCompress(std::vector<uint8_t>& buffer) const {
    if (!deflater_)
        deflater_ = std::make_unique<Deflater>();
    if (!deflater_->Compress(buffer.data(), buffer.size(), compressed_))
        return false;
    buffer.swap(compressed_);
    return true;
}

// One row of the method table, with its steps in encoding order. Only the first `count` entries of
// `steps` count: the rest are value-initialised and would read as kXor, so loops must stop at
// `count`.
struct BlockCodec::MethodEntry {
    uint32_t method;
    size_t count;
    Step steps[3];
    const char* description;
};

// The returned pointer refers to a static table and stays valid; a number without a row, such as
// 4, gives nullptr. Compression comes first in the chains because the output of XOR and IDEA would
// hardly shrink.
const BlockCodec::MethodEntry* BlockCodec::FindMethod(uint32_t method) {
    static const MethodEntry kMethods[] = {
        {0, 0, {}, "copy"},
        {1, 0, {}, "copy"},
        {2, 1, {Step::kXor}, "chained XOR"},
        {3, 1, {Step::kBzip2}, "bzip2"},
        {5, 1, {Step::kIdea}, "IDEA CFB-64"},
        {6, 1, {Step::kZlib}, "zlib"},
        {7, 1, {Step::kXor}, "chained XOR"},
        {8, 1, {Step::kHex}, "hex"},
        {9, 1, {Step::kBase32}, "Base32"},
        {10, 1, {Step::kBase64}, "Base64"},
        {100, 3, {Step::kBzip2, Step::kXor, Step::kIdea}, "bzip2, chained XOR, IDEA"},
        {101, 3, {Step::kZlib, Step::kXor, Step::kIdea}, "zlib, chained XOR, IDEA"},
        {102, 3, {Step::kBzip2, Step::kXor, Step::kIdea}, "bzip2, chained XOR, IDEA"},
        {103, 3, {Step::kZlib, Step::kXor, Step::kIdea}, "zlib, chained XOR, IDEA"},
        {104, 2, {Step::kZlib, Step::kBase64}, "zlib, Base64"},
    };
    for (const MethodEntry& entry : kMethods) {
        if (entry.method == method)
            return &entry;
    }
    return nullptr;
}

bool BlockCodec::IsKnownMethod(uint32_t method) {
    return FindMethod(method) != nullptr;
}

const char* BlockCodec::MethodDescription(uint32_t method) {
    const MethodEntry* entry = FindMethod(method);
    return entry ? entry->description : "unknown";
}

// Each full segment is XORed with the SHA-1 of the plain segment before it, the first with the
// start value. The length does not change.
void BlockCodec::XorEncode(uint8_t* data, size_t n) const {
    Sha1Digest key;
    std::copy(xorStart_.begin(), xorStart_.end(), key.begin());
    size_t offset = 0;
    for (; offset + kXorSegment <= n; offset += kXorSegment) {
        // The digest must be taken before the XOR, which overwrites the plain bytes in place.
        const Sha1Digest next = Sha1::Of(data + offset, kXorSegment);
        for (size_t i = 0; i < kXorSegment; ++i) data[offset + i] ^= key[i];
        key = next;
    }
    // A short tail uses the front of the current key. With n = 50, segments 0-19 and 20-39 are
    // full, and bytes 40-49 take the first 10 bytes of the digest of 20-39.
    for (size_t i = 0; offset + i < n; ++i) data[offset + i] ^= key[i];
}

void BlockCodec::XorDecode(uint8_t* data, size_t n) const {
    Sha1Digest key;
    std::copy(xorStart_.begin(), xorStart_.end(), key.begin());
    size_t offset = 0;
    for (; offset + kXorSegment <= n; offset += kXorSegment) {
        for (size_t i = 0; i < kXorSegment; ++i) data[offset + i] ^= key[i];
        // Here the hash follows the XOR, since only then is the segment plain again and its digest
        // the encoder's key. One damaged byte therefore spoils each segment after it too.
        key = Sha1::Of(data + offset, kXorSegment);
    }
    for (size_t i = 0; offset + i < n; ++i) data[offset + i] ^= key[i];
}

bool BlockCodec::EncodeStep(Step step, std::vector<uint8_t>& buffer) const {
    switch (step) {
        case Step::kXor:
            XorEncode(buffer.data(), buffer.size());
            return true;
        case Step::kIdea:
            idea_.CfbEncrypt(buffer.data(), buffer.size());
            return true;
        case Step::kBzip2:
            return Bzip2Compress(buffer);
        case Step::kZlib:
            return ZlibCompress(buffer);
        case Step::kHex:
            buffer = HexEncode(buffer.data(), buffer.size());
            return true;
        case Step::kBase32:
            buffer = Base32Encode(buffer.data(), buffer.size());
            return true;
        case Step::kBase64:
            buffer = Base64Encode(buffer.data(), buffer.size());
            return true;
    }
    // Each enumerator has its case above, so only a value outside the enumeration gets here.
    return false;
}

// XOR and IDEA cannot notice wrong keys: they return true with garbage, which shows up at the
// earliest in a later decompression or text decoding step.
bool BlockCodec::DecodeStep(Step step, std::vector<uint8_t>& buffer) const {
    switch (step) {
        case Step::kXor:
            XorDecode(buffer.data(), buffer.size());
            return true;
        case Step::kIdea:
            idea_.CfbDecrypt(buffer.data(), buffer.size());
            return true;
        case Step::kBzip2:
            return Bzip2Decompress(buffer);
        case Step::kZlib:
            return ZlibDecompress(buffer);
        case Step::kHex:
            return TakeDecoded(HexDecode(buffer.data(), buffer.size()), buffer);
        case Step::kBase32:
            return TakeDecoded(Base32Decode(buffer.data(), buffer.size()), buffer);
        case Step::kBase64:
            return TakeDecoded(Base64Decode(buffer.data(), buffer.size()), buffer);
    }
    return false;
}

bool BlockCodec::Encode(uint32_t method, const uint8_t* data, size_t n, std::vector<uint8_t>& out) const {
    const MethodEntry* entry = FindMethod(method);
    if (!entry)
        return false;
    try {
        // The steps work on this copy, so the caller's data stays untouched. `data` must not point
        // into `out`. For methods 0 and 1 the copy is already the result.
        out.assign(data, data + n);
        for (size_t i = 0; i < entry->count; ++i) {
            if (!EncodeStep(entry->steps[i], out))
                return false;
        }
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

bool BlockCodec::Decode(uint32_t method, const uint8_t* data, size_t n, std::vector<uint8_t>& out) const {
    const MethodEntry* entry = FindMethod(method);
    if (!entry)
        return false;
    try {
        out.assign(data, data + n);
        // Counts from `count` down to 1 and uses i - 1, because an unsigned index cannot go below
        // zero. Method 103 thus undoes IDEA, then XOR, then zlib.
        for (size_t i = entry->count; i > 0; --i) {
            if (!DecodeStep(entry->steps[i - 1], out))
                return false;
        }
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

}  // namespace qlq
