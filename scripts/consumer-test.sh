#!/usr/bin/env bash
# The consumer test (part of the test command): installs and packages the
# builds of the test command and builds a small program against them as an
# integrator would, with the README's commands:
#   native: cmake --install into a temporary prefix, then a project that uses
#           find_package(VELKOR4), and a compile that uses pkg-config; the
#           split Debian packages: lintian, their contents, dpkg into a
#           throwaway root and the installed tool and PKCS#11 module run
#           from there; the library alone configured and built with the
#           system's packages hidden;
#   Win32:  the zip (one folder, the licences), a mingw program against its
#           import library run under Wine, and an MSVC-ABI program (clang,
#           lld-link) against VELKOR4.lib.
# usage: scripts/consumer-test.sh NATIVE_BUILD [WIN32_BUILD]
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
native_build="$(cd "$1" && pwd)"
win32_build="${2:+$(cd "$2" && pwd)}"
cd "$root"
fail() { echo "consumer test: $*" >&2; exit 1; }
step() { printf -- '--> %s\n' "$1"; }
version=$(sed -n 's/^#define VELKOR4_VERSION_STRING "\(.*\)"/\1/p' "$native_build/include/velkor4_version.h")
libdir=$(sed -n 's/^CMAKE_INSTALL_LIBDIR:PATH=//p' "$native_build/CMakeCache.txt")
[ "$libdir" = "lib/$(gcc -print-multiarch)" ] || fail "the library folder is $libdir, not the multiarch one"
work="$(mktemp -d "${TMPDIR:-/tmp}/velkor4-consumer.XXXXXX")"
trap 'rm -rf "$work"' EXIT

# ---- native ------------------------------------------------------------------
step "install into a temporary prefix"
prefix="$work/prefix"
cmake --install "$native_build" --prefix "$prefix" >"$work/install.log" ||
  { cat "$work/install.log"; fail "install failed"; }
for file in include/velkor4.h include/velkor4_version.h "$libdir/libvelkor4.so.1" bin/velkor \
            "$libdir/cmake/VELKOR4/VELKOR4Config.cmake" "$libdir/cmake/VELKOR4/VELKOR4ConfigVersion.cmake" \
            "$libdir/pkgconfig/velkor4.pc" share/velkor4/velkor4.def share/man/man1/velkor.1.gz \
            share/doc/velkor4/LICENSE "$libdir/pkcs11/velkor4-pkcs11.so" \
            share/p11-kit/modules/velkor4.module share/man/man5/velkor4-pkcs11.conf.5.gz; do
  [ -e "$prefix/$file" ] || fail "the install lacks $file"
done
[ "$(readelf -d "$prefix/$libdir/libvelkor4.so.1" | sed -n 's/.*soname: \[\(.*\)\]/\1/p')" = libvelkor4.so.1 ] ||
  fail "the library's soname is not libvelkor4.so.1"
readelf -S "$prefix/$libdir/libvelkor4.so.1" | grep -q '\.debug_info' && fail "the installed library is not stripped"
grep -qx "velkor (VELKOR4) $version" <<<"$("$prefix/bin/velkor" --version)" || fail "velkor --version"
man_page=$(zcat "$prefix/share/man/man1/velkor.1.gz")
grep -q '^\.TH VELKOR' <<<"$man_page" || fail "the man page is not velkor(1)"
# One section per command, with its options.
commands=$("$prefix/bin/velkor" --help | sed -n '/^commands:/,/^$/s/^  \([a-z0-9-]*\) .*/\1/p')
[ "$(wc -l <<<"$commands")" -ge 20 ] || fail "velkor --help lists too few commands: $commands"
for command in $commands; do
  grep -qx "\.SS $command" <<<"$man_page" || fail "velkor(1) lacks the options of $command"
done
grep -q '\\-\\-codes\\-out FILE' <<<"$man_page" || fail "velkor(1) lacks issue's --codes-out"
# Its sections, as an administrator reads them: no --help or --version text
# repeated, the environment, the files the parts read, the exit statuses.
man_text=$(MANWIDTH=200 man -l "$prefix/share/man/man1/velkor.1.gz" 2>/dev/null | col -b)
for section in NAME SYNOPSIS DESCRIPTION COMMANDS SECRETS "EXIT STATUS" ENVIRONMENT FILES "SEE ALSO"; do
  grep -qx "$section" <<<"$man_text" || fail "velkor(1) has no $section section"
