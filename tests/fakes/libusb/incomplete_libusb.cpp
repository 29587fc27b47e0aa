// A test-only libusb-1.0 that lacks most entry points, as a broken or foreign build would: the
// library has to refuse it as a whole rather than call through a missing one.
#include <libusb-1.0/libusb.h>

extern "C" {

int libusb_init(libusb_context** context) {
    *context = nullptr;
    return LIBUSB_SUCCESS;
}

void libusb_exit(libusb_context*) {}

}  // extern "C"
