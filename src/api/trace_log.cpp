#include "api/trace_log.h"

#include <chrono>
#include <cstdarg>
#include <cstring>

#include "api/exclusive_file.h"
#include "api/module_object.h"
#include "dataport/platform/detached_thread.h"
#include "foundation/platform/thread_slot.h"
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

std::string_view WithoutLineEnds(std::string_view message, bool dropAllFeeds = false) {
    while (dropAllFeeds && !message.empty() && message.back() == '\n') message.remove_suffix(1);
    for (int i = 0; i < 3; ++i) {
        if (!message.empty() && message.back() == '\n')
            message.remove_suffix(1);
        if (!message.empty() && message.back() == '\r')
            message.remove_suffix(1);
    }
    return message;
}

// A queued line: its head, then `size` bytes of its text (no format, no renderer), the copy of its
// arguments that `format` reads, or the bytes that `render` builds it from.
struct TraceEntryHead {
    uint64_t localMs;
    const char* format;
    PTraceRenderer render;
    uint32_t size;
    bool dropAllFeeds;
};

void WriteEntryHead(char* at, const TraceEntryHead& head) {
    std::memcpy(at, &head, sizeof head);
}

void AppendTextEntry(std::string& queue, uint64_t localMs, std::string_view message) {
    const TraceEntryHead head{localMs, nullptr, nullptr, uint32_t(message.size()), false};
    queue.append(reinterpret_cast<const char*>(&head), sizeof head);
    queue.append(message);
}

// Each thread's gathering call, and how many there are: a line looks at the slot only while some
// call gathers, so that lines outside calls (those of the unload among them) never touch it.
platform::ThreadSlot g_gatheringCall;
std::atomic<int> g_gatheringCalls{0};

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

TraceCallLines::TraceCallLines(TraceLog& log) : log_(log) {
    if (!log.IsOpen() || log.flushEachLine_ || g_gatheringCall.Get() != 0)
        return;
    {
        std::lock_guard<PRecursiveLock> guard(log.lock_);
        next_ = log.gatheringCalls_;
        if (next_ != nullptr)
            next_->previous_ = this;
        log.gatheringCalls_ = this;
    }
    gathering_ = true;
    g_gatheringCalls.fetch_add(1, std::memory_order_relaxed);
    g_gatheringCall.Set(reinterpret_cast<uintptr_t>(this));
}

TraceCallLines::~TraceCallLines() {
    if (!gathering_)
        return;
    g_gatheringCall.Set(0);
    g_gatheringCalls.fetch_sub(1, std::memory_order_relaxed);
    // The last lines and leaving the log's list are one locked step.
    try {
        log_.Enqueue([this] {
            (previous_ != nullptr ? previous_->next_ : log_.gatheringCalls_) = next_;
            if (next_ != nullptr)
                next_->previous_ = previous_;
            return Queue();
        });
    } catch (...) {
        // Out of memory: the lines are lost, the call's status is not; the call left the list first.
    }
}

char* TraceCallLines::Room(size_t size) {
    // A call that writes much (a dump of many messages) hands it over as the buffer fills.
    if (size > sizeof lines_ - used_.load(std::memory_order_relaxed))
        HandOver();
    // Still full only when handing over failed for want of memory.
    const size_t used = used_.load(std::memory_order_relaxed);
    return size <= sizeof lines_ - used ? lines_ + used : nullptr;
}

bool TraceCallLines::Publish(size_t size) {
    // For a close on another thread, which reads only below used_. The close marks the log closed
    // before it reads used_, and this reads the mark after storing used_ (both sequentially
    // consistent): a log still open means the close, if any, sees the entry.
    const size_t start = used_.load(std::memory_order_relaxed);
    used_.store(start + size, std::memory_order_seq_cst);
    if (log_.open_.load(std::memory_order_seq_cst))
        return true;
    // A close began meanwhile: the entry is in its file if it took it, and otherwise withdrawn, so
    // that the line is not reported written and then dropped.
    std::lock_guard<PRecursiveLock> guard(log_.lock_);
    if (taken_ > start)
        return true;
    used_.store(start, std::memory_order_relaxed);
    return false;
}

