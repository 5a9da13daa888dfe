"""Output quality for bench/compare: PSNR of decoded output frames against a
floating-point reference made from the true (decoded, composited) input frames.

Transparency: both the reference and the output are laid over the same grey before
they are compared, so a pixel that should be transparent and comes out opaque (or the
reverse) counts as an error of its colour against grey.
"""
import math
import os

import numpy as np
from PIL import Image

GREY = np.array([128.0, 128.0, 128.0], np.float32)


def decode(path):
    """All frames of a GIF as Pillow shows them (disposal and transparency applied),
    each an HxWx4 float32 array in 0..255, and the frame delays in ms."""
    frames, delays = [], []
    with Image.open(path) as im:
        n = getattr(im, "n_frames", 1)
        for i in range(n):
            im.seek(i)
            frames.append(np.asarray(im.convert("RGBA"), dtype=np.float32))
            delays.append(im.info.get("duration", 0))
    return frames, delays


def over_grey(rgba):
    a = rgba[..., 3:4] / 255.0
    return rgba[..., :3] * a + GREY * (1.0 - a)


def box_resample(a, axis, n_out):
    """Squeezes (or stretches) axis `axis` of `a` onto n_out pixels by exact box
    averaging: each destination pixel is the mean of the source span it covers, with
    partly covered pixels counted by their share. Works on the running sum, whose
    value at a fractional position is linear between whole pixels."""
    n_in = a.shape[axis]
    a = np.moveaxis(a.astype(np.float64), axis, 0)
    run = np.concatenate([np.zeros((1,) + a.shape[1:]), np.cumsum(a, axis=0)], axis=0)
    edges = np.arange(n_out + 1, dtype=np.float64) * (n_in / n_out)
    idx = np.minimum(np.floor(edges).astype(np.int64), n_in - 1)
    frac = (edges - idx).reshape((-1,) + (1,) * (a.ndim - 1))
    at = run[idx] + frac * (run[idx + 1] - run[idx])
    out = (at[1:] - at[:-1]) / (n_in / n_out)
    return np.moveaxis(out, 0, axis).astype(np.float32)


def ref_cut(frames, square):
    """Each input frame over grey, whole or (with `square`) its centred square of side
    min(W, H) (left-over column right, row down)."""
    h, w = frames[0].shape[:2]
    x0, y0, cw, ch = 0, 0, w, h
    if square:
        s = min(w, h)
        x0, y0, cw, ch = (w - s) // 2, (h - s) // 2, s, s
    return [over_grey(f)[y0:y0 + ch, x0:x0 + cw] for f in frames]


class Pair:
    """Two references for one output: each filter favours its own kind of resampler
    (box averaging the area-exact ones, Lanczos the sharp ones), so a scaled output is
    measured against both and the mean of the two PSNRs is what counts."""
    def __init__(self, box, lanczos):
        self.sets = (box, lanczos)

    def __len__(self):
        return len(self.sets[0])

    def __getitem__(self, i):
        return self.sets[0][i]


def lanczos_resample(rgb, width, height):
    """An HxWx3 float picture to width x height with Pillow's Lanczos (three lobes,
    widened by the scale factor when shrinking), each channel in floating point."""
    chans = [np.asarray(Image.fromarray(np.ascontiguousarray(rgb[..., c]), "F").resize((width, height),
                                                                                   Image.LANCZOS))
             for c in range(3)]
    return np.clip(np.stack(chans, axis=-1), 0.0, 255.0).astype(np.float32)


def ref_scale(frames, width, height, square):
    """Each input frame (over grey, cut as ref_cut cuts it) resampled to width x height,
    by exact box averaging and by Lanczos (a Pair)."""
    box, lanczos = [], []
    for rgb in ref_cut(frames, square):
        box.append(box_resample(box_resample(rgb, 0, height), 1, width))
        lanczos.append(lanczos_resample(rgb, width, height))
    return Pair(box, lanczos)


def db(se, count):
    return 99.0 if se == 0 else 10.0 * math.log10(255.0 * 255.0 * count / se)


