; The Zestrel installer for 64-bit Windows: a per-user install (no administrator rights) under
; %LOCALAPPDATA%\Programs\Zestrel, a Start-menu shortcut, an optional start at sign-in, and an
; uninstaller that removes all of it. Built by the Windows build (packaging/windows/CMakeLists.txt):
;
;   makensis -DVERSION=0.2.0 -DEXE=zestrel.exe -DLOADER=WebView2Loader.dll
;            -DLOADER_LICENSE=LICENSE.txt -DOUTFILE=zestrel-0.2.0-setup.exe [-DICON=zestrel.ico] zestrel.nsi
;
; Command line: /S installs silently; /AUTOSTART selects the start at sign-in (also in a silent
; install), /NOAUTOSTART clears it. Without either, an upgrade keeps the start at sign-in as it was.

Unicode true
Target amd64-unicode
ManifestDPIAware true
RequestExecutionLevel user
SetCompressor /SOLID lzma

!ifndef VERSION | EXE | LOADER | LOADER_LICENSE | OUTFILE
  !error "VERSION, EXE, LOADER, LOADER_LICENSE and OUTFILE must be defined (see the header)"
!endif

!define PRODUCT "Zestrel"
!define APP_ID "app.zestrel.desktop"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${APP_ID}"
!define RUN_KEY "Software\Microsoft\Windows\CurrentVersion\Run"
; The WebView2 runtime registers its version as "pv" under this client ID, per machine (32-bit view)
; or per user.
!define WEBVIEW2_CLIENT "Microsoft\EdgeUpdate\Clients\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}"
!define WEBVIEW2_DOWNLOAD "https://developer.microsoft.com/microsoft-edge/webview2/"
; The running program holds this mutex (its single-instance rule).
!define INSTANCE_MUTEX "Local\${APP_ID}.instance"
!define RUNNING_TEXT "Zestrel je spustený. Ukončite ho (ikona Zestrelu v oblasti oznámení → Ukončiť) a spustite $(^Name) znova."

Name "${PRODUCT}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\${PRODUCT}"
BrandingText "${PRODUCT} ${VERSION}"

VIProductVersion "${VERSION}.0"
VIFileVersion "${VERSION}.0"
VIAddVersionKey /LANG=0 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=0 "CompanyName" "zestrel"
VIAddVersionKey /LANG=0 "FileDescription" "${PRODUCT} – inštalátor"
VIAddVersionKey /LANG=0 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "LegalCopyright" "© zestrel"

!include "MUI2.nsh"
!include "FileFunc.nsh"
!include "LogicLib.nsh"
!include "Sections.nsh"

!ifdef ICON
  !define MUI_ICON "${ICON}"
  !define MUI_UNICON "${ICON}"
!endif
!define MUI_ABORTWARNING
!define MUI_COMPONENTSPAGE_NODESC
!define MUI_FINISHPAGE_RUN "$INSTDIR\zestrel.exe"
!define MUI_FINISHPAGE_RUN_TEXT "Spustiť Zestrel"

!insertmacro MUI_PAGE_COMPONENTS
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "Slovak"

;-- Files of a running Zestrel cannot be replaced or removed: say so and stop (exit code 2).
!macro RefuseWhileRunning
  System::Call 'kernel32::OpenMutexW(i 0x00100000, i 0, w "${INSTANCE_MUTEX}") p .r0'
  ${If} $0 P<> 0
    System::Call 'kernel32::CloseHandle(p r0)'
    MessageBox MB_OK|MB_ICONEXCLAMATION "${RUNNING_TEXT}" /SD IDOK
    SetErrorLevel 2
    Quit
  ${EndIf}
!macroend

