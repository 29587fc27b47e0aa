/* installdriver: puts a driver INF into the driver store and installs it on the present devices
 * with the given hardware IDs. The library starts it elevated (its manifest requires administrator
 * rights) on the Windows versions that need it:
 *
 *     installdriver32.exe "C:\...\winusbcompat.inf" "USB\VID_3A5C&PID_0004" ...
 *
 * The uninstaller takes the INF out of the store again:
 *
 *     installdriver32.exe /remove "C:\...\winusbcompat.inf"
 *
 * which exits 0 when the store no longer holds it (also when it never did).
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

#ifndef SUOI_FORCEDELETE
#define SUOI_FORCEDELETE 0x00000001
#endif

/* The INF's full path in `inf` (MAX_PATH characters); 0 or the error. */
static DWORD ExistingInf(const wchar_t* given, wchar_t* inf) {
    const DWORD length = GetFullPathNameW(given, MAX_PATH, inf, NULL);
    if (length == 0 || length >= MAX_PATH)
        return ERROR_INVALID_PARAMETER;
    if (GetFileAttributesW(inf) == INVALID_FILE_ATTRIBUTES)
        return GetLastError();
    return ERROR_SUCCESS;
}

/* The store's copy of the INF is found by its contents, as the store names it (oemN.inf): asking
 * to copy it only where it is already there gives that name without adding a copy. The product is
 * being removed, so the package goes even while a device still uses it; the device keeps the
 * system's WinUSB driver it is bound to. */
static DWORD RemoveFromStore(const wchar_t* inf) {
    wchar_t stored[MAX_PATH];
    wchar_t* name = NULL;
    if (!SetupCopyOEMInfW(inf, NULL, SPOST_NONE, SP_COPY_REPLACEONLY, stored, MAX_PATH, NULL, &name)) {
        const DWORD error = GetLastError();
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? ERROR_SUCCESS : error;
    }
    if (!name || !SetupUninstallOEMInfW(name, SUOI_FORCEDELETE, NULL))
        return GetLastError();
    return ERROR_SUCCESS;
}

int wmain(int argc, wchar_t** argv) {
    wchar_t inf[MAX_PATH];
    DWORD error;
    if (argc == 3 && lstrcmpiW(argv[1], L"/remove") == 0) {
        error = ExistingInf(argv[2], inf);
        return error ? error : RemoveFromStore(inf);
    }
    if (argc < 3)
        return ERROR_INVALID_PARAMETER;
    error = ExistingInf(argv[1], inf);
    if (error)
        return error;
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
