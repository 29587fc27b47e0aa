// An application that returns from main with a device still open: the library's unload hook closes
// it while the process ends, and the process ends as the application meant it to.
#include <gtest/gtest.h>

#include <chrono>

#include "support/program_run.h"
#include "support/q4sim_process.h"
#include "support/shared_section.h"

namespace qlq {
namespace {

TEST(ProcessEnd, ExitWithAnOpenDeviceEndsCleanlyAndClosesIt) {
    Q4SimProcess sim;
    ASSERT_TRUE(sim.Start());
    const std::string section = SectionNameForSocketPort(sim.TcpDataPort());
    ClearStaleSection(SHARED_SECTION_READER_PATH, section);
    const ProgramOutput run = RunProgram({EXIT_WITH_OPEN_DEVICE_PATH, QLQ432_LIBRARY_PATH, sim.TcpDataPort()},
                                         std::chrono::seconds(30));
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.out.find("main returns with device 0x88000000 open"), std::string::npos) << run.out;
    // The close at the end took the device's announcement down with it.
    std::vector<uint8_t> record;
    EXPECT_EQ(ReadSharedSectionInChild(SHARED_SECTION_READER_PATH, section, record), kReaderNoSection);
    ClearStaleSection(SHARED_SECTION_READER_PATH, section);
    EXPECT_TRUE(sim.Running());
}

// A forked child that only exits runs the library's unload too; the devices it has copies of are
// its parent's, which keeps using them.
TEST(ProcessEnd, AForkedChildThatExitsLeavesTheParentsDeviceOpen) {
    Q4SimProcess sim;
    ASSERT_TRUE(sim.Start());
    const ProgramOutput run =
        RunProgram({EXIT_WITH_OPEN_DEVICE_PATH, QLQ432_LIBRARY_PATH, sim.TcpDataPort(), "--fork"},
                   std::chrono::seconds(30));
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("after the child ended, PassThruReadVersion returned 0\n"), std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("main returns with device 0x88000000 open"), std::string::npos) << run.out;
    EXPECT_TRUE(sim.Running());
}

// The unload runs while the application's other threads still run: it does not wait out a read of
// ten minutes that one of them is inside, and the process ends as the application meant it to.
TEST(ProcessEnd, ExitWhileAnotherThreadIsInsideALongReadDoesNotWaitForIt) {
    Q4SimProcess sim;
    ASSERT_TRUE(sim.Start());
    const auto start = std::chrono::steady_clock::now();
    const ProgramOutput run =
        RunProgram({EXIT_WITH_OPEN_DEVICE_PATH, QLQ432_LIBRARY_PATH, sim.TcpDataPort(), "--busy"},
                   std::chrono::seconds(60));
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.out.find("main returns with device 0x88000000 open"), std::string::npos) << run.out;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
    EXPECT_TRUE(sim.Running());
}

}  // namespace
}  // namespace qlq
