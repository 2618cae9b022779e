; The installer of Virelo for Windows, built by package.sh:
;
;   makensis /DVERSION=x.y.z /DSTAGE=<staged folder> /DOUTFILE=<installer.exe>
;            [/DICON=<virelo.ico>] [/DSIGN=<command signing a file>] installer.nsi
;
; It installs the program for the current user, without administrator rights,
; in %LOCALAPPDATA%\Programs\Virelo, with a Start-menu shortcut and an entry in
; "Applications" (HKCU only). /S installs silently; an update installs over the
; installed copy. The learner's data (%APPDATA%\Virelo, %LOCALAPPDATA%\Virelo\logs)
; is never touched, neither by an update nor by the uninstaller. A Windows
; the program cannot run on is refused first (windows_version.nsh).

Target amd64-unicode
ManifestDPIAware true
SetCompressor /SOLID lzma

!ifndef VERSION | STAGE | OUTFILE
  !error "installer.nsi : définir VERSION, STAGE et OUTFILE (makensis /DVERSION=… /DSTAGE=… /DOUTFILE=…)"
!endif

!define UNINST_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Virelo"

; The uninstaller the installer writes is signed too, before it is stored.
!ifdef SIGN
  !uninstfinalize '${SIGN} "%1"' = 0
!endif

!include MUI2.nsh
!include FileFunc.nsh
!include "${__FILEDIR__}/windows_version.nsh"

Name "Virelo"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\Virelo"
InstallDirRegKey HKCU "${UNINST_KEY}" "InstallLocation"
RequestExecutionLevel user
BrandingText "Virelo ${VERSION}"

!ifdef ICON
  !define MUI_ICON "${ICON}"
  !define MUI_UNICON "${ICON}"
!endif
!define MUI_ABORTWARNING
!define MUI_FINISHPAGE_RUN "$INSTDIR\virelo.exe"

!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "French"

VIProductVersion "${VERSION}.0"
VIFileVersion "${VERSION}.0"
VIAddVersionKey /LANG=${LANG_FRENCH} "ProductName" "Virelo"
VIAddVersionKey /LANG=${LANG_FRENCH} "CompanyName" "Virelo"
VIAddVersionKey /LANG=${LANG_FRENCH} "FileDescription" "Installation de Virelo"
VIAddVersionKey /LANG=${LANG_FRENCH} "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=${LANG_FRENCH} "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=${LANG_FRENCH} "OriginalFilename" "virelo-setup-${VERSION}.exe"
VIAddVersionKey /LANG=${LANG_FRENCH} "LegalCopyright" "© Virelo"

; Before any page and any file: nothing is installed on a Windows too old,
; or 32-bit (a 64-bit installer cannot even start there: Windows says so).
Function .onInit
  !insertmacro VireloRefuseUnsupportedWindows
FunctionEnd

; The folders of Qt's plugins and of the fonts, as package.sh stages them: an
; update replaces them whole, so that no plugin of an older version is left.
!macro RemoveProgramFolders
  RMDir /r "$INSTDIR\platforms"
  RMDir /r "$INSTDIR\styles"
  RMDir /r "$INSTDIR\imageformats"
  RMDir /r "$INSTDIR\tls"
  RMDir /r "$INSTDIR\networkinformation"
  RMDir /r "$INSTDIR\fonts"
!macroend

; A running Virelo keeps its files locked. The program starts its update and
; quits, so wait for it a few seconds; then ask, or with /S give up, leaving
; the installed copy whole.
Function WaitForProgram
  StrCpy $1 0
  try:
    IfFileExists "$INSTDIR\virelo.exe" 0 free
    ClearErrors
    FileOpen $0 "$INSTDIR\virelo.exe" a
    IfErrors locked
    FileClose $0
    Goto free
  locked:
    IntOp $1 $1 + 1
    IntCmp $1 20 0 wait 0
    MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION \
      "Virelo est ouvert. Fermez Virelo, puis cliquez sur Réessayer." /SD IDCANCEL IDRETRY try
    SetErrorLevel 2
    Abort "Virelo est ouvert : la mise à jour n'a pas été installée."
  wait:
    Sleep 500
    Goto try
  free:
FunctionEnd

Section "Virelo"
  SectionIn RO
  SetOutPath "$INSTDIR"
  SetOverwrite on
  Call WaitForProgram
  !insertmacro RemoveProgramFolders
  ClearErrors
  File /r "${STAGE}/*"
  IfErrors 0 +3
    SetErrorLevel 2
    Abort "Des fichiers de Virelo n'ont pas pu être remplacés."
  WriteUninstaller "$INSTDIR\uninstall.exe"

  CreateShortCut "$SMPROGRAMS\Virelo.lnk" "$INSTDIR\virelo.exe"

  WriteRegStr HKCU "${UNINST_KEY}" "DisplayName" "Virelo"
  WriteRegStr HKCU "${UNINST_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINST_KEY}" "Publisher" "Virelo"
  WriteRegStr HKCU "${UNINST_KEY}" "DisplayIcon" "$INSTDIR\virelo.exe,0"
  WriteRegStr HKCU "${UNINST_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINST_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINST_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINST_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINST_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD HKCU "${UNINST_KEY}" "EstimatedSize" $0
SectionEnd

Section "Uninstall"
  Delete "$SMPROGRAMS\Virelo.lnk"
  !insertmacro RemoveProgramFolders
  Delete "$INSTDIR\virelo.exe"
  Delete "$INSTDIR\*.dll"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  DeleteRegKey HKCU "${UNINST_KEY}"
SectionEnd
