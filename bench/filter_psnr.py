#!/usr/bin/python3
"""PSNR of utilgif scale's filters (--filter area, nearest, catrom, lanczos3) on
bench/compare's scale inputs, shrinking as compare's jobs do and enlarging twice.

Each output is compared, with bench/compare's quality code, against two
floating-point references made from the decoded input frames (laid over grey):
exact box averaging, and Pillow's Lanczos-3 resampling; the table gives their
mean and both. A box reference favours the area filter and a Lanczos one the
kernels; their mean judges neither by its own rule.

Usage: bench/filter_psnr.py TOOL [--inputs DIR] [--jobs a,b,...]
"""
import argparse
import os
import subprocess
import sys
import tempfile

import numpy as np
from PIL import Image

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "compare_lib"))
import inputs  # noqa: E402
import quality  # noqa: E402

FILTERS = ["area", "nearest", "catrom", "lanczos3"]
# (job, input, width, height, square): compare's scale jobs, and two enlargements.
JOBS = [
    ("scale480", "natural480", 128, 72, False),
    ("square480", "natural480", 96, 96, True),
    ("scale1080", "natural1080", 480, 270, False),
    ("scaleopt", "frameopt400", 200, 150, False),
    ("scaletrans", "sprite320", 128, 72, False),
    ("text-gs", "text-gs", 200, 80, False),
    ("photo-gs", "photo-gs", 160, 120, False),
    ("still", "still1024", 256, 192, False),
    ("up2-sticker", "sticker-gs", 480, 480, False),
    ("up2-clip", "clip90x70", 180, 140, False),
]


def lanczos_reference(frames, width, height, square):
    """Each frame over grey, cut as quality.ref_scale cuts it, resampled by Pillow's
    Lanczos-3 one channel at a time in floating point."""
    out = []
    for rgb in quality.ref_cut(frames, square):
        channels = [np.asarray(Image.fromarray(np.ascontiguousarray(rgb[..., c]), mode="F")
                               .resize((width, height), Image.LANCZOS), dtype=np.float32) for c in range(3)]
        out.append(np.stack(channels, -1))
    return out


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("tool")
    ap.add_argument("--inputs", default=None, help="folder of bench/compare's inputs (made when missing)")
    ap.add_argument("--jobs", default=None)
    opt = ap.parse_args()
    jobs = [j for j in JOBS if not opt.jobs or j[0] in opt.jobs.split(",")]
    indir = opt.inputs or os.path.join(tempfile.gettempdir(), "utilgif-filter-inputs")
    paths = inputs.make_all(indir, sorted({j[1] for j in jobs}))
    print("| job | size | " + " | ".join("%s dB (box / Lanczos)" % f for f in FILTERS) + " |")
    print("|---|---|" + "---:|" * len(FILTERS))
    with tempfile.TemporaryDirectory() as tmp:
        for key, name, width, height, square in jobs:
            source = paths[name]
            frames = quality.decode(source)[0] if not source.endswith(".jpg") else \
                [np.asarray(Image.open(source).convert("RGBA"), dtype=np.float32)]
            refs = [quality.ref_scale(frames, width, height, square),
                    lanczos_reference(frames, width, height, square)]
            cells = []
            for f in FILTERS:
                out = os.path.join(tmp, "%s-%s%s" % (key, f, os.path.splitext(source)[1]))
                argv = [opt.tool, "scale", source, "-o", out, "--size", "%dx%d" % (width, height),
                        "--filter", f, "-q"] + (["--square"] if square else [])
                subprocess.run(argv, check=True)
                if out.endswith(".jpg"):  # a still: its one picture against the references
                    got = np.asarray(Image.open(out).convert("RGB"), dtype=np.float32)
                    values = []
                    for r in refs:
                        mse = float(np.mean((got - r[0]) ** 2))
                        values.append(99.0 if mse == 0 else 10 * np.log10(255.0 ** 2 / mse))
                else:
                    values = [quality.psnr(out, r)[0] for r in refs]
                if any(v is None for v in values):
                    cells.append("-")
                else:
                    cells.append("%.2f (%.2f / %.2f)" % (sum(values) / 2, values[0], values[1]))
            print("| %s | %s %dx%d | %s |" % (key, name, width, height, " | ".join(cells)), flush=True)


if __name__ == "__main__":
    main()
