#!/usr/bin/env bash
# Builds the Debian package build/mirefold-desktop_*.deb (installs what is missing first),
# in its own build tree, build/deb, with Debian's build flags.
# It carries desktop/binaries/mirefold when that file exists; otherwise the
# stand-in server, and then it is a development package (version 0.6.0~dev).
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/install-deps.sh
bash tools/build-package.sh build build
