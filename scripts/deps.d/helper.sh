#!/usr/bin/env bash
# Unpacks libnode108 and libnode-dev (V8 10.2) into third_party/unpacked/libnode. The packages
# conflict with the machine's Node.js, so they are fetched with apt-get download and never installed.
# Idempotent: a stamp file records the unpacked version.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
dest="$root/third_party/unpacked/libnode"
stamp="$dest/.version"

version="$(apt-cache policy libnode-dev 2>/dev/null | awk '/Candidate:/ {print $2}')"
if [ -z "$version" ] || [ "$version" = "(none)" ]; then
  apt-get update -qq
  version="$(apt-cache policy libnode-dev | awk '/Candidate:/ {print $2}')"
fi
if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$version" ] && [ -f "$dest/usr/include/node/v8.h" ]; then
  echo "helper.sh: libnode $version already unpacked"
  exit 0
fi

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
(cd "$work" && apt-get download -qq -o APT::Sandbox::User=root "libnode108=$version" "libnode-dev=$version")
rm -rf "$dest"
mkdir -p "$dest"
for deb in "$work"/*.deb; do
  dpkg -x "$deb" "$dest"
done
echo "$version" > "$stamp"
echo "helper.sh: unpacked libnode $version into $dest"
