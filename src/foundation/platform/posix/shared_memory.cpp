#include "foundation/platform/shared_memory.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace qlq {

struct PSharedMemoryInterface::Impl {
    int fd = -1;
    void* view = nullptr;
    uint32_t size = 0;
    bool created = false;
    std::string name;
};

namespace {

using Impl = PSharedMemoryInterface::Impl;

constexpr size_t kMaxNameLength = 255;
// A closing process of this user holds the exclusive lock only while it removes the name; an open
// that meets it tries again a few times, a millisecond apart, and then goes without.
constexpr int kLockAttempts = 20;
constexpr useconds_t kLockRetryMicroseconds = 1000;

bool IsPortableName(const std::string& name) {
    return name.size() >= 2 && name.size() <= kMaxNameLength && name[0] == '/' &&
           name.find('/', 1) == std::string::npos;
}

// A section someone else made under this name, or one that others may open, is not ours to read,
// write or remove: anyone could have planted it to feed or watch what we put there, or to hold a
// lock on it for as long as they like.
bool IsOursAlone(const struct stat& info) {
    return info.st_uid == geteuid() && (info.st_mode & (S_IRWXG | S_IRWXO)) == 0;
}

void OpenObject(Impl& s, const std::string& name, uint32_t flags) {
    const bool writable = (flags & PSharedMemoryInterface::kReadWrite) != 0;
    if (flags & (PSharedMemoryInterface::kOpenExisting | PSharedMemoryInterface::kOpenOrCreate))
        s.fd = shm_open(name.c_str(), writable ? O_RDWR : O_RDONLY, 0);
    if (s.fd < 0 && (flags & (PSharedMemoryInterface::kCreate | PSharedMemoryInterface::kOpenOrCreate))) {
        // Read-write even for a read-only view: sizing the new object needs write access. Only the
        // creating user may open it, as with a section under the default security of Windows.
        s.fd = shm_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL, S_IRUSR | S_IWUSR);
        if (s.fd >= 0) {
            s.created = true;
        } else if (errno == EEXIST) {
            s.fd = shm_open(name.c_str(), writable ? O_RDWR : O_RDONLY, 0);
        }
    }
}

enum class Locked { kYes, kBeingRemoved, kRefused };

// Every process that has the object open holds a shared lock on it, so that the last one to close
// it can tell and remove the name, as Windows removes a section with its last handle. An object
// left behind by a process that died is adopted this way and removed at the next close. The owner
// is checked before the lock is asked for, and the lock is never waited for.
Locked OpenAndLock(Impl& s, const std::string& name, uint32_t flags, struct stat* info) {
    OpenObject(s, name, flags);
    if (s.fd < 0 || fstat(s.fd, info) != 0 || !IsOursAlone(*info))
        return Locked::kRefused;
    if (flock(s.fd, LOCK_SH | LOCK_NB) == 0)
        return Locked::kYes;
    return errno == EWOULDBLOCK ? Locked::kBeingRemoved : Locked::kRefused;
}

// Without the lock nothing of the object is ours to remove: only the descriptor is closed.
void Release(Impl& s) {
    if (s.fd >= 0)
        close(s.fd);
    s = Impl();
}

}  // namespace

PSharedMemoryInterface::PSharedMemoryInterface() : impl_(std::make_unique<Impl>()) {}

PSharedMemoryInterface::~PSharedMemoryInterface() {
    Close();
}

bool PSharedMemoryInterface::Open(const std::string& name, uint32_t size, uint32_t flags) {
    Close();
    if (!IsPortableName(name) || size == 0)
        return false;
    Impl& s = *impl_;
    struct stat info {};
    Locked locked = Locked::kBeingRemoved;
    for (int attempt = 0; attempt < kLockAttempts && locked == Locked::kBeingRemoved; ++attempt) {
        if (attempt > 0)
            usleep(kLockRetryMicroseconds);
        s.name = name;
        locked = OpenAndLock(s, name, flags, &info);
        if (locked != Locked::kYes)
            Release(s);
    }
    if (locked != Locked::kYes)
        return false;
    // A view past the end of the object would fault on access; a new object is sized, an existing
    // one must already be large enough (as Windows requires of an existing section).
    if (static_cast<uint64_t>(info.st_size) < size &&
        (!s.created || ftruncate(s.fd, static_cast<off_t>(size)) != 0)) {
        Close();
        return false;
    }
    const bool writable = (flags & kReadWrite) != 0;
    void* view = mmap(nullptr, size, writable ? PROT_READ | PROT_WRITE : PROT_READ, MAP_SHARED, s.fd, 0);
    if (view == MAP_FAILED) {
        Close();
        return false;
    }
    s.view = view;
    s.size = size;
    return true;
}

void PSharedMemoryInterface::Close() {
    Impl& s = *impl_;
    if (s.view)
        munmap(s.view, s.size);
    if (s.fd >= 0) {
        if (flock(s.fd, LOCK_EX | LOCK_NB) == 0)
            shm_unlink(s.name.c_str());
        close(s.fd);
    }
    s = Impl();
}

uint8_t* PSharedMemoryInterface::View() const {
    return static_cast<uint8_t*>(impl_->view);
}

uint32_t PSharedMemoryInterface::Size() const {
    return impl_->size;
}

}  // namespace qlq
