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

constexpr size_t kMaxNameLength = 255;

bool IsPortableName(const std::string& name) {
    return name.size() >= 2 && name.size() <= kMaxNameLength && name[0] == '/' &&
           name.find('/', 1) == std::string::npos;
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
    const bool writable = (flags & kReadWrite) != 0;
    Impl& s = *impl_;
    s.name = name;
    if (flags & (kOpenExisting | kOpenOrCreate))
        s.fd = shm_open(name.c_str(), writable ? O_RDWR : O_RDONLY, 0);
    if (s.fd < 0 && (flags & (kCreate | kOpenOrCreate))) {
        // Read-write even for a read-only view: sizing the new object needs write access. Only the
        // creating user may open it, as with a section under the default security of Windows.
        s.fd = shm_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL, S_IRUSR | S_IWUSR);
        if (s.fd >= 0) {
            s.created = true;
        } else if (errno == EEXIST) {
            s.fd = shm_open(name.c_str(), writable ? O_RDWR : O_RDONLY, 0);
        }
    }
    // Every process that has the object open holds a shared lock on it, so that the last one to close
    // it can tell and remove the name, as Windows removes a section with its last handle. An object
    // left behind by a process that died is adopted this way and removed at the next close.
    if (s.fd < 0 || flock(s.fd, LOCK_SH) != 0) {
        Close();
        return false;
    }
    // A section someone else made under this name is not ours to read, write or remove: anyone
    // could have planted it to feed or watch what we put there.
    struct stat info {};
    if (fstat(s.fd, &info) != 0 || info.st_uid != geteuid()) {
        close(s.fd);
        s = Impl();
        return false;
    }
    // A view past the end of the object would fault on access; a new object is sized, an existing
    // one must already be large enough (as Windows requires of an existing section).
    if (static_cast<uint64_t>(info.st_size) < size &&
        (!s.created || ftruncate(s.fd, static_cast<off_t>(size)) != 0)) {
        Close();
        return false;
    }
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
