#!/usr/bin/env bash
# Installs the npm packages of the window tests (axe-core) into
# tools/node_modules, at the versions of tools/package-lock.json. Does nothing
# when they are there already.
set -euo pipefail
cd "$(dirname "$0")"
want="$(sed -n 's/^ *"axe-core": "\(.*\)"$/\1/p' package.json)"
have="$(sed -n 's/^ *"version": "\(.*\)",$/\1/p' node_modules/axe-core/package.json 2>/dev/null | head -n 1 || true)"
if [ -n "$want" ] && [ "$want" = "$have" ]; then exit 0; fi
echo "Installing the test tools of tools/package-lock.json (axe-core $want)"
npm ci --no-audit --no-fund --loglevel=error
