#!/usr/bin/env bash
# Answer rate of the headless phone's SIP engine for OPTIONS outside any
# dialog, on both of its paths, next to Kamailio with one worker answering
# OPTIONS statelessly (after the request checks of its stock configuration):
#
#   404 path        OPTIONS to a user no line has: "404 Not Found", no body
#   200 path        OPTIONS to the user of a configured line: "200 OK" with
#                   the capability headers and a fresh SDP offer
#   Kamailio        "200 OK" from sl_send_reply
#
# Everything runs on 127.0.0.1 and every run is bounded (call count and
# time-out). Each server climbs a ladder of rates, each step at least 10 s
# long. A step is clean when every transaction was answered with no failure
# and no retransmission, and the achieved rate (calls over the step's wall
# time) is at least 95 % of the offered one; the highest clean rate is the
# figure, and the first rate that is not clean is shown with what failed.
# For each step the server's CPU time per request is measured from
# /proc/PID/stat (all threads, or all of Kamailio's processes). Then each
# server, freshly started, takes a 60 s flood of distinct OPTIONS at half
# its clean rate, and its resident memory before and after is shown.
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
# usage: bench/answer_rate.sh [seconds-per-step (at least 10)] [rates...]
# env:   TELVANO_BUILD_DIR, TELVANO_BENCH_TRIES (2), TELVANO_BENCH_SIPP_MAX
#        (20000), TELVANO_BENCH_FLOOD (seconds, 60; 0 skips the floods),
#        TELVANO_BENCH_ONLY (kamailio|phone|404|200), TELVANO_BENCH_KEEP
#        (keep the work folder)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${TELVANO_BUILD_DIR:-$top/build}
telvano=$build/app/telvano
step=${1:-10}
shift || true
if [ "$step" -lt 10 ]; then
  echo "steps are at least 10 s long (asked for $step s)"
  step=10
fi
rates=${*:-"10000 15000 20000 22500 25000 27500 30000 35000 40000 45000 50000 60000 70000 80000"}
tries=${TELVANO_BENCH_TRIES:-2}
sipp_max=${TELVANO_BENCH_SIPP_MAX:-20000}
flood_seconds=${TELVANO_BENCH_FLOOD:-60}
only=${TELVANO_BENCH_ONLY:-}
buf=$(cat /proc/sys/net/core/rmem_max 2>/dev/null || echo 4194304)
ticks=$(getconf CLK_TCK)

work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  if [ -n "${TELVANO_BENCH_KEEP:-}" ]; then echo "kept $work"; else rm -rf "$work"; fi
}
trap cleanup EXIT

wanted() {  # $1: kamailio, 404 or 200
  case "$only" in
    "") return 0 ;;
    phone) [ "$1" != kamailio ] ;;
    *) [ "$only" = "$1" ] ;;
  esac
}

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

scenario() {  # $1 name, $2 user, $3 expected status
  cat > "$work/options_$1.xml" <<XML
<?xml version="1.0" encoding="ISO-8859-1" ?>
<scenario name="options">
<send retrans="500"><![CDATA[
OPTIONS sip:$2@[remote_ip]:[remote_port] SIP/2.0
Via: SIP/2.0/UDP [local_ip]:[local_port];branch=z9hG4bK-[call_id]
From: <sip:bench@[local_ip]:[local_port]>;tag=[call_number]
To: <sip:$2@[remote_ip]:[remote_port]>
Call-ID: [call_id]
CSeq: 1 OPTIONS
Max-Forwards: 70
Content-Length: 0

]]></send>
<recv response="$3" timeout="2000"/>
</scenario>
XML
}
scenario kamailio nobody 200
scenario 404 nobody 404
scenario 200 line 200

# The server being measured: its process IDs (Kamailio: the main process
# and its children), for CPU time and memory.
server_pid=0
server_pids() {
  echo "$server_pid"
  pgrep -P "$server_pid" 2>/dev/null || true
}
# CPU time of the server in clock ticks, every thread of every process.
server_ticks() {
  local total=0 p t
  for p in $(server_pids); do
    t=$(sed 's/^.*) //' "/proc/$p/stat" 2>/dev/null | awk '{print $12 + $13}') || t=0
    total=$(( total + ${t:-0} ))
  done
  echo "$total"
}
# Resident memory in kB: the phone's, or for Kamailio that of its largest
# process (the UDP worker; the others only wait).
server_rss() {
  local most=0 p r
  for p in $(server_pids); do
    r=$(awk '/^VmRSS:/{print $2}' "/proc/$p/status" 2>/dev/null) || r=0
    [ "${r:-0}" -gt "$most" ] && most=$r
  done
  echo "$most"
}

