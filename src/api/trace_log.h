#pragma once
// The trace log: the process's one trace file and the callback through which the front end, the
// device instances and the data ports hand it their lines. Each line is queued with the local time
// of day; a writer thread stamps the lines and compresses and encrypts the queue into the stream in
// order. A line of an exported call is not even formatted on the calling thread: the call keeps its
// format (one of the library's string literals) and a copy of its arguments, and the thread that
// writes the queue formats it. In "CRASH" mode the calling thread formats and writes and flushes
// the queue itself, so that its line is on disk when the call returns and the file survives the
// application's crash.
#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "foundation/crypto_file.h"
#include "foundation/format.h"
#include "foundation/platform/condition.h"
#include "foundation/recursive_lock.h"
#include "foundation/trace_sink.h"

namespace qlq {

// "[HH:MM:SS.mmm] " with the time of day of `localMs`, the message without up to three trailing
// line ends (each a line feed, then a carriage return, dropped when present), and one line feed.
std::string FormatTraceLine(uint64_t localMs, std::string_view message);
// The "[HH:MM:SS.mmm] " stamp alone, and the stamped line appended to `line` from a stamp made
// before: lines of the same millisecond share one stamp, and neither formats or allocates.
constexpr size_t kTraceStampSize = 15;
void FormatTraceStamp(uint64_t localMs, char (&stamp)[kTraceStampSize]);
void AppendTraceLine(std::string& line, std::string_view stamp, std::string_view message);

// "%sOVJ2534DLL_%03u.tr" in `directory`.
std::string NumberedTraceFileName(const std::string& directory, uint32_t number);

class TraceLog;

// The lines that one exported call writes from its own thread, for as long as the object lives:
// gathered in a buffer of its own with the time of each, and handed to the log in one locked step
// when it ends (or whenever the buffer fills), so that a traced call takes the log's lock at its
// start and end, not once per line, and allocates nothing for it. The lines of one call stay
// together and in order. In "CRASH" mode, on other threads and inside a call already gathering,
// lines go to the log at once as before. A close on another thread does not wait for the call (it
// may sit in a long read): it takes the lines gathered so far into the file itself.
class TraceCallLines {
  public:
    explicit TraceCallLines(TraceLog& log);
    ~TraceCallLines();
    TraceCallLines(const TraceCallLines&) = delete;
    TraceCallLines& operator=(const TraceCallLines&) = delete;

  private:
    friend class TraceLog;
    // False when the line does not fit even into the empty buffer; the log queues it itself then.
    bool Add(uint64_t localMs, std::string_view message);
    // The line as its format and a copy of its arguments; false when they cannot be kept or do not
    // fit even into the empty buffer, and the caller formats the line.
    bool Record(uint64_t localMs, const char* format, va_list args, bool dropAllFeeds);
    // The line as bytes that `render` (null: none, they are the text) turns into its text; false
    // when they do not fit even into the empty buffer.
    bool Keep(uint64_t localMs, PTraceRenderer render, std::string_view kept, bool dropAllFeeds);
    // Queues what was gathered; under no lock of the log.
    void HandOver();
    // Moves the lines gathered and not yet taken to the log's queue (false: the log is closed, they
    // are dropped). Under the log's lock.
    bool Queue();
    // Appends to `queue` the lines gathered and not yet taken. Under the log's lock.
    void TakeGathered(std::string& queue);
    // Where the next line's entry goes, once `size` bytes are free there (handed over first when the
    // buffer is too full); null when it does not fit even into the empty buffer.
    char* Room(size_t size);
    // Publishes the entry of `size` bytes written at lines_ + used_; false when a close that began
    // meanwhile did not take it (it is withdrawn then, and the line counts as not written).
    bool Publish(size_t size);

    // More than one traced call usually writes.
    static constexpr size_t kBufferBytes = 8192;

    TraceLog& log_;
    bool gathering_ = false;
    // Only the owning thread writes lines_ and used_; a close on another thread reads the lines
    // below used_ under the log's lock and marks them taken, so they are not queued twice.
    std::atomic<size_t> used_{0};
    size_t taken_ = 0;                    // under the log's lock
    TraceCallLines* previous_ = nullptr;  // the log's gathering calls; under its lock
    TraceCallLines* next_ = nullptr;
    char lines_[kBufferBytes];  // entries, as in the log's queue
};

class TraceLog {
  public:
    TraceLog();
    TraceLog(const TraceLog&) = delete;
    TraceLog& operator=(const TraceLog&) = delete;
    ~TraceLog();  // closes the file, writing its last block and trailer

    // Opens `path` as the user named it (created, replacing any file of that name). False when
    // the file is already open (it stays in use) or cannot be opened.
    bool Open(const std::string& path);
    // Creates the first free numbered file 000 to 999 in `directory`, never over an existing file
    // or through a symbolic link: a number that turns out to be taken moves on to the next one.
    // False when a file is already open, every number is taken or the file cannot be created;
    // *path receives the name on success.
    bool OpenNumbered(const std::string& directory, std::string* path = nullptr);
    // True once an OpenNumbered found all 1000 names taken, until one opens again.
    bool NumbersExhausted() const;
    // Writes the queued lines, the pending block and the trailer and closes; nothing happens when not
    // open. Waits for the writer thread to finish its batch and leave (it never waits on the loader
    // lock, so this is safe in DllMain). Closed afterwards in any case; false when the end of the file
    // could not be written.
    bool Close();
    bool IsOpen() const;

