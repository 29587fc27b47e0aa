#pragma once
// A program of the build run as a child process, the way a technician runs it from a shell: its
// exit status and everything it printed, with a bound on how long it may take.
#include <gtest/gtest.h>
#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace qlq {

struct ProgramOutput {
    int exitCode = -1;  // -1 when the program was killed or ended by a signal
    std::string out;
    std::string err;
};

class ProgramRun {
  public:
    ProgramRun() = default;
    ~ProgramRun();
    ProgramRun(const ProgramRun&) = delete;
    ProgramRun& operator=(const ProgramRun&) = delete;

    // Starts argv[0] with the arguments; stdout and stderr go to files of their own.
    ::testing::AssertionResult Start(const std::vector<std::string>& argv);
    // Waits (bounded) until `text` appears in stdout or stderr.
    bool WaitForOutput(const std::string& text, std::chrono::milliseconds bound);
    void Signal(int signal);
    // Waits for the end; a program still running after `bound` is killed and gets exitCode -1.
    ProgramOutput Wait(std::chrono::milliseconds bound);

  private:
    pid_t pid_ = -1;
    std::string outPath_, errPath_;
};

// Runs the program to its end (bounded) and returns what it printed.
ProgramOutput RunProgram(const std::vector<std::string>& argv,
                         std::chrono::milliseconds bound = std::chrono::seconds(90));

}  // namespace qlq
