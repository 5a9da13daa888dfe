#!/usr/bin/python3
"""Writes tests/data/hostile/: small hand-built files, one per bug class known
from GIF decoders (and a few damaged still pictures), and MANIFEST.tsv, which
says for each file what it exercises and what decoding it must give.

Run it from anywhere with Debian's Python (/usr/bin/python3; Pillow is used
only to make the JPEG). The files are committed; run this again only to
change them.

MANIFEST.tsv columns, tab-separated:
  file      name under tests/data/hostile/
  type      the format number the file claims (1 BMP, 2 GIF, 3 JPEG, 4 PNG)
  outcome   "fail" (Decode false, LoadGif null) or "frames=N size=WxH"
  pixels    "-" or checks "f:x,y=RRGGBBAA" (frame f of LoadGif; frame 0 is
            also what Decode gives); alpha 00 means transparent, colour unchecked
  what      one sentence: what the file exercises and why that outcome
"""

import io
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "data", "hostile")

# Colour tables: entry i is (r, g, b).
RGBK = [(0, 0, 0), (255, 0, 0), (0, 255, 0), (0, 0, 255)]
TWO = [(0, 0, 255), (255, 255, 0)]
LOCAL = [(255, 255, 255), (0, 255, 255), (255, 0, 255), (128, 128, 128)]


def u16(v):
    return struct.pack("<H", v & 0xFFFF)


def table(colours):
    bits = 1
    while (1 << bits) < len(colours):
        bits += 1
    padded = list(colours) + [(0, 0, 0)] * ((1 << bits) - len(colours))
    return bits, b"".join(bytes(c) for c in padded)


def header(width, height, colours=None, background=0):
    out = b"GIF89a" + u16(width) + u16(height)
    if colours:
        bits, data = table(colours)
        return out + bytes([0x80 | 0x70 | (bits - 1), background, 0]) + data
    return out + bytes([0x70, background, 0])


def gce(disposal=0, delay=0, transparent=-1):
    flags = (disposal & 7) << 2 | (1 if transparent >= 0 else 0)
    return b"\x21\xF9\x04" + bytes([flags]) + u16(delay) + bytes([max(transparent, 0), 0])


def descriptor(left, top, width, height, colours=None):
    out = b"\x2C" + u16(left) + u16(top) + u16(width) + u16(height)
    if colours:
        bits, data = table(colours)
        return out + bytes([0x80 | (bits - 1)]) + data
    return out + b"\x00"


def sub_blocks(data):
    out = b""
    for i in range(0, len(data), 255):
        chunk = data[i:i + 255]
        out += bytes([len(chunk)]) + chunk
    return out + b"\x00"


class Codes:
    """Packs LZW codes least significant bit first. The code width follows
    the decoder's schedule: it grows when the decoder's next free code
    reaches 2^width, and the decoder adds a code for every code it reads
    after the first one following a clear."""

    def __init__(self, min_size):
        self.clear = 1 << min_size
        self.end = self.clear + 1
        self.min_size = min_size
        self.acc = 0
        self.bits = 0
        self.out = bytearray()
        self.reset()

    def reset(self):
        self.width = self.min_size + 1
        self.next = self.end + 1
        self.first = True

    def put(self, code, width=None):
        w = width or self.width
        self.acc |= (code & ((1 << w) - 1)) << self.bits
        self.bits += w
        while self.bits >= 8:
            self.out.append(self.acc & 0xFF)
            self.acc >>= 8
            self.bits -= 8
        if code == self.clear:
            self.reset()
            return
        if code == self.end:
            return
        if self.first:
            self.first = False
            return
        if self.next < 4096:
            self.next += 1
            if self.next == (1 << self.width) and self.width < 12:
                self.width += 1

    def finish(self):
        if self.bits:
            self.out.append(self.acc & 0xFF)
        return bytes(self.out)


def lzw(indices, min_size):
    """Plain GIF LZW: clear first, end last, a clear when the table fills."""
    codes = Codes(min_size)
    codes.put(codes.clear)
    dictionary = {(i,): i for i in range(1 << min_size)}
    assigned = codes.end + 1
    w = ()
    for k in indices:
        wk = w + (k,)
        if wk in dictionary:
            w = wk
            continue
        codes.put(dictionary[w])
        if assigned < 4096:
            dictionary[wk] = assigned
            assigned += 1
        else:
            codes.put(codes.clear)
            dictionary = {(i,): i for i in range(1 << min_size)}
            assigned = codes.end + 1
        w = (k,)
    if w:
        codes.put(dictionary[w])
    codes.put(codes.end)
    return codes.finish()


