#pragma once
// A trace sink switched on and off by one thread while another writes lines through it, as happens
// when one device's open or close switches tracing while another device does I/O. A sink read torn
// (the callback of one installation with the context of another) hands a line to the callback
// without its context; the callback counts those.
#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <thread>

namespace qlq::testing {

struct SinkLines {
    std::atomic<long> lines{0};

    // The PTraceCallback; `user` is the SinkLines it was installed with.
    static void Count(void* user, std::string_view) {
        if (user == nullptr)
            ++Torn();
        else
            ++static_cast<SinkLines*>(user)->lines;
    }
    static std::atomic<long>& Torn() {
        static std::atomic<long> torn{0};
        return torn;
    }
};

// Calls install(true) and install(false) in turn on one thread and trace() on this one for about
// `duration`, then leaves the sink off; returns the number of lines that came without their context.
inline long TornLinesWhileSwitching(const std::function<void(bool on)>& install,
                                    const std::function<void()>& trace,
                                    std::chrono::milliseconds duration = std::chrono::milliseconds(300)) {
    SinkLines::Torn() = 0;
    std::atomic<bool> stop{false};
    std::thread switcher([&] {
        for (bool on = true; !stop; on = !on) install(on);
        install(false);
    });
    const auto end = std::chrono::steady_clock::now() + duration;
    while (std::chrono::steady_clock::now() < end)
        for (int i = 0; i < 100; ++i) trace();
    stop = true;
    switcher.join();
    return SinkLines::Torn().load();
}

}  // namespace qlq::testing
