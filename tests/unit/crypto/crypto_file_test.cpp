// The encrypted stream: framing, block boundaries, both versions, and every failure status.
#include "foundation/crypto_file.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "foundation/byte_order.h"
#include "foundation/time_text.h"

namespace qlq {
namespace {

// The same seed gives the same bytes in every run, so a failure can be repeated.
std::vector<uint8_t> RandomBytes(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> data(n);
    for (auto& b : data) b = uint8_t(rng());
    return data;
}

// A memory container that can be told to refuse writes, to show how failures propagate.
class FailingBuffer : public PFileMemoryBuffer {
  public:
    // Switched by a test between calls, so that Attach can still write the file header before the
    // failures begin.
    bool failWrites = false;
    PFileStatus Write(const void* src, uint32_t len, uint32_t* written) override {
        // A refused write reports 0 bytes and leaves the buffer as it was, so a later retry
        // continues from an intact container.
        if (failWrites) {
            if (written)
                *written = 0;
            return PFILE_ERR_WRITE;
        }
        return PFileMemoryBuffer::Write(src, len, written);
    }
};

// Writers and readers take turns on one memory container. The third argument of Attach selects
// reading when true and writing when false; a reader starts at the container's current position,
// which is why the helpers rewind.
class CryptoFileTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(container_.Open("", PFILE_ACCESS_READ | PFILE_ACCESS_WRITE, PFILE_CREATE_ALWAYS), PFILE_OK);
    }

    // Returns a copy, so a snapshot stays as it was when the container is written again.
    std::vector<uint8_t> Bytes() {
        return std::vector<uint8_t>(container_.GetData(), container_.GetData() + Size());
    }
    uint64_t Size() {
        uint64_t size = 0;
        container_.GetSize(&size);
        return size;
    }
    void Rewind() { ASSERT_EQ(container_.Seek(0, PFILE_SEEK_SET), PFILE_OK); }
    void SetBytes(const std::vector<uint8_t>& bytes) {
        // Truncating first keeps the tail of a longer earlier file from surviving behind a shorter
        // one.
        ASSERT_EQ(container_.SetSize(0), PFILE_OK);
        Rewind();
        uint32_t written = 0;
        ASSERT_EQ(container_.Write(bytes.data(), uint32_t(bytes.size()), &written), PFILE_OK);
        Rewind();
    }

    // Writes a complete file in one go, trailer included, and leaves the container at its start
    // for a reader. It takes the version-1 class by reference, which also accepts a PFileCrypto.
    void WriteFile(PFileCryptoV1& file, const std::vector<uint8_t>& data,
                   uint32_t method = kDefaultBlockMethod) {
        ASSERT_EQ(file.Attach(&container_, false, false, method), PFILE_OK);
        uint32_t written = 0;
        // With no data the Write is skipped and written stays 0, so the comparison below holds for
        // an empty stream too.
        if (!data.empty()) {
            ASSERT_EQ(file.Write(data.data(), uint32_t(data.size()), &written), PFILE_OK);
        }
        EXPECT_EQ(written, data.size());
        ASSERT_EQ(file.Close(), PFILE_OK);
        Rewind();
    }

    // Reads with IsEof in the loop, as a plain reader does.
    std::vector<uint8_t> ReadAll(PFileCryptoV1& file) {
        std::vector<uint8_t> out;
        uint8_t chunk[5000];
        while (!file.IsEof()) {
            uint32_t got = 0;
            // Leaving the loop on an error prevents it from running forever when IsEof stays
            // false. The caller then notices through the missing bytes.
            if (file.Read(chunk, sizeof chunk, &got) != PFILE_OK)
                break;
            out.insert(out.end(), chunk, chunk + got);
        }
        return out;
    }

    // Offsets of the block headers of a file of the given version.
    std::vector<size_t> BlockOffsets(const std::vector<uint8_t>& bytes, int version) {
        std::vector<size_t> offsets;
        // Walks from the end of the 64-byte file header from one block to the next. Each block has
        // a 64-byte header with its encoded length at offset 12, so a first block of 32768 encoded
        // bytes puts the second at 64 + 64 + 32768 = 32896. The trailer has another magic and ends
        // the walk, and the size check comes first so that memcmp never reads past the end.
        for (size_t at = 64; at + 64 <= bytes.size() && std::memcmp(&bytes[at], "HBXC", 4) == 0;) {
            offsets.push_back(at);
            // Version 1 stores its numbers big-endian, version 2 little-endian.
            at += 64 + (version == 1 ? ReadBE32(&bytes[at + 12]) : ReadLE32(&bytes[at + 12]));
        }
        return offsets;
    }

