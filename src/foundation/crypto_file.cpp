/*
 * Stores a byte stream as encoded blocks inside another file: a header frame, then for each block
 * a frame and its encoded bytes, then a trailer frame. Writing gathers bytes in one block buffer
 * and encodes it when it is full, flushed or closed; Close adds the trailer, without which version
 * 1 files cannot be read back. Reading checks the header, then loads and decodes blocks in order
 * from the container's current position. Both directions share the block buffer, its length and
 * position, and a running total of plain bytes, so an object either reads or writes from Attach
 * until it is dropped.
 */
#include "foundation/crypto_file.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "foundation/byte_order.h"

namespace qlq {

namespace {

// Each magic is compared and stored as 4 bytes; the terminating zero of the literal is not part of
// the format.
constexpr char kFileMagic[] = "HBXF";
constexpr char kBlockMagic[] = "HBXC";
constexpr char kTrailerMagic[] = "HBXZ";

// Offsets within the 64-byte frames.
constexpr size_t kHeaderVersion = 4;
constexpr size_t kHeaderReserved = 5;
// Used by version 1 only; version 2 keeps the total in its trailer, at kTrailerTotal.
constexpr size_t kHeaderTotal = 8;
// A single byte, so the method number has to fit in 8 bits.
constexpr size_t kBlockMethod = 5;
constexpr size_t kBlockPlainLength = 8;
constexpr size_t kBlockEncodedLength = 12;
constexpr size_t kBlockIndex = 16;
constexpr size_t kTrailerTotal = 48;
constexpr size_t kTrailerBlockCount = 56;
constexpr size_t kTrailerMagicOffset = 60;

bool HasMagic(const uint8_t* frame, const char* magic) {
    return std::memcmp(frame, magic, 4) == 0;
}

// Version 1 stores its fields big-endian, version 2 little-endian.
uint32_t Read32(int version, const uint8_t* p) {
    return version == 1 ? ReadBE32(p) : ReadLE32(p);
}
void Write32(int version, uint8_t* p, uint32_t v) {
    if (version == 1) {
        WriteBE32(p, v);
    } else {
        WriteLE32(p, v);
    }
}
// The version decides the order of the two halves as well as that of the bytes. The value
// 0x0000000100000002 is stored as 00 00 00 01 00 00 00 02 in version 1 and as 02 00 00 00 01 00 00
// 00 in version 2.
uint64_t Read64(int version, const uint8_t* p) {
    return version == 1 ? (uint64_t(ReadBE32(p)) << 32) | ReadBE32(p + 4)
                        : (uint64_t(ReadLE32(p + 4)) << 32) | ReadLE32(p);
}
void Write64(int version, uint8_t* p, uint64_t v) {
    if (version == 1) {
        WriteBE32(p, uint32_t(v >> 32));
        WriteBE32(p + 4, uint32_t(v));
    } else {
        WriteLE32(p, uint32_t(v));
        WriteLE32(p + 4, uint32_t(v >> 32));
    }
}

// Reads exactly `length` bytes; a failure or a short read is `shortStatus` (or the container's
// own status when `keepStatus` and it failed).
PFileStatus ReadExactly(PFile& file, uint8_t* dest, uint32_t length, PFileStatus shortStatus,
                        bool keepStatus) {
    uint32_t got = 0;
    const PFileStatus status = file.Read(dest, length, &got);
    if (status != PFILE_OK)
        return keepStatus ? status : shortStatus;
    return got == length ? PFILE_OK : shortStatus;
}

PFileStatus WriteExactly(PFile& file, const uint8_t* src, uint32_t length) {
    uint32_t written = 0;
    const PFileStatus status = file.Write(src, length, &written);
    if (status != PFILE_OK)
        return status;
    // A container may report success yet take fewer bytes; that counts as a write error.
    return written == length ? PFILE_OK : PFILE_ERR_WRITE;
}

}  // namespace

PFileCryptoV1::PFileCryptoV1(const CryptoKeys& keys) : PFileCryptoV1(1, keys) {}

// `nativeVersion_` is what this object writes and expects. `version_` is that of the current file
// and can fall to 1 when a version 2 reader meets an older one.
PFileCryptoV1::PFileCryptoV1(int nativeVersion, const CryptoKeys& keys)
    : nativeVersion_(nativeVersion), version_(nativeVersion), codec_(keys) {}

// A Close that fails leaves the object open, so Drop then releases the container without writing
// more. The status is lost here; a writer that needs it must call Close itself.
PFileCryptoV1::~PFileCryptoV1() {
    if (IsOpen() && Close() != PFILE_OK)
        Drop();
}

// Refused while a file is open, since a change between two blocks would leave one file encoded
// with two sets of keys.
bool PFileCryptoV1::SetKeys(const CryptoKeys& keys) {
    if (IsOpen())
        return false;
    codec_ = BlockCodec(keys);
    return true;
}

PFileStatus PFileCryptoV1::Open(const std::string& name, uint32_t access, uint32_t disposition) {
    return Open(name, access, disposition, kDefaultBlockMethod);
}

PFileStatus PFileCryptoV1::Open(const std::string& name, uint32_t access, uint32_t disposition,
                                uint32_t method) {
    if (IsOpen())
        return PFILE_ERR_ALREADY_OPEN;
    // Access must be exactly reading or writing, not both. Writing is allowed only with
    // dispositions that start from an empty file, because the header is written first and nothing
    // here continues an existing file.
    if (access == PFILE_ACCESS_READ) {
        if (disposition != PFILE_OPEN_EXISTING)
            return PFILE_ERR_DISPOSITION;
    } else if (access == PFILE_ACCESS_WRITE) {
        if (disposition != PFILE_CREATE_NEW && disposition != PFILE_CREATE_ALWAYS &&
            disposition != PFILE_TRUNCATE_EXISTING)
            return PFILE_ERR_DISPOSITION;
    } else {
        return PFILE_ERR_ACCESS;
    }
    auto file = std::unique_ptr<PFileStdio>(new (std::nothrow) PFileStdio);
    if (!file)
        return PFILE_ERR_NO_MEMORY;
    const PFileStatus status = file->Open(name, access, disposition);
    // Kept before the status is tested, because after a failed open there is no container left for
    // SystemError to ask.
    openError_ = file->SystemError();
    if (status != PFILE_OK)
        return status;
    // Ownership passes to Attach, which also deletes the file if its header or trailer is refused.
    return Attach(file.release(), true, access == PFILE_ACCESS_READ, method);
}

uint32_t PFileCryptoV1::SystemError() const {
    return container_ ? container_->SystemError() : openError_;
}

// Puts the object on an already open container and reads or writes the header at once. An earlier
// file is closed first, and dropped if it cannot be closed; its status is not reported.
PFileStatus PFileCryptoV1::Attach(PFile* container, bool owned, bool reading, uint32_t method) {
    if (IsOpen()) {
        Close();
        if (IsOpen())
            Drop();
    }
    // Tested after the earlier file was closed, so attaching null still ends that file.
    if (!container)
        return PFILE_ERR_NOT_OPEN;
    container_ = container;
    // `container_` is used for all access, and `ownedContainer_` only decides who deletes it. A
    // container that is not owned must outlive its use here.
    if (owned)
        ownedContainer_.reset(container);
    reading_ = reading;
    // Must be reset on each attach: a version 1 file read earlier may have left 1 here.
    version_ = nativeVersion_;
    method_ = method;
    const PFileStatus status = reading ? AttachForReading() : AttachForWriting();
    if (status != PFILE_OK) {
        // Rewinds before Drop forgets the pointer, so that a caller who owns the container can try
        // it from the start in another way. The first error is what gets returned, whatever the
        // rewind does.
        container_->Seek(0, PFILE_SEEK_SET);
        Drop();
    }
    return status;
}

PFileStatus PFileCryptoV1::AttachForReading() {
    if (version_ == 1)
        return AttachForReadingV1();
    if (ReadExactly(*container_, header_.data(), kCryptoFrameBytes, PFILE_ERR_READ, false) != PFILE_OK)
        return PFILE_ERR_READ;
    if (!HasMagic(header_.data(), kFileMagic))
        return PFILE_ERR_BAD_HEADER;
    if (header_[kHeaderVersion] != 2) {
        // Another version: hand the file to the version-1 logic, which accepts only version 1.
        const PFileStatus status = container_->Seek(0, PFILE_SEEK_SET);
        if (status != PFILE_OK)
            return status;
        version_ = 1;
        return AttachForReadingV1();
    }
    // Clears what an earlier file may have left, so HasTrailer cannot answer for the wrong file.
    trailer_.fill(0);
    // A file whose writer never closed it has no trailer; it is still readable block by block.
    if (container_->Seek(-int64_t(kCryptoFrameBytes), PFILE_SEEK_END) != PFILE_OK)
        return PFILE_OK;
    // The last 64 bytes are taken as they are; HasTrailer judges them later. In a file that holds
    // only a header these are the header itself, which has no trailer magic at offset 60.
    if (ReadExactly(*container_, trailer_.data(), kCryptoFrameBytes, PFILE_ERR_READ, false) != PFILE_OK)
        return PFILE_ERR_READ;
    // Back to the first block, where the first load has to start.
    return container_->Seek(kCryptoFrameBytes, PFILE_SEEK_SET);
}

// Reads the header again, so the container must stand at its beginning. This path is stricter than
// version 2: a file that is too short for a trailer or has none is refused.
PFileStatus PFileCryptoV1::AttachForReadingV1() {
    if (ReadExactly(*container_, header_.data(), kCryptoFrameBytes, PFILE_ERR_READ, false) != PFILE_OK)
        return PFILE_ERR_READ;
    if (!HasMagic(header_.data(), kFileMagic))
        return PFILE_ERR_BAD_HEADER;
    if (header_[kHeaderVersion] != 1 || header_[kHeaderReserved] != 0)
        return PFILE_ERR_BAD_VERSION;
    PFileStatus status = container_->Seek(-int64_t(kCryptoFrameBytes), PFILE_SEEK_END);
    if (status != PFILE_OK)
        return status;
    if (ReadExactly(*container_, trailer_.data(), kCryptoFrameBytes, PFILE_ERR_READ, false) != PFILE_OK)
        return PFILE_ERR_READ;
    status = container_->Seek(kCryptoFrameBytes, PFILE_SEEK_SET);
    if (status != PFILE_OK)
        return status;
    // Close fills in the header's total only after writing the trailer, so a file without a
    // trailer still has a zero total there.
    return HasTrailer() ? PFILE_OK : PFILE_ERR_BAD_TRAILER;
}

PFileStatus PFileCryptoV1::AttachForWriting() {
    header_.fill(0);
    std::memcpy(header_.data(), kFileMagic, 4);
    header_[kHeaderVersion] = uint8_t(version_);
    // Version 1 writes this header a second time in Close, when the total is known.
    const PFileStatus status = WriteHeader();
    if (status != PFILE_OK)
        return status;
    try {
        block_.assign(kCryptoBlockBytes, 0);
    } catch (const std::bad_alloc&) {
        return PFILE_ERR_NO_MEMORY;
    }
    // While writing, `blockLength_` is the capacity of the buffer; while reading it is the number
    // of decoded bytes in it. In both cases position == length means that the block is used up.
    blockLength_ = kCryptoBlockBytes;
    blockPosition_ = 0;
    total_ = 0;
    blockCount_ = 0;
    return PFILE_OK;
}

// Turns any container error into PFILE_ERR_WRITE, whereas a failure on a block's encoded bytes
// keeps the container's own status.
PFileStatus PFileCryptoV1::WriteFrame(const uint8_t* frame) {
    const PFileStatus status = WriteExactly(*container_, frame, kCryptoFrameBytes);
    return status == PFILE_OK ? PFILE_OK : PFILE_ERR_WRITE;
}

PFileStatus PFileCryptoV1::WriteHeader() {
    return WriteFrame(header_.data());
}

// Forgets the file without writing anything, so unwritten block bytes are lost. `openError_` is
// left as it is.
void PFileCryptoV1::Drop() {
    container_ = nullptr;
    ownedContainer_.reset();
    // Swapping with a temporary frees the memory; clear() would keep the capacity.
    std::vector<uint8_t>().swap(block_);
    std::vector<uint8_t>().swap(encoded_);
    blockLength_ = 0;
    blockPosition_ = 0;
    total_ = 0;
    blockCount_ = 0;
    method_ = kDefaultBlockMethod;
    pendingStatus_ = PFILE_OK;
}

// Encodes the gathered bytes and writes frame and data. Encoding comes first, so a failure there
// leaves the container untouched, and count and position change only after both writes succeeded.
PFileStatus PFileCryptoV1::WriteBlockOut() {
    // Empty blocks are never written; Flush and Close test for this before they call.
    if (blockPosition_ == 0)
        return PFILE_ERR_NOT_SUPPORTED;
    if (!codec_.Encode(method_, block_.data(), blockPosition_, encoded_) || encoded_.size() > UINT32_MAX)
        return PFILE_ERR_ENCODE;
    uint8_t frame[kCryptoFrameBytes] = {0};
    std::memcpy(frame, kBlockMagic, 4);
    frame[kBlockMethod] = uint8_t(method_);
    Write32(version_, frame + kBlockPlainLength, uint32_t(blockPosition_));
    Write32(version_, frame + kBlockEncodedLength, uint32_t(encoded_.size()));
    // The count before its increment, so the first block has index 0.
    Write32(version_, frame + kBlockIndex, blockCount_);
    PFileStatus status = WriteFrame(frame);
    if (status != PFILE_OK)
        return status;
    if (!encoded_.empty()) {
        status = WriteExactly(*container_, encoded_.data(), uint32_t(encoded_.size()));
        if (status != PFILE_OK)
            return status;
    }
    ++blockCount_;
    blockPosition_ = 0;
    return PFILE_OK;
}

PFileStatus PFileCryptoV1::Write(const void* src, uint32_t len, uint32_t* written) {
    if (written)
        *written = 0;
    if (!IsOpen())
        return PFILE_ERR_NOT_OPEN;
    if (reading_)
        return PFILE_ERR_ACCESS;
    const uint8_t* bytes = static_cast<const uint8_t*>(src);
    uint32_t taken = 0;
    while (taken < len) {
        // A full block goes out only when another byte arrives, so one that was filled exactly
        // waits for the next Write, Flush or Close. With 32,768-byte blocks, writing 40,000 bytes
        // to a new file stores one block and keeps 7,232 bytes.
        if (blockPosition_ == blockLength_) {
            const PFileStatus status = WriteBlockOut();
            if (status != PFILE_OK) {
                // Tells the caller how many bytes were already accepted before the failure; they
                // are counted in `total_`.
                if (written)
                    *written = taken;
                return status;
            }
        }
        const size_t n = std::min<size_t>(len - taken, blockLength_ - blockPosition_);
        std::memcpy(block_.data() + blockPosition_, bytes + taken, n);
        blockPosition_ += n;
        taken += uint32_t(n);
        total_ += n;
    }
    if (written)
        *written = taken;
    return PFILE_OK;
}

// Ends the current block early, so its bytes can be read back before the file is closed. Each
// flush with pending bytes costs a frame of its own, and short blocks compress less well.
PFileStatus PFileCryptoV1::Flush() {
    if (!IsOpen() || reading_ || blockPosition_ == 0)
        return PFILE_OK;
    const PFileStatus status = WriteBlockOut();
    if (status != PFILE_OK)
        return status;
    return container_->Flush();
}

// Each error returns before Drop, so the object stays open and keeps its state; only success
// releases the container. For a reader there is nothing to write, and Drop is all that happens.
PFileStatus PFileCryptoV1::Close() {
    if (!IsOpen())
        return PFILE_ERR_NOT_OPEN;
    if (!reading_) {
        PFileStatus status = PFILE_OK;
        if (blockPosition_ > 0) {
            status = WriteBlockOut();
            if (status != PFILE_OK)
                return status;
        }
        uint8_t trailer[kCryptoFrameBytes] = {0};
        // Version 1 leaves these trailer bytes zero and puts its total into the header below.
        if (version_ != 1)
            Write64(version_, trailer + kTrailerTotal, total_);
        Write32(version_, trailer + kTrailerBlockCount, blockCount_);
        std::memcpy(trailer + kTrailerMagicOffset, kTrailerMagic, 4);
        status = WriteFrame(trailer);
        if (status != PFILE_OK)
            return status;
        if (version_ == 1) {
            // Version 1 can therefore be written only to a container that can seek back to its
            // start.
            status = container_->Seek(0, PFILE_SEEK_SET);
            if (status != PFILE_OK)
                return status;
            Write64(version_, header_.data() + kHeaderTotal, total_);
            status = WriteHeader();
            if (status != PFILE_OK)
                return status;
        }
        // A write error that only shows when buffered data reaches the disk must not pass as a
        // successful close.
        status = container_->Flush();
        if (status != PFILE_OK)
            return status;
    }
    Drop();
    return PFILE_OK;
}

// Reads the frame and data at the container's current position and decodes them into `decoded`.
// `info` is filled before the length check and the decoding, so a caller can still see the fields
// of a block that fails there.
PFileStatus PFileCryptoV1::LoadBlock(std::vector<uint8_t>& decoded, CryptoBlockInfo* info) {
    uint8_t frame[kCryptoFrameBytes];
    // Keeps the container's own status for a failed frame read, unlike the read of the block's
    // data below.
    PFileStatus status = ReadExactly(*container_, frame, kCryptoFrameBytes, PFILE_ERR_READ, true);
    if (status != PFILE_OK)
        return status;
    // The trailer has a different magic, so a caller that reads on past the last block gets
    // PFILE_ERR_BAD_BLOCK.
    if (!HasMagic(frame, kBlockMagic))
        return PFILE_ERR_BAD_BLOCK;
    CryptoBlockInfo block;
    block.method = frame[kBlockMethod];
    block.plainLength = Read32(version_, frame + kBlockPlainLength);
    block.encodedLength = Read32(version_, frame + kBlockEncodedLength);
    block.index = Read32(version_, frame + kBlockIndex);
    if (info)
        *info = block;
    // No writer produces an encoded block anywhere near this size; a length beyond it is damage,
    // and allocating it could exhaust memory.
    if (block.encodedLength > kMaxDecodedBlockBytes)
        return PFILE_ERR_BAD_BLOCK;
    std::vector<uint8_t> encoded;
    try {
        encoded.resize(block.encodedLength);
    } catch (const std::bad_alloc&) {
        return PFILE_ERR_NO_MEMORY;
    }
    if (!encoded.empty() &&
        ReadExactly(*container_, encoded.data(), block.encodedLength, PFILE_ERR_READ, false) != PFILE_OK)
        return PFILE_ERR_READ;
    if (!codec_.Decode(block.method, encoded.data(), encoded.size(), decoded))
        return PFILE_ERR_DECODE;
    return PFILE_OK;
}

PFileStatus PFileCryptoV1::Read(void* dest, uint32_t len, uint32_t* got) {
    if (got)
        *got = 0;
    if (!IsOpen())
        return PFILE_ERR_NOT_OPEN;
    if (!reading_)
        return PFILE_ERR_ACCESS;
    if (pendingStatus_ != PFILE_OK && len > 0) {
        // A failure put off by the previous call is reported once and then cleared, so the read
        // after it goes on with the container where the failed block left it. A read of zero bytes
        // does not use it up.
        const PFileStatus status = pendingStatus_;
        pendingStatus_ = PFILE_OK;
        return status;
    }
    uint8_t* bytes = static_cast<uint8_t*>(dest);
    uint32_t delivered = 0;
    while (delivered < len) {
        if (blockPosition_ == blockLength_) {
            std::vector<uint8_t> decoded;
            const PFileStatus status = LoadBlock(decoded, nullptr);
            if (status != PFILE_OK) {
                if (got)
                    *got = delivered;
                // With nothing delivered the error can be returned at once; otherwise the caller
                // first gets the good bytes with PFILE_OK.
                if (delivered == 0)
                    return status;
                // The bytes of the failed block are gone from the container; the caller must still
                // learn that they are missing, so the next read reports it.
                pendingStatus_ = status;
                return PFILE_OK;
            }
            block_.swap(decoded);
            blockLength_ = block_.size();
            blockPosition_ = 0;
            // Tests the position again instead of copying, because a block may decode to zero
            // bytes; the next one is then loaded.
            continue;
        }
        const size_t n = std::min<size_t>(len - delivered, blockLength_ - blockPosition_);
        std::memcpy(bytes + delivered, block_.data() + blockPosition_, n);
        blockPosition_ += n;
        delivered += uint32_t(n);
        total_ += n;
    }
    if (got)
        *got = delivered;
    return PFILE_OK;
}

// Delivers the next whole block from the container. Bytes of a block that Read had delivered only
// in part are skipped and not added to `total_`, and a failure still pending from Read is
// discarded.
PFileStatus PFileCryptoV1::ReadBlock(std::vector<uint8_t>& plain, CryptoBlockInfo* info) {
    if (!IsOpen())
        return PFILE_ERR_NOT_OPEN;
    if (!reading_)
        return PFILE_ERR_ACCESS;
    pendingStatus_ = PFILE_OK;
    // Decoding into a local vector leaves `plain` and the current block unchanged when the load
    // fails.
    std::vector<uint8_t> decoded;
    const PFileStatus status = LoadBlock(decoded, info);
    if (status != PFILE_OK)
        return status;
    total_ += decoded.size();
    plain.swap(decoded);
    // Marks the buffer as used up, so a following Read loads the next block.
    block_.clear();
    blockLength_ = 0;
    blockPosition_ = 0;
    return PFILE_OK;
}

// Encoded blocks differ in length and the format has no table of where they begin, so a plain
// position cannot be turned into a container position directly.
PFileStatus PFileCryptoV1::Seek(int64_t, int) {
    return PFILE_ERR_NOT_SUPPORTED;
}
PFileStatus PFileCryptoV1::Tell(int64_t*) {
    return PFILE_ERR_NOT_SUPPORTED;
}
PFileStatus PFileCryptoV1::SetSize(int64_t) {
    return PFILE_ERR_NOT_SUPPORTED;
}

bool PFileCryptoV1::HasTrailer() const {
    return HasMagic(trailer_.data() + kTrailerMagicOffset, kTrailerMagic);
}

// Reads the last frame again, for a file that was still unfinished when it was attached.
// HasTrailer tells afterwards whether a trailer is there now.
PFileStatus PFileCryptoV1::RefreshTrailer() {
    if (!IsOpen())
        return PFILE_ERR_NOT_OPEN;
    if (!reading_)
        return PFILE_ERR_ACCESS;
    int64_t position = 0;
    PFileStatus status = container_->Tell(&position);
    if (status != PFILE_OK)
        return status;
    status = container_->Seek(-int64_t(kCryptoFrameBytes), PFILE_SEEK_END);
    if (status == PFILE_OK)
        status = ReadExactly(*container_, trailer_.data(), kCryptoFrameBytes, PFILE_ERR_READ, false);
    // Done even after a failed read, because the next block load depends on this position. The
    // earlier error takes precedence in the result.
    const PFileStatus back = container_->Seek(position, PFILE_SEEK_SET);
    return status != PFILE_OK ? status : back;
}

// Means something only while HasTrailer is true; otherwise these are zeros or other bytes from the
// end of the file.
uint32_t PFileCryptoV1::TrailerBlockCount() const {
    return Read32(version_, trailer_.data() + kTrailerBlockCount);
}

PFileStatus PFileCryptoV1::GetSize(uint64_t* size) {
    if (!IsOpen())
        return PFILE_ERR_NOT_OPEN;
    // A writer reports the plain bytes accepted so far, including those still waiting in the
    // buffer.
    if (!reading_) {
        *size = total_;
        return PFILE_OK;
    }
    if (version_ == 1) {
        *size = Read64(version_, header_.data() + kHeaderTotal);
        return PFILE_OK;
    }
    if (!HasTrailer())
        return PFILE_ERR_BAD_TRAILER;
    *size = Read64(version_, trailer_.data() + kTrailerTotal);
    return PFILE_OK;
}

// Compares the plain bytes delivered with the stored total. It is also true for a writer, for a
// closed object and when the size is unknown, so for a version 2 file without a trailer it does
// not prove that no blocks are left; there the read status has to decide.
bool PFileCryptoV1::IsEof() {
    if (!IsOpen() || !reading_)
        return true;
    uint64_t size = 0;
    if (GetSize(&size) != PFILE_OK)
        return true;
    return total_ >= size;
}

}  // namespace qlq
