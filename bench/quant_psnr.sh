#!/bin/sh
# Quantization quality: PSNR of DecreaseBpp(8, false, null) on a generated
# natural-looking 480x270 frame, beside pngquant (256 colours, no dithering)
# and ImageMagick (+dither -colors 256) when they are installed.
#
#   bench/quant_psnr.sh [BUILD_DIR]     (default: build)
set -eu

build=${1:-build}
tool=$build/bench/quant_psnr
[ -x "$tool" ] || { echo "quant_psnr.sh: build the quant_psnr target first ($tool)" >&2; exit 2; }
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT

# PPM <-> PNG through ImageMagick, or Pillow when ImageMagick is absent.
im=$(command -v convert-im6.q16 || true)
convert_image() {
    if [ -n "$im" ]; then
        "$im" "$1" "$2"
    elif /usr/bin/python3 -c 'import PIL' 2>/dev/null; then
        /usr/bin/python3 -c 'import sys; from PIL import Image; Image.open(sys.argv[1]).convert("RGB").save(sys.argv[2])' "$1" "$2"
    else
        return 1
    fi
}

set -- $("$tool" "$dir")
printf '%-36s %6s dB  (%s ms)\n' "utilgif DecreaseBpp(8, false, null)" "$1" "$2"

if ! convert_image "$dir/frame.ppm" "$dir/frame.png" 2>/dev/null; then
    echo "no PNG converter (convert-im6.q16 or Pillow): other tools skipped"
    exit 0
fi
if command -v pngquant >/dev/null 2>&1; then
    pngquant 256 --nofs --force --output "$dir/pngquant.png" "$dir/frame.png"
    convert_image "$dir/pngquant.png" "$dir/pngquant.ppm"
    printf '%-36s %6s dB\n' "pngquant 256 --nofs" "$("$tool" --compare "$dir/frame.ppm" "$dir/pngquant.ppm")"
else
    echo "pngquant not installed"
fi
if [ -n "$im" ]; then
    "$im" "$dir/frame.png" +dither -colors 256 "$dir/im.png"
    convert_image "$dir/im.png" "$dir/im.ppm"
    printf '%-36s %6s dB\n' "ImageMagick +dither -colors 256" "$("$tool" --compare "$dir/frame.ppm" "$dir/im.ppm")"
else
    echo "ImageMagick (convert-im6.q16) not installed"
fi