# The last line of a sipp statistics file, as "successful failed
# retransmissions start end": the times in microseconds of sipp's own clock,
# from its start of traffic to its last statistics (the end of the run), so
# that the program's own start-up does not count.
stat_counts() {
  awk -F';' 'function us(t,  n, p) { n = split(t, p, "\t"); split(p[n], q, "."); return q[1] * 1000000 + q[2] }
             NR==1{for(i=1;i<=NF;i++){if($i=="SuccessfulCall(C)")s=i;if($i=="FailedCall(C)")f=i;if($i=="Retransmissions(C)")r=i}}
             NR>1{a=$s;b=$f;c=$r;t0=us($1);t1=us($3)}
             END{printf "%d %d %d %.0f %.0f\n", a, b, c, t0, t1}' "$1" 2>/dev/null || echo "0 0 0 0 0"
}

# One bounded run at rate $2 for $3 calls against $1 with scenario $4, split
# over as many sipp instances as the rate needs. Prints "ok ..." or
# "fail (...)", with the achieved rate and the server's CPU per request.
run_rate() {
  local target=$1 rate=$2 calls=$3 xml=$4
  local n=$(( (rate + sipp_max - 1) / sipp_max ))
  local limit=$(( calls / rate + 15 ))
  local i sp=() rcs=0 ports=()
  local cpu0 cpu1
  for (( i = 0; i < 2 * n; i++ )); do ports+=("$(free_port)"); done
  cpu0=$(server_ticks)
  for (( i = 0; i < n; i++ )); do
    local r=$(( rate / n + (i < rate % n ? 1 : 0) )) m=$(( calls / n + (i < calls % n ? 1 : 0) ))
    rm -f "$work/stat_$i.csv"
    pin $(( server_core + 1 + i ))
    "${pinned[@]}" sipp -sf "$xml" -t u1 -i 127.0.0.1 -mi 127.0.0.1 -ci 127.0.0.1 \
      -p "${ports[2 * i]}" -cp "${ports[2 * i + 1]}" -r "$r" -rp 1000 -m "$m" -l 200000 -buff_size "$buf" \
      -max_recv_loops 10000 -max_sched_loops 10000 -timeout "${limit}s" -timeout_error \
      -trace_stat -stf "$work/stat_$i.csv" -fd 1000 -nostdin "$target" > "$work/sipp_$i.out" 2>&1 &
    sp+=("$!")
  done
  for p in "${sp[@]}"; do wait "$p" || rcs=$(( rcs + 1 )); done
  cpu1=$(server_ticks)
  # The step lasts from the first sipp's start of traffic to the last one's end.
  local ok=0 failed=0 retrans=0 s f t b e first=0 last=0
  for (( i = 0; i < n; i++ )); do
    read -r s f t b e < <(stat_counts "$work/stat_$i.csv")
    ok=$(( ok + s )); failed=$(( failed + f )); retrans=$(( retrans + t ))
    if [ "$first" = 0 ] || [ "$b" -lt "$first" ]; then first=$b; fi
    if [ "$e" -gt "$last" ]; then last=$e; fi
  done
  local ms=$(( last > first ? (last - first) / 1000 : 1 ))
  local achieved=$(( ok * 1000 / ms ))
  local us=$(( (cpu1 - cpu0) * 1000000 / ticks / (ok > 0 ? ok : 1) ))
  local figures="achieved=$achieved/s in $(( ms / 1000 )).$(( ms % 1000 / 100 )) s, cpu=$us us/request"
  if [ "$rcs" = 0 ] && [ "$ok" = "$calls" ] && [ "$failed" = 0 ] && [ "$retrans" = 0 ] &&
     [ $(( achieved * 100 )) -ge $(( rate * 95 )) ]; then
    echo "ok ($figures)"
  else
    echo "fail (answered=$ok/$calls failed=$failed retrans=$retrans sipp-errors=$rcs $figures)"
  fi
}

# Climbs the rates; leaves the highest clean rate in $best and the CPU per
# request of that step in $best_cpu.
ladder() {  # $1 name, $2 target, $3 scenario
  local above="" r res attempts k clean_res=""
  best=0
  best_cpu="-"
  for r in $rates; do
    attempts=""
    for (( k = 0; k < tries; k++ )); do
      res=$(run_rate "$2" "$r" $(( r * step )) "$3")
      attempts+="${attempts:+; }$res"
      [ "${res%% *}" = ok ] && break
    done
    printf '  %-16s %6d/s  %s\n' "$1" "$r" "$attempts"
    if [ "${res%% *}" = ok ]; then
      best=$r
      clean_res=$res
    else
      above="$r/s: $res"
      break
    fi
  done
  [ -n "$clean_res" ] && best_cpu=$(echo "$clean_res" | grep -o 'cpu=[0-9]*' | cut -d= -f2)
  echo "  $1 highest clean rate: $best/s, CPU ${best_cpu} us per request${above:+   (first not clean: $above)}"
}

# A flood of distinct OPTIONS at rate $3 for $flood_seconds against the
# freshly started server; leaves "before -> after" in $flood_rss.
flood() {  # $1 name, $2 target, $3 rate, $4 scenario
  local before after res
  before=$(server_rss)
  res=$(run_rate "$2" "$3" $(( $3 * flood_seconds )) "$4")
  after=$(server_rss)
  flood_rss="$(( before / 1024 )).$(( before % 1024 * 10 / 1024 )) -> $(( after / 1024 )).$(( after % 1024 * 10 / 1024 )) MB"
  echo "  $1 ${flood_seconds} s flood at $3/s: $res; resident memory $flood_rss"
}

