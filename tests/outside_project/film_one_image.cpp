// film_one_image CURVE_DIR IN OUT: one image through the film process, with
// nothing but the installed headers and libraries.
#include <three-strip/PixFileIO.h>
#include <three-strip/film_curves.h>
#include <three-strip/film_run.h>

#include <cstdio>

int main(int argc, char **argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: film_one_image CURVE_DIR IN OUT\n");
    return 2;
  }
  film_curves curves;
  if (!load_film_curves(argv[1], curves, stderr)) return 1;
  TovuPixmap img = loadPixmap(argv[2]);
  if (!img.data) {
    std::fprintf(stderr, "cannot read %s\n", argv[2]);
    return 1;
  }
  TovuPixmap out = film_image(curves, img, 0);
  return savePixmap(out, argv[3]) ? 0 : 1;
}
