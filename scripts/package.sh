#!/usr/bin/env bash
# The release package for plant IT: dist/VestrelAutoService-<version>-win64.zip with the Windows
# program, the status page (www/), INSTALL.md and PACKAGE.txt (what the program was built for), and
# beside it dist/VestrelAutoService-<version>-win64.msi, the installer of the same files, which
# registers the service and its event source.
#
#   scripts/package.sh --platform-url http[s]://HOST [--platform-port N] [--login-id ID --password PW]
#                      [--cipher-key-code N] [--trial]
#
# The platform's address is built into the program, so it must be given: the one the authority
# gave the plant. A loopback address (a stand-in on the same PC) is refused unless --trial is
# given, and a trial package says so in its name. The program is built from the tracked files
# only, in a build folder of its own made afresh, so nothing of a developer's tree (a stray file
# in www/, a cached account) reaches a plant. Prints the zip's path, then the installer's.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"

usage() {
  sed -n '5,6p' "$0" | sed 's/^# *//' >&2
  exit 2
}
url="" port=8125 login="" password="" key=90 trial=0
while [ $# -gt 0 ]; do
  case "$1" in
    --platform-url) [ $# -ge 2 ] || usage; url="$2"; shift 2 ;;
    --platform-port) [ $# -ge 2 ] || usage; port="$2"; shift 2 ;;
    --login-id) [ $# -ge 2 ] || usage; login="$2"; shift 2 ;;
    --password) [ $# -ge 2 ] || usage; password="$2"; shift 2 ;;
    --cipher-key-code) [ $# -ge 2 ] || usage; key="$2"; shift 2 ;;
    --trial) trial=1; shift ;;
    *) echo "package.sh: unknown argument '$1'" >&2; usage ;;
  esac
done
[ -n "$url" ] || { echo "package.sh: --platform-url is required (the platform address the authority gave the plant)" >&2; usage; }
if ! [[ "$url" =~ ^https?://[^/:?#@]+$ ]]; then
  echo "package.sh: --platform-url must be http://host or https://host (no port, no path), got '$url'" >&2
  exit 2
fi
host="${url#*://}"
host="${host,,}"
host="${host%.}"
if [[ "$host" =~ ^(127\.|localhost$|0+$|0+\.0+\.0+\.0+$|\[?::1?\]?$|\[?::ffff:127\.) ]] && [ $trial -eq 0 ]; then
  echo "package.sh: $url is this PC itself, not the platform; give --trial for a package that reports to a local stand-in" >&2
  exit 2
fi
if { [ -n "$login" ] && [ -z "$password" ]; } || { [ -z "$login" ] && [ -n "$password" ]; }; then
  echo "package.sh: --login-id and --password go together" >&2
  exit 2
fi

"$root/scripts/install-deps.sh" >/dev/null

# The tracked files, as they stand in the work tree, in a source folder of the package's own.
work="$root/build/package"
rm -rf "$work" && mkdir -p "$work/source"
git -C "$root" ls-files -z | (cd "$root" && xargs -0 cp --parents -t "$work/source")
commit=$(git -C "$root" rev-parse --short=12 HEAD)
[ -z "$(git -C "$root" status --porcelain --untracked-files=no)" ] || commit="$commit (with uncommitted changes)"

# The build folder sits in the copy where the test command's Windows build sits in the work tree
# (build/mingw), and both compile through the project's compiler cache (build/ccache): a unit whose
# source, headers and settings are the same as there is taken from the cache, not compiled again.
# The cache keys on what the compiler reads, so what is built is still the tracked files alone.
build="$work/source/build/mingw"
export CCACHE_DIR="${CCACHE_DIR:-$root/build/ccache}" CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=1
cmake -S "$work/source" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$work/source/cmake/mingw-w64-x86_64.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DVESTREL_WERROR=ON -DVESTREL_TESTS=OFF -DVESTREL_BENCH=OFF \
  -DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache \
  -DPLATFORM_URL="$url" -DPLATFORM_PORT="$port" -DDEFAULT_LOGIN_ID="$login" -DDEFAULT_PASSWORD="$password" \
  -DCIPHER_KEY_CODE="$key" >/dev/null
cmake --build "$build" -j"$(nproc 2>/dev/null || echo 2)" --target VestrelAutoService >/dev/null
version=$(sed -n 's/^#define VESTREL_VERSION "\(.*\)"$/\1/p' "$build/generated/BuildSettings.h")
name="VestrelAutoService-$version-win64"
[ $trial -eq 0 ] || name="$name-trial"
stage="$work/stage/$name"
mkdir -p "$stage" "$root/dist"
cp "$build/src/VestrelAutoService.exe" "$stage/"
cp -r "$work/source/www" "$stage/www"
cp "$work/source/package/INSTALL.md" "$stage/INSTALL.md"
{
  printf 'VestrelAutoService %s\r\n' "$version"
  printf 'commit: %s\r\n' "$commit"
  printf 'platform: %s:%s%s\r\n' "$url" "$port" "$([ $trial -eq 0 ] || echo ' (trial: a local stand-in, not the platform)')"
  printf 'default account: %s\r\n' "$([ -n "$login" ] && echo "$login (password built in)" || echo 'none (set loginId and passWord in the configuration file)')"
  printf 'cipher key code: %s\r\n' "$key"
  printf 'built: %s\r\n' "$(date -u '+%Y-%m-%d %H:%M:%S UTC')"
} > "$stage/PACKAGE.txt"
rm -f "$root/dist/$name.zip"
(cd "$work/stage" && cmake -E tar cf "$root/dist/$name.zip" --format=zip "$name")
"$work/source/package/make-msi.sh" $([ $trial -eq 0 ] || echo --trial) "$stage" "$version" "$root/dist/$name.msi"
echo "dist/$name.zip"
echo "dist/$name.msi"
