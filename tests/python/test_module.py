"""The Python module three_strip against the program main: the same bytes
for every sample type and layout, the look as keyword arguments, faults as
exceptions, the GIL released, no memory kept over many calls.

Run by ctest (tests/CMakeLists.txt) with THREE_STRIP_MAIN (the built main),
THREE_STRIP_TEST_CURVES (the tree's curve set) and the built module on
PYTHONPATH."""

import os
import subprocess
import threading

import numpy as np
import pytest

import three_strip

MAIN = os.environ["THREE_STRIP_MAIN"]
CURVES = os.environ["THREE_STRIP_TEST_CURVES"]


def run_main(*args, cwd):
    r = subprocess.run([MAIN, "-q", "--curves", CURVES, *args], cwd=cwd,
                       capture_output=True, text=True)
    assert r.returncode == 0, r.stderr


def samples_of(shape, dtype, seed=1):
    rng = np.random.default_rng(seed)
    if dtype == np.float32:
        a = rng.uniform(-0.1, 1.2, shape).astype(np.float32)
        a.flat[5] = np.nan
        a.flat[9] = np.inf
        return a
    return rng.integers(0, np.iinfo(dtype).max + 1, shape, dtype=dtype)


def ppm(a):
    h, w, _ = a.shape
    return b"P6\n%d %d\n255\n" % (w, h) + a.tobytes()


def test_ppm_bytes_equal_main(tmp_path):
    """An 8-bit picture, with no reader or writer of ours between: the bytes
    main writes after its header."""
    a = samples_of((30, 41, 3), np.uint8)
    (tmp_path / "in.ppm").write_bytes(ppm(a))
    run_main("in.ppm", "out.ppm", cwd=tmp_path)
    out = three_strip.process(a, CURVES)
    assert out.shape == a.shape and out.dtype == a.dtype
    written = (tmp_path / "out.ppm").read_bytes()
    assert written.startswith(b"P6\n") and written[-out.nbytes:] == out.tobytes()


@pytest.mark.parametrize("dtype", [np.uint8, np.uint16, np.float32])
@pytest.mark.parametrize("channels", [None, 3, 4])
def test_every_layout_equals_main(tmp_path, dtype, channels):
    shape = (23, 70) if channels is None else (23, 70, channels)
    a = samples_of(shape, dtype)
    three_strip.save(str(tmp_path / "in.tif"), a)
    assert np.array_equal(three_strip.load(str(tmp_path / "in.tif")), a, equal_nan=True)
    run_main("in.tif", "out.tif", cwd=tmp_path)
    want = three_strip.load(str(tmp_path / "out.tif"))
    got = three_strip.process(a, CURVES)
    assert got.shape == a.shape and got.dtype == a.dtype
    assert got.tobytes() == want.tobytes()
    # A view with strides of its own gives the same.
    wide = np.zeros((23, 90) + shape[2:], dtype)
    wide[:, 10:80] = a
    assert three_strip.process(wide[:, 10:80], CURVES).tobytes() == want.tobytes()


LOOKS = [
    (dict(balance_white=True, strength=0.7, exposure=0.5),
     ["--balance", "white", "--strength", "0.7", "--exposure", "0.5"]),
    (dict(process="dye-filter", log_adjust=True), ["--process", "dye-filter", "--log-adjust"]),
    (dict(process="cheap", fit_range=True), ["--process", "cheap", "--fit-range"]),
]


@pytest.mark.parametrize("look,options", LOOKS)
def test_look_keywords_equal_main_options(tmp_path, look, options):
    a = samples_of((20, 33, 3), np.uint16)
    three_strip.save(str(tmp_path / "in.tif"), a)
    run_main(*options, "in.tif", "out.tif", cwd=tmp_path)
    want = three_strip.load(str(tmp_path / "out.tif"))
    assert three_strip.process(a, CURVES, **look).tobytes() == want.tobytes()
    film = three_strip.Film(CURVES, **look)
    assert film.process(a, threads=2).tobytes() == want.tobytes()


