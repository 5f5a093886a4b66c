#!/usr/bin/env bash
# Runs a Windows program of the cross-build under Wine, headless, in the test run's own Wine prefix,
# with the Chinese ANSI code page (936) a plant's Windows has. CTest uses it as the emulator.
set -euo pipefail
prefix="${VESTREL_WINEPREFIX:-${HOME:-/tmp}/.wine-vestrel}"
exec env -u DISPLAY WINEPREFIX="$prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" WINEARCH=win64 \
  LC_ALL=zh_CN.UTF-8 wine "$@"
