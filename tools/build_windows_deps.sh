#!/usr/bin/env bash
# Builds the third-party libraries the Windows program needs (Tcl/Tk 8.6,
# zlib, libpng, libjpeg-turbo, giflib, libcurl with Schannel, GoogleTest)
# from Debian's own source packages with MinGW-w64, into a cache folder
# outside the source tree keyed by the source versions and this script, so
# that a second run costs nothing. Prints the prefix on its last line.
#
#   tools/build_windows_deps.sh            # build if missing, print prefix
#
# The cache root is /var/cache/render-manager/mingw (or
# RENDER_MANAGER_CACHE/mingw where that is set or /var/cache is not writable).
set -euo pipefail
cd "$(dirname "$0")/.."
source_tree=$PWD

sudo_cmd=()
[ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)

tools/install_packages.sh g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix \
  binutils-mingw-w64-x86-64 cmake ninja-build make nasm dpkg-dev nlohmann-json3-dev >&2

# Source packages come from the same Debian archive as the machine's binary
# packages: add matching deb-src entries once.
src_list=/etc/apt/sources.list.d/render-manager-src.sources
if [ ! -f "$src_list" ] && ! grep -rqs '^deb-src\|^Types:.*deb-src' /etc/apt/sources.list /etc/apt/sources.list.d/; then
  tmp=$(mktemp)
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    # Each stanza of a Debian archive, as deb-src.
    awk 'BEGIN{RS=""; ORS="\n\n"} /URIs:[^\n]*debian/ && /Types:[^\n]*deb/ {
           sub(/Types:[^\n]*/, "Types: deb-src"); print }' "$f" >>"$tmp"
  done
  if [ -f /etc/apt/sources.list ]; then
    grep -E '^deb [^#]*debian' /etc/apt/sources.list | sed 's/^deb /deb-src /' |
      while read -r type uri suite comps; do
        printf 'Types: deb-src\nURIs: %s\nSuites: %s\nComponents: %s\n\n' "$uri" "$suite" "$comps"
      done >>"$tmp" || true
  fi
  [ -s "$tmp" ] || { echo "no Debian archive found in the apt sources" >&2; exit 1; }
  "${sudo_cmd[@]}" install -m 644 "$tmp" "$src_list"
  rm -f "$tmp"
  "${sudo_cmd[@]}" apt-get -o DPkg::Lock::Timeout=900 -q update >&2
fi

packages=(zlib libpng1.6 libjpeg-turbo giflib curl tcl8.6 tk8.6 googletest)

# Every version of a source package that the archive lists, newest first. A
# mirror may list a version it cannot serve (a security update), so a build
# takes the newest that downloads; the key is the list itself.
versions() {
  apt-cache showsrc "$1" | awk '/^Version:/ {print $2}' | sort -u | sort -rV
}
# Raise `recipe` whenever the build steps below change what they produce.
recipe=1
key=$( { for p in "${packages[@]}"; do echo "$p $(versions "$p" | tr '\n' ' ')"; done
  x86_64-w64-mingw32-g++-posix --version | head -1; echo "recipe $recipe"; } |
  sha256sum | cut -c1-16)
for p in "${packages[@]}"; do
  [ -n "$(versions "$p")" ] || { echo "no source package $p in the archive" >&2; exit 1; }
done

cache_root=/var/cache/render-manager
if [ -n "${RENDER_MANAGER_CACHE:-}" ]; then
  cache_root=$RENDER_MANAGER_CACHE
elif ! mkdir -p "$cache_root" 2>/dev/null || [ ! -w "$cache_root" ]; then
  cache_root=${XDG_CACHE_HOME:-$HOME/.cache}/render-manager
fi
prefix=$cache_root/mingw/$key
mkdir -p "$cache_root/mingw"

# Several worktrees may ask at once: one builds, the others wait for it.
exec 9>"$cache_root/mingw/.lock"
flock 9
if [ -f "$prefix/.complete" ]; then
  echo "$prefix"
  exit 0
fi

echo "Building the Windows libraries into $prefix" >&2
started=$SECONDS
rm -rf "$prefix" "$prefix.src"
mkdir -p "$prefix" "$prefix.src"
cd "$prefix.src"
for p in "${packages[@]}"; do
  fetched=
  for v in $(versions "$p"); do
    if apt-get source -qq "$p=$v" >/dev/null 2>&1; then fetched=$v; break; fi
  done
  [ -n "$fetched" ] || { echo "cannot fetch the source of $p" >&2; exit 1; }
  echo "$p $fetched" >>"$prefix/SOURCES"
done

