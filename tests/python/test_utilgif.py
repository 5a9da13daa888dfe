# The Python package over the C interface: paths, bytes and Pillow images in
# and out, the size forms and options, failures as utilgif.Error, threads,
# and where the package finds the shared library (beside itself, the
# system's search, a pip install).
# Run by ctest with UTILGIF_LIBRARY naming the built library and the
# package's folder on PYTHONPATH.
import os
import shutil
import struct
import subprocess
import sys
import threading

import pytest

import utilgif

RED, BLUE, GREEN = (255, 0, 0), (0, 0, 255), (0, 255, 0)


def make_gif(width, height, frames, palette, delays=None, loops=None, transparent=None):
    """A GIF of full-screen frames (lists of palette indices, row by row),
    coded with literal codes only (a clear code every 250)."""
    table = b"".join(bytes(c) for c in palette) + bytes(3 * (256 - len(palette)))
    out = [b"GIF89a", struct.pack("<HHBBB", width, height, 0xF7, 0, 0), table]
    if loops is not None:
        out.append(b"\x21\xff\x0bNETSCAPE2.0\x03\x01" + struct.pack("<H", loops) + b"\x00")
    for i, pixels in enumerate(frames):
        flags = 1 if transparent is not None else 0
        delay = delays[i] if delays else 0
        out.append(b"\x21\xf9\x04" + struct.pack("<BHB", flags | (2 << 2), delay, transparent or 0) + b"\x00")
        out.append(b"\x2c" + struct.pack("<HHHHB", 0, 0, width, height, 0))
        codes = []
        for j, index in enumerate(pixels):
            if j % 250 == 0:
                codes.append(256)
            codes.append(index)
        codes.append(257)
        bits, count, data = 0, 0, bytearray()
        for code in codes:
            bits |= code << count
            count += 9
            while count >= 8:
                data.append(bits & 0xFF)
                bits >>= 8
                count -= 8
        if count:
            data.append(bits & 0xFF)
        out.append(b"\x08")
        for k in range(0, len(data), 255):
            out.append(bytes([len(data[k:k + 255])]) + bytes(data[k:k + 255]))
        out.append(b"\x00")
    out.append(b"\x3b")
    return b"".join(out)


