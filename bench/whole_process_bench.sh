#!/usr/bin/env bash
# Whole-process benchmark: TavrinQuickActionSRGBJPG and TavrinQuickActionGrayscale, run as the file
# manager runs them, against the same conversion by libvips, ImageMagick and the bare JPEG codecs.
#
#   bench/whole_process_bench.sh [BUILD_DIR]      (default build/release)
#
# Inputs, made here in a temporary folder: a 24-megapixel Adobe RGB JPEG and a 24-megapixel 16-bit
# RGBA PNG with an Adobe RGB profile. Every command gets a fresh copy of its input before each run
# (hyperfine --prepare). The commands alternate: each round runs every command of a case once, and
# the medians are taken over the rounds. A first, untimed pass runs each command once under
# /usr/bin/time for its peak resident memory, which also warms the page cache.
#
# Environment:
#   BENCH_ROUNDS_JPEG  rounds for the two JPEG cases (default 9)
#   BENCH_ROUNDS_PNG   rounds for the two PNG cases (default 3)
#   BENCH_CASES        jpeg, png or all (default all): which inputs to time
#   BENCH_KEEP=1       keep the temporary folder
#   BENCH_WIDTH, BENCH_HEIGHT  input size (default 6000 x 4000), for a quick trial of the script
#   TAVRIN_CORPUS_DIR  where icc/AdobeRGB-compat-v4.icc is read from (default ../shared/corpus)
#
# The destination profiles given to libvips and ImageMagick are the ones our bundles embed, taken
# from their output on a small copy of the input, so that all tools convert to the same profile.
# All JPEGs are written at quality 90 with 4:2:0 chroma subsampling (the libjpeg default);
# libvips writes PNG at zlib level 6 with adaptive filtering, as libpng does by default.
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${1:-build/release}
[[ $build == /* ]] || build=$repo/$build
rounds_jpeg=${BENCH_ROUNDS_JPEG:-9}
rounds_png=${BENCH_ROUNDS_PNG:-3}
corpus=${TAVRIN_CORPUS_DIR:-$repo/../shared/corpus}
cases=${BENCH_CASES:-all}
[[ $cases == jpeg || $cases == png || $cases == all ]] || { echo "whole_process_bench: BENCH_CASES is jpeg, png or all" >&2; exit 2; }
wants() { [[ $cases == all || $cases == "$1" ]]; }

width=${BENCH_WIDTH:-6000}
height=${BENCH_HEIGHT:-4000}

die() { echo "whole_process_bench: $*" >&2; exit 1; }

# --- tools -----------------------------------------------------------------------------------------

# ImageMagick's own binary, not whatever `convert` comes first on PATH.
magick=/usr/bin/convert
[[ -x /usr/bin/convert-im6.q16 ]] && magick=/usr/bin/convert-im6.q16
identify=/usr/bin/identify
[[ -x /usr/bin/identify-im6.q16 ]] && identify=/usr/bin/identify-im6.q16

tools_present() {
  command -v hyperfine >/dev/null && command -v vips >/dev/null && command -v djpeg >/dev/null &&
    command -v cjpeg >/dev/null && [[ -x $magick && -x $identify && -x /usr/bin/time ]]
}
if ! tools_present; then
  "$repo/scripts/bootstrap"
  tools_present || die "hyperfine, vips, ImageMagick, djpeg/cjpeg and /usr/bin/time are needed"
fi

# --- bundles ---------------------------------------------------------------------------------------

srgbjpg=$build/bundles/TavrinQuickActionSRGBJPG.appex/TavrinQuickActionSRGBJPG
grayscale=$build/bundles/TavrinQuickActionGrayscale.appex/TavrinQuickActionGrayscale
if [[ ! -x $srgbjpg || ! -x $grayscale ]]; then
  if [[ $build == "$repo/build/release" ]]; then
    (cd "$repo" && cmake --preset release && cmake --build --preset release)
  fi
  [[ -x $srgbjpg && -x $grayscale ]] || die "no bundles in $build/bundles"
fi

adobe_icc=$corpus/icc/AdobeRGB-compat-v4.icc
[[ -r $adobe_icc ]] || die "no Adobe RGB profile at $adobe_icc (set TAVRIN_CORPUS_DIR)"

# The bundles as a file manager starts them: no display, alerts on the terminal, own settings folder.
export TAVRIN_UI=terminal
unset DISPLAY WAYLAND_DISPLAY QT_QPA_PLATFORM TAVRIN_LOG_STDERR

tmp=$(mktemp -d "${TMPDIR:-/tmp}/tavrin-bench.XXXXXX")
if [[ ${BENCH_KEEP:-0} == 1 ]]; then
  echo "keeping $tmp"
else
  trap 'rm -rf "$tmp"' EXIT
fi
export XDG_CONFIG_HOME=$tmp/config

# --- inputs ----------------------------------------------------------------------------------------

echo "== inputs: ${width}x${height} ($((width * height / 1000000)) MP), made in $tmp" >&2
# A fractal plasma with a little noise stands in for a photograph; the Adobe RGB profile is
# assigned, not converted to. The PNG gets a radial alpha (opaque centre, 20 % at the corners).
"$magick" -size "${width}x${height}" -seed 7 plasma:fractal -attenuate 0.4 +noise Gaussian \
  -depth 16 -profile "$adobe_icc" \
  \( +clone -quality 92 -sampling-factor 2x2 -write "$tmp/adobe.jpg" +delete \) \
  \( -size "${height}x${width}" radial-gradient:white-gray20 -rotate 90 \) \
  -alpha off -compose copy_opacity -composite -define png:compression-level=6 "PNG64:$tmp/rgba16.png"

# Small copies, to learn which profiles and pixel formats the bundles write.
"$magick" "$tmp/adobe.jpg" -resize 120x80 -quality 92 "$tmp/probe.jpg"
cp "$tmp/probe.jpg" "$tmp/probe-gray.jpg"
"$srgbjpg" -- "$tmp/probe.jpg" </dev/null || die "TavrinQuickActionSRGBJPG failed on a small JPEG"
"$grayscale" -- "$tmp/probe-gray.jpg" </dev/null || die "TavrinQuickActionGrayscale failed on a small JPEG"
"$magick" "$tmp/probe.jpg" "icc:$tmp/srgb.icc"
"$magick" "$tmp/probe-gray.jpg" "icc:$tmp/gray.icc"
"$magick" "$tmp/rgba16.png" -resize 120x80 "PNG64:$tmp/probe.png"
"$grayscale" -- "$tmp/probe.png" </dev/null || die "TavrinQuickActionGrayscale failed on a small PNG"
gray_png_depth=$("$identify" -format '%z' "$tmp/probe.png")
[[ $gray_png_depth == 16 ]] || gray_png_depth=8

describe() { "$identify" -format '%m %wx%h %[colorspace] %z-bit %[channels] %b' "$1" 2>/dev/null || echo "?"; }
echo "   adobe.jpg:  $(describe "$tmp/adobe.jpg")" >&2
echo "   rgba16.png: $(describe "$tmp/rgba16.png")" >&2

# --- cases -----------------------------------------------------------------------------------------

q=90
jpeg_vips="[Q=$q,subsample-mode=on]"
png_vips="[compression=6,filter=all]"

# case <id> <title> <input> <work name> <output of ours> <decoded bytes> <rounds> then name=command...
results=()
run_case() {
  local id=$1 title=$2 input=$3 work=$4 ours_out=$5 decoded=$6 rounds=$7
  shift 7
  local dir=$tmp/$id
  mkdir -p "$dir"
  local prepare="rm -f '$dir'/*; cp '$input' '$dir/$work'"
  local names=() commands=() arg
  for arg in "$@"; do
    names+=("${arg%%=*}")
    commands+=("cd '$dir' && ${arg#*=}")
  done

  echo "== $title" >&2
  # Peak memory, one run each, which also warms the caches.
  local -A peak=()
  local i
  for i in "${!names[@]}"; do
    sh -c "$prepare"
    /usr/bin/time -f %M -o "$dir.mem" sh -c "${commands[$i]}" </dev/null >/dev/null ||
      die "${names[$i]} failed in '$title'"
    peak[${names[$i]}]=$(tail -n 1 "$dir.mem")
    local out=$dir/out.${ours_out##*.}
    [[ ${names[$i]} == ours ]] && out=$dir/$ours_out
    printf '   %-7s wrote %s\n' "${names[$i]}" "$(describe "$out")" >&2
  done

  # Alternating rounds: hyperfine runs the commands in order, once each.
  local hf=() r
  for i in "${!names[@]}"; do hf+=(--command-name "${names[$i]}" "${commands[$i]}"); done
  for ((r = 1; r <= rounds; r++)); do
    hyperfine --style none --runs 1 --prepare "$prepare" --export-csv "$dir.round$r.csv" "${hf[@]}" </dev/null ||
      die "a command failed in '$title', round $r"
  done

  # Medians over the rounds (CSV: command,mean,stddev,median,user,system,min,max).
  local -A median=()
  local name
  for name in "${names[@]}"; do
    median[$name]=$(for ((r = 1; r <= rounds; r++)); do
      awk -F, -v n="$name" '$1 == n { print $2 }' "$dir.round$r.csv"
    done | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }')
  done

  printf '\n%s  (%d alternating rounds; decoded image %.0f MB)\n' "$title" "$rounds" "$(awk -v d="$decoded" 'BEGIN { print d / 1e6 }')"
  printf '  %-8s %10s %13s %11s %12s\n' tool "median s" "ours/tool" "peak MB" "peak/decoded"
  for name in "${names[@]}"; do
    awk -v n="$name" -v t="${median[$name]}" -v o="${median[ours]}" -v m="${peak[$name]}" -v d="$decoded" \
      'BEGIN { printf "  %-8s %10.3f %13s %11.0f %12.2f\n", n, t, (n == "ours") ? "" : sprintf("%.2f", o / t),
               m * 1024 / 1e6, m * 1024 / d }'
  done
  for name in "${names[@]}"; do results+=("$id $name ${median[$name]} ${peak[$name]} $decoded"); done
}

jpeg_decoded=$((width * height * 3))
png_decoded=$((width * height * 8))

wants jpeg && run_case jpeg-srgbjpg "TavrinQuickActionSRGBJPG, Adobe RGB JPEG -> sRGB JPEG in place" \
  "$tmp/adobe.jpg" work.jpg work.jpg "$jpeg_decoded" "$rounds_jpeg" \
  "ours='$srgbjpg' -- work.jpg" \
  "vips=vips icc_transform work.jpg 'out.jpg$jpeg_vips' '$tmp/srgb.icc' --embedded" \
  "magick='$magick' work.jpg -profile '$tmp/srgb.icc' -quality $q -sampling-factor 2x2 out.jpg" \
  "codecs=djpeg work.jpg | cjpeg -quality $q > out.jpg"

wants jpeg && run_case jpeg-grayscale "TavrinQuickActionGrayscale, Adobe RGB JPEG -> gray JPEG in place" \
  "$tmp/adobe.jpg" work.jpg work.jpg "$jpeg_decoded" "$rounds_jpeg" \
  "ours='$grayscale' -- work.jpg" \
  "vips=vips icc_transform work.jpg 'out.jpg$jpeg_vips' '$tmp/gray.icc' --embedded" \
  "magick='$magick' work.jpg -profile '$tmp/gray.icc' -quality $q out.jpg" \
  "codecs=djpeg work.jpg | cjpeg -grayscale -quality $q > out.jpg"

# JPEG has no alpha: ours and ImageMagick flatten the RGBA PNG over white; vips's JPEG writer
# drops the alpha (flattening first would need a second vips command and an intermediate file).
wants png && run_case png-srgbjpg "TavrinQuickActionSRGBJPG, 16-bit RGBA PNG -> sRGB JPEG beside it" \
  "$tmp/rgba16.png" work.png work.jpg "$png_decoded" "$rounds_png" \
  "ours='$srgbjpg' -- work.png" \
  "vips=vips icc_transform work.png 'out.jpg$jpeg_vips' '$tmp/srgb.icc' --embedded" \
  "magick='$magick' work.png -profile '$tmp/srgb.icc' -background white -flatten -quality $q -sampling-factor 2x2 out.jpg"

wants png && run_case png-grayscale "TavrinQuickActionGrayscale, 16-bit RGBA PNG -> gray+alpha PNG in place (zlib 6)" \
  "$tmp/rgba16.png" work.png work.png "$png_decoded" "$rounds_png" \
  "ours='$grayscale' -- work.png" \
  "vips=vips icc_transform work.png 'out.png$png_vips' '$tmp/gray.icc' --embedded --depth $gray_png_depth" \
  "magick='$magick' work.png -profile '$tmp/gray.icc' -depth $gray_png_depth -define png:compression-level=6 -define png:compression-filter=5 out.png"

# --- goals -----------------------------------------------------------------------------------------

lookup() {  # lookup <case> <tool> <field: 3 time, 4 peak KiB, 5 decoded bytes>
  local line
  for line in "${results[@]}"; do
    read -r c t rest <<<"$line"
    if [[ $c == "$1" && $t == "$2" ]]; then echo "$line" | awk -v f="$3" '{ print $f }'; return; fi
  done
}
verdict() { awk -v a="$1" -v b="$2" 'BEGIN { print (a <= b) ? "met" : "MISSED" }'; }

echo
echo "Goals (ours/vips <= 0.9; JPEG ours/codecs <= 1.3; peak <= 2.2 x decoded image)"
for id in jpeg-srgbjpg jpeg-grayscale png-srgbjpg png-grayscale; do
  wants "${id%%-*}" || continue
  ours=$(lookup "$id" ours 3)
  vips_t=$(lookup "$id" vips 3)
  rv=$(awk -v a="$ours" -v b="$vips_t" 'BEGIN { printf "%.2f", a / b }')
  line=$(printf '  %-15s ours/vips %s %-6s' "$id" "$rv" "$(verdict "$rv" 0.9)")
  codecs_t=$(lookup "$id" codecs 3)
  if [[ -n $codecs_t ]]; then
    rc=$(awk -v a="$ours" -v b="$codecs_t" 'BEGIN { printf "%.2f", a / b }')
    line+=$(printf '  ours/codecs %s %-6s' "$rc" "$(verdict "$rc" 1.3)")
  fi
  rm_=$(awk -v m="$(lookup "$id" ours 4)" -v d="$(lookup "$id" ours 5)" 'BEGIN { printf "%.2f", m * 1024 / d }')
  line+=$(printf '  peak/decoded %s %s' "$rm_" "$(verdict "$rm_" 2.2)")
  echo "$line"
done
