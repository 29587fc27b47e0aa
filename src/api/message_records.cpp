#include "api/message_records.h"

#include "api/module_object.h"

namespace qlq {

std::vector<PassThruMsg> MessageRecordPool::Take(uint32_t count) {
    std::vector<PassThruMsg> records;
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (!arrays_.empty()) {
            records = std::move(arrays_.back());
            arrays_.pop_back();
            pooled_ -= records.size();
        }
    }
    if (records.size() < count)
        records.resize(count);
    return records;
}

void MessageRecordPool::Give(std::vector<PassThruMsg> records) noexcept {
    try {
        std::lock_guard<std::mutex> guard(lock_);
        if (records.empty() || pooled_ + records.size() > kMaxPooledRecords)
            return;  // freed here, outside the pool
        const size_t size = records.size();
        arrays_.push_back(std::move(records));
        pooled_ += size;
    } catch (...) {
    }
}

size_t MessageRecordPool::PooledRecords() const {
    std::lock_guard<std::mutex> guard(lock_);
    return pooled_;
}

namespace {
ModuleObject<MessageRecordPool> g_recordPool;
}  // namespace

MessageRecordPool& TheMessageRecordPool() {
    return g_recordPool.Get();
}

void ReleaseMessageRecordPoolAtUnload() {
    g_recordPool.Release();
}

}  // namespace qlq
