; The Windows installer of the render manager, made by tools/build_windows.sh
; (makensis -DSTAGE=<package folder> -DOUTFILE=<setup.exe>).
; It installs for the current user, without administrator rights, into a
; folder the program can write (it keeps its working files beside itself),
; with a Start-menu shortcut that starts the program in that folder.
; A 64-bit installer for the 64-bit program (it also runs under Wine without
; 32-bit support).
Target amd64-unicode
Name "Render Manager for Blender"
OutFile "${OUTFILE}"
RequestExecutionLevel user
InstallDir "$LOCALAPPDATA\Programs\Render Manager"
ManifestDPIAware true
SetCompressor /SOLID lzma

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\RenderManager"

Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

Section "Render Manager"
  SetShellVarContext current
  SetOutPath "$INSTDIR"
  File /r "${STAGE}\*.*"
  WriteUninstaller "$INSTDIR\uninstall.exe"
  CreateDirectory "$SMPROGRAMS\Render Manager"
  ; A shortcut's working directory is the output path at the time it is made.
  SetOutPath "$INSTDIR"
  CreateShortcut "$SMPROGRAMS\Render Manager\Render Manager.lnk" "$INSTDIR\render_manager.exe"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "Render Manager for Blender"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\render_manager.exe"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

Section "Uninstall"
  SetShellVarContext current
  Delete "$SMPROGRAMS\Render Manager\Render Manager.lnk"
  RMDir "$SMPROGRAMS\Render Manager"
  ; What was installed and the working files the program makes; anything
  ; else the user put there (saved sessions) stays, and so does the folder.
  Delete "$INSTDIR\render_manager.exe"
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
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
SectionEnd