def halves(width, height, left=0, right=1):
    return [left if x < width // 2 else right for y in range(height) for x in range(width)]


# 4x2, left red, right blue; two frames of 5 and 7 hundredths, looping 3 times.
TWO_FRAMES = make_gif(4, 2, [halves(4, 2), halves(4, 2, 1, 0)], [RED, BLUE], delays=[5, 7], loops=3)
STILL = make_gif(4, 2, [halves(4, 2)], [RED, BLUE])


def test_info_from_bytes_and_paths(tmp_path):
    path = tmp_path / "t\u00e9st.gif"
    path.write_bytes(TWO_FRAMES)
    expected = utilgif.Info("gif", 4, 2, 2, 12, 3, False, False)
    assert utilgif.info(TWO_FRAMES) == expected
    assert utilgif.info(bytearray(TWO_FRAMES)) == expected
    assert utilgif.info(memoryview(TWO_FRAMES)) == expected
    assert utilgif.info(path) == expected
    assert utilgif.info(str(path)) == expected
    assert utilgif.info(STILL).loops is None
    cut = utilgif.info(TWO_FRAMES[:-1])
    assert cut.truncated and cut.frames == 2
    seen = utilgif.info(make_gif(2, 1, [[0, 1]], [RED, BLUE], transparent=1))
    assert seen.transparent and seen.duration == 0


@pytest.mark.parametrize("size, options, expected", [
    ("8x", {}, (8, 4)),
    ("x1", {}, (2, 1)),
    ("200%", {}, (8, 4)),
    ((8, None), {}, (8, 4)),
    ("8x4", {}, (8, 4)),
    ("8x8", {"fit": "inside"}, (8, 4)),
    ("8x8", {"fit": "stretch"}, (8, 8)),
    (2, {"square": True}, (2, 2)),
    ("3x", {"fit": "round"}, (3, 2)),
])
def test_scale_sizes_bytes_to_bytes(size, options, expected):
    out = utilgif.scale(TWO_FRAMES, size=size, **options)
    assert isinstance(out, bytes)
    got = utilgif.info(out)
    assert (got.width, got.height) == expected
    # Frames, delays and the loop count come through as the tool keeps them.
    assert (got.frames, got.duration, got.loops) == (2, 12, 3)


def test_scale_options_reach_the_output():
    out = utilgif.info(utilgif.scale(TWO_FRAMES, size="8x", delay=20, loop="once", filter="nearest"))
    assert (out.duration, out.loops) == (40, None)
    assert utilgif.info(utilgif.scale(TWO_FRAMES, size="8x", speed=0.5)).duration == 24
    assert utilgif.info(utilgif.scale(TWO_FRAMES, size="8x", loop="forever")).loops == 0
    assert utilgif.info(utilgif.scale(TWO_FRAMES, size="8x", loop=7)).loops == 7


def test_frames_scaled_whole_keep_the_inputs_table_as_the_tool_does():
    # Entry 0 (green) is drawn by no frame: an output table that holds it is
    # the input's, not one built from the pixels.
    gif = make_gif(4, 2, [halves(4, 2, 1, 2), halves(4, 2, 2, 1)], [GREEN, RED, BLUE])
    kept, own = utilgif.scale(gif, size="50%"), utilgif.scale(gif, size="50%", input_table=False)
    assert kept[13:16] == bytes(GREEN) and own[13:16] != bytes(GREEN)
    assert (utilgif.info(kept).frames, utilgif.info(own).frames) == (2, 2)


def test_pixels_by_a_second_decoder():
    Image = pytest.importorskip("PIL.Image")
    import io
    picture = Image.open(io.BytesIO(utilgif.scale(TWO_FRAMES, size="8x", filter="nearest")))
    rgb = picture.convert("RGB")
    assert rgb.getpixel((0, 0)) == RED and rgb.getpixel((7, 3)) == BLUE
    picture.seek(1)
    rgb = picture.convert("RGB")
    assert rgb.getpixel((0, 0)) == BLUE and rgb.getpixel((7, 3)) == RED


def test_pillow_images_in_and_out():
    Image = pytest.importorskip("PIL.Image")
    picture = Image.new("RGB", (6, 3), GREEN)
    out = utilgif.scale(picture, size="x6")
    assert isinstance(out, Image.Image) and out.size == (12, 6)
    assert out.convert("RGB").getpixel((11, 5)) == GREEN
    # Bytes in, bytes out, whatever the other input is.
    assert isinstance(utilgif.overlap(STILL, picture.resize((4, 2))), bytes)


def test_paths_with_names_outside_ascii(tmp_path):
    source = tmp_path / "na\u00efve \U0001F600.gif"
    source.write_bytes(TWO_FRAMES)
    target = tmp_path / "\u00fcber.gif"
    assert utilgif.scale(source, target, size="8x") is None
    assert utilgif.info(target)[:3] == ("gif", 8, 4)
    # Memory in, path out, and the other way round.
    utilgif.scale(TWO_FRAMES, str(target), size="12x")
    assert utilgif.info(target).width == 12
    assert utilgif.info(utilgif.scale(target, size="4x")).width == 4


@pytest.mark.parametrize("call, reason", [
    (lambda src, dst: utilgif.scale(src, dst, size="3x1"), 16),
    (lambda src, dst: utilgif.scale(src, dst, size="3x2", square=True), 17),
    (lambda src, dst: utilgif.scale(b"not a picture", dst, size="8x"), 9),
    (lambda src, dst: utilgif.scale(dst.parent / "missing.gif", dst, size="8x"), 3),
    (lambda src, dst: utilgif.scale(src, dst, size="8x", colours=1), 1),
    (lambda src, dst: utilgif.overlap(make_gif(2, 1, [[0, 1]], [RED, BLUE]), src, dst,
                                      any_sizes=False), 20),
    (lambda src, dst: utilgif.merge([src, make_gif(2, 1, [[0, 1]], [RED, BLUE])], dst), 23),
])
def test_failures_raise_with_the_reason_and_keep_the_destination(tmp_path, call, reason):
    target = tmp_path / "kept.gif"
    target.write_bytes(b"old")
    with pytest.raises(utilgif.Error) as caught:
        call(TWO_FRAMES, target)
    assert caught.value.reason == reason, caught.value
    assert caught.value.text in str(caught.value) and caught.value.text
    assert target.read_bytes() == b"old"
    with pytest.raises(utilgif.Error, match="aspect ratio differs"):
        utilgif.scale(TWO_FRAMES, size="3x1")


def test_refusals_in_python():
    with pytest.raises(TypeError):
        utilgif.info(42)
    for bad in ("8", "x", "-8x", "0%", "axb", (0, 0), 1.5):
        with pytest.raises(ValueError):
            utilgif.scale(TWO_FRAMES, size=bad)
    for options in ({"filter": "bicubic"}, {"fit": "cover"}, {"loop": -1}, {"delay": 0}):
        with pytest.raises(ValueError):
            utilgif.scale(TWO_FRAMES, size="8x", **options)
    with pytest.raises(ValueError):
        utilgif.merge([STILL, STILL], starts=[0])


def test_overlap_and_merge_on_memory():
    small = make_gif(2, 1, [[1, 0]], [RED, BLUE], delays=[4], transparent=0)
    laid = utilgif.overlap(small, TWO_FRAMES, gravity="northwest")
    got = utilgif.info(laid)
    # lcm(1, 2) frames at the first input's first-frame delay.
    assert (got.width, got.height, got.frames, got.duration) == (4, 2, 2, 8)
    joined = utilgif.info(utilgif.merge([TWO_FRAMES, TWO_FRAMES, STILL], starts=[0, 1, 0], delay=6))
    assert (joined.width, joined.height, joined.frames, joined.duration) == (12, 2, 2, 12)
    # A pixel that no input shows stays transparent unless asked otherwise.
    hole = make_gif(2, 1, [[0, 0]], [RED, BLUE], transparent=0)
    assert utilgif.info(utilgif.merge([hole, hole])).transparent
    assert not utilgif.info(utilgif.merge([hole, hole], keep_transparency=False)).transparent


def test_two_threads_each_with_its_own_result_and_reason():
    barrier = threading.Barrier(2)
    errors = []

    def work(size, expect):
        try:
            for _ in range(20):
                barrier.wait()
                try:
                    got = utilgif.info(utilgif.scale(TWO_FRAMES, size=size)).width
                except utilgif.Error as error:
                    got = error.reason
                assert got == expect, (size, got)
        except Exception as error:  # noqa: BLE001 - reported by the main thread
            errors.append(error)
            barrier.abort()

    threads = [threading.Thread(target=work, args=("16x", 16)), threading.Thread(target=work, args=("5x1", 16))]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert not errors, errors


PACKAGE = os.path.dirname(os.path.dirname(os.path.abspath(utilgif.__file__)))


def run_python(code, env_changes, cwd=None):
    env = {k: v for k, v in os.environ.items() if k not in ("UTILGIF_LIBRARY", "LD_LIBRARY_PATH", "PYTHONPATH")}
    env.update(env_changes)
    return subprocess.run([sys.executable, "-c", code], env=env, cwd=cwd, capture_output=True, text=True)


SMOKE = "import utilgif, sys; assert utilgif.info(utilgif.scale(sys.stdin.buffer.read() or %r, size=2, square=True)).width == 2; print(utilgif.library_path)" % (STILL,)


@pytest.mark.skipif(sys.platform == "win32", reason="Linux library names")
def test_the_library_found_beside_the_package_or_by_the_system(tmp_path):
    library = os.environ["UTILGIF_LIBRARY"]
    copy = tmp_path / "beside"
    shutil.copytree(os.path.join(PACKAGE, "utilgif"), copy / "utilgif", ignore=shutil.ignore_patterns("__pycache__"))
    shutil.copy(library, copy / "utilgif" / "libutilgif.so.0")
    done = run_python(SMOKE, {"PYTHONPATH": str(copy)})
    assert done.returncode == 0, done.stderr
    assert done.stdout.strip() == str(copy / "utilgif" / "libutilgif.so.0")

    done = run_python(SMOKE, {"PYTHONPATH": PACKAGE, "LD_LIBRARY_PATH": os.path.dirname(library)})
    assert done.returncode == 0, done.stderr

    empty = tmp_path / "empty"
    empty.mkdir()
    done = run_python("import utilgif", {"PYTHONPATH": PACKAGE, "LD_LIBRARY_PATH": str(empty)})
    if done.returncode == 0:
        pytest.skip("a libutilgif is installed on this system")
    assert "UTILGIF_LIBRARY" in done.stderr and "LD_LIBRARY_PATH" in done.stderr


@pytest.mark.skipif(sys.platform == "win32", reason="Linux library names")
def test_pip_installs_the_package_without_a_download(tmp_path):
    pytest.importorskip("setuptools")
    pytest.importorskip("pip")
    source = tmp_path / "source"
    shutil.copytree(PACKAGE, source, ignore=shutil.ignore_patterns("__pycache__", "build", "*.egg-info"))
    target = tmp_path / "site"
    pip = subprocess.run([sys.executable, "-m", "pip", "install", "--no-build-isolation", "--no-index",
                          "--no-deps", "--quiet", "--target", str(target), str(source)],
                         capture_output=True, text=True, cwd=tmp_path)
    assert pip.returncode == 0, pip.stdout + pip.stderr
    done = run_python(SMOKE, {"PYTHONPATH": str(target),
                              "LD_LIBRARY_PATH": os.path.dirname(os.environ["UTILGIF_LIBRARY"])}, cwd=tmp_path)
    assert done.returncode == 0, done.stderr
