#!/usr/bin/env bash
# Builds the Debian package dist/render-manager_<version>_amd64.deb:
#   tools/build_deb.sh              builds the program into build/ first
#   tools/build_deb.sh BUILD_DIR    packages the program already built there
# It holds:
#   /usr/bin/render-manager                  the launcher (packaging/linux/)
#   /usr/lib/render-manager/                 the program and its transfers' module
#   /usr/share/render-manager/               the assets and companion scripts
#   /usr/share/applications/, icons/         desktop entry and icon
# The package's dependencies are the Debian packages of the libraries the
# program links (dpkg-shlibdeps); Blender, xdg-open (opening folders and
# pages) and notify-send (the end-of-run notice) are recommended.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/install_packages.sh dpkg-dev binutils imagemagick
build=${1:-build}
if [ $# -eq 0 ]; then tools/setup.sh --target render_manager >/dev/null; fi

# Who answers for the package; a packager sets their own.
maintainer=${DEB_MAINTAINER:-Render Manager developers <render-manager@example.org>}
version=$(sed -n 's/^project(render_manager VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
[ -n "$version" ] || { echo "no version in CMakeLists.txt" >&2; exit 1; }
arch=$(dpkg --print-architecture)
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
root="$stage/root"

install -D -m 0755 packaging/linux/render-manager "$root/usr/bin/render-manager"
lib="$root/usr/lib/render-manager"
install -D -m 0755 "$build/render_manager" "$lib/render_manager"
# The transfers' module, loaded at the first fetch from beside the program.
install -D -m 0644 "$build/rm_fetcher.so" "$lib/rm_fetcher.so"
strip --strip-unneeded --remove-section=.comment --remove-section=.note \
  "$lib/render_manager" "$lib/rm_fetcher.so"
mkdir -p "$root/usr/share/render-manager"
cp -R assets/. "$root/usr/share/render-manager/"
install -D -m 0644 packaging/linux/render-manager.desktop \
  "$root/usr/share/applications/render-manager.desktop"
for size in 256 128 64 48 32; do
  dir="$root/usr/share/icons/hicolor/${size}x${size}/apps"
  mkdir -p "$dir"
  convert assets/img/icons/render_manager.png -resize "${size}x${size}" -strip \
    -define "png:exclude-chunks=date,time" "$dir/render-manager.png"
done
doc="$root/usr/share/doc/render-manager"
install -D -m 0644 packaging/linux/copyright "$doc/copyright"
printf 'render-manager (%s) unstable; urgency=medium\n\n  * Package of the program as built from this tree.\n\n -- %s  %s\n' \
  "$version" "$maintainer" "$(date -R -d @"$(git log -1 --format=%ct 2>/dev/null || date +%s)")" |
  gzip -9n >"$doc/changelog.gz"
find "$root" -type d -exec chmod 0755 {} +
find "$root/usr/share" -type f -exec chmod 0644 {} +

# The Debian packages of the libraries the program links.
mkdir -p "$stage/src/debian"
printf 'Source: render-manager\n\nPackage: render-manager\nArchitecture: any\n' >"$stage/src/debian/control"
depends=$(cd "$stage/src" && dpkg-shlibdeps -O "$lib/render_manager" "$lib/rm_fetcher.so" 2>/dev/null |
  sed -n 's/^shlibs:Depends=//p')
[ -n "$depends" ] || { echo "dpkg-shlibdeps found no dependencies" >&2; exit 1; }

mkdir -p "$root/DEBIAN"
cat >"$root/DEBIAN/control" <<CONTROL
Package: render-manager
Version: $version
Architecture: $arch
Maintainer: $maintainer
Installed-Size: $(du -sk --exclude=DEBIAN "$root" | cut -f1)
Depends: $depends
Recommends: blender, xdg-utils, libnotify-bin
Section: graphics
Priority: optional
Description: render queue for Blender projects
 Render Manager keeps a queue of Blender projects, renders the ticked ones
 one after another (the whole animation or chosen frames) in Blender run in
 the background, and shows the progress with a preview of the latest frame.
 Each user gets a working directory of their own under
 \$XDG_DATA_HOME/render-manager.
CONTROL

mkdir -p dist
out="dist/render-manager_${version}_${arch}.deb"
dpkg-deb --root-owner-group -Zxz --build "$root" "$out" >/dev/null
echo "$out"