    // Keys of the files opened from now on; refused (false) while a file is open.
    bool SetKeys(const CryptoKeys& keys);
    // Flush after every line from now on, for the life of the log.
    void SetFlushEachLine();

    // One line, only while a file is open; false when nothing was written.
    bool Write(const char* format, ...) QLQ_PRINTF(2, 3);
    bool WriteLine(std::string_view message);

    // WriteLine and Close for the end of the process, when a thread that no longer exists (the
    // writer thread too) may hold a lock: they do what WriteLine and Close do when the locks are
    // free, and nothing (false) when one is held. Neither starts or waits for the writer thread.
    bool TryWriteLine(std::string_view message);
    bool TryClose();

    // The PTraceCallback form of WriteLine; `log` is the TraceLog.
    static void Callback(void* log, std::string_view line);
    // The PTraceRecordCallback that goes with Callback: a line of the calling thread's gathering
    // call kept as `format` (a string literal, which lives until the log's close) and its arguments.
    static bool RecordCallback(void* log, const char* format, va_list args, bool dropAllFeeds);
    // The PTraceKeepCallback that goes with Callback, as RecordCallback.
    static bool KeepCallback(void* log, PTraceRenderer render, std::string_view kept, bool dropAllFeeds);

  private:
    friend class TraceCallLines;
    bool Attach(std::unique_ptr<PFile> container);
    // The calling thread's gathering call of this log, or null.
    TraceCallLines* GatheringCall() const;
    // Appends to the queue what `fill` adds (false from it: the log is closed), then wakes or starts
    // the writer thread, or writes the queue here ("CRASH" mode, a writer far behind).
    template <class Fill>
    bool Enqueue(Fill fill);
    // Keeps the line in the calling thread's gathering call, as RecordCallback does.
    bool Record(const char* format, va_list args, bool dropAllFeeds);
    // The calling thread's gathering call, when lines are gathered and kept now; null otherwise.
    TraceCallLines* KeepingCall() const;
    // Queues the line with its time. Under lock_; false when not open.
    bool QueueLine(std::string_view message);
    // The queue taken for the stream, formatted and stamped into batch_. Under streamLock_.
    void RenderTaken();
    // Writes the queued lines to the stream (flushed in "CRASH" mode). Under streamLock_, not lock_.
    bool WriteQueued();
    // Stops the writer thread and waits for it to leave. Under neither lock.
    void StopWriter();
    // Writes the rest of the queue (with the lines of the calls gathering, unless `takeGathering` is
    // false), closes the stream and marks the log closed. Under streamLock_.
    bool CloseStream(bool takeGathering);
    // The writer thread: writes the queue whenever it has grown to a batch, and leaves once it stays
    // short for a while or the log closes.
    void RunWriter();
    // The local time of a line's stamp, with the zone offset looked up once a minute. Under no lock.
    uint64_t StampMs();

    // Lock order: streamLock_ before lock_. The calling threads take only lock_ (except in "CRASH"
    // mode), so the writer's compression never holds them up.
    mutable PRecursiveLock streamLock_;  // stream_ and its writes
    mutable PRecursiveLock lock_;        // everything else
    platform::PCondition writerWake_;    // the queue reached a batch, or the writer is to stop
    platform::PCondition writerLeft_;
    PFileCrypto stream_;
    // Changed under lock_; read without it where a line only asks whether it is worth formatting,
    // so that a traced line takes the lock once.
    std::atomic<bool> open_{false};
    bool numbersExhausted_ = false;
    std::atomic<bool> flushEachLine_{false};  // changed under lock_; read by gathering calls without it
    bool writerRunning_ = false;
    bool writerStop_ = false;
    // Lines not yet in the stream, each an entry: its head (time, format, size) and either its text
    // or its arguments' copy.
    std::string queue_;
    std::string taken_;                         // the queue being written; under streamLock_
    std::string batch_;                         // its lines' text; under streamLock_
    TraceCallLines* gatheringCalls_ = nullptr;  // every thread's calls gathering lines for this log
    // The minute of UTC whose zone offset offsetMs_ holds; a stale pair is only refreshed twice.
    std::atomic<uint64_t> offsetMinute_{UINT64_MAX};
    std::atomic<int64_t> offsetMs_{0};
    uint64_t stampMs_ = UINT64_MAX;  // the time stamp_ shows; under streamLock_
    char stamp_[kTraceStampSize] = {};
};

// The library's trace log: created at first use and kept until the library is unloaded, so that the
// lines of the unload close still find it; the unload closes its file.
TraceLog& TheTraceLog();
// Only the unload hook calls this, after the trace file was closed.
void ReleaseTraceLogAtUnload();

}  // namespace qlq