done
grep -Eq '^ *(usage: velkor COMMAND|library: [0-9])' <<<"$man_text" &&
  fail "velkor(1) repeats --help or --version"
# (The text as one line: a phrase may stand across a line end.)
man_flat=$(tr -s ' \n\t' '   ' <<<"$man_text")
for text in VELKOR_SIM_DIR VELKOR4_PKCS11_CONFIG VELKOR4_BRIDGE_CONFIG VELKOR4_BRIDGE_DIR \
            tempR.txt .vcard /etc/velkor4/pkcs11.conf velkor4-bridge.conf \
            "an output could not be written" "velkor4-pkcs11.conf(5)" /usr/share/doc/libvelkor4-dev/; do
  grep -qF -- "$text" <<<"$man_flat" || fail "velkor(1) does not mention $text"
done
conf_page=$(zcat "$prefix/share/man/man5/velkor4-pkcs11.conf.5.gz")
grep -q '^\.TH VELKOR4-PKCS11.CONF 5' <<<"$conf_page" || fail "velkor4-pkcs11.conf(5) is not installed"
# p11-kit's module file names the module by its path under this prefix.
grep -qx "module: $prefix/$libdir/pkcs11/velkor4-pkcs11.so" "$prefix/share/p11-kit/modules/velkor4.module" ||
  fail "velkor4.module does not name the installed module"

step "the PKCS#11 module alone, as its own component"
cmake --install "$native_build" --component PKCS11 --prefix "$work/pkcs11-only" >/dev/null
(cd "$work/pkcs11-only" && find . -type f | sort) >"$work/pkcs11-only.list"
diff -u <(printf '%s\n' "./$libdir/pkcs11/velkor4-pkcs11.so" ./share/man/man5/velkor4-pkcs11.conf.5.gz \
                          ./share/p11-kit/modules/velkor4.module) \
  "$work/pkcs11-only.list" || fail "the PKCS11 component holds other files"

step "find_package(VELKOR4 1.0 REQUIRED)"
cmake -S tests/consumer -B "$work/find-package" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$work/find-package" >/dev/null
"$work/find-package/consumer"

step "pkg-config"
export PKG_CONFIG_PATH="$prefix/$libdir/pkgconfig"
cc tests/consumer/consumer.c $(pkg-config --cflags --libs velkor4) \
   -Wl,-rpath,"$(pkg-config --variable=libdir velkor4)" -o "$work/consumer-pc"
"$work/consumer-pc"
[ "$(pkg-config --modversion velkor4)" = "$version" ] || fail "pkg-config --modversion"
# The usual paths, with no detour through the pkg-config folder.
[ "$(echo $(pkg-config --cflags velkor4))" = "-I$prefix/include" ] ||
  fail "pkg-config --cflags: $(pkg-config --cflags velkor4)"
[ "$(pkg-config --variable=libdir velkor4)" = "$prefix/$libdir" ] || fail "pkg-config's libdir"
unset PKG_CONFIG_PATH

