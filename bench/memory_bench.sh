#!/usr/bin/env bash
# Memory benchmark: the bundles run as the file manager runs them on files that claim far more
# pixels than they hold, on a large 16-bit PNG, and on gigapixel files, each on a fresh copy and
# under /usr/bin/time -v for its peak resident memory, wall time and outcome; libvips reads the
# same files for comparison. Prints a Markdown table.
#
#   bench/memory_bench.sh [BUILD_DIR]      (default build/release)
#
# Inputs, made here in a temporary folder and removed afterwards (never committed):
#   - a deflate TIFF of 22000 x 22000 16-bit gray (black, about 1 MB)       -> sRGB
#   - a deflate TIFF of 32000 x 32000 8-bit gray (black, about 1 MB)        -> sRGB
#   - a lossless WebP of 16383 x 16383 (black, about 10 KB)                 -> Invert
#   - a 6 GB sparse file that starts with a PNG signature                   -> Grayscale
#   - a 24-megapixel 16-bit RGBA PNG of noise with an Adobe RGB profile     -> sRGB
#   - a deflate TIFF of 32768 x 20480 RGB in one tile (black, about 2 MB)   -> Invert
#   - PNGs of about 100 bytes with an sCAL, pCAL or sPLT chunk that claims 2 or 1 GiB -> Grayscale
#   - files converted whole near the budget: a 12000 x 12000 24-bit BMP, a 5000 x 4000 GIF and
#     lossy WebP, and a 4032 x 3024 Bayer DNG (made by build/.../bench/make_dng; LibRaw's own
#     dcraw_emu develops it beside ours)                                    -> sRGB
#   - a 64 x 64 TIFF carrying a 16 MB maker note of random bytes (exiftool)  -> sRGB
#   - gigapixel files of 40000 x 25000 (a sine pattern in red, green and blue constants): a
#     baseline JPEG, a non-interlaced 8-bit PNG and a stripped, uncompressed TIFF, each through
#     every kind (the colour-profile panel answered with the second profile on a pseudo-terminal)
#
# Every run is bounded: `timeout` and an address-space cap (`prlimit --as`), so that a run that
# tries to hold a whole gigapixel image fails instead of pushing the shared machine into swap or
# the OOM killer. A capped or timed-out run is reported as such.
#
# Environment:
#   BENCH_CASES        table, lying, whole, giga or all (default all)
#   BENCH_GIGA_KINDS   kinds for the gigapixel files (default: all seven)
#   BENCH_GIGA_FORMATS which gigapixel files: any of jpg, png, tif (default all three)
#   BENCH_MEMORY_CAP   address-space cap per run in GiB (default 12)
#   BENCH_TIMEOUT      seconds per run (default 600)
#   BENCH_KEEP=1       keep the temporary folder
#   BENCH_DIVISOR      divides every width and height (default 1), for a quick trial of the script
#   TAVRIN_CORPUS_DIR  where icc/AdobeRGB-compat-v4.icc is read from (default ../shared/corpus)
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${1:-build/release}
[[ $build == /* ]] || build=$repo/$build
corpus=${TAVRIN_CORPUS_DIR:-$repo/../shared/corpus}
cases=${BENCH_CASES:-all}
[[ $cases =~ ^(table|lying|whole|giga|all)$ ]] || { echo "memory_bench: BENCH_CASES is table, lying, whole, giga or all" >&2; exit 2; }
wants() { [[ $cases == all || $cases == "$1" ]]; }
all_kinds="grayscale grayscale-jpg jpg srgb srgb-jpg invert convert-color-profile"
giga_kinds=${BENCH_GIGA_KINDS:-$all_kinds}
giga_formats=${BENCH_GIGA_FORMATS:-jpg png tif}
cap_gib=${BENCH_MEMORY_CAP:-12}
limit=${BENCH_TIMEOUT:-600}
divisor=${BENCH_DIVISOR:-1}
d() { echo $(($1 / divisor)); }

die() { echo "memory_bench: $*" >&2; exit 1; }

# --- tools -----------------------------------------------------------------------------------------

magick=/usr/bin/convert
[[ -x /usr/bin/convert-im6.q16 ]] && magick=/usr/bin/convert-im6.q16
tools_present() {
  command -v vips >/dev/null && command -v prlimit >/dev/null && command -v timeout >/dev/null &&
    command -v script >/dev/null && command -v dcraw_emu >/dev/null && [[ -x $magick && -x /usr/bin/time ]]
}
if ! tools_present; then
  "$repo/scripts/bootstrap"
  tools_present || die "vips, ImageMagick, dcraw_emu, prlimit, timeout, script and /usr/bin/time are needed"
fi

bundle_of() {
  case $1 in
    grayscale) echo TavrinQuickActionGrayscale ;;
    grayscale-jpg) echo TavrinQuickActionGrayscaleJPG ;;
    jpg) echo TavrinQuickActionJPG ;;
    srgb) echo TavrinQuickActionSRGB ;;
    srgb-jpg) echo TavrinQuickActionSRGBJPG ;;
    invert) echo TavrinQuickActionInvert ;;
    convert-color-profile) echo TavrinQuickActionConvertColorProfile ;;
    *) die "unknown kind $1" ;;
  esac
}
executable_of() { local b; b=$(bundle_of "$1"); echo "$build/bundles/$b.appex/$b"; }
for kind in $all_kinds; do
  [[ -x $(executable_of "$kind") ]] || die "no bundle for $kind in $build/bundles (build the release preset)"
done

export TAVRIN_UI=terminal
unset DISPLAY WAYLAND_DISPLAY QT_QPA_PLATFORM TAVRIN_LOG_STDERR

tmp=$(mktemp -d "${TMPDIR:-/tmp}/tavrin-memory-bench.XXXXXX")
if [[ ${BENCH_KEEP:-0} == 1 ]]; then
  echo "keeping $tmp" >&2
else
  trap 'rm -rf "$tmp"' EXIT
fi
export XDG_CONFIG_HOME=$tmp/config
cap_bytes=$((cap_gib * 1024 * 1024 * 1024))

# --- one bounded, measured run ---------------------------------------------------------------------

# measure <input> <work name> <answer for the panel, or -> command...
# Copies the input to a fresh work folder, runs the command there under /usr/bin/time -v, timeout
# and the cap, and sets: peak (MB), seconds, outcome.
peak='' seconds='' outcome=''
measure() {
  local input=$1 work=$2 answer=$3
  shift 3
  local dir=$tmp/run
  rm -rf "$dir"
  mkdir -p "$dir"
  cp --sparse=always "$input" "$dir/$work"
  local status=0
  if [[ $answer == - ]]; then
    (cd "$dir" && /usr/bin/time -v -o "$dir.time" timeout -k 10 "$limit" prlimit --as="$cap_bytes" "$@" \
      </dev/null >"$dir.out" 2>"$dir.err") || status=$?
  else
    # The colour-profile panel needs a terminal: the answer is typed into a pseudo-terminal.
    local line
    printf -v line '%q ' "$@"
    # The typing side stays open a little while, so that the panel reads the answer before the end
    # of its input.
    (cd "$dir" && { printf '%s' "$answer"; sleep 10; } |
      /usr/bin/time -v -o "$dir.time" timeout -k 10 "$limit" prlimit --as="$cap_bytes" \
        script -qec "$line" /dev/null >"$dir.out" 2>"$dir.err") || status=$?
  fi
  peak=$(awk -F': ' '/Maximum resident set size/ { printf "%.0f", $2 / 1024 }' "$dir.time")
  seconds=$(awk -F': ' '/Elapsed \(wall clock\)/ {
    n = split($2, p, ":"); s = 0; for (i = 1; i <= n; i++) s = s * 60 + p[i]; printf "%.1f", s }' "$dir.time")
  if [[ $status == 0 ]]; then
    outcome=converted
  elif [[ $status == 124 || $status == 137 ]]; then
    outcome="timed out after ${limit} s"
  else
    # The reason the run gave: the last line it wrote on stderr (or, through the pseudo-terminal,
    # on stdout), without terminal control characters or table separators.
    local reason
    reason=$(cat "$dir.err" "$dir.out" | tr -d '\r' | tr -c '[:print:]\n' ' ' | grep -v '^ *$' | tail -n 1 |
      sed -e 's/^TavrinQuickAction[A-Za-z]*: //' -e 's/ ([^()]* error -\{0,1\}[0-9]*)$//' | cut -c1-110)
    outcome="exit $status: ${reason//|//}"
  fi
  rm -rf "$dir"
}

rows=()
# row <input> <kind> <ours peak> <ours time> <ours outcome> <vips peak> <vips time> <vips outcome>
row() { rows+=("| $1 | $2 | $3 MB | $4 s | $5 | $6 | $7 | $8 |"); }

# ours_and_vips <label> <input> <work name> <kind> <vips command...>
ours_and_vips() {
  local label=$1 input=$2 work=$3 kind=$4
  shift 4
  echo "== $label: $kind" >&2
  measure "$input" "$work" - "$(executable_of "$kind")" -- "$work"
  local op=$peak ot=$seconds oo=$outcome
  echo "   ours: $op MB, $ot s, $oo" >&2
  measure "$input" "$work" - "$@"
  echo "   vips: $peak MB, $seconds s, $outcome" >&2
  row "$label" "$kind" "$op" "$ot" "$oo" "$peak MB" "$seconds s" "$outcome"
}

# ours_only <label> <input> <work name> <kind> <libvips columns: peak, time, outcome>
ours_only() {
  local label=$1 input=$2 work=$3 kind=$4 answer=-
  [[ $kind == convert-color-profile ]] && answer=$'2\n\n'
  echo "== $label: $kind" >&2
  measure "$input" "$work" "$answer" "$(executable_of "$kind")" -- "$work"
  echo "   ours: $peak MB, $seconds s, $outcome" >&2
  row "$label" "$kind" "$peak" "$seconds" "$outcome" "$5" "$6" "$7"
}

inputs=$tmp/inputs
mkdir -p "$inputs"
size_of() { du -h --apparent-size "$1" | cut -f1; }

# --- the five inputs -------------------------------------------------------------------------------

if wants table; then
  echo "== making the five inputs in $inputs" >&2
  vips black "$inputs/black.v" "$(d 22000)" "$(d 22000)"
  vips cast "$inputs/black.v" "$inputs/gray16.tif[compression=deflate]" ushort
  rm -f "$inputs/black.v"
  vips black "$inputs/black.v" "$(d 32000)" "$(d 32000)"
  vips tiffsave "$inputs/black.v" "$inputs/gray8.tif" --compression deflate
  rm -f "$inputs/black.v"
  vips black "$inputs/black.v" "$(d 16383)" "$(d 16383)" --bands 3
  vips webpsave "$inputs/black.v" "$inputs/lossless.webp" --lossless --effort 0
  rm -f "$inputs/black.v"
  printf '\x89PNG\r\n\x1a\n' >"$inputs/sparse.png"
  truncate -s "$(d 6442450944)" "$inputs/sparse.png"
  profile=()
  [[ -r $corpus/icc/AdobeRGB-compat-v4.icc ]] && profile=(-profile "$corpus/icc/AdobeRGB-compat-v4.icc")
  "$magick" -size "$(d 6000)x$(d 4000)" xc: -seed 7 +noise Random "${profile[@]}" \
    \( -size "$(d 6000)x$(d 4000)" xc: -seed 8 +noise Random -colorspace gray \) \
    -alpha off -compose copy_opacity -composite -depth 16 -define png:compression-level=6 "PNG64:$inputs/rgba16.png"

  ours_and_vips "$(size_of "$inputs/gray16.tif") deflate TIFF, $(d 22000)×$(d 22000) 16-bit gray" "$inputs/gray16.tif" work.tif srgb \
    vips colourspace work.tif out.tif srgb
  ours_and_vips "$(size_of "$inputs/gray8.tif") deflate TIFF, $(d 32000)×$(d 32000) 8-bit gray" "$inputs/gray8.tif" work.tif srgb \
    vips colourspace work.tif out.tif srgb
  ours_and_vips "$(size_of "$inputs/lossless.webp") lossless WebP, $(d 16383)×$(d 16383)" "$inputs/lossless.webp" work.webp invert \
    vips invert work.webp out.png
  ours_and_vips "$(size_of "$inputs/sparse.png") sparse file ($(du -h "$inputs/sparse.png" | cut -f1) on disk) starting with a PNG signature" \
    "$inputs/sparse.png" work.png grayscale vips colourspace work.png out.png b-w
  ours_and_vips "$(d 6000)×$(d 4000) 16-bit RGBA PNG ($(size_of "$inputs/rgba16.png"))" "$inputs/rgba16.png" work.png srgb \
    vips icc_transform work.png out.png srgb --embedded --depth 16
  if command -v exiftool >/dev/null; then
    vips black "$inputs/small.tif" 64 64 --bands 3
    head -c 16000000 /dev/urandom >"$inputs/note.bin"
    exiftool -q -overwrite_original "-ExifIFD:MakerNoteUnknown<=$inputs/note.bin" "$inputs/small.tif"
    ours_and_vips "64×64 TIFF with a 16 MB maker note" "$inputs/small.tif" work.tif srgb \
      vips colourspace work.tif out.tif srgb
  fi
  # One tile as large as the image: its reader holds the tile and a row of tiles whatever the band.
  vips black "$inputs/black.v" "$(d 32768)" "$(d 20480)" --bands 3
  vips tiffsave "$inputs/black.v" "$inputs/one-tile.tif" --compression deflate --tile \
    --tile-width "$(d 32768)" --tile-height "$(d 20480)"
  rm -f "$inputs/black.v"
  ours_and_vips "$(size_of "$inputs/one-tile.tif") deflate TIFF, $(d 32768)×$(d 20480) RGB in one tile" "$inputs/one-tile.tif" \
    work.tif invert vips invert work.tif out.tif
  rm -f "$inputs"/*
fi

# --- small PNGs whose chunks claim gigabytes --------------------------------------------------------

# lying_png <file> <chunk type> <claimed length>: a 4 x 4 PNG with one chunk of one byte before its
# image data whose length field claims far more.
lying_png() {
  local out=$1 type=$2 claimed=$3
  local ihdr idat
  ihdr=$(printf 'IHDR\x00\x00\x00\x04\x00\x00\x00\x04\x08\x02\x00\x00\x00' | od -An -tx1 | tr -d ' \n')
  # zlib stream of four rows of 1 + 12 zero bytes, stored.
  idat=$(printf 'IDAT\x78\x01\x01\x34\x00\xcb\xff' | od -An -tx1 | tr -d ' \n')$(printf '%0104d' 0)00340001
  chunk_hex() {  # <hex of type and data> <length to claim>
    local body=$1 length=$2 crc
    crc=$(printf '%s' "$body" | xxd -r -p | gzip -c | tail -c8 | head -c4 | od -An -tx1 | tr -d ' \n' |
      sed -E 's/(..)(..)(..)(..)/\4\3\2\1/')
    printf '%08x%s%s' "$length" "$body" "$crc"
  }
  {
    printf '89504e470d0a1a0a'
    chunk_hex "$ihdr" 13
    chunk_hex "$(printf '%s' "$type" | od -An -tx1 | tr -d ' \n')01" "$claimed"
    chunk_hex "$idat" 63
    chunk_hex 49454e44 0
  } | xxd -r -p >"$out"
}

if wants lying; then
  for chunk in "sCAL 2147483647" "pCAL 1073741824" "sPLT 1073741824"; do
    read -r type claimed <<<"$chunk"
    lying_png "$inputs/lying.png" "$type" "$claimed"
    ours_and_vips "$(stat -c %s "$inputs/lying.png")-byte PNG whose $type chunk claims $claimed bytes" "$inputs/lying.png" work.png \
      grayscale vips colourspace work.png out.png b-w
  done
  rm -f "$inputs"/*
fi

# --- files converted whole, and a raw, near the budget -------------------------------------------

# noise_bmp <file> <width> <height>: a 24-bit BMP of random bytes (too large for ImageMagick's
# default limits).
noise_bmp() {
  local out=$1 width=$2 height=$3
  local stride=$(((width * 3 + 3) / 4 * 4))
  le32() { printf '\\x%02x\\x%02x\\x%02x\\x%02x' $(($1 & 255)) $((($1 >> 8) & 255)) $((($1 >> 16) & 255)) $((($1 >> 24) & 255)); }
  {
    printf 'BM'; printf "$(le32 $((54 + stride * height)))"; printf "$(le32 0)"; printf "$(le32 54)"
    printf "$(le32 40)"; printf "$(le32 "$width")"; printf "$(le32 "$height")"; printf '\x01\x00\x18\x00'
    for _ in 1 2 3 4 5 6; do printf "$(le32 0)"; done
    head -c $((stride * height)) /dev/urandom
  } >"$out"
}

if wants whole; then
  echo "== making the whole-way inputs in $inputs" >&2
  noise_bmp "$inputs/big.bmp" "$(d 12000)" "$(d 12000)"
  "$magick" -size "$(d 5000)x$(d 4000)" xc: -seed 3 +noise Random -colors 200 "$inputs/noise.gif"
  "$magick" -size "$(d 5000)x$(d 4000)" xc: -seed 4 +noise Random -quality 75 "$inputs/noise.webp"
  "$build/bench/make_dng" "$(d 4032)" "$(d 3024)" "$inputs/bayer.dng"
  whole_budget=$((4 * 1024 * 1024 * 1024))
  export TAVRIN_MEMORY_BUDGET=$whole_budget
  ours_and_vips "$(d 12000)×$(d 12000) 24-bit BMP ($(size_of "$inputs/big.bmp")), budget 4 GiB" "$inputs/big.bmp" work.bmp srgb \
    vips icc_transform work.bmp out.png srgb
  ours_and_vips "$(d 5000)×$(d 4000) GIF of noise ($(size_of "$inputs/noise.gif")), budget 4 GiB" "$inputs/noise.gif" work.gif srgb \
    vips icc_transform work.gif out.png srgb
  ours_and_vips "$(d 5000)×$(d 4000) lossy WebP of noise ($(size_of "$inputs/noise.webp")), budget 4 GiB" "$inputs/noise.webp" work.webp srgb \
    vips icc_transform work.webp out.png srgb
  unset TAVRIN_MEMORY_BUDGET
  # LibRaw's own developer beside ours: 16-bit ProPhoto, camera white balance, written as a TIFF.
  echo "== $(d 4032)×$(d 3024) Bayer DNG" >&2
  measure "$inputs/bayer.dng" work.dng - "$(executable_of srgb)" -- work.dng
  dng_ours=("$peak" "$seconds" "$outcome")
  measure "$inputs/bayer.dng" work.dng - dcraw_emu -4 -o 4 -w -T work.dng
  row "$(d 4032)×$(d 3024) Bayer DNG ($(size_of "$inputs/bayer.dng")); right: LibRaw's dcraw_emu" srgb "${dng_ours[@]}" \
    "$peak MB" "$seconds s" "$outcome"
  rm -f "$inputs"/*
fi

# --- gigapixel files -------------------------------------------------------------------------------

if wants giga; then
  echo "== making a $(d 40000)×$(d 25000) sine pattern in $inputs" >&2
  vips sines "$inputs/sines.v" "$(d 40000)" "$(d 25000)" --uchar --hfreq 3 --vfreq 2
  for format in $giga_formats; do
    case $format in
      jpg) name="baseline JPEG" save="giga.jpg[Q=90]" ;;
      png) name="non-interlaced 8-bit PNG" save="giga.png[compression=1]" ;;
      tif) name="stripped TIFF" save="giga.tif[compression=none]" ;;
    esac
    vips bandjoin_const "$inputs/sines.v" "$inputs/$save" "128 64"
    input=$inputs/giga.$format
    label="$(d 40000)×$(d 25000) $name ($(size_of "$input"))"
    echo "== libvips reads $label" >&2
    measure "$input" "work.$format" - vips colourspace "work.$format" "out.$format" b-w
    # libvips's figures (a conversion to gray) go on the first row of each file.
    vips_columns=("$peak MB" "$seconds s" "$outcome")
    for kind in $giga_kinds; do
      ours_only "$label" "$input" "work.$format" "$kind" "${vips_columns[@]}"
      vips_columns=("" "" "")
    done
    rm -f "$input"
  done
  rm -f "$inputs/sines.v"
fi

# --- table -----------------------------------------------------------------------------------------

echo
echo "Peak resident memory and wall time per run (/usr/bin/time -v; cap ${cap_gib} GiB of address space, timeout ${limit} s)."
echo "libvips: \`vips colourspace\` (gray TIFFs to sRGB, gigapixel files to gray), \`vips invert\` (WebP, one-tile TIFF),"
echo "\`vips icc_transform ... srgb --embedded --depth 16\` (the 16-bit PNG), \`vips icc_transform ... srgb\` (the"
echo "whole-way files); the DNG's right-hand columns are LibRaw's \`dcraw_emu -4 -o 4 -w -T\`."
echo
echo "| input | kind | ours: peak RSS | ours: time | ours: outcome | libvips: peak RSS | libvips: time | libvips: outcome |"
echo "|---|---|---|---|---|---|---|---|"
printf '%s\n' "${rows[@]}"
