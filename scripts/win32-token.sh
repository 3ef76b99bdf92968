#!/usr/bin/env bash
# Builds a PKCS#11 token for 32-bit Windows that no one here wrote, for the
# Win32 bridge's test under Wine: SoftHSM2 and the OpenSSL it needs, both from
# Debian's source packages of the machine's own suite, cross-built with
# mingw-w64. The result is kept in a cache folder named by the two source
# versions (and this recipe's revision) and reused; only a new source version
# builds again.
#
# usage: scripts/win32-token.sh
#   prints the folder of libsofthsm2.dll, softhsm2-util.exe and the mingw-w64
#   runtime DLLs beside them as its last line. Exit status 0 when the token is
#   there; otherwise the reason is on stderr.
# environment: VELKOR4_CACHE_DIR (default $XDG_CACHE_HOME/velkor4 or
#   ~/.cache/velkor4), VELKOR4_TOKEN_JOBS (parallel jobs, default up to 4).
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
readonly recipe=1  # raise when the steps below change what they build
cache="${VELKOR4_CACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/velkor4}/win32-token"
cores="$(nproc)"
jobs="${VELKOR4_TOKEN_JOBS:-$((cores < 4 ? cores : 4))}"
triplet=i686-w64-mingw32

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

log() { printf 'win32-token: %s\n' "$*" >&2; }
die() { printf 'win32-token: cannot build the token: %s\n' "$*" >&2; exit 1; }

# deb-src entries for the suites the machine already uses, the same mirrors:
# written beside the machine's own entries once, from them.
ensure_source_entries() {
  local codename
  codename="$(. /etc/os-release && printf '%s' "${VERSION_CODENAME:-}")"
  [ -n "$codename" ] || die "/etc/os-release names no suite"
  if apt-get source --print-uris -qq softhsm2 >/dev/null 2>&1; then return 0; fi
  local entries
  entries="$(mktemp)"
  local file
  for file in /etc/apt/sources.list.d/*.sources; do
    [ -f "$file" ] || continue
    case "$file" in *velkor4-source.sources) continue ;; esac
    # Each stanza of binary entries, as a stanza of source entries.
    awk 'BEGIN { RS = ""; ORS = "\n\n" }
         /(^|\n)Types:[^\n]*deb/ && !/(^|\n)Enabled: *no/ {
           gsub(/(^|\n)#[^\n]*/, ""); sub(/Types:[^\n]*/, "Types: deb-src"); print }' \
      "$file" >>"$entries"
  done
  if [ -f /etc/apt/sources.list ]; then
    local lines
    lines="$(sed -n 's/^[[:space:]]*deb[[:space:]]/deb-src /p' /etc/apt/sources.list)"
    if [ -n "$lines" ]; then
      printf '%s\n' "$lines" | $SUDO tee /etc/apt/sources.list.d/velkor4-source.list >/dev/null
    fi
  fi
  grep -q "Suites:.*$codename" "$entries" && $SUDO cp "$entries" \
    /etc/apt/sources.list.d/velkor4-source.sources
  rm -f "$entries"
  [ -f /etc/apt/sources.list.d/velkor4-source.sources ] ||
    [ -f /etc/apt/sources.list.d/velkor4-source.list ] ||
    die "no Debian entry for $codename to take the source entries from"
  log "source entries added for $codename; updating the package lists"
  $SUDO apt-get update -q >&2 || die "apt-get update failed"
  apt-get source --print-uris -qq softhsm2 >/dev/null 2>&1 ||
    die "the archive offers no source package softhsm2 for $codename"
}

# The version apt-get source would fetch, from the name of its .dsc.
source_version() {  # source_version PACKAGE
  apt-get source --print-uris -qq "$1" 2>/dev/null |
    sed -n "s/^'[^']*' $1_\\([^ ]*\\)\\.dsc .*/\\1/p" | head -n 1
}

