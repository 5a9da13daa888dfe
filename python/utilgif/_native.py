"""The shared library's C interface through ctypes: where the library is
found, its records and the prototypes of its functions (every argtypes and
restype set, so that a wrong argument fails in Python, not in the library)."""
import ctypes
import ctypes.util
import os
import sys

_HERE = os.path.dirname(os.path.abspath(__file__))

if sys.platform == "win32":
    _NAMES = ["utilgif.dll", "libutilgif.dll"]
elif sys.platform == "darwin":
    _NAMES = ["libutilgif.0.dylib", "libutilgif.dylib"]
else:
    _NAMES = ["libutilgif.so.0", "libutilgif.so"]


def _install_libdir():
    """The library folder of the prefix that `cmake --install` put this
    package into (written there as a path relative to the package), else None."""
    try:
        from . import _install
    except ImportError:
        return None
    return os.path.normpath(os.path.join(_HERE, _install.LIBDIR))


def _candidates():
    """Where the library is looked for, in order: $UTILGIF_LIBRARY, this
    folder, the install prefix's library folder, then the system's search."""
    override = os.environ.get("UTILGIF_LIBRARY")
    if override:
        return [override]
    found = []
    for folder in (_HERE, _install_libdir()):
        if folder:
            found += [os.path.join(folder, name) for name in _NAMES if os.path.exists(os.path.join(folder, name))]
    system = ctypes.util.find_library("utilgif")
    # The loader's own search (LD_LIBRARY_PATH, its cache, PATH on Windows)
    # by the plain names, then whatever find_library named.
    found += _NAMES + ([system] if system else [])
    return found


def _load():
    loader = ctypes.WinDLL if sys.platform == "win32" else ctypes.CDLL  # stdcall on Windows
    tried = []
    for candidate in _candidates():
        try:
            return loader(candidate), candidate
        except OSError as error:
            tried.append("%s (%s)" % (candidate, error))
    raise ImportError("utilgif: the shared library was not found; tried " + "; ".join(tried) +
                      ". Install it (cmake --install), add its folder to LD_LIBRARY_PATH (PATH on Windows), "
                      "or set UTILGIF_LIBRARY to its file")


lib, path = _load()

c_char16_p = ctypes.c_wchar_p if sys.platform == "win32" else ctypes.POINTER(ctypes.c_uint16)


class Options(ctypes.Structure):
    _fields_ = [
        ("size", ctypes.c_uint32), ("flags", ctypes.c_uint32), ("max_bytes", ctypes.c_uint64),
        ("percent", ctypes.c_double), ("speed", ctypes.c_double),
        ("width", ctypes.c_int32), ("height", ctypes.c_int32), ("fit", ctypes.c_int32),
        ("filter", ctypes.c_int32), ("delay", ctypes.c_int32), ("loop", ctypes.c_int32),
        ("loop_count", ctypes.c_int32), ("gravity", ctypes.c_int32), ("at_x", ctypes.c_int32),
        ("at_y", ctypes.c_int32), ("colours", ctypes.c_int32), ("dither", ctypes.c_int32),
        ("lossy", ctypes.c_int32), ("threads", ctypes.c_int32),
    ]


class Source(ctypes.Structure):
    _fields_ = [("path", ctypes.c_char_p), ("path16", c_char16_p), ("data", ctypes.c_void_p),
                ("length", ctypes.c_size_t)]


class Destination(ctypes.Structure):
    _fields_ = [("path", ctypes.c_char_p), ("path16", c_char16_p), ("data", ctypes.c_void_p),
                ("length", ctypes.c_size_t)]


class PictureInfo(ctypes.Structure):
    _fields_ = [("size", ctypes.c_uint32), ("type", ctypes.c_int32), ("duration", ctypes.c_uint64),
                ("width", ctypes.c_int32), ("height", ctypes.c_int32), ("frames", ctypes.c_int32),
                ("loops", ctypes.c_int32), ("truncated", ctypes.c_int32), ("transparent", ctypes.c_int32)]


# The header's constants that this package passes.
NO_FRAME_CAP, KEEP_TRANSPARENCY, ANY_SIZES, AT, DROP_FRAMES, SQUARE = 0x1, 0x2, 0x4, 0x8, 0x10, 0x20
INPUT_TABLE = 0x40
FITS = {"exact": 0, "round": 1, "inside": 2, "stretch": 3}
FILTERS = {"area": 0, "nearest": 1, "catrom": 2, "lanczos3": 3}
LOOP_KEEP, LOOP_ONCE, LOOP_COUNT = 1, 2, 3
GRAVITIES = {"center": 0, "north": 1, "south": 2, "east": 3, "west": 4, "northeast": 5, "northwest": 6,
             "southeast": 7, "southwest": 8}
DITHERS = {"diffusion": 0, "ordered": 1, "none": 2}
TYPES = {0: None, 1: "gif", 2: "bmp", 3: "jpeg", 4: "png"}


def _prototype(name, restype, *argtypes):
    function = getattr(lib, name)
    function.argtypes = list(argtypes)
    function.restype = restype
    return function


_S, _D, _O = ctypes.POINTER(Source), ctypes.POINTER(Destination), ctypes.POINTER(Options)
scale_ex = _prototype("utilgif_scale_ex", ctypes.c_int32, _S, _D, _O)
overlap_ex = _prototype("utilgif_overlap_ex", ctypes.c_int32, _S, _S, _D, _O)
merge_ex = _prototype("utilgif_merge_ex", ctypes.c_int32, _S, ctypes.POINTER(ctypes.c_int32), ctypes.c_int32, _D, _O)
info = _prototype("utilgif_info", ctypes.c_int32, _S, ctypes.POINTER(PictureInfo))
free = _prototype("utilgif_free", None, ctypes.c_void_p)
last_reason = _prototype("utilgif_last_reason", ctypes.c_int32)
reason_text = _prototype("utilgif_reason_text", ctypes.c_char_p, ctypes.c_int32)
