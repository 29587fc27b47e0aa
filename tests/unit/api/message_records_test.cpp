#include "api/message_records.h"

#include <gtest/gtest.h>

#include <memory>

namespace qlq {
namespace {

// The pool keeps the arrays of ordinary calls for the next ones, but never more than its bound in
// all: the array of one huge call is freed when that call ends.
TEST(MessageRecordPool, KeepsArraysUpToItsBoundAndFreesLarger) {
    MessageRecordPool pool;
    { MessageRecords records(pool, 100); }
    EXPECT_EQ(pool.PooledRecords(), 100u);
    {
        MessageRecords records(pool, 50);  // the pooled array serves, unchanged in size
        EXPECT_EQ(pool.PooledRecords(), 0u);
    }
    EXPECT_EQ(pool.PooledRecords(), 100u);
    { MessageRecords records(pool, kMaxPooledRecords + 1); }
    EXPECT_EQ(pool.PooledRecords(), 0u);
    auto first = std::make_unique<MessageRecords>(pool, kMaxPooledRecords);
    auto second = std::make_unique<MessageRecords>(pool, 1);
    first.reset();
    EXPECT_EQ(pool.PooledRecords(), kMaxPooledRecords);
    second.reset();
    EXPECT_EQ(pool.PooledRecords(), kMaxPooledRecords);  // the second would pass the bound
}

}  // namespace
}  // namespace qlq