def test_image_keeps_metadata_and_exports_equal_main(tmp_path):
    chart = os.path.join(os.path.dirname(CURVES), "examples", "chart.ppm")
    run_main("--export-cube", "main.cube", "--cube-size", "5", cwd=tmp_path)
    film = three_strip.Film(CURVES)
    film.export_cube(str(tmp_path / "api.cube"), 5)
    assert (tmp_path / "api.cube").read_bytes() == (tmp_path / "main.cube").read_bytes()

    # A PNG with a resolution (written by ImageMagick): main carries it, and
    # so does Image.
    subprocess.run(["/usr/bin/convert", chart, "-units", "PixelsPerInch", "-density", "300",
                    str(tmp_path / "in.png")], check=True)
    run_main("in.png", "main.png", cwd=tmp_path)
    img = three_strip.Image.load(str(tmp_path / "in.png"))
    img.array = film.process(img.array)
    img.save(str(tmp_path / "api.png"))
    written = (tmp_path / "api.png").read_bytes()
    assert b"pHYs" in written
    assert written == (tmp_path / "main.png").read_bytes()


def test_faults_raise(tmp_path):
    a = np.zeros((4, 4, 3), np.uint8)
    cases = [
        (lambda: three_strip.process(a.astype(np.int32), CURVES), TypeError, "int32"),
        (lambda: three_strip.process(a.astype(np.float64), CURVES), TypeError, "float64"),
        (lambda: three_strip.process(a.astype(">u2"), CURVES), TypeError, "byte order"),
        (lambda: three_strip.process(np.zeros((4, 4, 5), np.uint8), CURVES), ValueError,
         "5 channels"),
        (lambda: three_strip.process(np.zeros(4, np.uint8), CURVES), ValueError, "1 dimensions"),
        (lambda: three_strip.process(np.zeros((0, 4), np.uint8), CURVES), ValueError, "0 x 4"),
        (lambda: three_strip.process(a, str(tmp_path)), three_strip.Error,
         str(tmp_path) + "/wratten/green61.cv: does not exist"),
        (lambda: three_strip.process(a, CURVES, strength=2), three_strip.Error, "strength"),
        (lambda: three_strip.process(a, CURVES, process="sepia"), ValueError, "sepia"),
        (lambda: three_strip.process(a, CURVES, colour=1), TypeError, "colour"),
        (lambda: three_strip.load(str(tmp_path / "none.png")), three_strip.Error,
         str(tmp_path / "none.png")),
        (lambda: three_strip.save(str(tmp_path / "no" / "a.png"), a), three_strip.Error,
         str(tmp_path / "no" / "a.png")),
        (lambda: three_strip.Film(CURVES).export_hald(str(tmp_path / "h.jpg")),
         three_strip.Error, "16 bits per sample"),
    ]
    for call, kind, text in cases:
        with pytest.raises(kind) as e:
            call()
        assert text in str(e.value)


def test_gil_released_while_the_engine_runs():
    """Another Python thread runs while process() is busy on one core."""
    a = samples_of((1500, 1500, 3), np.float32)
    film = three_strip.Film(CURVES)
    ticks = []
    stop = threading.Event()

    def count():
        while not stop.is_set():
            ticks.append(1)

    t = threading.Thread(target=count)
    t.start()
    try:
        before = len(ticks)
        film.process(a, threads=1)
        during = len(ticks) - before
    finally:
        stop.set()
        t.join()
    assert during > 100


def rss_kb():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE") // 1024


def test_no_memory_kept_over_1000_calls():
    a = samples_of((64, 64, 4), np.uint16)
    for _ in range(50):
        three_strip.process(a, CURVES)
    before = rss_kb()
    for _ in range(1000):
        three_strip.process(a, CURVES)
    # 1000 leaked outputs of this size would be 32 MB.
    assert rss_kb() - before < 4096