    FailingBuffer container_;
};

TEST_F(CryptoFileTest, SeventyThousandBytesGiveThreeBlocksAndTheTrailerTotals) {
    const std::vector<uint8_t> data = RandomBytes(70000, 1);
    PFileCrypto writer;
    ASSERT_EQ(writer.Attach(&container_, false, false, kDefaultBlockMethod), PFILE_OK);
    // Written in uneven pieces so that block boundaries fall inside a write.
    for (size_t at = 0; at < data.size();) {
        // Three pieces end at 29997 and the fourth at 39996, so the first block boundary at 32768
        // falls inside the fourth.
        const uint32_t n = uint32_t(std::min<size_t>(9999, data.size() - at));
        uint32_t written = 0;
        ASSERT_EQ(writer.Write(&data[at], n, &written), PFILE_OK);
        ASSERT_EQ(written, n);
        at += n;
    }
    uint64_t size = 0;
    EXPECT_EQ(writer.GetSize(&size), PFILE_OK);
    // The size counts the plain bytes accepted so far, including the 4464 that are still waiting
    // for Close.
    EXPECT_EQ(size, 70000u);
    ASSERT_EQ(writer.Close(), PFILE_OK);

    const std::vector<uint8_t> bytes = Bytes();
    ASSERT_EQ(std::memcmp(bytes.data(), "HBXF\x02", 5), 0);
    const std::vector<size_t> blocks = BlockOffsets(bytes, 2);
    ASSERT_EQ(blocks.size(), 3u);
    // 70000 is two full blocks of 32768 and a rest of 4464. In each block header, byte 5 holds the
    // method, offset 8 the plain length and offset 16 the index, counted from 0.
    const uint32_t plain[] = {32768, 32768, 4464};
    for (uint32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(bytes[blocks[i] + 5], 103);
        EXPECT_EQ(ReadLE32(&bytes[blocks[i] + 8]), plain[i]);
        EXPECT_EQ(ReadLE32(&bytes[blocks[i] + 16]), i);
    }
    // The trailer is the last 64 bytes of the file and ends with its own magic.
    const uint8_t* trailer = &bytes[bytes.size() - 64];
    EXPECT_EQ(ReadLE32(trailer + 48), 70000u);
    EXPECT_EQ(ReadLE32(trailer + 52), 0u);
    EXPECT_EQ(ReadLE32(trailer + 56), 3u);
    EXPECT_EQ(std::memcmp(trailer + 60, "HBXZ", 4), 0);

    Rewind();
    PFileCrypto reader;
    ASSERT_EQ(reader.Attach(&container_, false, true, 0), PFILE_OK);
    EXPECT_EQ(ReadAll(reader), data);
    EXPECT_TRUE(reader.IsEof());
    uint8_t byte;
    uint32_t got = 0;
    // After the last block the reader finds the trailer where a block header would be, so reading
    // on gives an error and not an empty success. Callers have to ask IsEof first.
    EXPECT_EQ(reader.Read(&byte, 1, &got), PFILE_ERR_BAD_BLOCK);
}

TEST_F(CryptoFileTest, AFullBlockIsWrittenOnlyWhenMoreArrivesOrAtClose) {
    const std::vector<uint8_t> data = RandomBytes(32768, 2);
    PFileCrypto writer;
    ASSERT_EQ(writer.Attach(&container_, false, false, kBlockMethodCopy), PFILE_OK);
    uint32_t written = 0;
    ASSERT_EQ(writer.Write(data.data(), uint32_t(data.size()), &written), PFILE_OK);
    // Exactly one block of data is still held in memory, so only the file header has been written.
    EXPECT_EQ(Size(), 64u);
    ASSERT_EQ(writer.Close(), PFILE_OK);
    // File header, block header, data and trailer. The copy method stores the bytes unchanged,
    // which makes the sum exact.
    EXPECT_EQ(Size(), 64u + 64u + 32768u + 64u);
    EXPECT_EQ(BlockOffsets(Bytes(), 2).size(), 1u);
}

