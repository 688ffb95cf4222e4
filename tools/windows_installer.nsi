; The Windows installer of the render manager, made by tools/build_windows.sh
; (makensis -DSTAGE=<package folder> -DOUTFILE=<setup.exe>
;  -DPACKAGE_INFO=<build-windows/package_info.nsh>).
; It installs for the current user, without administrator rights, into a
; folder the program can write (it keeps its working files beside itself),
; with a Start-menu shortcut, a Send To shortcut and an "Open with" choice for
; .blend files that leaves Blender's own association alone.
; A 64-bit installer for the 64-bit program (it also runs under Wine without
; 32-bit support).
!include "${PACKAGE_INFO}"
!include "MUI2.nsh"
!include "LogicLib.nsh"
!include "FileFunc.nsh"

Target amd64-unicode
Name "${PRODUCT_NAME}"
OutFile "${OUTFILE}"
RequestExecutionLevel user
InstallDir "$LOCALAPPDATA\Programs\Render Manager"
ManifestDPIAware true
SetCompressor /SOLID lzma
Icon "${ICON_FILE}"
UninstallIcon "${ICON_FILE}"

!define EXE "render_manager.exe"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\RenderManager"
; "Open with" for .blend, for this user only: the application's own key, a
; ProgID of ours, and the entries under .blend that name them. .blend's
; default value (the program that opens it on a double click) is Blender's.
!define APP_KEY "Software\Classes\Applications\${EXE}"
!define PROGID "RenderManager.blend"
!define PROGID_KEY "Software\Classes\${PROGID}"
!define BLEND_KEY "Software\Classes\.blend"
; Shortcuts sit at the top of the user's Start-menu programs; earlier
; versions put theirs in a sub-folder of this name.
!define OLD_MENU_FOLDER "$SMPROGRAMS\Render Manager"

!define MUI_ICON "${ICON_FILE}"
!define MUI_UNICON "${ICON_FILE}"
!define MUI_ABORTWARNING
!define MUI_FINISHPAGE_RUN
!define MUI_FINISHPAGE_RUN_TEXT "Run Render Manager"
!define MUI_FINISHPAGE_RUN_FUNCTION RunProgram

!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

VIProductVersion "${VERSION}.0"
VIAddVersionKey "ProductName" "${PRODUCT_NAME}"
VIAddVersionKey "CompanyName" "${PUBLISHER}"
VIAddVersionKey "FileDescription" "${PRODUCT_NAME} Setup"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "LegalCopyright" "Copyright: ${PUBLISHER}"

; The running program holds window.lock in its working folder open for its
; whole life; nothing else can then open it without sharing. Files of a
; running program cannot be replaced or removed, so both the installer and
; the uninstaller ask the user to close it first. Run silently (/S), they
; cannot ask: they end with exit code 2 and leave everything as it was.
!macro WAIT_UNTIL_PROGRAM_CLOSED un
Function ${un}WaitUntilProgramClosed
  ${Do}
    ; CreateFileW(window.lock, GENERIC_READ, no sharing, OPEN_EXISTING)
    System::Call 'kernel32::CreateFileW(w "$INSTDIR\window.lock", i 0x80000000, i 0, p 0, i 3, i 0, p 0) p.r0 ?e'
    Pop $1
    ${If} $0 P<> -1
      System::Call 'kernel32::CloseHandle(p r0)'
      ${Break}
    ${EndIf}
    ; 32: ERROR_SHARING_VIOLATION; anything else (no such file) is no program.
    ${IfNot} $1 = 32
      ${Break}
    ${EndIf}
    ${If} ${Silent}
      SetErrorLevel 2
      Quit
    ${EndIf}
    MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION \
      "Render Manager is running. Close it (File > Exit), then choose Retry." \
      /SD IDCANCEL IDRETRY retry
    Quit
    retry:
  ${Loop}
FunctionEnd
!macroend
!insertmacro WAIT_UNTIL_PROGRAM_CLOSED ""
!insertmacro WAIT_UNTIL_PROGRAM_CLOSED "un."

Function .onInit
  SetShellVarContext current
FunctionEnd

Function un.onInit
  SetShellVarContext current
  Call un.WaitUntilProgramClosed
FunctionEnd

Function RunProgram
  ; Started in its own folder, as its shortcut starts it.
  SetOutPath "$INSTDIR"
  Exec '"$INSTDIR\${EXE}"'
FunctionEnd

