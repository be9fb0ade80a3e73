#!/usr/bin/env bash
# Whole-process timings of the command-line tool: its start (`--version`
# beside `sqlite3 -version`), and its commands on generated histories of
# 10,000 and 100,000 entries and on one holding a 50 MB entry, beside the same
# queries through the sqlite3 shell (one process each, its output written to a
# file as the tool writes its own) as the floor. Medians; hyperfine measures
# when it is installed.
#
# Usage: bench/bench_cli.sh [BUILD_DIR] [entries ...]   (default: build, 10000 100000)
# BEFORE=/path/to/an/older/tavrin adds that build's figures as a column.
set -euo pipefail

build=${1:-build}
shift || true
sizes=("$@")
[ ${#sizes[@]} -eq 0 ] && sizes=(10000 100000)
tool="$build/tavrin"
fill="$build/bench/bench_db"
before=${BEFORE:-}
for f in "$tool" "$fill"; do
  [ -x "$f" ] || { echo "missing $f (build the targets tavrin and bench_db)" >&2; exit 1; }
done
command -v sqlite3 >/dev/null || { echo "sqlite3 shell not found" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/tavrin-bench-cli-XXXXXX")
trap 'rm -rf "$work"' EXIT

# Median wall-clock milliseconds of REPS runs of the command.
median_ms() {
  local reps=$1; shift
  if command -v hyperfine >/dev/null && command -v python3 >/dev/null; then
    # Without a shell when the words need no quoting; else through bash, whose
    # own start hyperfine measures and subtracts.
    local cmd="" mode=-N
    for a in "$@"; do
      [[ $a =~ ^[A-Za-z0-9_./=:+-]*$ ]] || mode=--shell=bash
      cmd+="$(printf '%q ' "$a")"
    done
    hyperfine "$mode" -i --warmup 2 --runs "$reps" --export-json "$work/hf.json" "$cmd" >/dev/null 2>&1
    python3 -c 'import json,sys; print("%.1f" % (json.load(open(sys.argv[1]))["results"][0]["median"] * 1000))' "$work/hf.json"
    return
  fi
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

ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf (b > 0 ? "%.2f" : "-"), a / b}'; }

# `list` on history $dir against `--version`, each timed 101 times, one right
# after the other: a difference of a fraction of a millisecond, which the
# load of a shared machine moves between runs further apart.
list_against_version() {
  local listed bare
  bare=$(median_ms 101 "$tool" --version)
  listed=$(export TAVRIN_APP_DATA_DIR="$dir"; median_ms 101 "$tool" list)
  echo "  list against --version: $(ratio "$listed" "$bare") ($listed ms against $bare ms)"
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
[ -n "$before" ] && echo "before: $before"
echo
version=$(median_ms 101 "$tool" --version)
shell_version=$(median_ms 101 sqlite3 -version)
printf '%-22s %12s %12s %8s' start tavrin sqlite3 ratio
[ -n "$before" ] && printf ' %12s %8s' before ratio
echo
printf '%-22s %12s %12s %8s' "--version / -version" "$version" "$shell_version" \
  "$(ratio "$version" "$shell_version")"
if [ -n "$before" ]; then
  old_version=$(median_ms 101 "$before" --version)
  printf ' %12s %8s' "$old_version" "$(ratio "$old_version" "$shell_version")"
fi
echo

# Runs one command of the tool and its SQL through the shell on history $dir.
# The data directory goes in the environment, not through env(1), whose own
# start (about a millisecond) would count as the tool's.
run() {
  local name=$1 sql=$2 ours theirs
  shift 2
  ours=$(export TAVRIN_APP_DATA_DIR="$dir"; median_ms "$reps" "$tool" "$@")
  theirs=$(median_ms "$reps" sqlite3 -cmd ".once $work/shell.out" "$dir/tavrin_app.db" "$sql")
  printf '%-22s %12s %12s %8s' "$name" "$ours" "$theirs" "$(ratio "$ours" "$theirs")"
  if [ -n "$before" ]; then
    # On a copy: the older build must not see the indexes the newer one made.
    local old
    old=$(export TAVRIN_APP_DATA_DIR="$dir.before"; median_ms "$reps" "$before" "$@")
    printf ' %12s %8s' "$old" "$(ratio "$old" "$theirs")"
  fi
  echo
  last=$ours
}

header() {
  echo
  echo "$1"
  printf '%-22s %12s %12s %8s' command tavrin "sqlite3" ratio
  [ -n "$before" ] && printf ' %12s %8s' before ratio
  echo
}

# The older build's copy of history $dir, without the indexes of the newer one.
copy_for_before() {
  if [ -n "$before" ]; then
    mkdir -p "$dir.before"
    sqlite3 "$dir/tavrin_app.db" "VACUUM INTO '$dir.before/tavrin_app.db'"
    sqlite3 "$dir.before/tavrin_app.db" "DROP INDEX IF EXISTS clips_pinned_id; DROP INDEX IF EXISTS clips_created_at;"
  fi
}

for n in "${sizes[@]}"; do
  dir="$work/d$n"
  "$fill" --fill "$dir" "$n"
  copy_for_before
  reps=21
  [ "$n" -ge 50000 ] && reps=11
  header "$n entries ($(du -m "$dir/tavrin_app.db" | cut -f1) MB)"
  run "list" "$list_sql" list
  list_against_version
  run "list --search WORD" "$search_sql" list --search quizzaciousness
  run "stats" "$stats_sql" stats
  run "export" "$export_sql" export --out "$work/export.txt"
done

# The newest entry, pinned so it heads the list, holds 50 MB of text: the
# list shows its first 80 characters.
dir="$work/big"
"$fill" --fill "$dir" 1000
sqlite3 "$dir/tavrin_app.db" "INSERT INTO clips (type, text, source_app, source_title, pinned, created_at)
  VALUES ('text', printf('%.*c', 52428800, 'x'), 'Big', '', 1, $now_ms)"
copy_for_before
reps=11
header "1,000 entries and one of 50 MB"
run "list" "$list_sql" list
list_against_version
