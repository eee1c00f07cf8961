#!/usr/bin/env bash
# Widget benchmark: the TavrinActivities tool on documents made to hold it up: a 48 MB document
# (an ignored member of "{}," repeated), the same on standard input, /dev/zero, a named pipe with
# no writer, the largest document it reads (1 MiB, the same ignored member), and titles of
# 100 000 emoji and of one letter under 100 000 combining marks, drawn in every presentation.
# Each run goes under /usr/bin/time for its wall time, its processor time (user and system) and
# its peak resident memory, bounded by `timeout`. Prints a Markdown table.
#
#   bench/widget_bench.sh [BUILD_DIR]      (default build/release; the tool must be built)
#
# The documents are made in a temporary folder and removed afterwards.
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${1:-build/release}
[[ $build == /* ]] || build=$repo/$build
tool=$build/bundles/TavrinActivities.appex/TavrinActivities
[[ -x $tool ]] || { echo "widget_bench: no $tool; build the release preset first" >&2; exit 1; }
for needed in /usr/bin/time timeout mkfifo; do
  command -v "$needed" >/dev/null || { echo "widget_bench: $needed is missing (scripts/bootstrap)" >&2; exit 1; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

attributes() { printf '"attributes": {"title": "%s", "kind": "export", "startDate": "2026-03-01T09:30:00Z"}' "$1"; }
state='"state": {"done": 87, "total": 240, "failed": 0, "detail": "IMG_4821.HEIC", "finished": false}'

# A document whose ignored member holds "{}," repeated until it has about $1 bytes.
padded() {
  printf '{"ignored": ['
  { yes '{},' || true; } | head -c "$1"
  printf '{}], %s, %s}' "$(attributes Exporting)" "$state"
}
repeat() { { yes "$1" || true; } | head -n "$2" | tr -d '\n'; }

padded 48000000 >"$work/48mb.json"
padded 1040000 >"$work/1mib.json"
{
  printf '{"ignored": '
  { yes '[' || true; } | head -n 520000 | tr -d '\n'
  { yes ']' || true; } | head -n 520000 | tr -d '\n'
  printf ', %s, %s}' "$(attributes Exporting)" "$state"
} >"$work/nested.json"
printf '{%s, %s}' "$(attributes "$(repeat '😀' 100000)")" "$state" >"$work/emoji.json"
printf '{%s, %s}' "$(attributes "e$(repeat "$(printf '\xcc\x81')" 100000)")" "$state" >"$work/marks.json"
mkfifo "$work/pipe"

echo "| document | bytes | exit status | seconds | processor seconds | peak memory (MiB) |"
echo "|---|---|---|---|---|---|"
# run NAME BYTES STDIN ARGUMENT...
run() {
  local name=$1 bytes=$2 input=$3
  shift 3
  rm -rf "$work/out"
  local status=0
  timeout 60 /usr/bin/time -f '%e %U %S %M' -o "$work/time" "$tool" --out "$work/out" "$@" \
    <"$input" >/dev/null 2>"$work/stderr" || status=$?
  local seconds user system kib
  read -r seconds user system kib < <(tail -n 1 "$work/time")
  [[ $status == 124 ]] && status="124 (timed out)"
  printf '| %s | %s | %s | %s | %s | %s |\n' "$name" "$bytes" "$status" "$seconds" \
    "$(awk -v u="$user" -v s="$system" 'BEGIN { printf "%.2f", u + s }')" \
    "$(awk -v k="$kib" 'BEGIN { printf "%.1f", k / 1024 }')"
}
size() { stat -c %s "$1"; }
run "48 MB of {}, in an ignored member" "$(size "$work/48mb.json")" /dev/null "$work/48mb.json"
run "the same on standard input" "$(size "$work/48mb.json")" "$work/48mb.json" -
run "/dev/zero" "endless" /dev/null /dev/zero
run "/dev/zero on standard input" "endless" /dev/zero -
run "named pipe with no writer" "-" /dev/null "$work/pipe"
run "1 MiB of {}, in an ignored member (drawn)" "$(size "$work/1mib.json")" /dev/null "$work/1mib.json"
run "arrays nested 520 000 deep in an ignored member (drawn)" "$(size "$work/nested.json")" /dev/null "$work/nested.json"
run "title of 100 000 emoji (drawn)" "$(size "$work/emoji.json")" /dev/null "$work/emoji.json"
run "title of 100 000 combining marks (drawn)" "$(size "$work/marks.json")" /dev/null "$work/marks.json"
