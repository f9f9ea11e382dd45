#!/usr/bin/env bash
# The phone server against nginx on loopback, in the same run, serving the
# same files: a 256 MiB upload (nginx: WebDAV PUT), 4 KiB downloads with
# keep-alive at 1, 8 and 32 connections, and a 64 MiB download. Prints each
# figure and its ratio to nginx; exits 1 when a ratio is under its goal.
#
#   bench/sharing_vs_nginx.sh [BUILD_DIR]     (default build/ci)
#
# Every row is the median of pairs of measurements, the two servers' order
# swapped from pair to pair, and its ratio the median of the pairs' ratios:
# BENCH_ROUNDS (5) pairs for the upload and the 4 KiB rows (BENCH_SECONDS
# (4) each), BENCH_PAIRS (9) for the 64 MiB row. Both servers run pinned to
# the same cores (the first half of the machine's, BENCH_SERVER_CPUS), the
# clients on the others (BENCH_CLIENT_CPUS); nginx keeps a connection alive
# for as many requests as ours does (no limit in effect).
#
# Installs nginx, wrk and curl when missing. nginx runs as this script's own
# process with its own prefix and configuration in a temporary folder, on a
# free loopback port; nothing of the system's nginx is used or touched.
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build/ci}
serve=$build/bench/sharing_serve
seconds=${BENCH_SECONDS:-4}
rounds=${BENCH_ROUNDS:-5}
pairs=${BENCH_PAIRS:-9}

cores=$(nproc)
half=$((cores / 2 > 0 ? cores / 2 : 1))
server_cpus=${BENCH_SERVER_CPUS:-0-$((half - 1))}
if ((cores > 1)); then client_cpus=${BENCH_CLIENT_CPUS:-$half-$((cores - 1))}; else client_cpus=${BENCH_CLIENT_CPUS:-0}; fi
server_cpu_count=$(taskset -c "$server_cpus" nproc)

if [[ ! -x $serve ]]; then
  echo "missing $serve: build the target sharing_serve first" >&2
  exit 2
fi