# The upstream tarball of a source package, checked against its .dsc (which
# apt checked against the archive's signed index).
fetch_upstream() {  # fetch_upstream PACKAGE FOLDER: prints the tarball's path
  local package="$1" folder="$2"
  mkdir -p "$folder"
  # The Debian part may be missing from the archive while the upstream
  # tarball is there: that tarball is all the build needs.
  (cd "$folder" && apt-get source --download-only -q "$package" >download.log 2>&1) || true
  local dsc
  dsc="$(ls "$folder/${package}"_*.dsc 2>/dev/null | head -n 1)"
  [ -n "$dsc" ] || { cat "$folder/download.log" >&2; die "no .dsc of $package was fetched"; }
  local tarball
  tarball="$(ls "$folder/${package}"_*.orig.tar.* 2>/dev/null | grep -v '\.asc$' | head -n 1)"
  [ -n "$tarball" ] || { cat "$folder/download.log" >&2; die "no upstream tarball of $package"; }
  local expected
  expected="$(awk -v name="$(basename "$tarball")" '
    /^Checksums-Sha256:/ { in_list = 1; next }
    /^[^ ]/ { in_list = 0 }
    in_list && $3 == name { print $1 }' "$dsc")"
  [ -n "$expected" ] || die "$(basename "$dsc") lists no SHA-256 for $(basename "$tarball")"
  [ "$(sha256sum "$tarball" | cut -d' ' -f1)" = "$expected" ] ||
    die "$(basename "$tarball") does not match the SHA-256 of $(basename "$dsc")"
  printf '%s\n' "$tarball"
}

build_openssl() {  # build_openssl TARBALL WORK PREFIX
  local tarball="$1" work="$2" prefix="$3"
  mkdir -p "$work/openssl"
  tar -xf "$tarball" -C "$work/openssl" --strip-components=1
  # Static libraries only, for the token DLL to carry its own crypto.
  (cd "$work/openssl" &&
    ./Configure mingw no-shared no-tests no-module --prefix="$prefix" --libdir=lib \
      --cross-compile-prefix="$triplet-" >"$work/openssl-configure.log" 2>&1 &&
    make -j"$jobs" build_libs >"$work/openssl-build.log" 2>&1 &&
    make install_dev >"$work/openssl-install.log" 2>&1) ||
    { tail -n 30 "$work"/openssl-*.log >&2; die "OpenSSL did not build for $triplet"; }
}