start_kamailio() {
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
loadmodule "maxfwd.so"
loadmodule "sanity.so"
request_route {
  # The request checks of the stock configuration.
  if (!mf_process_maxfwd_header("10")) { sl_send_reply("483", "Too Many Hops"); exit; }
  if (!sanity_check("17895", "7")) { exit; }
  if (method == "OPTIONS") { sl_send_reply("200", "OK"); exit; }
  sl_send_reply("501", "Not Implemented");
}
CFG
  pin "$server_core"
  "${pinned[@]}" kamailio -DD -E -b "$buf" -m 64 -M 8 -Y "$work" -w "$work" -f "$work/kamailio.cfg" \
    > "$work/kamailio.out" 2>&1 &
  server_pid=$!
  pids+=("$server_pid")
  sleep 1
}

# The phone: its own home, SIP on a free loopback port, no trace, one
# account (user "line", no server) on every line.
start_phone() {
  local home=$work/phone-$1
  rm -rf "$home"
  mkdir -p "$home"
  phone_port=$(free_port)
  cat > "$home/user.reg" <<REG
REGEDIT4

[HKEY_CURRENT_USER\\Software\\Orrisfield\\Telvano\\SIP]
"Port"="$phone_port"
"STUN"="0"

[HKEY_CURRENT_USER\\Software\\Orrisfield\\Telvano\\Settings]
"SipTraceOn"="0"

[HKEY_CURRENT_USER\\Software\\Orrisfield\\Telvano\\DefaultLine]
"UserName"="line"
REG
  pin "$server_core"
  TELVANO_HOME=$home "${pinned[@]}" "$telvano" --headless --audio null --local-address 127.0.0.1 \
    > "$work/phone-$1.out" 2>&1 &
  server_pid=$!
  pids+=("$server_pid")
  local line=""
  for _ in $(seq 100); do
    line=$(cat "$home"/data/Logs/*"Telvano Log.txt" 2>/dev/null | grep -o 'SIP Private IP is: 127.0.0.1:[0-9]*' | tail -1 || true)
    [ -n "$line" ] && break
    sleep 0.1
  done
  [ "${line##*:}" = "$phone_port" ] || { echo "phone did not start on $phone_port: ${line:-nothing}"; cat "$work/phone-$1.out"; exit 1; }
  # The phone sets its own threads' priorities (the engine thread to normal),
  # which undoes the nice value it was started with: raise them again.
  if [ ${#prio[@]} -gt 0 ]; then
    for t in /proc/"$server_pid"/task/*; do renice -n -15 -p "${t##*/}" > /dev/null 2>&1 || true; done
  fi
  sleep 1  # start-up duties done: what follows is the idle phone
}

stop_server() {
  kill "$server_pid" 2>/dev/null || true
  wait "$server_pid" 2>/dev/null || true
}

echo "machine: $cores cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //'), load average $(cut -d' ' -f1-3 /proc/loadavg)"
echo "OPTIONS answer rate, ${step} s per step, ${tries} tries per step, up to ${sipp_max}/s per sipp instance"
echo "  server on core $server_core, sipp on the cores after it${prio[*]:+, priority ${prio[*]}}"

declare -A rate_of cpu_of rss_of
for what in kamailio 404 200; do
  wanted "$what" || continue
  case "$what" in
    kamailio) name="Kamailio"; start=start_kamailio ;;
    404) name="telvano 404"; start="start_phone 404" ;;
    200) name="telvano 200+SDP"; start="start_phone 200" ;;
  esac
  $start
  target="127.0.0.1:$([ "$what" = kamailio ] && echo "$kam_port" || echo "$phone_port")"
  ladder "$name" "$target" "$work/options_$what.xml"
  stop_server
  rate_of[$what]=$best
  cpu_of[$what]=$best_cpu
  rss_of[$what]="-"
  if [ "$flood_seconds" -gt 0 ] && [ "$best" -gt 0 ]; then
    $start
    target="127.0.0.1:$([ "$what" = kamailio ] && echo "$kam_port" || echo "$phone_port")"
    flood "$name" "$target" $(( best / 2 )) "$work/options_$what.xml"
    stop_server
    rss_of[$what]=$flood_rss
  fi
done

echo
echo "| server | highest clean rate | CPU per request there | resident memory, ${flood_seconds} s flood at half that rate |"
echo "|---|---|---|---|"
for what in 404 200 kamailio; do
  wanted "$what" || continue
  case "$what" in
    kamailio) name="Kamailio, one worker" ;;
    404) name="Telvano, 404 path" ;;
    200) name="Telvano, 200-with-SDP path" ;;
  esac
  echo "| $name | ${rate_of[$what]}/s | ${cpu_of[$what]} us | ${rss_of[$what]} |"
done
