# Sourced by the scripts that run Win32 programs: a Wine prefix of the
# project's own under build/, created on first use, with Wine's chatter off.
export WINEPREFIX="${WINEPREFIX:-$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/build/wineprefix}"
export WINEDEBUG="${WINEDEBUG:--all}"
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  mkdir -p "$WINEPREFIX"
  wineboot -i >/dev/null 2>&1 || true
  wineserver -w 2>/dev/null || true
fi
# Keep one Wine server alive between the many short runs of a test session;
# it exits by itself a minute after the last program.
wineserver -p60 2>/dev/null || true
