#!/usr/bin/env bash
# Installs every system package the build, the app and the tests need.
# Idempotent: when everything is present it only checks and returns.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  libgtest-dev libgmock-dev
  libgtk-4-dev libwebkitgtk-6.0-dev
  nlohmann-json3-dev libfmt-dev libbrotli-dev libpng-dev libcpp-httplib-dev
  xvfb xauth xdotool imagemagick dbus-x11 fonts-dejavu-core
  dpkg-dev file desktop-file-utils lintian x11-utils
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

# npm brings the window tests' own tools (tools/install-test-tools.sh).
command -v npm >/dev/null || missing+=(npm)

if [ ${#missing[@]} -eq 0 ]; then
  exec bash "$(dirname "$0")/install-test-tools.sh"
fi

sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
bash "$(dirname "$0")/install-test-tools.sh"
