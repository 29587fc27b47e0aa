// The support reader: what it delivers and what it says about complete, crashed and damaged files.
#include "trace/trace_reader.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "foundation/byte_order.h"
#include "foundation/platform/system_error.h"
#include "foundation/time_text.h"

namespace qlq::trace {
namespace {

// Builds small encrypted trace files in memory, cuts them short or damages them, and checks what
// the reader delivers and reports. A test passes bytes from MakeFile to Store, which writes them
// to path_; Read then decodes that file with the default keys, gathers the plain text in text_ and
// returns the summary. Store has to come before Read, since both work on the same path_. The
// follow tests call FollowTraceFile themselves and use its wait callback to grow the file or to
// give up. The TerminalText test needs none of this and touches no file.
class TraceReaderTest : public ::testing::Test {
  protected:
    void TearDown() override { std::remove(path_.c_str()); }

    // A version-2 file with one block per line, as a trace in "CRASH" mode; `close` writes the trailer.
    std::vector<uint8_t> MakeFile(const std::vector<std::string>& lines, bool close = true) {
        // Declared before the writer so that it outlives it: the writer is attached by pointer.
        PFileMemoryBuffer memory;
        EXPECT_EQ(memory.Open("", 3, PFILE_CREATE_ALWAYS), PFILE_OK);
        {
            PFileCrypto writer;
            EXPECT_EQ(writer.Attach(&memory, false, false, kDefaultBlockMethod), PFILE_OK);
            for (const std::string& line : lines) {
                EXPECT_EQ(writer.WriteText(line), PFILE_OK);
                // Flush ends the block, so each line gets a block of its own: three lines give
                // blocksRead == 3.
                EXPECT_EQ(writer.Flush(), PFILE_OK);
            }
            if (close) {
                EXPECT_EQ(writer.Close(), PFILE_OK);
            }
            uint64_t size = 0;
            memory.GetSize(&size);
            // Without Close the bytes are those a killed process leaves: no trailer.
            return std::vector<uint8_t>(memory.GetData(), memory.GetData() + size);
        }
    }

    // An empty vector still creates or empties the file, which the follow test uses as its start.
    // A failed ASSERT returns from Store only; the calling test runs on.
    void Store(const std::vector<uint8_t>& bytes) {
        std::FILE* file = std::fopen(path_.c_str(), "wb");
        ASSERT_NE(file, nullptr);
        if (!bytes.empty()) {
            ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), file), bytes.size());
        }
        std::fclose(file);
    }

    ReadSummary Read() {
        // A test may read several times; without this the text of the earlier file would stay in
        // front.
        text_.clear();
        return ReadTraceFile(path_, DefaultCryptoKeys(),
                             [this](const BlockRecord&, const std::vector<uint8_t>& plain) {
                                 text_.append(plain.begin(), plain.end());
                             });
    }

    // Of this process alone: another build's test run may read and write its own at the same time.
    std::string path_ =
        GetTempDirectory() + "qlq_trace_reader_test_" + std::to_string(std::random_device{}()) + ".tr";
    std::string text_;
};

const std::vector<std::string> kLines = {"[10:00:00.000] one\n", "[10:00:00.001] two\n",
                                         "[10:00:00.002] three\n"};

