#!/usr/bin/env bash
# Whole-service benchmarks. Every figure is a ratio against a baseline measured
# in the same run, inside a private mount and network namespace:
#   ping throughput of the service / the reference responder, at 1 and 32
#   concurrent clients (target >= 0.7); idle resident memory of the service
#   (target <= 4 MiB).
# Usage: bench/run.sh [BUILD_DIR]   (as root)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
if [ "${QORVIN_BENCH_INNER:-}" != 1 ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  ninja -C "$build" qorvin-linux reference_responder load_client >/dev/null
  exec env QORVIN_BENCH_INNER=1 unshare --mount --net --propagation private "$0" "$@"
fi
mount -t tmpfs tmpfs /run
mount -t tmpfs tmpfs /var/lib
ip link set lo up
requests=${QORVIN_BENCH_REQUESTS:-20000}

"$build/qorvin-linux" daemon & daemon=$!
"$build/reference_responder" /run/reference.sock & ref=$!
trap 'kill $daemon $ref 2>/dev/null || true' EXIT
for _ in $(seq 50); do [ -S /run/marrowfin-connect/manager.sock ] && [ -S /run/reference.sock ] && break; sleep 0.1; done
sleep 0.5
rss_kib=$(awk '/^VmRSS/ {print $2}' /proc/$daemon/status)

rate() { "$build/load_client" "$1" "$2" "$requests" '{"op":"ping"}' | awk '{print $1}'; }
for clients in 1 32; do
  rate /run/marrowfin-connect/manager.sock "$clients" >/dev/null  # warm-up
  svc=$(rate /run/marrowfin-connect/manager.sock "$clients")
  ref_rate=$(rate /run/reference.sock "$clients")
  awk -v s="$svc" -v r="$ref_rate" -v c="$clients" \
    'BEGIN { printf "ping, %2d clients: service %.0f/s, reference %.0f/s, ratio %.2f (target >= 0.70)\n", c, s, r, s / r }'
done
awk -v k="$rss_kib" 'BEGIN { printf "idle resident memory: %.2f MiB (target <= 4 MiB)\n", k / 1024 }'
