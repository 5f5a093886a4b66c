#!/usr/bin/env bash
# The whole check: installs what is missing, then builds and runs every test.
#   scripts/test.sh                 everything: linux, sanitize, windows, fuzz
#   scripts/test.sh linux windows   only the named parts
# linux     Linux build, warnings as errors on our own targets, all tests
# sanitize  the same tests built with AddressSanitizer and UndefinedBehaviorSanitizer
# windows   mingw-w64 cross-build, the tests run under Wine with the Chinese ANSI code page
# fuzz      each libFuzzer target briefly from its seed corpus (scripts/fuzz.sh runs them longer)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"

parts=("$@")
[ ${#parts[@]} -gt 0 ] || parts=(linux sanitize windows fuzz)
for part in "${parts[@]}"; do
  case "$part" in linux|sanitize|windows|fuzz) ;; *) echo "test.sh: unknown part '$part'" >&2; exit 2 ;; esac
done

"$root/scripts/install-deps.sh"
jobs=$(nproc 2>/dev/null || echo 2)

run_linux() {
  echo "=== linux: build and test"
  # Line tables only (-g1): a failing test's backtrace still names files and lines, and the build
  # takes a third less time than with full debugging information.
  cmake -S . -B build/linux -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" \
    -DVESTREL_WERROR=ON >/dev/null
  cmake --build build/linux -j"$jobs"
  ctest --test-dir build/linux -j"$jobs" --output-on-failure
}

run_sanitize() {
  echo "=== sanitize: AddressSanitizer + UndefinedBehaviorSanitizer"
  # The benchmarks are not built here (they measure Release builds); the whole suite runs once in
  # one process, where the Linux part shuffles it three times.
  # Line tables only (-g1), as in the Linux part: the sanitizers' reports still name files and lines.
  cmake -S . -B build/asan -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-g1" -DVESTREL_WERROR=ON -DVESTREL_SANITIZE=ON \
    -DVESTREL_BENCH=OFF -DVESTREL_ONE_PROCESS_ROUNDS=1 >/dev/null
  cmake --build build/asan -j"$jobs"
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    ctest --test-dir build/asan -j"$jobs" --output-on-failure
}

# Makes the Wine prefix of the given environment (env ... WINEPREFIX=... ...) when it is missing,
# and starts its one server for the rest of the run.
start_wine_server() {
  local wenv=("$@") prefix=""
  for setting in "$@"; do case "$setting" in WINEPREFIX=*) prefix="${setting#WINEPREFIX=}" ;; esac; done
  if [ ! -f "$prefix/system.reg" ]; then
    "${wenv[@]}" wine wineboot --init >/dev/null 2>&1 || true
    "${wenv[@]}" wineserver -w
  fi
  # One wine server for the whole run: each test starts in a fraction of the cold time. It must not
  # hold this script's output open, and it goes when the script ends, however it ends.
  "${wenv[@]}" wineserver -p >/dev/null 2>&1 </dev/null
  # The first Wine program of a server starts Wine's own background services, which inherit its
  # output: start them here, away from CTest's pipes, or CTest waits for them forever.
  "${wenv[@]}" wine wineboot >/dev/null 2>&1 </dev/null || true
}