TEST(TerminalText, ControlCharactersAreEscapedEvenAcrossPieces) {
    struct Case {
        std::vector<std::string> pieces;
        std::string shown;
    };
    // Line feed and tab pass, while a carriage return is escaped. Some literals are split because
    // a hex escape takes every hex digit after it: "\x9b2J" in one piece would read 9b2 as the
    // character.
    const Case cases[] = {
        {{"plain line\n\tindented\n"}, "plain line\n\tindented\n"},
        {{"\x1b]0;title\x07 \r\x7f"}, "\\x1B]0;title\\x07 \\x0D\\x7F"},
        {{"CSI \xc2\x9b"
          "2J"},
         "CSI \\xC2\\x9B2J"},                                        // C1 control in UTF-8
        {{"end \xc2", "\x9b", "x"}, "end \\xC2\\x9Bx"},              // split across two blocks
        {{"caf\xc3\xa9 \xc2\xa0nbsp"}, "caf\xc3\xa9 \xc2\xa0nbsp"},  // other UTF-8 passes
        {{"a\xc2", "b"},
         "a\xc2"
         "b"},
    };
    for (const Case& c : cases) {
        // One object for all pieces of a case, since it must remember a trailing \xc2: followed by
        // \x9b the pair is escaped, followed by "b" it comes out unchanged.
        trace::TerminalText text;
        std::string shown;
        for (const std::string& piece : c.pieces)
            shown += text.Escape(reinterpret_cast<const uint8_t*>(piece.data()), piece.size());
        EXPECT_EQ(shown, c.shown);
    }
}

TEST_F(TraceReaderTest, CompleteFileIsCleanAndWhole) {
    Store(MakeFile(kLines));
    const ReadSummary s = Read();
    EXPECT_TRUE(s.Clean());
    EXPECT_EQ(s.version, 2);
    EXPECT_EQ(s.blocksRead, 3u);
    EXPECT_EQ(s.trailerBlocks, 3u);
    EXPECT_EQ(text_, kLines[0] + kLines[1] + kLines[2]);
}

TEST_F(TraceReaderTest, CrashedFilesAreReadUpToTheLastWholeBlock) {
    const std::vector<uint8_t> unclosed = MakeFile(kLines, false);
    Store(unclosed);
    ReadSummary s = Read();
    EXPECT_EQ(s.ending, Ending::kNoTrailer);
    EXPECT_EQ(text_, kLines[0] + kLines[1] + kLines[2]);
    ASSERT_EQ(s.problems.size(), 1u);
    EXPECT_NE(s.problems[0].find("without a trailer"), std::string::npos) << s.problems[0];

    // With no trailer the file ends in the third block, so dropping five bytes leaves that block
    // incomplete and only the first two lines are delivered.
    Store(std::vector<uint8_t>(unclosed.begin(), unclosed.end() - 5));
    s = Read();
    EXPECT_EQ(s.ending, Ending::kTruncatedBlock);
    EXPECT_EQ(text_, kLines[0] + kLines[1]);
    ASSERT_EQ(s.problems.size(), 1u);
    EXPECT_NE(s.problems[0].find("cut short"), std::string::npos) << s.problems[0];
}

// The reader says why the file would not open in the system's own words after its own.
TEST_F(TraceReaderTest, AFileThatWillNotOpenIsNamedWithTheSystemsReason) {
#ifdef _WIN32
    constexpr uint32_t kNoSuchDirectory = 3;  // ERROR_PATH_NOT_FOUND
#else
    constexpr uint32_t kNoSuchDirectory = ENOENT;
#endif
    // The directory is missing, not just the file, because Windows has a separate error code for
    // that. TearDown then removes nothing, which does no harm.
    path_ = GetTempDirectory() + "qlq_no_such_directory/x.tr";
    const ReadSummary s = Read();
    ASSERT_EQ(s.problems.size(), 1u);
    EXPECT_EQ(s.problems[0], "cannot open the file: " + StatusName(PFILE_ERR_NOT_FOUND) + " " +
                                 platform::SystemErrorText(kNoSuchDirectory) + ".");
}

