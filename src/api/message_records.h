#pragma once
// The internal message records of one read or write call. A call with thousands of messages would
// otherwise allocate, zero and release 4 KiB per message each time (most of a large write's cost),
// so the record arrays are kept in a pool between calls: one array per call in flight at once, not
// one per thread, and nothing is left for thread exit to tear down inside the library. Only the
// bytes a record's DataSize names are ever read, so what an earlier call left behind is never seen.
//
// The pool keeps at most kMaxPooledRecords records in all: an array that would take it past that
// (one huge call) is freed when its call ends, so a single large count never stays in memory.
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

#include "device/passthru_msg.h"

namespace qlq {

constexpr size_t kMaxPooledRecords = 16384;  // about 68 MB of records

class MessageRecordPool {
  public:
    // An array of at least `count` records, from the pool when it has one.
    std::vector<PassThruMsg> Take(uint32_t count);
    // Back into the pool, or freed when the pool would then hold more than kMaxPooledRecords.
    void Give(std::vector<PassThruMsg> records) noexcept;
    // Records the pool holds now.
    size_t PooledRecords() const;

  private:
    mutable std::mutex lock_;
    std::vector<std::vector<PassThruMsg>> arrays_;
    size_t pooled_ = 0;
};

// The library's pool, kept until the unload hook frees it: a call still running at the process's end
// gives its records back after the run time has destroyed the statics.
MessageRecordPool& TheMessageRecordPool();
// Only the unload hook calls this, when no exported call is running.
void ReleaseMessageRecordPoolAtUnload();

// The records of one call, taken from `pool` and given back when the call ends.
class MessageRecords {
  public:
    MessageRecords(MessageRecordPool& pool, uint32_t count) : pool_(pool), records_(pool.Take(count)) {}
    ~MessageRecords() { pool_.Give(std::move(records_)); }
    MessageRecords(const MessageRecords&) = delete;
    MessageRecords& operator=(const MessageRecords&) = delete;

    PassThruMsg* data() { return records_.data(); }

  private:
    MessageRecordPool& pool_;
    std::vector<PassThruMsg> records_;
};

}  // namespace qlq
