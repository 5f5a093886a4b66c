#!/usr/bin/env bash
# Writes the Windows installer of a package folder (VestrelAutoService.exe, www/, INSTALL.md,
# PACKAGE.txt) with wixl: make-msi.sh FOLDER VERSION OUT.msi. The status page's files are listed
# afresh from the folder, so the installer carries exactly what the zip does.
set -euo pipefail
[ $# -eq 3 ] || { echo "usage: make-msi.sh FOLDER VERSION OUT.msi" >&2; exit 2; }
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
  "$here/VestrelAutoService.wxs" "$work/www.wxs" -o "$out" 2> "$work/wixl.txt") ||
  { grep -v 'GLib-GObject-WARNING\|^$' "$work/wixl.txt" >&2; exit 1; }
[ -s "$out" ] || { echo "make-msi.sh: wixl wrote no installer" >&2; exit 1; }
