#!/usr/bin/env bash
# The tests run their own Janus from a config folder; the packaged system service must stay off.
set -u
SUDO=""
if [ "$(id -u)" != 0 ]; then SUDO=sudo; fi
if command -v systemctl >/dev/null 2>&1; then
  $SUDO systemctl disable --now janus.service >/dev/null 2>&1 || true
fi
# Without a running systemd the unit may still be linked for the next boot.
$SUDO rm -f /etc/systemd/system/multi-user.target.wants/janus.service 2>/dev/null || true
if command -v pgrep >/dev/null 2>&1; then
  # Only a daemon started from the system configuration; tests' own instances use -C <folder>.
  for pid in $(pgrep -x janus 2>/dev/null); do
    if tr '\0' ' ' < "/proc/$pid/cmdline" 2>/dev/null | grep -q -- '/etc/janus'; then
      $SUDO kill "$pid" 2>/dev/null || true
    fi
  done
fi
exit 0
