#pragma once
// The encrypted, compressed stream of the trace files. The plain byte stream is cut into blocks of
// at most 32,768 bytes; each block is encoded by its block method (foundation/block_codec.h) and
// framed by a 64-byte block header; a 64-byte file header and file trailer surround the blocks.
// Version 2 (written by PFileCryptoV2 and PFileCrypto) stores its fields little-endian; version 1
// (PFileCryptoV1) big-endian, with the total in the header.
//
// The stream is written once from start to end or read once from start to end; Seek, Tell and
// SetSize are not offered. No locking: the owner serialises all use.
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "foundation/block_codec.h"
#include "foundation/crypto_keys.h"
#include "foundation/pfile.h"

namespace qlq {

constexpr PFileStatus PFILE_ERR_BAD_HEADER = 50;   // file header magic wrong
constexpr PFileStatus PFILE_ERR_BAD_TRAILER = 51;  // trailer magic missing or wrong
constexpr PFileStatus PFILE_ERR_BAD_BLOCK = 52;    // block header magic wrong (also: the trailer reached)
constexpr PFileStatus PFILE_ERR_BAD_VERSION = 53;  // format version not handled by this class
constexpr PFileStatus PFILE_ERR_DECODE = 54;       // block decoding failed
constexpr PFileStatus PFILE_ERR_ENCODE = 55;       // block encoding failed

constexpr uint32_t kCryptoFrameBytes = 64;     // file header, block header and trailer
constexpr uint32_t kCryptoBlockBytes = 32768;  // plain bytes per block at most

// What a block header says (as read; nothing is compared with the decoded block).
struct CryptoBlockInfo {
    uint32_t method = 0;
    uint32_t plainLength = 0;
    uint32_t encodedLength = 0;
    uint32_t index = 0;
};

class PFileCryptoV1 : public PFile {
  public:
    explicit PFileCryptoV1(const CryptoKeys& keys = DefaultCryptoKeys());
    ~PFileCryptoV1() override;  // closes without reporting

    int GetKind() const override { return PFILE_KIND_CRYPTO; }
    // Open with the default block method 103.
    PFileStatus Open(const std::string& name, uint32_t access, uint32_t disposition) override;
    // Writing: writes the pending block, the trailer (and for version 1 the final header), flushes
    // the container and drops it. A failure is returned at once and leaves the stream open.
    PFileStatus Close() override;
    // Delivers decoded bytes, loading blocks as needed; a failed load after some bytes were
    // delivered gives PFILE_OK with the short count and the load's status at the next Read; with
    // nothing delivered the load's status at once.
    PFileStatus Read(void* dest, uint32_t len, uint32_t* got) override;
    // Buffers; a full block goes out only when more data arrives, at Flush or at Close. The count
    // includes every byte taken into the buffer, also when writing a block fails.
    PFileStatus Write(const void* src, uint32_t len, uint32_t* written) override;
    PFileStatus Seek(int64_t offset, int origin) override;  // PFILE_ERR_NOT_SUPPORTED
    PFileStatus Tell(int64_t* position) override;           // PFILE_ERR_NOT_SUPPORTED
    // Writing: plain bytes written so far. Reading: the total of the header (version 1) or of the
    // trailer (version 2; PFILE_ERR_BAD_TRAILER when the file has no valid trailer).
    PFileStatus GetSize(uint64_t* size) override;
    PFileStatus SetSize(int64_t size) override;  // PFILE_ERR_NOT_SUPPORTED
    // True when closed, when writing, when GetSize fails, or when all plain bytes were read.
    bool IsEof() override;
    bool IsOpen() const override { return container_ != nullptr; }
    // Writing with pending data: writes that block and flushes the container; otherwise PFILE_OK.
    PFileStatus Flush() override;
    // The container's, while one is attached; after a failed Open, the number of the disk file
    // that would not open.
    uint32_t SystemError() const override;

