"""Deterministic input animations for bench/compare.

Every picture is built from seeded value noise, so two runs (and two machines) get
byte-identical GIFs: a panning landscape for the "natural" inputs, a sprite on a
transparent field, a ring with a hole, and small clips for the join.
"""
import os
import subprocess

import numpy as np
from PIL import Image

DELAY_CS = 4          # every input frame shows for 4/100 s (25 frames a second)


def _value_noise(rng, height, width, cell):
    """One octave of smooth noise in [0, 1]: a random grid of cell-sized squares,
    enlarged bicubically (Pillow's float mode keeps it cheap at 1920x1080)."""
    gh, gw = height // cell + 2, width // cell + 2
    grid = rng.random((gh, gw), dtype=np.float32)
    big = Image.fromarray(grid, mode="F").resize((gw * cell, gh * cell), Image.BICUBIC)
    return np.asarray(big, dtype=np.float32)[:height, :width]


def _fractal(rng, height, width, coarsest):
    """Octaves from `coarsest` pixels down to 2, each half as strong as the last."""
    total = np.zeros((height, width), np.float32)
    amp, cell, norm = 1.0, coarsest, 0.0
    while cell >= 2:
        total += amp * _value_noise(rng, height, width, cell)
        norm += amp
        amp *= 0.55
        cell //= 2
    return total / norm


