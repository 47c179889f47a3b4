#!/usr/bin/env bash
# The gst/webrtc headers come only with libgstreamer-plugins-bad1.0-dev, which drags in hundreds of
# megabytes of unrelated libraries: unpack just that package into the tree. The library itself
# (libgstwebrtc-1.0.so.0) comes with gstreamer1.0-plugins-bad.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
dest="$root/third_party/unpacked/gst-bad-dev"
[ -f "$dest/usr/include/gstreamer-1.0/gst/webrtc/webrtc.h" ] && exit 0
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
# apt-get download needs the package lists, which a machine with every package installed may lack.
(cd "$tmp" && { apt-get download libgstreamer-plugins-bad1.0-dev >/dev/null 2>&1 ||
  { apt-get update -qq && apt-get download libgstreamer-plugins-bad1.0-dev >/dev/null; }; })
rm -rf "$dest"
mkdir -p "$dest"
dpkg-deb -x "$tmp"/libgstreamer-plugins-bad1.0-dev_*.deb "$dest"
[ -f "$dest/usr/include/gstreamer-1.0/gst/webrtc/webrtc.h" ] ||
  { echo "pc.sh: gst/webrtc headers missing from libgstreamer-plugins-bad1.0-dev" >&2; exit 1; }
