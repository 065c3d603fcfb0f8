#ifndef PIXELS_H
#define PIXELS_H

#include "TovuPixmap.h"
#include "curve.h"
#include "matrix.h"

// Size of the image being processed; the whole-image stages loop over these.
extern int img_w;
extern int img_h;
// Running channel range: min r, max r, min g, max g, min b, max b.
extern float limits[6];

// Loading, copying and range tracking.
void load_img(TovuPixmap &img, const char *filename);
void minmax_rgb(TovuPixel p, float *lim);
void copy_pixels(TovuPixmap &oldi, TovuPixmap &newi);
void fit_range(TovuPixmap &img);

// The per-pixel affine colour transform and its whole-image loop.
void pix_mat(TovuPixel &p, matrix mat);
void matrix_transform(TovuPixmap &img, matrix mat);

// Cheap three-strip look, log adjustment and a pixel listing.
void three_strip_cheap(TovuPixmap &img);
void log_adjust_pixel(TovuPixel &p);
void log_adjust(TovuPixmap &img);
void print_pixel(TovuPixel &p);

// The spectral image: w column blocks of h empty curve sets; pixel (x, y) is
// specimg[x][y]. release_spec_pixels destroys every curve set and frees it.
curvy **spec_pixels(int w, int h);
void release_spec_pixels(curvy **specimg, int w);

#endif