step "Debian packages"
cpack --config "$native_build/CPackConfig.cmake" -G DEB -B "$work/packages" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log"; fail "cpack -G DEB failed"; }
arch=$(dpkg --print-architecture)
deb_of() { echo "$work/packages/${1}_${version}-1_${arch}.deb"; }
debs=()
# package, then the files it must hold (each also holds its copyright and
# changelog.Debian.gz); @LIB@ is the multiarch library folder.
package_files=(
  "libvelkor4-1 @LIB@/libvelkor4.so.1 @LIB@/libvelkor4.so.1.0.0 var/lib/velkor4/"
  "libvelkor4-dev usr/include/velkor4.h usr/include/velkor4_version.h @LIB@/libvelkor4.so @LIB@/pkgconfig/velkor4.pc @LIB@/cmake/VELKOR4/VELKOR4Config.cmake usr/share/velkor4/velkor4.def usr/share/doc/libvelkor4-dev/README.md"
  "velkor4-tools usr/bin/velkor usr/share/man/man1/velkor.1.gz"
  "velkor4-pkcs11 @LIB@/pkcs11/velkor4-pkcs11.so usr/share/p11-kit/modules/velkor4.module etc/velkor4/pkcs11.conf usr/share/man/man5/velkor4-pkcs11.conf.5.gz"
  "velkor4-virtual-card @LIB@/softcert.dll"
  "velkor4-bridge @LIB@/velkor4/velkor4-bridge.dll etc/velkor4/velkor4-bridge.conf usr/share/man/man5/velkor4-bridge.conf.5.gz"
)
for entry in "${package_files[@]}"; do
  read -r package files <<<"$entry"
  deb=$(deb_of "$package")
  [ -f "$deb" ] || fail "no package $package"
  debs+=("$deb")
  contents=$(dpkg-deb -c "$deb")
  for file in $files usr/share/doc/$package/copyright usr/share/doc/$package/changelog.Debian.gz; do
    file=${file//@LIB@/usr/$libdir}
    grep -Eq " \./$file( |$)" <<<"$contents" || fail "$package lacks /$file"
  done
done
[ "$(ls "$work/packages"/*.deb | wc -l)" -eq "${#debs[@]}" ] || fail "cpack made other packages"
# The runtime holds the library and the pool, nothing for building or the
# tool; the virtual card stands in its own package only.
dpkg-deb -c "$(deb_of libvelkor4-1)" | grep -E ' \./usr/(include|bin)/|\.so -> ' &&
  fail "the runtime package holds development files or the tool"
for deb in "${debs[@]}"; do
  case "$deb" in *virtual-card*) continue ;; esac
  dpkg-deb -c "$deb" | grep -q softcert && fail "$(basename "$deb") carries the virtual card"
done
dpkg-deb -I "$(deb_of libvelkor4-1)" postinst >/dev/null || fail "the runtime package has no postinst"
grep -qxF "libvelkor4 1 libvelkor4-1 (>= ${version}-1)" <<<"$(dpkg-deb -I "$(deb_of libvelkor4-1)" shlibs)" ||
  fail "the runtime package's shlibs"
grep -qx "activate-noawait ldconfig" <<<"$(dpkg-deb -I "$(deb_of libvelkor4-1)" triggers)" ||
  fail "the runtime package lacks the ldconfig trigger"
[ "$(dpkg-deb -I "$(deb_of velkor4-pkcs11)" conffiles)" = /etc/velkor4/pkcs11.conf ] ||
  fail "velkor4-pkcs11 does not ship /etc/velkor4/pkcs11.conf as a conffile"
grep -qF "libvelkor4-1 (= ${version}-1)" <<<"$(dpkg-deb -f "$(deb_of velkor4-pkcs11)" Depends)" ||
  fail "velkor4-pkcs11 does not depend on the library it loads"
grep -q 'for trying' <<<"$(dpkg-deb -f "$(deb_of velkor4-virtual-card)" Description | sed -n 1p)" ||
  fail "the virtual card's description does not say it is for trying"
grep -qx /etc/velkor4/velkor4-bridge.conf <<<"$(dpkg-deb -I "$(deb_of velkor4-bridge)" conffiles)" ||
  fail "the bridge's configuration is not a conffile"
grep -qF "libvelkor4-1 (= ${version}-1)" <<<"$(dpkg-deb -f "$(deb_of velkor4-bridge)" Depends)" ||
  fail "velkor4-bridge does not depend on the library that loads it"
grep -qx 'prefix=/usr' <<<"$(dpkg-deb --fsys-tarfile "$(deb_of libvelkor4-dev)" |
  tar -xO "./usr/$libdir/pkgconfig/velkor4.pc")" || fail "the packaged velkor4.pc does not have the prefix /usr"

step "lintian"
# Fails on an error or a warning; what is carried instead stands in the
# package's lintian overrides, each with its reason.
set +e
lintian --fail-on error,warning --tag-display-limit 0 "${debs[@]}" >"$work/lintian.log" 2>&1
lintian_status=$?
set -e
grep -v 'root privileges' "$work/lintian.log" || true
[ "$lintian_status" -eq 0 ] || fail "lintian reports the tags above (status $lintian_status)"
# The release build's hardening: lintian's informational tags for it stay
# away (they never fail lintian itself).
lintian -I --tag-display-limit 0 "${debs[@]}" >"$work/lintian-info.log" 2>&1 || true
grep -E ' hardening-' "$work/lintian-info.log" &&
  fail "lintian -I reports missing hardening in the packaged ELF files"