TEST_F(CryptoFileTest, EmptyStreamIsHeaderAndTrailer) {
    PFileCrypto writer;
    WriteFile(writer, {});
    const std::vector<uint8_t> bytes = Bytes();
    ASSERT_EQ(bytes.size(), 128u);
    // The block count lies at offset 56 of the trailer, which here follows the file header
    // directly.
    EXPECT_EQ(ReadLE32(&bytes[64 + 56]), 0u);
    EXPECT_EQ(std::memcmp(&bytes[124], "HBXZ", 4), 0);

    PFileCrypto reader;
    ASSERT_EQ(reader.Attach(&container_, false, true, 0), PFILE_OK);
    EXPECT_TRUE(reader.IsEof());
}

TEST_F(CryptoFileTest, FlushWritesABlockOnlyWhenDataIsPending) {
    PFileCrypto writer;
    ASSERT_EQ(writer.Attach(&container_, false, false, kDefaultBlockMethod), PFILE_OK);
    EXPECT_EQ(writer.Flush(), PFILE_OK);
    EXPECT_EQ(Size(), 64u);
    uint32_t written = 0;
    ASSERT_EQ(writer.Write("0123456789", 10, &written), PFILE_OK);
    ASSERT_EQ(writer.Flush(), PFILE_OK);
    const uint64_t afterFirst = Size();
    // 128 bytes are the two headers alone, so anything above that is encoded data.
    EXPECT_GT(afterFirst, 128u);
    EXPECT_EQ(ReadLE32(&Bytes()[64 + 8]), 10u);
    ASSERT_EQ(writer.Flush(), PFILE_OK);
    // A second Flush with nothing new adds no empty block, and the block count stays at 1.
    EXPECT_EQ(Size(), afterFirst);
    EXPECT_EQ(writer.BlocksWritten(), 1u);
}

TEST_F(CryptoFileTest, VersionOneFileIsReadThroughPFileCrypto) {
    const std::vector<uint8_t> data = RandomBytes(40000, 3);
    PFileCryptoV1 writer;
    WriteFile(writer, data);
    const std::vector<uint8_t> bytes = Bytes();
    EXPECT_EQ(bytes[4], 1);
    EXPECT_EQ(ReadBE32(&bytes[8]), 0u);  // total, big-endian, rewritten at close
    EXPECT_EQ(ReadBE32(&bytes[12]), 40000u);
    const std::vector<size_t> blocks = BlockOffsets(bytes, 1);
    ASSERT_EQ(blocks.size(), 2u);
    // The second block holds the remaining 7232 bytes.
    EXPECT_EQ(ReadBE32(&bytes[blocks[1] + 8]), 40000u - 32768u);
    EXPECT_EQ(ReadBE32(&bytes[blocks[1] + 16]), 1u);
    EXPECT_EQ(ReadBE32(&bytes[bytes.size() - 8]), 2u);

    PFileCrypto reader;
    ASSERT_EQ(reader.Attach(&container_, false, true, 0), PFILE_OK);
    // The reader takes the version from the file, although its own class writes version 2.
    EXPECT_EQ(reader.FormatVersion(), 1);
    uint64_t size = 0;
    EXPECT_EQ(reader.GetSize(&size), PFILE_OK);
    EXPECT_EQ(size, 40000u);
    EXPECT_FALSE(reader.IsEof());
    EXPECT_EQ(ReadAll(reader), data);
    EXPECT_TRUE(reader.IsEof());
    // An open file refuses Open before the name matters; no file called "any" is needed.
    EXPECT_EQ(reader.Open("any", PFILE_ACCESS_READ, PFILE_OPEN_EXISTING), PFILE_ERR_ALREADY_OPEN);
    EXPECT_EQ(reader.Close(), PFILE_OK);

    // Every new attach goes back to the class's own version.
    PFileMemoryBuffer other;
    ASSERT_EQ(other.Open("", 3, PFILE_CREATE_ALWAYS), PFILE_OK);
    ASSERT_EQ(reader.Attach(&other, false, false, 0), PFILE_OK);
    EXPECT_EQ(reader.FormatVersion(), 2);
    // The buffer is declared after the reader and so is destroyed before it. Closing here ends the
    // reader's use of it in time.
    EXPECT_EQ(reader.Close(), PFILE_OK);
}

