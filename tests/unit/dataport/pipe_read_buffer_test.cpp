// m_ReadBuffer of the USB bulk port: pipe reads land in lent room and are read back in order,
// across the wrap at the end of the storage, with a read still queued during a Take or a Clear.
#include "dataport/pipe_read_buffer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

namespace qlq {
namespace {

using Bytes = std::vector<uint8_t>;

// A pipe read of `count` bytes numbered from `next` into lent room; false when none was lent.
bool PipeRead(PipeReadBuffer& buffer, size_t lent, size_t count, uint8_t& next) {
    uint8_t* room = buffer.Lend(lent);
    if (room == nullptr)
        return false;
    for (size_t i = 0; i < count; ++i) room[i] = next++;
    buffer.Commit(count);
    return true;
}

Bytes TakeAll(PipeReadBuffer& buffer, size_t chunk) {
    Bytes out;
    Bytes piece(chunk);
    while (size_t got = buffer.Take(piece.data(), piece.size()))
        out.insert(out.end(), piece.begin(), piece.begin() + got);
    return out;
}

TEST(PipeReadBuffer, BytesComeBackInOrderAcrossTheWrap) {
    PipeReadBuffer buffer(10);
    uint8_t next = 0;
    ASSERT_TRUE(PipeRead(buffer, 4, 4, next));  // 0..3
    ASSERT_TRUE(PipeRead(buffer, 4, 3, next));  // 4..6, the end has 3 bytes left
    uint8_t out[8];
    ASSERT_EQ(5u, buffer.Take(out, 5));
    EXPECT_FALSE(PipeRead(buffer, 6, 0, next));  // neither end nor start has a run of 6
    ASSERT_TRUE(PipeRead(buffer, 4, 4, next));   // 7..10 at the start
    EXPECT_EQ(6u, buffer.Size());
    EXPECT_EQ((Bytes{5, 6, 7, 8, 9, 10}), TakeAll(buffer, 4));
    EXPECT_TRUE(buffer.Empty());
    EXPECT_NE(nullptr, buffer.Lend(10));  // empty again: the whole storage is one run
}

// The read the worker keeps queued goes on filling its room whatever the reader does meanwhile.
TEST(PipeReadBuffer, AQueuedReadSurvivesTakeAndClear) {
    PipeReadBuffer buffer(16);
    uint8_t next = 0;
    ASSERT_TRUE(PipeRead(buffer, 4, 4, next));
    uint8_t* queued = buffer.Lend(8);
    ASSERT_NE(nullptr, queued);
    EXPECT_EQ(nullptr, buffer.Lend(1));  // one read at a time
    EXPECT_EQ((Bytes{0, 1, 2, 3}), TakeAll(buffer, 3));
    std::memset(queued, 0x55, 8);
    buffer.Commit(2);
    EXPECT_EQ((Bytes{0x55, 0x55}), TakeAll(buffer, 16));

    queued = buffer.Lend(8);
    EXPECT_FALSE(PipeRead(buffer, 1, 0, next));
    buffer.Clear();
    queued[0] = 0x77;
    buffer.Commit(1);
    EXPECT_EQ((Bytes{0x77}), TakeAll(buffer, 16));
}

// The port queues a whole read only while the unread bytes leave room for one below the cap; with
// storage of cap + one read, such a read always finds a run of room, whatever the reads and takes
// before it were.
TEST(PipeReadBuffer, StorageOfCapPlusOneReadAlwaysLendsAWholeReadBelowTheCap) {
    constexpr size_t kRead = 64, kCap = 256;
    PipeReadBuffer buffer(kCap + kRead);
    std::mt19937 random(23);
    uint8_t next = 0;
    uint8_t expected = 0;
    for (int step = 0; step < 20000; ++step) {
        if (buffer.Size() + kRead <= kCap && random() % 2 == 0) {
            ASSERT_TRUE(PipeRead(buffer, kRead, random() % (kRead + 1), next)) << "step " << step;
        } else {
            uint8_t out[kRead * 2];
            const size_t got = buffer.Take(out, 1 + random() % sizeof out);
            for (size_t i = 0; i < got; ++i) ASSERT_EQ(expected++, out[i]) << "step " << step;
        }
        ASSERT_LE(buffer.Size(), kCap);
    }
}

// The worker's read stays queued while the reader takes and the port flushes: a read lent at the
// start of the storage goes on filling it while the run at the end is emptied, and its bytes still
// come back in order, after any taken before them.
TEST(PipeReadBuffer, AReadQueuedAcrossTakesAndFlushesKeepsTheOrderAtTheWrap) {
    constexpr size_t kRead = 64, kCap = 256;
    PipeReadBuffer buffer(kCap + kRead);
    std::mt19937 random(7);
    uint8_t next = 0;
    uint8_t expected = 0;
    uint8_t* queued = nullptr;
    for (int step = 0; step < 50000; ++step) {
        const unsigned action = random() % 8;
        if (queued == nullptr && action < 3) {
            if (buffer.Size() + kRead <= kCap) {
                queued = buffer.Lend(kRead);
                ASSERT_NE(nullptr, queued) << "step " << step;
            }
        } else if (queued != nullptr && action < 6) {
            const size_t count = random() % (kRead + 1);
            for (size_t i = 0; i < count; ++i) queued[i] = next++;
            buffer.Commit(count);
            queued = nullptr;
        } else if (action == 7 && random() % 16 == 0) {
            buffer.Clear();  // a flush: what the queued read brings later is the next data
            expected = next;
        } else {
            uint8_t out[kRead / 2];
            const size_t asked = 1 + random() % (kRead / 2);
            const size_t got = buffer.Take(out, asked);
            // Whatever the buffer holds is there to be taken: no byte is stranded behind the loan.
            if (got < asked) {
                ASSERT_TRUE(buffer.Empty()) << "step " << step;
            }
            for (size_t i = 0; i < got; ++i) ASSERT_EQ(expected++, out[i]) << "step " << step;
        }
        ASSERT_LE(buffer.Size(), kCap);
    }
}

}  // namespace
}  // namespace qlq
