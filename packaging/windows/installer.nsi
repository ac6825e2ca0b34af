; The Windows installer: a per-user, right-to-left Hebrew setup that needs no administrator
; rights. It installs into the user's local programs folder, adds a Start-menu entry (and,
; when asked, a desktop shortcut) and registers itself in the list of installed programs.
; The uninstaller removes exactly that and leaves the settings folder (the saved games)
; and the files under Documents alone. A chosen folder that already holds something else
; than an earlier install gets the program's own subfolder, so neither the install nor the
; uninstaller ever touches a file that this setup did not put there.
;
; script/package builds it with makensis and these definitions:
;   VERSION   the program's version, three numbers ("1.0.0")
;   EXE       the release executable to install
;   ICON      the program's icon (.ico)
;   WIZARD    the picture of the welcome and finish pages (.bmp, 164 by 314)
;   SITE      the maker's site address (https, ending in "/")
;   OUTFILE   where to write the installer
;   SIGNER    optional: a command that signs the executable given as its one argument;
;             the uninstaller is signed with it before it is packed
;
; Command line (besides NSIS's own /S and /D=folder):
;   /WAIT=seconds  how long a silent run waits for the installed program to end before it
;                  gives up with exit code 2 and nothing changed (default 60).

Unicode true
Target amd64-unicode
RequestExecutionLevel user
ManifestDPIAware true
ManifestSupportedOS all
SetCompressor /SOLID lzma
; A file that cannot be written stops the setup; it is never skipped.
AllowSkipFiles off

!include MUI2.nsh
!include LogicLib.nsh
!include FileFunc.nsh

!define PRODUCT "קומברית"
!define PUBLISHER "תמרוגל"
!define PROGRAM "qelvorastimba.exe"
!define UNINSTALLER "uninstall.exe"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Qelvorastimba"
!define SHORTCUT "${PRODUCT}.lnk"

Name "${PRODUCT}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\${PRODUCT}"
; An earlier install's folder is used again.
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
BrandingText "${PUBLISHER}"
ShowInstDetails show
ShowUninstDetails show

!ifdef SIGNER
  !uninstfinalize '"${SIGNER}" "%1"' = 0
!endif

Var WaitLimit

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_WELCOMEFINISHPAGE_BITMAP "${WIZARD}"
!define MUI_UNWELCOMEFINISHPAGE_BITMAP "${WIZARD}"
!define MUI_ABORTWARNING

!define MUI_WELCOMEPAGE_TEXT "האשף יתקין את ${PRODUCT} ${VERSION} במחשב, למשתמש הנוכחי בלבד וללא צורך בהרשאות מנהל.$\r$\n$\r$\nבעזרת ${PRODUCT} בונים משחק קלפים קבוצתי של ניחוש מילים, משחקים בו על מסך אחד ומדפיסים ערכת קלפים.$\r$\n$\r$\nהמשחקים השמורים שלכם נשמרים גם בהתקנה מחדש.$\r$\n$\r$\nלחצו על הבא כדי להמשיך."
!insertmacro MUI_PAGE_WELCOME
!define MUI_PAGE_CUSTOMFUNCTION_LEAVE OwnFolder
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!define MUI_FINISHPAGE_RUN "$INSTDIR\${PROGRAM}"
!define MUI_FINISHPAGE_RUN_TEXT "הפעלת ${PRODUCT} עכשיו"
; The second check box of the finish page offers the desktop shortcut.
!define MUI_FINISHPAGE_SHOWREADME ""
!define MUI_FINISHPAGE_SHOWREADME_TEXT "יצירת קיצור דרך בשולחן העבודה"
!define MUI_FINISHPAGE_SHOWREADME_FUNCTION CreateDesktopShortcut
!insertmacro MUI_PAGE_FINISH

!define MUI_UNCONFIRMPAGE_TEXT_TOP "${PRODUCT} תוסר מהתיקייה שלהלן, יחד עם קיצורי הדרך שלה. המשחקים השמורים והקבצים שבתיקיית המסמכים יישארו במקומם."
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES

!insertmacro MUI_LANGUAGE "Hebrew"

VIProductVersion "${VERSION}.0"
VIFileVersion "${VERSION}.0"
VIAddVersionKey /LANG=${LANG_HEBREW} "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=${LANG_HEBREW} "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=${LANG_HEBREW} "FileDescription" "התקנת ${PRODUCT}"
VIAddVersionKey /LANG=${LANG_HEBREW} "FileVersion" "${VERSION}.0"
VIAddVersionKey /LANG=${LANG_HEBREW} "ProductVersion" "${VERSION}.0"
VIAddVersionKey /LANG=${LANG_HEBREW} "LegalCopyright" "© ${PUBLISHER}"

; The buttons of the question are the system's own (Retry / Cancel in the system's language),
; so the text describes the choice rather than quoting button names.
!define CLOSE_TEXT "סגרו את כל חלונות ${PRODUCT} ונסו שוב: התוכנה מסתיימת מעצמה עד דקה אחרי שהחלון האחרון נסגר, וההמשך יחכה לה.$\r$\n$\r$\nביטול עוצר כאן בלי לשנות דבר."
!define RUNNING_TEXT "${PRODUCT} פתוחה כרגע, ולכן אי אפשר להחליף את קבציה.$\r$\n$\r$\n${CLOSE_TEXT}"
!define UN_RUNNING_TEXT "${PRODUCT} פתוחה כרגע, ולכן אי אפשר להסיר אותה.$\r$\n$\r$\n${CLOSE_TEXT}"
!define WAITING_TEXT "ממתינים לסיום ${PRODUCT}…"
!define GAVE_UP_TEXT "${PRODUCT} עדיין פתוחה. דבר לא שונה."