def image(indices, min_size=2):
    return bytes([min_size]) + sub_blocks(lzw(indices, min_size))


def rgba(colour, alpha=255):
    return "%02x%02x%02x%02x" % (colour + (alpha,))


def px(frame, x, y, colour):
    """A check; colour None means transparent."""
    return "%d:%d,%d=%s" % (frame, x, y, "00000000" if colour is None else rgba(colour))


FILES = []


def add(name, data, kind, outcome, checks, what):
    FILES.append((name, data, kind, outcome, " ".join(checks) if checks else "-", what))


GIF, BMP, JPEG, PNG = 2, 1, 3, 4


def gifs():
    # --- LZW minimum code size ------------------------------------------
    add("lzw_min_code_size_0.gif",
        header(2, 2, RGBK) + descriptor(0, 0, 2, 2) + b"\x00" + sub_blocks(b"\x55\x55") + b"\x3B",
        GIF, "fail", [],
        "LZW minimum code size 0: no room for literals beside the clear and end codes; refused.")

    # 2x1, codes clear, 0, 1, end. Only the first two codes after the clear are
    # read before the frame is full, and the third bit of the 3-bit code 1 is
    # zero, so decoders that widen one code early or late read the same pixels.
    c = Codes(1)
    c.put(2, 2)
    c.put(0, 2)
    c.put(1, 3)
    c.put(3, 3)
    add("lzw_min_code_size_1.gif",
        header(2, 1, TWO) + descriptor(0, 0, 2, 1) + b"\x01" + sub_blocks(c.finish()) + b"\x3B",
        GIF, "frames=1 size=2x1", [px(0, 0, 0, TWO[0]), px(0, 1, 0, TWO[1])],
        "LZW minimum code size 1 (clear 2, end 3): a legal, rare width; decodes.")

    add("lzw_min_code_size_12.gif",
        header(2, 2, RGBK) + descriptor(0, 0, 2, 2) + b"\x0C" + sub_blocks(b"\x00\x10\x00\x20") + b"\x3B",
        GIF, "fail", [],
        "LZW minimum code size 12: the first code would be 13 bits wide, past the 12-bit table; refused.")

    # --- codes past the table -------------------------------------------
    c = Codes(2)
    for code in (4, 1, 2, 3):  # after these the next free code is 8, width 4
        c.put(code)
    c.put(15)  # past the table
    c.put(5)
    add("lzw_code_past_table.gif",
        header(4, 1, RGBK) + descriptor(0, 0, 4, 1) + b"\x02" + sub_blocks(c.finish()) + b"\x3B",
        GIF, "frames=1 size=4x1",
        [px(0, 0, 0, RGBK[1]), px(0, 1, 0, RGBK[2]), px(0, 2, 0, RGBK[3]), px(0, 3, 0, None)],
        "A code (15) past the next free code (8): decoding stops there; the three pixels before it show, the rest stays transparent.")

    add("lzw_string_past_frame.gif",
        header(2, 2, RGBK) + descriptor(0, 0, 2, 2) + image([1] * 7) + b"\x3B",
        GIF, "frames=1 size=2x2", [px(0, x, y, RGBK[1]) for x, y in ((0, 0), (1, 0), (0, 1), (1, 1))],
        "Codes for 7 pixels in a 2x2 frame, the string of one code crossing the frame's end: the excess is dropped.")

    # --- frame geometry ---------------------------------------------------
    add("frame_height_0.gif",
        header(2, 1, RGBK) + gce(1, 10) + descriptor(0, 0, 2, 1) + image([1, 2]) +
        gce(1, 10) + descriptor(0, 0, 2, 0) + image([]) + b"\x3B",
        GIF, "frames=2 size=2x1",
        [px(0, 0, 0, RGBK[1]), px(0, 1, 0, RGBK[2]), px(1, 0, 0, RGBK[1]), px(1, 1, 0, RGBK[2])],
        "A second frame 2x0: an empty frame is still a frame of the animation and changes no pixel.")

    add("frame_size_overflow.gif",
        header(4, 4, RGBK) + descriptor(0, 0, 32769, 32769) + image([1] * 4) + b"\x3B",
        GIF, "fail", [],
        "A 32769x32769 frame (width x height x 4 wraps 32 bits) in a 4x4 screen: past the size limits; refused before anything is allocated.")

    add("frame_far_outside.gif",
        header(4, 4, RGBK) + gce(1, 10) + descriptor(0, 0, 4, 4) + image([1] * 16) +
        gce(1, 10) + descriptor(60000, 60000, 2, 2) + image([2] * 4) + b"\x3B",
        GIF, "frames=2 size=4x4",
        [px(0, 0, 0, RGBK[1]), px(1, 0, 0, RGBK[1]), px(1, 3, 3, RGBK[1])],
        "A second frame at (60000, 60000), far off the 4x4 screen: nothing of it shows, nothing is allocated for the offset.")

    rows = [y for y in range(4) for x in range(4)]
    add("frame_larger_than_screen.gif",
        header(2, 2, RGBK) + descriptor(0, 0, 4, 4) + image(rows) + b"\x3B",
        GIF, "frames=1 size=4x4",
        [px(0, 0, 0, RGBK[0]), px(0, 1, 1, RGBK[1]), px(0, 3, 2, RGBK[2]), px(0, 3, 3, RGBK[3])],
        "A first frame 4x4 in a 2x2 screen: the picture grows to the first frame, as browsers show it (BROWSER-GROWS-SCREEN).")

    add("side_65535.gif",
        header(65535, 1, RGBK) + descriptor(65533, 0, 2, 1) + image([1, 2]) + b"\x3B",
        GIF, "frames=1 size=65535x1", [px(0, 0, 0, None), px(0, 65533, 0, RGBK[1]), px(0, 65534, 0, RGBK[2])],
        "A 65535x1 screen, the widest side a GIF can state, with a frame at its right end: within the pixel and "
        "decoded-frames limits, so it shows, as in browsers.")

    add("side_63498_high.gif",
        header(10, 63498, RGBK) + descriptor(0, 63497, 2, 1) + image([3, 1]) + b"\x3B",
        GIF, "frames=1 size=10x63498", [px(0, 0, 0, None), px(0, 0, 63497, RGBK[3]), px(0, 1, 63497, RGBK[1])],
        "A 10x63498 screen with a frame on its last row: a tall strip within the limits; shows.")

    add("frames_0x0_only.gif",
        header(3, 2, RGBK) + gce(0, 10, 0) + descriptor(0, 0, 0, 0) + image([]) +
        gce(0, 10) + descriptor(1, 1, 0, 0) + image([]) + b"\x3B",
        GIF, "frames=2 size=3x2", [px(0, 0, 0, None), px(0, 2, 1, None), px(1, 0, 0, None), px(1, 2, 1, None)],
        "Two frames of 0x0 and nothing else: no pixel to show, so blank transparent frames of the screen's size, "
        "as browsers show the file, not a refusal.")

    # --- colour tables -----------------------------------------------------
    add("no_colour_table.gif",
        header(2, 1) + descriptor(0, 0, 2, 1) + image([0, 0]) + b"\x3B",
        GIF, "frames=1 size=2x1", [px(0, 0, 0, (0, 0, 0)), px(0, 1, 0, (0, 0, 0))],
        "No global and no local colour table: a defined picture from the decoder's fixed table, whose index 0 is opaque black.")

    add("background_past_table.gif",
        header(3, 1, TWO, background=200) + descriptor(0, 0, 2, 1) + image([0, 1]) + b"\x3B",
        GIF, "frames=1 size=3x1", [px(0, 0, 0, TWO[0]), px(0, 1, 0, TWO[1]), px(0, 2, 0, None)],
        "Background index 200 with a 2-entry table: the background is not painted (browsers ignore it), the uncovered pixel stays transparent.")

    add("pixel_index_past_table.gif",
        header(4, 1, [(255, 0, 0), (0, 255, 0)]) + descriptor(0, 0, 4, 1) + image([0, 1, 2, 3]) + b"\x3B",
        GIF, "frames=1 size=4x1",
        [px(0, 0, 0, (255, 0, 0)), px(0, 1, 0, (0, 255, 0)), px(0, 2, 0, (0, 0, 0)), px(0, 3, 0, (0, 0, 0))],
        "Pixel indices 2 and 3 with a 2-entry table: read no memory past the table and show opaque black.")

    # --- extensions --------------------------------------------------------
    short_gce = b"\x21\xF9\x03\x01\x0A\x00\x00"
    add("gce_short.gif",
        header(2, 1, RGBK) + short_gce + descriptor(0, 0, 2, 1) + image([0, 1]) + b"\x3B",
        GIF, "frames=1 size=2x1", [px(0, 0, 0, RGBK[0]), px(0, 1, 0, RGBK[1])],
        "A graphic control block of 3 bytes (transparency flag set, no index byte): ignored; the terminator is not read as an index.")

    long_gce = b"\x21\xF9\x06\x01\x0A\x00\x01\xEE\xEE\x00"
    add("gce_long.gif",
        header(2, 1, RGBK) + long_gce + descriptor(0, 0, 2, 1) + image([0, 1]) + b"\x3B",
        GIF, "frames=1 size=2x1", [px(0, 0, 0, RGBK[0]), px(0, 1, 0, None)],
        "A graphic control block of 6 bytes: its first four bytes count (transparent index 1), the two extra are skipped.")

    add("restore_previous_first.gif",
        header(2, 1, RGBK) +
        gce(3, 10) + descriptor(0, 0, 1, 1) + image([1]) +
        gce(3, 10) + descriptor(1, 0, 1, 1) + image([2]) +
        gce(0, 10) + descriptor(0, 0, 1, 1) + image([3]) + b"\x3B",
        GIF, "frames=3 size=2x1",
        [px(0, 0, 0, RGBK[1]), px(0, 1, 0, None), px(1, 0, 0, None), px(1, 1, 0, RGBK[2]),
         px(2, 0, 0, RGBK[3]), px(2, 1, 0, None)],
        "Restore-previous on the first two frames: there is no previous picture, so each restores the empty (transparent) screen.")

    # Disposal 4 is restore-previous in browsers; 5..7 leave the frame.
    for disposal, kept in ((4, None), (7, RGBK[2])):
        add("dispose_%d.gif" % disposal,
            header(2, 1, RGBK) +
            gce(1, 10) + descriptor(0, 0, 1, 1) + image([1]) +
            gce(disposal, 10) + descriptor(1, 0, 1, 1) + image([2]) +
            gce(0, 10) + descriptor(0, 0, 1, 1) + image([3]) + b"\x3B",
            GIF, "frames=3 size=2x1",
            [px(1, 0, 0, RGBK[1]), px(1, 1, 0, RGBK[2]), px(2, 0, 0, RGBK[3]), px(2, 1, 0, kept)],
            ("Disposal 4 on the second frame: taken as restore-previous, as browsers do, so the third frame "
             "shows over the first alone." if disposal == 4 else
             "Disposal 7 (undefined) on the second frame: taken as do-not-dispose, as browsers do; the third frame shows over it."))

    add("extension_unterminated.gif",
        header(2, 1, RGBK) + descriptor(0, 0, 2, 1) + image([1, 2]) + b"\x21\xFE\xC8" + b"comment...",
        GIF, "frames=1 size=2x1", [px(0, 0, 0, RGBK[1]), px(0, 1, 0, RGBK[2])],
        "A comment extension after the frame whose 200-byte sub-block runs past the end of the file: the frame before it shows.")

    # --- a file cut short in each section ---------------------------------
    pattern = [(x * 3 + y * 5 + (x * y) % 3) % 4 for y in range(8) for x in range(8)]
    parts = [
        ("header", b"GIF89a"),
        ("screen_descriptor", header(8, 8)[6:]),
        ("global_table", table(RGBK)[1]),
        ("extension", gce(1, 5)),
        ("image_descriptor", descriptor(0, 0, 8, 8)[:10]),
        ("local_table", table(LOCAL)[1]),
        ("lzw_data", image(pattern)),
    ]
    # screen flags: global table of 4
    parts[1] = ("screen_descriptor", u16(8) + u16(8) + bytes([0xF1, 0, 0]))
    parts[4] = ("image_descriptor", b"\x2C" + u16(0) + u16(0) + u16(8) + u16(8) + b"\x81")
    second = gce(1, 5) + descriptor(2, 2, 2, 2) + image([0] * 4)
    whole = b"".join(p for _, p in parts) + second + b"\x3B"
    offset = 0
    for name, part in parts:
        if name == "lzw_data":
            cut = offset + 2 + (len(part) - 3) // 2  # within the first sub-block
            # Pixels 0..7 (the first row) are spelled by the first codes; the
            # last pixel needs the whole stream.
            add("cut_in_lzw_data.gif", whole[:cut], GIF, "frames=1 size=8x8",
                [px(0, x, 0, LOCAL[pattern[x]]) for x in range(4)] + [px(0, 7, 7, None)],
                "Cut in the middle of the first frame's image data: the rows that decoded show, the rest stays transparent.")
        else:
            # The header keeps "GIF89" so the format is still recognised.
            cut = offset + (len(part) - 1 if name == "header" else max(1, len(part) // 2))
            add("cut_in_%s.gif" % name, whole[:cut], GIF, "fail", [],
                "Cut in the middle of the %s, before any image data: nothing to show; refused." % name.replace("_", " "))
        offset += len(part)
    add("cut_in_second_frame.gif", whole[:offset + 8 + 5], GIF, "frames=1 size=8x8",
        [px(0, 0, 0, LOCAL[pattern[0]]), px(0, 7, 7, LOCAL[pattern[63]])],
        "Cut in the second frame's image descriptor: the whole first frame shows.")
    add("cut_before_trailer.gif", whole[:-1], GIF, "frames=2 size=8x8",
        [px(0, 7, 7, LOCAL[pattern[63]]), px(1, 2, 2, RGBK[0]), px(1, 7, 7, LOCAL[pattern[63]])],
        "Complete but for the trailer byte: both frames show.")

    add("empty.gif", b"", GIF, "fail", [], "An empty file.")

    frames = b"".join(descriptor(0, 0, 1, 1) + image([k % 2]) for k in range(3000))
    add("frames_3000.gif", header(1, 1, TWO) + frames + b"\x3B", GIF, "frames=3000 size=1x1",
        [px(0, 0, 0, TWO[0]), px(1, 0, 0, TWO[1]), px(2998, 0, 0, TWO[0]), px(2999, 0, 0, TWO[1])],
        "3,000 frames of 1x1: every frame loads, with no cost per frame beyond its own pixels.")

    tiny = (b"GIF89a" + u16(65535) + u16(65535) + b"\x00\x00\x00" +
            descriptor(0, 0, 65535, 65535) + b"\x02\x08" + b"\x84\x8C\x8C\x8C\x8C\x8C\x8C\x00" + b"\x00\x3B")
    assert len(tiny) == 35, len(tiny)
    add("claims_65535x65535.gif", tiny, GIF, "fail", [],
        "35 bytes claiming a 65535x65535 screen and frame: past the size limits; refused before anything is allocated.")


def png_chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)


def png(width, height, rows):
    raw = b"".join(b"\x00" + r for r in rows)
    return (b"\x89PNG\r\n\x1a\n" + png_chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)) +
            png_chunk(b"IDAT", zlib.compress(raw, 9)) + png_chunk(b"IEND", b""))


