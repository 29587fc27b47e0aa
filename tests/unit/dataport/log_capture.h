#pragma once
// Installs a data port log sink for the lifetime of a test and collects its lines.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dataport/data_port.h"

namespace qlq {

class DataPortLogTest : public ::testing::Test {
  protected:
    void SetUp() override { SetDataPortLogCallback(&DataPortLogTest::Collect, &lines_); }
    void TearDown() override { SetDataPortLogCallback(nullptr, nullptr); }

    bool Logged(const std::string& line) const {
        for (const std::string& l : lines_) {
            if (l == line)
                return true;
        }
        return false;
    }

    std::vector<std::string> lines_;

  private:
    static void Collect(void* user, std::string_view line) {
        static_cast<std::vector<std::string>*>(user)->emplace_back(line);
    }
};

}  // namespace qlq