TEST_F(CryptoFileTest, DamagedFilesGiveTheirStatus) {
    PFileCrypto writer;
    WriteFile(writer, RandomBytes(100, 4), kBlockMethodZlib);
    const std::vector<uint8_t> good = Bytes();

    struct Case {
        const char* what;
        size_t offset;
        uint8_t value;
        bool version1Class;
        PFileStatus expected;
    };
    const Case cases[] = {
        {"header magic", 0, 'X', false, PFILE_ERR_BAD_HEADER},
        {"version 3", 4, 3, false, PFILE_ERR_BAD_VERSION},
        {"version 3, V1 class", 4, 3, true, PFILE_ERR_BAD_VERSION},
        {"version 2, V1 class", 5, 0, true, PFILE_ERR_BAD_VERSION},
        {"version 1 with reserved byte", 5, 1, false, PFILE_ERR_BAD_VERSION},
    };
    // Each case starts from the intact file and changes only what it names, so the status can be
    // traced to that change.
    for (const Case& c : cases) {
        std::vector<uint8_t> bytes = good;
        bytes[c.offset] = c.value;
        // The cases at offset 5 need a matching version byte. Value 1 makes a version-1 file whose
        // byte 5 is set, while value 0 keeps version 2 for the V1 class to refuse.
        if (c.offset == 5)
            bytes[4] = c.value == 1 ? 1 : 2;
        SetBytes(bytes);
        PFileCryptoV1 v1;
        PFileCrypto v2;
        PFileCryptoV1& reader = c.version1Class ? v1 : v2;
        EXPECT_EQ(reader.Attach(&container_, false, true, 0), c.expected) << c.what;
        // A failed Attach must leave the object closed.
        EXPECT_FALSE(reader.IsOpen()) << c.what;
    }

    // The version-1 reader refuses a file without its trailer.
    PFileCryptoV1 v1Writer;
    WriteFile(v1Writer, RandomBytes(100, 5));
    std::vector<uint8_t> v1Bytes = Bytes();
    // The last byte of the file belongs to the trailer, so clearing it spoils the trailer and
    // leaves the blocks intact.
    v1Bytes[v1Bytes.size() - 1] = 0;
    SetBytes(v1Bytes);
    PFileCryptoV1 v1Reader;
    EXPECT_EQ(v1Reader.Attach(&container_, false, true, 0), PFILE_ERR_BAD_TRAILER);
}

TEST_F(CryptoFileTest, BadBlocksStopReadingAfterTheGoodOnes) {
    PFileCrypto writer;
    ASSERT_EQ(writer.Attach(&container_, false, false, kBlockMethodZlib), PFILE_OK);
    uint32_t written = 0;
    const std::vector<uint8_t> first = RandomBytes(300, 6);
    ASSERT_EQ(writer.Write(first.data(), 300, &written), PFILE_OK);
    // Flush ends the block after 300 bytes, so the second write gets a block of its own that can
    // be damaged separately.
    ASSERT_EQ(writer.Flush(), PFILE_OK);
    ASSERT_EQ(writer.Write(first.data(), 300, &written), PFILE_OK);
    ASSERT_EQ(writer.Close(), PFILE_OK);
    const std::vector<uint8_t> good = Bytes();
    const size_t second = BlockOffsets(good, 2).at(1);

    struct Case {
        const char* what;
        size_t offset;
        PFileStatus expected;
    };
    const Case cases[] = {
        {"block magic", second, PFILE_ERR_BAD_BLOCK},
        {"encoded bytes", second + 64 + 2, PFILE_ERR_DECODE},
        {"method", second + 5, PFILE_ERR_DECODE},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> bytes = good;
        // XOR with a value other than zero changes the byte whatever it held before.
        bytes[c.offset] ^= 0x5A;
        SetBytes(bytes);
        PFileCrypto reader;
        ASSERT_EQ(reader.Attach(&container_, false, true, 0), PFILE_OK) << c.what;
        std::vector<uint8_t> buffer(1000);
        uint32_t got = 0;
        // The Read asks for 1000 bytes and meets the bad block after 300. It returns those 300
        // with success, and the error comes with the next Read, which delivers nothing.
        EXPECT_EQ(reader.Read(buffer.data(), 1000, &got), PFILE_OK) << c.what;
        EXPECT_EQ(got, 300u) << c.what;
        EXPECT_EQ(reader.Read(buffer.data(), 1000, &got), c.expected) << c.what;
        EXPECT_EQ(got, 0u) << c.what;
    }
}

