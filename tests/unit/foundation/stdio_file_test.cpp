#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

#include "foundation/crypto_file.h"
#include "foundation/pfile.h"

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace qlq {
namespace {

namespace fs = std::filesystem;

// Each test works in a directory of its own below the system's temporary directory.
class StdioFileTest : public ::testing::Test {
  protected:
    // The random number in the name keeps parallel or repeated runs from meeting each other's
    // files.
    void SetUp() override {
        std::random_device random;
        dir_ = fs::temp_directory_path() / ("qlq_pfile_" + std::to_string(random()));
        fs::create_directories(dir_);
    }
    // The error_code overload is used so that a failed removal, for instance of a file still open
    // on Windows, does not throw out of the teardown.
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }
    // Takes the leaf as UTF-8 and returns the whole path as UTF-8, which is how these tests hand
    // names to Open.
    std::string PathOf(const std::string& leaf) const { return (dir_ / fs::u8path(leaf)).u8string(); }
    // The temporary stream is closed at the end of the statement, so the bytes are on disk before
    // the test opens the file. Binary mode keeps "\r\n" from being translated.
    void CreateWith(const std::string& leaf, const std::string& bytes) const {
        std::ofstream(dir_ / fs::u8path(leaf), std::ios::binary) << bytes;
    }
    // A file that cannot be opened also yields an empty string.
    std::string ContentOf(const std::string& leaf) const {
        std::ifstream in(dir_ / fs::u8path(leaf), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    fs::path dir_;
};

TEST_F(StdioFileTest, OpenMatrix) {
    constexpr uint32_t R = PFILE_ACCESS_READ;
    constexpr uint32_t W = PFILE_ACCESS_WRITE;
    struct Case {
        const char* name;
        bool exists;
        uint32_t access;
        uint32_t disposition;
        PFileStatus status;
        const char* contentAfter;  // null: the file must not exist afterwards
    };
    const Case cases[] = {
        {"read-create-always", false, R, PFILE_CREATE_ALWAYS, PFILE_ERR_ACCESS, nullptr},
        {"read-open-existing", true, R, PFILE_OPEN_EXISTING, PFILE_OK, "old"},
        {"read-open-missing", false, R, PFILE_OPEN_EXISTING, PFILE_ERR_NOT_FOUND, nullptr},
        {"no-access-existing", true, 0, PFILE_OPEN_EXISTING, PFILE_ERR_ACCESS, "old"},
        {"create-new-existing", true, W, PFILE_CREATE_NEW, PFILE_ERR_EXISTS, "old"},
        {"create-new-missing", false, W, PFILE_CREATE_NEW, PFILE_OK, ""},
        {"create-always-existing", true, W, PFILE_CREATE_ALWAYS, PFILE_OK, ""},
        {"open-always-existing", true, W, PFILE_OPEN_ALWAYS, PFILE_OK, "old"},
        {"open-always-missing", false, W, PFILE_OPEN_ALWAYS, PFILE_OK, ""},
        {"truncate-existing", true, W, PFILE_TRUNCATE_EXISTING, PFILE_OK, ""},
        {"truncate-missing", false, W, PFILE_TRUNCATE_EXISTING, PFILE_ERR_NOT_FOUND, nullptr},
        {"bad-disposition", false, W, 3, PFILE_ERR_DISPOSITION, nullptr},
    };
    for (const Case& c : cases) {
        if (c.exists)
            CreateWith(c.name, "old");
        PFileStdio file;
        EXPECT_EQ(c.status, file.Open(PathOf(c.name), c.access, c.disposition)) << c.name;
        EXPECT_EQ(c.status == PFILE_OK, file.IsOpen()) << c.name;
        file.Close();
        if (c.contentAfter) {
            EXPECT_EQ(c.contentAfter, ContentOf(c.name)) << c.name;
        } else {
            EXPECT_FALSE(fs::exists(dir_ / c.name)) << c.name;
        }
    }
    PFileStdio file;
    ASSERT_EQ(PFILE_OK, file.Open(PathOf("again"), W, PFILE_CREATE_ALWAYS));
    EXPECT_EQ(PFILE_ERR_ALREADY_OPEN, file.Open(PathOf("again"), W, PFILE_CREATE_ALWAYS));
    EXPECT_EQ(PFILE_ERR_CREATE, PFileStdio().Open(PathOf("no-dir/x"), W, PFILE_CREATE_ALWAYS));
}

#ifdef _WIN32
constexpr uint32_t kNoSuchFile = 2;       // ERROR_FILE_NOT_FOUND
constexpr uint32_t kNoSuchDirectory = 3;  // ERROR_PATH_NOT_FOUND
constexpr uint32_t kIsADirectory = 0;     // refused before the system is asked
#else
constexpr uint32_t kNoSuchFile = ENOENT;
constexpr uint32_t kNoSuchDirectory = ENOENT;
constexpr uint32_t kIsADirectory = EISDIR;
#endif

// A failed open keeps the system's own number for the line that reports it, also through the
// encrypted stream that opens the disk file for its caller; a later success clears it.
TEST_F(StdioFileTest, AFailedOpenKeepsTheSystemsNumber) {
    fs::create_directories(dir_ / "folder");
    struct Case {
        const char* name;
        const char* leaf;
        uint32_t access;
        uint32_t disposition;
        PFileStatus status;
        uint32_t systemError;
    };
    const Case cases[] = {
        {"missing directory", "no-dir/x", PFILE_ACCESS_WRITE, PFILE_CREATE_ALWAYS, PFILE_ERR_CREATE,
         kNoSuchDirectory},
        {"missing file", "absent", PFILE_ACCESS_READ, PFILE_OPEN_EXISTING, PFILE_ERR_NOT_FOUND, kNoSuchFile},
        {"a directory", "folder", PFILE_ACCESS_WRITE, PFILE_CREATE_ALWAYS, PFILE_ERR_CREATE, kIsADirectory},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PFileStdio plain;
        EXPECT_EQ(plain.Open(PathOf(c.leaf), c.access, c.disposition), c.status);
        EXPECT_EQ(plain.SystemError(), c.systemError);
        PFileCrypto crypto;
        EXPECT_EQ(crypto.Open(PathOf(c.leaf), c.access, c.disposition), c.status);
        EXPECT_EQ(crypto.SystemError(), c.systemError);
    }
    PFileStdio file;
    EXPECT_EQ(file.Open(PathOf("no-dir/x"), PFILE_ACCESS_WRITE, PFILE_CREATE_ALWAYS), PFILE_ERR_CREATE);
    ASSERT_EQ(file.Open(PathOf("fine"), PFILE_ACCESS_WRITE, PFILE_CREATE_ALWAYS), PFILE_OK);
    EXPECT_EQ(file.SystemError(), 0u);
}

#ifndef _WIN32
// A file written under a name that may come from outside (the trace file of the environment) is
// reached only as the user's own regular file: never through a link, never a FIFO or someone
// else's file, and a new one is private.
TEST_F(StdioFileTest, WritingOpensOnlyTheUsersOwnRegularFile) {
    CreateWith("victim", "keep");
    fs::create_symlink(dir_ / "victim", dir_ / "link");
    fs::create_symlink(dir_ / "absent", dir_ / "dangling");
    ASSERT_EQ(mkfifo(PathOf("fifo").c_str(), 0600), 0);
    CreateWith("foreign", "theirs");
    const bool root = geteuid() == 0;
    if (root) {
        ASSERT_EQ(chown(PathOf("foreign").c_str(), 65534, 65534), 0);
    }
    struct Case {
        const char* leaf;
        uint32_t disposition;
        PFileStatus status;
    };
    const Case cases[] = {
        {"link", PFILE_CREATE_ALWAYS, PFILE_ERR_CREATE},     {"link", PFILE_OPEN_EXISTING, PFILE_ERR_OPEN},
        {"dangling", PFILE_CREATE_ALWAYS, PFILE_ERR_CREATE}, {"fifo", PFILE_CREATE_ALWAYS, PFILE_ERR_CREATE},
        {"fifo", PFILE_OPEN_EXISTING, PFILE_ERR_OPEN},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.leaf) + " " + std::to_string(c.disposition));
        PFileStdio file;
        EXPECT_EQ(file.Open(PathOf(c.leaf), PFILE_ACCESS_WRITE, c.disposition), c.status);
        EXPECT_FALSE(file.IsOpen());
    }
    if (root) {
        PFileStdio file;
        EXPECT_EQ(file.Open(PathOf("foreign"), PFILE_ACCESS_WRITE, PFILE_CREATE_ALWAYS), PFILE_ERR_CREATE);
        EXPECT_EQ(ContentOf("foreign"), "theirs");
    }
    EXPECT_EQ(ContentOf("victim"), "keep");
    EXPECT_FALSE(fs::exists(dir_ / "absent"));

    PFileStdio created;
    ASSERT_EQ(created.Open(PathOf("new"), PFILE_ACCESS_WRITE, PFILE_CREATE_ALWAYS), PFILE_OK);
    struct stat info {};
    ASSERT_EQ(stat(PathOf("new").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}
#endif

TEST_F(StdioFileTest, AppendWritesAtTheEnd) {
    CreateWith("log", "one ");
    PFileStdio file;
    ASSERT_EQ(PFILE_OK,
              file.Open(PathOf("log"), PFILE_ACCESS_WRITE | PFILE_ACCESS_APPEND, PFILE_OPEN_ALWAYS));
    // Moving to the start must have no effect on where append access writes; without append, "two"
    // would overwrite "one".
    ASSERT_EQ(PFILE_OK, file.Seek(0, PFILE_SEEK_SET));
    ASSERT_EQ(PFILE_OK, file.WriteText("two"));
    file.Close();
    EXPECT_EQ("one two", ContentOf("log"));
}

TEST_F(StdioFileTest, ReadLineKeepsLineEnds) {
    // The last line has no terminator and still succeeds as "b". End of file is reported only by
    // the call that finds no bytes at all.
    CreateWith("lines", "a\r\nb");
    PFileStdio file;
    ASSERT_EQ(PFILE_OK, file.Open(PathOf("lines"), PFILE_ACCESS_READ, PFILE_OPEN_EXISTING));
    std::string line;
    EXPECT_EQ(PFILE_OK, file.ReadLine(line));
    EXPECT_EQ("a\r\n", line);
    EXPECT_EQ(PFILE_OK, file.ReadLine(line));
    EXPECT_EQ("b", line);
    EXPECT_EQ(PFILE_ERR_EOF, file.ReadLine(line));
    EXPECT_TRUE(file.IsEof());
}

TEST_F(StdioFileTest, ReadWriteSeekSizeAndZeroByteWrite) {
    PFileStdio file;
    ASSERT_EQ(PFILE_OK, file.Open(PathOf("data"), PFILE_ACCESS_WRITE, PFILE_CREATE_NEW));
    // Starts at a nonzero value to show that a failing Write still sets the count to 0.
    uint32_t count = 7;
    EXPECT_EQ(PFILE_ERR_WRITE, file.Write("", 0, &count));
    EXPECT_EQ(0u, count);
    // Two units give four bytes, low byte first and without a terminator: 41 00 42 00. The unit at
    // offset 2 is therefore 'B'.
    ASSERT_EQ(PFILE_OK, file.WriteTextUtf16(u"AB"));
    uint64_t size = 0;
    ASSERT_EQ(PFILE_OK, file.GetSize(&size));
    EXPECT_EQ(4u, size);

    // Reading right after writing, and writing right after reading, on one update stream.
    ASSERT_EQ(PFILE_OK, file.Seek(2, PFILE_SEEK_SET));
    char16_t unit = 0;
    ASSERT_EQ(PFILE_OK, file.ReadCharUtf16(&unit));
    EXPECT_EQ(u'B', unit);
    // The read ended at offset 4, so this byte extends the file to five: 41 00 42 00 43.
    // Overwriting offset 0 then gives 5A 00 42 00 43, and the next read returns the 00 at offset
    // 1.
    ASSERT_EQ(PFILE_OK, file.WriteByte(0x43));
    ASSERT_EQ(PFILE_OK, file.Seek(0, PFILE_SEEK_SET));
    ASSERT_EQ(PFILE_OK, file.WriteByte(0x5A));
    uint8_t byte = 0;
    ASSERT_EQ(PFILE_OK, file.ReadByte(&byte));
    EXPECT_EQ(0x00, byte);

    char buffer[16] = {};
    // From offset 3 two of the five bytes remain, so 16 requested bytes yield a count of 2; the
    // following read gets none and reports the end.
    ASSERT_EQ(PFILE_OK, file.Seek(3, PFILE_SEEK_SET));
    EXPECT_EQ(PFILE_OK, file.Read(buffer, sizeof buffer, &count));  // short read with bytes succeeds
    EXPECT_EQ(2u, count);
    EXPECT_EQ(PFILE_ERR_EOF, file.Read(buffer, sizeof buffer, &count));
    EXPECT_EQ(0u, count);

    EXPECT_EQ(PFILE_ERR_NEGATIVE_SIZE, file.SetSize(-1));
    // 0x80000000 is one more than the largest signed 32-bit value. After both refusals the cut to
    // two bytes leaves 5A 00, which is "Z" and a zero.
    EXPECT_EQ(PFILE_ERR_TOO_LARGE, file.SetSize(0x80000000LL));
    ASSERT_EQ(PFILE_OK, file.SetSize(2));
    ASSERT_EQ(PFILE_OK, file.Close());
    EXPECT_EQ(std::string("Z\0", 2), ContentOf("data"));

    EXPECT_EQ(PFILE_ERR_NOT_OPEN, file.Read(buffer, 1, &count));
    EXPECT_EQ(PFILE_ERR_NOT_OPEN, file.Seek(0, PFILE_SEEK_SET));
    EXPECT_EQ(PFILE_ERR_NOT_OPEN, file.Close());
    EXPECT_TRUE(file.IsEof());
}

TEST_F(StdioFileTest, OpenFileByNameRefusesResourcePrefixes) {
    for (const char* name : {"pfileandroidasset://x", "pfileandroidresource://x"}) {
        // Preset to success so that the refusal has to write the status itself.
        PFileStatus status = PFILE_OK;
        EXPECT_EQ(nullptr, OpenFileByName(name, PFILE_ACCESS_WRITE, PFILE_CREATE_ALWAYS, &status));
        EXPECT_EQ(PFILE_ERR_NOT_SUPPORTED, status);
        EXPECT_FALSE(fs::exists(name));
    }
    PFileStatus status = PFILE_OK;
    EXPECT_EQ(nullptr, OpenFileByName(PathOf("missing"), PFILE_ACCESS_READ, PFILE_OPEN_EXISTING, &status));
    EXPECT_EQ(PFILE_ERR_NOT_FOUND, status);
    // The status still holds PFILE_ERR_NOT_FOUND here, so a successful call must overwrite it with
    // PFILE_OK.
    auto file = OpenFileByName(PathOf("made"), PFILE_ACCESS_WRITE, PFILE_CREATE_NEW, &status);
    ASSERT_NE(nullptr, file);
    EXPECT_EQ(PFILE_OK, status);
    EXPECT_EQ(PFILE_KIND_STDIO, file->GetKind());
}

TEST_F(StdioFileTest, CopyToAndCopyToFileCopyEverythingFromTheStart) {
    PFileMemoryBuffer source;
    ASSERT_EQ(PFILE_OK, source.Open("", PFILE_ACCESS_READ | PFILE_ACCESS_WRITE, PFILE_CREATE_NEW));
    std::string bytes;
    // As 7 is odd, i * 7 runs through all 256 byte values, zero included, and repeats every 256
    // bytes. This catches copies that stop at a zero or mix up blocks.
    for (int i = 0; i < 10000; ++i) bytes.push_back(static_cast<char>(i * 7));
    ASSERT_EQ(PFILE_OK, source.WriteText(bytes));  // leaves the position at the end

    ASSERT_EQ(PFILE_OK, source.CopyToFile(PathOf("copy")));
    EXPECT_EQ(bytes, ContentOf("copy"));

    PFileStdio from;
    ASSERT_EQ(PFILE_OK, from.Open(PathOf("copy"), PFILE_ACCESS_READ, PFILE_OPEN_EXISTING));
    PFileMemoryBuffer to;
    ASSERT_EQ(PFILE_OK, to.OpenFifo());
    ASSERT_EQ(PFILE_OK, from.CopyTo(to));
    uint64_t size = 0;
    to.GetSize(&size);
    // Must hold before the next line, which reads that many bytes from the buffer.
    ASSERT_EQ(bytes.size(), size);
    EXPECT_EQ(bytes, std::string(reinterpret_cast<const char*>(to.GetData()), bytes.size()));

    PFileMemoryBuffer empty;
    ASSERT_EQ(PFILE_OK, empty.Open("", PFILE_ACCESS_READ | PFILE_ACCESS_WRITE, PFILE_CREATE_NEW));
    // Copying nothing still creates the target file.
    EXPECT_EQ(PFILE_OK, empty.CopyToFile(PathOf("empty")));
    EXPECT_TRUE(fs::exists(dir_ / "empty"));
    EXPECT_EQ(PFILE_ERR_CREATE, source.CopyToFile(PathOf("no-dir/copy")));
}

TEST_F(StdioFileTest, NonAsciiFileName) {
    // The euro sign lies outside Latin-1, so the name survives only if Open treats it as UTF-8.
    // ContentOf finds the file through std::filesystem, independently of the class.
    const std::string name = PathOf(u8"tr\u00e4ce-\u20ac.tr");
    PFileStdio file;
    ASSERT_EQ(PFILE_OK, file.Open(name, PFILE_ACCESS_WRITE, PFILE_CREATE_NEW));
    ASSERT_EQ(PFILE_OK, file.WriteText("x"));
    file.Close();
    EXPECT_EQ("x", ContentOf(u8"tr\u00e4ce-\u20ac.tr"));
}

}  // namespace
}  // namespace qlq