; Sets $0 to 1 while the program in $INSTDIR runs: a running program's file cannot be
; opened for writing. Works by the file alone, never by process names.
!macro ProgramInUse un
  Function ${un}ProgramInUse
    StrCpy $0 0
    ${If} ${FileExists} "$INSTDIR\${PROGRAM}"
      ClearErrors
      FileOpen $1 "$INSTDIR\${PROGRAM}" a
      ${If} ${Errors}
        StrCpy $0 1
      ${Else}
        FileClose $1
      ${EndIf}
    ${EndIf}
  FunctionEnd
!macroend
!insertmacro ProgramInUse ""
!insertmacro ProgramInUse "un."

; Returns only once the program in $INSTDIR has ended. A person is asked to close its
; windows and may cancel; a silent run waits up to $WaitLimit seconds. Either way out
; leaves everything as it was: no file has been touched yet.
!macro WaitForProgram un text
  Function ${un}WaitForProgram
    Push $2
    StrCpy $2 0
    ${Do}
      Call ${un}ProgramInUse
      ${IfThen} $0 == 0 ${|} ${Break} ${|}
      ${If} ${Silent}
        ${If} $2 >= $WaitLimit
          SetErrorLevel 2
          Quit
        ${EndIf}
        Sleep 1000
        IntOp $2 $2 + 1
      ${ElseIf} $2 == 0
        MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION "${text}" /SD IDCANCEL IDRETRY +2
        Abort "${GAVE_UP_TEXT}"
        DetailPrint "${WAITING_TEXT}"
        StrCpy $2 1
      ${Else}
        ; After "retry": up to 70 seconds for the program to end by itself, then ask again.
        Sleep 1000
        IntOp $2 $2 + 1
        ${IfThen} $2 > 70 ${|} StrCpy $2 0 ${|}
      ${EndIf}
    ${Loop}
    Pop $2
  FunctionEnd
!macroend
!insertmacro WaitForProgram "" "${RUNNING_TEXT}"
!insertmacro WaitForProgram "un." "${UN_RUNNING_TEXT}"

!macro ReadWaitLimit
  ${GetParameters} $0
  ClearErrors
  ${GetOptions} $0 "/WAIT=" $1
  ${If} ${Errors}
  ${OrIfNot} $1 > 0
    StrCpy $1 60
  ${EndIf}
  IntOp $WaitLimit $1 + 0
!macroend

Function .onInit
  SetShellVarContext current
  !insertmacro ReadWaitLimit
FunctionEnd

Function un.onInit
  SetShellVarContext current
  !insertmacro ReadWaitLimit
FunctionEnd

; Sets $0 to 1 when the folder $INSTDIR holds nothing, and to 0 otherwise.
Function FolderIsEmpty
  Push $1
  Push $2
  StrCpy $0 1
  ClearErrors
  FindFirst $1 $2 "$INSTDIR\*.*"
  ${DoUntil} ${Errors}
    ${If} $2 != "."
    ${AndIf} $2 != ".."
      StrCpy $0 0
      ${Break}
    ${EndIf}
    FindNext $1 $2
  ${Loop}
  FindClose $1
  Pop $2
  Pop $1
FunctionEnd

