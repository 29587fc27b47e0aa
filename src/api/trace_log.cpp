#include "api/trace_log.h"

#include <cstdarg>

#include "api/exclusive_file.h"
#include "api/module_object.h"
#include "foundation/time_text.h"

namespace qlq {

namespace {

constexpr uint32_t kTraceFileNumbers = 1000;
constexpr uint64_t kMsPerMinute = 60000;
constexpr uint64_t kMsPerDay = 24 * 60 * kMsPerMinute;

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

void AppendTraceLine(std::string& line, uint64_t local_ms, std::string_view message) {
    const uint32_t ofDay = static_cast<uint32_t>(local_ms % kMsPerDay);
    char stamp[] = "[00:00:00.000] ";
    const auto digits = [&stamp](size_t at, uint32_t value, int count) {
        for (int i = count - 1; i >= 0; --i, value /= 10) stamp[at + size_t(i)] = char('0' + value % 10);
    };
    digits(1, ofDay / 3600000, 2);
    digits(4, ofDay / kMsPerMinute % 60, 2);
    digits(7, ofDay / 1000 % 60, 2);
    digits(10, ofDay % 1000, 3);
    line.append(stamp, sizeof stamp - 1);
    line.append(WithoutLineEnds(message));
    line.push_back('\n');
}

std::string FormatTraceLine(uint64_t local_ms, std::string_view message) {
    std::string line;
    AppendTraceLine(line, local_ms, message);
    return line;
}

std::string NumberedTraceFileName(const std::string& directory, uint32_t number) {
    return Format("%sOVJ2534DLL_%03u.tr", directory.c_str(), static_cast<unsigned>(number));
}

TraceLog::~TraceLog() {
    Close();
}

bool TraceLog::Open(const std::string& path) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    if (open_)
        return false;
    open_ = stream_.Open(path, PFILE_ACCESS_WRITE, PFILE_CREATE_ALWAYS, kDefaultBlockMethod) == PFILE_OK;
    return open_;
}

bool TraceLog::OpenNumbered(const std::string& directory, std::string* path) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    if (open_)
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
        numbers_exhausted_ = false;
        if (path)
            *path = name;
        return true;
    }
    numbers_exhausted_ = true;
    return false;
}

bool TraceLog::NumbersExhausted() const {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    return numbers_exhausted_;
}

bool TraceLog::Attach(std::unique_ptr<PFile> container) {
    open_ = stream_.Attach(container.release(), true, false, kDefaultBlockMethod) == PFILE_OK;
    return open_;
}

bool TraceLog::Close() {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    if (!open_)
        return true;
    // A close that fails (a full disk) leaves the stream open; it is given up, or no trace file
    // could be opened again in this process and new keys would be refused.
    const bool closed = stream_.Close() == PFILE_OK;
    if (!closed)
        stream_.Abandon();
    open_ = false;
    return closed;
}

bool TraceLog::IsOpen() const {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    return open_;
}

bool TraceLog::SetKeys(const CryptoKeys& keys) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    return !open_ && stream_.SetKeys(keys);
}

void TraceLog::SetFlushEachLine() {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    flush_each_line_ = true;
}

bool TraceLog::Write(const char* format, ...) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    if (!open_)
        return false;
    char stack[512];
    std::string spill;
    va_list args;
    va_start(args, format);
    const std::string_view message = FormatVInto(stack, sizeof stack, &spill, format, args);
    va_end(args);
    return WriteLine(message);
}

bool TraceLog::WriteLine(std::string_view message) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    if (!open_)
        return false;
    line_.clear();
    AppendTraceLine(line_, StampMs(), message);
    if (stream_.WriteText(line_) != PFILE_OK)
        return false;
    if (flush_each_line_)
        stream_.Flush();
    return true;
}

bool TraceLog::TryWriteLine(std::string_view message) {
    std::unique_lock<std::recursive_mutex> guard(lock_, std::try_to_lock);
    return guard.owns_lock() && WriteLine(message);
}

bool TraceLog::TryClose() {
    std::unique_lock<std::recursive_mutex> guard(lock_, std::try_to_lock);
    if (!guard.owns_lock())
        return false;
    Close();
    return true;
}

uint64_t TraceLog::StampMs() {
    // The zone offset changes at most on a minute boundary; looking it up for every line cost a fifth
    // of a traced call.
    const uint64_t utc = UtcTimeMs();
    if (utc / kMsPerMinute != offset_minute_) {
        const int64_t offset = int64_t(LocalTimeMs()) - int64_t(UtcTimeMs());
        offset_ms_ = (offset >= 0 ? offset + 500 : offset - 500) / 1000 * 1000;
        offset_minute_ = utc / kMsPerMinute;
    }
    return uint64_t(int64_t(utc) + offset_ms_);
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
