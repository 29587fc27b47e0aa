#pragma once
// The trace sink that the front end installs in every device instance and data port.
// A line is formatted only when a callback is installed, so an untraced call formats no text.
#include <cstdarg>
#include <cstdint>
#include <string>
#include <string_view>

#include "foundation/format.h"

namespace qlq {

// Receives one complete trace line (UTF-8, no line end). Called under the caller's own lock;
// the callee serialises writes to the trace file itself.
using PTraceCallback = void (*)(void* user, std::string_view line);
// Keeps a line as its format and a copy of its arguments, to be formatted on the trace's own thread;
// false when it keeps nothing and the caller formats the line itself. `dropAllFeeds`: every line
// feed at the line's end goes, as the data port log's lines lose theirs.
using PTraceRecordCallback = bool (*)(void* user, const char* format, va_list args, bool dropAllFeeds);
// Builds the text of a line from the bytes a caller kept for it (through PTraceSink::Keep).
using PTraceRenderer = void (*)(std::string& out, std::string_view kept);
// Keeps `kept` for `render` to build the line on the trace's own thread; false as for a record.
using PTraceKeepCallback = bool (*)(void* user, PTraceRenderer render, std::string_view kept,
                                    bool dropAllFeeds);
// The record and keep callbacks that go with `callback`: every sink with that callback records and
// keeps through them.
struct PTraceRecorder {
    PTraceCallback callback;
    PTraceRecordCallback record;
    PTraceKeepCallback keep;
};
// `recorder` lives as long as any sink carries its callback.
void SetTraceRecorder(const PTraceRecorder* recorder);

struct PTraceSink {
    PTraceCallback callback = nullptr;
    void* user = nullptr;
    uint32_t flags = 0;  // trace flag bits: which optional dumps are wanted

    bool Enabled() const { return callback != nullptr; }
    bool Wants(uint32_t flag) const { return callback != nullptr && (flags & flag) != 0; }

    void Line(std::string_view line) const {
        if (callback)
            callback(user, line);
    }
    // Hands the line over as format and arguments where the callback keeps them (`format` a string
    // literal); false when the caller is to format it.
    bool Record(const char* format, va_list args, bool dropAllFeeds = false) const;
    // Hands the line over as bytes that `render` turns into its text later; false when the caller is
    // to build it.
    bool Keep(PTraceRenderer render, std::string_view kept, bool dropAllFeeds) const;
    void Write(const char* format, ...) const QLQ_PRINTF(2, 3) {
        if (!callback)
            return;
        va_list args;
        va_start(args, format);
        WriteV(format, args);
        va_end(args);
    }
    void WriteV(const char* format, va_list args) const;

  private:
    // The recorder of `callback`, or null when it records and keeps nothing.
    static const PTraceRecorder* RecorderOf(PTraceCallback callback);
};

}  // namespace qlq
