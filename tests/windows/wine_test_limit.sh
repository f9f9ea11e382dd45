#!/usr/bin/env bash
# A test program that never ends is stopped by the wine wrapper before
# CTest's own limit, and what it wrote until then is still shown.
set -uo pipefail
wrapper=$1 prefix=$2 helper=$3
# The prefix and its server are ready first (this may be the suite's first
# test): the limit then measures the program alone.
"$wrapper" "$prefix" "$helper" exit 0 >/dev/null 2>&1
output=$(PELORYX_WINE_TEST_LIMIT=8 "$wrapper" "$prefix" "$helper" stall "sudah sampai sini" 2>&1)
status=$?
echo "$output"
echo "exit status: $status"
[ "$status" -ne 0 ] || { echo "a stopped program must count as failed"; exit 1; }
[ "$(grep -c 'sudah sampai sini' <<<"$output")" -eq 2 ] || { echo "its output was lost"; exit 1; }
grep -q 'did not end within 8 s' <<<"$output" || { echo "no note of the stop"; exit 1; }
