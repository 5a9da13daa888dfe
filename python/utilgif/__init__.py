"""utilgif: scale, overlay and join animated GIFs.

Every operation takes its inputs as paths (str or os.PathLike), as bytes
(bytes, bytearray, memoryview) or as Pillow images, and writes its result to
`dst` (a path) or, when `dst` is None, returns it: bytes, or a Pillow image
when the (first) input was one. A failure raises utilgif.Error with the
library's reason number and text; the destination then keeps what it held.

The defaults are the command-line tool's: any number of frames, the input's
loop setting, transparency kept, the first input of overlap of any size.
Delays and durations are in hundredths of a second, as in the GIF format.

    import utilgif
    thumb = utilgif.scale(open("in.gif", "rb").read(), size="64x64", square=True)
    utilgif.info(thumb)  # Info(type='gif', width=64, height=64, frames=..., ...)
"""
import ctypes
import io
import os
import sys
from typing import NamedTuple, Optional

from . import _native as _n

__all__ = ["Error", "Info", "info", "scale", "overlap", "merge", "library_path"]
__version__ = "0.1.0"

#: The file of the shared library this package loaded.
library_path = _n.path


class Error(Exception):
    """An operation refused or failed: `reason` is the library's reason
    number (failure_reasons.h), `text` its short English text."""

    def __init__(self, operation, reason, text):
        super().__init__("%s: %s (reason %d)" % (operation, text, reason))
        self.operation = operation
        self.reason = reason
        self.text = text


class Info(NamedTuple):
    """What a picture is, read from its blocks without decoding pixels."""
    type: Optional[str]     # 'gif', 'bmp', 'jpeg', 'png' (None: unknown)
    width: int              # the GIF's screen, or the still's size
    height: int
    frames: int             # 1 for a still; a GIF may hold 0
    duration: int           # the sum of the frames' delays, hundredths of a second
    loops: Optional[int]    # None: plays once (no loop extension, or a still); 0 forever; else the count
    truncated: bool         # the data stops before the GIF's trailer
    transparent: bool       # some pixel of some frame shows through


def _is_image(value):
    return type(value).__module__.startswith("PIL.") and hasattr(value, "save")


def _image_bytes(image):
    """A Pillow image as GIF bytes, all its frames with their delays and loop."""
    out = io.BytesIO()
    frames = getattr(image, "n_frames", 1)
    extra = {"loop": image.info["loop"]} if "loop" in image.info else {}
    image.save(out, format="GIF", save_all=frames > 1, **extra)
    return out.getvalue()


class _Sources:
    """C source records for Python values, holding what they point to."""

    def __init__(self, operation, values):
        self.records = (_n.Source * max(len(values), 1))()
        self._keep = []
        for record, value in zip(self.records, values):
            self._fill(operation, record, value)

    def _fill(self, operation, record, value):
        if _is_image(value):
            value = _image_bytes(value)
        if isinstance(value, (bytearray, memoryview)):
            value = bytes(value)
        if isinstance(value, bytes):
            buffer = ctypes.c_char_p(value)  # points at the bytes themselves, never null
            self._keep += [value, buffer]
            record.data = ctypes.cast(buffer, ctypes.c_void_p)
            record.length = len(value)
        elif isinstance(value, (str, os.PathLike)):
            _set_path(record, value, self._keep)
        else:
            raise TypeError("%s: an input is a path, bytes or a Pillow image, not %s" % (operation, type(value).__name__))


def _set_path(record, value, keep):
    if sys.platform == "win32":
        record.path16 = os.fsdecode(value)
    else:
        encoded = os.fsencode(value)
        keep.append(encoded)
        record.path = encoded