def _landscape(rng, height, width):
    """A wide RGB picture that reads as sky, hills and ground: a height field from
    fractal noise, shaded by its slope and tinted by altitude."""
    hf = _fractal(rng, height, width, max(8, height // 3))
    detail = _fractal(rng, height, width, 16)
    y = np.linspace(0.0, 1.0, height, dtype=np.float32)[:, None]
    ridge = 0.35 + 0.25 * hf[height // 2][None, :]          # skyline per column
    ground = y > ridge
    shade = np.clip(0.6 + 3.0 * np.diff(hf, axis=1, append=hf[:, -1:]) * width / 400, 0.2, 1.4)
    green = np.stack([0.25 + 0.35 * detail, 0.45 + 0.35 * hf, 0.15 + 0.2 * detail], -1)
    rock = np.stack([0.5 + 0.3 * detail, 0.42 + 0.25 * detail, 0.35 + 0.2 * hf], -1)
    land = np.where((hf > 0.55)[..., None], rock, green) * shade[..., None]
    sky = np.stack([0.35 + 0.3 * y + 0.15 * detail, 0.55 + 0.25 * y + 0.1 * detail,
                    np.full_like(detail, 0.95) - 0.1 * detail], -1) * np.ones_like(land)
    rgb = np.where(ground[..., None], land, sky)
    return np.clip(rgb * 255.0, 0, 255).astype(np.uint8)


def _ball(frame, cx, cy, radius, colour):
    """Draws a shaded ball in place: something that moves against the pan."""
    h, w, _ = frame.shape
    yy, xx = np.mgrid[0:h, 0:w]
    d2 = ((xx - cx) ** 2 + (yy - cy) ** 2) / float(radius * radius)
    inside = d2 < 1.0
    light = np.clip(1.1 - 0.6 * d2, 0, 1)[..., None]
    col = np.asarray(colour, np.float32)[None, None, :] * light
    frame[inside] = col[inside].astype(np.uint8)


def natural_frames(seed, width, height, count, pan=3, ball=True):
    """`count` RGB frames of a landscape panning `pan` pixels a frame, with a ball."""
    rng = np.random.default_rng(seed)
    wide = _landscape(rng, height, width + pan * count + 1)
    frames = []
    for t in range(count):
        f = wide[:, t * pan:t * pan + width].copy()
        if ball:
            r = max(4, height // 8)
            cx = int(width * (0.15 + 0.7 * t / max(1, count - 1)))
            cy = int(height * (0.35 + 0.2 * np.sin(t * 0.7)))
            _ball(f, cx, cy, r, (230, 60 + 10 * (t % 10), 40))
        frames.append(f)
    return frames


def _to_palette(rgb):
    """Median cut to 256 colours with Floyd-Steinberg, as most GIF makers do."""
    return Image.fromarray(rgb, "RGB").quantize(256, dither=Image.FLOYDSTEINBERG)


def save_gif(path, pictures, **extra):
    first, rest = pictures[0], pictures[1:]
    first.save(path, save_all=True, append_images=rest, duration=DELAY_CS * 10, loop=0,
               optimize=False, **extra)


def save_opaque(path, rgb_frames):
    save_gif(path, [_to_palette(f) for f in rgb_frames], disposal=1)


def save_transparent(path, rgba_frames):
    """Frames with binary alpha: colour index 255 is transparent in every frame and
    each frame is cleared before the next (disposal 2), so holes stay holes."""
    pics = []
    for f in rgba_frames:
        p = Image.fromarray(np.ascontiguousarray(f[..., :3]), "RGB").quantize(
            255, dither=Image.FLOYDSTEINBERG)
        idx = np.asarray(p).copy()
        idx[f[..., 3] < 128] = 255
        pal = p.getpalette()[:255 * 3] + [0, 0, 0]
        q = Image.fromarray(idx, "P")
        q.putpalette(pal)
        q.info["transparency"] = 255
        pics.append(q)
    save_gif(path, pics, disposal=2, transparency=255)


def sprite_frames(seed, width, height, count):
    """A textured ellipse drifting over nothing: a transparent animation."""
    tex = natural_frames(seed, width, height, count, pan=2, ball=False)
    out = []
    yy, xx = np.mgrid[0:height, 0:width]
    for t, f in enumerate(tex):
        cx = width * (0.3 + 0.4 * t / max(1, count - 1))
        cy = height * 0.5
        inside = ((xx - cx) / (width * 0.28)) ** 2 + ((yy - cy) / (height * 0.4)) ** 2 < 1.0
        alpha = np.where(inside, 255, 0).astype(np.uint8)
        out.append(np.dstack([f, alpha]))
    return out


def ring_frames(size, count):
    """A rainbow ring turning round a transparent middle (and transparent corners)."""
    c = (size - 1) / 2.0
    yy, xx = np.mgrid[0:size, 0:size].astype(np.float32)
    r = np.hypot(xx - c, yy - c)
    ang = np.arctan2(yy - c, xx - c)
    ring = (r > size * 0.25) & (r < size * 0.48)
    out = []
    for t in range(count):
        h = (ang / (2 * np.pi) + t / count) % 1.0
        rgb = np.stack([0.5 + 0.5 * np.cos(2 * np.pi * (h + k / 3.0)) for k in range(3)], -1)
        rgb = rgb * (0.75 + 0.25 * np.cos(r * 0.4))[..., None]
        rgb8 = np.clip(rgb * 255, 0, 255).astype(np.uint8)
        out.append(np.dstack([rgb8, np.where(ring, 255, 0).astype(np.uint8)]))
    return out


# name -> (description, maker); the maker writes the file at the given path.
def _frame_optimized(path, tmpdir):
    """30 frames of 400x300: a still landscape with a ball crossing it, written
    whole and then frame-optimized by gifsicle -O3 (only changed rectangles)."""
    frames = natural_frames(41, 400, 300, 30, pan=0)
    # One palette and no dither, so the still parts are the same from frame to frame.
    pal = Image.fromarray(frames[0], "RGB").quantize(256)
    pics = [Image.fromarray(f, "RGB").quantize(palette=pal, dither=Image.NONE) for f in frames]
    full = os.path.join(tmpdir, "frameopt_full.gif")
    save_gif(full, pics, disposal=1)
    subprocess.run(["gifsicle", "-O3", full, "-o", path], check=True)


# --- Animations as people make them, then frame-optimized --------------------
# Each is drawn whole (every frame complete) and then rewritten by an optimizer,
# `gifsicle -O3` or ImageMagick's `-layers optimize`, so that each frame stores
# only the rectangle that changed, as most GIFs met in the wild do.

def _text_frames(width, height, count):
    """A screen recording of a terminal: lines of text typed a few characters a
    frame on a dark background, with a blinking cursor (few colours, small changes)."""
    from PIL import ImageDraw, ImageFont
    font = ImageFont.load_default()
    lines = ["$ utilgif scale in.gif -o out.gif --size 200x150",
             "scaled 30 frames in 0.02 s",
             "$ ls -l out.gif",
             "-rw-r--r-- 1 user user 28412 Dec 23 18:40 out.gif",
             "$ gifsicle --info out.gif | head -3",
             "* out.gif 30 images",
             "  logical screen 200x150",
             "  global color table [256]",
             "$ echo done"]
    text = "\n".join(lines)
    per_frame = max(1, len(text) // (count - 4))
    out = []
    for t in range(count):
        im = Image.new("RGB", (width, height), (24, 26, 33))
        d = ImageDraw.Draw(im)
        d.rectangle([0, 0, width - 1, 13], fill=(58, 62, 74))
        d.text((6, 2), "terminal", font=font, fill=(200, 200, 205))
        shown = text[:min(len(text), t * per_frame)]
        y = 20
        rows = shown.split("\n")
        for i, row in enumerate(rows):
            colour = (120, 220, 130) if row.startswith("$") else (215, 215, 220)
            d.text((6, y), row, font=font, fill=colour)
            if i == len(rows) - 1 and t % 2 == 0:
                x = 6 + int(d.textlength(row, font=font))
                d.rectangle([x + 1, y, x + 6, y + 10], fill=(230, 230, 230))
            y += 13
        out.append(np.asarray(im))
    return out


def _cartoon_frames(width, height, count):
    """A flat-colour cartoon: a ball with an outline bouncing over a sky, hills and
    a sun, and a cloud drifting (flat areas, hard edges, a few dozen colours)."""
    from PIL import ImageDraw
    out = []
    for t in range(count):
        im = Image.new("RGB", (width, height), (135, 200, 250))
        d = ImageDraw.Draw(im)
        d.ellipse([width - 70, 12, width - 22, 60], fill=(255, 214, 60), outline=(230, 150, 30), width=3)
        cx = int(-60 + (width + 120) * t / count)
        for dx, dy, r in ((0, 0, 18), (20, -8, 22), (44, 0, 18)):
            d.ellipse([cx + dx - r, 50 + dy - r, cx + dx + r, 50 + dy + r], fill=(250, 250, 252))
        d.ellipse([-80, height - 90, width // 2 + 60, height + 80], fill=(92, 178, 72), outline=(40, 110, 40), width=3)
        d.ellipse([width // 3, height - 70, width + 90, height + 90], fill=(70, 150, 60), outline=(40, 110, 40), width=3)
        d.rectangle([0, height - 24, width, height], fill=(150, 110, 70))
        bx = int(40 + (width - 80) * (0.5 - 0.5 * np.cos(2 * np.pi * t / count)))
        by = int(height - 60 - 90 * abs(np.sin(2 * np.pi * t / count)))
        d.ellipse([bx - 22, by - 22, bx + 22, by + 22], fill=(230, 60, 70), outline=(40, 20, 30), width=3)
        d.ellipse([bx - 10, by - 14, bx - 2, by - 6], fill=(255, 255, 255))
        out.append(np.asarray(im))
    return out


def _photo_frames(width, height, count):
    """A photographic clip: a still landscape (a fixed camera) with a ball moving
    across it, quantized with dither per frame as video-to-GIF tools do."""
    return natural_frames(43, width, height, count, pan=0)


def _sticker_frames(width, height, count):
    """A sticker: a textured face on a transparent field whose eyes blink and whose
    mouth opens and closes, the outline never moving."""
    tex = natural_frames(44, width, height, 1, pan=0, ball=False)[0].astype(np.float32)
    yy, xx = np.mgrid[0:height, 0:width].astype(np.float32)
    cx, cy, r = width / 2.0, height / 2.0, min(width, height) * 0.42
    face = ((xx - cx) / r) ** 2 + ((yy - cy) / r) ** 2 < 1.0
    out = []
    for t in range(count):
        rgb = np.clip(tex * 0.4 + np.array([250, 200, 60], np.float32) * 0.6, 0, 255)
        open_mouth = 0.2 + 0.8 * abs(np.sin(np.pi * t / 6.0))
        mouth = (((xx - cx) / (r * 0.45)) ** 2 + ((yy - (cy + r * 0.4)) / (r * 0.18 * open_mouth)) ** 2) < 1.0
        rgb[mouth & face] = (120, 30, 40)
        lid = 1.0 if t % 8 else 0.15
        for ex in (cx - r * 0.35, cx + r * 0.35):
            eye = (((xx - ex) / (r * 0.12)) ** 2 + ((yy - (cy - r * 0.25)) / (r * 0.16 * lid)) ** 2) < 1.0
            rgb[eye & face] = (30, 30, 40)
        alpha = np.where(face, 255, 0).astype(np.uint8)
        out.append(np.dstack([rgb.astype(np.uint8), alpha]))
    return out


def _optimized(draw, transparent, optimizer):
    """A maker: the frames drawn whole, saved by Pillow, then frame-optimized."""
    def make(path, tmpdir):
        frames = draw()
        full = os.path.join(tmpdir, os.path.basename(path) + ".full.gif")
        if transparent:
            save_transparent(full, frames)
        else:
            save_opaque(full, frames)
        if optimizer == "gifsicle":
            subprocess.run(["gifsicle", "-O3", full, "-o", path], check=True)
        else:
            subprocess.run(["convert-im6.q16", full, "-layers", "optimize", path], check=True)
    return make


# name -> (what it shows, drawing); each gets two inputs, "<name>-gs" and "<name>-im".
OPTIMIZED = {
    "text": (False, lambda: _text_frames(400, 160, 30)),
    "cartoon": (False, lambda: _cartoon_frames(320, 240, 30)),
    "photo": (False, lambda: _photo_frames(320, 240, 24)),
    "sticker": (True, lambda: _sticker_frames(240, 240, 24)),
}

def save_still_jpeg(path, rgb):
    """A photograph as a camera or editor stores it: JPEG at quality 92 with colour at
    full resolution (4:4:4), baseline."""
    Image.fromarray(rgb, "RGB").save(path, "JPEG", quality=92, subsampling=0)


INPUTS = {
    "natural480": lambda p, d: save_opaque(p, natural_frames(1, 480, 270, 40)),
    "natural1080": lambda p, d: save_opaque(p, natural_frames(2, 1920, 1080, 12, pan=12)),
    "frameopt400": _frame_optimized,
    "sprite320": lambda p, d: save_transparent(p, sprite_frames(3, 320, 180, 20)),
    "ring120": lambda p, d: save_transparent(p, ring_frames(120, 10)),
    "clip90x70": lambda p, d: save_opaque(p, natural_frames(5, 90, 70, 7, pan=2)),
    "join160": lambda p, d: save_opaque(p, natural_frames(6, 160, 120, 8)),
    "join120": lambda p, d: save_opaque(p, natural_frames(7, 120, 120, 4)),
    "join100": lambda p, d: save_opaque(p, natural_frames(8, 100, 120, 2)),
    "still1024": lambda p, d: save_still_jpeg(p, natural_frames(9, 1024, 768, 1)[0]),
    "strip1000": lambda p, d: save_opaque(p, natural_frames(9, 1000, 175, 259, pan=2)),
}
# Inputs that are not GIFs, by their file extension.
EXTENSIONS = {"still1024": ".jpg"}
for _name, (_clear, _draw) in OPTIMIZED.items():
    INPUTS["%s-gs" % _name] = _optimized(_draw, _clear, "gifsicle")
    INPUTS["%s-im" % _name] = _optimized(_draw, _clear, "imagemagick")

# Bumped whenever a maker changes, so stale inputs are made again.
VERSION = "3"


def make_all(indir, needed):
    """Writes every needed input that is missing (or from an older VERSION)."""
    os.makedirs(indir, exist_ok=True)
    stamp = os.path.join(indir, "VERSION")
    fresh = os.path.exists(stamp) and open(stamp).read().strip() == VERSION
    paths = {}
    for name in needed:
        path = os.path.join(indir, name + EXTENSIONS.get(name, ".gif"))
        if not fresh or not os.path.exists(path):
            INPUTS[name](path, indir)
        paths[name] = path
    with open(stamp, "w") as f:
        f.write(VERSION + "\n")
    return paths
