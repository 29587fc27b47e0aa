#include "foundation/trace_sink.h"

#include <atomic>

namespace qlq {

namespace {

// One callback records: the trace log's. Set before any sink carries it.
std::atomic<const PTraceRecorder*> g_recorder{nullptr};

}  // namespace

void SetTraceRecorder(const PTraceRecorder* recorder) {
    g_recorder.store(recorder, std::memory_order_release);
}

bool PTraceSink::Record(const char* format, va_list args, bool dropAllFeeds) const {
    const PTraceRecorder* recorder = RecorderOf(callback);
    return recorder != nullptr && recorder->record(user, format, args, dropAllFeeds);
}

bool PTraceSink::Keep(PTraceRenderer render, std::string_view kept, bool dropAllFeeds) const {
    const PTraceRecorder* recorder = RecorderOf(callback);
    return recorder != nullptr && recorder->keep(user, render, kept, dropAllFeeds);
}

const PTraceRecorder* PTraceSink::RecorderOf(PTraceCallback callback) {
    const PTraceRecorder* recorder = g_recorder.load(std::memory_order_acquire);
    return callback != nullptr && recorder != nullptr && recorder->callback == callback ? recorder : nullptr;
}

void PTraceSink::WriteV(const char* format, va_list args) const {
    if (!callback || Record(format, args))
        return;
    char stack[512];
    std::string spill;
    callback(user, FormatVInto(stack, sizeof stack, &spill, format, args));
}

}  // namespace qlq
