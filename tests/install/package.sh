#!/usr/bin/env bash
# The packages: CPack makes the Debian package and the portable archive from the build, lintian
# finds no error in the package, its dependencies come from the linked libraries, and the
# executables unpacked from both answer --version; the portable one keeps its settings beside
# itself. Usage: package.sh BUILD_DIR VERSION
set -euo pipefail
build=$1
version=$2

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cpack --config "$build/CPackConfig.cmake" -B "$tmp/dist" >"$tmp/cpack.log" 2>&1 || { cat "$tmp/cpack.log"; fail "cpack"; }
deb=$tmp/dist/quorvane-remote_${version}_$(dpkg --print-architecture).deb
archive=$(ls "$tmp"/dist/quorvane-remote-"$version"-portable-*.tar.gz)
[ -f "$deb" ] || fail "no $(basename "$deb"): $(ls "$tmp/dist")"
echo "Made $(basename "$deb") and $(basename "$archive")"

lintian --fail-on error "$deb" 2>&1 | grep -v 'running with root privileges' || true
lintian --fail-on error "$deb" >/dev/null 2>&1 || fail "lintian reports errors"
depends=$(dpkg-deb -f "$deb" Depends)
for lib in libqt6widgets6 libqt6webenginewidgets6 libqt6keychain1 libjpeg62-turbo qt6-qpa-plugins; do
  [[ $depends == *"$lib"* ]] || fail "Depends lacks $lib: $depends"
done

dpkg-deb -x "$deb" "$tmp/deb"
[ -f "$tmp/deb/usr/lib/quorvane-remote/quorvane-web-engine.so" ] || fail "the package lacks the web-engine module"
[ "$("$tmp/deb/usr/bin/quorvane-remote" --version)" = "Quorvane Remote $version" ] || fail "--version of the package's executable"

mkdir "$tmp/portable"
tar -xzf "$archive" -C "$tmp/portable"
folder=$(ls -d "$tmp"/portable/quorvane-remote-*)
[ "$(ls "$folder")" = $'LICENSE\nREADME.txt\nquorvane-remote\nquorvane-web-engine.so' ] || fail "portable folder holds: $(ls "$folder")"
[ "$("$folder/quorvane-remote" --version)" = "Quorvane Remote $version" ] || fail "--version of the portable executable"
"$folder/quorvane-remote" --help | grep -qF "nexgenftp.ini): $folder/" || fail "the portable program keeps its settings elsewhere"
echo "Package and portable archive work"