TEST_F(CryptoFileTest, FileCutByACrashIsReadUpToItsLastWholeBlock) {
    PFileCrypto writer;
    ASSERT_EQ(writer.Attach(&container_, false, false, kDefaultBlockMethod), PFILE_OK);
    uint32_t written = 0;
    for (const char* line : {"first line\n", "second line\n", "third line\n"}) {
        ASSERT_EQ(writer.Write(line, uint32_t(std::strlen(line)), &written), PFILE_OK);
        // Flushing after each line puts every line into its own block, which limits a crash to the
        // block being written.
        ASSERT_EQ(writer.Flush(), PFILE_OK);
    }
    std::vector<uint8_t> bytes = Bytes();  // the writer never closes: no trailer
    const size_t third = BlockOffsets(bytes, 2).at(2);
    // The third block keeps its whole header but only 3 encoded bytes, fewer than the header
    // announces.
    bytes.resize(third + 64 + 3);  // and the last block is cut short
    SetBytes(bytes);

    PFileCrypto reader;
    ASSERT_EQ(reader.Attach(&container_, false, true, 0), PFILE_OK);
    EXPECT_FALSE(reader.HasTrailer());
    uint64_t size = 0;
    EXPECT_EQ(reader.GetSize(&size), PFILE_ERR_BAD_TRAILER);
    // Without a trailer IsEof is true from the start although two blocks can still be read. Such a
    // file has to be read until Read returns an error, not in a loop on IsEof.
    EXPECT_TRUE(reader.IsEof());
    char text[100] = {0};
    uint32_t got = 0;
    EXPECT_EQ(reader.Read(text, sizeof text, &got), PFILE_OK);
    EXPECT_EQ(std::string(text, got), "first line\nsecond line\n");
    // The cut block gives a read error, which differs from the bad block status at a regular
    // trailer.
    EXPECT_EQ(reader.Read(text, sizeof text, &got), PFILE_ERR_READ);
}

TEST_F(CryptoFileTest, ReadBlockLeavesTheStreamUnchangedOnFailureSoAFollowerCanRetry) {
    PFileCrypto writer;
    ASSERT_EQ(writer.Attach(&container_, false, false, kDefaultBlockMethod), PFILE_OK);
    uint32_t written = 0;
    ASSERT_EQ(writer.Write("one\n", 4, &written), PFILE_OK);
    ASSERT_EQ(writer.Flush(), PFILE_OK);
    // This snapshot ends right after the first block. The later one repeats these bytes and adds
    // the second block and the trailer, so the part behind partial.size() is just what a follower
    // would see arrive.
    const std::vector<uint8_t> partial = Bytes();
    ASSERT_EQ(writer.Write("two\n", 4, &written), PFILE_OK);
    ASSERT_EQ(writer.Close(), PFILE_OK);
    const std::vector<uint8_t> full = Bytes();

    PFileMemoryBuffer growing;
    ASSERT_EQ(growing.Open("", 3, PFILE_CREATE_ALWAYS), PFILE_OK);
    ASSERT_EQ(growing.Write(partial.data(), uint32_t(partial.size()), &written), PFILE_OK);
    ASSERT_EQ(growing.Seek(0, PFILE_SEEK_SET), PFILE_OK);
    PFileCrypto reader;
    ASSERT_EQ(reader.Attach(&growing, false, true, 0), PFILE_OK);
    std::vector<uint8_t> plain;
    CryptoBlockInfo info;
    ASSERT_EQ(reader.ReadBlock(plain, &info), PFILE_OK);
    EXPECT_EQ(std::string(plain.begin(), plain.end()), "one\n");
    EXPECT_EQ(info.index, 0u);
    int64_t position = 0;
    // The position is noted before the attempt that fails, because the container may have moved by
    // the time the error is returned.
    ASSERT_EQ(growing.Tell(&position), PFILE_OK);
    EXPECT_NE(reader.ReadBlock(plain, &info), PFILE_OK);

    // The writer appends; the follower rewinds to where the block should start and retries.
    ASSERT_EQ(growing.Write(full.data() + partial.size(), uint32_t(full.size() - partial.size()), &written),
              PFILE_OK);
    ASSERT_EQ(growing.Seek(position, PFILE_SEEK_SET), PFILE_OK);
    ASSERT_EQ(reader.ReadBlock(plain, &info), PFILE_OK);
    EXPECT_EQ(std::string(plain.begin(), plain.end()), "two\n");
    // Index 1 shows that the failed attempt was not counted as a block.
    EXPECT_EQ(info.index, 1u);
    EXPECT_EQ(reader.ReadBlock(plain, &info), PFILE_ERR_BAD_BLOCK);  // the trailer
}

