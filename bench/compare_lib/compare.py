"""bench/compare: the same jobs run by utilgif and by the tools people use instead,
side by side: wall time (min and median of several runs), CPU time, peak memory,
output bytes and PSNR against a floating-point reference from the true input frames.

Run through bench/compare, which installs the peers and builds utilgif first.
"""
import argparse
import math
import os
import platform
import shutil
import statistics
import subprocess
import sys
import time

import inputs
import quality

HERE = os.path.dirname(os.path.abspath(__file__))
PILLOW_PEER = os.path.join(HERE, "pillow_peer.py")
IM = "convert-im6.q16"
DELAY = inputs.DELAY_CS


class Job:
    def __init__(self, key, title, kind, ins, **args):
        self.key, self.title, self.kind, self.ins, self.args = key, title, kind, ins, args


JOBS = [
    Job("scale480", "scale 40 x 480x270 to 128x72", "scale", ["natural480"], w=128, h=72, square=False),
    Job("square480", "the same to a 96x96 centred square", "scale", ["natural480"], w=96, h=96, square=True),
    Job("scale1080", "scale 12 x 1920x1080 to 480x270", "scale", ["natural1080"], w=480, h=270, square=False),
    Job("scaleopt", "scale a frame-optimized 30 x 400x300 to 200x150", "scale", ["frameopt400"],
        w=200, h=150, square=False, optimized=True),
    Job("scaletrans", "scale a transparent 20 x 320x180 to 128x72", "scale", ["sprite320"],
        w=128, h=72, square=False),
    Job("overlay", "overlay ring 120x120 (10) on 90x70 (7): 70 frames", "overlay",
        ["ring120", "clip90x70"]),
    Job("join", "join 8/4/2 frames of height 120 to 380x120", "join", ["join160", "join120", "join100"]),
    # A still stays in its own type: a JPEG out, judged against ImageMagick at quality 90.
    Job("still", "scale a 1024x768 JPEG (4:4:4, quality 92) to 256x192", "still", ["still1024"],
        w=256, h=192, square=False),
]
# Every frame of an animation as a PNG picture.
JOBS.append(Job("frames", "a PNG per frame of 259 x 1000x175", "frames", ["strip1000"]))
# The frame-optimized animations, each to half its size.
_OPT_SIZES = {"text": (400, 160, 30), "cartoon": (320, 240, 30), "photo": (320, 240, 24), "sticker": (240, 240, 24)}
_OPTIMIZERS = {"gs": "gifsicle -O3", "im": "ImageMagick -layers optimize"}
for _name, (_w, _h, _n) in _OPT_SIZES.items():
    for _by, _how in _OPTIMIZERS.items():
        JOBS.append(Job("%s-%s" % (_name, _by), "scale a %s %d x %dx%d (%s) to %dx%d" % (
            _name, _n, _w, _h, _how, _w // 2, _h // 2), "scale", ["%s-%s" % (_name, _by)],
            w=_w // 2, h=_h // 2, square=False, optimized=True))
# A folder of real GIFs (--realgifs): each file to half size and to a 64x64
# square, one call each, summed; and the folder to half size in one batch call
# (gifsicle: one process a file, as many at once as CPUs are used).
JOBS.append(Job("emoji", "real GIFs (%s), each to half size and to a 64x64 square", "emoji", []))
JOBS.append(Job("batch", "real GIFs (%s) to half size in one batch", "batch", []))
FOLDER_KINDS = ("emoji", "batch")
SQUARE_SIDE = 64


def gif_size(path):
    from PIL import Image
    with Image.open(path) as im:
        return im.size, getattr(im, "n_frames", 1)


def _half(n):
    """Half a side, rounded to the nearest pixel (halves up), at least 1."""
    return max(1, (n + 1) // 2)


def half_rounds(tool, sample, tmp):
    """Whether the tool's --size 50% comes out on a picture of odd sides."""
    out = os.path.join(tmp, "half-probe.gif")
    p = subprocess.run([tool, "scale", sample, "-o", out, "--size", "50%", "-q"],
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return p.returncode == 0


def folder_tasks(job, folder, rounds):
    """The (output name, input, width, height, square) of a folder job, over the
    GIFs of `folder` in name order. Half size of an odd side is rounded; where the
    tool does not round (`rounds` false), only the pictures whose half comes out
    exactly (even sides, or a square) are taken."""
    tasks = []
    for name in sorted(n for n in os.listdir(folder) if n.lower().endswith(".gif")):
        path = os.path.join(folder, name)
        (w, h), _ = gif_size(path)
        hw, hh = _half(w), _half(h)
        if rounds or (w % 2 == 0 and h % 2 == 0) or w == h:
            tasks.append(("half-" + name if job.kind == "emoji" else name, path, hw, hh, False))
        if job.kind == "emoji":
            tasks.append(("square-" + name, path, SQUARE_SIDE, SQUARE_SIDE, True))
    return tasks


def _script(path, lines):
    with open(path, "w") as f:
        f.write("set -e\n" + "\n".join(lines) + "\n")
    return ["sh", path]


# --- the commands ----------------------------------------------------------------
# Each maker takes (job, input paths, output path, scratch dir) and returns the argv
# of one process (a shell for the peers that need two steps), or None to skip.

def cmd_utilgif(tool):
    def make(job, ins, out, tmp):
        if job.kind == "emoji":
            lines = []
            for name, path, w, h, square in job.args["tasks"]:
                size = "%dx%d" % (w, h) if square or not job.args["rounds"] else "50%"
                lines.append(" ".join(_q(a) for a in [tool, "scale", path, "-o", os.path.join(out, name),
                                                      "--size", size] + (["--square"] if square else [])))
            return _script(os.path.join(tmp, "utilgif-emoji.sh"), lines)
        if job.kind == "batch":
            tasks = job.args["tasks"]
            size = "50%" if job.args["rounds"] else None
            if size is None:  # every picture taken halves exactly
                sizes = {(w, h) for _, _, w, h, _ in tasks}
                lines = []
                for w, h in sorted(sizes):
                    paths = [p for _, p, tw, th, _ in tasks if (tw, th) == (w, h)]
                    lines.append(" ".join(_q(a) for a in [tool, "scale"] + paths +
                                          ["-o", out + "/", "--size", "%dx%d" % (w, h)]))
                if len(lines) > 1:
                    return _script(os.path.join(tmp, "utilgif-batch.sh"), lines)
                return ["sh", "-c", lines[0]]
            return [tool, "scale"] + [p for _, p, _, _, _ in tasks] + ["-o", out + "/", "--size", size]
        if job.kind in ("scale", "still"):
            argv = [tool, "scale", ins[0], "-o", out, "--size", "%dx%d" % (job.args["w"], job.args["h"])]
            return argv + (["--square"] if job.args["square"] else [])
        if job.kind == "overlay":
            return [tool, "overlap", ins[0], ins[1], "-o", out, "--delay", str(DELAY)]
        if job.kind == "frames":
            return [tool, "frames", ins[0], "-o", out]
        return [tool, "merge"] + ins + ["-o", out, "--delay", str(DELAY)]
    return make


def _square_box(path):
    (w, h), _ = gif_size(path)
    s = min(w, h)
    return (w - s) // 2, (h - s) // 2, s


def cmd_gifsicle(method):
    """gifsicle --resize (its crop first for the square). Overlay and join: gifsicle
    lays the pieces as sub-frames with delay 0 and no disposal, then unoptimizes and
    keeps every finished frame (-U with a frame selection), then -O3."""
    extra = ["--resize-method", method, "--resize-colors", "256"] if method else []

    def make(job, ins, out, tmp):
        if job.kind == "still":
            return None
        if job.kind in FOLDER_KINDS:
            if method:
                return None
            lines = []
            for name, path, w, h, square in job.args["tasks"]:
                argv = ["gifsicle"]
                if square:
                    x, y, s = _square_box(path)
                    argv += ["--crop", "%d,%d+%dx%d" % (x, y, s, s)]
                argv += ["--resize", "%dx%d" % (w, h)]
                if job.kind == "emoji":
                    lines.append(" ".join(_q(a) for a in argv + [path, "-o", os.path.join(out, name)]))
                else:  # one process a file, xargs keeping as many going as CPUs are used
                    lines.append(" ".join(_q(a) for a in argv[1:] + [path, "-o", os.path.join(out, name)]))
            if job.kind == "emoji":
                return _script(os.path.join(tmp, "gifsicle-emoji.sh"), lines)
            listing = os.path.join(tmp, "gifsicle-batch.txt")
            with open(listing, "w") as f:
                f.write("\n".join(lines) + "\n")
            # Each line the arguments of one gifsicle call (quoted as xargs reads them).
            return ["sh", "-c", "exec xargs -P %d -L 1 gifsicle < %s" % (job.args["cpus"], _q(listing))]
        if job.kind == "scale":
            argv = ["gifsicle"]
            if job.args["square"]:
                x, y, s = _square_box(ins[0])
                argv += ["--crop", "%d,%d+%dx%d" % (x, y, s, s)]
            return argv + extra + ["--resize", "%dx%d" % (job.args["w"], job.args["h"]), ins[0], "-o", out]
        if method or job.kind == "frames":
            return None
        if job.kind == "overlay":
            (w1, h1), n1 = gif_size(ins[0])
            (w2, h2), n2 = gif_size(ins[1])
            total = n1 * n2 // math.gcd(n1, n2)
            crop = os.path.join(tmp, "gifsicle-ring.gif")
            # Cropped as a whole animation: one frame picked out alone would be cut
            # relative to its own offset, not the screen's.
            first = ["gifsicle", "--crop", "%d,%d+%dx%d" % ((w1 - w2) // 2, (h1 - h2) // 2, w2, h2),
                     ins[0], "-o", crop]
            build = ["gifsicle", "--logical-screen", "%dx%d" % (w2, h2), "--disposal", "none",
                     "--colors", "256"]
            for i in range(total):
                build += ["--delay", "0", ins[1], "#%d" % (i % n2), "--delay", str(DELAY), crop, "#%d" % (i % n1)]
            keep = ["#%d" % (2 * i + 1) for i in range(total)]
        else:
            sizes = [gif_size(p) for p in ins]
            total = 1
            for _, n in sizes:
                total = total * n // math.gcd(total, n)
            width = sum(s[0][0] for s in sizes)
            build = ["gifsicle", "--logical-screen", "%dx%d" % (width, sizes[0][0][1]), "--disposal", "none",
                     "--colors", "256"]
            for i in range(total):
                left = 0
                for j, (p, ((w, _), n)) in enumerate(zip(ins, sizes)):
                    last = j == len(ins) - 1
                    build += ["--delay", str(DELAY) if last else "0", "--position", "%d,0" % left,
                              p, "#%d" % (i % n)]
                    left += w
            keep = ["#%d" % (len(ins) * i + len(ins) - 1) for i in range(total)]
            first = None
        script = ""
        if first:
            script += " ".join(_q(a) for a in first) + " && "
        script += " ".join(_q(a) for a in build) + " | gifsicle -U - " + " ".join(_q(k) for k in keep)
        script += " -O3 -o " + _q(out)
        return ["sh", "-c", script]
    return make


def _q(s):
    return "'" + s.replace("'", "'\\''") + "'"


def _lcm_and_counts(ins):
    counts = [gif_size(p)[1] for p in ins]
    total = 1
    for n in counts:
        total = total * n // math.gcd(total, n)
    return total, counts


def cmd_imagemagick(job, ins, out, tmp):
    """convert -coalesce, then -resize / -gravity center -extent / -layers composite /
    +append per frame (each input repeated to the common frame count)."""
    if job.kind in FOLDER_KINDS:
        return None
    if job.kind == "still":
        return [IM, ins[0], "-resize", "%dx%d" % (job.args["w"], job.args["h"]), "-quality", "90", out]
    if job.kind == "scale":
        size = "%dx%d!" % (job.args["w"], job.args["h"])
        argv = [IM, ins[0], "-coalesce"]
        if job.args["square"]:
            _, _, s = _square_box(ins[0])
            argv += ["-gravity", "center", "-extent", "%dx%d" % (s, s), "+repage"]
        return argv + ["-resize", size, out]
    if job.kind == "frames":
        return [IM, ins[0], "-coalesce", os.path.join(out, "frame-%04d.png")]
    total, counts = _lcm_and_counts(ins)
    if job.kind == "overlay":
        n1, n2 = counts
        return [IM, "(", ins[1], "-coalesce", "-duplicate", "%d,0--1" % (total // n2 - 1), ")",
                "null:", "(", ins[0], "-coalesce", "-duplicate", "%d,0--1" % (total // n1 - 1), ")",
                "-gravity", "center", "-layers", "composite", "-set", "delay", str(DELAY),
                "-loop", "0", out]
    argv = [IM]
    base, offsets = 0, []
    for p, n in zip(ins, counts):
        argv += ["(", p, "-coalesce", ")"]
        offsets.append(base)
        base += n
    for i in range(total):
        argv += ["("] + sum([["-clone", str(o + i % n)] for o, n in zip(offsets, counts)], []) + ["+append", ")"]
    return argv + ["-delete", "0-%d" % (base - 1), "-set", "delay", str(DELAY), "-loop", "0", out]


def cmd_ffmpeg(per_frame):
    """ffmpeg scale / crop / overlay / hstack, then palettegen + paletteuse: one
    palette for the clip, or (per_frame) a new palette for every frame."""
    gen = "palettegen=stats_mode=single" if per_frame else "palettegen"
    use = "paletteuse=new=1" if per_frame else "paletteuse"

    def make(job, ins, out, tmp):
        argv = ["ffmpeg", "-v", "error", "-nostdin"]
        if job.kind in FOLDER_KINDS:
            return None
        if job.kind == "frames":
            return None if per_frame else argv + ["-i", ins[0], os.path.join(out, "frame-%04d.png")]
        for p in ins:
            argv += ["-i", p]
        if job.kind == "still":
            if per_frame:
                return None
            return argv + ["-vf", "scale=%d:%d" % (job.args["w"], job.args["h"]), "-q:v", "2", "-frames:v", "1",
                           "-y", out]
        if job.kind == "scale":
            chain = ""
            if job.args["square"]:
                x, y, s = _square_box(ins[0])
                chain = "crop=%d:%d:%d:%d," % (s, s, x, y)
            graph = "[0:v]%sscale=%d:%d" % (chain, job.args["w"], job.args["h"])
        else:
            total, counts = _lcm_and_counts(ins)
            parts = []
            for j, n in enumerate(counts):
                # Each input repeated to the common length, frames renumbered at 25/s.
                parts.append("[%d:v]loop=loop=%d:size=%d,setpts=N/(25*TB)[i%d]" % (j, total // n - 1, n, j))
            if job.kind == "overlay":
                parts.append("[i1][i0]overlay=x=(W-w)/2:y=(H-h)/2:format=rgb")
            else:
                parts.append("".join("[i%d]" % j for j in range(len(ins))) + "hstack=inputs=%d" % len(ins))
            graph = ";".join(parts)
        graph += ",split[a][b];[a]%s[p];[b][p]%s" % (gen, use)
        return argv + ["-filter_complex", graph, "-fps_mode", "passthrough", "-loop", "0", "-y", out]
    return make


def cmd_pillow(job, ins, out, tmp):
    if job.kind == "frames" or job.kind in FOLDER_KINDS:
        return None
    base = ["/usr/bin/python3", PILLOW_PEER]
    if job.kind == "still":
        return base + ["still", ins[0], out, str(job.args["w"]), str(job.args["h"])]
    if job.kind == "scale":
        return base + ["scale", ins[0], out, str(job.args["w"]), str(job.args["h"]),
                       "square" if job.args["square"] else "whole"]
    if job.kind == "overlay":
        return base + ["overlay", ins[0], ins[1], out, str(DELAY)]
    return base + ["join", out, str(DELAY)] + ins


def peers(tool):
    """(name, needed program, maker) in table order; utilgif first."""
    return [
        ("utilgif", tool, cmd_utilgif(tool)),
        ("gifsicle", "gifsicle", cmd_gifsicle(None)),
        ("gifsicle-catrom", "gifsicle", cmd_gifsicle("catrom")),
        ("imagemagick", IM, cmd_imagemagick),
        ("ffmpeg", "ffmpeg", cmd_ffmpeg(False)),
        ("ffmpeg-perframe", "ffmpeg", cmd_ffmpeg(True)),
        ("pillow", "/usr/bin/python3", cmd_pillow),
    ]


# --- running and measuring -------------------------------------------------------

def output_bytes(out):
    """Bytes of an output file, or of every file in an output folder."""
    if os.path.isdir(out):
        return sum(os.path.getsize(os.path.join(out, n)) for n in os.listdir(out))
    return os.path.getsize(out) if os.path.exists(out) else 0


def run_once(argv, out, memfile, folder=False):
    """Wall seconds, CPU seconds, peak resident KiB, error text (empty when fine).
    A folder output is made empty first."""
    if os.path.isdir(out):
        shutil.rmtree(out)
    elif os.path.exists(out):
        os.remove(out)
    if folder:
        os.makedirs(out)
    t0 = time.perf_counter()
    p = subprocess.run(["/usr/bin/time", "-f", "%M %U %S", "-o", memfile] + argv,
                       stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    wall = time.perf_counter() - t0
    try:
        kib, user, sys_ = open(memfile).read().split()[-3:]
        kib, cpu = int(kib), float(user) + float(sys_)
    except (OSError, ValueError):
        kib, cpu = 0, 0.0
    err = ""
    if p.returncode != 0:
        text = (p.stderr or p.stdout).decode(errors="replace").strip().splitlines()
        err = "exit %d: %s" % (p.returncode, text[-1][:60] if text else "")
    elif output_bytes(out) == 0:
        err = "no output"
    return wall, cpu, kib, err


def reference(job, paths):
    if job.kind == "frames":
        return paths[job.ins[0]]  # compared frame by frame
    frames = [quality.decode(paths[n])[0] for n in job.ins]
    if job.kind in ("scale", "still"):
        return quality.ref_scale(frames[0], job.args["w"], job.args["h"], job.args["square"])
    if job.kind == "overlay":
        return quality.ref_overlay(frames[0], frames[1])
    return quality.ref_join(frames)


def expand_cpus(text):
    """The CPUs of a taskset list such as 0,1 or 0-3,8."""
    cpus = set()
    for part in text.split(","):
        a, _, b = part.partition("-")
        cpus.update(range(int(a), int(b or a) + 1))
    return sorted(cpus)


def folder_psnr(job, out):
    """PSNR over every output of a folder job (all frames and channels of all files
    pooled), each against its own input's references (box and Lanczos, the mean of
    the two pooled PSNRs); (None, note) when one is missing or cannot be compared."""
    se, count = [0.0, 0.0], 0
    for name, path, w, h, square in job.args["tasks"]:
        got = os.path.join(out, name)
        if not os.path.exists(got):
            return None, "%s missing" % name
        ref = quality.ref_scale(quality.decode(path)[0], w, h, square)
        e, n, note = quality.squared_error(got, ref)
        if e is None:
            return None, "%s: %s" % (name, note)
        se, count = [a + b for a, b in zip(se, e)], count + n
    return sum(quality.db(e, count) for e in se) / 2, ""


def machine_line():
    cpu = platform.processor() or ""
    try:
        for line in open("/proc/cpuinfo"):
            if line.startswith("model name"):
                cpu = line.split(":", 1)[1].strip()
                break
    except OSError:
        pass
    mem = ""
    try:
        kib = int(open("/proc/meminfo").readline().split()[1])
        mem = ", %.0f GiB RAM" % (kib / 2 ** 20)
    except (OSError, ValueError, IndexError):
        pass
    return "%s, %d cores%s, %s" % (cpu, os.cpu_count() or 0, mem, platform.platform())


def versions():
    out = []
    for name, argv in (("gifsicle", ["gifsicle", "--version"]), ("imagemagick", [IM, "-version"]),
                       ("ffmpeg", ["ffmpeg", "-version"])):
        try:
            line = subprocess.run(argv, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL
                                  ).stdout.decode().splitlines()[0]
            out.append("%s: %s" % (name, line.strip()))
        except (OSError, IndexError):
            out.append("%s: absent" % name)
    import PIL
    out.append("pillow: %s" % PIL.__version__)
    return out


def run_frontier(opt):
    """bench/compare --frontier: frontier.py over the frame-optimized inputs (each to
    half size, as their jobs) and the folder of real GIFs (each to half size, summed),
    then the byte budgets on the folder's 128x128 squares and the budget batch's time."""
    from concurrent.futures import ThreadPoolExecutor
    import frontier
    names = ["%s-%s" % (n, by) for n in ("text", "cartoon", "photo", "sticker") for by in ("gs", "im")]
    keys = [k for k in (opt.jobs.split(",") if opt.jobs else names + ["realgifs"])]
    paths = inputs.make_all(os.path.join(opt.out, "in"), sorted(k for k in keys if k in names))
    work = os.path.join(opt.out, "frontier")
    shutil.rmtree(work, ignore_errors=True)
    todo = []
    for k in keys:
        if k in names:
            (w, h), _ = gif_size(paths[k])
            todo.append((k, [frontier.Task(paths[k], w // 2, h // 2, False, k + ".gif")]))
    gifs = sorted(n for n in os.listdir(opt.realgifs) if n.lower().endswith(".gif")) \
        if os.path.isdir(opt.realgifs) else []
    folder_half, folder_square = [], []
    for n in gifs:
        p = os.path.join(opt.realgifs, n)
        (w, h), _ = gif_size(p)
        folder_half.append(frontier.Task(p, _half(w), _half(h), False, n, "50%"))
        folder_square.append(frontier.Task(p, 128, 128, True, n))
    if "realgifs" in keys and gifs:
        todo.append(("realgifs-dev (summed)", folder_half))
    pool = ThreadPoolExecutor(max(1, (os.cpu_count() or 2) - 1))
    table = frontier.frontier(opt.tool, todo, work, pool)
    lines = ["## Size for quality, utilgif against gifsicle", "", "machine: " + machine_line(), "",
             frontier.report(table), ""]
    plotted = [k for k in ("photo-gs", "sticker-gs") if k in table]
    if plotted and frontier.plot(table, plotted, os.path.join(opt.out, "frontier.png")):
        lines.append("plot: " + os.path.join(opt.out, "frontier.png"))
    with open(os.path.join(opt.out, "frontier.md"), "w") as f:
        f.write("\n".join(lines) + "\n")
    if gifs:
        lines += ["", "### Byte budgets (the folder as 128x128 squares)", "",
                  "| budget | files gifsicle's smallest setting fits | utilgif fits at no lower PSNR |",
                  "|---:|---:|---:|"]
        for limit, asked, met, misses in frontier.budgets(opt.tool, folder_square, work, pool):
            lines.append("| %dK | %d | %d |" % (limit // 1024, asked, met))
            for m in misses:
                lines.append("|  | miss: %s (gifsicle %s, %.2f dB; utilgif %s) | %s |" % (
                    m[1], m[2], m[3], "%.2f dB" % m[4] if m[4] is not None else "failed", m[5]))
        times = frontier.batch_times(opt.tool, opt.realgifs, work)
        lines += ["", "batch of the folder as 128x128 squares: plain %.2f s, --max-bytes 128K %.2f s (%.2fx)" % (
            times["plain"], times["128K"], times["128K"] / times["plain"])]
    text = "\n".join(lines) + "\n"
    with open(os.path.join(opt.out, "frontier.md"), "w") as f:
        f.write(text)
    print(text)


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--tool", required=True, help="the utilgif executable")
    ap.add_argument("--out", required=True, help="folder for inputs, outputs and compare.tsv")
    ap.add_argument("--runs", type=int, default=5, help="runs per tool and job (3 for a tool slower than 1 s)")
    ap.add_argument("--jobs", default="", help="comma-separated job keys (default: all)")
    ap.add_argument("--peers", default="", help="comma-separated tool names (default: all)")
    ap.add_argument("--cpus", default="", help="run every tool under taskset -c CPUS (e.g. 0,1)")
    ap.add_argument("--realgifs", default="../shared/realgifs-dev",
                    help="folder of real GIFs for the emoji and batch jobs (skipped when absent)")
    ap.add_argument("--frontier", action="store_true",
                    help="the trade of size for quality against gifsicle's settings, the byte budgets and the "
                         "budget batch's time (frontier.md, frontier.png), in place of the jobs")
    opt = ap.parse_args()
    if opt.frontier:
        return run_frontier(opt)

    jobs = [j for j in JOBS if not opt.jobs or j.key in opt.jobs.split(",")]
    if any(j.kind in FOLDER_KINDS for j in jobs):
        gifs = sorted(n for n in os.listdir(opt.realgifs) if n.lower().endswith(".gif")) \
            if os.path.isdir(opt.realgifs) else []
        if not gifs:
            print("skipping the emoji and batch jobs: no GIFs in %s" % opt.realgifs)
            jobs = [j for j in jobs if j.kind not in FOLDER_KINDS]
        else:
            os.makedirs(opt.out, exist_ok=True)
            odd = [os.path.join(opt.realgifs, n) for n in gifs if gif_size(os.path.join(opt.realgifs, n))[0][0] % 2]
            rounds = not odd or half_rounds(opt.tool, odd[0], opt.out)
            cpus = len(expand_cpus(opt.cpus)) if opt.cpus else (len(os.sched_getaffinity(0))
                                                                 if hasattr(os, "sched_getaffinity")
                                                                 else os.cpu_count() or 1)
            for j in jobs:
                if j.kind in FOLDER_KINDS:
                    j.args.update(tasks=folder_tasks(j, opt.realgifs, rounds), rounds=rounds, cpus=cpus)
                    halves = sum(1 for t in j.args["tasks"] if not t[4])
                    j.title = j.title % ("%d files%s" % (len(gifs), "" if halves == len(gifs) else
                                                         ", %d of them to half size: the tool does not round "
                                                         "half an odd side" % halves))
    tools = [t for t in peers(opt.tool) if not opt.peers or t[0] in opt.peers.split(",")]
    present = []
    for name, prog, make in tools:
        if shutil.which(prog) or os.access(prog, os.X_OK):
            present.append((name, make))
        else:
            print("skipping %s: %s is not installed" % (name, prog))

    paths = inputs.make_all(os.path.join(opt.out, "in"), sorted({n for j in jobs for n in j.ins}))
    outdir = os.path.join(opt.out, "out")
    os.makedirs(outdir, exist_ok=True)
    memfile = os.path.join(outdir, "time.txt")
    rows = []
    for job in jobs:
        ins = [paths[n] for n in job.ins]
        ref = reference(job, paths) if job.kind not in FOLDER_KINDS else None
        cmds = []
        for name, make in present:
            ext = {"still": ".jpg", "frames": ""}.get(job.kind, ".gif")
            out = os.path.join(outdir, "%s-%s%s" % (job.key, name, ext))
            argv = make(job, ins, out, outdir)
            if argv and opt.cpus:
                argv = ["taskset", "-c", opt.cpus] + argv
            if argv:
                cmds.append([name, argv, out, [], [], [], ""])
        # Rounds over all tools, so a slow spell of the machine hits every tool alike.
        for r in range(opt.runs):
            for c in cmds:
                name, argv, out, walls, cpus, mems, err = c
                if err or (r >= 3 and walls and min(walls) > 1.0):
                    continue
                wall, cpu, kib, e = run_once(argv, out, memfile, job.kind in ("frames",) + FOLDER_KINDS)
                if e:
                    c[6] = e
                    continue
                walls.append(wall)
                cpus.append(cpu)
                mems.append(kib)
        for name, argv, out, walls, cpus, mems, err in cmds:
            row = {"job": job.key, "title": job.title, "tool": name, "runs": len(walls), "note": err}
            if walls and not err:
                row.update(min_s=min(walls), median_s=statistics.median(walls),
                           cpu_s=statistics.median(cpus), peak_mib=max(mems) / 1024.0,
                           bytes=output_bytes(out))
                if job.kind == "frames":
                    db, note = quality.psnr_pngs(out, ref)
                elif job.kind in FOLDER_KINDS:
                    db, note = folder_psnr(job, out)
                else:
                    db, note = quality.psnr(out, ref, None if job.kind == "still" else DELAY * 10)
                row["psnr_db"] = db
                row["note"] = note
            rows.append(row)
        print_job(job, [r for r in rows if r["job"] == job.key])
    suffix = "-cpus" + opt.cpus.replace(",", "_") if opt.cpus else ""
    write_tsv(os.path.join(opt.out, "compare%s.tsv" % suffix), rows)
    summary = targets(jobs, rows, bool(opt.cpus))
    with open(os.path.join(opt.out, "targets%s.txt" % suffix), "w") as f:
        f.write("\n".join(summary) + "\n")
    print("\nTargets (utilgif against the peers of the same run):")
    print("\n".join(summary))
    print("\nmachine: " + machine_line() + (", under taskset -c " + opt.cpus if opt.cpus else ""))
    for v in versions():
        print("  " + v)
    print("TSV: %s" % os.path.join(opt.out, "compare%s.tsv" % suffix))


def _fmt(row, key, pattern):
    return pattern % row[key] if key in row and row[key] is not None else "-"


COLS = [("tool", "%s"), ("min_s", "%.3f"), ("median_s", "%.3f"), ("cpu_s", "%.3f"),
        ("peak_mib", "%.1f"), ("bytes", "%d"), ("psnr_db", "%.2f"), ("note", "%s")]


def print_job(job, rows):
    print("\n## %s" % job.title)
    head = ["tool", "min s", "median s", "cpu s", "peak MiB", "bytes", "PSNR dB", "note"]
    cells = [[_fmt(r, k, s) for k, s in COLS] for r in rows]
    widths = [max(len(h), *(len(c[i]) for c in cells)) for i, h in enumerate(head)]
    print("  ".join(h.ljust(w) for h, w in zip(head, widths)).rstrip())
    for c in cells:
        print("  ".join(v.ljust(w) for v, w in zip(c, widths)).rstrip())


def write_tsv(path, rows):
    keys = ["job", "title", "tool", "runs", "min_s", "median_s", "cpu_s", "peak_mib", "bytes", "psnr_db", "note"]
    with open(path, "w") as f:
        f.write("\t".join(keys) + "\n")
        for r in rows:
            f.write("\t".join("" if r.get(k) is None else (("%.4f" % r[k]) if isinstance(r.get(k), float)
                                                            else str(r[k])) for k in keys) + "\n")


def targets(jobs, rows, few_cores=False):
    """One line per job: each target met or not, with the figures behind it.
    Frame-optimized inputs: 2x gifsicle's speed, at most 1.2x its bytes, PSNR at
    least its. The folders of real GIFs: 2x gifsicle's speed (1.3x on few cores), PSNR
    at least its. Other scale jobs: 2x the fastest peer (1.3x on few cores), bytes at
    most gifsicle's. Overlay and join: faster than every peer. Every job: peak
    memory at most twice gifsicle's. The JPEG still: PSNR at least ImageMagick's,
    bytes at most 1.1x its."""
    lines = []
    for job in jobs:
        mine = [r for r in rows if r["job"] == job.key and r["tool"] == "utilgif" and "min_s" in r]
        others = [r for r in rows if r["job"] == job.key and r["tool"] != "utilgif" and "min_s" in r]
        if not mine:
            note = [r["note"] for r in rows if r["job"] == job.key and r["tool"] == "utilgif"]
            lines.append("%-10s utilgif gave no result (%s)" % (job.key, note[0] if note else "not run"))
            continue
        if not others:
            lines.append("%-10s no peer result" % job.key)
            continue
        u = mine[0]
        if job.kind == "still":
            lines.append("%-10s %s" % (job.key, _still_targets(u, others)))
            continue
        if job.kind == "frames":
            fast = min(others, key=lambda r: r["min_s"])
            lossless = u.get("psnr_db") == 99.0
            lines.append("%-10s time %s %.2f s (want at most 1.5 s; %s %.2f s); %s" % (
                job.key, _ok(u["min_s"] <= 1.5), u["min_s"], fast["tool"], fast["min_s"],
                "lossless" if lossless else "NOT lossless"))
            continue
        g = [r for r in others if r["tool"] == "gifsicle"]
        optimized = job.args.get("optimized", False)
        folder = job.kind in FOLDER_KINDS
        parts = []
        if optimized and g:
            fast, want = g[0], 2.0
        elif folder and g:
            fast, want = g[0], 1.3 if few_cores else 2.0
        else:
            fast = min(others, key=lambda r: r["min_s"])
            want = (1.3 if few_cores else 2.0) if job.kind == "scale" else 1.0
        ratio = fast["min_s"] / u["min_s"]
        parts.append("speed %s %.2fx %s (want %.1fx)" % (_ok(ratio >= want), ratio, fast["tool"], want))
        if (optimized or folder) and g and g[0].get("psnr_db") is not None and u.get("psnr_db") is not None:
            parts.append("PSNR %s %+.2f dB vs gifsicle" % (_ok(u["psnr_db"] >= g[0]["psnr_db"]),
                                                          u["psnr_db"] - g[0]["psnr_db"]))
        else:
            rated = [r for r in others if r.get("psnr_db") is not None]
            if rated and u.get("psnr_db") is not None:
                best = max(rated, key=lambda r: r["psnr_db"])
                parts.append("PSNR %+.2f dB vs %s" % (u["psnr_db"] - best["psnr_db"], best["tool"]))
            else:
                parts.append("PSNR n/a (%s)" % (u.get("note") or "no rated peer"))
        if g:
            parts.append("memory %s %.1f MiB (gifsicle %.1f)" % (
                _ok(u["peak_mib"] <= 2 * g[0]["peak_mib"]), u["peak_mib"], g[0]["peak_mib"]))
            limit = 1.2 if optimized else 1.0
            if job.kind == "scale" and not folder:
                parts.append("size %s %d = %.2fx gifsicle (want %.1fx)" % (
                    _ok(u["bytes"] <= limit * g[0]["bytes"]), u["bytes"], u["bytes"] / g[0]["bytes"], limit))
            else:
                parts.append("size %d = %.2fx gifsicle" % (u["bytes"], u["bytes"] / g[0]["bytes"]))
        lines.append("%-10s %s" % (job.key, "; ".join(parts)))
    return lines


def _still_targets(u, others):
    """A JPEG still: PSNR at least ImageMagick's at quality 90, bytes at most 1.1x its."""
    im = [r for r in others if r["tool"] == "imagemagick" and r.get("psnr_db") is not None]
    if not im or u.get("psnr_db") is None:
        return "no ImageMagick result to compare with"
    m = im[0]
    return "PSNR %s %+.2f dB vs imagemagick; size %s %d = %.2fx imagemagick (want 1.1x)" % (
        _ok(u["psnr_db"] >= m["psnr_db"]), u["psnr_db"] - m["psnr_db"],
        _ok(u["bytes"] <= 1.1 * m["bytes"]), u["bytes"], u["bytes"] / m["bytes"])


def _ok(flag):
    return "MET" if flag else "MISSED"


if __name__ == "__main__":
    sys.exit(main())
