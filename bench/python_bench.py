"""The Python module and the Dask recipe against the program, timed in the
same run:
  1. per image: three_strip.process on an array, and load + process + save
     of a file, against one `main IN OUT` run per image;
  2. a folder of frames: dask_film.film_folder on a LocalCluster of worker
     processes against one local batch `main -o DIR FRAMES...`.

  PYTHONPATH=build/python /usr/bin/python3 bench/python_bench.py build/main curves [FRAMES]
"""

import os
import subprocess
import sys
import tempfile
import time

import numpy as np

import three_strip

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "examples"))
import dask_film  # noqa: E402


def best(f, repeat):
    times = []
    for _ in range(repeat):
        t = time.perf_counter()
        f()
        times.append(time.perf_counter() - t)
    return min(times)


def main():
    exe, curves = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    frames = int(sys.argv[3]) if len(sys.argv) > 3 else 60
    rng = np.random.default_rng(1)
    with tempfile.TemporaryDirectory() as tmp:
        print("per image (best of 5; ratio = main's time / Python's)")
        for h, w in [(64, 64), (720, 1280)]:
            a = rng.integers(0, 256, (h, w, 3), dtype=np.uint8)
            src = os.path.join(tmp, "in.ppm")
            three_strip.save(src, a)
            film = three_strip.Film(curves)
            three_strip.process(a, curves)  # the Film is opened once, as a program does
            t_call = best(lambda: three_strip.process(a, curves), 5)
            t_film = best(lambda: film.process(a), 5)

            def files():
                img = three_strip.Image.load(src)
                img.array = film.process(img.array)
                img.save(os.path.join(tmp, "py.ppm"))
            t_files = best(files, 5)
            t_main = best(lambda: subprocess.run([exe, "-q", "--curves", curves, src,
                                                  os.path.join(tmp, "main.ppm")], check=True), 5)
            print("  %5d x %-5d main %8.2f ms | process() %8.3f ms (x%.1f) | Film.process %8.3f ms"
                  " (x%.1f) | load+process+save %8.3f ms (x%.1f)"
                  % (w, h, 1e3 * t_main, 1e3 * t_call, t_main / t_call, 1e3 * t_film,
                     t_main / t_film, 1e3 * t_files, t_main / t_files))

        print("%d frames of 720p, 8-bit PPM (best of 3)" % frames)
        fdir = os.path.join(tmp, "frames")
        os.mkdir(fdir)
        frame = rng.integers(0, 256, (720, 1280, 3), dtype=np.uint8)
        names = []
        for i in range(frames):
            names.append("f%04d.ppm" % i)
            three_strip.save(os.path.join(fdir, names[-1]), np.roll(frame, i, axis=1))
        t_batch = best(lambda: subprocess.run([exe, "-q", "--curves", curves, "-o",
                                               os.path.join(tmp, "batch")] + names,
                                              cwd=fdir, check=True), 3)
        from distributed import Client, LocalCluster
        workers = os.cpu_count()
        with LocalCluster(n_workers=workers, threads_per_worker=1, processes=True,
                          dashboard_address=None, local_directory=tmp) as cluster, \
                Client(cluster) as client:
            client.run(lambda: three_strip.process(frame[:8, :8], curves))  # warm the workers
            t_dask = best(lambda: dask_film.film_folder(client, fdir, os.path.join(tmp, "dask"),
                                                        curves), 3)
        for n in names:
            with open(os.path.join(tmp, "batch", n), "rb") as f1, \
                    open(os.path.join(tmp, "dask", n), "rb") as f2:
                assert f1.read() == f2.read(), n
        print("  local batch %6.1f frames/s | Dask, %d worker processes %6.1f frames/s"
              " (%.2f of the batch)" % (frames / t_batch, workers, frames / t_dask,
                                        t_batch / t_dask))


if __name__ == "__main__":
    main()
