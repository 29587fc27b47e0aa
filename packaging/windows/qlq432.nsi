; The Windows installer of the Quillon Q4 pass-thru driver. Built on Linux by the win32 build's
; "installer" target:
;   makensis -DVERSION=1.0.0.6594 -DBIN32=<win32 bin> -DSHIPPED=<stripped binaries> -DREADME=<README.txt>
;            -DOUTFILE=<installer.exe> qlq432.nsi
; SHIPPED holds the stripped copies of qlq432.dll, qlq464.dll, j2534.exe, qlqtrace.exe and qlqconfig.exe.
; Installs the 32-bit library (and the 64-bit one on 64-bit Windows), the tools, the WinUSB INF and a
; README, and registers the device for J2534 04.04 applications in both registry views, with the
; configuration application as their ConfigApplication and on the Start menu.
; "/S" installs and uninstalls silently; "/D=DIR" (last on the command line) chooses the folder.
Unicode true
SetCompressor /SOLID lzma
RequestExecutionLevel admin

!include LogicLib.nsh
!include x64.nsh
!include WinVer.nsh

!define COMPANY "Orvane"
!define PRODUCT "Quillon Q4"
!define DRIVER_KEY "SOFTWARE\PassThruSupport.04.04\Orvane Quillon Q4"
!define UNINSTALL_KEY "SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall\Orvane Quillon Q4"
!define CONFIG_APP "qlqconfig.exe"
!define SHORTCUT_FOLDER "$SMPROGRAMS\${PRODUCT}"
!define SHORTCUT "${SHORTCUT_FOLDER}\${PRODUCT} Configuration.lnk"
!define DRIVER_IDS '"USB\VID_3A5C&PID_0002&MI_01" "USB\VID_3A5C&PID_0004" "USB\VID_3A5C&PID_F001&MI_01" "USB\VID_3A5C&PID_F004"'

Name "${PRODUCT} J2534 driver"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES32\${COMPANY}\${PRODUCT}"
ShowInstDetails show
ShowUninstDetails show

VIProductVersion "${VERSION}"
VIAddVersionKey "ProductName" "${PRODUCT}"
VIAddVersionKey "CompanyName" "${COMPANY}"
VIAddVersionKey "FileDescription" "${PRODUCT} J2534 driver installer"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "LegalCopyright" "${COMPANY}"

Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

; The J2534 04.04 entry in the current registry view: what applications list and load.
!macro WriteDriverEntry LIBRARY
  WriteRegStr HKLM "${DRIVER_KEY}" "Name" "${PRODUCT}"
  WriteRegStr HKLM "${DRIVER_KEY}" "Vendor" "${COMPANY}"
  WriteRegStr HKLM "${DRIVER_KEY}" "FunctionLibrary" "$INSTDIR\${LIBRARY}"
  WriteRegStr HKLM "${DRIVER_KEY}" "ConfigApplication" "$INSTDIR\${CONFIG_APP}"
  WriteRegDWORD HKLM "${DRIVER_KEY}" "CAN" 1
  WriteRegDWORD HKLM "${DRIVER_KEY}" "ISO15765" 1
  WriteRegDWORD HKLM "${DRIVER_KEY}" "ISO9141" 1
  WriteRegDWORD HKLM "${DRIVER_KEY}" "ISO14230" 1
  WriteRegDWORD HKLM "${DRIVER_KEY}" "J1850VPW" 1
  WriteRegDWORD HKLM "${DRIVER_KEY}" "J1850PWM" 1
!macroend

; Vista and 7 do not bind WinUSB to the device by themselves: there the installer puts the INF into
; the driver store and the uninstaller takes it out again, through the helper of the system's
; bitness. Decided by major and minor version alone, the rule the library applies.
!macro RunDriverHelperOnVistaOr7 WHAT ARGUMENTS
  ${WinVerGetMajor} $1
  ${WinVerGetMinor} $2
  ${If} $1 == 6
  ${AndIf} $2 < 2
    InitPluginsDir
    ${If} ${RunningX64}
      File "/oname=$PLUGINSDIR\installdriver.exe" "${BIN32}\installdriver64.exe"
    ${Else}
      File "/oname=$PLUGINSDIR\installdriver.exe" "${BIN32}\installdriver32.exe"
    ${EndIf}
    ExecWait '"$PLUGINSDIR\installdriver.exe" ${ARGUMENTS}' $0
    DetailPrint "${WHAT}: exit code $0"
  ${EndIf}
!macroend

; Removes the entry and, when no other driver is left, the PassThruSupport.04.04 key itself.
!macro RemoveDriverEntry
  DeleteRegKey HKLM "${DRIVER_KEY}"
  DeleteRegKey /ifempty HKLM "SOFTWARE\PassThruSupport.04.04"
!macroend

Section "Install"
  SetOutPath "$INSTDIR"
  File "${SHIPPED}\qlq432.dll"
  File "${SHIPPED}\j2534.exe"
  File "${SHIPPED}\qlqtrace.exe"
  File "${SHIPPED}\${CONFIG_APP}"
  File "${BIN32}\winusbcompat.inf"
  File "/oname=README.txt" "${README}"
  ${If} ${RunningX64}
    File "${SHIPPED}\qlq464.dll"
  ${EndIf}
  WriteUninstaller "$INSTDIR\uninstall.exe"
  ; For every user of the machine, like the driver entry.
  SetShellVarContext all
  CreateDirectory "${SHORTCUT_FOLDER}"
  CreateShortCut "${SHORTCUT}" "$INSTDIR\${CONFIG_APP}" "" "" 0 SW_SHOWNORMAL "" "Check and set up the ${PRODUCT}"

  SetRegView 32
  !insertmacro WriteDriverEntry "qlq432.dll"
  ${If} ${RunningX64}
    SetRegView 64
    !insertmacro WriteDriverEntry "qlq464.dll"
  ${EndIf}

  SetRegView 32
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT} J2534 driver"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "${COMPANY}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1

  ; The installer runs elevated, so it stores the INF now instead of leaving it to the library's
  ; first search.
  !insertmacro RunDriverHelperOnVistaOr7 "WinUSB driver installation" '"$INSTDIR\winusbcompat.inf" ${DRIVER_IDS}'
SectionEnd

Section "Uninstall"
  ; Before the INF goes: the helper finds the store's copy by the INF's contents.
  !insertmacro RunDriverHelperOnVistaOr7 "WinUSB driver removal" '/remove "$INSTDIR\winusbcompat.inf"'
  Delete "$INSTDIR\qlq432.dll"
  Delete "$INSTDIR\qlq464.dll"
  Delete "$INSTDIR\j2534.exe"
  Delete "$INSTDIR\qlqtrace.exe"
  Delete "$INSTDIR\${CONFIG_APP}"
  Delete "$INSTDIR\winusbcompat.inf"
  Delete "$INSTDIR\README.txt"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  RMDir "$INSTDIR\.."
  SetShellVarContext all
  Delete "${SHORTCUT}"
  RMDir "${SHORTCUT_FOLDER}"

  SetRegView 32
  !insertmacro RemoveDriverEntry
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
  ${If} ${RunningX64}
    SetRegView 64
    !insertmacro RemoveDriverEntry
  ${EndIf}
SectionEnd
