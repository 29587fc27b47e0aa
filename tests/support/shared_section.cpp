/*
 * Has a separate reader program fetch a device's shared record, then checks the bytes that come
 * back. Reading a section and clearing a stale one both go through one helper that starts the
 * program and blocks until it ends; the arguments alone select what the program does. The record
 * crosses between the processes in a temporary file that is deleted before and after each read.
 * The record check works on the returned bytes alone, so it needs no process.
 */
#include "shared_section.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

#ifdef _WIN32
#include <process.h>
#else
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
extern char** environ;
#endif

#include "foundation/byte_order.h"

namespace qlq {
namespace {

// The result -1 stands for a program that did not start and, on POSIX, also for one ended by a
// signal. Neither branch searches PATH, so `program` must be a path.
int RunAndWait(const std::string& program, const std::vector<std::string>& args) {
#ifdef _WIN32
    // The C runtime joins the arguments with spaces, so each one is quoted (none holds a quote).
    std::vector<std::string> quoted;
    quoted.push_back('"' + program + '"');
    for (const std::string& a : args) quoted.push_back('"' + a + '"');
    // The pointers are taken only once `quoted` is complete, because a growing vector may move its
    // strings and leave earlier pointers dangling.
    std::vector<const char*> argv;
    for (const std::string& q : quoted) argv.push_back(q.c_str());
    argv.push_back(nullptr);
    const intptr_t status = _spawnv(_P_WAIT, program.c_str(), argv.data());
    return status < 0 ? -1 : int(status);
#else
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0)
        return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
#endif
}

// Keeps all 32 bytes, NULs included, so a comparison with Padded() also checks the padding behind
// the text.
std::string Field(const std::vector<uint8_t>& record, size_t offset) {
    return std::string(reinterpret_cast<const char*>(record.data() + offset), 32);
}

std::string Padded(const std::string& text) {
    std::string field = text;
    field.resize(32, '\0');
    return field;
}

}  // namespace

int ReadSharedSectionInChild(const std::string& reader, const std::string& productName,
                             std::vector<uint8_t>& record) {
    // One file per section: the product name holds the simulator's own address.
    std::string fileName = "qlq432-section-" + productName + ".bin";
    for (char& c : fileName)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-')
            c = '_';
    const std::string outFile = ::testing::TempDir() + fileName;
    // A file left by an earlier run must not pass for this reader's output.
    std::remove(outFile.c_str());
    const int code = RunAndWait(reader, {productName, outFile});
    record.clear();
    if (code == kReaderFound) {
        std::ifstream in(outFile, std::ios::binary);
        record.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    std::remove(outFile.c_str());
    return code;
}

void ClearStaleSection(const std::string& reader, const std::string& productName) {
    EXPECT_EQ(RunAndWait(reader, {"--clear-stale", productName}), 0);
}

std::string SectionNameForSocketPort(const std::string& dataPort) {
    return "Orvane-J2534: " + dataPort + ":1302";
}

::testing::AssertionResult IsQ4SimDefaultRecord(const std::vector<uint8_t>& record) {
    // This comes first because the fixed offsets below are read without further bounds checks.
    if (record.size() != kSharedRecordSize)
        return ::testing::AssertionFailure() << "record of " << record.size() << " bytes";
    const uint8_t marker[4] = {0xA5, 0x5A, 0x01, 0x01};
    if (std::memcmp(record.data(), marker, 4) != 0)
        return ::testing::AssertionFailure() << "no A5 5A 01 01 marker";
    struct Word {
        size_t offset;
        uint32_t value;
    };
    // Revision 4, comm types TCP|UDP|serial, device type Quillon Q4, then the two words of 1.
    for (const Word& w : {Word{4, 4}, Word{8, 0x38}, Word{12, 0x3001}, Word{112, 1}, Word{116, 1}}) {
        if (ReadBE32(record.data() + w.offset) != w.value)
            return ::testing::AssertionFailure()
                   << "offset " << w.offset << ": 0x" << std::hex << ReadBE32(record.data() + w.offset);
    }
    if (Field(record, 16) != Padded("Q4-SIM") || Field(record, 48) != Padded("Q4S000001") ||
        Field(record, 80) != Padded("Quillon Q4 (simulated)"))
        return ::testing::AssertionFailure()
               << "texts: " << Field(record, 16).c_str() << " / " << Field(record, 48).c_str() << " / "
               << Field(record, 80).c_str();
    // The marker, words and texts cover bytes 0 to 119, so this loop completes the check of all
    // 512.
    for (size_t i = 120; i < kSharedRecordSize; ++i)
        if (record[i] != 0)
            return ::testing::AssertionFailure() << "byte " << i << " is not zero";
    return ::testing::AssertionSuccess();
}

}  // namespace qlq
