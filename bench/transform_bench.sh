#!/usr/bin/env bash
# Colour-transform benchmark: the bundles, run as the file manager runs them, against libvips's
# `vips icc_transform` doing the same transform, on 24-megapixel inputs whose transforms LittleCMS's
# tables serve poorly or that our accuracy check used to refuse:
#   - an 8-bit CIELab TIFF                                  -> sRGB (TIFF, in place)
#   - a CMYK JPEG with a CMYK input profile (towards colour only) -> sRGB JPEG
#   - an sRGB JPEG                                          -> ProPhoto RGB (ROMM), profile panel
#   - an sRGB JPEG                                          -> Rec. 2020, profile panel
# Prints, per row, the median wall time of each tool over the rounds and ours/vips.
#
#   bench/transform_bench.sh [BUILD_DIR]      (default build/release)
#
# Environment:
#   BENCH_ROUNDS       runs per command (default 5)
#   BENCH_KEEP=1       keep the temporary folder
#   BENCH_WIDTH, BENCH_HEIGHT  input size (default 6000 x 4000), for a quick trial of the script
#   TAVRIN_CORPUS_DIR  where tiff-cielab-8bit.tif and icc/CMYK-CGATS001-compat-v2.icc are read from
#                      (default ../shared/corpus)
#
# libvips is given the destination profile that our bundle embeds (taken from its output on a small
# copy), so both convert to the same profile; the Lab TIFF goes to libvips's own Lab handling, the
# CMYK JPEG with its embedded profile. Both write the same encodings (see below).
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${1:-build/release}
[[ $build == /* ]] || build=$repo/$build
rounds=${BENCH_ROUNDS:-5}
corpus=${TAVRIN_CORPUS_DIR:-$repo/../shared/corpus}
width=${BENCH_WIDTH:-6000}
height=${BENCH_HEIGHT:-4000}

die() { echo "transform_bench: $*" >&2; exit 1; }

magick=/usr/bin/convert
[[ -x /usr/bin/convert-im6.q16 ]] && magick=/usr/bin/convert-im6.q16
# Debian's Python itself, not a version manager's shim on PATH, whose start-up would be timed too.
python=/usr/bin/python3
tools_present() {
  command -v hyperfine >/dev/null && command -v vips >/dev/null && [[ -x $magick && -x $python ]]
}
if ! tools_present; then
  "$repo/scripts/bootstrap"
  tools_present || die "hyperfine, vips, ImageMagick and python3 are needed"
fi

bundle() { echo "$build/bundles/$1.appex/$1"; }
srgb=$(bundle TavrinQuickActionSRGB)
srgbjpg=$(bundle TavrinQuickActionSRGBJPG)
profile=$(bundle TavrinQuickActionConvertColorProfile)
for b in "$srgb" "$srgbjpg" "$profile"; do [[ -x $b ]] || die "no bundle $b (build the release preset first)"; done

lab_tif=$corpus/tiff-cielab-8bit.tif
cmyk_icc=$corpus/icc/CMYK-CGATS001-compat-v2.icc
[[ -r $lab_tif && -r $cmyk_icc ]] || die "no $lab_tif or $cmyk_icc (set TAVRIN_CORPUS_DIR)"

export TAVRIN_UI=terminal
unset DISPLAY WAYLAND_DISPLAY QT_QPA_PLATFORM TAVRIN_LOG_STDERR
tmp=$(mktemp -d "${TMPDIR:-/tmp}/tavrin-transform-bench.XXXXXX")
if [[ ${BENCH_KEEP:-0} == 1 ]]; then echo "keeping $tmp" >&2; else trap 'rm -rf "$tmp"' EXIT; fi
export XDG_CONFIG_HOME=$tmp/config

# --- inputs ----------------------------------------------------------------------------------------

echo "== inputs: ${width}x${height}, made in $tmp" >&2
# The corpus's small Lab TIFF tiled to size (libvips keeps it 8-bit CIELab).
vips replicate "$lab_tif" "$tmp/lab-tiles.v" $((width / 128 + 1)) $((height / 128 + 1))
vips crop "$tmp/lab-tiles.v" "$tmp/lab.tif" 0 0 "$width" "$height"
rm -f "$tmp/lab-tiles.v"
# A plasma with noise stands in for a photograph: sRGB, and its CMYK separation (plain arithmetic)
# with the CMYK input profile assigned.
"$magick" -size "${width}x${height}" -seed 7 plasma:fractal -attenuate 0.4 +noise Gaussian \
  \( +clone -quality 92 -write "$tmp/srgb.jpg" +delete \) \
  -colorspace CMYK -profile "$cmyk_icc" -quality 92 "$tmp/cmyk.jpg"

# The panel's numbers of the two targets (the built-in profiles come first).
romm_answer=4
bt2020_answer=5
# The panel reads its answer on a terminal: a pseudo-terminal runs the bundle, the number and
# Return are typed into it, and the run ends when the bundle does.
cat >"$tmp/panel.py" <<'PY'
import os, pty, sys
answer, bundle, name = sys.argv[1:4]
pid, fd = pty.fork()
if pid == 0:
    os.execv(bundle, [bundle, "--", name])
os.write(fd, (answer + "\n\n").encode())
try:
    while os.read(fd, 65536):
        pass
except OSError:
    pass
_, status = os.waitpid(pid, 0)
sys.exit(os.waitstatus_to_exitcode(status))
PY
panel() { echo "$python '$tmp/panel.py' $1 '$profile' work.jpg"; }

# The destination profiles our bundles embed, from their output on small copies.
"$magick" "$tmp/srgb.jpg" -resize 60x40 "$tmp/small.jpg"
mkdir -p "$tmp/probe"
for target in srgb romm bt2020; do
  cp "$tmp/small.jpg" "$tmp/probe/work.jpg"
  case $target in
    srgb) "$srgb" -- "$tmp/probe/work.jpg" </dev/null ;;
    romm) (cd "$tmp/probe" && eval "$(panel $romm_answer)" >/dev/null) ;;
    bt2020) (cd "$tmp/probe" && eval "$(panel $bt2020_answer)" >/dev/null) ;;
  esac
  "$magick" "$tmp/probe/work.jpg" "icc:$tmp/$target.icc" || die "our $target output carries no profile"
done

# --- rows ------------------------------------------------------------------------------------------

# Both write what ours writes: JPEG at quality 90 with 4:2:0 chroma, TIFF with LZW and the
# horizontal predictor.
jpeg_vips="[Q=90,subsample-mode=on]"
tiff_vips="[compression=lzw,predictor=horizontal]"

# row <title> <input> <work name> <ours command> <vips command>
row() {
  local title=$1 input=$2 work=$3 ours=$4 theirs=$5
  local dir=$tmp/run
  mkdir -p "$dir"
  local prepare="rm -rf '$dir'/*; cp '$input' '$dir/$work'"
  hyperfine --style none --runs "$rounds" --prepare "$prepare" --export-csv "$tmp/row.csv" \
    --command-name ours "cd '$dir' && $ours" --command-name vips "cd '$dir' && $theirs" </dev/null >/dev/null ||
    die "a command failed in '$title'"
  # CSV: command,mean,stddev,median,user,system,min,max
  awk -F, -v title="$title" '
    $1 == "ours" { o = $4 } $1 == "vips" { v = $4 }
    END { printf "| %s | %.2f | %.2f | %.2f |\n", title, o, v, o / v }' "$tmp/row.csv"
}

echo
echo "24-bit work, ${width}x${height}, median wall time of $rounds runs"
echo
echo "| transform | ours s | vips s | ours/vips |"
echo "|---|---:|---:|---:|"
row "8-bit Lab TIFF -> sRGB" "$tmp/lab.tif" work.tif "'$srgb' -- work.tif" \
  "vips icc_transform work.tif 'out.tif$tiff_vips' '$tmp/srgb.icc'"
row "CMYK JPEG (input-only profile) -> sRGB JPEG" "$tmp/cmyk.jpg" work.jpg "'$srgbjpg' -- work.jpg" \
  "vips icc_transform work.jpg 'out.jpg$jpeg_vips' '$tmp/srgb.icc' --embedded"
row "sRGB JPEG -> ROMM (profile panel)" "$tmp/srgb.jpg" work.jpg "$(panel $romm_answer)" \
  "vips icc_transform work.jpg 'out.jpg$jpeg_vips' '$tmp/romm.icc' --embedded"
row "sRGB JPEG -> Rec. 2020 (profile panel)" "$tmp/srgb.jpg" work.jpg "$(panel $bt2020_answer)" \
  "vips icc_transform work.jpg 'out.jpg$jpeg_vips' '$tmp/bt2020.icc' --embedded"
