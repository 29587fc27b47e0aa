/* installdriver: puts a driver INF into the driver store and installs it on the present devices
 * with the given hardware IDs. The library starts it elevated (its manifest requires administrator
 * rights) on the Windows versions that need it:
 *
 *     installdriver32.exe "C:\...\winusbcompat.inf" "USB\VID_3A5C&PID_0004" ...
 *
 * Exit code: 0 when the INF is in the store and at least one present device now uses it;
 * 259 (ERROR_NO_MORE_ITEMS) when the present devices already had a driver as good;
 * 0xE000020B (ERROR_NO_SUCH_DEVINST) when none of the devices is plugged in (Windows installs the
 * driver from the store when one is); any other value is the Windows error of the step that failed
 * (87, ERROR_INVALID_PARAMETER, for a call without an INF or without a hardware ID). */
/* The SetupAPI headers need the Windows types first. */
/* clang-format off */
#include <windows.h>
#include <newdev.h>
#include <setupapi.h>
/* clang-format on */

#ifndef ERROR_NO_SUCH_DEVINST
#define ERROR_NO_SUCH_DEVINST 0xE000020B
#endif

int wmain(int argc, wchar_t** argv) {
    if (argc < 3)
        return ERROR_INVALID_PARAMETER;
    wchar_t inf[MAX_PATH];
    const DWORD length = GetFullPathNameW(argv[1], MAX_PATH, inf, NULL);
    if (length == 0 || length >= MAX_PATH)
        return ERROR_INVALID_PARAMETER;
    if (GetFileAttributesW(inf) == INVALID_FILE_ATTRIBUTES)
        return GetLastError();
    if (!SetupCopyOEMInfW(inf, NULL, SPOST_PATH, 0, NULL, 0, NULL, NULL))
        return GetLastError();

    DWORD outcome = ERROR_NO_SUCH_DEVINST;
    for (int i = 2; i < argc; ++i) {
        BOOL reboot = FALSE;
        /* No INSTALLFLAG_FORCE: a device that has an equal or better driver keeps it. */
        if (UpdateDriverForPlugAndPlayDevicesW(NULL, argv[i], inf, 0, &reboot)) {
            outcome = ERROR_SUCCESS;
            continue;
        }
        const DWORD error = GetLastError();
        if (error == ERROR_NO_MORE_ITEMS) {
            if (outcome == ERROR_NO_SUCH_DEVINST)
                outcome = ERROR_NO_MORE_ITEMS;
        } else if (error != ERROR_NO_SUCH_DEVINST) {
            return error;
        }
    }
    return outcome;
}
