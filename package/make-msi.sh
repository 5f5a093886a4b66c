#!/usr/bin/env bash
# Writes the Windows installer of a package folder (VestrelAutoService.exe, www/, INSTALL.md,
# PACKAGE.txt) with wixl: make-msi.sh [--trial] FOLDER VERSION OUT.msi. The status page's files are
# listed afresh from the folder, so the installer carries exactly what the zip does. A trial
# package (one that reports to a stand-in on the PC) has an upgrade code of its own, so it never
# replaces a production install and is never taken for one.
set -euo pipefail
upgrade_code=5B51A7BC-AB36-4ECF-A686-674C434AF2E9 suffix=""
if [ "${1:-}" = "--trial" ]; then
  upgrade_code=0E6B2C4D-5F39-4A7E-9C18-3D2A6F41B7C5 suffix=" (trial)"
  shift
fi
[ $# -eq 3 ] || { echo "usage: make-msi.sh [--trial] FOLDER VERSION OUT.msi" >&2; exit 2; }
[[ "$2" =~ ^[0-9]+\.[0-9]+\.[0-9]+$ ]] || { echo "make-msi.sh: version '$2' is not x.y.z" >&2; exit 2; }
here="$(cd "$(dirname "$0")" && pwd)"
folder="$(cd "$1" && pwd)"
version="$2"
out="$(cd "$(dirname "$3")" && pwd)/$(basename "$3")"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
# wixl takes the files' paths relative to where it runs: it runs in the package folder.
(cd "$folder" && find www -type f | LC_ALL=C sort |
  wixl-heat --var var.SourceDir --directory-ref INSTALLDIR --component-group WwwFiles --win64 -p "" > "$work/www.wxs")
rm -f "$out"
(cd "$folder" && TMPDIR="$work" wixl -a x64 -D Version="$version" -D SourceDir=. -D Win64=yes \
  -D UpgradeCode="$upgrade_code" -D NameSuffix="$suffix" \
  "$here/VestrelAutoService.wxs" "$work/www.wxs" -o "$out" 2> "$work/wixl.txt") ||
  { grep -v 'GLib-GObject-WARNING\|^$' "$work/wixl.txt" >&2; exit 1; }
[ -s "$out" ] || { echo "make-msi.sh: wixl wrote no installer" >&2; exit 1; }
# wixl drops IncludeMaximum: the upgrade row's attributes are set here to take in the same version
# as well (256 minimum inclusive + 512 maximum inclusive), so a rebuilt package replaces the
# installed one of its own version instead of failing beside it.
msiinfo export "$out" Upgrade |
  awk -F'\t' 'BEGIN { OFS = "\t" } NR > 3 && $7 ~ /^WIX_UPGRADE_DETECTED\r?$/ { $5 = 768 } { print }' > "$work/Upgrade.idt"
(cd "$work" && msibuild "$out" -i Upgrade.idt)
msiinfo export "$out" Upgrade | grep -q $'\t768\t\tWIX_UPGRADE_DETECTED' ||
  { echo "make-msi.sh: the upgrade row was not set to take in the same version" >&2; exit 1; }
