#include "progress.h"

#include <cstdio>
#include <utility>

namespace qlq::app {

constexpr int kBarWidth = 30;

Progress::Progress(std::string label, uint64_t total, bool terminal)
    : label_(std::move(label)),
      total_(total),
      terminal_(terminal),
      start_(std::chrono::steady_clock::now()) {}

void Progress::Update(uint64_t done) {
    const int percent = total_ == 0 ? 100 : static_cast<int>(done * 100 / total_);
    if (terminal_) {
        if (percent == lastShown_)
            return;
        lastShown_ = percent;
        const int filled = percent * kBarWidth / 100;
        const auto elapsed =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start_);
        const std::string rate = RateText(done, total_, static_cast<uint64_t>(elapsed.count()));
        // Spaces at the end wipe a longer text of the previous redraw.
        std::printf("\r%s [%s%s] %3d%% %llu/%llu bytes%s%s   ", label_.c_str(),
                    std::string(filled, '#').c_str(), std::string(kBarWidth - filled, '.').c_str(), percent,
                    static_cast<unsigned long long>(done), static_cast<unsigned long long>(total_),
                    rate.empty() ? "" : ", ", rate.c_str());
    } else {
        const int tenth = percent / 10;
        if (tenth == lastShown_)
            return;
        lastShown_ = tenth;
        std::printf("%s: %llu of %llu bytes (%d%%)\n", label_.c_str(), static_cast<unsigned long long>(done),
                    static_cast<unsigned long long>(total_), percent);
    }
    std::fflush(stdout);
}

void Progress::Finish() {
    // lastShown_ is still -1 if no bar was drawn, and then there is no line to end.
    if (terminal_ && lastShown_ >= 0)
        std::printf("\n");
    std::fflush(stdout);
}

std::string RateText(uint64_t done, uint64_t total, uint64_t elapsedMs) {
    if (done == 0 || elapsedMs == 0)
        return "";
    const double bytesPerSecond = static_cast<double>(done) * 1000.0 / static_cast<double>(elapsedMs);
    const uint64_t secondsLeft =
        done >= total ? 0 : static_cast<uint64_t>(static_cast<double>(total - done) / bytesPerSecond + 0.5);
    char text[64];
    if (bytesPerSecond >= 1024.0 * 1024.0)
        std::snprintf(text, sizeof text, "%.1f MiB/s", bytesPerSecond / (1024.0 * 1024.0));
    else if (bytesPerSecond >= 1024.0)
        std::snprintf(text, sizeof text, "%.1f KiB/s", bytesPerSecond / 1024.0);
    else
        std::snprintf(text, sizeof text, "%.0f B/s", bytesPerSecond);
    std::string out = text;
    std::snprintf(text, sizeof text, ", %llu:%02llu left", static_cast<unsigned long long>(secondsLeft / 60),
                  static_cast<unsigned long long>(secondsLeft % 60));
    return out + text;
}

}  // namespace qlq::app