def bmp(width, height, pixel_bytes):
    stride = (width * 3 + 3) & ~3
    size = 54 + stride * height
    return (b"BM" + struct.pack("<IHHI", size, 0, 0, 54) +
            struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0, stride * height, 2835, 2835, 0, 0) +
            pixel_bytes)


def stills():
    noise = [bytes((x * 37 + y * 91 + c * 53) & 0xFF for x in range(32) for c in range(3)) for y in range(32)]
    good_png = png(32, 32, noise)
    idat_at = good_png.index(b"IDAT")
    add("png_truncated.png", good_png[:idat_at + 4 + 40], PNG, "fail", [],
        "A PNG cut inside its pixel data: refused.")
    add("png_claims_huge.png", png(100000, 100000, [b"\x00\x00\x00"]), PNG, "fail", [],
        "A PNG whose header claims 100000x100000 over three bytes of pixels: past the size limits; refused before allocating.")

    stride = 32 * 3
    add("bmp_truncated.bmp", bmp(32, 32, b"\x40" * (stride * 10)), BMP, "fail", [],
        "A 32x32 BMP with only 10 of its 32 pixel rows: refused.")
    add("bmp_claims_huge.bmp", bmp(16000, 16000, b"\x40" * 64), BMP, "fail", [],
        "A BMP claiming 16000x16000 (within the dimension limit) with 64 bytes of pixels: refused before the 768 MB are allocated.")

    from PIL import Image  # only for the JPEG
    picture = Image.new("RGB", (32, 32))
    picture.putdata([((x * 8) & 255, (y * 8) & 255, 128) for y in range(32) for x in range(32)])
    buffer = io.BytesIO()
    picture.save(buffer, "JPEG", quality=90)
    jpeg = buffer.getvalue()
    sos = jpeg.index(b"\xFF\xDA")
    add("jpeg_truncated.jpg", jpeg[:sos - 20], JPEG, "fail", [],
        "A JPEG cut in its tables before the scan: nothing decodes; refused.")


def main():
    os.makedirs(OUT, exist_ok=True)
    gifs()
    stills()
    lines = ["# file\ttype\toutcome\tpixels\twhat (written by tests/make_hostile.py)"]
    for name, data, kind, outcome, checks, what in FILES:
        with open(os.path.join(OUT, name), "wb") as f:
            f.write(data)
        lines.append("\t".join((name, str(kind), outcome, checks, what)))
    with open(os.path.join(OUT, "MANIFEST.tsv"), "w") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
