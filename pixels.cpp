#include "pixels.h"

#include "PixFileIO.h"

// ---- Image loading, copying and range tracking ---------------------------
// (provisional; the foundation work replaces this section)

int img_w = 1;
int img_h = 1;
float limits[6] = {1.0f, 0.0f, 1.0f, 0.0f, 1.0f, 0.0f};

void load_img(TovuPixmap &img, const char *filename) { img = loadPixmap(filename); }
void minmax_rgb(TovuPixel, float *) {}
void copy_pixels(TovuPixmap &oldi, TovuPixmap &newi) {
  for (int x = 0; x < oldi.width; ++x)
    for (int y = 0; y < oldi.height; ++y) setPixelColour(newi, x, y, getPixel(oldi, x, y));
}
void fit_range(TovuPixmap &) {}

// ---- Film colour matrix transform ----------------------------------------
// (provisional; the matrix work replaces this section)

void pix_mat(TovuPixel &, matrix) {}
void matrix_transform(TovuPixmap &, matrix) {}

// ---- Cheap three-strip and log adjustment --------------------------------
// (provisional; the matrix work replaces this section)

void three_strip_cheap(TovuPixmap &) {}
void log_adjust_pixel(TovuPixel &) {}
void log_adjust(TovuPixmap &) {}
void print_pixel(TovuPixel &) {}

// ---- Spectral image buffer -----------------------------------------------
// (provisional; the film process work replaces this section)

curvy **spec_pixels(int, int) { return nullptr; }
void release_spec_pixels(curvy **, int) {}
