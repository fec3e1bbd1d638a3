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
# Everything the run writes besides the pictures stays in one temporary
# folder, removed however the script ends.
run_root="$(mktemp -d "${TMPDIR:-/tmp}/mirefold-test-run-XXXXXX")"
trap 'rm -rf "$run_root"' EXIT
trap 'exit 1' INT TERM HUP
mkdir "$run_root/home" "$run_root/tmp"
export HOME="$run_root/home" TMPDIR="$run_root/tmp"

for scheme in light dark; do
  file="$out/launcher-$scheme.png"
  rm -f "$file"
  # A window caught before its first paint is all one colour: try again.
  colours=0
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
  if [ "$colours" -le 16 ]; then
    echo "screenshots.sh: launcher-$scheme.png still has only $colours colours after 3 attempts:" \
         "the window was never painted (log: $out/$scheme.log)" >&2
    rm -f "$file"
    exit 1
  fi
  rm -f "$out/$scheme.log"
  echo "$file"
done