step "dpkg into a throwaway root"
# Unpacked into a root of its own, with its own dpkg database; the
# maintainer scripts, which set up the pool's group on the machine itself,
# are not run there.
droot="$work/root"
mkdir -p "$droot/var/lib/dpkg/info" "$droot/var/lib/dpkg/updates" "$droot/var/lib/dpkg/triggers"
touch "$droot/var/lib/dpkg/status"
dpkg --root="$droot" --force-not-root --force-depends --unpack "${debs[@]}" >"$work/dpkg.log" 2>&1 ||
  { cat "$work/dpkg.log"; fail "dpkg --unpack failed"; }
[ "$(dpkg --root="$droot" -l | grep -c '^iU ')" -eq "${#debs[@]}" ] || fail "dpkg does not list the packages"
grep -qx "library: $version" <<<"$("$droot/usr/bin/velkor" --version)" || fail "the installed velkor"
grep -q 'name=softcert.dll ports=40-49 entry_points=39' <<<"$("$droot/usr/bin/velkor" modules)" ||
  fail "the installed library does not load the installed virtual card"
# The installed bridge names the token that a configuration gives a device.
printf 'device 3 module /usr/lib/softhsm/libsofthsm2.so token packaged bridge\n' >"$work/bridge.conf"
VELKOR4_BRIDGE_CONFIG="$work/bridge.conf" python3 - "$droot/usr/$libdir/velkor4/velkor4-bridge.dll" <<'EOF' ||
import ctypes, sys
entry = ctypes.CDLL(sys.argv[1]).VelkorBridgeToken
entry.restype = ctypes.c_uint32
entry.argtypes = [ctypes.c_uint32, ctypes.c_char_p, ctypes.c_uint32]
text = ctypes.create_string_buffer(256)
ok = entry(3, text, 256) == ord("1") and text.value == b"packaged bridge\t/usr/lib/softhsm/libsofthsm2.so"
sys.exit(0 if ok and entry(4, text, 256) == ord("U") else 1)
EOF
  fail "the installed bridge does not read its configuration"
module=$(sed -n 's/^module: //p' "$droot/usr/share/p11-kit/modules/velkor4.module")
[ "$module" = "/usr/$libdir/pkcs11/velkor4-pkcs11.so" ] || fail "the packaged velkor4.module names $module"
# The module finds libvelkor4.so.1 by the usual search: here that root's.
if command -v pkcs11-tool >/dev/null; then
  printf 'slot 40\n' >"$work/pkcs11.conf"
  mkdir -p "$work/cards"
  LD_LIBRARY_PATH="$droot/usr/$libdir" VELKOR4_PKCS11_CONFIG="$work/pkcs11.conf" \
    VELKOR_SIM_DIR="$work/cards" pkcs11-tool --module "$droot$module" --list-slots \
    >"$work/pkcs11-slots.txt" 2>&1 ||
    { cat "$work/pkcs11-slots.txt"; fail "pkcs11-tool cannot load the installed module"; }
  grep -q '^Slot 0' "$work/pkcs11-slots.txt" || fail "the installed module lists no slot"

  # The system's configuration, read when the user has none: the root's own
  # /etc in a mount namespace of the test's (as root, where it can be made).
  p11_slots() {  # p11_slots ETC-FOLDER LIBRARY-FOLDER MODULE: the slots' ports
    unshare --mount sh -c 'mount --bind "$1" /etc && shift &&
      HOME="$0" LD_LIBRARY_PATH="$1" VELKOR_SIM_DIR="$0" pkcs11-tool --module "$2" --list-slots' \
      "$work/home" "$@" 2>&1 | sed -n 's/.*VELKOR4 port \([0-9]*\).*/\1/p' | tr '\n' ' '
  }
  if [ "$(id -u)" -eq 0 ] && unshare --mount true 2>/dev/null; then
    # The conffile as shipped (dpkg --unpack leaves it as .dpkg-new).
    shipped_conf() {
      dpkg-deb --fsys-tarfile "$(deb_of velkor4-pkcs11)" | tar -xO ./etc/velkor4/pkcs11.conf
    }
    mkdir -p "$work/home" "$work/etc/velkor4"
    shipped_conf >"$work/etc/velkor4/pkcs11.conf"
    cp /etc/ld.so.cache "$work/etc/" 2>/dev/null || true
    [ "$(p11_slots "$work/etc" "$droot/usr/$libdir" "$droot$module")" = "40 41 " ] ||
      fail "the shipped /etc/velkor4/pkcs11.conf does not leave the virtual card's ports 40 and 41"
    printf 'slot 42\nslot 21\n' >"$work/etc/velkor4/pkcs11.conf"
    [ "$(p11_slots "$work/etc" "$droot/usr/$libdir" "$droot$module")" = "42 21 " ] ||
      fail "the module does not read /etc/velkor4/pkcs11.conf"
    mkdir -p "$work/home/.config/velkor4"
    printf 'slot 43\n' >"$work/home/.config/velkor4/pkcs11.conf"
    [ "$(p11_slots "$work/etc" "$droot/usr/$libdir" "$droot$module")" = "43 " ] ||
      fail "the user's pkcs11.conf does not come before the system's"
    rm -r "$work/home/.config"
    # Without the virtual card's module, no slot for its ports.
    mkdir -p "$work/no-card"
    cp "$droot/usr/$libdir"/libvelkor4.so* "$droot$module" "$work/no-card/"
    shipped_conf >"$work/etc/velkor4/pkcs11.conf"
    [ -z "$(p11_slots "$work/etc" "$work/no-card" "$work/no-card/velkor4-pkcs11.so")" ] ||
      fail "the module serves default ports whose driver module is not installed"
    echo "    /etc/velkor4/pkcs11.conf: read after the user's file; defaults only where a module is"
  else
    echo "    skip: /etc/velkor4/pkcs11.conf in a mount namespace (needs root)"
  fi