def ref_overlay(first, second):
    """lcm(N1, N2) frames of the second input's size: frame i of the second input with
    the first input's frame i mod N1 laid over it, centred (halves rounded down)."""
    n1, n2 = len(first), len(second)
    total = n1 * n2 // math.gcd(n1, n2)
    h1, w1 = first[0].shape[:2]
    h2, w2 = second[0].shape[:2]
    x, y = (w1 - w2) // 2, (h1 - h2) // 2
    out = []
    for i in range(total):
        base = over_grey(second[i % n2])
        top = first[i % n1][y:y + h2, x:x + w2]
        a = top[..., 3:4] / 255.0
        out.append(top[..., :3] * a + base * (1.0 - a))
    return out


def ref_join(inputs, starts=None):
    """The inputs side by side; output frame i shows frame (start + i) mod n of each."""
    counts = [len(f) for f in inputs]
    total = 1
    for n in counts:
        total = total * n // math.gcd(total, n)
    starts = starts or [0] * len(inputs)
    return [np.concatenate([over_grey(f[(s + i) % len(f)]) for f, s in zip(inputs, starts)], axis=1)
            for i in range(total)]


def squared_error(out_path, reference, delays_out=None):
    """(sum of squared errors over all frames and channels, samples counted, note);
    against a Pair, the sum is a list of one sum per reference. The sum is None when
    the output cannot be compared: unreadable, wrong frame count or wrong size. The
    output's delays go into delays_out when it is given."""
    if isinstance(reference, Pair):
        sums = []
        for i, frames in enumerate(reference.sets):
            se, count, note = squared_error(out_path, frames, delays_out if i == 0 else None)
            if se is None:
                return None, 0, note
            sums.append(se)
        return sums, count, note
    try:
        frames, delays = decode(out_path)
    except Exception as exc:          # a peer's broken output is a result, not a crash
        return None, 0, "undecodable: %s" % exc
    if len(frames) != len(reference):
        return None, 0, "%d frames, expected %d" % (len(frames), len(reference))
    if frames[0].shape[:2] != reference[0].shape[:2]:
        return None, 0, "size %dx%d, expected %dx%d" % (frames[0].shape[1], frames[0].shape[0],
                                                        reference[0].shape[1], reference[0].shape[0])
    se, count = 0.0, 0
    for f, r in zip(frames, reference):
        if f.shape[:2] != r.shape[:2]:
            return None, 0, "frame sizes differ"
        d = over_grey(f) - r
        se += float(np.sum(d.astype(np.float64) ** 2))
        count += d.size
    if delays_out is not None:
        delays_out.extend(delays)
    return se, count, ""


def psnr(out_path, reference, delay_ms=None):
    """(PSNR in dB over all frames and channels, note; against a Pair, the mean of the
    PSNRs against each reference). None when the output cannot be
    compared: unreadable, wrong frame count or wrong size. The note also tells when a
    frame's delay is not delay_ms."""
    delays = []
    se, count, note = squared_error(out_path, reference, delays)
    if se is None:
        return None, note
    if delay_ms is not None and any(d != delay_ms for d in delays):
        note = "delays %s ms, expected %d" % (sorted(set(delays)), delay_ms)
    if isinstance(se, list):
        return sum(db(e, count) for e in se) / len(se), note
    return db(se, count), note


def psnr_pngs(folder, gif_path):
    """PSNR of the PNG pictures in the folder (in name order) against the frames
    of the GIF, both laid over grey (99 when every pixel is equal). One frame at
    a time: a long animation in floating point would not fit."""
    names = sorted(n for n in os.listdir(folder) if n.endswith(".png"))
    se, count = 0.0, 0
    with Image.open(gif_path) as gif:
        n = getattr(gif, "n_frames", 1)
        if len(names) != n:
            return None, "%d pictures, expected %d" % (len(names), n)
        for i, name in enumerate(names):
            gif.seek(i)
            r = np.asarray(gif.convert("RGBA"), dtype=np.float32)
            with Image.open(os.path.join(folder, name)) as im:
                f = np.asarray(im.convert("RGBA"), dtype=np.float32)
            if f.shape != r.shape:
                return None, "picture sizes differ"
            d = over_grey(f) - over_grey(r)
            se += float(np.sum(d.astype(np.float64) ** 2))
            count += d.size
    mse = se / count
    return (99.0 if mse == 0 else 10.0 * math.log10(255.0 * 255.0 / mse)), ""