Section "Render Manager"
  Call WaitUntilProgramClosed
  SetOutPath "$INSTDIR"
  File /r "${STAGE}\*.*"
  WriteUninstaller "$INSTDIR\uninstall.exe"

  Delete "${OLD_MENU_FOLDER}\Render Manager.lnk"
  RMDir "${OLD_MENU_FOLDER}"
  ; A shortcut's working directory is the output path at the time it is made.
  SetOutPath "$INSTDIR"
  CreateShortcut "$SMPROGRAMS\Render Manager.lnk" "$INSTDIR\${EXE}"
  CreateShortcut "$SENDTO\Render Manager.lnk" "$INSTDIR\${EXE}"

  WriteRegStr HKCU "${APP_KEY}" "FriendlyAppName" "Render Manager"
  WriteRegStr HKCU "${APP_KEY}\DefaultIcon" "" "$INSTDIR\${EXE},0"
  WriteRegStr HKCU "${APP_KEY}\shell\open\command" "" '"$INSTDIR\${EXE}" "%1"'
  WriteRegStr HKCU "${APP_KEY}\SupportedTypes" ".blend" ""
  WriteRegStr HKCU "${PROGID_KEY}" "" "Blender file"
  WriteRegStr HKCU "${PROGID_KEY}\DefaultIcon" "" "$INSTDIR\${EXE},0"
  WriteRegStr HKCU "${PROGID_KEY}\shell\open\command" "" '"$INSTDIR\${EXE}" "%1"'
  WriteRegNone HKCU "${BLEND_KEY}\OpenWithProgids" "${PROGID}"
  WriteRegStr HKCU "${BLEND_KEY}\OpenWithList\${EXE}" "" ""
  ; SHChangeNotify(SHCNE_ASSOCCHANGED): Explorer reads the associations again.
  System::Call 'shell32::SHChangeNotify(i 0x08000000, i 0, p 0, p 0)'

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT_NAME}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\${EXE}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" $0
SectionEnd

Section "Uninstall"
  ; Once more: the program may have been started since the first question.
  Call un.WaitUntilProgramClosed
  Delete "$SMPROGRAMS\Render Manager.lnk"
  Delete "${OLD_MENU_FOLDER}\Render Manager.lnk"
  RMDir "${OLD_MENU_FOLDER}"
  Delete "$SENDTO\Render Manager.lnk"

  DeleteRegKey HKCU "${APP_KEY}"
  DeleteRegKey HKCU "${PROGID_KEY}"
  DeleteRegValue HKCU "${BLEND_KEY}\OpenWithProgids" "${PROGID}"
  DeleteRegKey HKCU "${BLEND_KEY}\OpenWithList\${EXE}"
  ; Only keys left empty go (/ifempty weighs values too): .blend's default
  ; value, should the user have one, stays with its key.
  DeleteRegKey /ifempty HKCU "${BLEND_KEY}\OpenWithProgids"
  DeleteRegKey /ifempty HKCU "${BLEND_KEY}\OpenWithList"
  DeleteRegKey /ifempty HKCU "${BLEND_KEY}"
  System::Call 'shell32::SHChangeNotify(i 0x08000000, i 0, p 0, p 0)'

  ; What was installed and the working files the program makes; anything
  ; else the user put there (saved sessions) stays, and so does the folder.
  Delete "$INSTDIR\${EXE}"
  Delete "$INSTDIR\tcl86.dll"
  Delete "$INSTDIR\tk86.dll"
  Delete "$INSTDIR\*.py"
  Delete "$INSTDIR\store.json"
  Delete "$INSTDIR\learn.json"
  Delete "$INSTDIR\settings.json"
  Delete "$INSTDIR\app_state.json"
  Delete "$INSTDIR\temp.json"
  Delete "$INSTDIR\*.lock"
  RMDir /r "$INSTDIR\window_requests"
  Delete "$INSTDIR\blender_render.log"
  RMDir /r "$INSTDIR\lib"
  RMDir /r "$INSTDIR\img"
  ; A program file that would not go (held by another program) keeps the
  ; uninstall entry, so that the user can run the uninstaller again.
  ${If} ${FileExists} "$INSTDIR\${EXE}"
  ${OrIf} ${FileExists} "$INSTDIR\tcl86.dll"
  ${OrIf} ${FileExists} "$INSTDIR\tk86.dll"
    MessageBox MB_OK|MB_ICONSTOP "Some files of Render Manager in $INSTDIR could not be removed." \
      /SD IDOK
    SetErrorLevel 2
    Abort
  ${EndIf}
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
SectionEnd
