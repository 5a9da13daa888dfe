"""The trade of size for quality, utilgif against gifsicle (bench/compare --frontier).

For each input and each gifsicle setting S (the scale as bench/compare's gifsicle
peer does it, plus S), the utilgif setting (--colors, --lossy, --dither) whose output
is no larger than S's with the highest PSNR; a setting S is met when that PSNR is no
lower than S's. The folder of real GIFs counts summed: its bytes added up, its PSNR
pooled over every frame of every file. PSNR is the mean of the PSNRs against a
box-filtered and a Lanczos-filtered scale of the decoded input frames (quality.py).

Byte budgets: every file of the folder as a 128x128 --square, utilgif --max-bytes
against gifsicle's smallest setting that fits the same budget.
"""
import math
import os
import shutil
import subprocess
import sys
import time
from concurrent.futures import ThreadPoolExecutor

import quality

GIFSICLE_SETTINGS = [
    ("default", []),
    ("-O3", ["-O3"]),
    ("-O3 --lossy=30", ["-O3", "--lossy=30"]),
    ("-O3 --lossy=80", ["-O3", "--lossy=80"]),
    ("-O3 --lossy=200", ["-O3", "--lossy=200"]),
    ("-O3 --colors 64", ["-O3", "--colors", "64"]),
    ("-O3 --colors 32 --lossy=80", ["-O3", "--colors", "32", "--lossy=80"]),
]

# The utilgif settings tried: every colour count with every lossy level, with
# diffusion and without dithering; fewer for a folder (each setting runs on
# every file).
COLOURS = [256, 192, 128, 96, 64, 48, 32, 24, 16, 12, 8, 6, 4]
LOSSY = [0, 20, 40, 80, 140, 200]
FOLDER_COLOURS = [256, 128, 64, 32, 16]
FOLDER_LOSSY = [0, 40, 110, 200]


def utilgif_settings(folder=False):
    out = []
    for dither in ("diffusion", "none"):
        for c in FOLDER_COLOURS if folder else COLOURS:
            for l in FOLDER_LOSSY if folder else LOSSY:
                args = []
                if c != 256:
                    args += ["--colors", str(c)]
                if l:
                    args += ["--lossy=%d" % l]
                if dither != "diffusion":
                    args += ["--dither", dither]
                out.append((" ".join(args) or "plain", args))
    return out