fi
# Each packaged ELF file: relocations read-only and bound at load time,
# the stack protector and fortified libc calls linked in.
elf_files=0
while IFS= read -r -d '' file; do
  readelf -h "$file" >/dev/null 2>&1 || continue
  elf_files=$((elf_files + 1))
  # (Read whole first: grep -q would end the pipe early, which pipefail counts.)
  dynamic=$(readelf -d "$file")
  segments=$(readelf -lW "$file")
  symbols=$(readelf --dyn-syms -W "$file")
  grep -q 'FLAGS.*BIND_NOW' <<<"$dynamic" || fail "${file#"$droot"} is not linked with -z now"
  grep -q GNU_RELRO <<<"$segments" || fail "${file#"$droot"} has no RELRO segment"
  grep -q ' __stack_chk_fail@' <<<"$symbols" ||
    fail "${file#"$droot"} is built without the stack protector"
  grep -Eq ' __[a-z0-9_]+_chk@' <<<"$symbols" || fail "${file#"$droot"} calls no fortified function"
done < <(find "$droot/usr" -type f -print0)
[ "$elf_files" -ge 4 ] || fail "only $elf_files ELF files in the packages"
echo "    ${#debs[@]} packages: lintian clean, unpacked into a throwaway root and run from there"

step "the library alone, the system's packages hidden"
only="$work/library-only"
cmake -S . -B "$only" -G Ninja -DCMAKE_BUILD_TYPE=Release '-DCMAKE_IGNORE_PREFIX_PATH=/usr;/usr/local;/' \
  >"$work/library-only.log" 2>&1 || { cat "$work/library-only.log"; fail "the library alone does not configure"; }
for message in "TESTS: GoogleTest not found (Debian package libgtest-dev)" \
               "VIRTUAL_CARD: libgcrypt not found (Debian package libgcrypt20-dev)" \
               "PKCS11: libksba, libgcrypt or libgpg-error not found"; do
  grep -qF "VELKOR4_$message" "$work/library-only.log" || fail "configure does not say VELKOR4_$message"
done
cmake --build "$only" >"$work/library-only-build.log" 2>&1 ||
  { tail -30 "$work/library-only-build.log"; fail "the library alone does not build"; }
[ -e "$only/bin/libvelkor4.so.1" ] || fail "the library alone: no libvelkor4.so.1"
[ -e "$only/sim/softcert.dll" ] && fail "the library alone built the virtual card"
[ -e "$only/tests/bin/velkor4_tests" ] && fail "the library alone built the tests"

