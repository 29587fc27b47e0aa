#pragma once
// Narrows the application's QLQ_ULONG arguments to the library's 32-bit values. The first one
// that does not fit is refused the way the call refuses an invalid value of that argument: with the
// status given for it, the wrapper's ERROR line and a last-error text "Invalid <name>!".
#include <cstdint>
#include <string>

#include "api/app_records.h"
#include "api/front_end_instance.h"

namespace qlq {
inline namespace QLQ_APPLICATION_WIDTH {

class ArgumentCheck {
  public:
    explicit ArgumentCheck(const char* wrapper) : wrapper_(wrapper) {}

    // The value as 32 bits; remembers the first argument that does not fit. `name` is the argument's
    // name, `what` the thing named in the last-error text (defaults to the name).
    uint32_t Take(QLQ_ULONG value, const char* name, uint32_t status, const char* what = nullptr) {
        if (!FitsIn32(value))
            Fail(name, what ? what : name, status, static_cast<uint64_t>(value));
        return static_cast<uint32_t>(value);
    }
    // A record that did not convert (a message or IOCTL record field above 32 bits).
    void RecordRefused(const char* name, uint32_t status) {
        if (!failed_)
            Fail(name, name, status, 0, false);
    }

    bool Failed() const { return failed_; }
    // The wrapper whose arguments these are ("HBXJ2534_PassThruWriteMsgs").
    const char* Wrapper() const { return wrapper_; }
    // Answers the refusal: ERROR line, the front end's last error, the status.
    uint32_t Refuse(FrontEnd& frontEnd) const {
        return frontEnd.RefuseArgument(wrapper_, reason_.c_str(), text_.c_str(), status_);
    }

  private:
    void Fail(const char* name, const char* what, uint32_t status, uint64_t value, bool withValue = true) {
        if (failed_)
            return;
        failed_ = true;
        status_ = status;
        reason_ = withValue
                      ? Format("%s of 0x%llX is out of range!", name, static_cast<unsigned long long>(value))
                      : Format("%s has a field out of range!", name);
        text_ = Format("Invalid %s!", what);
    }

    const char* wrapper_;
    bool failed_ = false;
    uint32_t status_ = STATUS_NOERROR;
    std::string reason_;
    std::string text_;
};

}  // namespace QLQ_APPLICATION_WIDTH
}  // namespace qlq
