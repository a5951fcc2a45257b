# Sourced: the headless Wine environment of one build directory ($1).
VL_BUILD_DIR=$(cd "$1" && pwd)
export VL_WINEPREFIX="$VL_BUILD_DIR/wineprefix"
export WINEPREFIX="$VL_WINEPREFIX" WINEDEBUG=-all DISPLAY= WINEDLLOVERRIDES="mscoree,mshtml=" WINEARCH=win64
if [ -x /usr/lib/wine/wine64 ]; then VL_WINE=/usr/lib/wine/wine64; else VL_WINE=$(command -v wine64 || command -v wine); fi
if [ -x /usr/lib/wine/wineserver64 ]; then VL_WINESERVER=/usr/lib/wine/wineserver64; else VL_WINESERVER=$(command -v wineserver); fi
export VL_WINE VL_WINESERVER

# Makes the prefix once and starts one persistent wineserver detached from
# the caller, so test programs do not restart Wine and CTest's pipes stay free.
vl_wine_start() {
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    mkdir -p "$WINEPREFIX"
    "$VL_WINE" wineboot -i >"$VL_BUILD_DIR/wineboot.log" 2>&1 </dev/null || true
    "$VL_WINESERVER" -w
  fi
  setsid "$VL_WINESERVER" -p >"$VL_BUILD_DIR/wineserver.log" 2>&1 </dev/null &
  sleep 0.5
  setsid "$VL_WINE" cmd /c exit >/dev/null 2>&1 </dev/null || true
}

vl_wine_stop() {
  "$VL_WINESERVER" -k >/dev/null 2>&1 || true
}
