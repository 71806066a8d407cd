#!/usr/bin/env bash
# Answer rate of the headless phone's SIP engine for OPTIONS outside any
# dialog, next to Kamailio with one worker answering OPTIONS statelessly.
# Everything runs on 127.0.0.1 and every run is bounded (call count and
# time-out). For each rate the script reports whether every transaction
# was answered with no failure and no retransmission; the highest such rate
# is the figure. Then one million distinct OPTIONS go to the phone and its
# ladder is measured again, to show the rate stays flat as the
# retransmission cache takes its entries.
#
# usage: bench/answer_rate.sh [seconds-per-step] [rates...]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${TELVANO_BUILD_DIR:-$top/build}
telvano=$build/app/telvano
step=${1:-3}
shift || true
rates=${*:-"5000 10000 15000 20000 25000 30000"}
rates=${rates// /  }
fill=${TELVANO_BENCH_FILL:-1000000}

work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  [ -n "${TELVANO_BENCH_KEEP:-}" ] && echo "kept $work" || rm -rf "$work"
}
trap cleanup EXIT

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

# One sipp run at rate $2 for $3 calls against $1 with scenario $4.
# Prints "ok" or "fail (failed=N retrans=M)".
run_rate() {
  local target=$1 rate=$2 calls=$3 xml=$4 stat=$work/stat_$RANDOM.csv
  local limit=$(( calls / rate + 15 ))
  set +e
  sipp -sf "$xml" -i 127.0.0.1 -mi 127.0.0.1 -ci 127.0.0.1 -p "$(free_port)" -cp "$(free_port)" \
    -r "$rate" -rp 1000 -m "$calls" -l 100000 -max_socket 1 -timeout "${limit}s" -timeout_error \
    -trace_stat -stf "$stat" -fd 1000 -nostdin "$target" > "$work/sipp.out" 2>&1
  local rc=$?
  set -e
  # Last line of the statistics: failed calls and retransmissions.
  local failed retrans
  failed=$(awk -F';' 'NR==1{for(i=1;i<=NF;i++){if($i=="FailedCall(C)")f=i;if($i=="Retransmissions(C)")r=i}} END{print $f}' "$stat" 2>/dev/null || echo "?")
  retrans=$(awk -F';' 'NR==1{for(i=1;i<=NF;i++){if($i=="Retransmissions(C)")r=i}} {v=$r} END{print v}' "$stat" 2>/dev/null || echo "?")
  if [ "$rc" = 0 ] && [ "${retrans:-0}" = 0 ]; then echo "ok"; else echo "fail (exit=$rc failed=${failed:-?} retrans=${retrans:-?})"; fi
}

ladder() {  # $1 name, $2 target, $3 scenario
  local best=0
  for r in $rates; do
    local res
    res=$(run_rate "$2" "$r" $(( r * step )) "$3")
    printf '  %-10s %6d/s  %s\n' "$1" "$r" "$res"
    if [ "$res" = ok ]; then best=$r; else break; fi
  done
  echo "  $1 highest clean rate: $best/s"
}

# --- the phone ---
home=$work/phone
mkdir -p "$home"
phone_port=$(free_port)
TELVANO_HOME=$home "$telvano" --headless --audio null --local-address 127.0.0.1 > "$work/phone.out" 2>&1 &
phone_pid=$!
pids+=("$phone_pid")
# Default port 5069 moves to the next free one; read the bound port from the log.
for _ in $(seq 100); do
  line=$(cat "$home"/data/Logs/*"Telvano Log.txt" 2>/dev/null | grep -o 'SIP Private IP is: 127.0.0.1:[0-9]*' | tail -1 || true)
  [ -n "$line" ] && break
  sleep 0.1
done
phone_port=${line##*:}
[ -n "$phone_port" ] || { echo "phone did not start"; cat "$work/phone.out"; exit 1; }

# --- Kamailio, one worker, stateless OPTIONS answers ---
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
kamailio -DD -E -m 64 -M 8 -Y "$work" -w "$work" -f "$work/kamailio.cfg" > "$work/kamailio.out" 2>&1 &
pids+=("$!")
sleep 1

echo "OPTIONS answer rate, ${step} s per step (sipp saturates near 30000/s)"
ladder "Kamailio" "127.0.0.1:$kam_port" "$work/options_200.xml"
ladder "telvano" "127.0.0.1:$phone_port" "$work/options_404.xml"

echo "filling the phone with $fill distinct OPTIONS ..."
fill_rate=${TELVANO_BENCH_FILL_RATE:-20000}
echo "  fill at $fill_rate/s: $(run_rate "127.0.0.1:$phone_port" "$fill_rate" "$fill" "$work/options_404.xml")"
echo "after the fill:"
ladder "telvano" "127.0.0.1:$phone_port" "$work/options_404.xml"
ps -o rss=,cmd= -p "$phone_pid" | awk '{print "  phone resident memory: " $1 " kB"}'
