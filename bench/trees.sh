#!/usr/bin/env bash
# trees.sh: vok over whole trees of documents beside `cp -r` of the same trees.
#
#   bench/trees.sh [-r ROUNDS] [--vok PATH] [--mxdgen PATH] [--dir DIR]
#                  [--small COUNT] [--large COUNT]
#
# Builds a tree of COUNT small documents (default 5000, about 4 kB each) and
# one of COUNT documents of 1 MB (default 40) with mxdgen, all in the minimized
# form (a COUNT of 0 leaves that tree out), and times on each, in every round:
#   cp -r           copying the tree (the copy is then converted)
#   vok -j 1        converting the copy in place with one worker
#   vok -j 1 again  the unchanged second run over the converted copy
#   vok             the same with the default number of workers, on a fresh copy
#   vok again       its unchanged second run
#   vok --check     over the unconverted tree (every file would change)
# A vok without -j converts with one worker only: then `vok` stands for the
# one-worker rows and the default-jobs rows are left out. Every figure is the
# median of the rounds (peak: the largest); programs take turns, and which of
# the two conversions comes first alternates from round to round. Wall, user
# and system time come from bash's `time`, the resident peak from GNU time
# (/usr/bin/time) when it is installed.
set -u

rounds=5
small=5000
large=40
here=$(cd "$(dirname "$0")" && pwd)
vok=$here/../build/tool/vok
mxdgen=$here/../build/bench/mxdgen
base=${TMPDIR:-/tmp}

while [ $# -gt 0 ]; do
  case $1 in
    -r) rounds=$2; shift 2 ;;
    --vok) vok=$2; shift 2 ;;
    --mxdgen) mxdgen=$2; shift 2 ;;
    --dir) base=$2; shift 2 ;;
    --small) small=$2; shift 2 ;;
    --large) large=$2; shift 2 ;;
    *) sed -n '3,5p' "$0" >&2; exit 2 ;;
  esac
done
for tool in "$vok" "$mxdgen"; do
  if [ ! -x "$tool" ]; then
    echo "trees.sh: $tool is not an executable; name it with --vok or --mxdgen" >&2
    exit 2
  fi
done

work=$(mktemp -d "$base/vok-trees-XXXXXX") || exit 1
trap 'rm -rf "$work"' EXIT
# vok reads vok.ini from the working directory: run where there is none.
cd "$work" || exit 1

if "$vok" -j 1 --version >/dev/null 2>&1; then
  jobs=yes
  one=(-j 1)
else
  jobs=no
  one=()
fi
gnutime=/usr/bin/time
[ -x "$gnutime" ] && "$gnutime" -f %M true >/dev/null 2>&1 || gnutime=

# measure LABEL EXPECTED_STATUS COMMAND...: appends "wall user sys peak" to
# LABEL's samples; a command that ends with another status is reported. The
# times are bash's (milliseconds); GNU time, when there, adds the peak and
# its own start, about a millisecond.
measure() {
  local label=$1 expected=$2 status peak=-
  shift 2
  local TIMEFORMAT='%3R %3U %3S'
  if [ -n "$gnutime" ]; then
    { time "$gnutime" -f %M -o "$work/peak" "$@" >/dev/null 2>"$work/stderr"; } 2>"$work/time"
    status=$?
    peak=$(tail -1 "$work/peak")
  else
    { time "$@" >/dev/null 2>"$work/stderr"; } 2>"$work/time"
    status=$?
  fi
  if [ "$status" -ne "$expected" ]; then
    echo "trees.sh: $label: exit status $status, not $expected:" >&2
    head -5 "$work/stderr" >&2
  fi
  echo "$(tail -1 "$work/time") $peak" >>"$work/samples.$label"
}

# The median of the numbers on standard input, one a line.
med() {
  sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}
# The median of column N of LABEL's samples.
median() {
  awk -v c="$2" '{ print $c }' "$work/samples.$1" | med
}

