#!/usr/bin/env bash
# The release package for plant IT: dist/VestrelAutoService-<version>-win64.zip with the Windows
# program, the status page (www/) and INSTALL.md. Builds the Windows program (build/mingw) when needed.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
"$root/scripts/install-deps.sh" >/dev/null
cmake -S . -B build/mingw -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" -DCMAKE_BUILD_TYPE=Release \
  -DVESTREL_WERROR=ON >/dev/null
cmake --build build/mingw -j"$(nproc 2>/dev/null || echo 2)" --target VestrelAutoService >/dev/null
version=$(sed -n 's/^#define VESTREL_VERSION "\(.*\)"$/\1/p' build/mingw/generated/BuildSettings.h)
name="VestrelAutoService-$version-win64"
stage="build/package/$name"
rm -rf "build/package" && mkdir -p "$stage" dist
cp build/mingw/src/VestrelAutoService.exe "$stage/"
cp -r www "$stage/www"
cp package/INSTALL.md "$stage/INSTALL.md"
rm -f "dist/$name.zip"
(cd build/package && cmake -E tar cf "$root/dist/$name.zip" --format=zip "$name")
echo "dist/$name.zip"