TEST_F(CryptoFileTest, OperationsRefusedByModeAndArguments) {
    PFileCrypto file;
    // Reading goes with opening an existing file and writing with creating one; the crossed pairs
    // are refused, and so is asking for both accesses at once.
    EXPECT_EQ(file.Open("x", PFILE_ACCESS_READ, PFILE_CREATE_ALWAYS), PFILE_ERR_DISPOSITION);
    EXPECT_EQ(file.Open("x", PFILE_ACCESS_WRITE, PFILE_OPEN_EXISTING), PFILE_ERR_DISPOSITION);
    EXPECT_EQ(file.Open("x", PFILE_ACCESS_READ | PFILE_ACCESS_WRITE, PFILE_CREATE_ALWAYS), PFILE_ERR_ACCESS);
    EXPECT_EQ(file.Close(), PFILE_ERR_NOT_OPEN);
    EXPECT_TRUE(file.IsEof());
    EXPECT_EQ(file.GetKind(), PFILE_KIND_CRYPTO);

    ASSERT_EQ(file.Attach(&container_, false, false, kDefaultBlockMethod), PFILE_OK);
    int64_t position = 0;
    EXPECT_EQ(file.Seek(0, PFILE_SEEK_SET), PFILE_ERR_NOT_SUPPORTED);
    EXPECT_EQ(file.Tell(&position), PFILE_ERR_NOT_SUPPORTED);
    EXPECT_EQ(file.SetSize(0), PFILE_ERR_NOT_SUPPORTED);
    uint8_t byte = 0;
    uint32_t count = 0;
    EXPECT_EQ(file.Read(&byte, 1, &count), PFILE_ERR_ACCESS);
    // IsEof is also true on a file open for writing, so a read loop on it ends at once.
    EXPECT_TRUE(file.IsEof());
    EXPECT_EQ(file.Open("x", PFILE_ACCESS_WRITE, PFILE_CREATE_ALWAYS), PFILE_ERR_ALREADY_OPEN);
    // Keys can be changed only while the file is closed.
    EXPECT_FALSE(file.SetKeys(DefaultCryptoKeys()));
    ASSERT_EQ(file.Close(), PFILE_OK);

    Rewind();
    ASSERT_EQ(file.Attach(&container_, false, true, 0), PFILE_OK);
    EXPECT_EQ(file.Write(&byte, 1, &count), PFILE_ERR_ACCESS);
}

TEST_F(CryptoFileTest, UnknownMethodFailsTheBlockWithEncode) {
    PFileCrypto writer;
    // Attach accepts the unknown method and Write only buffers the three bytes. The failure
    // appears when the block is encoded, at Flush or Close.
    ASSERT_EQ(writer.Attach(&container_, false, false, 4), PFILE_OK);
    uint32_t written = 0;
    ASSERT_EQ(writer.Write("abc", 3, &written), PFILE_OK);
    EXPECT_EQ(writer.Flush(), PFILE_ERR_ENCODE);
    EXPECT_EQ(writer.Close(), PFILE_ERR_ENCODE);
    // A Close that fails keeps the file open with its data pending.
    EXPECT_TRUE(writer.IsOpen());
}

TEST_F(CryptoFileTest, WriteFailuresAreReportedAndCloseCanBeRetried) {
    PFileCrypto writer;
    ASSERT_EQ(writer.Attach(&container_, false, false, kBlockMethodCopy), PFILE_OK);
    const std::vector<uint8_t> data = RandomBytes(40000, 8);
    // Set after Attach, which has to write the file header first.
    container_.failWrites = true;
    uint32_t written = 0;
    EXPECT_EQ(writer.Write(data.data(), uint32_t(data.size()), &written), PFILE_ERR_WRITE);
    EXPECT_EQ(written, 32768u);  // taken into the buffer before the full block could not go out
    EXPECT_EQ(writer.Close(), PFILE_ERR_WRITE);
    EXPECT_TRUE(writer.IsOpen());
    container_.failWrites = false;
    // The retry writes the block kept in the buffer and then the trailer.
    EXPECT_EQ(writer.Close(), PFILE_OK);
    EXPECT_FALSE(writer.IsOpen());
    // Only the 32768 accepted bytes are in the file; the other 7232 were never taken, and a caller
    // would have to write them again.
    EXPECT_EQ(BlockOffsets(Bytes(), 2).size(), 1u);
}

