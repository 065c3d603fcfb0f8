#ifndef THREE_STRIP_FILM_H
#define THREE_STRIP_FILM_H

// The film process in one call, for programs of other projects:
//
//   three_strip::Film film;                        // the installed curve set
//   three_strip::Image img = three_strip::Image::load("in.png");
//   film.process(img);                             // every core
//   img.save("out.png");                           // metadata kept
//
// or over a buffer of the caller's (8-bit, 16-bit or float samples; grey,
// grey and alpha, RGB or RGBA; any row stride), in place or into another
// buffer. The bytes are those `main in out` writes for the same image and
// look.
//
// Errors: every call reports a fault by throwing three_strip::Error, whose
// what() is one line naming the file or argument at fault and the reason
// (memory short for an image throws std::bad_alloc). Nothing here prints,
// and nothing ends the process.
//
// Threads: a Film is never changed after it is made; any number of threads
// may call its const members at once, on one Film or on copies of it (copies
// share the curve set). Image is a value like any other: one thread at a
// time per Image.
//
// This header declares nothing outside namespace three_strip but the name of
// the pixmap record (struct TovuPixmap_t, TovuPixmap.h).

#include <cstddef>
#include <memory>
#include <stdexcept>
#include <string>

struct TovuPixmap_t;

namespace three_strip {

class Error : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// Which process makes the film colour of a pixel (`--process`).
enum class Process {
  three_strip,  // the separation filters and film sensitivities (the default)
  dye_filter,   // each spectrum built from the dye curves
  cheap,        // no spectra
};

// The look options, as on the command line; the defaults are the process
// as `main in out` runs it.
struct Look {
  Process process = Process::three_strip;
  bool balance_white = false;  // --balance-white
  double strength = 1.0;       // --strength, 0 .. 1
  double exposure = 0.0;       // --exposure, stops, -10 .. 10
  bool log_adjust = false;     // --log-adjust
  bool fit_range = false;      // --fit-range
};

enum class SampleType { uint8, uint16, float32 };

// Bytes per sample of `type`.
int sample_bytes(SampleType type);

// A caller's pixels: `height` rows of `width` pixels, `channels` samples per
// pixel interleaved (1 grey, 2 grey and alpha, 3 RGB, 4 RGBA), each a
// uint8_t, a uint16_t in the host's byte order, or a float of 0 .. 1.
// row_stride is the distance in bytes from one row's first byte to the
// next's; 0 means the rows are packed (width * channels * sample bytes).
struct Buffer {
  void *data = nullptr;
  int width = 0;
  int height = 0;
  int channels = 3;
  SampleType type = SampleType::uint8;
  std::ptrdiff_t row_stride = 0;
};

// An image file's pixels and what it carries besides them (profile, EXIF,
// XMP, resolution, orientation), read and written by the program's own
// readers and writers.
class Image {
public:
  Image();
  // A new image of the given layout, every sample 0.
  Image(int width, int height, int channels, SampleType type);
  ~Image();
  Image(Image &&) noexcept;
  Image &operator=(Image &&) noexcept;
  Image(const Image &) = delete;
  Image &operator=(const Image &) = delete;

  // Reads `path`, the format chosen by the file's content as `main` does.
  static Image load(const std::string &path);
  // Writes `path`, the format chosen by its extension as `main` does, with
  // the metadata loaded (none for an image made here). The file is replaced
  // only once complete.
  void save(const std::string &path) const;

  // Replaces the pixels by a copy of `pixels` (any layout Film::process
  // takes), keeping the metadata: the output of a process written with the
  // input's profile and EXIF.
  void assign(const Buffer &pixels);

  // An image without pixels carrying this one's metadata, to assign() other
  // pixels to.
  Image metadata_only() const;

  // The pixels, packed rows, valid until the image is processed, assigned
  // or destroyed. Empty (data null) for an image without pixels.
  Buffer pixels() const;

  // The record itself, for callers of the pixmap library.
  TovuPixmap_t &pixmap();

private:
  struct State;
  std::unique_ptr<State> state_;
  friend class Film;
};

class Film {
public:
  // The curve set installed with the library (default_curve_dir()), or the
  // one in `curve_dir`. Throws Error naming the first curve file that cannot
  // be used, or the look option that is out of range.
  explicit Film(const Look &look = Look());
  explicit Film(const std::string &curve_dir, const Look &look = Look());
  ~Film();
  Film(const Film &);
  Film &operator=(const Film &);

  const std::string &curve_dir() const;
  const Look &look() const;

  // The film process over `image`, in place. `threads` 0: as many as the
  // engine takes by itself (the available cores, from a megapixel on); 1 or
  // more: at most that many.
  void process(Image &image, int threads = 0) const;
  // The same for a pixmap record of the caller's: its buffer may be
  // replaced by another (the old one freed with destroyPixmap).
  void process(TovuPixmap_t &pixmap, int threads = 0) const;
  // The same, with the count of samples that were not finite numbers (NaN
  // or an infinity, in float pixmaps only) in `*non_finite` when it is not
  // null: the process takes NaN as 0 and an infinity as the largest float of
  // its sign, replacing them before it runs.
  void process(TovuPixmap_t &pixmap, int threads, long long *non_finite) const;
  // `in` processed into `out`, which has the width, height, channels and
  // sample type of `in` and may be the same memory (in place).
  void process(const Buffer &in, const Buffer &out, int threads = 0) const;
  void process(const Buffer &image, int threads = 0) const { process(image, image, threads); }

  // The look as a .cube 3D LUT of `size` points per axis (2 .. 256), and
  // as a Hald CLUT image of `level` (2 .. 16; PNG, TIFF, binary PPM or PAM),
  // with the entries of `main --export-cube` and `--export-hald`.
  void export_cube(const std::string &file, int size = 33, int threads = 0) const;
  void export_hald(const std::string &file, int level = 8, int threads = 0) const;

private:
  struct State;
  explicit Film(std::shared_ptr<const State> state);
  static std::shared_ptr<const State> open(const std::string &dir, const Look &look);
  std::shared_ptr<const State> state_;
  // Makes Films over a curve set the program read itself (film_access.h,
  // for the programs built in this tree).
  friend struct film_access;
};

// Where Film() reads the curves: share/three-strip/curves of the prefix the
// library (or else the running program) was installed in, or the prefix it
// was built for. Throws Error when none of them holds a curve set.
std::string default_curve_dir();

}  // namespace three_strip

#endif
