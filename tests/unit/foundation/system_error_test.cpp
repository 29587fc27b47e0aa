#include "foundation/platform/system_error.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>

namespace qlq::platform {
namespace {

#ifdef _WIN32
constexpr uint32_t kNotFound = 2;              // ERROR_FILE_NOT_FOUND
constexpr const char* kNotFoundText = "file";  // Windows and Wine word it differently
#else
constexpr uint32_t kNotFound = 2;  // ENOENT
constexpr const char* kNotFoundText = "no such file or directory";
#endif

TEST(SystemError, TextIsTheSystemsOwnOnOneLine) {
    const std::string text = SystemErrorText(kNotFound);
    std::string lower = text;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    EXPECT_NE(lower.find(kNotFoundText), std::string::npos) << text;
    EXPECT_EQ(text.find('\n'), std::string::npos) << text;
    EXPECT_EQ(text.find('\r'), std::string::npos) << text;
    EXPECT_NE(text.back(), '.') << text;
}

TEST(SystemError, AnUnknownNumberIsNamed) {
    const std::string text = SystemErrorText(0x7FFFFFF0u);
    EXPECT_FALSE(text.empty());
    EXPECT_EQ(text.find('\n'), std::string::npos) << text;
}

TEST(SystemError, TheLineComesFirstAndKeepsItsLineEnd) {
    const std::string text = SystemErrorText(kNotFound);
    EXPECT_EQ(WithSystemErrorText("open(\"/dev/ttyS9\") failed. errno = 2.\n", kNotFound),
              "open(\"/dev/ttyS9\") failed. errno = 2. " + text + ".\n");
    EXPECT_EQ(WithSystemErrorText("ReadFile() failed. GetLastError() = 2.", kNotFound),
              "ReadFile() failed. GetLastError() = 2. " + text + ".");
    EXPECT_EQ(WithSystemErrorText("Socket creation failed. Status = 5.\n", 0),
              "Socket creation failed. Status = 5.\n");
}

}  // namespace
}  // namespace qlq::platform
