#!/usr/bin/env bash
# Whole-process timings of the command-line tool on generated histories of
# 10,000 and 100,000 entries, beside the same queries through the sqlite3 shell
# (one process each, its output written to a file as the tool writes its own)
# as the floor.
#
# Usage: bench/bench_cli.sh [BUILD_DIR] [entries ...]   (default: build, 10000 100000)
set -euo pipefail

build=${1:-build}
shift || true
sizes=("$@")
[ ${#sizes[@]} -eq 0 ] && sizes=(10000 100000)
tool="$build/tavrin"
fill="$build/bench/bench_db"
for f in "$tool" "$fill"; do
  [ -x "$f" ] || { echo "missing $f (build the targets tavrin and bench_db)" >&2; exit 1; }
done
command -v sqlite3 >/dev/null || { echo "sqlite3 shell not found" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/tavrin-bench-cli-XXXXXX")
trap 'rm -rf "$work"' EXIT

# Median wall-clock milliseconds of REPS runs of the command.
median_ms() {
  local reps=$1; shift
  local times=()
  "$@" >/dev/null 2>&1 || true   # warm the page cache
  for ((i = 0; i < reps; i++)); do
    local start end
    start=$(date +%s%N)
    "$@" >/dev/null 2>&1
    end=$(date +%s%N)
    times+=($(((end - start) / 1000)))
  done
  printf '%s\n' "${times[@]}" | sort -n | awk '{a[NR]=$1} END {printf "%.1f", a[int((NR+1)/2)]/1000}'
}

list_sql="SELECT id, type, text, source_app, created_at, pinned FROM clips
         ORDER BY pinned DESC, id DESC LIMIT 20"
search_sql="SELECT id, type, text, source_app, created_at, pinned FROM clips
         WHERE (text LIKE '%quizzaciousness%' ESCAPE '\\' OR source_app LIKE '%quizzaciousness%' ESCAPE '\\')
         AND (NULL IS NULL OR type = NULL)
         ORDER BY pinned DESC, id DESC LIMIT 20"
now_ms=$(($(date +%s%N) / 1000000))
stats_sql="SELECT COUNT(*) FROM clips;
SELECT COUNT(*) FROM clips WHERE created_at >= $((now_ms - 86400000));
SELECT COUNT(*) FROM clips WHERE created_at >= $((now_ms - 604800000));
SELECT source_app, COUNT(*) c FROM clips GROUP BY source_app ORDER BY c DESC LIMIT 5"
export_sql="SELECT id, type, text, source_app, created_at FROM clips ORDER BY id ASC"

echo "medians of whole processes, milliseconds"
for n in "${sizes[@]}"; do
  dir="$work/d$n"
  "$fill" --fill "$dir" "$n"
  db="$dir/tavrin_app.db"
  reps=11
  [ "$n" -ge 50000 ] && reps=5
  echo
  echo "$n entries ($(du -m "$db" | cut -f1) MB)"
  printf '%-22s %12s %12s %8s\n' command tavrin "sqlite3" ratio
  run() {
    local name=$1 ours theirs
    ours=$(median_ms "$reps" env TAVRIN_APP_DATA_DIR="$dir" "$tool" "${@:3}")
    theirs=$(median_ms "$reps" sqlite3 -cmd ".once $work/shell.out" "$db" "$2")
    printf '%-22s %12s %12s %8s\n' "$name" "$ours" "$theirs" \
      "$(awk -v a="$ours" -v b="$theirs" 'BEGIN {printf (b > 0 ? "%.2f" : "-"), a / b}')"
  }
  run "list" "$list_sql" list
  run "list --search WORD" "$search_sql" list --search quizzaciousness
  run "stats" "$stats_sql" stats
  run "export" "$export_sql" export --out "$work/export.txt"
done
