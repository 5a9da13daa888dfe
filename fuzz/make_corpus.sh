#!/usr/bin/env bash
# make_corpus.sh - regenerates the seed corpora in fuzz/corpus/ with
# ImageMagick (convert-im6.q16) and gifsicle: small pictures of every layout
# the decoders know, a few hundred bytes each. fuzz_decode inputs carry one
# leading byte that picks the type asked for (0 = from the signature).
# Files in fuzz/corpus/ named by a SHA-1 are inputs the fuzzers found, kept
# by `<target> -merge=1` and then only those that replay in under 40 ms under
# ASan (so the replay tests stay quick); they are not regenerated here.
# fuzz_ops seeds come from the program make_ops_seeds (built with the tests):
#   OPS_SEEDS=<build>/fuzz/make_ops_seeds bash fuzz/make_corpus.sh
# (it also writes fuzz_loadgif's frame_optimized.gif).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
im=convert-im6.q16
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
dec="$here/corpus/fuzz_decode"
gif="$here/corpus/fuzz_loadgif"
mkdir -p "$dec" "$gif"

# A small picture with colour, a gradient and a transparent corner.
$im -size 16x12 gradient:red-blue \( -size 16x12 xc:none -fill lime -draw 'circle 8,6 8,2' \) -composite \
  \( +clone -alpha extract -fill black -draw 'rectangle 0,0 3,3' \) -alpha off -compose copy_opacity -composite \
  "$tmp/base.png"

# seed NAME TYPE-BYTE [convert options...] FORMAT:ext
seed() {
  local name=$1 type=$2; shift 2
  local target=${!#} opts=("${@:1:$#-1}")
  $im "$tmp/base.png" "${opts[@]}" "${target%%:*}:$tmp/$name.${target##*:}"
  { printf "\\x$(printf %02x "$type")"; cat "$tmp/$name.${target##*:}"; } >"$dec/$name"
}
seed bmp24 0 -alpha off -type TrueColor BMP3:bmp
seed bmp32_alpha 1 -type TrueColorAlpha BMP:bmp
seed bmp8 0 -alpha off -colors 40 -type Palette BMP3:bmp
seed bmp8_rle 1 -alpha off -colors 40 -type Palette -compress RLE BMP3:bmp
seed bmp4 0 -alpha off -colors 9 -type Palette BMP3:bmp
seed bmp1 1 -alpha off -monochrome BMP3:bmp
seed bmp565 0 -alpha off -define bmp:subtype=RGB565 BMP:bmp
seed png_rgba 0 PNG32:png
seed png_rgb16 4 -alpha off -depth 16 PNG48:png
seed png_palette_trns 0 PNG8:png
seed png_interlaced 4 -interlace PNG PNG32:png
seed png_grey1 0 -alpha off -monochrome PNG:png
seed png_grey_alpha 4 -colorspace Gray -type GrayscaleAlpha PNG:png
seed jpeg 0 -alpha off -quality 80 JPG:jpg
seed jpeg_progressive 3 -alpha off -quality 80 -interlace JPEG JPG:jpg
seed jpeg_grey 0 -alpha off -colorspace Gray JPG:jpg
seed jpeg_cmyk 3 -alpha off -colorspace CMYK JPG:jpg
seed gif 0 GIF:gif
seed gif_as_type 2 -interlace GIF GIF:gif

# Animations: disposal methods, transparency, offsets, interlace, local tables.
$im -size 12x10 -delay 5 -loop 0 xc:red -dispose none \( -size 6x4 xc:lime -repage +3+2 \) \
  -dispose background \( -size 5x5 xc:blue -repage +6+4 \) -dispose previous \( -size 4x4 xc:none -repage +1+1 \) \
  "$gif/disposals.gif"
$im "$tmp/base.png" \( +clone -flop \) \( +clone -flip \) -set delay 7 -loop 3 "$gif/transparent.gif"
$im "$tmp/base.png" \( +clone -negate \) -interlace GIF -set delay 2 "$gif/interlaced.gif"
gifsicle --no-warnings -O0 --colors 16 "$gif/transparent.gif" >"$tmp/a.gif"
gifsicle --no-warnings -O0 --change-color "#FF0000" "#FFFF00" "$gif/disposals.gif" "#0" "$tmp/a.gif" "#1" >"$gif/local_tables.gif"
$im -size 20x20 xc:white -page 30x30+25+25 -size 10x10 xc:black "$gif/outside_screen.gif" 2>/dev/null || true
# Frame-optimized by the optimizers themselves: a ball moving over a
# gradient (gifsicle -O3, plain and interlaced; ImageMagick -layers optimize)
# and a sticker on a clear screen, cleared to the background or put back.
for i in 0 1 2 3 4 5; do
  $im -size 24x18 gradient:yellow-navy -fill red -draw "circle $((3 + i * 3)),9 $((3 + i * 3)),6" \
    -fill white -draw "rectangle $((20 - i * 2)),2 $((22 - i * 2)),4" "$tmp/ball$i.png"
  $im -size 20x20 xc:none -fill "rgb($((i * 40)),200,90)" -draw "circle $((4 + i * 2)),10 $((4 + i * 2)),6" "$tmp/sticker$i.png"
done
$im -delay 4 -loop 0 "$tmp"/ball?.png "$tmp/ball.gif"
gifsicle --no-warnings -O3 "$tmp/ball.gif" >"$gif/optimized_gifsicle.gif"
gifsicle --no-warnings -O3 -i "$tmp/ball.gif" >"$gif/optimized_gifsicle_interlaced.gif"
$im -delay 4 -loop 0 "$tmp"/ball?.png -layers optimize "$gif/optimized_im.gif"
$im -delay 5 -loop 0 -dispose background "$tmp"/sticker?.png -layers optimize "$gif/sticker_background_im.gif"
$im -delay 5 -loop 0 -dispose previous "$tmp"/sticker?.png -layers optimize "$gif/sticker_previous_im.gif"
$im -delay 5 -loop 0 -dispose background "$tmp"/sticker?.png "$tmp/sticker.gif"
gifsicle --no-warnings -O3 "$tmp/sticker.gif" >"$gif/sticker_gifsicle.gif"
if [[ -n "${OPS_SEEDS:-}" ]]; then
  mkdir -p "$here/corpus/fuzz_ops"
  "$OPS_SEEDS" "$here/corpus/fuzz_ops" "$gif"
fi
ls -l "$dec" "$gif"
