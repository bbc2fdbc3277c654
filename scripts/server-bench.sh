#!/bin/sh
# Serves one file with our media server and with nginx (private configuration on loopback)
# and prints the figures of both and their ratios.
#   scripts/server-bench.sh [BUILD_DIR] [SIZE_MIB] [--buffered]
# BUILD_DIR is relative to the repository root. A Windows BUILD_DIR (build/win) serves with korv_serve.exe under Wine; the measuring client
# then comes from KORV_BENCH_CLIENT_BUILD (default build/release, else build/native).
# With KORV_BENCH_OURS_PORT set, our server is not started: a server already listening there
# is measured instead, at the path in KORV_BENCH_OURS_PATH (the token and name of the URL it
# handed out, "/TOKEN/NAME").
set -eu
cd "$(dirname "$0")/.."
build=${1:-build/release}
# The default build is made (or brought up to date) here: figures come from optimised code.
if [ "$build" = build/release ]; then
    cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release > /dev/null &&
        ninja -C build/release korv_serve korv_server_bench > /dev/null
fi
mib=${2:-1024}
mode=${3:-}
work=$(mktemp -d /tmp/korv-bench-XXXXXX)
# nginx workers run as another user: they must be able to read the file.
chmod 755 "$work"
ours_pid=; nginx_pid=
cleanup() {
    [ -n "$ours_pid" ] && kill "$ours_pid" 2>/dev/null || true
    [ -f "$work/nginx.pid" ] && kill "$(cat "$work/nginx.pid")" 2>/dev/null || true
    sleep 0.2
    rm -rf "$work"
}
trap cleanup EXIT INT TERM
dd if=/dev/urandom of="$work/f" bs=1M count="$mib" status=none
chmod 644 "$work/f"
size=$(stat -c %s "$work/f")
ref_port=$((20000 + $$ % 20000))
ours_port=${KORV_BENCH_OURS_PORT:-$((ref_port + 1))}

mkdir -p "$work/nginx"
cat > "$work/nginx.conf" <<CONF
daemon on;
pid $work/nginx.pid;
error_log $work/nginx/error.log;
worker_processes 1;
events { worker_connections 1024; }
http {
    access_log off;
    sendfile on;
    tcp_nopush on;
    client_body_temp_path $work/nginx;
    proxy_temp_path $work/nginx;
    fastcgi_temp_path $work/nginx;
    uwsgi_temp_path $work/nginx;
    scgi_temp_path $work/nginx;
    server {
        listen 127.0.0.1:$ref_port;
        location / { root $work; try_files /f =404; }
    }
}
CONF
nginx -c "$work/nginx.conf" -p "$work/nginx" -e "$work/nginx/error.log"

client=$build
wine_pid=
if [ -x "$build/src/korv_serve.exe" ]; then
    client=${KORV_BENCH_CLIENT_BUILD:-build/release}
    [ -x "$client/src/korv_server_bench" ] || client=build/native
fi
if [ -z "${KORV_BENCH_OURS_PORT:-}" ]; then
    if [ -x "$build/src/korv_serve.exe" ]; then
        export WINEPREFIX="${KORV_WINEPREFIX:-$HOME/.wine-korv}" WINEDEBUG=-all WINEARCH=win64
        # It serves until its standard input closes: this script holds the pipe's other end.
        mkfifo "$work/in"
        wine "$build/src/korv_serve.exe" "Z:$work/f" "$ours_port" $mode --stdin \
            < "$work/in" > "$work/ours.log" 2>&1 &
        wine_pid=$!
        exec 3> "$work/in"
    else
        "$build/src/korv_serve" "$work/f" "$ours_port" $mode > "$work/ours.log" &
        ours_pid=$!
    fi
fi
# Until it has printed its URL and answers it, at most 30 s (Wine starts slowly). The path
# carries the server's token: no other path gets the file.
ours_path=${KORV_BENCH_OURS_PATH:-}
i=0
while [ $i -lt 300 ]; do
    if [ -z "${KORV_BENCH_OURS_PORT:-}" ]; then
        # The Windows console ends its lines with CR LF; the CR is no part of the path.
        ours_path=$(tr -d '\r' < "$work/ours.log" |
            sed -n 's|^serving .* at http://[^/]*\(/[^/]*/[^/]*\)$|\1|p')
    fi
    [ -n "$ours_path" ] && curl -s -f -o /dev/null -r 0-0 "http://127.0.0.1:$ours_port$ours_path" &&
        break
    sleep 0.1; i=$((i + 1))
done
"$client/src/korv_server_bench" "$ours_port" "$ours_path" "$ref_port" "$size" $ours_pid
if [ -n "$wine_pid" ]; then
    exec 3>&-
    wait "$wine_pid" 2>/dev/null || true
fi
