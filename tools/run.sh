#!/usr/bin/env bash
# Builds the app and starts it. Without a display it runs under Xvfb.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/build.sh
app=build/bin/mirefold-desktop
if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  echo "No display: running under Xvfb (xvfb-run -a)." >&2
  exec xvfb-run -a -s "-screen 0 1920x1200x24" "$app"
fi
exec "$app"
