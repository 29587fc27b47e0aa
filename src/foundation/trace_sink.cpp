#include "foundation/trace_sink.h"

#include <atomic>

namespace qlq {

namespace {

// One callback records: the trace log's. Set before any sink carries it.
std::atomic<PTraceCallback> g_recordingCallback{nullptr};
std::atomic<PTraceRecordCallback> g_record{nullptr};
std::atomic<PTraceKeepCallback> g_keep{nullptr};

}  // namespace

void SetTraceRecorder(PTraceCallback callback, PTraceRecordCallback record, PTraceKeepCallback keep) {
    g_record.store(record, std::memory_order_relaxed);
    g_keep.store(keep, std::memory_order_relaxed);
    g_recordingCallback.store(callback, std::memory_order_release);
}

bool PTraceSink::Record(const char* format, va_list args, bool dropAllFeeds) const {
    return Records() && g_record.load(std::memory_order_relaxed)(user, format, args, dropAllFeeds);
}

bool PTraceSink::Keep(PTraceRenderer render, std::string_view kept, bool dropAllFeeds) const {
    return Records() && g_keep.load(std::memory_order_relaxed)(user, render, kept, dropAllFeeds);
}

bool PTraceSink::Records() const {
    return callback != nullptr && callback == g_recordingCallback.load(std::memory_order_acquire);
}

void PTraceSink::WriteV(const char* format, va_list args) const {
    if (!callback || Record(format, args))
        return;
    char stack[512];
    std::string spill;
    callback(user, FormatVInto(stack, sizeof stack, &spill, format, args));
}

}  // namespace qlq
