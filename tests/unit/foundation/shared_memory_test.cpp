#include "foundation/platform/shared_memory.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <random>
#include <string>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "foundation/stopwatch.h"
#include "foundation/time_text.h"

namespace qlq {
namespace {

// Section names are visible to the whole system; a random number keeps parallel or repeated runs
// from meeting in the same section.
std::string UniqueSectionName() {
    std::random_device random;
    return "/qlq-test-" + std::to_string(random());
}

TEST(SharedMemory, ReaderSeesWhatTheCreatorWrote) {
    const std::string name = UniqueSectionName();
    constexpr uint32_t kCreateRw = PSharedMemoryInterface::kCreate | PSharedMemoryInterface::kReadWrite;
    PSharedMemoryInterface writer;
    ASSERT_TRUE(writer.Open(name, 512, kCreateRw));
    ASSERT_NE(nullptr, writer.View());
    EXPECT_EQ(512u, writer.Size());
    for (uint32_t i = 0; i < 512; ++i) ASSERT_EQ(0, writer.View()[i]);
    std::memcpy(writer.View(), "\xA5\x5A\x01\x01", 4);

    PSharedMemoryInterface reader;
    ASSERT_TRUE(reader.Open(name, 512, PSharedMemoryInterface::kOpenExisting));
    EXPECT_EQ(0, std::memcmp(reader.View(), "\xA5\x5A\x01\x01", 4));

    // A second creator of the same name uses the existing section.
    PSharedMemoryInterface again;
    ASSERT_TRUE(again.Open(name, 512, kCreateRw));
    EXPECT_EQ(0xA5, again.View()[0]);
    again.Close();
    reader.Close();
    EXPECT_EQ(nullptr, reader.View());
    EXPECT_EQ(0u, reader.Size());

    writer.Close();
    EXPECT_FALSE(reader.Open(name, 512, PSharedMemoryInterface::kOpenExisting));
    EXPECT_FALSE(reader.IsOpen());
}

TEST(SharedMemory, TheLastCloseRemovesTheSection) {
    const std::string name = UniqueSectionName();
    PSharedMemoryInterface writer;
    ASSERT_TRUE(writer.Open(name, 64, PSharedMemoryInterface::kCreate | PSharedMemoryInterface::kReadWrite));
    PSharedMemoryInterface reader;
    ASSERT_TRUE(reader.Open(name, 64, PSharedMemoryInterface::kOpenExisting));
    writer.Close();

    PSharedMemoryInterface probe;
    EXPECT_TRUE(probe.Open(name, 64, PSharedMemoryInterface::kOpenExisting)) << "a reader still holds it";
    probe.Close();
    reader.Close();
    EXPECT_FALSE(probe.Open(name, 64, PSharedMemoryInterface::kOpenExisting));
}

#ifndef _WIN32
TEST(SharedMemory, ASectionLeftByADeadProcessIsRemovedByTheNextUser) {
    const std::string name = UniqueSectionName();
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        PSharedMemoryInterface orphan;
        _exit(orphan.Open(name, 64, PSharedMemoryInterface::kCreate | PSharedMemoryInterface::kReadWrite)
                  ? 0
                  : 1);
    }
    int status = 0;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    PSharedMemoryInterface next;
    ASSERT_TRUE(next.Open(name, 64, PSharedMemoryInterface::kCreate | PSharedMemoryInterface::kReadWrite));
    next.Close();
    PSharedMemoryInterface probe;
    EXPECT_FALSE(probe.Open(name, 64, PSharedMemoryInterface::kOpenExisting));
}
#endif

TEST(SharedMemory, RefusedOpens) {
    PSharedMemoryInterface section;
    EXPECT_FALSE(section.Open(UniqueSectionName(), 512, PSharedMemoryInterface::kOpenExisting));
    EXPECT_FALSE(section.Open(UniqueSectionName(), 0, PSharedMemoryInterface::kCreate));
#ifndef _WIN32
    // The POSIX form of a name: one leading '/', no other.
    EXPECT_FALSE(section.Open("qlq-no-slash", 16, PSharedMemoryInterface::kCreate));
    EXPECT_FALSE(section.Open("/qlq/inner", 16, PSharedMemoryInterface::kCreate));
#endif
    EXPECT_FALSE(section.IsOpen());
}

#ifndef _WIN32
// A section another user planted under the name is neither opened nor adopted.
TEST(SharedMemory, ASectionOfAnotherUserIsRefused) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to make a section owned by another user";
    const std::string name = UniqueSectionName();
    const int fd = shm_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL, 0666);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, 512), 0);
    ASSERT_EQ(fchown(fd, 65534, 65534), 0);
    for (uint32_t flags : {PSharedMemoryInterface::kOpenExisting | PSharedMemoryInterface::kReadWrite,
                           PSharedMemoryInterface::kOpenOrCreate | PSharedMemoryInterface::kReadWrite,
                           PSharedMemoryInterface::kCreate | PSharedMemoryInterface::kReadWrite}) {
        SCOPED_TRACE(flags);
        PSharedMemoryInterface section;
        EXPECT_FALSE(section.Open(name, 512, flags));
    }
    close(fd);
    shm_unlink(name.c_str());
}
#endif

TEST(Stopwatch, MeasuresAndNeverGoesBelowZero) {
    PStopwatch watch;
    EXPECT_EQ(0u, watch.Elapsed());
    EXPECT_EQ(50u, watch.Remaining(50));
    watch.Start();
    // The watch advances with time. How far one sleep moves it depends on the system's clock steps
    // and load, so it is watched until it shows 20 ms (bounded, in case it never moves).
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (watch.Elapsed() < 20 && std::chrono::steady_clock::now() < deadline) SleepMs(5);
    EXPECT_GE(watch.LastElapsed(), 20u);
    EXPECT_EQ(0u, watch.Remaining(10));
    const uint32_t remaining = watch.Remaining(60000);
    EXPECT_EQ(remaining, 60000u - watch.LastElapsed());
    watch.Reset();
    EXPECT_FALSE(watch.IsRunning());
    EXPECT_EQ(0u, watch.Elapsed());
}

}  // namespace
}  // namespace qlq
