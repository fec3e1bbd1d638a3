#!/usr/bin/env bash
# Builds everything and runs every test; the window tests run under Xvfb.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/build.sh
cd build
# Tests never touch the real home: each test process gets its own folders,
# but the runner itself also points HOME somewhere disposable.
export HOME="$(mktemp -d)"
export XDG_RUNTIME_DIR="$HOME/run" && mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
xvfb-run -a -s "-screen 0 1920x1200x24" \
  ctest --output-on-failure --parallel "$(nproc)" --timeout 300 "$@"
