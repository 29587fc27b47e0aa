#include "dataport/open_failure.h"

#include <algorithm>
#include <cstring>

#include "foundation/platform/thread_slot.h"

namespace qlq {
namespace {

// Per thread, so that threads opening ports at once each keep their own cause: a buffer of the
// thread's, made at its first cause and given back at its next open. A cause longer than it is cut;
// it is meant to be a phrase, the data port log has the whole story.
constexpr size_t kCauseCapacity = 160;
platform::ThreadSlot g_cause;
// Per thread as well: 1 once an open of this thread could not start a thread.
platform::ThreadSlot g_threadStartFailed;

char* Cause() {
    return reinterpret_cast<char*>(g_cause.Get());
}

}  // namespace

void ClearDataPortOpenFailure() {
    delete[] Cause();
    g_cause.Set(0);
}

void RecordDataPortOpenFailure(const std::string& cause) {
    char* text = Cause();
    if (text == nullptr) {
        text = new char[kCauseCapacity];
        g_cause.Set(reinterpret_cast<uintptr_t>(text));
    } else if (text[0] != '\0') {
        return;
    }
    const size_t length = std::min(cause.size(), kCauseCapacity - 1);
    std::memcpy(text, cause.data(), length);
    text[length] = '\0';
}

std::string DataPortOpenFailure() {
    const char* text = Cause();
    return text ? text : "";
}

void RecordThreadStartFailure() {
    g_threadStartFailed.Set(1);
    RecordDataPortOpenFailure("no thread could be started");
}

bool ThreadStartFailed() {
    return g_threadStartFailed.Get() != 0;
}

void ClearThreadStartFailure() {
    g_threadStartFailed.Set(0);
}

std::string WithOpenFailureCause(const std::string& failure, const std::string& cause, size_t limit) {
    if (cause.empty() || failure.empty() || failure.back() != '.')
        return failure;
    std::string text = failure.substr(0, failure.size() - 1) + ": " + cause + ".";
    return text.size() <= limit ? text : failure;
}

}  // namespace qlq
