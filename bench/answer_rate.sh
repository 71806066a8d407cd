#!/usr/bin/env bash
# Answer rate of the headless phone's SIP engine for OPTIONS outside any
# dialog, next to Kamailio with one worker answering OPTIONS statelessly.
# Everything runs on 127.0.0.1 and every run is bounded (call count and
# time-out). For each rate the script reports whether every transaction was
# answered with no failure and no retransmission; the highest such rate is
# the figure, and the first rate that is not clean is shown with what failed.
# Then one million distinct OPTIONS go to the phone and its ladder is
# measured again, to show the rate stays flat as the retransmission cache
# takes its entries.
#
# What keeps the harness from being the limit (each was measured to matter
# on a 15-core machine shared with compilers):
#  - sipp's socket buffers (-buff_size) and the servers' receive buffers
#    (Kamailio -b, the phone sets its own) are raised to net.core.rmem_max:
#    with the default 64 KiB / 208 KiB a scheduling hiccup of a few
#    milliseconds overflows them and sipp retransmits.
#  - sipp reads and schedules more per loop (-max_recv_loops,
#    -max_sched_loops), so answers are not left waiting behind sends.
#  - sipp and the server are pinned to different cores (taskset), and both
#    run at a raised priority (nice -n -15, when allowed) so other work on a
#    busy machine does not stall them for long enough to overflow a buffer.
#    The phone resets its engine thread to normal priority when it starts
#    it, so every phone thread is reniced once the phone is up.
#  - A rate above what one sipp does well (TELVANO_BENCH_SIPP_MAX, 20000/s)
#    is split over several sipp instances, each with its own ports and core.
#  - Each rate gets up to TELVANO_BENCH_TRIES runs (default 2); it counts as
#    clean when one of them is, and every attempt is printed.
#
# usage: bench/answer_rate.sh [seconds-per-step] [rates...]
# env:   TELVANO_BUILD_DIR, TELVANO_BENCH_FILL (1000000), TELVANO_BENCH_FILL_RATE
#        (20000), TELVANO_BENCH_TRIES (2), TELVANO_BENCH_SIPP_MAX (20000),
#        TELVANO_BENCH_ONLY (kamailio|phone), TELVANO_BENCH_KEEP (keep work dir)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${TELVANO_BUILD_DIR:-$top/build}
telvano=$build/app/telvano
step=${1:-3}
shift || true
rates=${*:-"10000 15000 20000 22500 25000 27500 30000 35000 40000 45000 50000 60000"}
fill=${TELVANO_BENCH_FILL:-1000000}
fill_rate=${TELVANO_BENCH_FILL_RATE:-20000}
tries=${TELVANO_BENCH_TRIES:-2}
sipp_max=${TELVANO_BENCH_SIPP_MAX:-20000}
only=${TELVANO_BENCH_ONLY:-}
buf=$(cat /proc/sys/net/core/rmem_max 2>/dev/null || echo 4194304)

work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  if [ -n "${TELVANO_BENCH_KEEP:-}" ]; then echo "kept $work"; else rm -rf "$work"; fi
}
trap cleanup EXIT

# Cores: the server gets core 1, sipp instances the cores after it; with too
# few cores nothing is pinned.
cores=$(nproc)
prio=()
if nice -n -15 true 2>/dev/null; then prio=(nice -n -15); fi
# The command prefix that runs a program on core $1 at the raised priority,
# in $pinned. The program itself is exec'd by nice and taskset, so a PID
# taken with $! is the program's own.
pin() {
  pinned=("${prio[@]}")
  if [ "$cores" -ge 3 ] && command -v taskset > /dev/null; then pinned+=(taskset -c "$(( $1 % cores ))"); fi
}
server_core=1

