#!/usr/bin/env bash
# Builds the Debian package as tools/package.sh does (its own tree under the
# build folder, Debian's build flags), checks it with lintian, unpacks it into a
# temporary root (never installing it), checks what it holds, then starts the
# unpacked app the way its desktop entry does, with a temporary home, and checks
# that it runs the unpacked site server for a new site and shows its editor in a
# window that belongs to the entry.
# Usage: package_xtest.sh SOURCE_DIR BUILD_DIR SERVER_KIND (product or stand-in)
set -euo pipefail
source_dir="$1" build="$2" server_kind="$3"

if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1920x1200x24" bash "$0" "$@"
fi

tmp="$(mktemp -d "${TMPDIR:-/tmp}/mirefold-package-XXXXXX")"
app_pid="" server_pid=""
# The pids whose parent is $1. Read without a process per file: a scan that
# forks for each takes seconds on a busy machine.
children_of() {
  local stat rest pid
  for stat in /proc/[0-9]*/stat; do
    { read -r rest <"$stat"; } 2>/dev/null || continue
    pid="${rest%% *}"
    rest="${rest##*) }"  # after the command name, which may hold blanks
    rest="${rest#* }"    # after the state: the parent's pid leads
    [ "${rest%% *}" = "$1" ] && echo "$pid"
  done
  return 0
}
cleanup() {
  # The app's helpers (web processes, the server) go with it, whatever went wrong.
  if [ -n "$app_pid" ]; then
    for pid in $(children_of "$app_pid") $app_pid; do kill -KILL "$pid" 2>/dev/null || true; done
    wait "$app_pid" 2>/dev/null || true
  fi
  # Only while that pid still runs the unpacked server: it may be reused by now.
  if [ -n "$server_pid" ] && [ "$(readlink "/proc/$server_pid/exe" 2>/dev/null)" = "$tmp/root/usr/lib/mirefold-desktop/mirefold" ]; then
    kill -KILL "$server_pid" 2>/dev/null || true
  fi
  rm -rf "$tmp"
}
trap cleanup EXIT

failures=0
check() {  # check DESCRIPTION COMMAND...
  local what="$1"; shift
  if "$@"; then echo "ok: $what"; else echo "FAILED: $what" >&2; failures=$((failures + 1)); fi
}
# A process that exists and has not yet ended.
running() { [ -r "/proc/$1/stat" ] && [ "$(cut -d' ' -f3 "/proc/$1/stat" 2>/dev/null)" != Z ]; }
# Polls a command for up to $1 seconds.
wait_for() {
  local seconds="$1"; shift
  local end=$((SECONDS + seconds))
  until "$@"; do
    (( SECONDS < end )) || return 1
    sleep 0.2
  done
}

