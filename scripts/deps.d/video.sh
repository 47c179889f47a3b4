#!/usr/bin/env bash
# The face tests need one real photograph of a face. The image library's package carries a small
# one (astronaut.png); its Python dependencies are heavy and unused, so only the package itself is
# unpacked into the build tree's download folder.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
dest="$root/build/deps/video"
photo="$dest/astronaut.png"
[ -s "$photo" ] && exit 0
mkdir -p "$dest"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
# apt-get download needs the package lists, which a machine with every package installed may lack.
(cd "$tmp" && { apt-get download python3-skimage >/dev/null 2>&1 ||
  { apt-get update -qq && apt-get download python3-skimage >/dev/null; }; })
dpkg-deb -x "$tmp"/python3-skimage_*.deb "$tmp/x"
found="$(find "$tmp/x" -name astronaut.png | head -n1)"
[ -n "$found" ] || { echo "video.sh: astronaut.png not in python3-skimage" >&2; exit 1; }
cp "$found" "$photo"
