#pragma once
// Optional system libraries (libusb, hidapi, SetupAPI, WinUSB, HID) are loaded at run time, so the
// library loads on a machine without them and only the open that needs one fails.
#include <string>

namespace qlq {

class PSystemLibrary {
  public:
    PSystemLibrary() = default;
    ~PSystemLibrary() { Close(); }
    PSystemLibrary(const PSystemLibrary&) = delete;
    PSystemLibrary& operator=(const PSystemLibrary&) = delete;

    // Loads `name` (a versioned soname on Linux, a DLL name on Windows) through the system's
    // ordinary search. False when it cannot be loaded; LastError then says why.
    bool Open(const char* name);
    void Close();
    bool IsOpen() const { return handle_ != nullptr; }

    // The address of `symbol`, or null when the library lacks it.
    void* Find(const char* symbol) const;
    // Looks `symbol` up into a typed function pointer; false when it is missing.
    template <typename F>
    bool Find(const char* symbol, F* function) const {
        *function = reinterpret_cast<F>(Find(symbol));
        return *function != nullptr;
    }

    // The system's reason for the last failed Open (dlerror text, or the Win32 error number).
    const std::string& LastError() const { return lastError_; }
    // Win32: GetLastError of the failed load; 0 elsewhere.
    unsigned long LastErrorCode() const { return lastErrorCode_; }

  private:
    void* handle_ = nullptr;
    std::string lastError_;
    unsigned long lastErrorCode_ = 0;
};

}  // namespace qlq
