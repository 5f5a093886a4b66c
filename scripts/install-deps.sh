#!/usr/bin/env bash
# Installs, with apt-get as root on Debian 12, every package the build, the tests and the demo
# need, and only those that are missing. Safe to run again and again.
set -euo pipefail

packages=(
  # Linux build
  cmake g++ make libboost1.81-dev rapidjson-dev libspdlog-dev libfmt-dev googletest libgtest-dev
  # https on Linux: OpenSSL; the tests make their own certificate authority with the openssl command
  libssl-dev openssl
  # the Windows program's TLS tests: an https stand-in in Python that makes its own certificates
  python3-cryptography
  libbenchmark-dev
  # plant database access: unixODBC, the SQLite driver (stand-in plant) and FreeTDS (SQL Server)
  unixodbc unixodbc-dev libsqliteodbc tdsodbc sqlite3
  # the demo drives the local API with curl; the API benchmark uses wrk
  curl wrk
  # Windows cross-build and its test run under Wine
  g++-mingw-w64-x86-64-posix mingw-w64-x86-64-dev wine fonts-wqy-microhei
  # the release package's build takes what the Windows test build compiled from this cache
  ccache
  # the Windows installer (MSI) of the release package: wixl writes it, msitools' msiinfo and
  # msibuild mend one table wixl gets wrong
  wixl msitools
  # a display for the Windows program's dialogs and window under Wine; xdotool clicks the window's
  # buttons and ImageMagick's import takes its screenshot
  xvfb xdotool imagemagick
  # fuzzing with libFuzzer
  clang-14 libclang-rt-14-dev
  # promtool checks the metrics text; the status page is tested in headless Chromium
  prometheus chromium chromium-driver python3-selenium
  # the support bundle is opened by readers of the system's own: Python's zipfile and unzip
  python3 unzip
  # the Linux tests run each in a network namespace of its own (scripts/own-loopback.sh)
  iproute2 util-linux
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

# Wine maps Windows file names to Linux ones through the locale's character set: the Chinese
# locale the Windows tests run under must exist, or Chinese file names cannot be created there.
need_locale=0
locale -a 2>/dev/null | grep -qi '^zh_CN\.utf-\?8$' || need_locale=1

if [ ${#missing[@]} -eq 0 ] && [ $need_locale -eq 0 ]; then
  echo "install-deps: all packages present"
  exit 0
fi

if [ "$(id -u)" -ne 0 ]; then
  echo "install-deps: missing packages (${missing[*]}); run this script as root" >&2
  exit 1
fi

export DEBIAN_FRONTEND=noninteractive
if [ ${#missing[@]} -gt 0 ]; then
  echo "install-deps: installing ${missing[*]}"
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
if [ $need_locale -eq 1 ]; then
  echo "install-deps: generating the zh_CN.UTF-8 locale"
  dpkg-query -W -f='${Status}' locales 2>/dev/null | grep -q 'install ok installed' ||
    { apt-get update -qq; apt-get install -y -qq --no-install-recommends locales >/dev/null; }
  if grep -q '^# *zh_CN.UTF-8 UTF-8' /etc/locale.gen; then
    sed -i 's/^# *zh_CN.UTF-8 UTF-8/zh_CN.UTF-8 UTF-8/' /etc/locale.gen
  elif ! grep -q '^zh_CN.UTF-8 UTF-8' /etc/locale.gen; then
    echo 'zh_CN.UTF-8 UTF-8' >> /etc/locale.gen
  fi
  locale-gen >/dev/null
fi
echo "install-deps: done"