host=x86_64-w64-mingw32
jobs=$(nproc)
toolchain=$source_tree/cmake/mingw-w64-x86_64.cmake
cmake_build() {  # source folder, then options
  local dir=$1; shift
  cmake -S "$dir" -B "$dir/_build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" \
    -DCMAKE_PREFIX_PATH="$prefix" -DMINGW_DEPS="$prefix" -DBUILD_SHARED_LIBS=OFF "$@" >&2
  cmake --build "$dir/_build" >&2
  cmake --install "$dir/_build" >&2
}
dir_of() { find . -maxdepth 1 -type d -name "$1-*" | head -1; }

# zlib and giflib: a handful of C files each, compiled straight into static
# libraries (Debian's zlib source has no win32/ folder for its CMake build).
compile_static() {  # library, header folder, C files...
  local lib=$1 dir=$2; shift 2
  local objs=()
  for c in "$@"; do
    $host-gcc-posix -O2 -I"$dir" -c "$dir/$c.c" -o "$dir/$c.o"
    objs+=("$dir/$c.o")
  done
  $host-ar rcs "$prefix/lib/$lib" "${objs[@]}"
}
mkdir -p "$prefix/lib" "$prefix/include"
zlib=$(dir_of zlib)
compile_static libz.a "$zlib" adler32 compress crc32 deflate gzclose gzlib gzread gzwrite \
  infback inffast inflate inftrees trees uncompr zutil
cp "$zlib/zlib.h" "$zlib/zconf.h" "$prefix/include/"
gif=$(dir_of giflib)
compile_static libgif.a "$gif" dgif_lib gif_err gif_hash gifalloc openbsd-reallocarray
cp "$gif/gif_lib.h" "$prefix/include/"

cmake_build "$(dir_of libpng1.6)" -DPNG_SHARED=OFF -DPNG_TESTS=OFF -DPNG_EXECUTABLES=OFF \
  -DZLIB_LIBRARY="$prefix/lib/libz.a" -DZLIB_INCLUDE_DIR="$prefix/include"

cmake_build "$(dir_of libjpeg-turbo)" -DENABLE_SHARED=OFF -DWITH_TURBOJPEG=OFF

cmake_build "$(dir_of curl)" -DCURL_USE_SCHANNEL=ON -DCURL_USE_OPENSSL=OFF \
  -DCURL_USE_LIBSSH2=OFF -DUSE_LIBIDN2=OFF -DUSE_NGHTTP2=OFF -DCURL_BROTLI=OFF \
  -DCURL_ZSTD=OFF -DCURL_DISABLE_LDAP=ON -DBUILD_CURL_EXE=OFF -DBUILD_TESTING=OFF \
  -DENABLE_MANUAL=OFF -DCURL_ZLIB=ON \
  -DZLIB_LIBRARY="$prefix/lib/libz.a" -DZLIB_INCLUDE_DIR="$prefix/include"

cmake_build "$(dir_of googletest)" -DBUILD_GMOCK=OFF -Dgtest_force_shared_crt=ON

# Tcl and Tk: their own Windows builds, as DLLs beside the program, with
# their script libraries in lib/ (where Tcl looks, relative to its DLL).
export CC=$host-gcc-posix RC=$host-windres AR=$host-ar RANLIB=$host-ranlib
tcl=$PWD/$(dir_of tcl8.6)
# Debian's Tcl source leaves out the bundled zlib DLL: link our static zlib.
(cd "$tcl/win" && ./configure --host=$host --enable-64bit --enable-threads \
  --prefix="$prefix" >&2 &&
  sed -i "s|\${ZLIB_DIR_NATIVE}/win64/libz.dll.a|$prefix/lib/libz.a|" Makefile &&
  make -j"$jobs" ZLIB_DLL_FILE= ZLIB_DIR_NATIVE="$prefix/include" >&2 &&
  make install ZLIB_DLL_FILE= ZLIB_DIR_NATIVE="$prefix/include" >&2)
tk=$PWD/$(dir_of tk8.6)
(cd "$tk/win" && ./configure --host=$host --enable-64bit --enable-threads \
  --prefix="$prefix" --with-tcl="$tcl/win" >&2 && make -j"$jobs" >&2 && make install >&2)
unset CC RC AR RANLIB

# nlohmann-json is header-only: the same Debian package as the Linux build.
mkdir -p "$prefix/share/cmake"
cp -R /usr/include/nlohmann "$prefix/include/"
cp -R /usr/share/cmake/nlohmann_json "$prefix/share/cmake/"

cd /
rm -rf "$prefix.src"
touch "$prefix/.complete"
echo "Windows libraries built in $((SECONDS - started)) s" >&2
echo "$prefix"