bool TraceCallLines::Add(uint64_t localMs, std::string_view message) {
    // Its line ends are dropped where it is stamped, as a kept line's are.
    return Keep(localMs, nullptr, message, false);
}

bool TraceCallLines::Keep(uint64_t localMs, PTraceRenderer render, std::string_view kept, bool dropAllFeeds) {
    const TraceEntryHead head{localMs, nullptr, render, uint32_t(kept.size()), dropAllFeeds};
    char* const at = Room(sizeof head + kept.size());
    if (at == nullptr)
        return false;
    WriteEntryHead(at, head);
    std::memcpy(at + sizeof head, kept.data(), kept.size());
    return Publish(sizeof head + kept.size());
}

bool TraceCallLines::Record(uint64_t localMs, const char* format, va_list args, bool dropAllFeeds) {
    TraceEntryHead head{localMs, format, nullptr, 0, dropAllFeeds};
    for (;;) {
        char* const at = Room(sizeof head);
        if (at == nullptr)
            return false;
        size_t size = 0;
        bool refused = false;
        if (RecordFormatArgs(at + sizeof head, size_t(lines_ + sizeof lines_ - at) - sizeof head, &size,
                             &refused, format, args)) {
            head.size = uint32_t(size);
            WriteEntryHead(at, head);
            return Publish(sizeof head + size);
        }
        // A copy that does not fit the rest of the buffer is tried again in the whole of it.
        if (refused || at == lines_)
            return false;
        HandOver();
        // Still holding lines: handing them over failed for want of memory, and would again.
        if (used_.load(std::memory_order_relaxed) != 0)
            return false;
    }
}

bool TraceCallLines::Queue() {
    const std::string_view rest(lines_ + taken_, used_.load(std::memory_order_relaxed) - taken_);
    used_.store(0, std::memory_order_relaxed);
    taken_ = 0;
    if (!log_.open_)
        return false;
    log_.queue_.append(rest);
    return true;
}

void TraceCallLines::TakeGathered(std::string& queue) {
    const size_t used = used_.load(std::memory_order_seq_cst);
    queue.append(lines_ + taken_, used - taken_);
    taken_ = used;
}

void TraceCallLines::HandOver() {
    if (used_.load(std::memory_order_relaxed) == 0)
        return;
    try {
        log_.Enqueue([this] { return Queue(); });
    } catch (...) {
        // Out of memory: the lines are lost, the call's status is not.
    }
}

TraceLog::TraceLog() {
    static const PTraceRecorder kRecorder{&Callback, &RecordCallback, &KeepCallback};
    SetTraceRecorder(&kRecorder);
}

TraceLog::~TraceLog() {
    Close();
}

TraceCallLines* TraceLog::GatheringCall() const {
    if (g_gatheringCalls.load(std::memory_order_relaxed) == 0)
        return nullptr;
    auto* call = reinterpret_cast<TraceCallLines*>(g_gatheringCall.Get());
    return call != nullptr && &call->log_ == this ? call : nullptr;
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
    return CloseStream(true);
}

void TraceLog::StopWriter() {
    std::unique_lock<PRecursiveLock> guard(lock_);
    writerStop_ = true;
    writerWake_.notify_all();
    writerLeft_.wait_for(guard, kWriterStopWait, [this] { return !writerRunning_; });
}

bool TraceLog::CloseStream(bool takeGathering) {
    {
        std::lock_guard<PRecursiveLock> guard(lock_);
        if (!open_)
            return true;
        // Lines queued after this are refused, as on a closed log.
        open_ = false;
        // The calls still running (the closing thread's own among them) wrote these while the log
        // was open.
        for (TraceCallLines* call = gatheringCalls_; takeGathering && call != nullptr; call = call->next_)
            call->TakeGathered(queue_);
        taken_.swap(queue_);
        queue_.clear();
    }
    // The library's formats in the entries live until this close is done.
    RenderTaken();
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
    va_list args;
    va_start(args, format);
    if (Record(format, args, false)) {
        va_end(args);
        return true;
    }
    char stack[512];
    std::string spill;
    const std::string_view message = FormatVInto(stack, sizeof stack, &spill, format, args);
    va_end(args);
    return WriteLine(message);
}

