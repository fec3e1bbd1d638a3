#!/usr/bin/env bash
# Renders desktop/icons/mark.svg into the five bundle icons. Run by hand after
# changing the drawing and commit the results; the build only reads them.
# Needs: rsvg-convert (librsvg2-bin), convert (imagemagick), png2icns (icnsutils).
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
icons=$root/desktop/icons
mark=$icons/mark.svg

for tool in rsvg-convert convert png2icns; do
  if ! command -v "$tool" >/dev/null; then
    echo "make-icons: $tool is missing (apt-get install librsvg2-bin imagemagick icnsutils)" >&2
    exit 1
  fi
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# 8-bit RGBA (colour type 6) without time stamps, so reruns give the same bytes
# and the build can decode 32x32.png straight into the window icon.
render() {
  rsvg-convert --width "$1" --height "$1" --format png "$mark" --output "$work/raw.png"
  convert "$work/raw.png" -strip -define png:exclude-chunks=date,time "PNG32:$2"
}

for size in 16 24 32 48 64 128 256 512 1024; do
  render "$size" "$work/$size.png"
done

cp "$work/32.png" "$icons/32x32.png"
cp "$work/128.png" "$icons/128x128.png"
cp "$work/256.png" "$icons/128x128@2x.png"
png2icns "$icons/icon.icns" "$work/16.png" "$work/32.png" "$work/128.png" \
  "$work/256.png" "$work/512.png" "$work/1024.png" >/dev/null
convert "$work/16.png" "$work/24.png" "$work/32.png" "$work/48.png" \
  "$work/64.png" "$work/256.png" "$icons/icon.ico"

echo "make-icons: wrote 32x32.png, 128x128.png, 128x128@2x.png, icon.icns, icon.ico in $icons"