Section "Zestrel" SecMain
  SectionIn RO
  SetShellVarContext current
  SetOutPath "$INSTDIR"
  File "/oname=zestrel.exe" "${EXE}"
  File "/oname=WebView2Loader.dll" "${LOADER}"
  File "/oname=WebView2Loader-LICENSE.txt" "${LOADER_LICENSE}"
  WriteUninstaller "$INSTDIR\uninstall.exe"

  CreateShortcut "$SMPROGRAMS\${PRODUCT}.lnk" "$INSTDIR\zestrel.exe" "" "$INSTDIR\zestrel.exe" 0

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "zestrel"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\zestrel.exe"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" $0
SectionEnd

Section /o "Spúšťať Zestrel po prihlásení do Windows" SecAutostart
SectionEnd

; After the choices: a reinstall whose start at sign-in was unticked takes back an earlier one.
Section "-RunAtSignIn"
  ${If} ${SectionIsSelected} ${SecAutostart}
    WriteRegStr HKCU "${RUN_KEY}" "${PRODUCT}" '"$INSTDIR\zestrel.exe"'
  ${Else}
    DeleteRegValue HKCU "${RUN_KEY}" "${PRODUCT}"
  ${EndIf}
SectionEnd

Function .onInit
  ; An upgrade starts from what the installed copy has: its start at sign-in stays ticked.
  ClearErrors
  ReadRegStr $1 HKCU "${RUN_KEY}" "${PRODUCT}"
  ${IfNot} ${Errors}
    !insertmacro SelectSection ${SecAutostart}
  ${EndIf}
  ${GetParameters} $0
  ClearErrors
  ${GetOptions} $0 "/AUTOSTART" $1
  ${IfNot} ${Errors}
    !insertmacro SelectSection ${SecAutostart}
  ${EndIf}
  ClearErrors
  ${GetOptions} $0 "/NOAUTOSTART" $1
  ${IfNot} ${Errors}
    !insertmacro UnselectSection ${SecAutostart}
  ${EndIf}
  !insertmacro RefuseWhileRunning
  Call CheckWebView2Runtime
FunctionEnd

; The program cannot show its windows without the WebView2 runtime: say so before installing, and
; offer its download page. The install goes on either way (the runtime can come later).
Function CheckWebView2Runtime
  SetRegView 64
  ReadRegStr $0 HKLM "SOFTWARE\WOW6432Node\${WEBVIEW2_CLIENT}" "pv"
  ${If} $0 == ""
  ${OrIf} $0 == "0.0.0.0"
    ReadRegStr $0 HKCU "Software\${WEBVIEW2_CLIENT}" "pv"
  ${EndIf}
  ${If} $0 == ""
  ${OrIf} $0 == "0.0.0.0"
    MessageBox MB_YESNO|MB_ICONEXCLAMATION "Zestrel potrebuje Microsoft Edge WebView2 Runtime, ktorý na tomto počítači nie je nainštalovaný.$\r$\n$\r$\nBez neho sa Zestrel nespustí. Nainštalujte ho zo stránky Microsoftu (Evergreen Bootstrapper):$\r$\n${WEBVIEW2_DOWNLOAD}$\r$\n$\r$\nOtvoriť túto stránku teraz? Inštalácia Zestrelu bude pokračovať." /SD IDNO IDNO done
    ExecShell "open" "${WEBVIEW2_DOWNLOAD}"
    done:
  ${EndIf}
FunctionEnd

Function un.onInit
  !insertmacro RefuseWhileRunning
FunctionEnd

Section "Uninstall"
  SetShellVarContext current
  Delete "$SMPROGRAMS\${PRODUCT}.lnk"
  DeleteRegValue HKCU "${RUN_KEY}" "${PRODUCT}"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
  Delete "$INSTDIR\zestrel.exe"
  Delete "$INSTDIR\WebView2Loader.dll"
  Delete "$INSTDIR\WebView2Loader-LICENSE.txt"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  ; What Zestrel kept for this user: WebView2's profile with the page's two switches.
  RMDir /r "$LOCALAPPDATA\${APP_ID}"
SectionEnd