; Sets $0 to 1 when $INSTDIR holds an earlier install of this program: its uninstaller is
; there and the uninstall entry names this folder as the install's (a file of the program's
; name alone, a portable copy, say, beside another program's uninstall.exe, is none).
Function IsEarlierInstall
  Push $1
  StrCpy $0 0
  ${If} ${FileExists} "$INSTDIR\${UNINSTALLER}"
    ClearErrors
    ReadRegStr $1 HKCU "${UNINSTALL_KEY}" "InstallLocation"
    ; The comparison takes no account of case, as the file system does not.
    ${IfNot} ${Errors}
    ${AndIf} $1 == $INSTDIR
      StrCpy $0 1
    ${EndIf}
  ${EndIf}
  Pop $1
FunctionEnd

; The program's files go only into a folder of their own: one that does not exist yet, an
; empty one, or one that holds an earlier install of this program. Any other folder, typed
; on the folder page or given with /D=, gets the program's own subfolder appended, so that
; nothing of another program's is ever renamed, replaced or deleted.
Function OwnFolder
  Push $0
  ${Do}
    ; Not an existing folder: the install creates it.
    ${IfNot} ${FileExists} "$INSTDIR\*.*"
      ${Break}
    ${EndIf}
    Call IsEarlierInstall
    ${IfThen} $0 == 1 ${|} ${Break} ${|}
    Call FolderIsEmpty
    ${IfThen} $0 == 1 ${|} ${Break} ${|}
    ; A drive's root ends in a backslash already.
    StrCpy $0 "$INSTDIR" "" -1
    ${If} $0 == "\"
      StrCpy $INSTDIR "$INSTDIR${PRODUCT}"
    ${Else}
      StrCpy $INSTDIR "$INSTDIR\${PRODUCT}"
    ${EndIf}
  ${Loop}
  Pop $0
FunctionEnd

!define SWAP_FAILED_TEXT "לא ניתן להחליף את קובצי התוכנה בתיקייה $INSTDIR. ההתקנה הקודמת נשארה כפי שהייתה."

; Puts the program and the uninstaller written as NAME.new in place of NAME. The old files
; are first renamed aside to NAME.old (Windows allows renaming a file in use), then the
; new ones are renamed in; when any step fails, the steps already done are undone and the
; setup stops, so the folder holds either the whole old install or the whole new one.
Function SwapInNewFiles
  Delete "$INSTDIR\${PROGRAM}.old"
  Delete "$INSTDIR\${UNINSTALLER}.old"
  StrCpy $3 0  ; steps done: 1 program aside, 2 uninstaller aside, 3 program in, 4 uninstaller in
  ClearErrors
  ${If} ${FileExists} "$INSTDIR\${PROGRAM}"
    Rename "$INSTDIR\${PROGRAM}" "$INSTDIR\${PROGRAM}.old"
  ${EndIf}
  ${IfNot} ${Errors}
    StrCpy $3 1
    ${If} ${FileExists} "$INSTDIR\${UNINSTALLER}"
      Rename "$INSTDIR\${UNINSTALLER}" "$INSTDIR\${UNINSTALLER}.old"
    ${EndIf}
  ${EndIf}
  ${IfNot} ${Errors}
    StrCpy $3 2
    Rename "$INSTDIR\${PROGRAM}.new" "$INSTDIR\${PROGRAM}"
  ${EndIf}
  ${IfNot} ${Errors}
    StrCpy $3 3
    Rename "$INSTDIR\${UNINSTALLER}.new" "$INSTDIR\${UNINSTALLER}"
  ${EndIf}
  ${IfNot} ${Errors}
    Delete "$INSTDIR\${PROGRAM}.old"
    Delete "$INSTDIR\${UNINSTALLER}.old"
    Return
  ${EndIf}
  ${If} $3 >= 3
    Rename "$INSTDIR\${PROGRAM}" "$INSTDIR\${PROGRAM}.new"
  ${EndIf}
  ${If} $3 >= 2
    ${If} ${FileExists} "$INSTDIR\${UNINSTALLER}.old"
      Rename "$INSTDIR\${UNINSTALLER}.old" "$INSTDIR\${UNINSTALLER}"
    ${EndIf}
  ${EndIf}
  ${If} $3 >= 1
    ${If} ${FileExists} "$INSTDIR\${PROGRAM}.old"
      Rename "$INSTDIR\${PROGRAM}.old" "$INSTDIR\${PROGRAM}"
    ${EndIf}
  ${EndIf}
  Delete "$INSTDIR\${PROGRAM}.new"
  Delete "$INSTDIR\${UNINSTALLER}.new"
  SetErrorLevel 2
  Abort "${SWAP_FAILED_TEXT}"
