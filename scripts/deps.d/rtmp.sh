#!/usr/bin/env bash
# The tests run nginx from their own config; the package's default site must not stay up or enabled.
set -euo pipefail
SUDO=""
if [ "$(id -u)" != 0 ]; then SUDO=sudo; fi
if command -v systemctl >/dev/null 2>&1 && [ -d /run/systemd/system ]; then
  $SUDO systemctl disable --now nginx.service >/dev/null 2>&1 || true
fi
if [ -f /run/nginx.pid ]; then
  pid="$(cat /run/nginx.pid 2>/dev/null || true)"
  if [ -n "$pid" ] && [ "$(cat /proc/"$pid"/comm 2>/dev/null || true)" = nginx ]; then
    $SUDO kill "$pid" || true
  fi
fi
$SUDO rm -f /etc/nginx/sites-enabled/default
if command -v update-rc.d >/dev/null 2>&1 && [ -e /etc/init.d/nginx ]; then
  $SUDO update-rc.d nginx disable >/dev/null 2>&1 || true
fi
