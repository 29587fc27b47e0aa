#include "dataport/pipe_read_buffer.h"

#include <algorithm>
#include <cstring>

namespace qlq {

PipeReadBuffer::PipeReadBuffer(size_t capacity) : storage_(new uint8_t[capacity]), capacity_(capacity) {}

uint8_t* PipeReadBuffer::Lend(size_t size) {
    if (onLoan_)
        return nullptr;
    if (!wrapped_ && firstBegin_ == firstEnd_)
        firstBegin_ = firstEnd_ = 0;
    size_t at = 0;
    if (wrapped_) {
        if (firstBegin_ - secondEnd_ < size)
            return nullptr;
        at = secondEnd_;
    } else if (capacity_ - firstEnd_ >= size) {
        at = firstEnd_;
    } else if (firstBegin_ >= size) {
        // The end of the storage has no room for a whole read: the data goes on at its start.
        wrapped_ = true;
        secondEnd_ = 0;
        at = 0;
    } else {
        return nullptr;
    }
    onLoan_ = true;
    loanSize_ = size;
    return storage_.get() + at;
}

void PipeReadBuffer::Commit(size_t length) {
    if (!onLoan_)
        return;
    length = std::min(length, loanSize_);
    if (wrapped_)
        secondEnd_ += length;
    else
        firstEnd_ += length;
    onLoan_ = false;
}

size_t PipeReadBuffer::Take(uint8_t* out, size_t capacity) {
    size_t taken = 0;
    while (taken < capacity && firstEnd_ > firstBegin_) {
        const size_t count = std::min(capacity - taken, firstEnd_ - firstBegin_);
        std::memcpy(out + taken, storage_.get() + firstBegin_, count);
        firstBegin_ += count;
        taken += count;
        if (firstBegin_ == firstEnd_)
            FirstRunEmptied();
    }
    return taken;
}

void PipeReadBuffer::FirstRunEmptied() {
    if (wrapped_) {
        firstBegin_ = 0;
        firstEnd_ = secondEnd_;
        wrapped_ = false;
    } else if (!onLoan_) {
        firstBegin_ = firstEnd_ = 0;
    }
}

void PipeReadBuffer::Clear() {
    // A loan stays where it is, at the end of the (now empty) data.
    const size_t loanAt = wrapped_ ? secondEnd_ : firstEnd_;
    firstBegin_ = firstEnd_ = onLoan_ ? loanAt : 0;
    wrapped_ = false;
    secondEnd_ = 0;
}

}  // namespace qlq
