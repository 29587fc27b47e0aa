#include "dataport/open_failure.h"

#include <algorithm>
#include <cstring>

namespace qlq {
namespace {

// Per thread, so that threads opening ports at once each keep their own cause. A plain buffer: a
// thread-local object with a destructor is not safe in a DLL that threads outlive. A cause longer
// than it is cut; it is meant to be a phrase, the data port log has the whole story.
constexpr size_t kCauseCapacity = 160;
thread_local char t_Cause[kCauseCapacity];
thread_local bool t_ThreadStartFailed = false;

}  // namespace

void ClearDataPortOpenFailure() {
    t_Cause[0] = '\0';
}

void RecordDataPortOpenFailure(const std::string& cause) {
    if (t_Cause[0] != '\0')
        return;
    const size_t length = std::min(cause.size(), kCauseCapacity - 1);
    std::memcpy(t_Cause, cause.data(), length);
    t_Cause[length] = '\0';
}

std::string DataPortOpenFailure() {
    return t_Cause;
}

void RecordThreadStartFailure() {
    t_ThreadStartFailed = true;
    RecordDataPortOpenFailure("no thread could be started");
}

bool ThreadStartFailed() {
    return t_ThreadStartFailed;
}

void ClearThreadStartFailure() {
    t_ThreadStartFailed = false;
}

std::string WithOpenFailureCause(const std::string& failure, const std::string& cause, size_t limit) {
    if (cause.empty() || failure.empty() || failure.back() != '.')
        return failure;
    std::string text = failure.substr(0, failure.size() - 1) + ": " + cause + ".";
    return text.size() <= limit ? text : failure;
}

}  // namespace qlq
