# The README's thumbnail examples in C, C++ and Python (examples/): each
# stands in the README as it is in its file, and all three make the tool's
# thumbnail from the same GIF, byte for byte; a picture that is not a GIF
# fails in each with the reason.
import os
import subprocess
import sys

import pytest

from test_utilgif import BLUE, GREEN, RED, make_gif

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
EXAMPLES = os.path.join(ROOT, "examples")


def commands():
    return {
        "c": [os.environ["UTILGIF_EXAMPLE_C"]],
        "cpp": [os.environ["UTILGIF_EXAMPLE_CPP"]],
        "python": [sys.executable, os.path.join(EXAMPLES, "thumbnail.py")],
    }


def test_the_readme_shows_each_example_as_it_is():
    with open(os.path.join(ROOT, "README.md"), encoding="utf-8") as f:
        readme = f.read()
    for name in ("thumbnail.c", "thumbnail.cpp", "thumbnail.py"):
        with open(os.path.join(EXAMPLES, name), encoding="utf-8") as f:
            assert f.read() in readme, name + " differs from the README's copy"


@pytest.mark.skipif("UTILGIF_EXAMPLE_C" not in os.environ, reason="the examples are not built")
def test_the_three_examples_make_the_tools_thumbnail(tmp_path):
    # 96x72, three frames, looping forever: the square is its middle 72x72.
    frames = [[(x // 8 + y // 8 + i) % 3 for y in range(72) for x in range(96)] for i in range(3)]
    source = tmp_path / "in.gif"
    source.write_bytes(make_gif(96, 72, frames, [RED, GREEN, BLUE], delays=[6, 6, 6], loops=0))
    reference = tmp_path / "ref.gif"
    subprocess.run([os.environ["UTILGIF_TOOL"], "scale", str(source), "--size", "64x64", "--square", "-o",
                    str(reference)], check=True, capture_output=True)
    expected = reference.read_bytes()
    for language, command in commands().items():
        done = subprocess.run(command + [str(source)], capture_output=True)
        assert done.returncode == 0, (language, done.stderr)
        assert done.stdout == expected, language

    source.write_bytes(b"BM not really")
    for language, command in commands().items():
        done = subprocess.run(command + [str(source)], capture_output=True)
        assert done.returncode == 1 and done.stdout == b"", language
        assert b"thumbnail: " in done.stderr, (language, done.stderr)
