; Per-user installer of Tolvara Dictionary for 64-bit Windows: no administrator rights, nothing
; under HKLM. makensis -DVERSION=<product version> -DSTAGE=<install tree> -DOUTFILE=<setup.exe>

!ifndef VERSION | STAGE | OUTFILE
  !error "VERSION, STAGE and OUTFILE must be defined"
!endif

Unicode true
Target amd64-unicode
ManifestDPIAware true
RequestExecutionLevel user
SetCompressor /SOLID lzma

!define PRODUCT "Tolvara Dictionary"
!define APP_ID "com.tvrlab.dictionary"
!define PUBLISHER "tvrlab"
!define PROGRAM "tolvara-dictionary.exe"
!define UNINST_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${APP_ID}"
; Microsoft's registration of the Evergreen WebView2 Runtime.
!define WEBVIEW2_CLIENT "Microsoft\EdgeUpdate\Clients\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}"
; The page the program's own missing-runtime dialog links to.
!define WEBVIEW2_DOWNLOAD "https://developer.microsoft.com/en-us/microsoft-edge/webview2/#download-section"
; Exit code of a silent run that found the program running and changed nothing.
!define EXIT_PROGRAM_RUNNING 3

Name "${PRODUCT}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\${PRODUCT}"
InstallDirRegKey HKCU "${UNINST_KEY}" "InstallLocation"
BrandingText "${PRODUCT} ${VERSION}"

VIProductVersion "${VERSION}.0"
VIFileVersion "${VERSION}.0"
VIAddVersionKey /LANG=0 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=0 "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=0 "FileDescription" "${PRODUCT} Setup"
VIAddVersionKey /LANG=0 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "LegalCopyright" "Copyright (c) tvrlab, MIT licence"

!include "MUI2.nsh"
!include "LogicLib.nsh"
!include "FileFunc.nsh"
!include "Sections.nsh"

!define MUI_ABORTWARNING
!define MUI_FINISHPAGE_RUN "$INSTDIR\${PROGRAM}"
!define MUI_FINISHPAGE_RUN_TEXT "Start ${PRODUCT}"
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH

!define MUI_COMPONENTSPAGE_TEXT_TOP "The program, its Start-menu shortcut and its entry in the list of programs are removed. Your theme choice and the web engine's data stay unless you tick the box."
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_COMPONENTS
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

; $R0 becomes 1 when a process of the program's name is running, else 0.
!macro DEFINE_PROGRAM_RUNNING prefix
Function ${prefix}ProgramRunning
  Push $1
  Push $2
  Push $3
  Push $4
  StrCpy $R0 0
  System::Call 'kernel32::CreateToolhelp32Snapshot(i 2, i 0) p .r1'
  IntPtrCmp $1 -1 done
  ; PROCESSENTRY32W on x64: 568 bytes, the executable's name at byte 44.
  System::Alloc 568
  Pop $2
  System::Call '*$2(i 568)'
  System::Call 'kernel32::Process32FirstW(p r1, p r2) i .r3'
  ${DoWhile} $3 <> 0
    System::Call '*$2(&v44, &w260 .r4)'
    ${If} $4 == "${PROGRAM}"
      StrCpy $R0 1
      ${Break}
    ${EndIf}
    System::Call 'kernel32::Process32NextW(p r1, p r2) i .r3'
  ${Loop}
  System::Free $2
  System::Call 'kernel32::CloseHandle(p r1)'
done:
  Pop $4
  Pop $3
  Pop $2
  Pop $1
FunctionEnd

; Before any file is replaced or removed: ask the user to close the program; a silent run ends
; with its own exit code instead, having changed nothing.
Function ${prefix}CloseRunningProgram
retry:
  Call ${prefix}ProgramRunning
  ${If} $R0 == 1
    ${If} ${Silent}
      SetErrorLevel ${EXIT_PROGRAM_RUNNING}
      Quit
    ${EndIf}
    MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION "${PRODUCT} is running.$\r$\n$\r$\nClose it, then choose Retry." IDRETRY retry
    SetErrorLevel ${EXIT_PROGRAM_RUNNING}
    Quit
  ${EndIf}
