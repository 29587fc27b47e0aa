#pragma once
// The library's one stream abstraction and its two plain implementations: a growable memory
// stream (in first-in-first-out mode it is every receive queue, send buffer and request buffer)
// and a disk file through the C run-time's buffered streams.
//
// Every operation reports a PFileStatus; nothing throws. No stream locks anything: each object is
// used by one thread at a time under its owner's lock.
//
// Text: names are UTF-8. Narrow text is bytes as they stand; "UTF-16" text is std::u16string and is
// written and read as little-endian 16-bit units without a byte-order mark.
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

namespace qlq {

using PFileStatus = int32_t;

constexpr PFileStatus PFILE_OK = 0;
constexpr PFileStatus PFILE_ERR_CREATE = 1;          // the file could not be created or truncated
constexpr PFileStatus PFILE_ERR_NO_MEMORY = 2;       // an allocation failed
constexpr PFileStatus PFILE_ERR_NOT_SUPPORTED = 3;   // not offered by this stream or in this mode
constexpr PFileStatus PFILE_ERR_OPEN = 4;            // the file could not be opened
constexpr PFileStatus PFILE_ERR_READ = 6;            // a read failed or delivered too little
constexpr PFileStatus PFILE_ERR_WRITE = 7;           // a write failed or took too little
constexpr PFileStatus PFILE_ERR_SEEK = 8;            // seek failed or the target lay outside the data
constexpr PFileStatus PFILE_ERR_TELL = 9;            // the position could not be read
constexpr PFileStatus PFILE_ERR_NOT_OPEN = 10;       // the stream is not open
constexpr PFileStatus PFILE_ERR_ALREADY_OPEN = 11;   // open on an open stream
constexpr PFileStatus PFILE_ERR_ACCESS = 12;         // access invalid, or not allowed in this mode
constexpr PFileStatus PFILE_ERR_DISPOSITION = 13;    // disposition invalid
constexpr PFileStatus PFILE_ERR_NOT_FOUND = 14;      // the file does not exist
constexpr PFileStatus PFILE_ERR_EXISTS = 15;         // the file already exists
constexpr PFileStatus PFILE_ERR_FLUSH = 16;          // flush failed
constexpr PFileStatus PFILE_ERR_EOF = 18;            // no data left
constexpr PFileStatus PFILE_ERR_TOO_LARGE = 20;      // size above 0x7FFFFFFF
constexpr PFileStatus PFILE_ERR_NEGATIVE_SIZE = 21;  // negative size
constexpr PFileStatus PFILE_ERR_RESIZE = 22;         // the file could not be resized
// 50 to 55 belong to the encrypted stream (foundation/crypto_file.h).

// Access flags (bit set).
constexpr uint32_t PFILE_ACCESS_READ = 1;
constexpr uint32_t PFILE_ACCESS_WRITE = 2;  // read and write
constexpr uint32_t PFILE_ACCESS_APPEND = 4;
constexpr uint32_t PFILE_ACCESS_TEXT = 8;  // otherwise binary

// Dispositions (one value).
constexpr uint32_t PFILE_CREATE_NEW = 1;          // fail if it exists
constexpr uint32_t PFILE_CREATE_ALWAYS = 2;       // create or truncate
constexpr uint32_t PFILE_OPEN_EXISTING = 4;       // must exist
constexpr uint32_t PFILE_OPEN_ALWAYS = 8;         // open, or create if missing
constexpr uint32_t PFILE_TRUNCATE_EXISTING = 16;  // must exist; emptied

// Seek origins.
constexpr int PFILE_SEEK_SET = 0;
constexpr int PFILE_SEEK_CUR = 1;
constexpr int PFILE_SEEK_END = 2;

// Stream kinds returned by GetKind.
constexpr int PFILE_KIND_BASE = 0;
constexpr int PFILE_KIND_STDIO = 1;
constexpr int PFILE_KIND_CRYPTO = 2;
constexpr int PFILE_KIND_MEMORY = 3;

class PFile {
  public:
    PFile() = default;
    PFile(const PFile&) = delete;
    PFile& operator=(const PFile&) = delete;
    virtual ~PFile() = default;

    virtual int GetKind() const { return PFILE_KIND_BASE; }

