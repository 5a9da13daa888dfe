"""The Pillow peer of bench/compare: each job done the way a Pillow user would write
it (composited frames, Lanczos resize, median cut with Floyd-Steinberg per frame).

  pillow_peer.py scale IN OUT WIDTH HEIGHT square|whole
  pillow_peer.py still IN OUT WIDTH HEIGHT       (a JPEG, Lanczos, quality 90)
  pillow_peer.py overlay FIRST SECOND OUT DELAY_CS
  pillow_peer.py join OUT DELAY_CS IN...
"""
import math
import sys

from PIL import Image


def frames_of(path):
    with Image.open(path) as im:
        out = []
        for i in range(getattr(im, "n_frames", 1)):
            im.seek(i)
            out.append(im.convert("RGBA"))
        return out


def to_palette(rgba):
    """256 colours, or 255 and a transparent index when any pixel is transparent."""
    alpha = rgba.getchannel("A")
    if alpha.getextrema()[0] >= 128:
        return rgba.convert("RGB").quantize(256, dither=Image.FLOYDSTEINBERG), None
    p = rgba.convert("RGB").quantize(255, dither=Image.FLOYDSTEINBERG)
    # A full 256-entry palette, so the writer keeps index 255 as it is.
    p.putpalette((p.getpalette()[:255 * 3] + [0, 0, 0] * 255)[:256 * 3])
    hole = alpha.point(lambda v: 255 if v < 128 else 0)
    p.paste(255, mask=hole)
    p.info["transparency"] = 255      # per frame: the writer remaps it with the palette
    return p, 255


def save(path, pictures, delay_cs):
    pics = [to_palette(p) for p in pictures]
    extra = {"disposal": 2} if any(t is not None for _, t in pics) else {}
    first = pics[0][0]
    first.save(path, save_all=True, append_images=[p for p, _ in pics[1:]],
               duration=delay_cs * 10, loop=0, **extra)


def scale(src, dst, width, height, square):
    with Image.open(src) as im:
        delay_cs = im.info.get("duration", 40) // 10
    out = []
    for f in frames_of(src):
        if square:
            s = min(f.size)
            x, y = (f.width - s) // 2, (f.height - s) // 2
            f = f.crop((x, y, x + s, y + s))
        out.append(f.resize((width, height), Image.LANCZOS))
    save(dst, out, delay_cs)


def overlay(first, second, dst, delay_cs):
    a, b = frames_of(first), frames_of(second)
    total = len(a) * len(b) // math.gcd(len(a), len(b))
    x, y = (a[0].width - b[0].width) // 2, (a[0].height - b[0].height) // 2
    out = []
    for i in range(total):
        base = b[i % len(b)].copy()
        base.alpha_composite(a[i % len(a)], dest=(0, 0), source=(x, y))
        out.append(base)
    save(dst, out, delay_cs)


def join(dst, delay_cs, sources):
    clips = [frames_of(s) for s in sources]
    total = 1
    for c in clips:
        total = total * len(c) // math.gcd(total, len(c))
    width = sum(c[0].width for c in clips)
    height = clips[0][0].height
    out = []
    for i in range(total):
        canvas = Image.new("RGBA", (width, height))
        left = 0
        for c in clips:
            canvas.paste(c[i % len(c)], (left, 0))
            left += c[0].width
        out.append(canvas)
    save(dst, out, delay_cs)


def main(argv):
    job = argv[1]
    if job == "scale":
        scale(argv[2], argv[3], int(argv[4]), int(argv[5]), argv[6] == "square")
    elif job == "still":
        with Image.open(argv[2]) as im:
            im.convert("RGB").resize((int(argv[4]), int(argv[5])), Image.LANCZOS).save(argv[3], "JPEG", quality=90)
    elif job == "overlay":
        overlay(argv[2], argv[3], argv[4], int(argv[5]))
    elif job == "join":
        join(argv[2], int(argv[3]), argv[4:])
    else:
        sys.exit("pillow_peer: unknown job " + job)


if __name__ == "__main__":
    main(sys.argv)
