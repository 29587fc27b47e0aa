#pragma once
// The unread bytes of a USB bulk IN pipe, kept where the pipe reads put them. A read is queued
// straight into free room that the buffer lends out (Lend) and, once it completes, the bytes it
// brought become data where they landed (Commit); Take copies the oldest out to the reader. The
// data wraps around the end of the storage at most once (two runs, oldest first), so that lent room
// is always one run. The loan is left alone by Take and Clear: a read that is still queued goes on
// filling it. Not thread-safe: the port guards it with its buffer lock.
#include <cstddef>
#include <cstdint>
#include <memory>

namespace qlq {

class PipeReadBuffer {
  public:
    explicit PipeReadBuffer(size_t capacity);

    // `size` contiguous bytes of free room, or null when there is no such run or a loan is out.
    uint8_t* Lend(size_t size);
    bool OnLoan() const { return onLoan_; }
    // The first `length` bytes of the loan (at most what was lent) become data; the loan ends.
    void Commit(size_t length);
    // Copies up to `capacity` of the oldest bytes to `out` and removes them; answers the count.
    size_t Take(uint8_t* out, size_t capacity);
    size_t Size() const { return (firstEnd_ - firstBegin_) + (wrapped_ ? secondEnd_ : 0); }
    bool Empty() const { return Size() == 0; }
    // Drops every byte of data.
    void Clear();

  private:
    // Where the data begins again after the first run has been read to its end.
    void FirstRunEmptied();

    std::unique_ptr<uint8_t[]> storage_;
    size_t capacity_;
    // The data: [firstBegin_, firstEnd_), then [0, secondEnd_) once it has wrapped around. A loan
    // lies at firstEnd_, or at secondEnd_ once wrapped.
    size_t firstBegin_ = 0;
    size_t firstEnd_ = 0;
    size_t secondEnd_ = 0;
    bool wrapped_ = false;
    bool onLoan_ = false;
    size_t loanSize_ = 0;
};

}  // namespace qlq
