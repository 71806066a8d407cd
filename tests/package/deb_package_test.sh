#!/usr/bin/env bash
# The Debian package made from this build installs with apt-get, runs from
# /usr/bin, passes desktop-file-validate and lintian (no errors), and
# removes cleanly. It installs on this machine, so it runs only as root (or
# with sudo that needs no password) and only when no telvano package is
# installed already; otherwise it is skipped (status 77).
set -euo pipefail
build=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
if [ "$(id -u)" = 0 ]; then as_root=(); elif sudo -n true 2>/dev/null; then as_root=(sudo -n); else
  echo "skipped: installing a package needs root"; exit 77
fi
if dpkg-query -W -f='${Status}' telvano 2>/dev/null | grep -q "install ok installed"; then
  echo "skipped: a telvano package is installed on this machine already"; exit 77
fi

(cd "$work" && cpack --config "$build/CPackConfig.cmake" -G DEB -B "$work" > cpack.log 2>&1) ||
  { cat "$work/cpack.log"; exit 1; }
deb=$(ls "$work"/telvano_*.deb)
echo "== $deb"

# lintian: errors fail, warnings are shown.
lintian --fail-on error "$deb" 2>&1 | grep -v "running with root privileges" || true
lintian --fail-on error "$deb" > /dev/null 2>&1 || { echo "lintian reports errors"; exit 1; }
dpkg-deb -x "$deb" "$work/tree"
desktop-file-validate "$work/tree/usr/share/applications/telvano.desktop"

removed=0
cleanup() {
  [ "$removed" = 1 ] || "${as_root[@]}" apt-get remove -y -q telvano > /dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q "$deb" > "$work/install.log" 2>&1 ||
  { cat "$work/install.log"; exit 1; }
version=$(/usr/bin/telvano --version)
[ "$version" = "Telvano 2.02" ] || { echo "telvano --version said: $version"; exit 1; }
man -w telvano > /dev/null
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get remove -y -q telvano > "$work/remove.log" 2>&1 ||
  { cat "$work/remove.log"; exit 1; }
removed=1
for f in /usr/bin/telvano /usr/lib/telvano /usr/share/applications/telvano.desktop; do
  [ ! -e "$f" ] || { echo "$f is still there after removal"; exit 1; }
done
echo "installed, ran and removed"