step "packaging settings: a Debian revision, the maintainer"
# A rebuild of the same release: -DVELKOR4_DEBIAN_REVISION=2 names the
# packages and heads their changelog; lintian takes them as they are.
{ cmake -DVELKOR4_DEBIAN_REVISION=2 "$only" && cmake --build "$only"; } >"$work/revision.log" 2>&1 ||
  { cat "$work/revision.log"; fail "-DVELKOR4_DEBIAN_REVISION=2 does not configure and build"; }
cpack --config "$only/CPackConfig.cmake" -G DEB -B "$work/revision" >"$work/revision.log" 2>&1 ||
  { cat "$work/revision.log"; fail "cpack with revision 2 failed"; }
rebuilt="$work/revision/libvelkor4-1_${version}-2_${arch}.deb"
[ -e "$rebuilt" ] || fail "no libvelkor4-1_${version}-2 package"
[ "$(dpkg-deb --fsys-tarfile "$rebuilt" | tar -xO ./usr/share/doc/libvelkor4-1/changelog.Debian.gz |
     zcat | head -n 1)" = "velkor4 (${version}-2) unstable; urgency=medium" ] ||
  fail "the revision 2 changelog does not start with its own entry"
lintian --fail-on error,warning "$rebuilt" >"$work/revision-lintian.log" 2>&1 ||
  { cat "$work/revision-lintian.log"; fail "lintian refuses the revision 2 package"; }
# What the packages may be installed side by side for several architectures.
for package in libvelkor4-1 velkor4-pkcs11; do
  [ "$(dpkg-deb -f "$(deb_of "$package")" Multi-Arch)" = same ] || fail "$package is not Multi-Arch: same"
done
# A maintainer that is not a name and an address is refused at configure,
# with the form to use.
for maintainer in "Name <address>" "jane@example.com"; do
  if cmake "-DVELKOR4_PACKAGE_MAINTAINER=$maintainer" "$only" >"$work/maintainer.log" 2>&1; then
    fail "VELKOR4_PACKAGE_MAINTAINER=$maintainer configured"
  fi
  grep -q 'VELKOR4_PACKAGE_MAINTAINER="Jane Doe' "$work/maintainer.log" ||
    fail "the refused maintainer's message gives no example"
done
# A part asked for explicitly fails configure instead, naming the package.
if cmake -S . -B "$work/asked-for" -G Ninja -DVELKOR4_VIRTUAL_CARD=ON \
     '-DCMAKE_IGNORE_PREFIX_PATH=/usr;/usr/local;/' >"$work/asked-for.log" 2>&1; then
  fail "-DVELKOR4_VIRTUAL_CARD=ON configured without libgcrypt"
fi
grep -q 'libgcrypt20-dev' "$work/asked-for.log" || fail "the failed configure does not name libgcrypt20-dev"