TEST_F(TraceReaderTest, DamageIsNamed) {
    const std::vector<uint8_t> good = MakeFile(kLines);
    // The file header takes 64 bytes and each block header another 64, with the stored data length
    // as a little-endian number at offset 12 of the block header. The second block therefore
    // starts at 128 plus the first block's length.
    const size_t secondBlock = 64 + 64 + ReadLE32(&good[64 + 12]);
    struct Case {
        const char* what;
        size_t offset;
        Ending ending;
        const char* says;
        const char* text;
    };
    // Damaged data or a wrong index still ends in kComplete, because the length leads on to the
    // next block; a broken magic or length stops the reading there. Offset 15 is the top byte of
    // the length, so flipping 0x21 in a zero byte makes it at least 553,648,128. An empty last
    // column means the text is not compared.
    const Case cases[] = {
        {"header magic", 0, Ending::kDamaged, "not a trace file", ""},
        {"version", 4, Ending::kDamaged, "format version", ""},
        {"block magic", secondBlock, Ending::kDamaged, "no block header", "[10:00:00.000] one\n"},
        {"block data", secondBlock + 64 + 1, Ending::kComplete, "cannot be decoded",
         "[10:00:00.000] one\n[10:00:00.002] three\n"},
        {"block index", secondBlock + 16, Ending::kComplete, "has index", ""},
        {"block length", secondBlock + 15, Ending::kDamaged, "more than any block can hold",
         "[10:00:00.000] one\n"},
        {"trailer count", good.size() - 8, Ending::kInconsistent, "trailer counts", ""},
        {"trailer magic", good.size() - 4, Ending::kDamaged, "trailer is damaged", ""},
    };
    for (const Case& c : cases) {
        // A fresh copy for each case, so that damage does not add up; XOR with a non-zero value is
        // sure to change the byte.
        std::vector<uint8_t> bytes = good;
        bytes[c.offset] ^= 0x21;
        Store(bytes);
        const ReadSummary s = Read();
        EXPECT_EQ(s.ending, c.ending) << c.what;
        // Checked even where the ending is kComplete: reaching the trailer is not enough for a
        // clean file if a block was bad on the way.
        EXPECT_FALSE(s.Clean()) << c.what;
        ASSERT_FALSE(s.problems.empty()) << c.what;
        EXPECT_NE(s.problems[0].find(c.says), std::string::npos) << c.what << ": " << s.problems[0];
        if (*c.text) {
            EXPECT_EQ(text_, c.text) << c.what;
        }
    }
}

TEST_F(TraceReaderTest, FollowDeliversBlocksAsTheyAppearUntilTheTrailer) {
    const std::vector<uint8_t> full = MakeFile(kLines);
    // The file grows in uneven steps, some of which end inside a block or a frame.
    const size_t steps[] = {0, 30, 64 + 10, 64 + 64 + 5, 200, full.size() - 10, full.size()};
    // Index of the size now on disk. The callback increments it first, so the file goes from 0 to
    // 30 bytes (inside the file header), then 74 (inside the first block header), and so on.
    size_t step = 0;
    Store({});
    std::vector<std::string> seen;
    const ReadSummary s = FollowTraceFile(
        path_, DefaultCryptoKeys(),
        [&](const BlockRecord&, const std::vector<uint8_t>& plain) {
            seen.emplace_back(plain.begin(), plain.end());
        },
        [&] {
            if (++step >= sizeof steps / sizeof steps[0])
                return false;
            // Rewrites the file from its start, which is harmless here because the reader waits in
            // this callback until the write is done.
            Store(std::vector<uint8_t>(full.begin(), full.begin() + steps[step]));
            return true;
        });
    EXPECT_EQ(s.ending, Ending::kComplete);
    EXPECT_TRUE(s.Clean());
    // Equality also shows that no block was delivered twice or in part while the file grew.
    EXPECT_EQ(seen, kLines);
}

TEST_F(TraceReaderTest, FollowGivesUpWithTheCrashNoteWhenTheWriterStops) {
    Store(MakeFile({kLines[0]}, false));
    int waits = 0;
    const ReadSummary s = FollowTraceFile(
        path_, DefaultCryptoKeys(), [](const BlockRecord&, const std::vector<uint8_t>&) {},
        [&] { return ++waits < 3; });
    EXPECT_EQ(s.ending, Ending::kNoTrailer);
    EXPECT_EQ(s.blocksRead, 1u);
    EXPECT_EQ(waits, 3);
}

}  // namespace
}  // namespace qlq::trace
