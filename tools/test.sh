#!/usr/bin/env bash
# Builds everything and runs every test; the window tests run under Xvfb.
set -euo pipefail
cd "$(dirname "$0")/.."

# The whole run lives in one temporary folder, removed when the script ends
# however it ends: HOME, the XDG folders and TMPDIR of everything started
# here point into it. Each test program also makes and removes its own.
run_root="$(mktemp -d "${TMPDIR:-/tmp}/mirefold-test-run-XXXXXX")"
trap 'rm -rf "$run_root"' EXIT
trap 'exit 1' INT TERM HUP
# Others may pass through (not list): some tests run a child under a user id
# without an account.
chmod 711 "$run_root"
mkdir -m 711 "$run_root/tmp"
mkdir -m 700 "$run_root/home" "$run_root/run"
export TMPDIR="$run_root/tmp"
export HOME="$run_root/home"
export XDG_DATA_HOME="$HOME/.local/share" XDG_STATE_HOME="$HOME/.local/state"
export XDG_CACHE_HOME="$HOME/.cache" XDG_CONFIG_HOME="$HOME/.config"
export XDG_RUNTIME_DIR="$run_root/run"
# No session bus and no accessibility bus: otherwise the first web view
# autolaunches a bus that later tests' web processes would share.
export DBUS_SESSION_BUS_ADDRESS="unix:path=$XDG_RUNTIME_DIR/no-bus"
export GTK_A11Y=none

bash tools/build.sh
cd build

jobs=$(nproc)
# Each window test starts a WebKit web process; more than a few at once
# starve each other on a small machine.
window_jobs=$(( jobs / 2 )); (( window_jobs < 1 )) && window_jobs=1; (( window_jobs > 4 )) && window_jobs=4

ctest --output-on-failure --parallel "$jobs" --timeout 300 -L fast "$@"
# A window test that fails once under load is run once more; one that fails
# twice fails the run. One that passes only on the re-run is flaky: named at
# the end of every run, so it is seen and mended.
window_log="$run_root/window-tests.log"
status=0
xvfb-run -a -s "-screen 0 1920x1200x24" \
  ctest --output-on-failure --parallel "$window_jobs" --timeout 300 --repeat until-pass:2 -L window "$@" \
  2>&1 | tee "$window_log" || status=$?
# ctest numbers a test's first run ("3/40 Test #12: ..."), not its re-run.
flaky="$(sed -nE 's/^ +Test +#[0-9]+: ([^ ]+) \.+ +Passed.*/\1/p' "$window_log")"
if [[ -n "$flaky" ]]; then
  echo "Window tests that passed only when run again (flaky):"
  printf '  %s\n' $flaky
fi
exit "$status"
