// Compression and the engine on every core, against a baseline timed in the
// same run, as medians of interleaved rounds:
//
// 1. TIFF deflate and LZW of a 24-megapixel picture (6000 x 4000, 8-bit and
//    16-bit RGB), in the process: `library` is the TIFF library's own
//    scanline writer, one core (how the files were written before the strips
//    were made on several threads); `one` saveTIFF on one thread, `every`
//    on every CPU of the affinity mask. Times, sizes, and each over library.
// 2. The engine on a 16-bit PAL frame (720 x 576) with its default thread
//    count (chosen by the work) and with every CPU, against one thread (the
//    default before), and the same for an 8-bit frame.
// 3. Whole runs writing a deflate TIFF from the 24-megapixel 8-bit picture:
//    main -q --compression=deflate against the peers doing the same job
//    with a 3x3 matrix: vips recomb, oiiotool --ccmatrix, ImageMagick's
//    convert -color-matrix, each to deflate (and with --before PATH another
//    build of the program).
//
// Run: build/bench/writer_threads_bench [--rounds N] [--before PATH]
// and again under taskset -c 0,1 for two cores. Inputs go under $TMPDIR.
#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "PixFileIO.h"
#include "PixFormats.h"
#include "available_cpus.h"
#include "bench_picture.h"
#include "curve.h"
#include "film_curves.h"
#include "film_engine.h"
#include "pixels.h"
#include "whole_run.h"

namespace {

using clock_type = std::chrono::steady_clock;

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

double timed(const std::function<void()> &f) {
  const auto t0 = clock_type::now();
  f();
  return std::chrono::duration<double>(clock_type::now() - t0).count();
}

long fileSize(const std::string &path) {
  FILE *f = std::fopen(path.c_str(), "rb");
  if (!f) return -1;
  std::fseek(f, 0, SEEK_END);
  const long n = std::ftell(f);
  std::fclose(f);
  return n;
}

// The TIFF library's scanline writer with the tags the program writes.
void libraryWrite(const TovuPixmap &p, const std::string &path, uint16_t compression) {
  TIFF *tif = TIFFOpen(path.c_str(), "w");
  if (!tif) std::exit(1);
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(p.width));
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(p.height));
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, p.spp);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, p.bps);
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
  TIFFSetField(tif, TIFFTAG_COMPRESSION, compression);
  TIFFSetField(tif, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
  const size_t rowBytes = pixmapRowBytes(p);
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP,
               static_cast<uint32_t>(std::max<size_t>(1, (256 << 10) / rowBytes)));
  std::vector<uint8_t> row(rowBytes);
  for (int y = 0; y < p.height; y++) {
    std::memcpy(row.data(), p.data + y * rowBytes, rowBytes);
    TIFFWriteScanline(tif, row.data(), static_cast<uint32_t>(y), 0);
  }
  TIFFClose(tif);
}

void programWrite(const TovuPixmap &p, const std::string &path, TiffCompression c, int threads) {
  SaveOptions opts;
  opts.tiffCompression = c;
  opts.threads = threads;
  FILE *out = std::fopen(path.c_str(), "wb");
  if (!out || !saveTIFF(p, out, path.c_str(), opts)) std::exit(1);
  std::fclose(out);
}

void benchTiffWriters(const std::string &dir, int rounds) {
  TovuPixmap eight = loadPixmap((dir + "/in.ppm").c_str());
  TovuPixmap sixteen = newPixmap(eight.width, eight.height, 3, 16);
  for (size_t i = 0; i < static_cast<size_t>(eight.width) * eight.height * 3; i++) {
    const uint16_t s = static_cast<uint16_t>(eight.data[i] * 257 + (i * 7919) % 53);
    std::memcpy(sixteen.data + 2 * i, &s, 2);
  }
  const std::string out = dir + "/w.tif";
  std::printf("1. TIFF writers, 6000 x 4000 RGB, in the process\n");
  for (const TovuPixmap *p : {&eight, &sixteen}) {
    for (TiffCompression c : {TiffCompression::deflate, TiffCompression::lzw}) {
      const uint16_t scheme =
          c == TiffCompression::deflate ? COMPRESSION_ADOBE_DEFLATE : COMPRESSION_LZW;
      std::vector<double> library, one, every;
      long librarySize = 0, oneSize = 0, everySize = 0;
      for (int r = 0; r < rounds; r++) {
        library.push_back(timed([&] { libraryWrite(*p, out, scheme); }));
        librarySize = fileSize(out);
        one.push_back(timed([&] { programWrite(*p, out, c, 1); }));
        oneSize = fileSize(out);
        every.push_back(timed([&] { programWrite(*p, out, c, 0); }));
        everySize = fileSize(out);
      }
      const double l = median(library), o = median(one), e = median(every);
      std::printf("  %2d-bit %-7s library %7.3f s %10ld B | one %7.3f s %10ld B %5.2fx | "
                  "every %7.3f s %10ld B %5.2fx\n",
                  p->bps, c == TiffCompression::deflate ? "deflate" : "lzw", l, librarySize, o,
                  oneSize, o / l, e, everySize, e / l);
    }
  }
  destroyPixmap(eight);
  destroyPixmap(sixteen);
}

