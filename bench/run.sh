#!/usr/bin/env bash
# Whole-service benchmarks. Every figure is measured in one run, inside a
# private mount and network namespace, against a baseline taken in the same
# run where there is one (machines are shared and noisy; absolute times vary):
#   ping throughput, service / reference responder, 1 and 32 clients  >= 0.70
#   idle resident memory of the service                               <= 4 MiB
#   resident memory per idle connection (1000 held open)              <= 32 KiB
#   "list" latency / `wg show interfaces` run directly                <= 1.15
#   "stats" latency / `wg show NAME dump` run directly                <= 1.15
#   "up" then "down" through the service / `wg-quick up` then `down`  <= 1.10
#   start with 20 stored tunnels until served / `wg-quick up` x 20    <= 1.05
# Tunnels are real: userspace WireGuard (wireguard-go) in the namespace.
# Timed baselines run their commands as the service runs its tools
# (bench/spawn_timer.cc). The service and its baseline take turns, round by
# round; a figure is the median of the rounds' ratios, so a slow spell of the
# machine weighs on both sides of a ratio alike.
#
# Usage: sudo bench/run.sh [BUILD_DIR]      (a few minutes)
# Environment: QORVIN_BENCH_REQUESTS (ping requests per figure, 20000),
#              QORVIN_BENCH_ROUNDS (rounds of the tool figures, 7; the
#              restore, the slowest, takes (ROUNDS + 3) / 2 rounds).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
bin=$build/bench
if [ "${QORVIN_BENCH_INNER:-}" != 1 ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  ninja -C "$build" qorvin-linux >/dev/null
  mkdir -p "$bin"
  for p in reference_responder load_client spawn_timer idle_clients; do
    if [ ! -x "$bin/$p" ] || [ "bench/$p.cc" -nt "$bin/$p" ]; then
      g++ -std=c++20 -O2 -Wall -Wextra -pthread -o "$bin/$p" "bench/$p.cc"
    fi
  done
  exec env QORVIN_BENCH_INNER=1 unshare --mount --net --propagation private "$0" "$@"
fi

mount -t tmpfs tmpfs /run
mount -t tmpfs tmpfs /var/lib
ip link set lo up
ulimit -n "$(ulimit -Hn)"
requests=${QORVIN_BENCH_REQUESTS:-20000}
rounds=${QORVIN_BENCH_ROUNDS:-7}
sock=/run/marrowfin-connect/manager.sock
tunnels=/var/lib/marrowfin-connect/tunnels
work=/run/bench
mkdir -p "$work"
export PATH=/usr/sbin:/usr/bin:/sbin:/bin LC_ALL=C

daemon= ref= idle=
cleanup() {
  for p in $daemon $ref $idle; do kill "$p" 2>/dev/null || true; done
  # Deleting an interface ends its wireguard-go process.
  for i in $(wg show interfaces 2>/dev/null); do ip link del "$i" 2>/dev/null || true; done
}
trap cleanup EXIT

start_daemon() {
  "$build/qorvin-linux" daemon & daemon=$!
  "$bin/load_client" -w 30 "$sock" 1 1 '{"op":"ping"}' >/dev/null
}
stop_daemon() {
  kill "$daemon"
  wait "$daemon" || true
  daemon=
}
median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
# ratio NAME: median over the rounds of $work/NAME.svc / $work/NAME.wg.
ratio() { paste "$work/$1.svc" "$work/$1.wg" | awk '{ print $1 / $2 }' | median; }
# figure NAME VALUE TARGET_OP TARGET UNIT: prints the figure and whether it is met.
figure() {
  awk -v n="$1" -v v="$2" -v op="$3" -v t="$4" -v u="$5" 'BEGIN {
    met = (op == ">=") ? v >= t : v <= t
    printf "%-62s %8.2f%s (target %s %s%s) %s\n", n, v, u, op, t, u, met ? "met" : "MISSED" }'
}
# A WireGuard configuration with one peer and no endpoint: enough for a real
# interface. Each call makes new keys; $1 is the third octet of its route.
wg_config() {
  printf '[Interface]\nPrivateKey = %s\n\n[Peer]\nPublicKey = %s\nAllowedIPs = 10.97.%d.0/24\n' \
    "$(wg genkey)" "$(wg genkey | wg pubkey)" "$1"
}
json_line() {  # json_line OP NAME [CONFIG]
  if [ $# -eq 3 ]; then
    printf '{"op":"%s","name":"%s","config":"%s"}' "$1" "$2" "$(printf '%s' "$3" | sed -z 's/\n/\\n/g')"
  else
    printf '{"op":"%s","name":"%s"}' "$1" "$2"
  fi
}
request() {  # request LINE: one request that must succeed
  "$bin/load_client" -o "$work/reply" "$sock" 1 1 "$1" >/dev/null
  grep -q '"ok":true' "$work/reply" || { echo "request failed: $1: $(cat "$work/reply")" >&2; exit 1; }
}

# --- ping throughput and idle memory ----------------------------------------
"$build/qorvin-linux" daemon & daemon=$!
"$bin/reference_responder" /run/reference.sock & ref=$!
for _ in $(seq 50); do [ -S "$sock" ] && [ -S /run/reference.sock ] && break; sleep 0.1; done
sleep 0.5  # resting, before any request
rss_kib=$(awk '/^VmRSS/ {print $2}' /proc/$daemon/status)

rate() { "$bin/load_client" "$1" "$2" "$requests" '{"op":"ping"}' | awk '{print $1}'; }
for clients in 1 32; do
  rate "$sock" "$clients" >/dev/null  # warm-up
  svc=$(rate "$sock" "$clients")
  ref_rate=$(rate /run/reference.sock "$clients")
  figure "$(printf 'ping, %2d clients: service / reference responder' "$clients")" \
    "$(awk -v s="$svc" -v r="$ref_rate" 'BEGIN { print s / r }')" ">=" 0.70 ""
  printf '    (service %.0f/s, reference %.0f/s)\n' "$svc" "$ref_rate"
done
kill "$ref"; ref=
figure "idle resident memory" "$(awk -v k="$rss_kib" 'BEGIN { print k / 1024 }')" "<=" 4 " MiB"

# --- memory per idle connection ---------------------------------------------
n_idle=1000
before=$(awk '/^VmRSS/ {print $2}' /proc/$daemon/status)
"$bin/idle_clients" "$sock" "$n_idle" 120 > "$work/idle" & idle=$!
for _ in $(seq 600); do
  [ "$(ls /proc/$daemon/task | wc -l)" -ge $((n_idle + 3)) ] && break
  sleep 0.1
done
with=$(awk '/^VmRSS/ {print $2}' /proc/$daemon/status)
"$bin/load_client" "$sock" 1 1 '{"op":"ping"}' >/dev/null  # still served
kill "$idle"; wait "$idle" || true; idle=
figure "resident memory per idle connection ($n_idle held)" \
  "$(awk -v a="$before" -v b="$with" -v n="$n_idle" 'BEGIN { print (b - a) / n }')" "<=" 32 " KiB"

# --- list and stats latency against wg run directly -------------------------
request "$(json_line up bench0 "$(wg_config 0)")"
per_round=100
: > "$work/list.svc"; : > "$work/list.wg"; : > "$work/stats.svc"; : > "$work/stats.wg"
for _ in $(seq "$rounds"); do
  "$bin/load_client" "$sock" 1 "$per_round" '{"op":"list"}' |
    awk '{ for (i = 1; i < NF; i++) if ($(i + 1) == "us,") print $i / 1e6 }' >> "$work/list.svc"
  "$bin/spawn_timer" "$per_round" wg show interfaces | awk '{print $2}' >> "$work/list.wg"
  "$bin/load_client" "$sock" 1 "$per_round" '{"op":"stats","name":"bench0"}' |
    awk '{ for (i = 1; i < NF; i++) if ($(i + 1) == "us,") print $i / 1e6 }' >> "$work/stats.svc"
  "$bin/spawn_timer" "$per_round" wg show bench0 dump | awk '{print $2}' >> "$work/stats.wg"
done
for op in list stats; do
  svc=$(median < "$work/$op.svc"); direct=$(median < "$work/$op.wg")
  what="wg show interfaces"; [ "$op" = stats ] && what="wg show NAME dump"
  figure "\"$op\" latency / \`$what\` directly" "$(ratio "$op")" "<=" 1.15 ""
  printf '    (service %.2f ms, direct %.2f ms)\n' "$(awk -v s="$svc" 'BEGIN{print s*1000}')" \
    "$(awk -v d="$direct" 'BEGIN{print d*1000}')"
done
request "$(json_line down bench0)"

# --- up then down through the service against wg-quick alone ----------------
conf=$(wg_config 1)
printf '%s\n' "$conf" > "$work/bench1.conf"; chmod 600 "$work/bench1.conf"
up_line=$(json_line up bench1 "$conf"$'\n')
down_line=$(json_line down bench1)
: > "$work/cycle.svc"; : > "$work/cycle.wg"
for _ in $(seq "$rounds"); do
  "$bin/load_client" -o "$work/reply" "$sock" 1 2 "$up_line" "$down_line" |
    awk '{print $NF == "s" ? $(NF - 1) : $NF}' >> "$work/cycle.svc"
  [ "$(grep -c '"ok":true' "$work/reply")" = 2 ] || { echo "cycle failed: $(cat "$work/reply")" >&2; exit 1; }
  "$bin/spawn_timer" 1 wg-quick up "$work/bench1.conf" ';' wg-quick down "$work/bench1.conf" |
    awk '{print $2}' >> "$work/cycle.wg"
done
svc=$(median < "$work/cycle.svc"); direct=$(median < "$work/cycle.wg")
figure "\"up\" then \"down\" / \`wg-quick up\` then \`down\`" "$(ratio cycle)" "<=" 1.10 ""
printf '    (service %.0f ms, wg-quick %.0f ms)\n' "$(awk -v s="$svc" 'BEGIN{print s*1000}')" \
  "$(awk -v d="$direct" 'BEGIN{print d*1000}')"
stop_daemon

# --- restore of 20 stored tunnels at start against a loop of wg-quick up ------
n_restore=20
ups=() downs=()
for i in $(seq -w 0 $((n_restore - 1))); do
  wg_config $((10#$i + 10)) > "$work/r$i.conf"
  chmod 600 "$work/r$i.conf"
  install -m 600 "$work/r$i.conf" "$tunnels/r$i.conf"
  ups+=(wg-quick up "$work/r$i.conf" ';')
  downs+=(wg-quick down "$work/r$i.conf" ';')
done
unset 'ups[-1]' 'downs[-1]'
: > "$work/restore.svc"; : > "$work/restore.wg"
restore_rounds=$(( (rounds + 3) / 2 ))
for r in $(seq "$restore_rounds"); do
  for who in svc wg; do
    # Alternate which goes first.
    [ $((r % 2)) = 0 ] && who=$([ "$who" = svc ] && echo wg || echo svc)
    if [ "$who" = svc ]; then
      t0=$(date +%s%N)
      start_daemon  # answers its first ping once the restore is done
      t1=$(date +%s%N)
      stop_daemon
      echo $(( t1 - t0 )) | awk '{print $1 / 1e9}' >> "$work/restore.svc"
      [ "$(wg show interfaces | wc -w)" = "$n_restore" ] || { echo "restore incomplete" >&2; exit 1; }
    else
      "$bin/spawn_timer" 1 "${ups[@]}" | awk '{print $2}' >> "$work/restore.wg"
    fi
    "$bin/spawn_timer" 1 "${downs[@]}" >/dev/null
  done
done
svc=$(median < "$work/restore.svc"); direct=$(median < "$work/restore.wg")
figure "start with $n_restore stored tunnels / \`wg-quick up\` x $n_restore" "$(ratio restore)" "<=" 1.05 ""
printf '    (service %.2f s, wg-quick loop %.2f s)\n' "$svc" "$direct"
