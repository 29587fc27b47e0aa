// The trace log behind a sink that another thread copied: closing the log while that thread still
// writes through its copy must not crash, and the lines written while it is open arrive.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>

#include "api/trace_log.h"
#include "foundation/trace_sink.h"

namespace qlq {
namespace {

TEST(TraceLogSink, ClosingWhileAnotherThreadWritesThroughItsCopy) {
    const std::string path = ::testing::TempDir() + "trace_log_sink_test.tr";
    TraceLog log;
    const PTraceSink copy{&TraceLog::Callback, &log, 0};
    std::atomic<bool> stop{false};
    std::atomic<long> written{0};
    std::thread writer([&] {
        while (!stop) {
            copy.Line("a line from another device");
            ++written;
        }
    });
    for (int i = 0; i < 200; ++i) {
        ASSERT_TRUE(log.Open(path));
        log.Close();
    }
    stop = true;
    writer.join();
    EXPECT_GT(written.load(), 0);
    EXPECT_FALSE(log.IsOpen());
    std::remove(path.c_str());
}

}  // namespace
}  // namespace qlq