void benchEngineThreads(const std::string &dir, int rounds) {
  film_curves curves;
  if (!load_film_curves(std::string(SOURCE_DIR) + "/curves", curves, stderr)) std::exit(1);
  film_engine_run run(curves.film_mat, curves.xyz, curves.wr, curves.ss, true);
  TovuPixmap big = loadPixmap((dir + "/in.ppm").c_str());
  std::printf("2. the engine on a PAL frame (720 x 576), default threads over one\n");
  for (int bps : {8, 16}) {
    TovuPixmap frame = newPixmap(720, 576, 3, bps);
    for (int y = 0; y < 576; y++)
      for (int x = 0; x < 720 * 3; x++) {
        const uint8_t v = big.data[(static_cast<size_t>(y) * big.width * 3) + x];
        if (bps == 8) {
          frame.data[y * 720 * 3 + x] = v;
        } else {
          const uint16_t s = static_cast<uint16_t>(v * 257);
          std::memcpy(frame.data + 2 * (y * 720 * 3 + x), &s, 2);
        }
      }
    const size_t bytes = pixmapRowBytes(frame) * 576;
    TovuPixmap work = newPixmap(720, 576, 3, bps);
    std::vector<double> one, chosen, every;
    int threads = 0, all = 0;
    for (int r = 0; r < rounds * 10; r++) {
      std::memcpy(work.data, frame.data, bytes);
      one.push_back(timed([&] { run.process(work, 1); }));
      std::memcpy(work.data, frame.data, bytes);
      chosen.push_back(timed([&] { threads = run.process(work, 0).threads; }));
      std::memcpy(work.data, frame.data, bytes);
      every.push_back(timed([&] { all = run.process(work, available_cpus()).threads; }));
    }
    std::printf("  %2d-bit  one thread %6.2f ms | default (%2d threads) %6.2f ms %5.2fx | "
                "%2d threads %6.2f ms %5.2fx\n",
                bps, 1e3 * median(one), threads, 1e3 * median(chosen), median(chosen) / median(one),
                all, 1e3 * median(every), median(every) / median(one));
    destroyPixmap(frame);
    destroyPixmap(work);
  }
  destroyPixmap(big);
}

void benchWholeRuns(const std::string &dir, int rounds, const std::string &before) {
  const std::string in = dir + "/in.ppm", out = dir + "/out.tif";
  const std::string mat = dir + "/film.mat";
  const std::string m = "0.9,0.08,0.02,0.05,0.9,0.05,0.02,0.08,0.9";
  const std::string cm = "0.9 0.08 0.02 0.05 0.9 0.05 0.02 0.08 0.9";
  struct peer {
    const char *who;
    std::vector<std::string> args;
    std::vector<double> s;
    long size = 0;
  };
  std::vector<peer> peers = {
      {"main", {MAIN_EXE, "-q", "--compression=deflate", in, out}, {}},
      {"vips", {"vips", "recomb", in, out + "[compression=deflate,predictor=horizontal]", mat}, {}},
      {"oiiotool", {"oiiotool", in, "--ccmatrix", m, "--compression", "zip", "-o", out}, {}},
      {"convert", {"convert", in, "-color-matrix", cm, "-compress", "zip", out}, {}},
  };
  if (!before.empty())
    peers.push_back({"before", {before, "-q", "--compression=deflate", in, out}, {}});
  for (int r = 0; r < rounds; r++)
    for (peer &p : peers) {
      const child_result c = run_child(p.args, SOURCE_DIR);
      p.s.push_back(c.status == 0 ? c.seconds : -1);
      p.size = fileSize(out);
    }
  std::printf("3. whole runs to a deflate TIFF, 6000 x 4000 8-bit RGB\n");
  const double mine = median(peers[0].s);
  for (const peer &p : peers)
    std::printf("  %-9s %7.3f s %10ld B   main / %-8s %5.2fx\n", p.who, median(p.s), p.size, p.who,
                mine / median(p.s));
}

}  // namespace

int main(int argc, char **argv) {
  int rounds = 5;
  std::string before;
  for (int i = 1; i < argc; i++) {
    if (!std::strcmp(argv[i], "--rounds") && i + 1 < argc) {
      rounds = std::max(1, std::atoi(argv[++i]));
    } else if (!std::strcmp(argv[i], "--before") && i + 1 < argc) {
      before = argv[++i];
    } else {
      std::fprintf(stderr, "usage: %s [--rounds N] [--before PATH]\n", argv[0]);
      return 2;
    }
  }
  const char *tmp = std::getenv("TMPDIR");
  std::string dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/writer_threads_XXXXXX";
  if (!mkdtemp(&dir[0])) return 1;
  write_test_image(dir + "/in.ppm", 6000, 4000);
  FILE *m = std::fopen((dir + "/film.mat").c_str(), "w");
  if (!m) return 1;
  std::fprintf(m, "3 3\n0.9 0.08 0.02\n0.05 0.9 0.05\n0.02 0.08 0.9\n");
  std::fclose(m);
  std::printf("median of %d interleaved rounds\n", rounds);
  benchTiffWriters(dir, rounds);
  benchEngineThreads(dir, rounds);
  benchWholeRuns(dir, rounds, before);
  for (const char *f : {"/in.ppm", "/film.mat", "/w.tif", "/out.tif"}) unlink((dir + f).c_str());
  rmdir(dir.c_str());
  return 0;
}
