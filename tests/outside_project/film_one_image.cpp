// film_one_image CURVE_DIR IN OUT: one image through the film process, with
// nothing but the installed headers and libraries.
#include <three-strip/PixFileIO.h>
#include <three-strip/curve.h>
#include <three-strip/film_engine.h>
#include <three-strip/matrix.h>
#include <three-strip/spectral.h>

#include <cstdio>
#include <string>

// Builds four curve sets from files under CURVE_DIR, derives a matrix from the film set, runs the
// loaded image through film_process and saves that same pixmap. The matrix has to be filled before
// film_process takes it. The exit status is 2 for a wrong argument count, 1 when the image cannot
// be loaded or saved, and 0 otherwise.
int main(int argc, char **argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: film_one_image CURVE_DIR IN OUT\n");
    return 2;
  }
  const std::string d = std::string(argv[1]) + "/";
  curvy wr(d + "wratten/green61.cv", d + "wratten/magenta32.cv", d + "wratten/yellow12.cv");
  curvy film(d + "kodak2393/red_bw.jpg.cv", d + "kodak2393/green_bw.jpg.cv",
             d + "kodak2393/blue_bw.jpg.cv");
  curvy xyz(d + "xyz_functions/xbar.match", d + "xyz_functions/ybar.match",
            d + "xyz_functions/zbar.match");
  curvy ss(d + "filmss/doubleX.jpg.cv", d + "filmss/doubleX.jpg.cv",
           d + "filmss/ortho_ilford.jpg.cv");
  matrix mat;
  fill_film_col_matrix(film, mat);
  TovuPixmap img = loadPixmap(argv[2]);
  if (!img.data) {
    std::fprintf(stderr, "cannot read %s\n", argv[2]);
    return 1;
  }
  film_process(img, mat, xyz, wr, ss);
  return savePixmap(img, argv[3]) ? 0 : 1;
}
