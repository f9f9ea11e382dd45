#!/usr/bin/env bash
# A program whose process the host's loader stops as it ends is run once
# more, with a note; any other failure stands. Runs the wrapper against a
# stand-in wine that fails that way on its first run.
set -uo pipefail
wrapper=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/bin"
for tool in wineserver wineboot; do printf '#!/bin/sh\nexit 0\n' >"$work/bin/$tool"; done
cat >"$work/bin/wine" <<'STAND_IN'
#!/bin/sh
[ "$1" = reg ] && exit 0
runs=$(cat "$STAND_IN_RUNS" 2>/dev/null || echo 0)
echo $((runs + 1)) >"$STAND_IN_RUNS"
echo "[  PASSED  ] 1 test."
if [ "$runs" -lt "$STAND_IN_LOADER_ENDS" ]; then
  echo "Inconsistency detected by ld.so: dl-fini.c: 87: _dl_fini: Assertion \`ns != LM_ID_BASE || i == nloaded' failed!" >&2
  exit 127
fi
exit "$STAND_IN_STATUS"
STAND_IN
chmod +x "$work/bin/"*
export PATH="$work/bin:$PATH" STAND_IN_RUNS="$work/runs"
failed=0
# loader ends, program status, wrapper status, runs
while read -r ends program want runs; do
  rm -f "$work/runs"
  output=$(STAND_IN_LOADER_ENDS=$ends STAND_IN_STATUS=$program "$wrapper" "$work/prefix" test.exe 2>&1)
  status=$?
  got=$(cat "$work/runs")
  if [ "$status" != "$want" ] || [ "$got" != "$runs" ]; then
    echo "loader ends $ends, program $program: status $status (want $want), runs $got (want $runs)"
    echo "$output"
    failed=1
  fi
done <<'CASES'
0 0 0 1
1 0 0 2
1 3 3 2
2 0 127 2
0 3 3 1
CASES
[ $failed = 0 ] && echo "a loader's end is run once more; other failures stand"
exit $failed
