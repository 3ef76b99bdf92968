#!/usr/bin/env bash
# The consumer test (part of the test command): installs and packages the
# builds of the test command and builds a small program against them as an
# integrator would, with the README's commands:
#   native: cmake --install into a temporary prefix, then a project that uses
#           find_package(VELKOR4), and a compile that uses pkg-config; the
#           Debian package's contents;
#   Win32:  the zip, a mingw program against its import library run under
#           Wine, and an MSVC-ABI program (clang, lld-link) against VELKOR4.lib.
# usage: scripts/consumer-test.sh NATIVE_BUILD [WIN32_BUILD]
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
native_build="$(cd "$1" && pwd)"
win32_build="${2:+$(cd "$2" && pwd)}"
cd "$root"
version=$(sed -n 's/^#define VELKOR4_VERSION_STRING "\(.*\)"/\1/p' "$native_build/include/velkor4_version.h")
work="$(mktemp -d "${TMPDIR:-/tmp}/velkor4-consumer.XXXXXX")"
trap 'rm -rf "$work"' EXIT
fail() { echo "consumer test: $*" >&2; exit 1; }
step() { printf -- '--> %s\n' "$1"; }

# ---- native ------------------------------------------------------------------
step "install into a temporary prefix"
prefix="$work/prefix"
cmake --install "$native_build" --prefix "$prefix" >"$work/install.log" ||
  { cat "$work/install.log"; fail "install failed"; }
for file in include/velkor4.h include/velkor4_version.h lib/libvelkor4.so.1 bin/velkor \
            lib/cmake/VELKOR4/VELKOR4Config.cmake lib/cmake/VELKOR4/VELKOR4ConfigVersion.cmake \
            lib/pkgconfig/velkor4.pc share/velkor4/velkor4.def share/man/man1/velkor.1 \
            share/doc/velkor4/LICENSE; do
  [ -e "$prefix/$file" ] || fail "the install lacks $file"
done
[ "$(readelf -d "$prefix/lib/libvelkor4.so.1" | sed -n 's/.*soname: \[\(.*\)\]/\1/p')" = libvelkor4.so.1 ] ||
  fail "the library's soname is not libvelkor4.so.1"
readelf -S "$prefix/lib/libvelkor4.so.1" | grep -q '\.debug_info' && fail "the installed library is not stripped"
"$prefix/bin/velkor" --version | grep -qx "velkor (VELKOR4) $version" || fail "velkor --version"

step "find_package(VELKOR4 1.0 REQUIRED)"
cmake -S tests/consumer -B "$work/find-package" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$work/find-package" >/dev/null
"$work/find-package/consumer"

step "pkg-config"
export PKG_CONFIG_PATH="$prefix/lib/pkgconfig"
cc tests/consumer/consumer.c $(pkg-config --cflags --libs velkor4) \
   -Wl,-rpath,"$(pkg-config --variable=libdir velkor4)" -o "$work/consumer-pc"
"$work/consumer-pc"
[ "$(pkg-config --modversion velkor4)" = "$version" ] || fail "pkg-config --modversion"

step "Debian package"
cpack --config "$native_build/CPackConfig.cmake" -G DEB -B "$work/packages" >/dev/null
deb="$work/packages/velkor4_${version}_amd64.deb"
contents=$(dpkg-deb -c "$deb")
for file in ./usr/lib/libvelkor4.so.1 ./usr/include/velkor4.h ./usr/include/velkor4_version.h \
            ./usr/lib/pkgconfig/velkor4.pc ./usr/lib/cmake/VELKOR4/VELKOR4Config.cmake \
            ./usr/bin/velkor ./usr/share/man/man1/velkor.1; do
  grep -q " $file\( \|$\)" <<<"$contents" || fail "the package lacks $file"
done
grep -Eq '^drwxrws--- .* \./var/lib/velkor4/$' <<<"$contents" || fail "the package lacks the pool folder"
grep -q softcert <<<"$contents" && fail "the package carries the virtual card"
dpkg-deb -I "$deb" postinst >/dev/null || fail "the package has no postinst"
echo "    $(basename "$deb"): library, headers, pkg-config, CMake package, tool, man page, pool folder"

# ---- Win32 -------------------------------------------------------------------
if [ -n "$win32_build" ]; then
  source scripts/wine-env.sh
  step "Win32 zip"
  cpack --config "$win32_build/CPackConfig.cmake" -G ZIP -B "$work/packages" >/dev/null
  unzip -q "$work/packages/VELKOR4-$version-win32.zip" -d "$work/zip"
  for file in bin/VELKOR4.dll bin/velkor.exe bin/softcert.dll lib/libVELKOR4.dll.a lib/VELKOR4.lib \
              include/velkor4.h include/velkor4_version.h share/velkor4/velkor4.def; do
    [ -e "$work/zip/$file" ] || fail "the zip lacks $file"
  done

  step "mingw program against the zip, under Wine"
  i686-w64-mingw32-gcc -I"$work/zip/include" tests/consumer/consumer.c \
    "$work/zip/lib/libVELKOR4.dll.a" -o "$work/zip/bin/consumer.exe"
  wine "$work/zip/bin/consumer.exe" | tr -d '\r'

  step "MSVC-ABI program against VELKOR4.lib, under Wine"
  clang --target=i686-pc-windows-msvc -I"$work/zip/include" -c tests/consumer/msvc_consumer.c \
    -o "$work/msvc_consumer.obj"
  lld-link /safeseh:no /nodefaultlib /entry:start /subsystem:console \
    /out:"$work/zip/bin/msvc_consumer.exe" "$work/msvc_consumer.obj" "$work/zip/lib/VELKOR4.lib" \
    /usr/i686-w64-mingw32/lib/libkernel32.a
  wine "$work/zip/bin/msvc_consumer.exe" | tr -d '\r'

  step "version resources"
  (cd "$work/zip/bin" && wine velkor.exe --version) | tr -d '\r' | grep -qx "library: $version" ||
    fail "velkor.exe --version does not read the DLL's version resource"
fi
echo "consumer test: passed"
