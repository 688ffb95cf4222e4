#!/usr/bin/env bash
# Builds the Windows package into dist/:
#   dist/render-manager-windows-x64.zip  a folder to unpack anywhere the user
#                                        can write; double-click
#                                        render_manager.exe inside it
#   dist/render-manager-setup.exe        installs for the current user (no
#                                        administrator rights) with a
#                                        Start-menu and a Send To shortcut
#                                        and "Open with" for .blend files
# The folder holds render_manager.exe, Tcl and Tk's DLLs and script libraries
# (lib/, where the program looks for them) and the working directory's
# contents from assets/, since the program works in its own folder.
set -euo pipefail
cd "$(dirname "$0")/.."

tools/install_packages.sh zip nsis
tools/setup_windows.sh >&2
deps=$(tools/build_windows_deps.sh | tail -1)

stage=build-windows/package/render-manager
rm -rf build-windows/package
mkdir -p "$stage/lib" dist
x86_64-w64-mingw32-strip -o "$stage/render_manager.exe" build-windows/render_manager.exe
cp "$deps"/bin/tcl86*.dll "$deps"/bin/tk86*.dll "$stage/"
# Tcl's and Tk's script libraries and Tcl's bundled packages (tcl8 modules,
# dde, registry); not Tk's demos.
cp -R "$deps"/lib/tcl8 "$deps"/lib/tcl8.6 "$deps"/lib/tk8.6 "$deps"/lib/dde* "$deps"/lib/reg* \
  "$stage/lib/"
rm -rf "$stage/lib/tk8.6/demos"
cp -R assets/. "$stage/"

rm -f dist/render-manager-windows-x64.zip
(cd build-windows/package && zip -qr -9 ../../dist/render-manager-windows-x64.zip render-manager)
makensis -V2 -DSTAGE="$PWD/$stage" -DOUTFILE="$PWD/dist/render-manager-setup.exe" \
  -DPACKAGE_INFO="$PWD/build-windows/package_info.nsh" tools/windows_installer.nsi
ls -l dist/render-manager-windows-x64.zip dist/render-manager-setup.exe
