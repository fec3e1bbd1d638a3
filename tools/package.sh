#!/usr/bin/env bash
# Builds the Debian package build/mirefold-desktop_*.deb (installs what is missing first).
# It carries desktop/binaries/mirefold when that file exists; otherwise the
# stand-in server, and then it is a development package (version 0.6.0~dev).
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/build.sh
rm -f build/mirefold-desktop_*.deb
cmake --build build --target package
ls build/mirefold-desktop_*.deb
