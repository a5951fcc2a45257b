#!/usr/bin/env bash
# Runs a Windows program under Wine, headless, in the prefix of the build it
# belongs to (VL_WINEPREFIX, else <build>/wineprefix found from the program's path).
set -e
loader=${VL_WINE:-}
if [ -z "$loader" ]; then
  if [ -x /usr/lib/wine/wine64 ]; then loader=/usr/lib/wine/wine64; else loader=$(command -v wine64 || command -v wine); fi
fi
if [ -z "${VL_WINEPREFIX:-}" ]; then
  dir=$(cd "$(dirname "$1")" && pwd)
  while [ "$dir" != / ] && [ ! -f "$dir/CMakeCache.txt" ]; do dir=$(dirname "$dir"); done
  VL_WINEPREFIX="$dir/wineprefix"
fi
export WINEPREFIX="$VL_WINEPREFIX" WINEDEBUG=-all DISPLAY= WINEDLLOVERRIDES="mscoree,mshtml=" WINEARCH=win64
exec "$loader" "$@"