# --- The package ---------------------------------------------------------
bash "$source_dir/tools/build-package.sh" "$build" "$tmp/pkg" >"$tmp/package.log" 2>&1 || { tail -n 40 "$tmp/package.log" >&2; exit 1; }
debs=("$tmp"/pkg/*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || { echo "expected one package, found: ${debs[*]}" >&2; exit 1; }
deb="${debs[0]}"
field() { dpkg-deb -f "$deb" "$1"; }

id=com.tallowmarsh.mirefold
description="Mirefold desktop app: the Mirefold editor in a native window
 Mirefold is a website builder that keeps each site as a folder. The app
 lists the sites opened most recently, makes new ones and opens any folder
 as a site, showing the editor of the Mirefold site server in its window."
dev_note=" .
 Development build, not for release: it carries a stand-in site server,
 not the product's."
check "package name" test "$(field Package)" = mirefold-desktop
if [ "$server_kind" = product ]; then
  check "release version" test "$(field Version)" = 0.6.0
  check "release description" test "$(field Description)" = "$description"
else
  check "development version" test "$(field Version)" = 0.6.0~dev
  check "development description" test "$(field Description)" = "$description"$'\n'"$dev_note"
fi
# A contact of the project, at the domain its identifier names, not a person.
check "maintainer" test "$(field Maintainer)" = "Mirefold developers <desktop@tallowmarsh.com>"
depends="$(field Depends)"
for lib in libgtk-4-1 libwebkitgtk-6.0-4 libstdc++6; do
  check "depends on $lib" grep -q "\b$lib\b" <<<"$depends"
done

expected_files="./usr/bin/mirefold-desktop
./usr/lib/mirefold-desktop/mirefold
./usr/lib/mirefold-desktop/mirefold-desktop
./usr/share/applications/$id.desktop
./usr/share/doc/mirefold-desktop/changelog.gz
./usr/share/doc/mirefold-desktop/copyright
./usr/share/icons/hicolor/128x128/apps/$id.png
./usr/share/icons/hicolor/128x128@2/apps/$id.png
./usr/share/icons/hicolor/32x32/apps/$id.png
./usr/share/lintian/overrides/mirefold-desktop
./usr/share/man/man1/mirefold-desktop.1.gz"
files="$(dpkg-deb --fsys-tarfile "$deb" | tar -t | grep -v '/$' | sed 's/ -> .*//' | LC_ALL=C sort)"
check "file list" test "$files" = "$expected_files"
[ "$files" = "$expected_files" ] || diff <(echo "$expected_files") <(echo "$files") >&2 || true

# lintian, pedantic and with its informational and experimental tags (the
# hardening ones among them): every tag it finds must be one the package
# overrides, and every override must still be needed (an unused one is a tag).
lintian_tags() {
  grep -v '^[NO]: ' "$tmp/lintian.out" | grep -v '^$' || true
}
mkdir -p "$tmp/lintian-home" "$tmp/lintian-tmp"
lintian_status=0
HOME="$tmp/lintian-home" TMPDIR="$tmp/lintian-tmp" \
  lintian --pedantic --display-info --display-experimental --show-overrides \
  --fail-on error,warning,info,pedantic "$deb" >"$tmp/lintian.out" 2>"$tmp/lintian.err" || lintian_status=$?
check "lintian passes" test "$lintian_status" -eq 0
check "lintian finds no tag the package does not override" test -z "$(lintian_tags)"
check "lintian uses the overrides" grep -q '^O: mirefold-desktop: executable-in-usr-lib ' "$tmp/lintian.out"
if [ -n "$(lintian_tags)" ] || [ "$lintian_status" -ne 0 ]; then
  echo "--- lintian (exit $lintian_status)" >&2; cat "$tmp/lintian.out" "$tmp/lintian.err" >&2
fi

root="$tmp/root"
dpkg-deb -x "$deb" "$root"
lib="$root/usr/lib/mirefold-desktop"
for program in mirefold-desktop mirefold; do
  check "$program is an executable file" test -f "$lib/$program" -a ! -L "$lib/$program" -a -x "$lib/$program"
done
check "the app is stripped" grep -q ', stripped' <<<"$(file -b "$lib/mirefold-desktop")"
check "bin/mirefold-desktop is a relative link to the app" \
  test -L "$root/usr/bin/mirefold-desktop" -a "$(readlink "$root/usr/bin/mirefold-desktop")" = ../lib/mirefold-desktop/mirefold-desktop

entry="$root/usr/share/applications/$id.desktop"
check "desktop entry is valid" desktop-file-validate "$entry"
check "desktop entry's keys" test "$(grep -v '^\[Desktop Entry\]$' "$entry" | cut -d= -f1 | LC_ALL=C sort | tr '\n' ' ')" = \
  "Categories Comment Exec GenericName Icon Keywords Name StartupNotify StartupWMClass Type "
entry_value() { sed -n "s/^$1=//p" "$entry"; }
check "desktop entry names the app" test "$(entry_value Name)" = Mirefold
check "desktop entry's icon is the installed one" test "$(entry_value Icon)" = "$id"
check "desktop entry files the app under web development" test "$(entry_value Categories)" = "Development;WebDevelopment;"
check "desktop entry says the app completes its start-up notification" test "$(entry_value StartupNotify)" = true
# Desktops find a window's entry by its class: the entry's own name.
check "desktop entry names the window's class" test "$(entry_value StartupWMClass)" = "$id"
for size in 32x32:32 128x128:128 128x128@2:256; do
  dir="${size%%:*}" px="${size##*:}"
  check "icon $dir is a ${px}px PNG" grep -q "^PNG image data, $px x $px," <<<"$(file -b "$root/usr/share/icons/hicolor/$dir/apps/$id.png")"
done

# --- The unpacked app, started as its desktop entry starts it ---------------
home="$tmp/home"
run="$tmp/run"
mkdir -p "$home" "$run" "$tmp/tmp" && chmod 700 "$run"
site="$home/Documents/Mirefold/Package Site"
mkdir -p "$site" "$home/.local/share/$id"
# A registry whose newest site is a new, empty folder: the launcher opens it at start.
printf '{"sites":[{"path":"%s","name":"Package Site","opened":1}]}' "$site" >"$home/.local/share/$id/sites.json"
log="$home/.local/state/$id/server.log"

exec_line="$(entry_value Exec)"
# The environment every window test gets (home, XDG folders, no buses), all
# inside this test's folder.
(
  cd "$tmp"
  export HOME="$home" XDG_DATA_HOME="$home/.local/share" XDG_STATE_HOME="$home/.local/state" \
    XDG_CACHE_HOME="$home/.cache" XDG_CONFIG_HOME="$home/.config" XDG_RUNTIME_DIR="$run" TMPDIR="$tmp/tmp" \
    DBUS_SESSION_BUS_ADDRESS="unix:path=$run/no-bus" DBUS_SYSTEM_BUS_ADDRESS="unix:path=$run/no-system-bus" \
    GTK_A11Y=none PATH="$root/usr/bin:$PATH"
  # Word splitting as the entry's Exec key has it (no field codes, no quoting).
  exec $exec_line >"$tmp/app.log" 2>&1
) &
app_pid=$!

# The server runs the file named mirefold, a child of the app's guard process.
server_child() {
  local guard pid
  for pid in $(for guard in $(children_of "$app_pid"); do children_of "$guard"; done); do
    if [ "$(basename "$(readlink "/proc/$pid/exe" 2>/dev/null)")" = mirefold ]; then
      server_pid="$pid"
      return 0
    fi
  done
  return 1
}
window_named() { xdotool search --all --pid "$app_pid" --name "^$1\$" >/dev/null 2>&1; }

check "the app shows its window" wait_for 60 window_named Mirefold
check "the app starts a site server" wait_for 60 server_child
if [ -n "$server_pid" ]; then
  check "the server is the unpacked one" test "$(readlink "/proc/$server_pid/exe")" = "$lib/mirefold"
  server_args=()
  mapfile -d '' server_args <"/proc/$server_pid/cmdline" || true
  check "the server serves the new site" test "${server_args[1]:-}" = --data -a "${server_args[2]:-}" = "$site"
fi
check "the window shows the site" wait_for 60 window_named "Package Site — Mirefold"
# WM_CLASS holds the instance and the class name; both must be the entry's.
window="$(xdotool search --all --pid "$app_pid" --name "^Package Site — Mirefold\$" 2>/dev/null | head -n 1)"
wm_class="$( [ -n "$window" ] && xprop -id "$window" WM_CLASS 2>/dev/null || true)"
wm_class_of_entry="WM_CLASS(STRING) = \"$(entry_value StartupWMClass)\", \"$(entry_value StartupWMClass)\""
check "the window's WM_CLASS is the entry's StartupWMClass" test "$wm_class" = "$wm_class_of_entry"
[ "$wm_class" = "$wm_class_of_entry" ] || echo "WM_CLASS of window ${window:-none}: ${wm_class:-none}" >&2
if [ "$server_kind" = stand-in ]; then
  editor_loaded() { grep -q '^GET /?admin=1 200$' "$log"; }
  check "the editor page was loaded from the server" wait_for 30 editor_loaded
  check "the server made the site's draft" test -f "$site/draft.json"
fi

kill -TERM "$app_pid" 2>/dev/null || true
status=0
check "the app quits on SIGTERM" wait_for 20 eval '! running "$app_pid"'
running "$app_pid" && kill -KILL "$app_pid"
wait "$app_pid" || status=$?
app_pid=""
check "the app exits cleanly" test "$status" -eq 0
if [ -n "$server_pid" ]; then
  # Gone, or its pid already reused by another program.
  server_gone() { [ "$(readlink "/proc/$server_pid/exe" 2>/dev/null)" != "$lib/mirefold" ]; }
  check "the server stopped with the app" wait_for 10 server_gone
fi

# A sanitized build's reports, from the app or the server, are failures too.
check "no sanitizer report from the app or the server" \
  eval '! grep -sqE "^==[0-9]+==ERROR: |runtime error: " "$tmp/app.log" "$log"'

if (( failures > 0 )); then
  echo "--- app output" >&2; cat "$tmp/app.log" >&2 || true
  echo "--- server log" >&2; cat "$log" >&2 || true
  exit 1
fi
echo "package checks passed: $(basename "$deb"), $(stat -c %s "$deb") bytes"
