#!/usr/bin/env bash
# The pool's maintainer scripts, run as dpkg runs them (as root) on a system
# root of their own (DPKG_ROOT, a temporary folder): a fresh configure, a
# repeated one, and one over each thing a group member could have put in the
# pool file's place under the old folder mode; what a member and an outsider
# may then do in the folder (numeric ids through setpriv, no accounts); and
# purge. The group velkor4 is created by the configure step when the system
# lacks it, and removed again at the end in that case.
#
# usage: pool_scripts_test.sh POSTINST POSTRM POOL_DIR
#   POSTINST, POSTRM  the configured scripts (generated/debian/ of a build)
#   POOL_DIR          the pool's folder they were configured with
# Exit status 77 (skipped) when not run as root.
set -u

postinst=$(realpath "$1")
postrm=$(realpath "$2")
pool_dir_in_root=$3
if [ "$(id -u)" != 0 ]; then
  echo "skipped: the maintainer scripts run as root, and so does their test"
  exit 77
fi

group=velkor4
group_was_there=0
getent group "$group" >/dev/null && group_was_there=1
work=$(mktemp -d "${TMPDIR:-/tmp}/velkor-pool-scripts.XXXXXX")
cleanup() {
  rm -rf "$work"
  if [ "$group_was_there" = 0 ] && getent group "$group" >/dev/null; then
    groupdel "$group"
  fi
}
trap cleanup EXIT
# Others must be able to reach the pool's folder for the member checks.
chmod 0755 "$work"

# Numeric ids that no account uses: a member of the group, and an outsider.
member_uid=64123
outsider_uid=64124

failures=0
ok() { echo "ok:   $1"; }
fail() {
  echo "FAIL: $1"
  failures=$((failures + 1))
}
expect() {  # expect NAME WANT GOT
  if [ "$2" = "$3" ]; then ok "$1"; else fail "$1: want '$2', got '$3'"; fi
}

root=""
pool_dir=""
pool_file=""
new_root() {  # a fresh system root for one case
  root=$(mktemp -d "$work/root.XXXXXX")
  chmod 0755 "$root"
  pool_dir="$root$pool_dir_in_root"
  pool_file="$pool_dir/tempR.txt"
}
configure() {  # runs postinst configure on $root; sets $status and $messages
  messages=$(DPKG_ROOT="$root" timeout 20 sh "$postinst" configure 2>&1)
  status=$?
}
# A root-only file elsewhere on the system: what a planted link aims at.
make_target() {
  target="$root/etc/shadow-like"
  mkdir -p "$root/etc"
  head -c 1892 /dev/urandom >"$target"
  chown 0:0 "$target"
  chmod 0600 "$target"
  target_sum=$(sha256sum <"$target")
}
expect_target_unchanged() {  # expect_target_unchanged CASE
  expect "$1: target's owner and mode" "root:root 600" "$(stat -c '%U:%G %a' "$target")"
  expect "$1: target's bytes" "$target_sum" "$(sha256sum <"$target")"
}

# ---- a fresh configure, then again ------------------------------------------
new_root
configure
expect "fresh configure: exit status" 0 "$status"
expect "fresh configure: folder" "root:$group 3770 directory" \
  "$(stat -c '%U:%G %a %F' "$pool_dir" 2>&1)"
expect "fresh configure: pool file" "root:$group 660 regular file 16" \
  "$(stat -c '%U:%G %a %F %s' "$pool_file" 2>&1)"
expect "fresh configure: nothing else in the folder" "tempR.txt" "$(ls -A "$pool_dir")"
before=$(sha256sum <"$pool_file")
chmod 0600 "$pool_file"
configure
expect "configure again: exit status" 0 "$status"
expect "configure again: the pool keeps its bytes" "$before" "$(sha256sum <"$pool_file")"
expect "configure again: mode restored" "root:$group 660" "$(stat -c '%U:%G %a' "$pool_file")"

# ---- what members and others may do in the folder ---------------------------
gid=$(getent group "$group" | cut -d: -f3)
as_member() { setpriv --reuid="$member_uid" --regid="$member_uid" --groups="$gid" -- "$@"; }
as_outsider() { setpriv --reuid="$outsider_uid" --regid="$outsider_uid" --clear-groups -- "$@"; }
if as_member test -r "$pool_file" -a -w "$pool_file"; then
  ok "a member may read and write the pool"
