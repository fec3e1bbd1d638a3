#!/usr/bin/env bash
# Builds the Debian package into OUT_DIR from a build tree of its own, BUILD_DIR/deb,
# compiled with the flags Debian builds its packages with (dpkg-buildflags, all
# hardening on). Installs nothing; tools/package.sh is the command for people.
# Usage: build-package.sh BUILD_DIR OUT_DIR
set -euo pipefail
build="$(realpath "$1")" out="$(realpath -m "$2")"
cd "$(dirname "$0")/.."
tree="$build/deb"

# From the source folder, so the file-prefix map names it.
flags="$(DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --export=sh)"
eval "$flags"
# CMake reads no CPPFLAGS: the preprocessor's flags (fortify) join the compilers'.
cmake -S . -B "$tree" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_FLAGS="$CPPFLAGS $CFLAGS" -DCMAKE_CXX_FLAGS="$CPPFLAGS $CXXFLAGS" \
  -DCMAKE_EXE_LINKER_FLAGS="$LDFLAGS" >/dev/null
cmake --build "$tree" --target package_contents
mkdir -p "$out"
rm -f "$out"/mirefold-desktop_*.deb
cpack -G DEB --config "$tree/CPackConfig.cmake" -B "$out" >/dev/null
rm -rf "$out/_CPack_Packages"
ls "$out"/mirefold-desktop_*.deb
