// main image_in image_out: re-renders an image as if shot through a
// three-strip colour-separation film process.
#include <cstdio>
#include <iostream>

#include "PixFileIO.h"
#include "TovuPixmap.h"
#include "curve.h"
#include "film_engine.h"
#include "matrix.h"
#include "pixels.h"
#include "spectral.h"

// Reads the six curve sets from their fixed files under curves/, in this
// order; a missing file ends the run with its message and status 1.
void init(curvy &wr, curvy &film, curvy &dye, curvy &hd, curvy &xyz, curvy &ss) {
  wr.read("curves/wratten/green61.cv", "curves/wratten/magenta32.cv",
          "curves/wratten/yellow12.cv");
  film.read("curves/kodak2393/red_bw.jpg.cv", "curves/kodak2393/green_bw.jpg.cv",
            "curves/kodak2393/blue_bw.jpg.cv");
  dye.read("curves/dyes/cyan.jpg.cv", "curves/dyes/mag.jpg.cv", "curves/dyes/yel.jpg.cv");
  hd.read("curves/filmss/hd.jpg.cv", "curves/filmss/hd.jpg.cv", "curves/filmss/hd.jpg.cv");
  xyz.read("curves/xyz_functions/xbar.match", "curves/xyz_functions/ybar.match",
           "curves/xyz_functions/zbar.match");
  ss.read("curves/filmss/doubleX.jpg.cv", "curves/filmss/doubleX.jpg.cv",
          "curves/filmss/ortho_ilford.jpg.cv");
}

int main(int argc, char **argv) {
  if (argc != 3) {
    std::fputs("error : incorrect number of arguments\n\nmain image_in image_out\n", stderr);
    return 1;
  }
  std::cout << "takes around two minutes for a PAL resolution image" << std::endl;

  curvy wr, film, dye, hd, xyz, ss;
  matrix film_mat;
  init(wr, film, dye, hd, xyz, ss);
  fill_film_col_matrix(film, film_mat);

  TovuPixmap imgin;
  load_img(imgin, argv[1]);
  img_w = imgin.width;
  img_h = imgin.height;
  // The output starts as a copy of the input, which is not needed after
  // that: for 8-bit images it takes over the input's buffer.
  TovuPixmap imgout = take_pixels(imgin);

  // The film matrix, the conversion to spectra, the separation filters, the
  // film sensitivities and the conversion back, in one pass that gives the
  // bytes of matrix_transform, xyz_spectral, filter, filmss and spectral_xyz
  // run in turn, without holding a spectrum per pixel.
  film_process(imgout, film_mat, xyz, wr, ss);

  // A save that did not write the whole file is reported, never passed off
  // as success.
  bool saved = savePixmap(imgout, argv[2]);
  destroyPixmap(imgout);
  destroyPixmap(imgin);
  if (!saved) {
    std::fprintf(stderr, "Couldn't save %s\n", argv[2]);
    return 1;
  }
  return 0;
}