free_port() { python3 -c 'import socket; s=socket.socket(socket.AF_INET, socket.SOCK_DGRAM); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

scenario() {  # $1 expected status
  cat > "$work/options_$1.xml" <<XML
<?xml version="1.0" encoding="ISO-8859-1" ?>
<scenario name="options">
<send retrans="500"><![CDATA[
OPTIONS sip:nobody@[remote_ip]:[remote_port] SIP/2.0
Via: SIP/2.0/UDP [local_ip]:[local_port];branch=[branch]
From: <sip:bench@[local_ip]:[local_port]>;tag=[call_number]
To: <sip:nobody@[remote_ip]:[remote_port]>
Call-ID: [call_id]
CSeq: 1 OPTIONS
Max-Forwards: 70
Content-Length: 0

]]></send>
<recv response="$1" timeout="2000"/>
</scenario>
XML
}
scenario 404
scenario 200

# The last line of a sipp statistics file, as "successful failed retransmissions".
stat_counts() {
  awk -F';' 'NR==1{for(i=1;i<=NF;i++){if($i=="SuccessfulCall(C)")s=i;if($i=="FailedCall(C)")f=i;if($i=="Retransmissions(C)")r=i}}
             NR>1{a=$s;b=$f;c=$r} END{print (a==""?0:a), (b==""?0:b), (c==""?0:c)}' "$1" 2>/dev/null || echo "0 0 0"
}

# One bounded run at rate $2 for $3 calls against $1 with scenario $4, split
# over as many sipp instances as the rate needs. Prints "ok" or
# "fail (answered=A/N failed=F retrans=R)".
run_rate() {
  local target=$1 rate=$2 calls=$3 xml=$4
  local n=$(( (rate + sipp_max - 1) / sipp_max ))
  local limit=$(( calls / rate + 15 ))
  local i sp=() rcs=0
  for (( i = 0; i < n; i++ )); do
    local r=$(( rate / n + (i < rate % n ? 1 : 0) )) m=$(( calls / n + (i < calls % n ? 1 : 0) ))
    rm -f "$work/stat_$i.csv"
    pin $(( server_core + 1 + i ))
    "${pinned[@]}" sipp -sf "$xml" -t u1 -i 127.0.0.1 -mi 127.0.0.1 -ci 127.0.0.1 \
      -p "$(free_port)" -cp "$(free_port)" -r "$r" -rp 1000 -m "$m" -l 200000 -buff_size "$buf" \
      -max_recv_loops 10000 -max_sched_loops 10000 -timeout "${limit}s" -timeout_error \
      -trace_stat -stf "$work/stat_$i.csv" -fd 1000 -nostdin "$target" > "$work/sipp_$i.out" 2>&1 &
    sp+=("$!")
  done
  for p in "${sp[@]}"; do wait "$p" || rcs=$(( rcs + 1 )); done
  local ok=0 failed=0 retrans=0 s f t
  for (( i = 0; i < n; i++ )); do
    read -r s f t < <(stat_counts "$work/stat_$i.csv")
    ok=$(( ok + s )); failed=$(( failed + f )); retrans=$(( retrans + t ))
  done
  if [ "$rcs" = 0 ] && [ "$ok" = "$calls" ] && [ "$failed" = 0 ] && [ "$retrans" = 0 ]; then
    echo "ok"
  else
    echo "fail (answered=$ok/$calls failed=$failed retrans=$retrans sipp-errors=$rcs)"
  fi
}

ladder() {  # $1 name, $2 target, $3 scenario
  local best=0 above="" r
  for r in $rates; do
    local res attempts="" k
    for (( k = 0; k < tries; k++ )); do
      res=$(run_rate "$2" "$r" $(( r * step )) "$3")
      attempts+="${attempts:+; }$res"
      [ "$res" = ok ] && break
    done
    printf '  %-10s %6d/s  %s\n' "$1" "$r" "$attempts"
    if [ "$res" = ok ]; then best=$r; else above="$r/s: $res"; break; fi
  done
  echo "  $1 highest clean rate: $best/s${above:+   (first not clean: $above)}"
}

echo "machine: $cores cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //'), load average $(cut -d' ' -f1-3 /proc/loadavg)"
echo "OPTIONS answer rate, ${step} s per step, ${tries} tries per step, up to ${sipp_max}/s per sipp instance"
echo "  server on core $server_core, sipp on the cores after it${prio[*]:+, priority ${prio[*]}}"

# --- Kamailio, one worker, stateless OPTIONS answers ---
if [ "$only" != phone ]; then
  kam_port=$(free_port)
  cat > "$work/kamailio.cfg" <<CFG
#!KAMAILIO
debug=0
log_stderror=yes
fork=yes
children=1
dns=no
rev_dns=no
auto_aliases=no
listen=udp:127.0.0.1:$kam_port
mpath="/usr/lib/x86_64-linux-gnu/kamailio/modules/"
loadmodule "sl.so"
request_route {
  if (method == "OPTIONS") { sl_send_reply("200", "OK"); exit; }
  sl_send_reply("501", "Not Implemented");
}
CFG
  pin "$server_core"
  "${pinned[@]}" kamailio -DD -E -b "$buf" -m 64 -M 8 -Y "$work" -w "$work" -f "$work/kamailio.cfg" \
    > "$work/kamailio.out" 2>&1 &
  kam_pid=$!
  pids+=("$kam_pid")
  sleep 1
  ladder "Kamailio" "127.0.0.1:$kam_port" "$work/options_200.xml"
  kill "$kam_pid" 2>/dev/null || true
  wait "$kam_pid" 2>/dev/null || true
fi

[ "$only" = kamailio ] && exit 0

# --- the phone: its own home, SIP on a free loopback port, no trace ---
home=$work/phone
mkdir -p "$home"
phone_port=$(free_port)
cat > "$home/user.reg" <<REG
REGEDIT4

[HKEY_CURRENT_USER\\Software\\Orrisfield\\Telvano\\SIP]
"Port"="$phone_port"
"STUN"="0"

[HKEY_CURRENT_USER\\Software\\Orrisfield\\Telvano\\Settings]
"SipTraceOn"="0"
REG
pin "$server_core"
TELVANO_HOME=$home "${pinned[@]}" "$telvano" --headless --audio null --local-address 127.0.0.1 \
  > "$work/phone.out" 2>&1 &
phone_pid=$!
pids+=("$phone_pid")
line=""
for _ in $(seq 100); do
  line=$(cat "$home"/data/Logs/*"Telvano Log.txt" 2>/dev/null | grep -o 'SIP Private IP is: 127.0.0.1:[0-9]*' | tail -1 || true)
  [ -n "$line" ] && break
  sleep 0.1
done
[ "${line##*:}" = "$phone_port" ] || { echo "phone did not start on $phone_port: ${line:-nothing}"; cat "$work/phone.out"; exit 1; }
# The phone sets its own threads' priorities (the engine thread to normal),
# which undoes the nice value it was started with: raise them again.
if [ ${#prio[@]} -gt 0 ]; then
  for t in /proc/"$phone_pid"/task/*; do renice -n -15 -p "${t##*/}" > /dev/null 2>&1 || true; done
fi
rss() { ps -o rss= -p "$phone_pid" | awk '{print $1 " kB"}'; }

echo "  phone resident memory at start: $(rss)"
ladder "telvano" "127.0.0.1:$phone_port" "$work/options_404.xml"

echo "filling the phone with $fill distinct OPTIONS at $fill_rate/s ..."
echo "  fill: $(run_rate "127.0.0.1:$phone_port" "$fill_rate" "$fill" "$work/options_404.xml")"
echo "  phone resident memory after the fill: $(rss)"
echo "after the fill:"
ladder "telvano" "127.0.0.1:$phone_port" "$work/options_404.xml"
echo "  phone resident memory at the end: $(rss)"
