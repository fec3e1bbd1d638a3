#!/usr/bin/env bash
# Photographs the launcher page in a real window under Xvfb, light and dark,
# with a sample list (long names, a missing site, a running one, an error of
# several lines). Usage: tools/screenshots.sh [build folder] (default: build).
# Writes {build}/screenshots/launcher-light.png and launcher-dark.png.
set -euo pipefail
cd "$(dirname "$0")/.."
build="$(realpath -m "${1:-build}")"
cmake -S . -B "$build" -G Ninja >/dev/null
cmake --build "$build" --target desktop_window_tests
out="$build/screenshots"
mkdir -p "$out"
# The scheme comes from GTK settings in the sample home only (GTK_THEME=…:dark
# would turn the page dark as well).
unset GTK_THEME
export HOME="$(mktemp -d)"
trap 'rm -rf "$HOME"' EXIT

for scheme in light dark; do
  file="$out/launcher-$scheme.png"
  rm -f "$file"
  # A window caught before its first paint is all one colour: try again.
  for attempt in 1 2 3; do
    MIREFOLD_SCREENSHOT="$file" MIREFOLD_SCREENSHOT_SCHEME="$scheme" \
      timeout 120 xvfb-run -a -s "-screen 0 1600x1000x24" \
      "$build/bin/desktop_window_tests" --gtest_filter='LauncherScreenshot.*' >"$out/$scheme.log" 2>&1 || {
      cat "$out/$scheme.log" >&2
      exit 1
    }
    colours="$(identify -format '%k' "$file")"
    [ "$colours" -gt 16 ] && break
    echo "launcher-$scheme.png has $colours colours; again" >&2
  done
  rm -f "$out/$scheme.log"
  echo "$file"
done