TraceCallLines* TraceLog::KeepingCall() const {
    TraceCallLines* call = GatheringCall();
    return call != nullptr && open_ && !flushEachLine_ ? call : nullptr;
}

bool TraceLog::Record(const char* format, va_list args, bool dropAllFeeds) {
    TraceCallLines* call = KeepingCall();
    return call != nullptr && call->Record(StampMs(), format, args, dropAllFeeds);
}

bool TraceLog::KeepCallback(void* log, PTraceRenderer render, std::string_view kept, bool dropAllFeeds) {
    TraceCallLines* call = static_cast<TraceLog*>(log)->KeepingCall();
    return call != nullptr && call->Keep(static_cast<TraceLog*>(log)->StampMs(), render, kept, dropAllFeeds);
}

bool TraceLog::RecordCallback(void* log, const char* format, va_list args, bool dropAllFeeds) {
    return static_cast<TraceLog*>(log)->Record(format, args, dropAllFeeds);
}

bool TraceLog::QueueLine(std::string_view message) {
    if (!open_)
        return false;
    AppendTextEntry(queue_, StampMs(), message);
    return true;
}

void TraceLog::RenderTaken() {
    std::string_view entries = taken_;
    TraceEntryHead head{};
    while (entries.size() >= sizeof head) {
        std::memcpy(&head, entries.data(), sizeof head);
        entries.remove_prefix(sizeof head);
        const std::string_view body = entries.substr(0, head.size);
        entries.remove_prefix(body.size());
        if (head.localMs != stampMs_) {
            FormatTraceStamp(head.localMs, stamp_);
            stampMs_ = head.localMs;
        }
        batch_.append(stamp_, sizeof stamp_);
        // Formatted straight into the batch, then cut to the line without its ends.
        const size_t start = batch_.size();
        if (head.format != nullptr)
            AppendRecordedFormat(batch_, head.format, body);
        else if (head.render != nullptr)
            head.render(batch_, body);
        else
            batch_.append(body);
        const std::string_view line = std::string_view(batch_).substr(start);
        batch_.resize(start + WithoutLineEnds(line, head.dropAllFeeds).size());
        batch_.push_back('\n');
    }
    taken_.clear();
}

bool TraceLog::WriteLine(std::string_view message) {
    if (TraceCallLines* call = GatheringCall()) {
        if (!open_)
            return false;
        if (!flushEachLine_ && call->Add(StampMs(), message))
            return true;
        // "CRASH" mode set meanwhile, or a line longer than the buffer: what was gathered goes first.
        call->HandOver();
    }
    return Enqueue([this, message] { return QueueLine(message); });
}

template <class Fill>
bool TraceLog::Enqueue(Fill fill) {
    bool writeHere = false;
    bool startWriter = false;
    {
        std::lock_guard<PRecursiveLock> guard(lock_);
        if (!fill())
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
        taken_.swap(queue_);
        flush = flushEachLine_;
    }
    RenderTaken();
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
    // At the end of the process a call's thread may be gone, and with it the call's lines.
    CloseStream(false);
    return true;
}

uint64_t TraceLog::StampMs() {
    // The zone offset changes at most on a minute boundary; looking it up for every line cost a fifth
    // of a traced call. Threads that meet a new minute together each store the same offset.
    const uint64_t utc = UtcTimeMs();
    const uint64_t minute = utc / kMsPerMinute;
    if (minute != offsetMinute_.load(std::memory_order_acquire)) {
        const int64_t offset = int64_t(LocalTimeMs()) - int64_t(UtcTimeMs());
        offsetMs_.store((offset >= 0 ? offset + 500 : offset - 500) / 1000 * 1000, std::memory_order_relaxed);
        offsetMinute_.store(minute, std::memory_order_release);
    }
    return uint64_t(int64_t(utc) + offsetMs_.load(std::memory_order_relaxed));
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
    // Deleting the log runs its destructor, which closes a file still open. A later TheTraceLog()
    // call creates a new, closed log.
    g_traceLog.Release();
}

}  // namespace qlq
