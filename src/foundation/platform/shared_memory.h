#pragma once
// A named shared-memory section that other processes on the machine can open by name.
//
// Names: on Windows any text (the kernel object namespace). On POSIX the name must begin with '/',
// contain no other '/' and be at most 255 bytes long (shm_open's portable form); any other name
// fails to open. Mapping a product name such as "Orvane-J2534: com://COM3" onto such a name is the
// caller's job.
//
// Lifetime: the section disappears when the last process that has it open closes it (on POSIX each
// opener holds a shared lock on the object and the last one unlinks the name), so a section left by
// a process that died is removed by the next process that opens and closes it.
//
// An object is used by one thread at a time. Nothing blocks beyond the system calls.
#include <cstdint>
#include <memory>
#include <string>

namespace qlq {

class PSharedMemoryInterface {
  public:
    static constexpr uint32_t kCreate = 0x01;        // create the section when it cannot be opened
    static constexpr uint32_t kOpenExisting = 0x02;  // open an existing section
    static constexpr uint32_t kOpenOrCreate = 0x04;  // both
    static constexpr uint32_t kReadWrite = 0x08;     // read-write view; without it, read-only

    PSharedMemoryInterface();
    ~PSharedMemoryInterface();  // closes
    PSharedMemoryInterface(const PSharedMemoryInterface&) = delete;
    PSharedMemoryInterface& operator=(const PSharedMemoryInterface&) = delete;

    // Closes whatever was open, then opens an existing section (flags kOpenExisting/kOpenOrCreate)
    // or, when none was opened, creates one of `size` bytes (kCreate/kOpenOrCreate); an existing
    // section is used as it is, also with kCreate alone. Maps `size` bytes with the access of
    // kReadWrite. A newly created section reads as zeros. Any failure closes what was obtained and
    // returns false, as does an existing section smaller than `size`. On POSIX a section that
    // another user owns or may open is refused before anything waits on it.
    bool Open(const std::string& name, uint32_t size, uint32_t flags);
    // Unmaps the view and closes the section; closing a closed object does nothing.
    void Close();
    // Start of the mapped view; null when closed.
    uint8_t* View() const;
    // Bytes mapped; 0 when closed.
    uint32_t Size() const;
    bool IsOpen() const { return View() != nullptr; }

    struct Impl;  // the platform's handles

  private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace qlq
