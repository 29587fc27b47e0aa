#include "api/trace_log.h"

#include <chrono>
#include <cstdarg>

#include "api/exclusive_file.h"
#include "api/module_object.h"
#include "dataport/platform/detached_thread.h"
#include "foundation/time_text.h"

namespace qlq {

namespace {

constexpr uint32_t kTraceFileNumbers = 1000;
constexpr uint64_t kMsPerMinute = 60000;
constexpr uint64_t kMsPerDay = 24 * 60 * kMsPerMinute;
// The writer thread takes the queue a block at a time; past kMaxQueuedBytes the calling thread
// writes it itself.
constexpr size_t kBatchBytes = kCryptoBlockBytes;
constexpr size_t kMaxQueuedBytes = 64 * kCryptoBlockBytes;
// How long the writer thread waits for the next batch before it writes the rest and leaves.
constexpr std::chrono::milliseconds kWriterIdle{100};
// How long a close waits for the writer thread to finish its batch and leave.
constexpr std::chrono::milliseconds kWriterStopWait{5000};

std::string_view WithoutLineEnds(std::string_view message) {
    for (int i = 0; i < 3; ++i) {
        if (!message.empty() && message.back() == '\n')
            message.remove_suffix(1);
        if (!message.empty() && message.back() == '\r')
            message.remove_suffix(1);
    }
    return message;
}

}  // namespace

void FormatTraceStamp(uint64_t localMs, char (&stamp)[kTraceStampSize]) {
    const uint32_t ofDay = static_cast<uint32_t>(localMs % kMsPerDay);
    const auto digits = [&stamp](size_t at, uint32_t value, int count) {
        for (int i = count - 1; i >= 0; --i, value /= 10) stamp[at + size_t(i)] = char('0' + value % 10);
    };
    stamp[0] = '[';
    digits(1, ofDay / 3600000, 2);
    stamp[3] = ':';
    digits(4, ofDay / kMsPerMinute % 60, 2);
    stamp[6] = ':';
    digits(7, ofDay / 1000 % 60, 2);
    stamp[9] = '.';
    digits(10, ofDay % 1000, 3);
    stamp[13] = ']';
    stamp[14] = ' ';
}

void AppendTraceLine(std::string& line, std::string_view stamp, std::string_view message) {
    const std::string_view text = WithoutLineEnds(message);
    line.append(stamp);
    line.append(text);
    line.push_back('\n');
}

std::string FormatTraceLine(uint64_t localMs, std::string_view message) {
    char stamp[kTraceStampSize];
    FormatTraceStamp(localMs, stamp);
    std::string line;
    AppendTraceLine(line, std::string_view(stamp, sizeof stamp), message);
    return line;
}

std::string NumberedTraceFileName(const std::string& directory, uint32_t number) {
    return Format("%sOVJ2534DLL_%03u.tr", directory.c_str(), static_cast<unsigned>(number));
}

TraceLog::~TraceLog() {
    Close();
}

bool TraceLog::Open(const std::string& path) {
    std::lock_guard<PRecursiveLock> streamGuard(streamLock_);
    if (IsOpen())
        return false;
    const bool opened =
        stream_.Open(path, PFILE_ACCESS_WRITE, PFILE_CREATE_ALWAYS, kDefaultBlockMethod) == PFILE_OK;
    std::lock_guard<PRecursiveLock> guard(lock_);
    open_ = opened;
    writerStop_ = false;
    return open_;
}

bool TraceLog::OpenNumbered(const std::string& directory, std::string* path) {
    std::lock_guard<PRecursiveLock> streamGuard(streamLock_);
    if (IsOpen())
        return false;
    for (uint32_t number = 0; number < kTraceFileNumbers; ++number) {
        const std::string name = NumberedTraceFileName(directory, number);
        if (FileExists(name))
            continue;
        auto file = std::make_unique<PFileExclusive>();
        const PFileStatus status = file->Open(name, PFILE_ACCESS_WRITE, PFILE_CREATE_NEW);
        if (status == PFILE_ERR_EXISTS)
            continue;  // taken since the test above
        if (status != PFILE_OK || !Attach(std::move(file)))
            return false;
        if (path)
            *path = name;
        return true;
    }
    std::lock_guard<PRecursiveLock> guard(lock_);
    numbersExhausted_ = true;
    return false;
}

bool TraceLog::NumbersExhausted() const {
    std::lock_guard<PRecursiveLock> guard(lock_);
    return numbersExhausted_;
}

bool TraceLog::Attach(std::unique_ptr<PFile> container) {
    const bool attached = stream_.Attach(container.release(), true, false, kDefaultBlockMethod) == PFILE_OK;
    std::lock_guard<PRecursiveLock> guard(lock_);
    open_ = attached;
    writerStop_ = false;
    if (attached)
        numbersExhausted_ = false;
    return attached;
}

bool TraceLog::Close() {
    StopWriter();
    std::lock_guard<PRecursiveLock> streamGuard(streamLock_);
    return CloseStream();
}

void TraceLog::StopWriter() {
    std::unique_lock<PRecursiveLock> guard(lock_);
    writerStop_ = true;
    writerWake_.notify_all();
    writerLeft_.wait_for(guard, kWriterStopWait, [this] { return !writerRunning_; });
}

bool TraceLog::CloseStream() {
    {
        std::lock_guard<PRecursiveLock> guard(lock_);
        if (!open_)
            return true;
        // Lines queued after this are refused, as on a closed log.
        open_ = false;
        batch_.swap(queue_);
        queue_.clear();
    }
    if (!batch_.empty())
        stream_.WriteText(batch_);
    batch_.clear();
    // A close that fails (a full disk) leaves the stream open; it is given up, or no trace file
    // could be opened again in this process and new keys would be refused.
    const bool closed = stream_.Close() == PFILE_OK;
    if (!closed)
        stream_.Abandon();
    return closed;
}

bool TraceLog::IsOpen() const {
    return open_;
}

bool TraceLog::SetKeys(const CryptoKeys& keys) {
    std::lock_guard<PRecursiveLock> streamGuard(streamLock_);
    return !IsOpen() && stream_.SetKeys(keys);
}

void TraceLog::SetFlushEachLine() {
    std::lock_guard<PRecursiveLock> guard(lock_);
    flushEachLine_ = true;
}

bool TraceLog::Write(const char* format, ...) {
    if (!IsOpen())
        return false;
    char stack[512];
    std::string spill;
    va_list args;
    va_start(args, format);
    const std::string_view message = FormatVInto(stack, sizeof stack, &spill, format, args);
    va_end(args);
    return WriteLine(message);
}

bool TraceLog::QueueLine(std::string_view message) {
    if (!open_)
        return false;
    const uint64_t ms = StampMs();
    if (ms != stampMs_) {
        FormatTraceStamp(ms, stamp_);
        stampMs_ = ms;
    }
    AppendTraceLine(queue_, std::string_view(stamp_, sizeof stamp_), message);
    return true;
}

bool TraceLog::WriteLine(std::string_view message) {
    bool writeHere = false;
    bool startWriter = false;
    {
        std::lock_guard<PRecursiveLock> guard(lock_);
        if (!QueueLine(message))
            return false;
        // A writer that falls far behind (a slow disk) is helped, so that the queue stays bounded.
        writeHere = flushEachLine_ || queue_.size() >= kMaxQueuedBytes;
        if (!writeHere && queue_.size() >= kBatchBytes) {
            if (writerRunning_)
                writerWake_.notify_one();
            else if (!writerStop_)
                startWriter = writerRunning_ = true;
        }
    }
    // Without a writer thread (the system refused one, or none may start during the unload) the
    // caller writes its batch itself.
    if (startWriter && !StartDetachedThread([this] { RunWriter(); })) {
        std::lock_guard<PRecursiveLock> guard(lock_);
        writerRunning_ = false;
        writeHere = true;
    }
    if (!writeHere)
        return true;
    std::lock_guard<PRecursiveLock> streamGuard(streamLock_);
    return WriteQueued();
}

bool TraceLog::WriteQueued() {
    bool flush = false;
    {
        std::lock_guard<PRecursiveLock> guard(lock_);
        // Empty also once the log is closed: the close wrote the rest.
        if (queue_.empty())
            return true;
        batch_.swap(queue_);
        flush = flushEachLine_;
    }
    const bool written = stream_.WriteText(batch_) == PFILE_OK;
    batch_.clear();
    if (written && flush)
        stream_.Flush();
    return written;
}

void TraceLog::RunWriter() {
    std::unique_lock<PRecursiveLock> guard(lock_);
    for (;;) {
        const bool batchReady = writerWake_.wait_for(
            guard, kWriterIdle, [this] { return writerStop_ || queue_.size() >= kBatchBytes; });
        // On a stop the closing thread writes the rest; when idle, the short rest goes out now rather
        // than waiting for the next batch.
        if (writerStop_ || !open_)
            break;
        guard.unlock();
        {
            std::lock_guard<PRecursiveLock> streamGuard(streamLock_);
            WriteQueued();
        }
        guard.lock();
        if (!batchReady)
            break;
    }
    writerRunning_ = false;
    writerLeft_.notify_all();
}

bool TraceLog::TryWriteLine(std::string_view message) {
    bool flush = false;
    {
        std::unique_lock<PRecursiveLock> guard(lock_, std::try_to_lock);
        if (!guard.owns_lock() || !QueueLine(message))
            return false;
        flush = flushEachLine_;
    }
    if (flush) {
        std::unique_lock<PRecursiveLock> streamGuard(streamLock_, std::try_to_lock);
        if (streamGuard.owns_lock())
            WriteQueued();
    }
    return true;
}

bool TraceLog::TryClose() {
    std::unique_lock<PRecursiveLock> streamGuard(streamLock_, std::try_to_lock);
    if (!streamGuard.owns_lock())
        return false;
    {
        std::unique_lock<PRecursiveLock> guard(lock_, std::try_to_lock);
        if (!guard.owns_lock())
            return false;
    }
    CloseStream();
    return true;
}

uint64_t TraceLog::StampMs() {
    // The zone offset changes at most on a minute boundary; looking it up for every line cost a fifth
    // of a traced call.
    const uint64_t utc = UtcTimeMs();
    if (utc / kMsPerMinute != offsetMinute_) {
        const int64_t offset = int64_t(LocalTimeMs()) - int64_t(UtcTimeMs());
        offsetMs_ = (offset >= 0 ? offset + 500 : offset - 500) / 1000 * 1000;
        offsetMinute_ = utc / kMsPerMinute;
    }
    return uint64_t(int64_t(utc) + offsetMs_);
}

void TraceLog::Callback(void* log, std::string_view line) {
    static_cast<TraceLog*>(log)->WriteLine(line);
}

namespace {
ModuleObject<TraceLog> g_traceLog;
}  // namespace

TraceLog& TheTraceLog() {
    return g_traceLog.Get();
}

void ReleaseTraceLogAtUnload() {
    g_traceLog.Release();
}

}  // namespace qlq
