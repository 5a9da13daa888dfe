"""Every GIF given decodes alike in utilgif's decoder, Pillow and Chromium.

Usage: /usr/bin/python3 bench/decoders/check.py TOOL GIF...

Each frame as a browser shows it (composited, a transparent pixel as 0,0,0,0)
is hashed: utilgif's through `utilgif frames` (its decoder, RGBA PNGs), Pillow's
through Image.seek, Chromium's through WebCodecs' ImageDecoder in headless
Chromium (Debian's chromium; page.html, served on 127.0.0.1 and driven over the
DevTools protocol with python3-websocket). Prints one line per file and a total;
exits 1 when any file differs. Chromium is skipped, and said so, when absent.
"""
import http.server
import json
import os
import shutil
import socketserver
import subprocess
import sys
import tempfile
import threading
import time
import urllib.request

from PIL import Image


def fnv(px):
    h = 2166136261
    for p in range(0, len(px), 4):
        a = px[p + 3]
        for b in ((0, 0, 0, 0) if a == 0 else (px[p], px[p + 1], px[p + 2], a)):
            h = ((h ^ b) * 16777619) & 0xffffffff
    return "%x" % h


def pillow(path):
    with Image.open(path) as im:
        out = []
        for i in range(getattr(im, "n_frames", 1)):
            im.seek(i)
            out.append(fnv(im.convert("RGBA").tobytes()))
        return out


def ours(tool, path):
    d = tempfile.mkdtemp()
    try:
        subprocess.run([tool, "frames", path, "-o", d, "-q"], check=True)
        out = []
        for n in sorted(os.listdir(d)):
            with Image.open(os.path.join(d, n)) as im:
                out.append(fnv(im.convert("RGBA").tobytes()))
        return out
    finally:
        shutil.rmtree(d, ignore_errors=True)


def chromium(folder, names):
    """{name: [hash...]} from headless Chromium, or None when it cannot run."""
    browser = shutil.which("chromium")
    try:
        import websocket
    except ImportError:
        websocket = None
    if not browser or not websocket:
        return None
    shutil.copy(os.path.join(os.path.dirname(os.path.abspath(__file__)), "page.html"), folder)
    handler = lambda *a: http.server.SimpleHTTPRequestHandler(*a, directory=folder)
    with socketserver.TCPServer(("127.0.0.1", 0), handler) as httpd:
        threading.Thread(target=httpd.serve_forever, daemon=True).start()
        port = 18700 + os.getpid() % 200
        p = subprocess.Popen([browser, "--headless=new", "--no-sandbox", "--disable-gpu",
                              "--remote-debugging-port=%d" % port, "--remote-allow-origins=*", "about:blank"],
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            tabs = None
            for _ in range(100):
                try:
                    tabs = json.load(urllib.request.urlopen("http://127.0.0.1:%d/json" % port))
                    break
                except OSError:
                    time.sleep(0.2)
            tab = [t for t in tabs if t.get("type") == "page"][0]
            ws = websocket.create_connection(tab["webSocketDebuggerUrl"], timeout=300)
            ids = [0]

            def call(method, **params):
                ids[0] += 1
                ws.send(json.dumps({"id": ids[0], "method": method, "params": params}))
                while True:
                    m = json.loads(ws.recv())
                    if m.get("id") == ids[0]:
                        return m
            call("Page.enable")
            call("Page.navigate", url="http://127.0.0.1:%d/page.html?f=%s" % (httpd.server_address[1], ",".join(names)))
            time.sleep(1)
            text = call("Runtime.evaluate", expression="window.done", awaitPromise=True,
                        returnByValue=True)["result"]["result"].get("value", "")
        finally:
            p.terminate()
            p.wait()
            httpd.shutdown()
    out = {}
    for line in text.splitlines():
        parts = line.split()
        if len(parts) == 3:
            out[parts[0]] = parts[2].split(",")
    return out


def main():
    tool, paths = sys.argv[1], sys.argv[2:]
    work = tempfile.mkdtemp()
    names = []
    for i, p in enumerate(paths):
        names.append("%d.gif" % i)
        shutil.copy(p, os.path.join(work, names[-1]))
    theirs = chromium(work, names)
    bad = 0
    for p, n in zip(paths, names):
        mine, pil = ours(tool, p), pillow(p)
        chrome = theirs.get(n) if theirs is not None else None
        ok = mine == pil and (chrome is None or chrome == mine)
        bad += not ok
        print("%s %s: %d frames, Pillow %s, Chromium %s" % ("ok  " if ok else "DIFF", p, len(mine),
              "same" if pil == mine else "differs", "skipped" if theirs is None else
              "same" if chrome == mine else "differs"))
    shutil.rmtree(work, ignore_errors=True)
    print("%d of %d files decode alike%s" % (len(paths) - bad, len(paths), "" if theirs is not None else
                                             " (Chromium not run: install chromium and python3-websocket)"))
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
