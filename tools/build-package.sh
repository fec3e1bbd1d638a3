#!/usr/bin/env bash
# Builds the Debian package into OUT_DIR from a build tree of its own, BUILD_DIR/deb,
# compiled with the flags Debian builds its packages with (dpkg-buildflags, all
# hardening on). Installs nothing; tools/package.sh is the command for people.
# With MIREFOLD_PACKAGE_SANITIZE=address its programs are built with
# AddressSanitizer on top, in a tree of its own (BUILD_DIR/deb-address): a
# package to test with, never one to ship.
# Usage: build-package.sh BUILD_DIR OUT_DIR
set -euo pipefail
build="$(realpath "$1")" out="$(realpath -m "$2")"
cd "$(dirname "$0")/.."
tree="$build/deb" sanitize=""
case "${MIREFOLD_PACKAGE_SANITIZE:-}" in
  "") ;;
  address) tree="$build/deb-address" sanitize=" -fsanitize=address -fno-omit-frame-pointer" ;;
  *) echo "MIREFOLD_PACKAGE_SANITIZE: only address is known" >&2; exit 2 ;;
esac

# From the source folder, so the file-prefix map names it.
flags="$(DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --export=sh)"
eval "$flags"
# CMake reads no CPPFLAGS: the preprocessor's flags (fortify) join the compilers'.
cmake -S . -B "$tree" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_FLAGS="$CPPFLAGS $CFLAGS$sanitize" -DCMAKE_CXX_FLAGS="$CPPFLAGS $CXXFLAGS$sanitize" \
  -DCMAKE_EXE_LINKER_FLAGS="$LDFLAGS$sanitize" >/dev/null
cmake --build "$tree" --target package_contents
mkdir -p "$out"
rm -f "$out"/mirefold-desktop_*.deb
cpack -G DEB --config "$tree/CPackConfig.cmake" -B "$out" >/dev/null
rm -rf "$out/_CPack_Packages"
ls "$out"/mirefold-desktop_*.deb
