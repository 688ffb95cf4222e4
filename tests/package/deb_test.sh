#!/usr/bin/env bash
# The Debian package: built by tools/build_deb.sh, its fields and files, its
# desktop entry and lintian's verdict; then unpacked into a scratch root and
# started through its launcher from another folder with a scratch HOME, as a
# new user would: the window shows and the working directory is the user's
# own, laid from the installed assets, keeping what the user has there.
# Runs under a display (the suite's xvfb); the argument is the build folder
# whose program is packaged.
set -euo pipefail
source_dir="$(cd "$(dirname "$0")/../.." && pwd)"
scratch=$(mktemp -d)
pid=""
cleanup() {
  [ -n "$pid" ] && kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
  rm -rf "$scratch"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
# A grep at the end of a pipe reads all of it (no -q): one that stops early
# ends the writer with SIGPIPE, which pipefail counts as the pipe failing.

deb="$source_dir/$("$source_dir/tools/build_deb.sh" "$1" | tail -1)"
[ -f "$deb" ] || fail "no package built"
case "$(basename "$deb")" in render-manager_*_amd64.deb) ;; *) fail "package named $(basename "$deb")" ;; esac

field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = render-manager ] || fail "Package: $(field Package)"
[ "$(field Architecture)" = amd64 ] || fail "Architecture: $(field Architecture)"
for package in libtk8.6 libtcl8.6 libcurl4 libc6; do
  field Depends | tr ',' '\n' | grep "^ *$package\b" >/dev/null || fail "Depends lacks $package: $(field Depends)"
done
field Recommends | grep '\bblender\b' >/dev/null || fail "Recommends: $(field Recommends)"

files=$(dpkg-deb -c "$deb" | awk '{print $6}')
for path in ./usr/bin/render-manager ./usr/lib/render-manager/render_manager \
            ./usr/lib/render-manager/rm_fetcher.so ./usr/share/applications/render-manager.desktop \
            ./usr/share/icons/hicolor/256x256/apps/render-manager.png \
            ./usr/share/render-manager/blender_data_extractor.py \
            ./usr/share/render-manager/render_functions.py ./usr/share/render-manager/store.json \
            ./usr/share/doc/render-manager/copyright; do
  grep -qx "$path" <<<"$files" || fail "missing $path"
done
# Nothing outside /usr: no user's folder is written by the package.
grep -v '^\./$' <<<"$files" | grep -v '^\./usr/' && fail "files outside /usr"

root="$scratch/root"
dpkg-deb -x "$deb" "$root"
desktop-file-validate "$root/usr/share/applications/render-manager.desktop" ||
  fail "desktop entry not valid"
grep -qx 'MimeType=application/x-blender;' "$root/usr/share/applications/render-manager.desktop" ||
  fail "no .blend Open with"
if command -v lintian >/dev/null; then
  errors=$(lintian --no-tag-display-limit "$deb" 2>&1 | grep '^E:' || true)
  [ -z "$errors" ] || fail "lintian: $errors"
fi

# A new user starts the program from some other folder.
home="$scratch/home"
elsewhere="$scratch/elsewhere"
mkdir -p "$home" "$elsewhere"
work="$home/.local/share/render-manager"
start() {
  (cd "$elsewhere" && env -u XDG_DATA_HOME HOME="$home" "$root/usr/bin/render-manager") &
  pid=$!
  for _ in $(seq 1 100); do
    [ -f "$work/app_state.json" ] && xwininfo -root -tree | grep '"Untitled": ("' >/dev/null && return 0
    kill -0 "$pid" 2>/dev/null || fail "the program ended at start"
    sleep 0.2
  done
  xwininfo -root -tree | grep '("' >&2 || true
  ls -A "$work" >&2 || true
  fail "no window within 20 s"
}
stop() { kill "$pid"; wait "$pid" 2>/dev/null || true; pid=""; }

start
stop
for name in blender_data_extractor.py render_functions.py store.json learn.json img/icons/close_icon.png; do
  [ -f "$work/$name" ] || fail "working directory lacks $name"
done
[ -z "$(ls -A "$elsewhere")" ] || fail "files written where it was started: $(ls -A "$elsewhere")"

# What the user has is kept; the companion scripts follow the program.
echo '{"kept": true}' >"$work/store.json"
echo '# stale' >"$work/render_functions.py"
start
stop
[ "$(cat "$work/store.json")" = '{"kept": true}' ] || fail "the user's store.json was replaced"
cmp -s "$work/render_functions.py" "$root/usr/share/render-manager/render_functions.py" ||
  fail "the companion script was not refreshed"
echo "package test passed"