    // Opens the stream; a failed open leaves it closed.
    virtual PFileStatus Open(const std::string& name, uint32_t access, uint32_t disposition) = 0;
    virtual PFileStatus Close() = 0;
    // *got (may be null) receives the bytes transferred, also on failure (then usually 0).
    virtual PFileStatus Read(void* dest, uint32_t len, uint32_t* got) = 0;
    virtual PFileStatus Write(const void* src, uint32_t len, uint32_t* written) = 0;
    // origin: PFILE_SEEK_SET, PFILE_SEEK_CUR or PFILE_SEEK_END.
    virtual PFileStatus Seek(int64_t offset, int origin) = 0;
    virtual PFileStatus Tell(int64_t* position) = 0;
    // Default: remembers the position, seeks to the end, tells the size, seeks back; the status is
    // that of telling the size.
    virtual PFileStatus GetSize(uint64_t* size);
    virtual PFileStatus SetSize(int64_t size) = 0;
    virtual bool IsEof() = 0;
    virtual bool IsOpen() const = 0;
    virtual PFileStatus Flush() = 0;
    // The system's own number for why the latest failed operation on a disk file failed (errno, or
    // the Windows error code), for the line that reports it; 0 when it did not fail in a system
    // call or the stream is not a disk file.
    virtual uint32_t SystemError() const { return 0; }

    // One line: bytes (or 16-bit units) up to and including a line feed; a carriage return before
    // it stays in the text. A last line without a line feed is returned whole with PFILE_OK.
    // Nothing to read: PFILE_ERR_EOF at the end, else PFILE_ERR_READ. `line` is emptied first.
    PFileStatus ReadLine(std::string& line);
    PFileStatus ReadLine(std::u16string& line) { return ReadLineUtf16(line); }
    PFileStatus ReadLineUtf16(std::u16string& line);

    // Single units: a short read gives PFILE_ERR_EOF when IsEof(), else PFILE_ERR_READ; a failed
    // Read gives its own status.
    PFileStatus ReadChar(char* c);
    PFileStatus ReadChar(char16_t* c) { return ReadCharUtf16(c); }
    PFileStatus ReadCharUtf16(char16_t* c);  // two bytes, little-endian
    PFileStatus ReadByte(uint8_t* b);

    // Text writes return the Write status and ignore the count. No terminator is written.
    PFileStatus WriteText(std::string_view text);
    PFileStatus WriteText(std::u16string_view text) { return WriteTextUtf16(text); }
    PFileStatus WriteTextUtf16(std::u16string_view text);  // 2 bytes per unit, LE, no BOM
    PFileStatus WriteChar(char c);
    PFileStatus WriteChar(char16_t c) { return WriteCharUtf16(c); }
    PFileStatus WriteCharUtf16(char16_t c);
    PFileStatus WriteByte(uint8_t b);

    // Copies the whole stream (from position 0) into `dest` in 4,096-byte pieces.
    PFileStatus CopyTo(PFile& dest);
    // Creates (or truncates) the named file and copies the whole stream into it.
    PFileStatus CopyToFile(const std::string& name);
};

// Growable memory stream; storage grows in 65,536-byte steps and never shrinks until Close.
//
// Normal mode: a random-access stream (Seek clips to [0, size] with PFILE_ERR_SEEK).
// FIFO mode (OpenFifo): writes append at the end, reads take from the front and remove what they
// delivered; Seek, Tell and SetSize give PFILE_ERR_NOT_SUPPORTED.
class PFileMemoryBuffer : public PFile {
  public:
    static constexpr uint64_t kGrowthStep = 65536;

    PFileMemoryBuffer() = default;
    ~PFileMemoryBuffer() override;

    int GetKind() const override { return PFILE_KIND_MEMORY; }
    // name is ignored; access must be read|write (append ignored, text refused); disposition
    // 0 or 4 is refused, every other value accepted.
    PFileStatus Open(const std::string& name, uint32_t access, uint32_t disposition) override;
    PFileStatus Close() override;
    PFileStatus Read(void* dest, uint32_t len, uint32_t* got) override;
    PFileStatus Write(const void* src, uint32_t len, uint32_t* written) override;
    PFileStatus Seek(int64_t offset, int origin) override;
    PFileStatus Tell(int64_t* position) override;
    PFileStatus GetSize(uint64_t* size) override;
    PFileStatus SetSize(int64_t size) override;  // new bytes are not cleared; position unchanged
    bool IsEof() override;                       // FIFO: true exactly when empty
    bool IsOpen() const override { return open_; }
    PFileStatus Flush() override { return open_ ? PFILE_OK : PFILE_ERR_NOT_OPEN; }