# One conversion of a fresh copy and its unchanged second run.
convert_copy() {
  local name=$1 copy=$2
  shift 2
  measure "$name" 0 "$vok" "$@" "$copy"
  measure "$name-again" 0 "$vok" "$@" "$copy"
}

round() {
  local tree=$1 r=$2
  rm -rf "$work/copy1" "$work/copy2"
  sync
  measure cp 0 cp -r "$tree" "$work/copy1"
  cp -r "$tree" "$work/copy2"
  if [ "$jobs" = yes ] && [ $((r % 2)) -eq 1 ]; then
    convert_copy default "$work/copy2"
    convert_copy one "$work/copy1" "${one[@]}"
  else
    convert_copy one "$work/copy1" "${one[@]}"
    [ "$jobs" = yes ] && convert_copy default "$work/copy2"
  fi
  measure check 1 "$vok" --check "$tree"
}

row() {
  local label=$1 text=$2 cpu
  [ -s "$work/samples.$label" ] || return
  cpu=$(awk '{ print $2 + $3 }' "$work/samples.$label" | med)
  printf '  %-38s %8.3f %8.3f %8.3f %8.3f %9s\n' "$text" "$(median "$label" 1)" \
    "$(median "$label" 2)" "$(median "$label" 3)" "$cpu" "$(peak "$label")"
}

# The largest peak among LABEL's samples.
peak() {
  awk '{ print $4 }' "$work/samples.$1" | sort -g | tail -1
}

ratio() {
  awk -v a="$(median "$1" 1)" -v b="$(median "$2" 1)" 'BEGIN { printf "%.2f", a / b }'
}

report() {
  local what=$1 oneText="vok -j 1, in place"
  [ "$jobs" = yes ] || oneText="vok, in place (one worker, no -j)"
  echo
  echo "$what, median of $rounds rounds:"
  printf '  %-38s %8s %8s %8s %8s %9s\n' "" "wall s" "user s" "sys s" "CPU s" "peak kB"
  row cp "cp -r of the tree"
  row one "$oneText"
  row one-again "  unchanged second run"
  row default "vok (default jobs), in place"
  row default-again "  unchanged second run"
  row check "vok --check"
}

run_tree() {
  local what=$1 count=$2 mb=$3 tree=$work/tree-$1
  echo "building $count documents of about $mb MB" >&2
  "$mxdgen" --tree "$tree" "$count" "$mb" >/dev/null || exit 1
  rm -f "$work"/samples.*
  sync
  for r in $(seq 1 "$rounds"); do
    round "$tree" "$r"
    echo "$what: round $r of $rounds done" >&2
  done
  report "$what: $(find "$tree" -name '*.mxd' | wc -l) documents, $(du -sk "$tree" | cut -f1) kB"
  local conv=one
  [ "$jobs" = yes ] && conv=default
  echo "  ratios of median wall times:"
  echo "    converting / cp -r:                 $(ratio $conv cp)  (small documents: target <= 6)"
  echo "    unchanged second run / cp -r:       $(ratio $conv-again cp)  (target <= 2)"
  echo "    --check / cp -r:                    $(ratio check cp)"
  if [ "$jobs" = yes ]; then
    echo "    -j 1 / default jobs:                $(ratio one default)  (1 MB documents: target >= 1.5)"
    if [ -n "$gnutime" ]; then
      echo "  peak, default jobs / -j 1:            $(awk -v a="$(peak default)" -v b="$(peak one)" \
        'BEGIN { printf "%.2f", a / b }')  (target: per worker as with one)"
    fi
  fi
  rm -rf "$tree" "$work/copy1" "$work/copy2"
}

echo "vok: $vok ($("$vok" --version 2>&1 | head -1)); -j: $jobs; $(nproc) cores;" \
  "$(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //')"
[ "$small" -gt 0 ] && run_tree "small documents" "$small" 0.002
[ "$large" -gt 0 ] && run_tree "1 MB documents" "$large" 1
exit 0
