// The file layer's number for the calling thread's latest failure, kept once for both platforms'
// implementations of it.
#include "foundation/platform/file_system.h"

namespace qlq::platform {
namespace {

thread_local uint32_t lastFileError = 0;

}  // namespace

uint32_t LastFileError() {
    return lastFileError;
}

void KeepFileError(uint32_t code) {
    lastFileError = code;
}

}  // namespace qlq::platform
