#!/usr/bin/env bash
# The prefix's desktop outlives a pause between programs: the process that
# holds the desktop window is the same before and after. A desktop closed
# in the pause would fail a program that started while it was closing.
set -uo pipefail
wrapper=$1 prefix=$2 helper=$3
before=$("$wrapper" "$prefix" "$helper" desktop-owner) || { echo "no desktop: $before"; exit 1; }
# Wine closes an unused desktop after about a second.
sleep 3
after=$("$wrapper" "$prefix" "$helper" desktop-owner) || { echo "no desktop: $after"; exit 1; }
echo "desktop window held by process $before, then by $after"
[ "$before" = "$after" ] || { echo "the desktop was closed and made again in the pause"; exit 1; }