def _options(delay, speed, loop, colours, dither, lossy, max_bytes, drop_frames, threads):
    o = _n.Options()
    o.size = ctypes.sizeof(_n.Options)
    if delay is not None:
        if delay <= 0:
            raise ValueError("delay is a positive number of hundredths, not %r" % (delay,))
        o.delay = delay
    if speed is not None:
        o.speed = speed
    if loop is None:
        o.loop = _n.LOOP_KEEP
    elif loop == "once":
        o.loop = _n.LOOP_ONCE
    elif loop == "forever":
        o.loop = _n.LOOP_COUNT
    elif isinstance(loop, int) and not isinstance(loop, bool) and 0 <= loop <= 65535:
        o.loop, o.loop_count = _n.LOOP_COUNT, loop
    else:
        raise ValueError("loop takes None (the input's), 'forever', 'once' or a count from 0 to 65535, not %r" % (loop,))
    o.colours = colours or 0
    o.dither = _choice("dither", dither or "diffusion", _n.DITHERS)
    o.lossy = lossy
    o.max_bytes = max_bytes or 0
    o.threads = threads
    if drop_frames:
        o.flags |= _n.DROP_FRAMES
    return o


def _choice(what, value, names):
    if value not in names:
        raise ValueError("%s takes one of %s, not %r" % (what, ", ".join(names), value))
    return names[value]


def _set_size(o, size):
    """WxH, Wx, xH or P% (a string), a (width, height) pair with 0 or None
    for a side that comes from the other, or N for NxN."""
    if isinstance(size, str):
        text = size.strip()
        try:
            if text.endswith("%"):
                o.percent = float(text[:-1])
                if not o.percent > 0:
                    raise ValueError
                return
            w, h = text.lower().split("x")
            o.width, o.height = int(w) if w else 0, int(h) if h else 0
        except ValueError:
            raise ValueError("size takes 'WxH', 'Wx', 'xH' or 'P%%', not %r" % (size,)) from None
    elif isinstance(size, int) and not isinstance(size, bool):
        o.width = o.height = size
    elif isinstance(size, (tuple, list)) and len(size) == 2:
        o.width, o.height = (side or 0 for side in size)
    else:
        raise ValueError("size takes 'WxH', 'Wx', 'xH', 'P%%', (width, height) or N, not %r" % (size,))
    if o.width < 0 or o.height < 0 or not (o.width or o.height):
        raise ValueError("size needs a positive side, not %r" % (size,))


def _run(operation, call, dst, first):
    """Makes the call into `dst` (a path) or memory; returns the result as
    the operation promises."""
    out = _n.Destination()
    keep = []
    if dst is not None:
        _set_path(out, dst, keep)
    result = call(ctypes.byref(out))
    reason = _n.last_reason()
    if result != 0:
        raise Error(operation, reason, _n.reason_text(reason).decode("utf-8", "replace"))
    if dst is not None:
        return None
    try:
        data = ctypes.string_at(out.data, out.length)
    finally:
        _n.free(out.data)
    if _is_image(first):
        from PIL import Image
        return Image.open(io.BytesIO(data))
    return data


def info(source):
    """An Info for a path, bytes or Pillow image."""
    sources = _Sources("info", [source])
    record = _n.PictureInfo()
    record.size = ctypes.sizeof(record)
    if _n.info(sources.records, ctypes.byref(record)) != 0:
        reason = _n.last_reason()
        raise Error("info", reason, _n.reason_text(reason).decode("utf-8", "replace"))
    return Info(_n.TYPES.get(record.type), record.width, record.height, record.frames, record.duration,
                None if record.loops < 0 else record.loops, bool(record.truncated), bool(record.transparent))


