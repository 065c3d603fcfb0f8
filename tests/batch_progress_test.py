#!/usr/bin/env python3
"""The progress display of batches and streams, seen as a terminal sees it.

Usage: batch_progress_test.py MAIN SOURCE_DIR

Runs batches with standard error on a pseudo-terminal and checks that the
display is drawn while the batch runs, that messages appear whole on lines of
their own, that it is cleared before the closing line, and that nothing of it
appears with --no-progress or when standard error is not a terminal.
"""
import os
import pty
import re
import subprocess
import sys
import tempfile
import threading
import time

MAIN, SOURCE = sys.argv[1], sys.argv[2]
failures = []
passed = 0


def check(ok, what, seen):
    global passed
    if ok:
        passed += 1
    else:
        failures.append(f"{what}\n  seen: {seen!r}")


def ppm(w, h, seed):
    data = bytes(((x * 7 + seed) & 255) for x in range(w * h * 3))
    return b"P6\n%d %d\n255\n" % (w, h) + data


def run_on_terminal(args, feed=None, stdin=subprocess.DEVNULL):
    """Runs MAIN with standard error on a pseudo-terminal; returns (status,
    what the terminal received). `feed` runs in a thread meanwhile."""
    master, slave = pty.openpty()
    proc = subprocess.Popen([MAIN] + args, cwd=SOURCE, stdin=stdin,
                            stdout=subprocess.DEVNULL, stderr=slave)
    os.close(slave)
    if feed:
        threading.Thread(target=feed, daemon=True).start()
    seen = b""
    while True:
        try:
            chunk = os.read(master, 65536)
        except OSError:  # the terminal's last user is gone
            break
        if not chunk:
            break
        seen += chunk
    os.close(master)
    return proc.wait(timeout=60), seen.decode("utf-8", "replace").replace("\r\n", "\n")


with tempfile.TemporaryDirectory() as tmp:
    good = [os.path.join(tmp, "f%d.ppm" % i) for i in range(2)]
    for i, path in enumerate(good):
        with open(path, "wb") as f:
            f.write(ppm(32, 24, i))
    # An input that is a named pipe holds the batch up until the feeder
    # writes it, so the display is seen with part of the batch done.
    slow = os.path.join(tmp, "slow.ppm")
    os.mkfifo(slow)
    missing = os.path.join(tmp, "missing.ppm")

    def feed():
        time.sleep(0.8)
        with open(slow, "wb") as f:
            f.write(ppm(32, 24, 9))

    out = os.path.join(tmp, "out")
    status, seen = run_on_terminal(["-q", "-j", "1", "-o", out] + good + [missing, slow], feed)
    check(status == 1, "status 1 with a failed input", status)
    check("\r3/4 images" in seen, "the display while the batch waits for its last input", seen)
    check(" left" in seen and "/s" in seen, "rate and time left", seen)
    message = "Couldn't load %s: No such file or directory\n" % missing
    check("\r\x1b[K" + message in seen, "the message whole, on a cleared line", seen)
    check(seen.endswith("\r\x1b[Kmain: 3 written, 1 failed\n"),
          "the display cleared before the closing line", seen)
    for line in seen.split("\n")[:-1]:
        text = line.split("\r")[-1].replace("\x1b[K", "")
        check(text == "" or not text.startswith(" "), "no stray text", line)

    status, seen = run_on_terminal(["-q", "--no-progress", "-o", out, good[0], missing])
    check(seen == message + "main: 1 written, 1 failed\n", "--no-progress: messages only", seen)

    with open(os.path.join(tmp, "err"), "w+b") as err:
        status = subprocess.call([MAIN, "-q", "-o", out, good[0], missing], cwd=SOURCE,
                                 stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                 stderr=err)
        err.seek(0)
        seen = err.read().decode()
    check(seen == message + "main: 1 written, 1 failed\n", "not a terminal: messages only", seen)

    with open(os.path.join(tmp, "err"), "w+b") as err:
        subprocess.call([MAIN, "-q", "--progress", "-o", out, good[0]], cwd=SOURCE,
                        stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=err)
        err.seek(0)
        seen = err.read().decode()
    check("\r" in seen and seen.endswith("\r\x1b[Kmain: 1 written, 0 failed\n"),
          "--progress draws even without a terminal", seen)

    # A stream counts frames; how many will come is not known.
    stream = os.path.join(tmp, "stream.ppm")
    with open(stream, "wb") as f:
        f.write(ppm(32, 24, 1) * 5)
    with open(stream, "rb") as f:
        status, seen = run_on_terminal(["-q", "-", "-"], stdin=f)
    check(status == 0 and re.search(r"\r\d+ frames, [0-9.]+/s", seen) is not None
          and seen.endswith("\r\x1b[K"),
          "a stream's display, cleared at the end", seen)
    check("left" not in seen, "no time left without a total", seen)

    # A single image shows the stage it is at once it has taken a second
    # (here its output is a named pipe read late), and is cleared at the end;
    # a quick one shows nothing, and so does the bare form.
    late = os.path.join(tmp, "late.ppm")
    os.mkfifo(late)

    def read_late():
        time.sleep(1.6)
        with open(late, "rb") as f:
            f.read()

    status, seen = run_on_terminal(["-q", good[0], late], read_late)
    check(status == 0 and ("\rwriting %s, 0:01\x1b[K" % late) in seen
          and seen.endswith("\r\x1b[K"), "a slow single image's stage, cleared at the end", seen)
    status, seen = run_on_terminal(["-q", good[0], os.path.join(tmp, "quick.ppm")])
    check(status == 0 and seen == "", "a quick single image: nothing shown", seen)
    status, seen = run_on_terminal([good[0], late], read_late)
    check(status == 0 and seen == "", "the bare form: nothing shown", seen)

    # In a pipeline other programs write to the terminal too: every progress
    # line is a line of its own, never redrawn in place where their text
    # would run into it.
    frames_in, frames_out = os.pipe()

    def feed_slowly():
        with os.fdopen(frames_out, "wb") as f:
            for _ in range(6):
                f.write(ppm(32, 24, 1))
                f.flush()
                time.sleep(0.5)

    status, seen = run_on_terminal(["-q", "-", "-"], feed_slowly, stdin=frames_in)
    os.close(frames_in)
    check(status == 0 and re.search(r"(^|\n)\d+ frames, [0-9.]+/s\x1b\[K\n", seen) is not None
          and "\r" not in seen, "whole progress lines in a pipeline", seen)

for f in failures:
    print("FAILED:", f)
print("%d passed, %d failed" % (passed, len(failures)))
sys.exit(1 if failures else 0)
