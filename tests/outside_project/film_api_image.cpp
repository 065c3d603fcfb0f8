// film_api_image IN OUT [CURVE_DIR]: one image through the one-call
// interface, from the curve set installed with the library unless a
// directory is named. A fault is caught and shown, status 1.
#include <three-strip/three_strip_film.h>

#include <cstdio>

// Names the film library's own headers use at global scope: the one-call
// header leaves them to the program.
static const int filter = 1, matrix = 2, load_img = 3;

int main(int argc, char **argv) {
  if (argc != 3 && argc != 4) {
    std::fprintf(stderr, "usage: film_api_image IN OUT [CURVE_DIR]\n");
    return 2;
  }
  try {
    const three_strip::Film film = argc == 4 ? three_strip::Film(argv[3]) : three_strip::Film();
    three_strip::Image img = three_strip::Image::load(argv[1]);
    film.process(img);
    img.save(argv[2]);
  } catch (const three_strip::Error &e) {
    std::fprintf(stderr, "film_api_image: %s\n", e.what());
    return 1;
  }
  return filter + matrix + load_img == 6 ? 0 : 1;
}