# ---- Win32 -------------------------------------------------------------------
if [ -n "$win32_build" ]; then
  source scripts/wine-env.sh
  step "Win32 zip"
  cpack --config "$win32_build/CPackConfig.cmake" -G ZIP -B "$work/packages" >/dev/null
  zip_file="$work/packages/velkor4-$version-win32.zip"
  top="velkor4-$version-win32"
  # One folder at the top, holding everything.
  [ "$(unzip -Z1 "$zip_file" | cut -d/ -f1 | sort -u)" = "$top" ] ||
    fail "the zip's top holds $(unzip -Z1 "$zip_file" | cut -d/ -f1 | sort -u | tr '\n' ' ')"
  unzip -q "$zip_file" -d "$work"
  ln -s "$work/$top" "$work/zip"
  for file in bin/VELKOR4.dll bin/velkor.exe bin/softcert.dll bin/velkor4-pkcs11.dll \
              lib/libVELKOR4.dll.a lib/VELKOR4.lib include/velkor4.h include/velkor4_version.h \
              share/velkor4/velkor4.def licenses/VELKOR4.txt README-Windows.txt; do
    [ -e "$work/zip/$file" ] || fail "the zip lacks $file"
  done
  # ASLR and DEP on every DLL and EXE shipped.
  for file in "$work"/zip/bin/*.dll "$work"/zip/bin/*.exe; do
    characteristics=$(i686-w64-mingw32-objdump -p "$file" | sed -n '/^DllCharacteristics/,/^[A-Z]/p')
    grep -q DYNAMIC_BASE <<<"$characteristics" || fail "$(basename "$file") is linked without --dynamicbase"
    grep -q NX_COMPAT <<<"$characteristics" || fail "$(basename "$file") is linked without --nxcompat"
  done
  # The libraries linked into the DLLs: each one's notice and the licence
  # texts it names.
  while read -r notice holder text text_version; do
    grep -q "$holder" "$work/zip/licenses/$notice" || fail "licenses/$notice does not name $holder"
    grep -q "Version $text_version" "$work/zip/licenses/$text" || fail "licenses/$text is not version $text_version"
  done <<'NOTICES'
libgcrypt.txt g10.Code LGPL-2.1.txt 2.1,
libgpg-error.txt g10.Code LGPL-2.1.txt 2.1,
libksba.txt g10.Code LGPL-3.txt 3,
libksba.txt g10.Code GPL-2.txt 2,
mingw-w64.txt winpthreads GPL-3.txt 3,
NOTICES
  # What is linked into which DLL is what licenses/README.txt says.
  for dll in softcert.dll velkor4-pkcs11.dll; do
    grep -q "$dll" "$work/zip/licenses/README.txt" || fail "licenses/README.txt does not name $dll"
  done
  # Which release of each statically linked library, and where its source is.
  for library in libgcrypt:libgcrypt20 libgpg-error:libgpg-error libksba:libksba; do
    grep -Eq "^  ${library%%:*} +version [0-9][0-9.]*, from Debian's" "$work/zip/licenses/README.txt" &&
      grep -q "apt-get source ${library##*:}=" "$work/zip/licenses/README.txt" ||
      fail "licenses/README.txt does not name the release and source of ${library%%:*}"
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
  grep -qx "library: $version" <<<"$(cd "$work/zip/bin" && wine velkor.exe --version | tr -d '\r')" ||
    fail "velkor.exe --version does not read the DLL's version resource"

  step "MSI: install and remove under Wine"
  cmake --build "$win32_build" --target msi >"$work/msi-build.log" 2>&1 ||
    { tail -30 "$work/msi-build.log"; fail "the msi target failed"; }
  msi="$win32_build/packages/velkor4-$version-win32.msi"
  [ -f "$msi" ] || fail "no $msi"
  # A major upgrade: the same installer as a later version (Windows
  # Installer compares the first three fields only).
  later="${version%.*}.$((${version##*.} + 1))"
  sed "s/Version=\"$version\"/Version=\"$later\"/" "$win32_build/msi/velkor4.wxs" \
    >"$win32_build/msi/upgrade.wxs"
  (cd "$win32_build/msi" && wixl -a x86 -o "$work/upgrade.msi" upgrade.wxs) >"$work/wixl.log" 2>&1 ||
    { cat "$work/wixl.log"; fail "wixl could not make the upgrade"; }
  # A Wine prefix of its own, so that the installed files meet no other test.
  (
    export WINEPREFIX="$work/wineprefix"
    wineboot -i >/dev/null 2>&1 || true
    wineserver -w 2>/dev/null || true
    # The 32-bit system folder: SysWOW64 in a 64-bit prefix.
    windows=$(winepath -u 'C:\windows' 2>/dev/null)
    system="$windows/syswow64"
    [ -d "$system" ] || system="$windows/system32"
    [ -d "$system" ] || fail "no system folder in the Wine prefix ($system)"
    cp "$msi" "$work/velkor4.msi"
    mkdir -p "$work/msi-client"
    i686-w64-mingw32-gcc -I"$work/zip/include" tests/consumer/consumer.c \
      "$work/zip/lib/libVELKOR4.dll.a" -o "$work/msi-client/consumer.exe"
    wine msiexec /i "$(winepath -w "$work/velkor4.msi")" /qn || fail "msiexec /i failed"
    [ -f "$system/VELKOR4.dll" ] || fail "the MSI did not put VELKOR4.dll in the system folder"
    [ "$(stat -c %s "$system/tempR.txt")" -eq 16 ] || fail "the MSI did not create the 16-byte pool"
    [ -e "$system/softcert.dll" ] && fail "the virtual card was installed, though off by default"
    [ -e "$(winepath -u 'C:\Program Files\VELKOR4\bin\velkor4-bridge.dll')" ] &&
      fail "the token bridge was installed, though off by default"
    # What the zip carries for developers, the MSI carries too.
    program="$(winepath -u 'C:\Program Files\VELKOR4')"
    for file in include/velkor4_driver.h lib/cmake/VELKOR4/VELKOR4Config.cmake bin/VELKOR4.dll \
                lib/pkgconfig/velkor4.pc share/doc/velkor4/README-Windows.txt \
                share/doc/velkor4/README.md share/doc/velkor4/CHANGELOG.md; do
      [ -f "$program/$file" ] || fail "the MSI did not install $file"
    done
    # A program in a folder of its own finds the installed DLL, which answers softMD5.
    grep -q 'consumer: VELKOR4' <<<"$(wine "$work/msi-client/consumer.exe" | tr -d '\r')" ||
      fail "the installed VELKOR4.dll did not answer"
    wine msiexec /i "$(winepath -w "$work/upgrade.msi")" /qn || fail "the upgrade failed"
    # (Windows keeps the pool's bytes across an upgrade; Wine, which does not
    # tell the old version's removal that it is an upgrade, makes a new one.)
    [ "$(stat -c %s "$system/tempR.txt")" -eq 16 ] || fail "no pool after the upgrade"
    [ -f "$system/VELKOR4.dll" ] || fail "no VELKOR4.dll after the upgrade"
    wine msiexec /x "$(winepath -w "$work/upgrade.msi")" /qn || fail "msiexec /x failed"
    # Gone: had the upgrade left the first version installed, its share of
    # the DLL would keep it.
    [ -e "$system/VELKOR4.dll" ] && fail "VELKOR4.dll is still there after msiexec /x"
    [ -e "$system/tempR.txt" ] && fail "the pool is still there after msiexec /x"
    [ -e "$(winepath -u 'C:\Program Files\VELKOR4')" ] && fail "the program folder is still there"
    # The virtual card, asked for, comes and goes too.
    wine msiexec /i "$(winepath -w "$work/velkor4.msi")" /qn ADDLOCAL=ALL || fail "msiexec ADDLOCAL=ALL"
    [ -f "$system/softcert.dll" ] || fail "ADDLOCAL=ALL did not install the virtual card"
    bridge_dll="$(winepath -u 'C:\Program Files\VELKOR4\bin\velkor4-bridge.dll')"
    [ -f "$bridge_dll" ] || fail "ADDLOCAL=ALL did not install the token bridge"
    wine msiexec /x "$(winepath -w "$work/velkor4.msi")" /qn || fail "msiexec /x failed"
    [ -e "$system/softcert.dll" ] && fail "softcert.dll is still there after msiexec /x"
    [ -e "$bridge_dll" ] && fail "velkor4-bridge.dll is still there after msiexec /x"
    # A pool that was there before the product stays after its removal,
    # with its bytes.
    printf 'AN EARLIER POOL.' >"$system/tempR.txt"
    wine msiexec /i "$(winepath -w "$work/velkor4.msi")" /qn || fail "msiexec /i over an earlier pool"
    wine msiexec /x "$(winepath -w "$work/velkor4.msi")" /qn || fail "msiexec /x failed"
    [ "$(cat "$system/tempR.txt" 2>/dev/null)" = "AN EARLIER POOL." ] ||
      fail "the removal took a pool that was there before the product"
    rm -f "$system/tempR.txt"
    # A folder in the pool's place fails the install, which is rolled back.
    mkdir "$system/tempR.txt"
    wine msiexec /i "$(winepath -w "$work/velkor4.msi")" /qn >/dev/null 2>&1 &&
      fail "the MSI installed with a folder in the pool's place"
    [ -e "$system/VELKOR4.dll" ] && fail "the failed install left VELKOR4.dll"
    rmdir "$system/tempR.txt"
    wineserver -k 2>/dev/null || true
    echo "    installed, answered softMD5, upgraded, removed; the virtual card on request; an earlier pool kept, a folder in its place refused"
  )
fi
echo "consumer test: passed"
