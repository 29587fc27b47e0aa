// Unloading the shared library (dlclose or process exit) closes every device still open.
#include "api/library/module_entry.h"

namespace {

__attribute__((destructor)) void UnloadQlq432() {
    qlq::CloseDevicesAtUnload();
}

}  // namespace