build_softhsm() {  # build_softhsm TARBALL WORK OPENSSL-PREFIX OUT
  local tarball="$1" work="$2" openssl="$3" out="$4"
  local src="$work/softhsm2"
  mkdir -p "$src"
  tar -xf "$tarball" -C "$src" --strip-components=1
  # Its Windows compatibility sources (syslog, setenv) belong to the library
  # on Windows; its CMake build leaves them out.
  grep -q 'win32/syslog.cpp' "$src/src/lib/CMakeLists.txt" ||
    sed -i 's|^            SoftHSM.cpp$|            SoftHSM.cpp\n            $<$<BOOL:${WIN32}>:${CMAKE_CURRENT_SOURCE_DIR}/win32/syslog.cpp>\n            $<$<BOOL:${WIN32}>:${CMAKE_CURRENT_SOURCE_DIR}/win32/setenv.cpp>|' \
      "$src/src/lib/CMakeLists.txt"
  grep -q 'win32/syslog.cpp' "$src/src/lib/CMakeLists.txt" ||
    die "the library's source list of SoftHSM2 is not the one this recipe knows"
  # Its Windows stand-ins for system headers (syslog.h) come first. The
  # Windows system libraries as standard libraries: they link after the
  # static OpenSSL that needs them. ECC and EdDSA are off: their checks run
  # test programs, which cannot run when cross-compiling.
  cmake -S "$src" -B "$work/softhsm2-build" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$work/toolchain.cmake" -DCMAKE_BUILD_TYPE=Release \
    -DWITH_CRYPTO_BACKEND=openssl -DOPENSSL_ROOT_DIR="$openssl" -DOPENSSL_USE_STATIC_LIBS=ON \
    -DENABLE_ECC=OFF -DENABLE_EDDSA=OFF -DENABLE_GOST=OFF -DENABLE_P11_KIT=OFF \
    -DENABLE_STATIC=OFF -DBUILD_TESTS=OFF -DWITH_MIGRATE=OFF \
    -DCMAKE_CXX_STANDARD_LIBRARIES="-lws2_32 -lcrypt32 -lgdi32 -ladvapi32 -luser32" \
    -DCMAKE_CXX_FLAGS="-I$src/src/lib/win32" \
    >"$work/softhsm2-configure.log" 2>&1 ||
    { tail -n 40 "$work/softhsm2-configure.log" >&2; die "SoftHSM2's CMake build did not configure"; }
  cmake --build "$work/softhsm2-build" -j "$jobs" --target softhsm2 softhsm2-util \
    >"$work/softhsm2-build.log" 2>&1 ||
    { grep -B2 -A8 -m3 'error' "$work/softhsm2-build.log" >&2 || tail -n 40 "$work/softhsm2-build.log" >&2
      die "SoftHSM2 did not build for $triplet"; }
  mkdir -p "$out"
  cp "$(find "$work/softhsm2-build" -name 'libsofthsm2.dll' | head -n 1)" "$out/"
  cp "$(find "$work/softhsm2-build" -name 'softhsm2-util.exe' | head -n 1)" "$out/"
  # The mingw-w64 runtime of the posix-thread compilers, beside the DLL.
  local runtime
  for runtime in libstdc++-6.dll libgcc_s_dw2-1.dll libwinpthread-1.dll; do
    local found
    found="$("$triplet-g++-posix" -print-file-name="$runtime")"
    [ -f "$found" ] || found="$(find /usr/lib/gcc/$triplet /usr/$triplet -name "$runtime" \
      -path '*posix*' 2>/dev/null | head -n 1)"
    [ -f "$found" ] || found="$(find /usr/$triplet/lib -name "$runtime" | head -n 1)"
    [ -f "$found" ] || die "the mingw-w64 runtime $runtime is not installed"
    cp "$found" "$out/"
  done
}

bash "$root/scripts/install-deps.sh" >&2
ensure_source_entries
softhsm_version="$(source_version softhsm2)"
openssl_version="$(source_version openssl)"
[ -n "$softhsm_version" ] && [ -n "$openssl_version" ] ||
  die "apt-get source names no version of softhsm2 or openssl"
key="softhsm2_${softhsm_version}+openssl_${openssl_version}+r$recipe"
out="$cache/$key"
mkdir -p "$cache"
exec 9>"$cache/.lock"
flock 9  # one build at a time; a second caller then finds it done
if [ -f "$out/complete" ]; then
  log "cached: $key"
  printf '%s\n' "$out"
  exit 0
fi

log "building $key with -j$jobs (once per machine)"
started="$(date +%s)"
work="$cache/.work-$key"
rm -rf "$work" "$out"
mkdir -p "$work"
cat >"$work/toolchain.cmake" <<EOF
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_C_COMPILER $triplet-gcc-posix)
set(CMAKE_CXX_COMPILER $triplet-g++-posix)
set(CMAKE_RC_COMPILER $triplet-windres)
set(CMAKE_FIND_ROOT_PATH /usr/$triplet $work/openssl-root)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
EOF
openssl_tarball="$(fetch_upstream openssl "$work/sources")"
softhsm_tarball="$(fetch_upstream softhsm2 "$work/sources")"
build_openssl "$openssl_tarball" "$work" "$work/openssl-root"
build_softhsm "$softhsm_tarball" "$work" "$work/openssl-root" "$work/out"
printf 'softhsm2 %s\nopenssl %s\nrecipe %s\nbuilt with -j%s on %s cores in %s s\n' \
  "$softhsm_version" "$openssl_version" "$recipe" "$jobs" "$cores" \
  "$(($(date +%s) - started))" >"$work/out/versions.txt"
touch "$work/out/complete"
mv "$work/out" "$out"
rm -rf "$work"
log "built $key in $(($(date +%s) - started)) s"
printf '%s\n' "$out"
