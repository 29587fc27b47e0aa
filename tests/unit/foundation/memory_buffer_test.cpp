#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "foundation/pfile.h"

namespace qlq {
namespace {

// The result is cut to the bytes really delivered. As the count starts at 0, a read that fails
// without setting it yields an empty vector, and the status tells why.
std::vector<uint8_t> ReadUpTo(PFile& file, uint32_t len, PFileStatus* status) {
    std::vector<uint8_t> out(len);
    uint32_t got = 0;
    *status = file.Read(out.data(), len, &got);
    out.resize(got);
    return out;
}

// A failed assertion here ends only the helper, not the calling test.
void WriteBytes(PFile& file, const std::vector<uint8_t>& bytes) {
    uint32_t written = 0;
    ASSERT_EQ(PFILE_OK, file.Write(bytes.data(), static_cast<uint32_t>(bytes.size()), &written));
    ASSERT_EQ(bytes.size(), written);
}

TEST(MemoryBufferFifo, ReadsAcrossWritesThenReportsEof) {
    PFileMemoryBuffer fifo;
    ASSERT_EQ(PFILE_OK, fifo.OpenFifo());
    WriteBytes(fifo, {0x61, 0x62});
    WriteBytes(fifo, {0x63, 0x64});
    PFileStatus status = PFILE_OK;
    EXPECT_EQ((std::vector<uint8_t>{0x61, 0x62, 0x63}), ReadUpTo(fifo, 3, &status));
    EXPECT_EQ(PFILE_OK, status);
    // A short read is still PFILE_OK: only one byte was left of the three requested. The end is
    // reported by the next read, which delivers nothing.
    EXPECT_EQ((std::vector<uint8_t>{0x64}), ReadUpTo(fifo, 3, &status));
    EXPECT_EQ(PFILE_OK, status);
    EXPECT_TRUE(ReadUpTo(fifo, 3, &status).empty());
    EXPECT_EQ(PFILE_ERR_EOF, status);
    EXPECT_TRUE(fifo.IsEof());
}

TEST(MemoryBufferFifo, InterleavedTrafficKeepsOrderAndGetDataSeesTheFront) {
    // A receive queue: many small writes, partial reads, discards; the bytes must come out in order
    // and GetData must always point at the oldest unread byte, also across storage moves.
    PFileMemoryBuffer fifo;
    ASSERT_EQ(PFILE_OK, fifo.OpenFifo());
    uint8_t nextIn = 0;
    uint8_t nextOut = 0;
    for (int round = 0; round < 3000; ++round) {
        std::vector<uint8_t> chunk(97);
        for (auto& b : chunk) b = nextIn++;
        WriteBytes(fifo, chunk);
        ASSERT_EQ(nextOut, fifo.GetData()[0]);
        if (round % 3 == 0) {
            ASSERT_EQ(PFILE_OK, fifo.Discard(5));
            nextOut = static_cast<uint8_t>(nextOut + 5);
        }
        PFileStatus status = PFILE_OK;
        for (uint8_t b : ReadUpTo(fifo, 90, &status)) ASSERT_EQ(nextOut++, b);
    }
    uint64_t size = 0;
    fifo.GetSize(&size);
    EXPECT_EQ(static_cast<uint8_t>(nextIn - nextOut), static_cast<uint8_t>(size));
    EXPECT_EQ(PFileMemoryBuffer::kGrowthStep, fifo.GetCapacity());
}

TEST(MemoryBufferFifo, RefusesPositioningAndResizing) {
    PFileMemoryBuffer fifo;
    ASSERT_EQ(PFILE_OK, fifo.OpenFifo());
    int64_t position = 0;
    EXPECT_EQ(PFILE_ERR_NOT_SUPPORTED, fifo.Seek(0, PFILE_SEEK_SET));
    EXPECT_EQ(PFILE_ERR_NOT_SUPPORTED, fifo.Tell(&position));
    EXPECT_EQ(PFILE_ERR_NOT_SUPPORTED, fifo.SetSize(4));
}

TEST(MemoryBufferFifo, DiscardClipsToSize) {
    PFileMemoryBuffer fifo;
    ASSERT_EQ(PFILE_OK, fifo.OpenFifo());
    WriteBytes(fifo, std::vector<uint8_t>(10, 0x55));
    ASSERT_EQ(PFILE_OK, fifo.Discard(3));
    uint64_t size = 0;
    fifo.GetLength(&size);
    EXPECT_EQ(7u, size);
    // Asking for more than the remaining 7 bytes empties the queue and is not an error.
    ASSERT_EQ(PFILE_OK, fifo.Discard(100));
    fifo.GetLength(&size);
    EXPECT_EQ(0u, size);
    EXPECT_TRUE(fifo.IsEof());

    PFileMemoryBuffer normal;
    ASSERT_EQ(PFILE_OK, normal.Open("", PFILE_ACCESS_READ | PFILE_ACCESS_WRITE, PFILE_CREATE_ALWAYS));
    EXPECT_EQ(PFILE_ERR_NOT_SUPPORTED, normal.Discard(1));
}

TEST(MemoryBuffer, GrowsInWholeStepsAndKeepsStorageOnClear) {
    struct Case {
        uint32_t bytes;
        uint64_t capacity;
    };
    // Capacities are rounded up to whole steps of 65536: 1 byte takes one step, 65536 still fit
    // into it, and 65537 need a second.
    for (Case c : {Case{1, 65536}, Case{65536, 65536}, Case{65537, 131072}}) {
        PFileMemoryBuffer buffer;
        ASSERT_EQ(PFILE_OK, buffer.OpenFifo());
        EXPECT_EQ(nullptr, buffer.GetData());
        WriteBytes(buffer, std::vector<uint8_t>(c.bytes, 0xAA));
        EXPECT_EQ(c.capacity, buffer.GetCapacity()) << c.bytes;
        buffer.Clear();
        // Starts at 1 so that the zero below must come from GetSize.
        uint64_t size = 1;
        buffer.GetSize(&size);
        EXPECT_EQ(0u, size);
        EXPECT_EQ(c.capacity, buffer.GetCapacity());
        buffer.Close();
        EXPECT_EQ(0u, buffer.GetCapacity());
        EXPECT_EQ(nullptr, buffer.GetData());
    }
}

TEST(MemoryBuffer, SeekClipsToTheData) {
    PFileMemoryBuffer buffer;
    ASSERT_EQ(PFILE_OK, buffer.Open("ignored", PFILE_ACCESS_READ | PFILE_ACCESS_WRITE, PFILE_OPEN_ALWAYS));
    WriteBytes(buffer, std::vector<uint8_t>(10, 1));
    struct Case {
        int64_t offset;
        int origin;
        PFileStatus status;
        int64_t position;
    };
    // The cases form a chain, each starting where the last one stopped. An out-of-range target
    // returns an error but still moves to the nearer end: 15 goes to 10 and -1 to 0. From 4, 3
    // more gives 7; the end less 2 gives 8; adding INT64_MAX to 8 must not overflow and stops at
    // 10. The origin 7 returns PFILE_OK and leaves the position alone.
    const Case cases[] = {
        {15, PFILE_SEEK_SET, PFILE_ERR_SEEK, 10},
        {-1, PFILE_SEEK_SET, PFILE_ERR_SEEK, 0},
        {4, PFILE_SEEK_SET, PFILE_OK, 4},
        {3, PFILE_SEEK_CUR, PFILE_OK, 7},
        {-2, PFILE_SEEK_END, PFILE_OK, 8},
        {INT64_MAX, PFILE_SEEK_CUR, PFILE_ERR_SEEK, 10},
        {5, 7, PFILE_OK, 10},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.status, buffer.Seek(c.offset, c.origin)) << c.offset << "/" << c.origin;
        int64_t position = -1;
        EXPECT_EQ(PFILE_OK, buffer.Tell(&position));
        EXPECT_EQ(c.position, position) << c.offset << "/" << c.origin;
    }
}

TEST(MemoryBuffer, RandomAccessOverwriteAndResize) {
    PFileMemoryBuffer buffer;
    ASSERT_EQ(PFILE_OK, buffer.Open("", PFILE_ACCESS_READ | PFILE_ACCESS_WRITE, PFILE_CREATE_NEW));
    WriteBytes(buffer, {1, 2, 3, 4});
    ASSERT_EQ(PFILE_OK, buffer.Seek(1, PFILE_SEEK_SET));
    WriteBytes(buffer, {9});
    EXPECT_EQ(0, std::memcmp(buffer.GetData(), "\x01\x09\x03\x04", 4));
    // The overwrite ended at position 2 of 4, so there is still data to read.
    EXPECT_FALSE(buffer.IsEof());

    EXPECT_EQ(PFILE_ERR_TOO_LARGE, buffer.SetSize(0x80000000LL));
    EXPECT_EQ(PFILE_ERR_NEGATIVE_SIZE, buffer.SetSize(-1));
    ASSERT_EQ(PFILE_OK, buffer.SetSize(2));
    int64_t position = 0;
    buffer.Tell(&position);
    // Position 2 now equals the new size, which is why the buffer is at its end and the read below
    // delivers nothing.
    EXPECT_EQ(2, position);  // the position is left as it was
    EXPECT_TRUE(buffer.IsEof());
    PFileStatus status = PFILE_OK;
    EXPECT_TRUE(ReadUpTo(buffer, 1, &status).empty());
    EXPECT_EQ(PFILE_ERR_EOF, status);

    ASSERT_EQ(PFILE_OK, buffer.SetSize(70000));
    // 70000 bytes need two steps of 65536. Growing may move the storage, so GetData is called
    // again and the kept bytes are compared.
    EXPECT_EQ(131072u, buffer.GetCapacity());
    EXPECT_EQ(0, std::memcmp(buffer.GetData(), "\x01\x09", 2));
}

TEST(MemoryBuffer, OpenChecksAccessAndDisposition) {
    constexpr uint32_t rw = PFILE_ACCESS_READ | PFILE_ACCESS_WRITE;
    struct Case {
        uint32_t access;
        uint32_t disposition;
        PFileStatus status;
    };
    // Read and write access are both required; append may be added, text may not. Of the
    // dispositions, 0 and PFILE_OPEN_EXISTING are refused, while the value 99 is accepted.
    const Case cases[] = {
        {rw, PFILE_CREATE_NEW, PFILE_OK},
        {rw | PFILE_ACCESS_APPEND, PFILE_CREATE_ALWAYS, PFILE_OK},
        {rw, 99, PFILE_OK},
        {PFILE_ACCESS_READ, PFILE_CREATE_NEW, PFILE_ERR_ACCESS},
        {PFILE_ACCESS_WRITE, PFILE_CREATE_NEW, PFILE_ERR_ACCESS},
        {rw | PFILE_ACCESS_TEXT, PFILE_CREATE_NEW, PFILE_ERR_ACCESS},
        {rw, 0, PFILE_ERR_DISPOSITION},
        {rw, PFILE_OPEN_EXISTING, PFILE_ERR_DISPOSITION},
    };
    for (const Case& c : cases) {
        PFileMemoryBuffer buffer;
        EXPECT_EQ(c.status, buffer.Open("", c.access, c.disposition)) << c.access << "/" << c.disposition;
        EXPECT_EQ(c.status == PFILE_OK, buffer.IsOpen());
    }
    PFileMemoryBuffer buffer;
    ASSERT_EQ(PFILE_OK, buffer.OpenFifo());
    EXPECT_EQ(PFILE_ERR_ALREADY_OPEN, buffer.OpenFifo());
    EXPECT_TRUE(buffer.IsFifo());
    buffer.Close();
    EXPECT_FALSE(buffer.IsFifo());
    uint8_t byte = 0;
    uint32_t got = 0;
    EXPECT_EQ(PFILE_ERR_NOT_OPEN, buffer.Read(&byte, 1, &got));
    EXPECT_EQ(PFILE_ERR_NOT_OPEN, buffer.Write(&byte, 1, &got));
    EXPECT_EQ(PFILE_ERR_NOT_OPEN, buffer.Flush());
    // A closed buffer also reports its end, so IsEof alone does not tell closed from drained.
    EXPECT_TRUE(buffer.IsEof());
}

TEST(MemoryBuffer, ZeroByteWriteSucceeds) {
    PFileMemoryBuffer buffer;
    ASSERT_EQ(PFILE_OK, buffer.OpenFifo());
    uint32_t written = 1;
    EXPECT_EQ(PFILE_OK, buffer.Write("", 0, &written));
    EXPECT_EQ(0u, written);
}

TEST(MemoryBuffer, TextHelpers) {
    PFileMemoryBuffer buffer;
    ASSERT_EQ(PFILE_OK, buffer.Open("", PFILE_ACCESS_READ | PFILE_ACCESS_WRITE, PFILE_CREATE_NEW));
    // Two characters become four bytes, low byte first, with neither a byte order mark nor a
    // terminator.
    ASSERT_EQ(PFILE_OK, buffer.WriteTextUtf16(u"AB"));
    uint64_t size = 0;
    buffer.GetSize(&size);
    ASSERT_EQ(4u, size);
    EXPECT_EQ(0, std::memcmp(buffer.GetData(), "\x41\x00\x42\x00", 4));

    // Written at position 4, directly behind "AB", so the first line read back joins both writes.
    // The line keeps its newline, and the last one, which has none, still returns PFILE_OK.
    ASSERT_EQ(PFILE_OK, buffer.WriteText(std::u16string_view(u"x\n\x20AC")));
    ASSERT_EQ(PFILE_OK, buffer.Seek(0, PFILE_SEEK_SET));
    std::u16string line;
    EXPECT_EQ(PFILE_OK, buffer.ReadLineUtf16(line));
    EXPECT_EQ(u"ABx\n", line);
    EXPECT_EQ(PFILE_OK, buffer.ReadLine(line));
    EXPECT_EQ(u"\x20AC", line);
    EXPECT_EQ(PFILE_ERR_EOF, buffer.ReadLine(line));
    EXPECT_TRUE(line.empty());

    // A lone trailing byte is too short for a UTF-16 unit: the end of the stream, not an error.
    ASSERT_EQ(PFILE_OK, buffer.WriteByte(0x7A));
    // The text takes 10 bytes and the added one makes 11, so this leaves a single byte to read.
    ASSERT_EQ(PFILE_OK, buffer.Seek(-1, PFILE_SEEK_END));
    char16_t unit = 0;
    EXPECT_EQ(PFILE_ERR_EOF, buffer.ReadCharUtf16(&unit));
}

}  // namespace
}  // namespace qlq
