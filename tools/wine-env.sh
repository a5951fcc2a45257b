# Sourced: the headless Wine environment of one build directory ($1).
VL_BUILD_DIR=$(cd "$1" && pwd)
export VL_WINEPREFIX="$VL_BUILD_DIR/wineprefix"
export WINEPREFIX="$VL_WINEPREFIX" WINEDEBUG=-all DISPLAY= WINEDLLOVERRIDES="mscoree,mshtml=" WINEARCH=win64
if [ -x /usr/lib/wine/wine64 ]; then VL_WINE=/usr/lib/wine/wine64; else VL_WINE=$(command -v wine64 || command -v wine); fi
if [ -x /usr/lib/wine/wineserver64 ]; then VL_WINESERVER=/usr/lib/wine/wineserver64; else VL_WINESERVER=$(command -v wineserver); fi
export VL_WINE VL_WINESERVER

# Every user of the prefix's wineserver (a test run, a host run) holds a shared
# lock on this file from vl_wine_start to vl_wine_stop; the last one to leave
# stops the server, so one user never stops it under another. Only a server
# one of them started (marked by the second file) is stopped: one started
# otherwise (by hand, or by Wine itself) is left alone.
VL_WINE_LOCK="$VL_BUILD_DIR/wineserver.lock"
VL_WINE_OWNED="$VL_BUILD_DIR/wineserver.owned"
VL_WINE_LOCK_FD=

# Whether a wineserver of this prefix runs: its working folder is the
# prefix's server folder, named by the prefix's device and inode.
vl_wine_server_running() {
  local id d
  id=$(printf 'server-%x-%x' $(stat -c '%d %i' "$WINEPREFIX"))
  for d in /proc/[0-9]*; do
    [[ "$(readlink "$d/cwd" 2>/dev/null)" == */"$id" ]] && return 0
  done
  return 1
}

# Makes the prefix once and starts one persistent wineserver detached from
# the caller, so test programs do not restart Wine and CTest's pipes stay free.
# A server another user already started is joined, not restarted.
vl_wine_start() {
  if [ -n "$VL_WINE_LOCK_FD" ]; then return 0; fi
  exec {VL_WINE_LOCK_FD}>>"$VL_WINE_LOCK"
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    # Making the prefix is exclusive; the lock is then taken again as shared.
    flock -x "$VL_WINE_LOCK_FD"
    if [ ! -f "$WINEPREFIX/system.reg" ]; then
      mkdir -p "$WINEPREFIX"
      "$VL_WINE" wineboot -i >"$VL_BUILD_DIR/wineboot.log" 2>&1 </dev/null {VL_WINE_LOCK_FD}>&- || true
      "$VL_WINESERVER" -w
    fi
  fi
  flock -s "$VL_WINE_LOCK_FD"
  if ! vl_wine_server_running; then
    setsid "$VL_WINESERVER" -p >>"$VL_BUILD_DIR/wineserver.log" 2>&1 </dev/null {VL_WINE_LOCK_FD}>&- &
    : >"$VL_WINE_OWNED"
    sleep 0.5
  fi
  setsid "$VL_WINE" cmd /c exit >/dev/null 2>&1 </dev/null {VL_WINE_LOCK_FD}>&- || true
}

# Leaves the server; stops it only when no other user holds the lock.
vl_wine_stop() {
  if [ -z "$VL_WINE_LOCK_FD" ]; then exec {VL_WINE_LOCK_FD}>>"$VL_WINE_LOCK"; fi
  if flock -x -n "$VL_WINE_LOCK_FD" && [ -f "$VL_WINE_OWNED" ]; then
    "$VL_WINESERVER" -k >/dev/null 2>&1 || true
    "$VL_WINESERVER" -w >/dev/null 2>&1 || true
    rm -f "$VL_WINE_OWNED"
  fi
  flock -u "$VL_WINE_LOCK_FD"
  exec {VL_WINE_LOCK_FD}>&-
  VL_WINE_LOCK_FD=
}
