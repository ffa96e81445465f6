#!/usr/bin/env bash
# Runs a command on a virtual display of its own, whatever DISPLAY says, so window tests never
# touch the desktop they were started from and can run side by side.
set -euo pipefail
unset WAYLAND_DISPLAY
exec xvfb-run -a -s "-screen 0 1920x1080x24 -nolisten tcp" "$@"
