"""The film process on a Dask cluster, with the Python module three_strip.

Two ways:
  film_folder(client, src, dst)  every image file of a folder, one task per
                                 file on the cluster's workers, written to
                                 dst under the same name (metadata kept);
  film_array(array)              one large image as a dask array, processed
                                 block by block with map_blocks.
The outputs are the bytes `main` writes for the same images and look.

From the command line, a folder through a LocalCluster of worker processes:
  python3 examples/dask_film.py SRC DST [--workers N] [--curves DIR]
or against a running scheduler:
  python3 examples/dask_film.py SRC DST --scheduler tcp://host:8786

Every worker needs the module three_strip (cmake --install, or PYTHONPATH
naming the build's python/ folder) and the curve set (installed with it,
or --curves naming a directory each worker can read)."""

import argparse
import os
import sys

import cloudpickle
import three_strip

# The task functions travel to the workers by value, so that the workers
# need three_strip but not this file.
cloudpickle.register_pickle_by_value(sys.modules[__name__])

# Looks that read the whole image: they cannot be made block by block.
WHOLE_IMAGE_LOOK = ("log_adjust", "fit_range")


def film_file(src, dst, curves=None, threads=1, **look):
    """One image file through the process, written to dst with its
    metadata; returns dst."""
    img = three_strip.Image.load(src)
    img.array = three_strip.process(img.array, curves, threads=threads, **look)
    img.save(dst)
    return dst


def film_folder(client, src, dst, curves=None, threads=1, **look):
    """Every file of folder src through the process on the cluster, written
    under the same name in dst (made if missing). Returns the written paths
    in name order; a file that fails raises its error here."""
    os.makedirs(dst, exist_ok=True)
    names = sorted(n for n in os.listdir(src) if os.path.isfile(os.path.join(src, n)))
    futures = [client.submit(film_file, os.path.join(src, n), os.path.join(dst, n), curves,
                             threads, key="film-" + n, pure=False, **look)
               for n in names]
    return client.gather(futures)


def film_block(block, curves=None, **look):
    """A block of an image array (rows and columns of whole pixels)."""
    return three_strip.process(block, curves, threads=1, **look)


def film_array(array, curves=None, **look):
    """A dask array H x W or H x W x C (C 1 to 4, one chunk along C) of
    uint8, uint16 or float32 through the process, block by block."""
    for name in WHOLE_IMAGE_LOOK:
        if look.get(name):
            raise ValueError(name + " reads the whole image: it cannot be run block by block")
    if array.ndim == 3 and len(array.chunks[2]) != 1:
        array = array.rechunk({2: -1})
    return array.map_blocks(film_block, curves, dtype=array.dtype, **look)


def main():
    parser = argparse.ArgumentParser(description="A folder of images through the film "
                                     "process on a Dask cluster.")
    parser.add_argument("src")
    parser.add_argument("dst")
    parser.add_argument("--workers", type=int, default=os.cpu_count(),
                        help="worker processes of the local cluster")
    parser.add_argument("--scheduler", help="address of a running scheduler instead")
    parser.add_argument("--curves", help="curve directory (default: the installed set)")
    args = parser.parse_args()

    from distributed import Client, LocalCluster

    if args.scheduler:
        with Client(args.scheduler) as client:
            written = film_folder(client, args.src, args.dst, args.curves)
    else:
        with LocalCluster(n_workers=args.workers, threads_per_worker=1, processes=True,
                          dashboard_address=None) as cluster, Client(cluster) as client:
            written = film_folder(client, args.src, args.dst, args.curves)
    print("%d images written to %s" % (len(written), args.dst), file=sys.stderr)


if __name__ == "__main__":
    main()
