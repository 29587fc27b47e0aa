#include "dataport/platform/detached_thread.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <list>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

namespace qlq {

namespace {

struct Pending {
    std::thread thread;
    std::shared_ptr<bool> finished;
    pid_t process;  // a forked child has a copy of the entry, but not the thread
};

// Threads not yet joined. A thread marks itself finished as its last act; joining it then makes
// sure it has left this library's code before the library is unmapped.
struct PendingThreads {
    std::mutex lock;
    std::condition_variable changed;
    std::list<Pending> threads;  // a list: empty, it holds no memory
    // The process that started the latest thread: a forked child that started none does not touch
    // the lock, which a thread of its parent may have held at the fork.
    std::atomic<pid_t> starter{0};

    // Joins the finished ones of this process; called with the lock held.
    void Reap() {
        for (auto it = threads.begin(); it != threads.end();) {
            if (it->process == getpid() && *it->finished) {
                it->thread.join();
                it = threads.erase(it);
            } else {
                ++it;
            }
        }
    }
    bool NoneLeftHere() const {
        for (const Pending& pending : threads)
            if (pending.process == getpid())
                return false;
        return true;
    }
};

PendingThreads& ThePendingThreads() {
    // Never destroyed: the threads may outlive the library's static objects.
    alignas(PendingThreads) static unsigned char storage[sizeof(PendingThreads)];
    static PendingThreads* pending = new (storage) PendingThreads;
    return *pending;
}

}  // namespace

bool StartDetachedThread(std::function<void()> work) {
    PendingThreads& pending = ThePendingThreads();
    auto finished = std::make_shared<bool>(false);
    std::lock_guard<std::mutex> lock(pending.lock);
    pending.Reap();
    std::thread thread;
    try {
        thread = std::thread([work = std::move(work), finished]() mutable {
            work();
            work = nullptr;
            PendingThreads& p = ThePendingThreads();
            std::lock_guard<std::mutex> guard(p.lock);
            *finished = true;
            p.changed.notify_all();
        });
    } catch (const std::system_error&) {
        return false;
    }
    pending.starter = getpid();
    pending.threads.push_back(Pending{std::move(thread), finished, getpid()});
    return true;
}

void WaitForDetachedThreads(uint32_t timeoutMs) {
    PendingThreads& pending = ThePendingThreads();
    if (pending.starter != getpid())
        return;
    std::unique_lock<std::mutex> lock(pending.lock);
    pending.changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
        pending.Reap();
        return pending.NoneLeftHere();
    });
}

struct PModuleThread::Native {
    std::thread thread;
};

PModuleThread::PModuleThread() : native_(std::make_unique<Native>()) {}

PModuleThread::~PModuleThread() {
    if (native_->thread.joinable())
        native_->thread.detach();
}

bool PModuleThread::Start(std::function<void()> work) {
    if (native_->thread.joinable())
        return false;
    try {
        native_->thread = std::thread(std::move(work));
    } catch (const std::system_error&) {
        return false;
    }
    return true;
}

void PModuleThread::Join() {
    if (native_->thread.joinable())
        native_->thread.join();
}

}  // namespace qlq
