/*
 * Builds line, character and whole-stream operations on the virtual Read, Write, Seek and Tell, so
 * that they work over different kinds of stream. Line and character reads go through ReadUnit, and
 * text writes end in Write. CopyTo moves the source in chunks from its start, and CopyToFile does
 * the same into a disk file obtained from OpenFileByName.
 */
#include "foundation/pfile.h"

#include <memory>
#include <new>

#include "foundation/strings.h"

namespace qlq {

namespace {

constexpr uint32_t kCopyChunk = 4096;

// A single-unit read that came up short: the end of the stream or a real failure.
template <typename Unit>
PFileStatus ReadUnit(PFile& file, Unit* unit) {
    uint8_t bytes[sizeof(Unit)] = {};
    uint32_t got = 0;
    PFileStatus status = file.Read(bytes, sizeof(Unit), &got);
    if (status != PFILE_OK)
        return status;
    // A successful Read may deliver just half of a 16-bit unit; that byte is consumed and *unit
    // keeps its old value.
    if (got != sizeof(Unit))
        return file.IsEof() ? PFILE_ERR_EOF : PFILE_ERR_READ;
    if constexpr (sizeof(Unit) == 1) {
        *unit = static_cast<Unit>(bytes[0]);
    } else {
        *unit = static_cast<Unit>(bytes[0] | (bytes[1] << 8));
    }
    return PFILE_OK;
}

template <typename Text, typename Unit>
PFileStatus ReadLineOf(PFile& file, Text& line) {
    line.clear();
    Unit unit{};
    // The status from ReadUnit is not passed on; IsEof alone picks the result.
    if (ReadUnit(file, &unit) != PFILE_OK)
        return file.IsEof() ? PFILE_ERR_EOF : PFILE_ERR_READ;
    for (;;) {
        line.push_back(unit);
        // Once one unit is stored the line counts as read, whatever ends it. A stream ending in ab
        // without a line feed gives ab with PFILE_OK, and the next call reports the end.
        if (unit == Unit('\n') || ReadUnit(file, &unit) != PFILE_OK)
            return PFILE_OK;
    }
}

}  // namespace

PFileStatus PFile::GetSize(uint64_t* size) {
    int64_t position = 0;
    int64_t end = 0;
    Tell(&position);
    Seek(0, PFILE_SEEK_END);
    PFileStatus status = Tell(&end);
    Seek(position, PFILE_SEEK_SET);
    // Written even when Tell failed, so callers must check the status before using the size.
    if (size)
        *size = static_cast<uint64_t>(end);
    return status;
}

PFileStatus PFile::ReadLine(std::string& line) {
    return ReadLineOf<std::string, char>(*this, line);
}

PFileStatus PFile::ReadLineUtf16(std::u16string& line) {
    return ReadLineOf<std::u16string, char16_t>(*this, line);
}

// The template takes the unit from the pointer type: char reads one byte, char16_t two.
PFileStatus PFile::ReadChar(char* c) {
    return ReadUnit(*this, c);
}
PFileStatus PFile::ReadCharUtf16(char16_t* c) {
    return ReadUnit(*this, c);
}
PFileStatus PFile::ReadByte(uint8_t* b) {
    return ReadUnit(*this, b);
}

PFileStatus PFile::WriteText(std::string_view text) {
    uint32_t written = 0;
    return Write(text.data(), static_cast<uint32_t>(text.size()), &written);
}

PFileStatus PFile::WriteTextUtf16(std::u16string_view text) {
    std::string bytes;
    bytes.reserve(text.size() * 2);
    for (char16_t unit : text) {
        // Splitting by value puts the low byte first whatever the host's byte order: 0x20AC
        // becomes AC 20.
        bytes.push_back(static_cast<char>(unit & 0xFF));
        bytes.push_back(static_cast<char>(unit >> 8));
    }
    return WriteText(bytes);
}

PFileStatus PFile::WriteChar(char c) {
    uint32_t written = 0;
    return Write(&c, 1, &written);
}

PFileStatus PFile::WriteCharUtf16(char16_t c) {
    return WriteTextUtf16(std::u16string_view(&c, 1));
}

PFileStatus PFile::WriteByte(uint8_t b) {
    return WriteChar(static_cast<char>(b));
}

PFileStatus PFile::CopyTo(PFile& dest) {
    uint64_t remaining = 0;
    // The size is taken once, so bytes added to the source during the copy are left out.
    PFileStatus status = GetSize(&remaining);
    if (status != PFILE_OK)
        return status;
    // A memory stream in FIFO mode refuses this seek, so it cannot be copied this way.
    status = Seek(0, PFILE_SEEK_SET);
    if (status != PFILE_OK)
        return status;
    std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[kCopyChunk]);
    if (!buffer)
        return PFILE_ERR_NO_MEMORY;
    while (remaining > 0) {
        // With full reads, 10000 bytes go as 4096, 4096 and 1808.
        uint32_t want = remaining < kCopyChunk ? static_cast<uint32_t>(remaining) : kCopyChunk;
        uint32_t got = 0;
        status = Read(buffer.get(), want, &got);
        if (status != PFILE_OK)
            return status;
        // A successful read of no bytes would otherwise repeat forever, since remaining would not
        // shrink.
        if (got == 0)
            return PFILE_ERR_READ;
        uint32_t written = 0;
        status = dest.Write(buffer.get(), got, &written);
        if (status != PFILE_OK)
            return status;
        // Pieces written before a failure stay in dest.
        if (written != got)
            return PFILE_ERR_WRITE;
        remaining -= got;
    }
    return PFILE_OK;
}

PFileStatus PFile::CopyToFile(const std::string& name) {
    PFileStatus status = PFILE_OK;
    // A null result comes with a failure status, so the early return below cannot report PFILE_OK.
    std::unique_ptr<PFileStdio> file = OpenFileByName(name, PFILE_ACCESS_WRITE, PFILE_CREATE_ALWAYS, &status);
    if (!file)
        return status;
    return CopyTo(*file);
}

std::unique_ptr<PFileStdio> OpenFileByName(const std::string& name, uint32_t access, uint32_t disposition,
                                           PFileStatus* status) {
    // Names of resource streams of other platforms of the product; there is no such stream here.
    if (BeginsWith(name, "pfileandroidresource://") || BeginsWith(name, "pfileandroidasset://")) {
        if (status)
            *status = PFILE_ERR_NOT_SUPPORTED;
        return nullptr;
    }
    auto file = std::make_unique<PFileStdio>();
    PFileStatus result = file->Open(name, access, disposition);
    if (status)
        *status = result;
    // The unopened object is destroyed on this return, so a caller that gets a non-null pointer
    // holds an open file and owns it.
    if (result != PFILE_OK)
        return nullptr;
    return file;
}

}  // namespace qlq
