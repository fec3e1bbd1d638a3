#!/usr/bin/env bash
# Builds everything and runs every test; the window tests run under Xvfb.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/build.sh
cd build
# Tests never touch the real home: each test process makes its own folders,
# and the runner itself points HOME somewhere disposable.
export HOME="$(mktemp -d)"
export XDG_RUNTIME_DIR="$HOME/run" && mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
# No session bus: otherwise the first web view autolaunches one whose sockets
# later tests' web processes cannot reach.
export DBUS_SESSION_BUS_ADDRESS="unix:path=$XDG_RUNTIME_DIR/no-bus"
export GTK_A11Y=none

jobs=$(nproc)
# Each window test starts a WebKit web process; more than a few at once
# starve each other on a small machine.
window_jobs=$(( jobs / 2 )); (( window_jobs < 1 )) && window_jobs=1; (( window_jobs > 4 )) && window_jobs=4

ctest --output-on-failure --parallel "$jobs" --timeout 300 -L fast "$@"
# A window test that fails once under load is run once more; one that fails
# twice fails the run.
xvfb-run -a -s "-screen 0 1920x1200x24" \
  ctest --output-on-failure --parallel "$window_jobs" --timeout 300 --repeat until-pass:2 -L window "$@"
