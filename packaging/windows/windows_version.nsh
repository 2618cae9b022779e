; Which Windows can run Virelo, decided in one place: installer.nsi asks it
; about the Windows it runs on, and tests/installer_windows_version.sh asks it
; about a table of versions, through a test installer that includes this file.
;
; Qt 6 runs on 64-bit Windows 10 version 1809 (build 17763) and later,
; Windows 11 included (10.0, build 22000 and later).

!include LogicLib.nsh
!include WinVer.nsh
!include x64.nsh

!define VIRELO_MIN_WINDOWS_BUILD 17763

; In: $R0 major version, $R1 minor version, $R2 build number, $R3 1 on a
; 64-bit Windows, 0 otherwise. Out: $R4 = 1 when Virelo can run there, else 0.
Function VireloWindowsSupported
  StrCpy $R4 0
  ${If} $R3 = 1
    ${If} $R0 > 10
      StrCpy $R4 1
    ${ElseIf} $R0 = 10
      ${If} $R1 > 0
        StrCpy $R4 1
      ${ElseIf} $R2 >= ${VIRELO_MIN_WINDOWS_BUILD}
        StrCpy $R4 1
      ${EndIf}
    ${EndIf}
  ${EndIf}
FunctionEnd

; The Windows this installer runs on, in the registers the decision reads.
; The version comes from the process's own record (as Windows reports it to
; a program that declares itself ready for Windows 10), not from the registry.
Function VireloThisWindows
  ${WinVerGetMajor} $R0
  ${WinVerGetMinor} $R1
  ${WinVerGetBuild} $R2
  !if ${NSIS_PTR_SIZE} > 4
    StrCpy $R3 1 ; a 64-bit installer starts on a 64-bit Windows only
  !else
    StrCpy $R3 0
    ${If} ${RunningX64}
      StrCpy $R3 1
    ${EndIf}
  !endif
FunctionEnd

; Refuses, before anything is installed, a Windows Virelo cannot run on: a
; message in French (none with /S), then the installer ends with exit code 3.
!macro VireloRefuseUnsupportedWindows
  Call VireloThisWindows
  Call VireloWindowsSupported
  ${If} $R4 <> 1
    ${If} $R3 = 1
      StrCpy $R5 "64 bits"
    ${Else}
      StrCpy $R5 "32 bits"
    ${EndIf}
    MessageBox MB_OK|MB_ICONSTOP \
      "Virelo ne peut pas être installé sur cet ordinateur.$\r$\n$\r$\nIl faut Windows 10 64 bits, version 1809 ou plus récente, ou Windows 11. Cet ordinateur a Windows $R0.$R1 (build $R2, $R5).$\r$\n$\r$\nRien n'a été installé." \
      /SD IDOK
    SetErrorLevel 3
    Quit
  ${EndIf}
!macroend
