/*
 * Implements a growable byte stream as one storage block whose data lies between two offsets, with
 * the position counted from the start of that data. Writing goes through BeginWrite, which has
 * Reserve find room, and EndWrite, which moves the end. In FIFO mode reading advances the start
 * instead of moving bytes, and Reserve reclaims that space once a write no longer fits behind the
 * data. Because the position is relative, shifting the data leaves it valid.
 */
#include <cstring>
#include <limits>
#include <new>

#include "foundation/pfile.h"

namespace qlq {

namespace {

constexpr int64_t kMaxSetSize = 0x7FFFFFFF;
// Largest storage a request may ask for before rounding up to the growth step.
constexpr uint64_t kMaxStorage = std::numeric_limits<size_t>::max() - PFileMemoryBuffer::kGrowthStep;

}  // namespace

PFileMemoryBuffer::~PFileMemoryBuffer() {
    Close();
}

PFileStatus PFileMemoryBuffer::Open(const std::string& /*name*/, uint32_t access, uint32_t disposition) {
    if (open_)
        return PFILE_ERR_ALREADY_OPEN;
    constexpr uint32_t kReadWrite = PFILE_ACCESS_READ | PFILE_ACCESS_WRITE;
    if ((access & kReadWrite) != kReadWrite || (access & PFILE_ACCESS_TEXT) != 0)
        return PFILE_ERR_ACCESS;
    if (disposition == 0 || disposition == PFILE_OPEN_EXISTING)
        return PFILE_ERR_DISPOSITION;
    open_ = true;
    fifo_ = false;
    head_ = end_ = position_ = 0;
    return PFILE_OK;
}

PFileStatus PFileMemoryBuffer::OpenFifo() {
    PFileStatus status = Open(std::string(), PFILE_ACCESS_READ | PFILE_ACCESS_WRITE, PFILE_CREATE_NEW);
    if (status == PFILE_OK)
        fifo_ = true;
    return status;
}

PFileStatus PFileMemoryBuffer::Close() {
    if (!open_)
        return PFILE_ERR_NOT_OPEN;
    storage_.reset();
    capacity_ = head_ = end_ = position_ = 0;
    open_ = false;
    fifo_ = false;
    return PFILE_OK;
}

void PFileMemoryBuffer::Compact() {
    if (head_ == 0)
        return;
    std::memmove(storage_.get(), storage_.get() + head_, static_cast<size_t>(Length()));
    end_ -= head_;
    head_ = 0;
}

// Three cases: room behind the data, room after shifting it to the front, or a larger block. With
// capacity 65536, head_ 60000 and 5000 bytes held, a write of 1000 needs 6000; 66000 does not fit
// but 6000 does, so the data is moved and nothing is allocated. Pointers obtained earlier from
// GetData may be stale afterwards.
PFileStatus PFileMemoryBuffer::Reserve(uint64_t needed) {
    if (head_ + needed <= capacity_)
        return PFILE_OK;
    if (needed <= capacity_) {
        Compact();
        return PFILE_OK;
    }
    // The limit leaves a full growth step free, so neither the rounding below nor the cast to
    // size_t can wrap.
    if (needed > kMaxStorage)
        return PFILE_ERR_NO_MEMORY;
    // Rounds up to whole steps: 65536 stays 65536, 65537 becomes 131072.
    uint64_t capacity = (needed + kGrowthStep - 1) / kGrowthStep * kGrowthStep;
    std::unique_ptr<uint8_t[]> storage(new (std::nothrow) uint8_t[static_cast<size_t>(capacity)]());
    // Returning before any member changes keeps the old data intact when the allocation fails.
    if (!storage)
        return PFILE_ERR_NO_MEMORY;
    if (storage_)
        std::memcpy(storage.get(), storage_.get() + head_, static_cast<size_t>(Length()));
    end_ -= head_;
    head_ = 0;
    storage_ = std::move(storage);
    capacity_ = capacity;
    return PFILE_OK;
}

PFileStatus PFileMemoryBuffer::Write(const void* src, uint32_t len, uint32_t* written) {
    if (written)
        *written = 0;
    uint8_t* target = nullptr;
    const PFileStatus status = BeginWrite(len, &target);
    if (status != PFILE_OK)
        return status;
    // target is null when a zero-length write comes before any storage exists, and memcpy must not
    // get a null pointer even for zero bytes.
    if (len > 0)
        std::memcpy(target, src, len);
    EndWrite(len);
    if (written)
        *written = len;
    return PFILE_OK;
}

PFileStatus PFileMemoryBuffer::BeginWrite(uint32_t room, uint8_t** target) {
    if (!open_)
        return PFILE_ERR_NOT_OPEN;
    // A queue appends, so the position is set to the end before the needed room is worked out.
    if (fifo_)
        position_ = Length();
    const PFileStatus status = Reserve(position_ + room);
    if (status != PFILE_OK)
        return status;
    *target = storage_.get() + head_ + position_;
    return PFILE_OK;
}

void PFileMemoryBuffer::EndWrite(uint32_t len) {
    const uint64_t reach = position_ + len;
    // Overwriting inside the data leaves the size alone: with 100 bytes held, 20 written at 50
    // reach 70 and end_ stays; 20 written at 90 reach 110 and extend it.
    if (reach > Length())
        end_ = head_ + reach;
    position_ = reach;
}

PFileStatus PFileMemoryBuffer::Read(void* dest, uint32_t len, uint32_t* got) {
    if (got)
        *got = 0;
    if (!open_)
        return PFILE_ERR_NOT_OPEN;
    if (fifo_)
        position_ = 0;
    // SetSize can shrink the data below position_, so the unsigned subtraction is guarded against
    // wrapping.
    uint64_t left = Length() > position_ ? Length() - position_ : 0;
    if (left == 0)
        return PFILE_ERR_EOF;
    uint32_t count = left < len ? static_cast<uint32_t>(left) : len;
    if (count > 0)
        std::memcpy(dest, storage_.get() + head_ + position_, count);
    position_ += count;
    if (fifo_) {
        // The delivered bytes leave the queue; the storage is compacted only when a write needs it.
        head_ += count;
        position_ = 0;
        // An emptied queue restarts at the front, which spares a later write the compaction.
        if (head_ == end_)
            head_ = end_ = 0;
    }
    if (got)
        *got = count;
    return PFILE_OK;
}

PFileStatus PFileMemoryBuffer::Seek(int64_t offset, int origin) {
    if (!open_)
        return PFILE_ERR_NOT_OPEN;
    if (fifo_)
        return PFILE_ERR_NOT_SUPPORTED;
    int64_t base = 0;
    switch (origin) {
        case PFILE_SEEK_SET:
            base = 0;
            break;
        case PFILE_SEEK_CUR:
            base = static_cast<int64_t>(position_);
            break;
        case PFILE_SEEK_END:
            base = static_cast<int64_t>(Length());
            break;
        default:
            return PFILE_OK;
    }
    const int64_t size = static_cast<int64_t>(Length());
    int64_t target = 0;
    // A sum past the int64_t range is replaced by a target just outside the data, so it is clipped
    // below like other targets out of range.
    if (__builtin_add_overflow(base, offset, &target))
        target = offset < 0 ? -1 : size + 1;
    if (target < 0) {
        position_ = 0;
        return PFILE_ERR_SEEK;
    }
    if (target > size) {
        position_ = static_cast<uint64_t>(size);
        return PFILE_ERR_SEEK;
    }
    position_ = static_cast<uint64_t>(target);
    return PFILE_OK;
}

PFileStatus PFileMemoryBuffer::Tell(int64_t* position) {
    if (!open_)
        return PFILE_ERR_NOT_OPEN;
    if (fifo_)
        return PFILE_ERR_NOT_SUPPORTED;
    if (position)
        *position = static_cast<int64_t>(position_);
    return PFILE_OK;
}

PFileStatus PFileMemoryBuffer::GetSize(uint64_t* size) {
    if (!open_)
        return PFILE_ERR_NOT_OPEN;
    if (size)
        *size = Length();
    return PFILE_OK;
}

PFileStatus PFileMemoryBuffer::SetSize(int64_t size) {
    if (!open_)
        return PFILE_ERR_NOT_OPEN;
    if (fifo_)
        return PFILE_ERR_NOT_SUPPORTED;
    if (size > kMaxSetSize)
        return PFILE_ERR_TOO_LARGE;
    if (size < 0)
        return PFILE_ERR_NEGATIVE_SIZE;
    PFileStatus status = Reserve(static_cast<uint64_t>(size));
    if (status != PFILE_OK)
        return status;
    end_ = head_ + static_cast<uint64_t>(size);
    return PFILE_OK;
}

bool PFileMemoryBuffer::IsEof() {
    if (!open_)
        return true;
    if (fifo_)
        return Length() == 0;
    return position_ >= Length();
}

void PFileMemoryBuffer::Clear() {
    head_ = end_ = position_ = 0;
}

PFileStatus PFileMemoryBuffer::Discard(uint64_t n) {
    if (!open_)
        return PFILE_ERR_NOT_OPEN;
    if (!fifo_)
        return PFILE_ERR_NOT_SUPPORTED;
    // n is clipped first so that head_ cannot pass end_, which would make the unsigned Length()
    // wrap.
    head_ += n < Length() ? n : Length();
    if (head_ == end_)
        head_ = end_ = 0;
    position_ = 0;
    return PFILE_OK;
}

const uint8_t* PFileMemoryBuffer::GetData() const {
    return storage_ ? storage_.get() + head_ : nullptr;
}

uint8_t* PFileMemoryBuffer::GetData() {
    return storage_ ? storage_.get() + head_ : nullptr;
}

}  // namespace qlq