missing=()
command -v wrk >/dev/null || missing+=(wrk)
command -v curl >/dev/null || missing+=(curl)
[[ -x /usr/sbin/nginx ]] || missing+=(nginx)
if ((${#missing[@]})); then
  as_root=()
  [[ $(id -u) -eq 0 ]] || as_root=(sudo)
  "${as_root[@]}" apt-get -o DPkg::Lock::Timeout=300 install -y --no-install-recommends "${missing[@]}"
fi
nginx_bin=/usr/sbin/nginx
if ! "$nginx_bin" -V 2>&1 | grep -q -- --with-http_dav_module; then
  echo "this nginx has no WebDAV module" >&2
  exit 2
fi

work=$(mktemp -d /tmp/peloryx-vs-nginx.XXXXXX)
nginx_pid=
serve_pid=
cleanup() {
  if [[ -n $nginx_pid ]]; then kill "$nginx_pid" 2>/dev/null || true; fi
  if [[ -n $serve_pid ]]; then
    exec 9>&- || true
    kill "$serve_pid" 2>/dev/null || true
  fi
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# The same files for both servers.
mkdir -p "$work/www/up" "$work/nginx/logs" "$work/nginx/tmp"
head -c 4096 /dev/urandom >"$work/www/small.bin"
head -c $((64 << 20)) /dev/urandom >"$work/www/big.bin"
head -c $((256 << 20)) /dev/urandom >"$work/upload.bin"

# nginx with Debian's usual settings (sendfile, tcp_nopush, one worker per
# core it may run on), without an access log, as the phone server keeps none,
# and without a limit on the requests of one kept-alive connection, as ours.
# Run by root, nginx hands its workers to www-data: let them read the files
# and write the upload and body folders.
worker_user=
if [[ $(id -u) -eq 0 ]]; then
  worker_user="user www-data;"
  chmod 755 "$work" "$work/www"
  chmod 644 "$work/www"/*.bin
  chown -R www-data "$work/www/up" "$work/nginx/tmp"
fi

nginx_port=$(free_port)
cat >"$work/nginx/nginx.conf" <<EOF
$worker_user
worker_processes $server_cpu_count;
pid $work/nginx/nginx.pid;
error_log $work/nginx/logs/error.log warn;
daemon off;
events { worker_connections 1024; }
http {
  sendfile on;
  keepalive_requests 1000000000;
  tcp_nopush on;
  types_hash_max_size 2048;
  default_type application/octet-stream;
  access_log off;
  client_body_temp_path $work/nginx/tmp/body;
  proxy_temp_path $work/nginx/tmp/proxy;
  fastcgi_temp_path $work/nginx/tmp/fastcgi;
  uwsgi_temp_path $work/nginx/tmp/uwsgi;
  scgi_temp_path $work/nginx/tmp/scgi;
  server {
    listen 127.0.0.1:$nginx_port;
    root $work/www;
    location /up/ {
      dav_methods PUT;
      client_max_body_size 0;
    }
  }
}
EOF
taskset -c "$server_cpus" "$nginx_bin" -p "$work/nginx" -c "$work/nginx/nginx.conf" &
nginx_pid=$!

# The phone server, fed by a pipe it serves until closed.
mkfifo "$work/serve.in"
taskset -c "$server_cpus" "$serve" "$work/serve" "$work/www/small.bin" "$work/www/big.bin" <"$work/serve.in" >"$work/serve.out" &
serve_pid=$!
exec 9>"$work/serve.in"
for _ in $(seq 100); do
  grep -q '^ready' "$work/serve.out" 2>/dev/null && break
  sleep 0.1
done
grep -q '^ready' "$work/serve.out" || { echo "the phone server did not start" >&2; exit 1; }
port=$(awk '/^port/ {print $2}' "$work/serve.out")
token=$(awk '/^token/ {print $2}' "$work/serve.out")
transfers=$(awk '/^transfers/ {print $2}' "$work/serve.out")
mapfile -t ids < <(awk '/^id/ {print $2}' "$work/serve.out")
auth="Authorization: Bearer $token"
ours=http://127.0.0.1:$port
theirs=http://127.0.0.1:$nginx_port

for _ in $(seq 100); do
  curl -sf -o /dev/null "$theirs/small.bin" && break
  sleep 0.1
done
cmp -s <(curl -sf "$theirs/small.bin") <(curl -sf -H "$auth" "$ours/api/download/${ids[0]}") ||
  { echo "the two servers do not serve the same file" >&2; exit 1; }

failed=0
report_ratio() { # name ours nginx ratio goal unit [note]
  local ratio
  ratio=$(awk -v r="$4" 'BEGIN { printf "%.2f", r }')
  local verdict=ok
  awk -v r="$ratio" -v g="$5" 'BEGIN { exit !(r < g) }' && { verdict="UNDER GOAL"; failed=1; }
  printf '%-34s %12s %12s %s  ratio %s (goal >= %s) %s%s\n' "$1" "$2" "$3" "$6" "$ratio" "$5" "$verdict" \
    "${7:+  [$7]}"
}

# Rates in MiB/s from a transfer's seconds.
mib_per_s() { awk -v b="$1" -v t="$2" 'BEGIN { printf "%.1f", b / t / 1048576 }'; }

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# Pairs of measurements, the two servers' order swapped from pair to pair.
# Each figure is the median of its server's measurements and the ratio the
# median of the pairs' ratios: a hiccup of the machine spoils one pair, not
# the figure.
compare_pairs() { # name goal unit ours-command nginx-command
  local name=$1 goal=$2 unit=$3 a b i
  local -a ours_figures=() nginx_figures=() ratios=()
  for i in $(seq "$pairs"); do
    if ((i % 2)); then a=$($4); b=$($5); else b=$($5); a=$($4); fi
    ours_figures+=("$a")
    nginx_figures+=("$b")
    ratios+=("$(awk -v a="$a" -v b="$b" 'BEGIN { print a / b }')")
  done
  report_ratio "$name" "$(printf '%s\n' "${ours_figures[@]}" | median)" \
    "$(printf '%s\n' "${nginx_figures[@]}" | median)" "$(printf '%s\n' "${ratios[@]}" | median)" \
    "$goal" "$unit" "median of $pairs pairs"
}

# Both uploads stream the file from disk (curl -T), without "Expect".
upload_ours() {
  local t
  t=$(taskset -c "$client_cpus" curl -sf -o /dev/null -w '%{time_total}' -H "$auth" -H 'Expect:' -H 'X-Filename: up.bin' \
    -X POST -T "$work/upload.bin" "$ours/api/upload")
  rm -f "$transfers"/up*.bin
  mib_per_s $((256 << 20)) "$t"
}
upload_nginx() {
  local t
  t=$(taskset -c "$client_cpus" curl -sf -o /dev/null -w '%{time_total}' -H 'Expect:' -T "$work/upload.bin" "$theirs/up/up.bin")
  rm -f "$work/www/up/up.bin"
  mib_per_s $((256 << 20)) "$t"
}
# One transfer of 64 MiB lasts tens of milliseconds, about as long as a
# hiccup of a shared machine: each measurement times four in a row on one
# connection, and the row compares pairs of measurements (compare_pairs).
big_times=4
sum_of_times() { awk '{ t += $1 } END { print t }'; }
big_ours() {
  local t
  t=$(taskset -c "$client_cpus" curl -sf $(printf -- '-o /dev/null %.0s' $(seq $big_times)) -w '%{time_total}\n' -H "$auth" \
    "$ours/api/download/${ids[1]}?round=[1-$big_times]" | sum_of_times)
  mib_per_s $((big_times * (64 << 20))) "$t"
}
big_nginx() {
  local t
  t=$(taskset -c "$client_cpus" curl -sf $(printf -- '-o /dev/null %.0s' $(seq $big_times)) -w '%{time_total}\n' \
    "$theirs/big.bin?round=[1-$big_times]" | sum_of_times)
  mib_per_s $((big_times * (64 << 20))) "$t"
}
connections=1
requests_per_second() { # url [header]
  local threads=$((connections < 4 ? connections : 4))
  local out
  out=$(taskset -c "$client_cpus" wrk -t"$threads" -c"$connections" -d"${seconds}s" ${2:+-H "$2"} "$1")
  # A run with failed requests measures nothing.
  if grep -q -e 'Non-2xx' -e 'Socket errors' <<<"$out"; then
    echo "wrk saw failed requests on $1: $out" >&2
    return 1
  fi
  awk '/^Requests\/sec/ {print $2}' <<<"$out"
}
small_ours() { requests_per_second "$ours/api/download/${ids[0]}" "$auth"; }
small_nginx() { requests_per_second "$theirs/small.bin"; }

printf '%-34s %12s %12s\n' "" "peloryx" "nginx"
pairs=$rounds compare_pairs "upload 256 MiB" 0.8 "MiB/s" upload_ours upload_nginx
for connections in 1 8 32; do
  pairs=$rounds compare_pairs "download 4 KiB, keep-alive, $connections conn" 0.8 "req/s" small_ours small_nginx
done
compare_pairs "download 64 MiB" 1.0 "MiB/s" big_ours big_nginx
exit "$failed"
