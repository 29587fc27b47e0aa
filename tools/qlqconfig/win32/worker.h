#pragma once
// A thread of its own for work that may block (device calls, reading and writing files), so that
// the window never waits for a device. Results come back to the window's thread as posted tasks.
#include <windows.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace qlq::config {

// The message that carries a task to the window's thread; lParam owns a std::function<void()>.
constexpr UINT kRunOnWindowThread = WM_APP + 1;

// Runs `task` on the thread of `window` (through kRunOnWindowThread); dropped when the window is
// gone.
void PostToWindow(HWND window, std::function<void()> task);
// The window procedure's part: runs and frees the task of a kRunOnWindowThread message.
void RunPostedTask(LPARAM lParam);

class Worker {
  public:
    Worker();
    // Waits for the job under way; jobs not started are dropped.
    ~Worker();
    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;

    void Queue(std::function<void()> job);
    // True while a job runs or waits.
    bool Busy();

    // Waits up to `ms` or until the worker is being stopped; false when stopped (for loops in jobs).
    bool Pause(unsigned ms);
    // Asks a job that loops with Pause to end (the worker goes on with the next job).
    void Interrupt();

  private:
    void Run();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> jobs_;
    bool running_ = false;
    bool stopping_ = false;
    bool interrupted_ = false;
    std::thread thread_;
};

}  // namespace qlq::config
