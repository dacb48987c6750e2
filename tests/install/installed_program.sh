#!/usr/bin/env bash
# The installed program: installs the build into a temporary DESTDIR, validates the desktop
# entry, the icons and the AppStream metadata, asks the installed executable for its version,
# then starts it from its read-only folder and saves the main window's settings as a user
# would, through the window's popup menu: the file must land in the configuration folder, with
# the packager's default beside the executable read first and left as it was.
# Runs inside scripts/session (a private display, bus, keyring and HOME).
# Usage: installed_program.sh BUILD_DIR VERSION
set -euo pipefail
build=$1
version=$2

tmp=$(mktemp -d)
pid=""
cleanup() {
  [ -n "$pid" ] && kill "$pid" 2>/dev/null || true
  chmod -R u+w "$tmp" 2>/dev/null || true
  rm -rf "$tmp"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

root=$tmp/root
echo "Installing into $root"
DESTDIR=$root cmake --install "$build" --prefix /usr >"$tmp/install.log" || { cat "$tmp/install.log"; fail "cmake --install"; }

desktop=$root/usr/share/applications/quorvane-remote.desktop
desktop-file-validate "$desktop" || fail "desktop-file-validate"
grep -qx 'Name=Quorvane Remote' "$desktop" || fail "desktop entry name"
grep -qx 'Categories=Network;FileTransfer;' "$desktop" || fail "desktop entry categories"
metainfo=$(ls "$root"/usr/share/metainfo/*.metainfo.xml)
appstreamcli validate --no-net --strict "$metainfo" || fail "appstreamcli validate"
grep -q '<launchable type="desktop-id">quorvane-remote.desktop</launchable>' "$metainfo" || fail "metainfo launchable"
icons=$root/usr/share/icons/hicolor
[ -s "$icons/scalable/apps/quorvane-remote.svg" ] || fail "scalable icon missing"
for size in 16 32 48 64 128 256; do
  file "$icons/${size}x${size}/apps/quorvane-remote.png" | grep -q "PNG image data, $size x $size," ||
    fail "icon ${size}x${size} missing or of the wrong size"
done
echo "Desktop entry, metadata and icons valid"

bin=$root/usr/bin
exe=$bin/quorvane-remote
[ "$("$exe" --version)" = "Quorvane Remote $version" ] || fail "--version says: $("$exe" --version)"

# The packager's default, then the folder made read-only for everyone: a folder without any
# write bit is read-only to the program even for root, who may write anywhere otherwise.
default=$'; site default\r\n[cfg]\r\nxboxip=127.0.0.9\r\n'
printf '%s' "$default" >"$bin/nexgenhttp.ini"
chmod a-w "$bin"
config="${XDG_CONFIG_HOME:?}/Quorvane Remote"
"$exe" --help | grep -qF "nexgenftp.ini): $config/" || fail "--help does not name $config/"

echo "Saving the main window's settings from the installed program"
QT_QPA_PLATFORM=xcb "$exe" >"$tmp/program.log" 2>&1 &
pid=$!
wid=$(timeout 30 xdotool search --sync --onlyvisible --name '^Quorvane Remote$' | head -n 1) ||
  { cat "$tmp/program.log"; fail "the main window did not show"; }
# The address field (in the "XBOX IP Address" box), then an empty spot of the window body,
# whose popup menu holds "Save Settings" as its second item.
xdotool mousemove --window "$wid" 280 61 click 1 key ctrl+a type 127.0.0.7
xdotool mousemove --window "$wid" 100 330 click 3
sleep 0.3
xdotool key Down Down Return
for _ in $(seq 100); do
  [ -f "$config/nexgenhttp.ini" ] && break
  sleep 0.1
done
[ -f "$config/nexgenhttp.ini" ] || { cat "$tmp/program.log"; fail "no settings file in $config"; }
expected=$'; site default\r\n[cfg]\r\nxboxip=127.0.0.7\r\n'
cmp -s "$config/nexgenhttp.ini" <(printf '%s' "$expected") || fail "saved file holds: $(od -c "$config/nexgenhttp.ini")"
cmp -s "$bin/nexgenhttp.ini" <(printf '%s' "$default") || fail "the default beside the executable changed"
[ "$(ls "$bin")" = $'nexgenhttp.ini\nquorvane-remote' ] || fail "new files beside the executable: $(ls "$bin")"
echo "Settings saved in $config, nothing written beside the executable"
