# ctypes_test.py - calls the C interface of the shared library from Python's
# ctypes, as a script would: scale through UTF-8 and UTF-16 paths (a name
# outside ASCII included), a refusal and its reason, the reason of a
# thread that failed not seen by one that did not.
# Usage: python3 ctypes_test.py LIBRARY DIR
import ctypes
import os
import sys
import threading

lib = ctypes.CDLL(sys.argv[1])
work = sys.argv[2]
lib.utilgif_scale_utf8.argtypes = [ctypes.c_char_p, ctypes.c_char_p] + [ctypes.c_int32] * 3
lib.utilgif_scale_utf8.restype = ctypes.c_int32
lib.utilgif_scale_utf16.argtypes = [ctypes.POINTER(ctypes.c_uint16)] * 2 + [ctypes.c_int32] * 3
lib.utilgif_scale_utf16.restype = ctypes.c_int32
lib.utilgif_last_reason.restype = ctypes.c_int32
lib.utilgif_reason_text.argtypes = [ctypes.c_int32]
lib.utilgif_reason_text.restype = ctypes.c_char_p

# A 4x2 GIF: left half red, right half blue.
gif = bytes([0x47, 0x49, 0x46, 0x38, 0x37, 0x61, 4, 0, 2, 0, 0x80, 0, 0, 0xFF, 0, 0, 0, 0, 0xFF,
             0x2C, 0, 0, 0, 0, 4, 0, 2, 0, 0, 8, 9, 0x00, 0x01, 0x00, 0x08, 0x10, 0x40, 0x20, 0xC1, 0x80, 0,
             0x3B])
source = os.path.join(work, "py-in.gif")
with open(source, "wb") as f:
    f.write(gif)


def utf16(text):
    units = list(text.encode("utf-16-le"))
    codes = [units[i] | units[i + 1] << 8 for i in range(0, len(units), 2)] + [0]
    return (ctypes.c_uint16 * len(codes))(*codes)


def reason():
    return lib.utilgif_reason_text(lib.utilgif_last_reason()).decode()


out8 = os.path.join(work, "py-na\u00efve.gif")
assert lib.utilgif_scale_utf8(source.encode(), out8.encode(), 2, 1, 1) == 0, reason()
assert lib.utilgif_last_reason() == 0
out16 = os.path.join(work, "py-\U0001F600.gif")  # a surrogate pair in UTF-16
assert lib.utilgif_scale_utf16(utf16(source), utf16(out16), 8, 4, 1) == 0, reason()
for path in (out8, out16):
    with open(path, "rb") as f:
        assert f.read(6) == b"GIF89a", path

assert lib.utilgif_scale_utf8(source.encode(), out8.encode(), 3, 1, 1) == 1
assert reason() == "aspect ratio differs", reason()

# The reason belongs to the thread that failed.
seen = []
thread = threading.Thread(target=lambda: seen.append(lib.utilgif_last_reason()))
thread.start()
thread.join()
assert seen == [0], seen
assert reason() == "aspect ratio differs"
print("ctypes: ok")
