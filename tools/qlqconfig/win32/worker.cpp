/*
 * Runs queued jobs one at a time, in order, on a single thread. The queue and the flags are shared
 * under mutex_; Run and Pause both wait on wake_, which is why notify_all is used. A job can hand
 * results to the window with PostToWindow, and the window procedure completes the transfer with
 * RunPostedTask.
 */
#include "worker.h"

#include <memory>

namespace qlq::config {

void PostToWindow(HWND window, std::function<void()> task) {
    auto owned = std::make_unique<std::function<void()>>(std::move(task));
    // Once posted, the message owns the task; if posting fails, owned still frees it.
    if (PostMessageW(window, kRunOnWindowThread, 0, reinterpret_cast<LPARAM>(owned.get())))
        owned.release();
}

void RunPostedTask(LPARAM lParam) {
    std::unique_ptr<std::function<void()>> task(reinterpret_cast<std::function<void()>*>(lParam));
    (*task)();
}

Worker::Worker() : thread_([this] { Run(); }) {}

Worker::~Worker() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
        jobs_.clear();
    }
    wake_.notify_all();
    thread_.join();
}

void Worker::Queue(std::function<void()> job) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        jobs_.push_back(std::move(job));
    }
    wake_.notify_all();
}

bool Worker::Busy() {
    std::lock_guard<std::mutex> lock(mutex_);
    return running_ || !jobs_.empty();
}

bool Worker::Pause(unsigned ms) {
    std::unique_lock<std::mutex> lock(mutex_);
    wake_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return stopping_ || interrupted_; });
    return !stopping_ && !interrupted_;
}

void Worker::Interrupt() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        interrupted_ = true;
    }
    wake_.notify_all();
}

void Worker::Run() {
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            // Cleared only here, after the previous job and its captures are destroyed, so Busy
            // stays true until then.
            running_ = false;
            wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
            if (stopping_)
                return;
            job = std::move(jobs_.front());
            jobs_.pop_front();
            running_ = true;
            // An Interrupt that came before this job started does not end it.
            interrupted_ = false;
        }
        job();
    }
}

}  // namespace qlq::config
