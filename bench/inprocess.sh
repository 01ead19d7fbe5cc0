#!/usr/bin/env bash
# In-process figures of the protocol engine, from a Release build configured with
# -DKELVORA_BENCH=ON (see bench/CMakeLists.txt):
# - kelvora_bench (Google Benchmark): decoding a data packet in each point format, the shape
#   analysis and the sphere fit (also its longest real fit and its worst case, a fit that
#   spends its whole budget). Each figure is the median of 5 repetitions of CPU time: on a
#   busy machine wall time also counts the waits for a core.
# - The sphere fit's accuracy: spheres from 0.75 to 10 D over a 50 x 40 mm outline, as a
#   second table after the rows.
# - kelvora_analysis_once under callgrind (when valgrind is there): the instructions run
#   inside one AnalyseShape, which do not depend on the machine's load.
#
# Usage: bench/inprocess.sh BUILD_DIR   (prints Markdown table rows on stdout, then the
#        accuracy table)
set -euo pipefail
build=$1/bench
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$build/kelvora_bench" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true \
    --benchmark_min_time=0.3 --benchmark_format=json >"$work/bench.json" 2>"$work/bench.err" ||
    { cat "$work/bench.err" >&2; exit 1; }
if jq -e '[.benchmarks[] | select(.error_occurred == true)] | length > 0' "$work/bench.json" \
    >/dev/null; then
    jq -r '.benchmarks[] | select(.error_occurred == true) | "\(.name): \(.error_message)"' \
        "$work/bench.json" >&2
    exit 1
fi

# median NAME FIELD: the field of the median row of a benchmark.
median() {
    jq -r --arg n "$1" --arg f "$2" \
        '.benchmarks[] | select(.run_name == $n and .aggregate_name == "median") | .[$f]' \
        "$work/bench.json"
}

# Whole numbers with thousands separators; decimals with a fixed count of places.
group() { awk -v v="$1" 'BEGIN { s = sprintf("%.0f", v); o = "";
    while (length(s) > 3) { o = "," substr(s, length(s) - 2) o; s = substr(s, 1, length(s) - 3) }
    print s o }'; }
fixed() { awk -v v="$1" -v p="$2" 'BEGIN { printf "%.*f", p, v }'; }

format_names=([1]="ASCII" [2]="absolute binary" [3]="differential binary" [4]="packed binary")
for points in 400 1500; do
    for format in 1 2 3 4; do
        name="DecodeDataPacket/format:$format/points:$points"
        cpu=$(median "$name" cpu_time)
        bytes=$(median "$name" packet_bytes)
        rate=$(median "$name" bytes_per_second)
        per_point=$(awk -v t="$cpu" -v n="$points" 'BEGIN { printf "%.1f", t * 1000 / (2 * n) }')
        echo "| decode a data packet (InterpretPacket), format $format ${format_names[$format]}, $(group "$points") radii per eye, both eyes, $(group "$bytes") bytes | $(fixed "$cpu" 2) µs per packet | $(fixed "$(awk -v r="$rate" 'BEGIN { print r / 1e6 }')" 0) MB/s | $per_point ns per radius |"
    done
done

sizes=("400 400" "1000 1000" "10000 10000")
for size in "${sizes[@]}"; do
    read -r points heights <<<"$size"
    name="AnalyseShapeOnce/points:$points/heights:$heights"
    cpu=$(median "$name" cpu_time)
    instructions="valgrind not installed"
    if command -v valgrind >/dev/null; then
        valgrind --tool=callgrind --toggle-collect='kelvora::AnalyseShape*' \
            --callgrind-out-file="$work/callgrind.$points" \
            "$build/kelvora_analysis_once" "$points" "$heights" >/dev/null 2>"$work/valgrind.err" ||
            { cat "$work/valgrind.err" >&2; exit 1; }
        instructions="$(group "$(awk '/^summary:/ { print $2 }' "$work/callgrind.$points")") instructions (callgrind)"
    fi
    echo "| shape analysis (AnalyseShape), $(group "$points") radii and $(group "$heights") Z heights per eye, both eyes fitted | $(fixed "$cpu" 2) ms per analysis | $(fixed "$(awk -v t="$cpu" 'BEGIN { print 1000 / t }')" 0) analyses per second | $instructions |"
done

# fit_row NAME LABEL: a table row of one sphere fit benchmark.
fit_row() {
    local name=$1 label=$2 points heights cpu evaluations measured distances per_distance
    points=$(sed -E 's|.*points:([0-9]+)/.*|\1|' <<<"$name")
    heights=$(sed -E 's|.*heights:([0-9]+)$|\1|' <<<"$name")
    cpu=$(median "$name" cpu_time)
    evaluations=$(median "$name" evaluations)
    measured=$(median "$name" measured)
    distances=$(median "$name" distances)
    per_distance=$(awk -v t="$cpu" -v d="$distances" 'BEGIN { printf "%.2f", t * 1e6 / d }')
    echo "| $label, one eye, $(group "$points") radii and $(group "$heights") Z heights | $(fixed "$cpu" 2) ms per fit | $per_distance ns per point distance | $(group "$evaluations") centre evaluations ($(group "$measured") measured), $(group "$distances") point distances |"
}

for size in "${sizes[@]}"; do
    read -r points heights <<<"$size"
    fit_row "SphereFit/points:$points/heights:$heights" "sphere fit (BaseCurve)"
done
fit_row "SphereFitStraightforward/points:400/heights:400" \
    "sphere fit, the straightforward form the tests compare it with"

# extreme_row NAME LABEL: a row of one of the fit's extreme cases (points only in the name).
extreme_row() {
    local name=$1 label=$2 points cpu evaluations measured distances
    points=$(sed -E 's|.*points:([0-9]+)$|\1|' <<<"$name")
    cpu=$(median "$name" cpu_time)
    evaluations=$(median "$name" evaluations)
    measured=$(median "$name" measured)
    distances=$(median "$name" distances)
    echo "| $label, $(group "$points") points | $(fixed "$cpu" 2) ms per fit | $(fixed "$(awk -v t="$cpu" -v d="$distances" 'BEGIN { print t * 1e6 / d }')" 2) ns per point distance | $(group "$evaluations") centre evaluations ($(group "$measured") measured), $(group "$distances") point distances |"
}
extreme_row "SphereFitFlattest/points:10000" \
    "sphere fit, the longest real fit: 0.75 D over an 80 x 55 mm outline 7 mm off the sphere's axis"
extreme_row "SphereFitBudget/points:10000" \
    "sphere fit, the worst case: zero radii under heights that are not flat, the whole budget spent"

echo
echo "## Sphere fit accuracy"
echo
echo "Base curves fitted to heights on a true sphere (rounded to 1/100 mm, as a tracer sends"
echo "them) over a 50 x 40 mm lens outline, with \`BaseCurve\`'s search on exact distances."
echo
echo "| true curve | fitted, 400 points | fitted, 1,000 points |"
echo "|---|---|---|"
for curve in 75 100 150 200 300 400 500 600 800 1000; do
    true_curve=$(awk -v c="$curve" 'BEGIN { printf "%.2f", c / 100 }')
    row="| $true_curve D |"
    for points in 400 1000; do
        fitted=$(median "SphereFitAccuracy/curve:$curve/points:$points/iterations:1" curve)
        row="$row $(fixed "$fitted" 3) D |"
    done
    echo "$row"
done