TEST_F(CryptoFileTest, KeysMustMatchToReadAFile) {
    CryptoKeys keys = DefaultCryptoKeys();
    // One changed bit in the IDEA key is enough, since the default block method depends on it.
    keys.ideaKey[0] ^= 1;
    PFileCrypto writer(keys);
    const std::vector<uint8_t> data = RandomBytes(1000, 9);
    WriteFile(writer, data);

    PFileCrypto wrong;
    // Attach succeeds even with the wrong keys, as the mismatch shows only when a block is
    // decoded.
    ASSERT_EQ(wrong.Attach(&container_, false, true, 0), PFILE_OK);
    uint8_t buffer[1000];
    uint32_t got = 0;
    EXPECT_EQ(wrong.Read(buffer, sizeof buffer, &got), PFILE_ERR_DECODE);
    ASSERT_EQ(wrong.Close(), PFILE_OK);

    Rewind();
    PFileCrypto right;
    // The keys have to be set before Attach, because an open file refuses them.
    ASSERT_TRUE(right.SetKeys(keys));
    ASSERT_EQ(right.Attach(&container_, false, true, 0), PFILE_OK);
    EXPECT_EQ(ReadAll(right), data);
}

TEST_F(CryptoFileTest, EveryMethodRoundTripsThroughTheStream) {
    const std::vector<uint8_t> data = RandomBytes(80000, 10);
    for (uint32_t method : {0u, 1u, 2u, 3u, 5u, 6u, 7u, 8u, 9u, 10u, 100u, 101u, 102u, 103u, 104u}) {
        for (bool version1 : {false, true}) {
            // Empties the container, so that nothing of the previous round's file remains.
            SetBytes({});
            PFileCryptoV1 v1;
            PFileCrypto v2;
            PFileCryptoV1& writer = version1 ? v1 : v2;
            WriteFile(writer, data, method);
            // The method is stored in byte 5 of the first block header, right after the 64-byte
            // file header. The reader takes it from there, which is why its Attach passes 0.
            EXPECT_EQ(Bytes()[64 + 5], method);
            PFileCrypto reader;
            ASSERT_EQ(reader.Attach(&container_, false, true, 0), PFILE_OK) << method;
            EXPECT_EQ(ReadAll(reader), data) << method << (version1 ? " v1" : " v2");
        }
    }
}

TEST(CryptoFileOnDisk, OpenWritesAndReadsANamedFile) {
    // The random number in the name keeps test runs that share the temporary directory apart.
    const std::string name =
        GetTempDirectory() + "qlq_crypto_file_test_" + std::to_string(std::random_device{}()) + ".tr";
    const std::string text = "[12:00:00.000] line\n";
    {
        PFileCrypto writer;
        ASSERT_EQ(writer.Open(name, PFILE_ACCESS_WRITE, PFILE_CREATE_ALWAYS), PFILE_OK);
        ASSERT_EQ(writer.WriteText(text), PFILE_OK);
        ASSERT_EQ(writer.Close(), PFILE_OK);
    }
    PFileCrypto reader;
    ASSERT_EQ(reader.Open(name, PFILE_ACCESS_READ, PFILE_OPEN_EXISTING), PFILE_OK);
    std::string line;
    EXPECT_EQ(reader.ReadLine(line), PFILE_OK);
    // ReadLine leaves the line end in the text it returns.
    EXPECT_EQ(line, text);
    EXPECT_EQ(reader.Close(), PFILE_OK);
    std::remove(name.c_str());
    // After a Close the same object can be opened again, here to show the status of a file that is
    // gone.
    EXPECT_EQ(reader.Open(name, PFILE_ACCESS_READ, PFILE_OPEN_EXISTING), PFILE_ERR_NOT_FOUND);
}

}  // namespace
}  // namespace qlq
