#!/usr/bin/env bash
# Runs a command on a virtual X display of its own: Xvfb picks a free display number and writes it
# once it accepts connections (-displayfd), so nothing waits on a guess. The server is ended, by
# its pid, when the command has ended.
set -uo pipefail
if ! command -v Xvfb >/dev/null; then
  echo "with-xvfb: Xvfb is not installed (scripts/setup installs it)" >&2
  exit 1
fi
work=$(mktemp -d)
mkfifo "$work/ready"
Xvfb -displayfd 3 -screen 0 1600x900x24 -nolisten tcp -noreset 3>"$work/ready" 2>"$work/log" &
xvfb=$!
trap 'kill "$xvfb" 2>/dev/null; wait "$xvfb" 2>/dev/null; rm -rf "$work"' EXIT
# Blocks until the server is ready; a server that fails closes the pipe and leaves display empty.
display=
read -r display <"$work/ready"
if [[ -z $display ]]; then
  echo "with-xvfb: Xvfb did not start:" >&2
  cat "$work/log" >&2
  exit 1
fi
export DISPLAY=:$display
unset WAYLAND_DISPLAY
"$@"
