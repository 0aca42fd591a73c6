#!/usr/bin/env bash
# What the rollback journal costs each step of bench_engine: the same workload
# run through a build with the journal and a build without it
# (cmake -DBP_JOURNAL=OFF), in turns, PAIRS times. Which build goes first
# alternates from pair to pair, so a machine that speeds up or slows down
# during the run weighs on both alike. One pair says little on a shared
# machine; the median of several is the figure to quote.
#
# Usage: bench/journal_cost.sh WITH WITHOUT [PAIRS] [bench_engine options...]
#   WITH, WITHOUT: the bench_engine programs of the two builds
#   PAIRS: how many pairs (default 4)
# Prints, for each step, the median wall and processor times of both builds,
# the range of the pairs' ratios, and
#   measure: ours <ops/s>, peer <ops/s>, ratio <r>
# where ours is the build with the journal, the peer the one without it, and
# r the median of the pairs' ratios (time without ÷ time with): 1 means the
# journal costs nothing, 0.87 that it costs 15 %.
set -euo pipefail

if [[ $# -lt 2 ]]; then
  echo "usage: $0 WITH WITHOUT [PAIRS] [bench_engine options...]" >&2
  exit 2
fi
with=$1 without=$2
shift 2
pairs=4
if [[ $# -gt 0 && $1 =~ ^[0-9]+$ ]]; then
  pairs=$1
  shift
fi
for program in "$with" "$without"; do
  [[ -x $program ]] || { echo "$0: $program is not a program" >&2; exit 2; }
done
((pairs >= 1)) || { echo "$0: PAIRS must be at least 1" >&2; exit 2; }

runs=$(mktemp -d)
trap 'rm -rf "$runs"' EXIT

# One run of one build; keeps its "ours ..." lines as "build pair step ops wall cpu".
run() {
  local build=$1 program=$2 pair=$3
  shift 3
  "$program" --only=ours "$@" >"$runs/out" 2>&1 || {
    echo "$0: $program failed:" >&2
    cat "$runs/out" >&2
    exit 1
  }
  sed -nE 's/^ours (.*): ([0-9]+) in ([0-9.]+) s \(processor ([0-9.]+) s\).*/\1|\2|\3|\4/p' \
    "$runs/out" | while IFS='|' read -r step ops wall cpu; do
    printf '%s|%s|%s|%s|%s|%s\n' "$build" "$pair" "$step" "$ops" "$wall" "$cpu"
  done >>"$runs/all"
  sed -nE "s/^ours peak memory ([0-9.]+) MB, file ([0-9]+) bytes/$build \1 \2/p" "$runs/out" \
    >>"$runs/memory"
}

options=("$@")
for ((p = 1; p <= pairs; ++p)); do
  if ((p % 2)); then
    run with "$with" "$p" "${options[@]}"
    run without "$without" "$p" "${options[@]}"
  else
    run without "$without" "$p" "${options[@]}"
    run with "$with" "$p" "${options[@]}"
  fi
  echo "pair $p of $pairs done ($(uptime | sed 's/.*load/load/'))"
done

echo "bench_engine, journal against no journal, $pairs pairs, median of each"
# Steps in the order the program prints them.
awk -F'|' '
  function median(list,   n, a, i, j, t) {
    n = split(list, a, " ")
    for (i = 2; i <= n; ++i)
      for (j = i; j > 1 && a[j - 1] + 0 > a[j] + 0; --j) { t = a[j]; a[j] = a[j - 1]; a[j - 1] = t }
    return n % 2 ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2
  }
  function range(list,   n, a, i, lo, hi) {
    n = split(list, a, " ")
    lo = hi = a[1]
    for (i = 2; i <= n; ++i) { if (a[i] + 0 < lo + 0) lo = a[i]; if (a[i] + 0 > hi + 0) hi = a[i] }
    return sprintf("%.2f-%.2f", lo, hi)
  }
  {
    if (!($3 in seen)) { seen[$3] = 1; order[++steps] = $3 }
    ops[$3] = $4
    wall[$1, $3] = wall[$1, $3] " " $5
    cpu[$1, $3] = cpu[$1, $3] " " $6
    w[$1, $2, $3] = $5
    c[$1, $2, $3] = $6
    if ($2 > pairs) pairs = $2
  }
  END {
    for (s = 1; s <= steps; ++s) {
      step = order[s]
      wr = cr = ""
      for (p = 1; p <= pairs; ++p) {
        if (w["with", p, step] > 0) wr = wr " " w["without", p, step] / w["with", p, step]
        if (c["with", p, step] > 0) cr = cr " " c["without", p, step] / c["with", p, step]
      }
      mw = median(wall["with", step]); mo = median(wall["without", step])
      format = "%s (%d operations; with the journal %.3f s, processor %.3f s; without %.3f s, "
      format = format "processor %.3f s; wall ratios of the pairs %s, processor ratio %.3f)\n"
      printf format, step, ops[step], mw, median(cpu["with", step]), mo, median(cpu["without", step]),
             range(wr), median(cr)
      printf "measure: ours %.0f ops/s, peer %.0f ops/s, ratio %.3f\n",
             (mw > 0 ? ops[step] / mw : 0), (mo > 0 ? ops[step] / mo : 0), median(wr)
    }
  }' "$runs/all"
awk '
  function median(list,   n, a, i, j, t) {
    n = split(list, a, " ")
    for (i = 2; i <= n; ++i)
      for (j = i; j > 1 && a[j - 1] + 0 > a[j] + 0; --j) { t = a[j]; a[j] = a[j - 1]; a[j - 1] = t }
    return n % 2 ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2
  }
  { mb[$1] = mb[$1] " " $2; size[$1] = size[$1] " " $3 }
  END {
    printf "peak memory (median)\nmeasure: ours %.1f MB, peer %.1f MB, ratio %.3f\n",
           median(mb["with"]), median(mb["without"]), median(mb["without"]) / median(mb["with"])
    printf "file size after the run (median)\nmeasure: ours %d bytes, peer %d bytes, ratio %.3f\n",
           median(size["with"]), median(size["without"]),
           median(size["without"]) / median(size["with"])
  }' "$runs/memory"
