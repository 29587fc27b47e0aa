#pragma once
// The device announcement as another process on the machine sees it: the section reader program
// runs in a process of its own, opens the section by its product name and hands its 512 bytes back
// through a file.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace qlq {

constexpr size_t kSharedRecordSize = 512;

// The reader's exit codes.
constexpr int kReaderFound = 0;
constexpr int kReaderNoSection = 3;

// Runs `reader PRODUCT_NAME OUT_FILE` and waits for it; returns its exit code (-1 when it could not
// be started). On kReaderFound, `record` holds the section's bytes.
int ReadSharedSectionInChild(const std::string& reader, const std::string& productName,
                             std::vector<uint8_t>& record);

// Removes what a process that ended with a device open on that section left behind on POSIX, so that
// a test on a reused address starts clean (the address lease rules out a live owner).
void ClearStaleSection(const std::string& reader, const std::string& productName);

// The section's product name for a device open on the J2534 data port string `dataPort`
// ("tcp://127.0.0.5" -> "Orvane-J2534: tcp://127.0.0.5:1302").
std::string SectionNameForSocketPort(const std::string& dataPort);

// Checks the whole record against what q4sim reports with its default options.
::testing::AssertionResult IsQ4SimDefaultRecord(const std::vector<uint8_t>& record);

}  // namespace qlq