else
  fail "a member may not read and write the pool"
fi
as_member sh -c "printf 0123456789abcdef >'$pool_dir/planted'" 2>/dev/null
as_member rm -f "$pool_file" 2>/dev/null
as_member mv -f "$pool_dir/planted" "$pool_file" 2>/dev/null
as_member ln -sf "$root/etc/passwd" "$pool_file" 2>/dev/null
expect "a member can neither remove, rename over nor relink the pool file" \
  "root:$group regular file $before" "$(stat -c '%U:%G %F' "$pool_file") $(sha256sum <"$pool_file")"
if as_outsider test -r "$pool_file" || as_outsider ls "$pool_dir" >/dev/null 2>&1; then
  fail "an outsider can read the pool or its folder"
else
  ok "an outsider can read neither the pool nor its folder"
fi
rm -f "$pool_dir/planted"

# ---- things in the pool file's place -----------------------------------------
# Each as the old folder mode (2770, no sticky bit) let a member leave it.
new_root
configure
make_target
rm -f "$pool_file"
ln -s "$target" "$pool_file"
configure
expect "link to a root-only file: refused" 1 "$status"
case "$messages" in
  *"tempR.txt is a symbolic link"*) ok "link to a root-only file: the message says why" ;;
  *) fail "link to a root-only file: message '$messages'" ;;
esac
expect_target_unchanged "link to a root-only file"
expect "link to a root-only file: the link stays" "symbolic link" "$(stat -c %F "$pool_file")"

rm -f "$pool_file" "$target"
ln -s "$target" "$pool_file"
configure
expect "dangling link: refused" 1 "$status"
if [ -e "$target" ]; then fail "dangling link: its target was created"; else
  ok "dangling link: nothing created where it points"
fi

rm -f "$pool_file"
mkfifo "$pool_file"
configure
expect "FIFO: refused at once" 1 "$status"
expect "FIFO: stays" "fifo" "$(stat -c %F "$pool_file")"

rm -f "$pool_file"
mkdir "$pool_file"
configure
expect "folder in the file's place: refused" 1 "$status"

new_root
configure
make_target
rm -f "$pool_file"
ln "$target" "$pool_file"
configure
expect "hard link to a root-only file: configured" 0 "$status"
expect_target_unchanged "hard link to a root-only file"
expect "hard link: the pool file is a file of its own" "root:$group 660 1 16" \
  "$(stat -c '%U:%G %a %h %s' "$pool_file")"

rm -f "$pool_file"
printf 'a member made me' >"$pool_file"
chown "$member_uid:$gid" "$pool_file"
configure
expect "a member's own file: replaced by root's" "root:$group 660 16" \
  "$(stat -c '%U:%G %a %s' "$pool_file")"
expect "a member's own file: no temporary left" "tempR.txt" "$(ls -A "$pool_dir")"

rm -rf "$pool_dir"
ln -s "$root/etc" "$pool_dir"
configure
expect "link in the folder's place: refused" 1 "$status"
expect "link in the folder's place: its target keeps its mode" "755" "$(stat -c %a "$root/etc")"

# ---- purge --------------------------------------------------------------------
new_root
configure
DPKG_ROOT="$root" sh "$postrm" remove
expect "remove keeps the pool" "regular file" "$(stat -c %F "$pool_file" 2>&1)"
DPKG_ROOT="$root" sh "$postrm" purge
if [ -e "$pool_dir" ]; then fail "purge: the folder is still there"; else
  ok "purge: the pool and its folder are gone"
fi

new_root
configure
make_target
rm -f "$pool_file"
ln -s "$target" "$pool_file"
printf 'notes\n' >"$pool_dir/notes"
DPKG_ROOT="$root" sh "$postrm" purge 2>/dev/null
expect "purge: what the package did not make stays" "symbolic link regular file" \
  "$(stat -c %F "$pool_file") $(stat -c %F "$pool_dir/notes")"
expect_target_unchanged "purge"

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "all pool script checks passed"