run_windows() {
  echo "=== windows: mingw-w64 cross-build, tests under Wine"
  # Through the project's compiler cache: the release package below builds the same program from a
  # copy of the tracked files, and takes every unit this build compiled from the cache.
  export CCACHE_DIR="$root/build/ccache" CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=1
  cmake -S . -B build/mingw -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DVESTREL_WERROR=ON \
    -DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache >/dev/null
  cmake --build build/mingw -j"$jobs"
  export VESTREL_WINEPREFIX="$root/build/mingw/wineprefix"
  # The dialogs of the service round and the control window need a display: a private Xvfb for
  # the run, on the first display number that is free.
  local n
  for n in $(seq 90 120); do [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ] || break; done
  export VESTREL_WINE_DISPLAY=":$n"
  # 1366x768: the smallest screen a plant PC has; the window must fit it at 125 % and 150 % too.
  Xvfb "$VESTREL_WINE_DISPLAY" -screen 0 1366x768x24 -nolisten tcp >/dev/null 2>&1 </dev/null &
  xvfb_pid=$!
  trap '"${wine_env[@]}" wineserver -k >/dev/null 2>&1 || true; kill $xvfb_pid 2>/dev/null || true' EXIT
  wine_env=(env DISPLAY="$VESTREL_WINE_DISPLAY" WINEPREFIX="$VESTREL_WINEPREFIX" WINEDEBUG=-all
            WINEDLLOVERRIDES="mscoree,mshtml=" WINEARCH=win64 LC_ALL=zh_CN.UTF-8)
  start_wine_server "${wine_env[@]}"
  # The https servers the TLS tests of the Windows program talk to: Wine has no OpenSSL to serve
  # with, so a Python stand-in on loopback serves the certificates it makes at its start.
  local tls_folder="$root/build/mingw/tls-stand-in"
  rm -rf "$tls_folder"
  python3 "$root/scripts/tls-stand-in.py" --folder "$tls_folder" </dev/null >"$root/build/mingw/tls-stand-in.log" 2>&1 &
  tls_pid=$!
  trap '"${wine_env[@]}" wineserver -k >/dev/null 2>&1 || true; kill $xvfb_pid $tls_pid 2>/dev/null || true' EXIT
  for _ in $(seq 100); do [ -e "$tls_folder/servers.txt" ] && break; sleep 0.1; done
  [ -e "$tls_folder/servers.txt" ] || { echo "the https stand-in did not start:" >&2; cat "$root/build/mingw/tls-stand-in.log" >&2; return 1; }
  export VESTREL_TLS_STAND_IN="Z:$tls_folder"
  # A Wine process now and then ends at start with no output at all (seen once in ~900 test runs,
  # not again in 70 repeats of the same test): such a test gets one more run. A test that fails
  # twice still fails the part, and the Linux parts run without repeats.
  ctest --test-dir build/mingw -j"$jobs" --output-on-failure --repeat until-pass:2
  kill $tls_pid 2>/dev/null || true
  unset VESTREL_TLS_STAND_IN

  echo "=== windows: the release package, unpacked into a fresh Wine prefix, through the service, installer and window rounds"
  local zip name unpacked
  # A package without a platform address, or a loopback one without --trial, is refused.
  if "$root/scripts/package.sh" >/dev/null 2>&1 || "$root/scripts/package.sh" --platform-url http://127.0.0.1 >/dev/null 2>&1; then
    echo "package.sh made a package without a platform address or for a loopback one without --trial" >&2
    return 1
  fi
  # The round's platform is the stand-in on this machine: a trial package.
  local made msi
  made=$("$root/scripts/package.sh" --platform-url http://127.0.0.1 --trial)
  zip=$(sed -n 1p <<< "$made")
  msi=$(sed -n 2p <<< "$made")
  name=$(basename "$zip" .zip)
  [ "$msi" = "dist/$name.msi" ] && [ -s "$root/$msi" ] || { echo "package.sh wrote no installer beside $zip" >&2; return 1; }
  case "$name" in *-trial) ;; *) echo "a trial package's name does not say trial: $name" >&2; return 1 ;; esac
  unpacked="$root/build/mingw/package-round"
  rm -rf "$unpacked" && mkdir -p "$unpacked"
  (cd "$unpacked" && cmake -E tar xf "$root/$zip")
  local prefix="$root/build/mingw/package-prefix"
  rm -rf "$prefix"
  local fresh_env=(env DISPLAY="$VESTREL_WINE_DISPLAY" WINEPREFIX="$prefix" WINEDEBUG=-all
                   WINEDLLOVERRIDES="mscoree,mshtml=" WINEARCH=win64 LC_ALL=zh_CN.UTF-8)
  start_wine_server "${fresh_env[@]}"
  # The platform address the unpacked program reports to is the one PACKAGE.txt names.
  local said
  said=$("${fresh_env[@]}" wine "$unpacked/$name/VestrelAutoService.exe" --version </dev/null 2>/dev/null | tr -d '\r')
  grep -q "^platform: http://127.0.0.1:8125 " "$unpacked/$name/PACKAGE.txt" ||
    { echo "PACKAGE.txt does not name the platform address" >&2; return 1; }
  case "$said" in *", platform http://127.0.0.1:8125") ;;
    *) echo "the unpacked program says '$said', not the platform address of PACKAGE.txt" >&2; return 1 ;; esac
  echo "package platform address: $said"
  # The installer's round needs one of a higher version: the same files, the next build number.
  local version upgrade_version upgrade_msi="$root/build/mingw/package-upgrade.msi"
  version=$(sed -n 's/^VestrelAutoService \([0-9]*\.[0-9]*\.[0-9]*\)\r$/\1/p' "$unpacked/$name/PACKAGE.txt")
  [ -n "$version" ] || { echo "PACKAGE.txt names no version x.y.z" >&2; return 1; }
  upgrade_version="${version%.*}.$(( ${version##*.} + 1 ))"
  "$root/package/make-msi.sh" --trial "$unpacked/$name" "$upgrade_version" "$upgrade_msi"
  # and one rebuilt of that same version (a corrected package replaces the installed one)
  "$root/package/make-msi.sh" --trial "$unpacked/$name" "$upgrade_version" "$root/build/mingw/package-rebuilt.msi"
  local status=0
  VESTREL_WINEPREFIX="$prefix" VESTREL_PROGRAM_UNDER_TEST="Z:$unpacked/$name/VestrelAutoService.exe" \
    VESTREL_MSI_UNDER_TEST="Z:$root/$msi" VESTREL_MSI_UPGRADE="Z:$upgrade_msi" VESTREL_MSI_UPGRADE_VERSION="$upgrade_version" \
    VESTREL_MSI_REBUILT="Z:$root/build/mingw/package-rebuilt.msi" \
    "$root/scripts/wine-run.sh" "$root/build/mingw/tests/vestrel_tests.exe" --gtest_filter='WinService.*' \
    --gtest_brief=1 </dev/null || status=$?
  # and the control window round with the zip's program (its manifest and www/ as shipped)
  [ $status -ne 0 ] || VESTREL_WINEPREFIX="$prefix" python3 "$root/tests/window/control_window.py" \
    --program "$unpacked/$name/VestrelAutoService.exe" --probe "$root/build/mingw/tools/window-probe.exe" \
    --seed "$root/build/mingw/tools/plant-seed.exe" --sim "$root/build/mingw/tools/platform-sim.exe" \
    --wine-run "$root/scripts/wine-run.sh" --work "$root/build/mingw/package-window-round" \
    --artifacts "$root/build/mingw/package-artifacts" --scales </dev/null || status=$?
  "${fresh_env[@]}" wineserver -k >/dev/null 2>&1 || true
  [ $status -eq 0 ] || { echo "the package round failed" >&2; return 1; }
  echo "package round passed: $zip"
}

run_fuzz() {
  echo "=== fuzz: libFuzzer targets under ASan+UBSan, 20 s each"
  "$root/scripts/fuzz.sh" all 20
}

# Each part says how long it took: the whole run must stay well inside CI's time limit.
for part in "${parts[@]}"; do
  started=$SECONDS
  "run_$part"
  echo "=== $part: done in $((SECONDS - started)) s"
done
echo "=== all requested parts passed: ${parts[*]}"