FunctionEnd

Section "Install"
  SetShellVarContext current
  ; A silent run never shows the folder page.
  Call OwnFolder
  Call WaitForProgram

  ; The new files are written beside the old ones, then swapped in by renames, so a
  ; failure at any point leaves either the old install or the new one, never a mix.
  CreateDirectory "$INSTDIR"
  SetOutPath "$INSTDIR"
  Delete "$INSTDIR\${PROGRAM}.new"
  Delete "$INSTDIR\${UNINSTALLER}.new"
  ClearErrors
  File "/oname=${PROGRAM}.new" "${EXE}"
  WriteUninstaller "$INSTDIR\${UNINSTALLER}.new"
  ${If} ${Errors}
    Delete "$INSTDIR\${PROGRAM}.new"
    Delete "$INSTDIR\${UNINSTALLER}.new"
    SetErrorLevel 2
    Abort "לא ניתן לכתוב לתיקייה $INSTDIR. דבר לא שונה."
  ${EndIf}
  Call SwapInNewFiles

  CreateShortcut "$SMPROGRAMS\${SHORTCUT}" "$INSTDIR\${PROGRAM}" "" "$INSTDIR\${PROGRAM}" 0
  ; A desktop shortcut that an earlier install made is kept up to date.
  ${If} ${FileExists} "$DESKTOP\${SHORTCUT}"
    Call CreateDesktopShortcut
  ${EndIf}

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\${PROGRAM},0"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\${UNINSTALLER}"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\${UNINSTALLER}" /S'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "URLInfoAbout" "${SITE}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "HelpLink" "${SITE}"
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" $0
SectionEnd

Function CreateDesktopShortcut
  SetShellVarContext current
  CreateShortcut "$DESKTOP\${SHORTCUT}" "$INSTDIR\${PROGRAM}" "" "$INSTDIR\${PROGRAM}" 0
FunctionEnd

; Sets $0 to the program that the shortcut $1 starts, or to "" when it cannot be read
; (IShellLinkW through its IPersistFile, as the shell reads a shortcut).
Function un.ShortcutTarget
  Push $2
  Push $3
  Push $4
  StrCpy $0 ""
  System::Call 'ole32::CoCreateInstance(g "{00021401-0000-0000-C000-000000000046}", p 0, i 1, \
      g "{000214F9-0000-0000-C000-000000000046}", *p .r2) i .r3'
  ${If} $3 == 0
    ; IUnknown::QueryInterface for IPersistFile, then IPersistFile::Load and
    ; IShellLinkW::GetPath, each by its place in the interface.
    System::Call '$2->0(g "{0000010b-0000-0000-C000-000000000046}", *p .r4) i .r3'
    ${If} $3 == 0
      System::Call '$4->5(w r1, i 0) i .r3'
      ${If} $3 == 0
        System::Call '$2->3(w .r0, i ${NSIS_MAX_STRLEN}, p 0, i 0) i .r3'
        ${IfThen} $3 != 0 ${|} StrCpy $0 "" ${|}
      ${EndIf}
      System::Call '$4->2()'
    ${EndIf}
    System::Call '$2->2()'
  ${EndIf}
  Pop $4
  Pop $3
  Pop $2
FunctionEnd

; Removes the shortcut $1 only when it starts this install's program: another install's
; shortcut of the same name, or the user's own, stays.
Function un.RemoveOwnShortcut
  Push $0
  ${If} ${FileExists} $1
    Call un.ShortcutTarget
    ${If} $0 == "$INSTDIR\${PROGRAM}"
      Delete $1
    ${EndIf}
  ${EndIf}
  Pop $0
FunctionEnd

Section "Uninstall"
  SetShellVarContext current
  Call un.WaitForProgram

  Delete "$SMPROGRAMS\${SHORTCUT}"
  StrCpy $1 "$DESKTOP\${SHORTCUT}"
  Call un.RemoveOwnShortcut
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
  Delete "$INSTDIR\${PROGRAM}"
  Delete "$INSTDIR\${PROGRAM}.new"
  Delete "$INSTDIR\${PROGRAM}.old"
  Delete "$INSTDIR\${UNINSTALLER}.new"
  Delete "$INSTDIR\${UNINSTALLER}.old"
  Delete "$INSTDIR\${UNINSTALLER}"
  ; Only an empty folder goes: anything the user put there stays.
  RMDir "$INSTDIR"
SectionEnd