    // access 1 needs disposition 4; access 2 needs disposition 1, 2 or 16 (else
    // PFILE_ERR_DISPOSITION); other access values give PFILE_ERR_ACCESS. Opens a PFileStdio with
    // the same arguments and attaches it, owned.
    virtual PFileStatus Open(const std::string& name, uint32_t access, uint32_t disposition, uint32_t method);
    // Closes whatever is open and takes `container` (deleted on close when `owned`). Reading checks
    // the header (and trailer); writing writes the header. On failure the container is rewound to
    // 0 and dropped, and the stream is closed.
    virtual PFileStatus Attach(PFile* container, bool owned, bool reading, uint32_t method);

    // Lets go of the container without writing anything more: what a writer does when Close failed
    // and the file is given up (the stream is closed afterwards, so it can be opened again).
    void Abandon() { Drop(); }

    // Replaces the keys; refused (false) while open.
    bool SetKeys(const CryptoKeys& keys);

    // Reading: drops what is left of the current block (and any failure Read has still to report),
    // loads the next one and hands over its
    // decoded bytes and header. Returns the status of loading the block (PFILE_ERR_BAD_BLOCK at
    // the trailer). On failure the stream's state is unchanged, so a reader of a file that is
    // still being written can rewind its container and try again.
    PFileStatus ReadBlock(std::vector<uint8_t>& plain, CryptoBlockInfo* info);

    // The format logic in effect: 1 or 2 (a version-2 class reading a version-1 file gives 1).
    int FormatVersion() const { return version_; }
    // Reading: whether the trailer image holds the trailer magic, and the trailer's block count.
    bool HasTrailer() const;
    // Reading: reads the trailer image again from the container's last 64 bytes and returns to the
    // current position; for a follower of a file that its writer has closed meanwhile.
    PFileStatus RefreshTrailer();
    uint32_t TrailerBlockCount() const;
    // Writing: blocks written so far.
    uint32_t BlocksWritten() const { return blockCount_; }

  protected:
    PFileCryptoV1(int nativeVersion, const CryptoKeys& keys);

  private:
    PFileStatus AttachForReading();
    PFileStatus AttachForReadingV1();
    PFileStatus AttachForWriting();
    PFileStatus WriteBlockOut();
    PFileStatus LoadBlock(std::vector<uint8_t>& decoded, CryptoBlockInfo* info);
    PFileStatus WriteFrame(const uint8_t* frame);
    PFileStatus WriteHeader();
    void Drop();

    const int nativeVersion_;
    int version_;
    BlockCodec codec_;
    PFile* container_ = nullptr;
    std::unique_ptr<PFile> ownedContainer_;
    uint32_t openError_ = 0;
    bool reading_ = true;
    std::array<uint8_t, kCryptoFrameBytes> header_{};
    std::array<uint8_t, kCryptoFrameBytes> trailer_{};
    std::vector<uint8_t> block_;    // writing: the 32,768-byte buffer; reading: the decoded block
    std::vector<uint8_t> encoded_;  // writing: the encoded block, kept so its memory is reused
    size_t blockLength_ = 0;        // writing: capacity; reading: decoded bytes
    size_t blockPosition_ = 0;
    uint64_t total_ = 0;
    uint32_t blockCount_ = 0;
    uint32_t method_ = kDefaultBlockMethod;
    PFileStatus pendingStatus_ = PFILE_OK;  // a failed load still to be reported by Read
};

// Writes format version 2; reads version 2, and version 1 by switching to the version-1 logic.
class PFileCryptoV2 : public PFileCryptoV1 {
  public:
    explicit PFileCryptoV2(const CryptoKeys& keys = DefaultCryptoKeys()) : PFileCryptoV1(2, keys) {}
};

// The stream the library uses for its trace files.
class PFileCrypto : public PFileCryptoV2 {
  public:
    using PFileCryptoV2::PFileCryptoV2;
};

}  // namespace qlq