class Task:
    """One scale: input path, output size, square cut, output name."""
    def __init__(self, path, w, h, square, name, size=None):
        self.path, self.w, self.h, self.square, self.name = path, w, h, square, name
        self.size = size or "%dx%d" % (w, h)  # as utilgif is asked (50%: rounded halves)
        self._ref = None

    def ref(self):
        if self._ref is None:
            self._ref = quality.ref_scale(quality.decode(self.path)[0], self.w, self.h, self.square)
        return self._ref

    def gifsicle(self, extra, out):
        argv = ["gifsicle"]
        if self.square:
            (w, h), _ = quality_size(self.path)
            s = min(w, h)
            argv += ["--crop", "%d,%d+%dx%d" % ((w - s) // 2, (h - s) // 2, s, s)]
        return argv + ["--resize", "%dx%d" % (self.w, self.h)] + extra + [self.path, "-o", out]

    def utilgif(self, tool, extra, out):
        argv = [tool, "scale", self.path, "-o", out, "--size", self.size, "-q"]
        return argv + (["--square"] if self.square else []) + extra


def quality_size(path):
    from PIL import Image
    with Image.open(path) as im:
        return im.size, getattr(im, "n_frames", 1)


def run(argv):
    t0 = time.perf_counter()
    p = subprocess.run(argv, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    return time.perf_counter() - t0, p.returncode, p.stderr.decode(errors="replace")


def measure_each(tasks, make, outdir, pool):
    """Runs make(task, out) for every task: per task (bytes, squared errors, samples,
    seconds), or None where it failed or its output cannot be compared."""
    os.makedirs(outdir, exist_ok=True)

    def one(task):
        out = os.path.join(outdir, task.name)
        secs, rc, err = run(make(task, out))
        if rc != 0 or not os.path.exists(out):
            return None
        se, count, _ = quality.squared_error(out, task.ref())
        if se is None:
            return None
        return os.path.getsize(out), se, count, secs
    return list(pool.map(one, tasks))


def summed(results, keep):
    """(bytes, PSNR, seconds) over the tasks kept: bytes and seconds added up, PSNR
    pooled over every frame (the mean of the two references' pooled PSNRs)."""
    rs = [r for r, k in zip(results, keep) if k]
    count = sum(r[2] for r in rs)
    se = [sum(r[1][i] for r in rs) for i in range(2)]
    return sum(r[0] for r in rs), sum(quality.db(e, count) for e in se) / 2, sum(r[3] for r in rs)


def frontier(tool, inputs, workdir, pool, log=sys.stderr):
    """{input name: ([(setting, bytes, psnr, secs)] gifsicle, [...] utilgif, files counted)}.
    Of a folder, only the files that every setting of both tools made comparably
    count (gifsicle -O3 drops frames that repeat the one before: those files go)."""
    table = {}
    for label, tasks in inputs:
        gs = [(name, measure_each(tasks, lambda t, o: t.gifsicle(extra, o), os.path.join(workdir, "g"), pool))
              for name, extra in GIFSICLE_SETTINGS]
        ug = [(name, measure_each(tasks, lambda t, o: t.utilgif(tool, extra, o), os.path.join(workdir, "u"), pool))
              for name, extra in utilgif_settings(folder=len(tasks) > 1)]
        keep = [all(r[i] is not None for _, r in gs + ug) for i in range(len(tasks))]
        if any(keep):
            table[label] = ([(n,) + summed(r, keep) for n, r in gs], [(n,) + summed(r, keep) for n, r in ug],
                            sum(keep))
        print("frontier: %s done (%d of %d files compared)" % (label, sum(keep), len(tasks)), file=log)
    return table


def best_within(ours, size):
    """Our setting of the highest PSNR among those no larger than size."""
    fit = [u for u in ours if u[1] <= size]
    return max(fit, key=lambda u: (u[2], -u[1])) if fit else None


def report(table):
    lines = ["| input | gifsicle setting | bytes | PSNR dB | s | utilgif setting | bytes | PSNR dB | s | met |",
             "|---|---|---:|---:|---:|---|---:|---:|---:|---|"]
    met = total = 0
    for label, (gs, ug, files) in table.items():
        if files > 1:
            label = "%s, %d files" % (label, files)
        for name, size, psnr, secs in gs:
            b = best_within(ug, size)
            ok = b is not None and b[2] >= psnr
            met += ok
            total += 1
            ours = ("%s | %d | %.2f | %.3f" % b) if b else "none fits | | |"
            lines.append("| %s | %s | %d | %.2f | %.3f | %s | %s |" % (label, name, size, psnr, secs, ours,
                                                                       "yes" if ok else "**no**"))
    lines.append("")
    lines.append("settings met: %d of %d" % (met, total))
    return "\n".join(lines)


def plot(table, labels, path):
    try:
        import matplotlib
        matplotlib.use("Agg")
        import matplotlib.pyplot as plt
    except ImportError:
        return False
    fig, axes = plt.subplots(1, len(labels), figsize=(6 * len(labels), 4.5))
    if len(labels) == 1:
        axes = [axes]
    for ax, label in zip(axes, labels):
        gs, ug, _ = table[label]
        for marker, dither in (("o", False), ("^", True)):
            pts = [u for u in ug if ("--dither none" in u[0]) == dither]
            ax.scatter([u[1] for u in pts], [u[2] for u in pts], s=12, marker=marker, alpha=0.5,
                       label="utilgif" + (" --dither none" if dither else ""))
        # Our frontier: the best PSNR at each size or below.
        front, best = [], -1.0
        for u in sorted(ug, key=lambda u: u[1]):
            if u[2] > best:
                best = u[2]
                front.append(u)
        ax.plot([u[1] for u in front], [u[2] for u in front], "-", lw=1, color="C0")
        ax.scatter([g[1] for g in gs], [g[2] for g in gs], s=30, marker="x", color="C3", label="gifsicle")
        for g in gs:
            ax.annotate(g[0], (g[1], g[2]), fontsize=6, color="C3")
        ax.set_xscale("log")
        ax.set_xlabel("bytes")
        ax.set_ylabel("PSNR dB (mean of box and Lanczos references)")
        ax.set_title(label)
        ax.legend(fontsize=7)
    fig.tight_layout()
    fig.savefig(path, dpi=110)
    return True


def budgets(tool, folder_tasks, workdir, pool, limits=(256 * 1024, 128 * 1024)):
    """For each budget: files where gifsicle's smallest setting fits, how many of
    them utilgif --max-bytes fits at no lower PSNR; and the failures listed."""
    rows = []
    for limit in limits:
        met = asked = 0
        misses = []

        def one(task):
            sizes = []
            for name, extra in GIFSICLE_SETTINGS:
                out = os.path.join(workdir, "b", "g-%s-%s" % (name.replace(" ", ""), task.name))
                os.makedirs(os.path.dirname(out), exist_ok=True)
                _, rc, _ = run(task.gifsicle(extra, out))
                if rc == 0 and os.path.exists(out):
                    sizes.append((os.path.getsize(out), name, out))
            fits = [s for s in sizes if s[0] <= limit]
            if not fits:
                return None
            size, name, out = min(fits)
            g_db, _ = quality.psnr(out, task.ref())
            if g_db is None:  # gifsicle's output cannot be compared (its size or frames differ)
                return None
            ours = os.path.join(workdir, "b", "u-%d-%s" % (limit, task.name))
            _, rc, err = run(task.utilgif(tool, ["--max-bytes", str(limit)], ours))
            if rc != 0:
                return (False, task.name, name, g_db, None, err.strip()[-120:])
            u_db, note = quality.psnr(ours, task.ref())
            return (u_db is not None and os.path.getsize(ours) <= limit and u_db >= g_db, task.name, name, g_db, u_db,
                    note)
        for r in pool.map(one, folder_tasks):
            if r is None:
                continue
            asked += 1
            met += r[0]
            if not r[0]:
                misses.append(r)
        rows.append((limit, asked, met, misses))
    return rows


def batch_times(tool, folder, workdir, runs=3):
    """Wall seconds of the folder as 128x128 squares in one call, plain and with
    --max-bytes 128K (minimum of the runs)."""
    files = sorted(os.path.join(folder, n) for n in os.listdir(folder) if n.endswith(".gif"))
    out = {}
    for label, extra in (("plain", []), ("128K", ["--max-bytes", "128K"])):
        best = None
        for _ in range(runs):
            d = os.path.join(workdir, "batch-" + label) + "/"
            shutil.rmtree(d, ignore_errors=True)
            secs, rc, _ = run([tool, "scale"] + files + ["-o", d, "--size", "128x128", "--square", "-q"] + extra)
            best = secs if best is None else min(best, secs)
        out[label] = best
    return out
