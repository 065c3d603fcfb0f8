"""The Dask recipe (examples/dask_film.py) on a cluster of two worker
processes started here: a folder of images and one array in blocks give
main's bytes. Run by ctest with the environment of test_module.py."""

import os
import subprocess
import sys

import dask.array as da
import numpy as np
import pytest
from distributed import Client, LocalCluster

import three_strip

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "examples"))
import dask_film  # noqa: E402

MAIN = os.environ["THREE_STRIP_MAIN"]
CURVES = os.environ["THREE_STRIP_TEST_CURVES"]


@pytest.fixture(scope="module")
def client(tmp_path_factory):
    with LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                      dashboard_address=None,
                      local_directory=str(tmp_path_factory.mktemp("dask"))) as cluster:
        with Client(cluster) as c:
            assert len(c.scheduler_info()["workers"]) == 2
            yield c


def main_run(*args, cwd):
    r = subprocess.run([MAIN, "-q", "--curves", CURVES, *args], cwd=cwd, capture_output=True,
                       text=True)
    assert r.returncode == 0, r.stderr


def test_folder_on_the_cluster_equals_a_batch(client, tmp_path):
    src = tmp_path / "src"
    src.mkdir()
    rng = np.random.default_rng(3)
    kinds = [((40, 50, 3), np.uint8, "a.png"), ((30, 20), np.uint16, "b.tif"),
             ((25, 35, 4), np.uint16, "c.png"), ((16, 24, 3), np.uint8, "d.ppm"),
             ((18, 22, 3), np.float32, "e.tif")]
    for shape, dtype, name in kinds:
        if dtype == np.float32:
            a = rng.uniform(0, 1, shape).astype(dtype)
        else:
            a = rng.integers(0, np.iinfo(dtype).max + 1, shape, dtype=dtype)
        three_strip.save(str(src / name), a)
    names = sorted(n for _, _, n in kinds)
    main_run("--exposure", "0.5", "-o", "batch", *names, cwd=src)
    written = dask_film.film_folder(client, str(src), str(tmp_path / "dst"), CURVES,
                                    exposure=0.5)
    assert written == [str(tmp_path / "dst" / n) for n in names]
    for n in names:
        assert (tmp_path / "dst" / n).read_bytes() == (src / "batch" / n).read_bytes(), n


def test_array_in_blocks_equals_main(client, tmp_path):
    rng = np.random.default_rng(4)
    a = rng.integers(0, 65536, (300, 260, 3), dtype=np.uint16)
    three_strip.save(str(tmp_path / "in.tif"), a)
    main_run("--balance", "white", "in.tif", "out.tif", cwd=tmp_path)
    want = three_strip.load(str(tmp_path / "out.tif"))
    blocks = da.from_array(a, chunks=(64, 100, 1))  # channels rejoined by the recipe
    got = dask_film.film_array(blocks, CURVES, balance_white=True).compute()
    assert got.dtype == a.dtype and got.tobytes() == want.tobytes()
    with pytest.raises(ValueError, match="fit_range"):
        dask_film.film_array(blocks, CURVES, fit_range=True)
