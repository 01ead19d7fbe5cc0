#!/usr/bin/env bash
# End-to-end figures of `kelvora scan` against the tracer simulator on a pseudo-terminal:
# wall time against its floor at 115,200 and 9,600 baud, CPU time and peak memory of the
# scan, and the CPU share while a session waits on a port whose device has gone.
#
# The floor of a scan is what the line itself takes: the simulator's start delay, the
# system's 100 ms pause before each of its four ACKs, and the line time of the bytes the
# tracer sends (10 bits a byte at the given speed; the pseudo-terminal does not pace the
# system's own writes).
#
# Usage: bench/scan.sh BUILD_DIR   (prints Markdown table rows on stdout)
set -euo pipefail
build=$1
tools=$build/tools
work=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null || true; rm -rf "$work"' EXIT

start_delay_ms=2300
tracer_args=(--format 3 --zformat 3 --points 400 --base-curve 4 --dbl 18)

start_tracer() { # start_tracer OUTFILE ARGS...: prints the device path
    local outfile=$1
    shift
    "$tools/kelvora-tracer" "$@" >"$outfile" 2>>"$work/tracer.err" &
    for _ in $(seq 200); do
        [[ -s $outfile ]] && break
        sleep 0.02
    done
    head -n 1 "$outfile"
}

# The bytes the tracer sends in one session: its four packets and four ACKs.
"$tools/kelvora-capture" --format 3 --zformat 3 --points 400 --base 4 --dbl 18 \
    -o "$work/capture.bin"
tracer_bytes=$(($(stat -c %s "$work/capture.bin") + 4))

for baud in 115200 9600; do
    device=$(start_tracer "$work/tracer-$baud.out" "${tracer_args[@]}" --baud "$baud")
    /usr/bin/time -f '%e %U %S %M' -o "$work/time-$baud" \
        "$tools/kelvora" scan --device "$device" --json >"$work/scan-$baud.json" 2>/dev/null
    wait
    read -r wall user sys rss <"$work/time-$baud"
    floor=$(awk -v d="$start_delay_ms" -v b="$tracer_bytes" -v r="$baud" \
        'BEGIN { printf "%.3f", d / 1000 + 4 * 0.1 + b * 10 / r }')
    ratio=$(awk -v w="$wall" -v f="$floor" 'BEGIN { printf "%.3f", w / f }')
    cpu=$(awk -v u="$user" -v s="$sys" 'BEGIN { printf "%.2f", u + s }')
    echo "| scan, 400 points, format 3 with Z, $baud baud | wall ${wall} s, floor ${floor} s ($tracer_bytes tracer bytes) | ratio $ratio | CPU ${cpu} s, peak memory $((rss / 1024)) MiB |"
done

# A dead port: the tracer hangs up in the middle of its first packet and its device
# disappears; the scan then waits for Cancel. Its CPU share is measured over 5 s.
device=$(start_tracer "$work/tracer-dead.out" --hangup-after 0)
"$tools/kelvora" scan --device "$device" >/dev/null 2>&1 &
scan_pid=$!
sleep 4
ticks() { awk '{ print $14 + $15 }' "/proc/$scan_pid/stat"; }
t0=$(ticks)
sleep 5
t1=$(ticks)
hz=$(getconf CLK_TCK)
share=$(awk -v a="$t0" -v b="$t1" -v h="$hz" 'BEGIN { printf "%.2f", (b - a) / h / 5 * 100 }')
begin=$(date +%s%N)
kill -INT "$scan_pid"
wait "$scan_pid" || true
end=$(date +%s%N)
echo "| scan waiting on a dead port | CPU share ${share} % over 5 s | Cancel ended it in $(((end - begin) / 1000000)) ms | |"