def scale(source, dst=None, size=None, *, square=False, fit="exact", filter="area", frame_cap=False,
          delay=None, speed=None, loop=None, colours=None, dither=None, lossy=0, max_bytes=None, drop_frames=False,
          threads=0, input_table=True):
    """Scales a GIF (or a BMP or JPEG still) to `size`: 'WxH', 'Wx', 'xH'
    (the other side from the aspect ratio, rounded), 'P%', (w, h) or N.
    square: the largest centred square, scaled to the size. fit: how a WxH
    off the aspect ratio is taken: 'exact' (refused), 'inside' (the largest
    size inside it), 'stretch' (exactly WxH), 'round'. filter: 'area',
    'nearest', 'catrom', 'lanczos3'. frame_cap: refuse GIFs past 40 frames,
    as the C++ GIFScale does. delay (hundredths, every frame), speed (every
    delay divided by it), loop (None: the input's; 'forever', 'once', a
    count); colours (2-256), dither ('diffusion', 'ordered', 'none'), lossy
    (0-200), max_bytes (the best-looking result no larger; drop_frames lets
    it merge frames); threads (0: UTILGIF_THREADS or the CPUs);
    input_table: frames scaled whole that the input's one colour table
    serves go back onto it, as the tool puts them (False: every frame gets
    a palette of its own, as the C++ GIFScale gives)."""
    if size is None:
        raise ValueError("scale: size is required ('WxH', 'Wx', 'xH', 'P%', (w, h) or N)")
    o = _options(delay, speed, loop, colours, dither, lossy, max_bytes, drop_frames, threads)
    _set_size(o, size)
    o.fit = _choice("fit", fit, _n.FITS)
    o.filter = _choice("filter", filter, _n.FILTERS)
    if square:
        o.flags |= _n.SQUARE
    if not frame_cap:
        o.flags |= _n.NO_FRAME_CAP
    if input_table:
        o.flags |= _n.INPUT_TABLE
    sources = _Sources("scale", [source])
    return _run("scale", lambda out: _n.scale_ex(sources.records, out, ctypes.byref(o)), dst, source)


def overlap(first, second, dst=None, *, gravity="center", at=None, any_sizes=True, keep_transparency=True,
            delay=None, speed=None, loop=None, colours=None, dither=None, lossy=0, max_bytes=None,
            drop_frames=False, threads=0):
    """Lays `first` over `second` frame by frame, for the least common
    multiple of their frame counts, at the first input's first-frame delay
    unless `delay` is given. gravity: 'center', 'north', ..., 'southwest';
    at=(x, y): the first input's top-left corner there instead.
    any_sizes=False: refuse a first input larger than the second (as the C++
    Overlap does); keep_transparency=False: what neither shows is opaque.
    The other options are scale's."""
    o = _options(delay, speed, loop, colours, dither, lossy, max_bytes, drop_frames, threads)
    o.gravity = _choice("gravity", gravity, _n.GRAVITIES)
    if at is not None:
        o.flags |= _n.AT
        o.at_x, o.at_y = at
    if any_sizes:
        o.flags |= _n.ANY_SIZES
    if keep_transparency:
        o.flags |= _n.KEEP_TRANSPARENCY
    sources = _Sources("overlap", [first, second])
    return _run("overlap", lambda out: _n.overlap_ex(sources.records, ctypes.byref(sources.records[1]), out,
                                                      ctypes.byref(o)), dst, first)


def merge(inputs, dst=None, *, starts=None, keep_transparency=True, delay=None, speed=None, loop=None,
          colours=None, dither=None, lossy=0, max_bytes=None, drop_frames=False, threads=0):
    """Joins inputs of equal height side by side, input j from its frame
    starts[j] (all 0 when None). The other options are overlap's."""
    inputs = list(inputs)
    if starts is not None and len(starts) != len(inputs):
        raise ValueError("merge: %d starts for %d inputs" % (len(starts), len(inputs)))
    o = _options(delay, speed, loop, colours, dither, lossy, max_bytes, drop_frames, threads)
    if keep_transparency:
        o.flags |= _n.KEEP_TRANSPARENCY
    sources = _Sources("merge", inputs)
    first_frames = (ctypes.c_int32 * max(len(inputs), 1))(*(starts or []))
    return _run("merge", lambda out: _n.merge_ex(sources.records, first_frames, len(inputs), out, ctypes.byref(o)),
                dst, inputs[0] if inputs else None)
