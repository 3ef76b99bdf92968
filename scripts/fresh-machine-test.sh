#!/usr/bin/env bash
# The fresh-machine test: builds a throwaway Debian bookworm (mmdebstrap
# --variant=apt, from Debian's archive as apt-get reaches it), clones the
# committed tree into it and runs the README's two commands there,
# scripts/demo.sh and scripts/test.sh, as a new user would. It shows what
# scripts/install-deps.sh lacks, which a developer's machine with its
# packages already installed cannot show. Not part of the test command: run
# it whenever the dependencies change. Needs root (it uses chroot and mounts);
# the chroot, its mounts and the clone are removed afterwards.
#
# usage: scripts/fresh-machine-test.sh [--keep-log FILE]
# The whole output of the two commands goes to a log file (default: in the
# temporary folder, removed on success, kept and named on failure).
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
log=""
case "${1:-}" in
  "") ;;
  --keep-log)
    [ -n "${2:-}" ] || { echo "usage: scripts/fresh-machine-test.sh [--keep-log FILE]" >&2; exit 2; }
    log="$(realpath -m "$2")"
    ;;
  -h | --help)
    sed -n '2,13p' "$0" | sed 's/^# \{0,1\}//'
    exit 0
    ;;
  *)
    echo "usage: scripts/fresh-machine-test.sh [--keep-log FILE]" >&2
    exit 2
    ;;
esac

if [ "$(id -u)" -ne 0 ]; then
  exec sudo -- "$0" "$@"
fi

step() { printf -- '--> %s\n' "$1"; }

if ! command -v mmdebstrap >/dev/null; then
  step "install mmdebstrap"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q >/dev/null
  apt-get install -y -q --no-install-recommends mmdebstrap >/dev/null
fi

scratch="$(mktemp -d "${TMPDIR:-/var/tmp}/velkor4-fresh.XXXXXX")"
target="$scratch/bookworm"
[ -n "$log" ] || log="$scratch/run.log"
mounted=()

# Unmounts newest first, then checks that nothing is left mounted below the
# scratch folder before removing it: a /dev still bound there must never be
# walked by rm.
cleanup() {
  local status=$? i
  for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do
    umount "${mounted[i]}" 2>/dev/null || umount -l "${mounted[i]}" || true
  done
  if grep -q " $scratch/" /proc/self/mounts; then
    echo "fresh-machine test: mounts are left below $scratch; not removing it" >&2
    exit 1
  fi
  if [ "$status" -ne 0 ] && [ -f "$log" ] && [[ "$log" == "$scratch/"* ]]; then
    cp "$log" "${TMPDIR:-/var/tmp}/velkor4-fresh-machine.log"
    log="${TMPDIR:-/var/tmp}/velkor4-fresh-machine.log"
  fi
  rm -rf --one-file-system "$scratch"
  if [ "$status" -ne 0 ]; then
    echo "FRESH-MACHINE TEST FAILED (exit status $status); the log: $log" >&2
  fi
  exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

mount_in() {  # mount_in TARGET-DIR MOUNT-ARGS...
  local where="$1"
  shift
  mkdir -p "$where"
  mount "$@" "$where"
  mounted+=("$where")
}

# The host's settings for reaching the archive (a proxy, a mirror snapshot's
# dates) are how apt-get reaches it; the chroot takes the same.
aptopts=()
for option in Acquire::http::Proxy Acquire::Check-Valid-Until Acquire::Check-Date; do
  value="$(apt-config shell V "$option" | sed -n "s/^V='\(.*\)'$/\1/p")"
  [ -z "$value" ] || aptopts+=(--aptopt="$option \"$value\"")
done

step "make a bookworm chroot (mmdebstrap --variant=apt)"
mmdebstrap --quiet --variant=apt "${aptopts[@]}" bookworm "$target"

step "clone the committed tree into it"
git clone --quiet --no-hardlinks "$root" "$target/root/velkor4"
cp /etc/resolv.conf "$target/etc/resolv.conf"

# The chroot's / a mount of its own (private), as on a machine: tests that
# make a mount namespace (unshare --mount) need one.
mount_in "$target" --bind "$target"
mount --make-private "$target"
mount_in "$target/proc" -t proc proc
mount_in "$target/sys" -t sysfs sysfs
# Private binds: what is mounted on them later never shows on the host.
mount_in "$target/dev" --bind /dev
mount --make-private "$target/dev"
mount_in "$target/dev/pts" --bind /dev/pts
mount --make-private "$target/dev/pts"
mount_in "$target/dev/shm" -t tmpfs -o mode=1777 tmpfs
mount_in "$target/tmp" -t tmpfs -o mode=1777 tmpfs

run_in() {  # run_in COMMAND: one of the README's commands, at the tree's top
  step "in the chroot: $1"
  local start=$SECONDS
  if ! chroot "$target" /usr/bin/env -i HOME=/root TERM=dumb LANG=C.UTF-8 \
      PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
      ${CMAKE_BUILD_PARALLEL_LEVEL:+CMAKE_BUILD_PARALLEL_LEVEL=$CMAKE_BUILD_PARALLEL_LEVEL} \
      bash -c "cd /root/velkor4 && $1" </dev/null >>"$log" 2>&1; then
    echo "fresh-machine test: '$1' failed in the chroot after $((SECONDS - start)) s; its last lines:" >&2
    tail -n 30 "$log" >&2
    exit 1
  fi
  printf '    ok: %s (%d s)\n' "$1" "$((SECONDS - start))"
}

: >"$log"
run_in scripts/demo.sh
run_in scripts/test.sh
echo "FRESH-MACHINE TEST PASSED: the README's two commands on a new bookworm"
