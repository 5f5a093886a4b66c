#!/usr/bin/env bash
# Runs a Windows program of the cross-build under Wine in the test run's own Wine prefix, with the
# Chinese ANSI code page (936) a plant's Windows has, on the run's Xvfb display when there is one
# (VESTREL_WINE_DISPLAY), else headless. CTest uses it as the emulator.
set -euo pipefail
prefix="${VESTREL_WINEPREFIX:-${HOME:-/tmp}/.wine-vestrel}"
display=(-u DISPLAY)
[ -z "${VESTREL_WINE_DISPLAY:-}" ] || display=(DISPLAY="$VESTREL_WINE_DISPLAY")
exec env "${display[@]}" WINEPREFIX="$prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" WINEARCH=win64 \
  LC_ALL=zh_CN.UTF-8 wine "$@"
