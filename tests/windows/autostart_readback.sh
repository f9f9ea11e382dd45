#!/usr/bin/env bash
# Autostart from a folder with blanks in its name, read back with wine's
# reg from the Linux side.
set -euo pipefail
wrapper=$1 prefix=$2 cli=$3
export WINEPREFIX=$prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
dir=$(mktemp -d "$prefix/../autostart.XXXXXX")
trap 'rm -rf "$dir"' EXIT
mkdir "$dir/Program Files"
cp "$cli" "$dir/Program Files/peloryx cli.exe"
exe="$dir/Program Files/peloryx cli.exe"
key='HKCU\Software\Microsoft\Windows\CurrentVersion\Run'

windows_path=$("$wrapper" "$prefix" "$exe" add | tr -d '\r')
echo "stored for: $windows_path"
case "$windows_path" in *"Program Files\\peloryx cli.exe") ;; *) echo "unexpected path"; exit 1 ;; esac

line=$(wine reg query "$key" /v Peloryx </dev/null 2>/dev/null | tr -d '\r' | grep Peloryx)
echo "reg query: $line"
expected="Peloryx    REG_SZ    \"$windows_path\""
[ "$(echo "$line" | sed 's/^ *//')" = "$expected" ] || { echo "expected: $expected"; exit 1; }

[ "$("$wrapper" "$prefix" "$exe" query | tr -d '\r')" = true ]
"$wrapper" "$prefix" "$exe" remove
[ "$("$wrapper" "$prefix" "$exe" query | tr -d '\r')" = false ]
if wine reg query "$key" /v Peloryx </dev/null >/dev/null 2>&1; then
  echo "value still there"; exit 1
fi
echo "read back and removed"
