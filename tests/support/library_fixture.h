#pragma once
// The exported library loaded once for a test suite, as an application loads it, for the
// end-to-end tests that drive it through its exports against q4sim processes.
#include <gtest/gtest.h>

#include <string>

#include "common/passthru_library.h"
#include "qlq432/j2534.h"

namespace qlq {

class LibraryFixture : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        std::string error;
        library_ = PassThruLibrary::Load(QLQ432_LIBRARY_PATH, &error).release();
        ASSERT_NE(library_, nullptr) << error;
    }
    static void TearDownTestSuite() {
        delete library_;
        library_ = nullptr;
    }

    static const PassThruLibrary& library() { return *library_; }
    static const PassThruFunctions& api() { return library_->api(); }

    // PassThruOpen of the data port string `port`; its status.
    static long OpenDevice(const std::string& port, unsigned long* deviceId) {
        return api().PassThruOpen(const_cast<char*>(port.c_str()), deviceId);
    }

    // The text of PassThruGetLastError.
    static std::string LastError() {
        char text[80] = "";
        api().PassThruGetLastError(text);
        return text;
    }

  private:
    inline static PassThruLibrary* library_ = nullptr;
};

}  // namespace qlq