FunctionEnd
!macroend
!insertmacro DEFINE_PROGRAM_RUNNING ""
!insertmacro DEFINE_PROGRAM_RUNNING "un."

; $R0 becomes 1 when no WebView2 Runtime is registered: "pv" empty or "0.0.0.0", machine-wide
; (the 32-bit registration in the 64-bit view), then for this user.
Function WebView2Missing
  Push $0
  SetRegView 64
  ReadRegStr $0 HKLM "SOFTWARE\WOW6432Node\${WEBVIEW2_CLIENT}" "pv"
  ${If} $0 == ""
  ${OrIf} $0 == "0.0.0.0"
    ReadRegStr $0 HKCU "Software\${WEBVIEW2_CLIENT}" "pv"
  ${EndIf}
  StrCpy $R0 0
  ${If} $0 == ""
  ${OrIf} $0 == "0.0.0.0"
    StrCpy $R0 1
  ${EndIf}
  Pop $0
FunctionEnd

Function .onInit
  SetShellVarContext current
  SetRegView 64
  ; Told, never stopped: the program itself says the same when it starts without the runtime.
  ${IfNot} ${Silent}
    Call WebView2Missing
    ${If} $R0 == 1
      MessageBox MB_YESNO|MB_ICONINFORMATION "${PRODUCT} needs the Microsoft Edge WebView2 Runtime, which is not installed on this computer. Setup goes on either way.$\r$\n$\r$\nOpen Microsoft's download page now?" IDNO +2
      ExecShell "open" "${WEBVIEW2_DOWNLOAD}"
    ${EndIf}
  ${EndIf}
FunctionEnd

Section "${PRODUCT}" sec_program
  SectionIn RO
  Call CloseRunningProgram
  SetOutPath "$INSTDIR"
  File "${STAGE}\${PROGRAM}"
  File "${STAGE}\WebView2Loader.dll"
  File "${STAGE}\README.txt"
  File "${STAGE}\LICENSE.txt"
  File "${STAGE}\THIRD-PARTY-NOTICES.txt"
  WriteUninstaller "$INSTDIR\uninstall.exe"

  ; Started from the Start menu, the program runs in its own folder.
  CreateShortCut "$SMPROGRAMS\${PRODUCT}.lnk" "$INSTDIR\${PROGRAM}" "" "$INSTDIR\${PROGRAM}" 0

  WriteRegStr HKCU "${UNINST_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKCU "${UNINST_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINST_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKCU "${UNINST_KEY}" "DisplayIcon" "$INSTDIR\${PROGRAM}"
  WriteRegStr HKCU "${UNINST_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINST_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINST_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINST_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINST_KEY}" "NoRepair" 1
  ; In KiB, as the list of programs reads it: what is in the folder now.
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD HKCU "${UNINST_KEY}" "EstimatedSize" $0
SectionEnd

Section "un.${PRODUCT}" sec_un_program
  SectionIn RO
  Call un.CloseRunningProgram
  Delete "$INSTDIR\${PROGRAM}"
  Delete "$INSTDIR\WebView2Loader.dll"
  Delete "$INSTDIR\README.txt"
  Delete "$INSTDIR\LICENSE.txt"
  Delete "$INSTDIR\THIRD-PARTY-NOTICES.txt"
  Delete "$INSTDIR\uninstall.exe"
  ; Only when empty: the folder may hold what the user put there.
  RMDir "$INSTDIR"
  Delete "$SMPROGRAMS\${PRODUCT}.lnk"
  DeleteRegKey HKCU "${UNINST_KEY}"
SectionEnd

Section /o "un.Remove my settings" sec_un_settings
  RMDir /r "$LOCALAPPDATA\${APP_ID}"
SectionEnd

Function un.onInit
  SetShellVarContext current
  SetRegView 64
  ; Asked again before the files go: the program may be started while the pages show.
  Call un.CloseRunningProgram
  ${GetParameters} $0
  ClearErrors
  ${GetOptions} $0 "/PURGE" $1
  ${IfNot} ${Errors}
    !insertmacro SelectSection ${sec_un_settings}
  ${EndIf}
FunctionEnd
