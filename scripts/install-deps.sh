#!/usr/bin/env bash
# Installs the Debian packages that the builds, tests, demo and benchmarks need.
# Safe to run again: packages already present are skipped by apt-get.
set -euo pipefail

packages=(
  cmake ninja-build g++ make pkg-config
  libgtest-dev libgmock-dev googletest
  libssl-dev openssl libgcrypt20-dev jq
  clang libclang-rt-14-dev llvm lld
  doxygen help2man unzip python3 strace mount
  lintian dpkg-dev wixl msitools
  g++-mingw-w64-i686-posix gcc-mingw-w64-i686-posix binutils-mingw-w64-i686
  libgcrypt-mingw-w64-dev libksba-dev libksba-mingw-w64-dev
  opensc gnutls-bin libengine-pkcs11-openssl p11-kit libp11-kit-dev softhsm2 default-jdk-headless
  wine wine32
  swtpm swtpm-tools tpm2-abrmd libtss2-tcti-swtpm0 libtpm2-pkcs11-1 libtpm2-pkcs11-tools
  libtss2-tcti-tabrmd0 tpm2-tools dbus-daemon
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  $SUDO dpkg --add-architecture i386
fi
$SUDO apt-get update -q
$SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
