/*
 * A J2534 application built against the installed library, the way a third party builds one: the
 * public header and -lqlq432 only (or, with QLQ_J2534_INT32 defined, -lqlq432u32). Opens PORT (no
 * argument: the default device), reads the versions and closes the device. Exit status 0 on
 * success, 1 on a failed call.
 */
#include <stdio.h>

#include <qlq432/j2534.h>

static int Failed(const char* call, QLQ_LONG status) {
    char text[80] = {0};
    PassThruGetLastError(text);
    fprintf(stderr, "%s returned %ld: %s\n", call, (long)status, text);
    return 1;
}

int main(int argc, char** argv) {
    QLQ_ULONG device = 0;
    char firmware[80], dll[80], api[80];
    QLQ_LONG status = PassThruOpen(argc > 1 ? argv[1] : NULL, &device);
    if (status != STATUS_NOERROR)
        return Failed("PassThruOpen", status);
    status = PassThruReadVersion(device, firmware, dll, api);
    if (status != STATUS_NOERROR)
        return Failed("PassThruReadVersion", status);
    printf("firmware %s, library %s, API %s\n", firmware, dll, api);
    status = PassThruClose(device);
    if (status != STATUS_NOERROR)
        return Failed("PassThruClose", status);
    return 0;
}
