/*
 * Turns a running byte count into console output, remembering the last step shown so that frequent
 * updates print just when the percentage or tenth changes.
 */
#include "progress.h"

#include <cstdio>
#include <utility>

namespace qlq::app {

constexpr int kBarWidth = 40;

Progress::Progress(std::string label, uint64_t total, bool terminal)
    : label_(std::move(label)), total_(total), terminal_(terminal) {}

void Progress::Update(uint64_t done) {
    // An empty transfer counts as complete, which also avoids dividing by zero.
    const int percent = total_ == 0 ? 100 : static_cast<int>(done * 100 / total_);
    if (terminal_) {
        if (percent == lastShown_)
            return;
        lastShown_ = percent;
        // At 500 of 2000 bytes, 25 percent fills 10 of the 40 places.
        const int filled = percent * kBarWidth / 100;
        std::printf("\r%s [%s%s] %3d%% %llu/%llu bytes", label_.c_str(), std::string(filled, '#').c_str(),
                    std::string(kBarWidth - filled, '.').c_str(), percent,
                    static_cast<unsigned long long>(done), static_cast<unsigned long long>(total_));
    } else {
        // 25 percent falls in tenth 2, so nothing more is printed until 30 percent.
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

}  // namespace qlq::app