    PFileStatus GetLength(uint64_t* size) { return GetSize(size); }
    // A Write in two steps, for data built in place: BeginWrite makes room for up to `room` bytes where
    // a Write would put them and points `target` there; EndWrite(len) then takes the first `len`
    // (at most `room`) as written. Nothing else may touch the buffer between the two.
    PFileStatus BeginWrite(uint32_t room, uint8_t** target);
    void EndWrite(uint32_t len);

    // Open("", read|write, 1) and switch to FIFO mode.
    PFileStatus OpenFifo();
    // Size and position become 0; storage is kept.
    void Clear();
    // FIFO only (else PFILE_ERR_NOT_SUPPORTED): removes the first n bytes (n clipped to the size).
    PFileStatus Discard(uint64_t n);
    // The first data byte; null while closed or never grown. Valid until the next write, read,
    // discard, resize or close.
    const uint8_t* GetData() const;
    uint8_t* GetData();
    // Bytes of storage reserved (a multiple of kGrowthStep).
    uint64_t GetCapacity() const { return capacity_; }
    bool IsFifo() const { return fifo_; }

  private:
    uint64_t Length() const { return end_ - head_; }
    // Makes room for `needed` data bytes, moving the data to the front of the storage first.
    PFileStatus Reserve(uint64_t needed);
    void Compact();

    bool open_ = false;
    bool fifo_ = false;
    std::unique_ptr<uint8_t[]> storage_;
    uint64_t capacity_ = 0;
    // The data lies in storage_[head_, end_). head_ stays 0 in normal mode; in FIFO mode consumed
    // bytes only advance head_, and the data is moved to the front when a write needs the room.
    uint64_t head_ = 0;
    uint64_t end_ = 0;
    uint64_t position_ = 0;  // relative to head_
};

// A disk file through the C run-time's buffered streams (name in UTF-8; wide names on Windows).
class PFileStdio : public PFile {
  public:
    PFileStdio() = default;
    ~PFileStdio() override;

    int GetKind() const override { return PFILE_KIND_STDIO; }
    // Any disposition but PFILE_OPEN_EXISTING needs the write flag. Mode: "a+" with append, else
    // "r+" with write, else "r" with read (else PFILE_ERR_ACCESS); then "t" with text, else "b".
    PFileStatus Open(const std::string& name, uint32_t access, uint32_t disposition) override;
    PFileStatus Close() override;
    // A short read with some bytes succeeds; no bytes: PFILE_ERR_EOF at the end, else PFILE_ERR_READ.
    PFileStatus Read(void* dest, uint32_t len, uint32_t* got) override;
    // Writing no bytes (including a zero-length write) is PFILE_ERR_WRITE.
    PFileStatus Write(const void* src, uint32_t len, uint32_t* written) override;
    PFileStatus Seek(int64_t offset, int origin) override;
    PFileStatus Tell(int64_t* position) override;
    PFileStatus SetSize(int64_t size) override;  // 0 to 0x7FFFFFFF
    bool IsEof() override;
    bool IsOpen() const override { return file_ != nullptr; }
    PFileStatus Flush() override;
    uint32_t SystemError() const override { return systemError_; }

  private:
    enum class LastOp { kNone, kRead, kWrite };
    // C streams need a positioning call between a read and a write on an update stream.
    void SwitchTo(LastOp op);
    // `status`, with the number of the file layer's failed call kept for SystemError.
    PFileStatus SystemFailure(PFileStatus status);
    // `status` after a failed C stream call, with its number kept for SystemError.
    PFileStatus StreamFailure(PFileStatus status);

    std::FILE* file_ = nullptr;
    LastOp last_ = LastOp::kNone;
    uint32_t systemError_ = 0;
};

// Opens a disk file. Names beginning "pfileandroidresource://" or "pfileandroidasset://" are
// refused with PFILE_ERR_NOT_SUPPORTED without touching the disk. Null on failure; the status goes
// to *status when given.
std::unique_ptr<PFileStdio> OpenFileByName(const std::string& name, uint32_t access, uint32_t disposition,
                                           PFileStatus* status = nullptr);

}  // namespace qlq
