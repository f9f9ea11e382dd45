#!/usr/bin/env bash
# Keeps a prefix's desktop in use for the whole run.
#   wine_desktop.sh WRAPPER PREFIX HELPER
# Wine closes a desktop about a second after the last program using it has
# left, and a program that starts just then finds it closing: its first
# window cannot be made, and the test fails by the order and the pace the
# tests happened to run at. A program of ours holds the desktop from before
# the first test until the server's clean-up ends it (or its own time
# limit, should the run be cut short). With PELORYX_WINE_DISPLAY set this
# is the display prefix's desktop.
set -uo pipefail
wrapper=${1:?wrapper} prefix=${2:?prefix} helper=${3:?helper}
# The prefix and its server are ready first.
if ! output=$("$wrapper" "$prefix" "$helper" exit 0 2>&1); then
  echo "the prefix is not ready: $output" >&2
  exit 1
fi
ready=$(mktemp -u "${TMPDIR:-/tmp}/peloryx-desktop.XXXXXX")
"$wrapper" "$prefix" --detach "$helper" desktop "Z:${ready//\//\\}" 1800
for _ in $(seq 1200); do
  if [ -e "$ready" ]; then
    rm -f "$ready"
    echo "the desktop is held"
    exit 0
  fi
  sleep 0.1
done
echo "the desktop holder did not open its window within 120 s" >&2
exit 1
