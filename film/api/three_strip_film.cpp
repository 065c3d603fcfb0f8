// The one-call interface of the film library: the curve set, the look and
// the film run behind a Film, faults thrown as Error instead of printed.
#include "three_strip_film.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

#include "AtomicSave.h"
#include "FailureReport.h"
#include "ImageMetadata.h"
#include "PixFileIO.h"
#include "RasterChecks.h"
#include "SaveOptions.h"
#include "TovuPixmap.h"
#include "cube_file.h"
#include "curve_lookup.h"
#include "film_access.h"
#include "film_curves.h"
#include "film_run.h"
#include "hald_image.h"
#include "lut_lattice.h"

#ifndef THREE_STRIP_BUILT_CURVES
// Puts a checked, throwing interface over the film process. A Film shares one constant State, made
// by checking the look, reading the curves and then building the run, in that order; its process
// calls check the pixels and hand them to that run. Caller buffers are copied into a packed pixmap
// and back, while an Image owns its pixmap and metadata and is processed in place. Loading, saving
// and exporting collect the pixmap library's messages and put them into the Error thrown on
// failure; a failed pixmap allocation made here is thrown as std::bad_alloc.
#define THREE_STRIP_BUILT_CURVES "/usr/local/share/three-strip/curves"
#endif

namespace three_strip {

namespace {

// stat follows symbolic links, so a link to a directory counts as one. A path that cannot be
// examined counts as no directory.
bool is_directory(const std::string &path) {
  struct stat st;
  return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The directory of the file this code was loaded from: the shared library,
// or the program a static library was linked into.
std::string own_directory() {
  // The address of a function in this same code makes dladdr name the file that holds it, which
  // need not be the running program.
  Dl_info info;
  if (dladdr(reinterpret_cast<void *>(&default_curve_dir), &info) == 0 || !info.dli_fname)
    return "";
  std::string file = info.dli_fname;
  char resolved[4096];
  // Follows symbolic links, so that the search for curves starts where the file really lies and
  // not where a link to it stands. If that fails, the name as loaded is used.
  if (realpath(file.c_str(), resolved)) file = resolved;
  const size_t slash = file.rfind('/');
  return slash == std::string::npos ? "" : file.substr(0, slash);
}

// The lines the pixmap library held back during a call, as one line for
// an Error; `fallback` when it said nothing.
std::string held_text(const std::vector<std::string> &lines, const std::string &fallback) {
  // Drops trailing newlines and empty lines and joins the rest: "a\n", "\n" and "b\n" become "a;
  // b".
  std::string text;
  for (const std::string &l : lines) {
    std::string line = l;
    while (!line.empty() && line.back() == '\n') line.pop_back();
    if (line.empty()) continue;
    if (!text.empty()) text += "; ";
    text += line;
  }
  return text.empty() ? fallback : text;
}

// The switch has no default, so a compiler that warns about unhandled enumerators points here when
// a process is added.
film_process_kind kind_of(Process p) {
  switch (p) {
    case Process::three_strip: return film_process_kind::three_strip;
    case Process::dye_filter: return film_process_kind::dye_filter;
    case Process::cheap: return film_process_kind::cheap;
  }
  // Reached when a caller has cast some other number to Process.
  throw Error("look: unknown process");
}

Process process_of(film_process_kind k) {
  switch (k) {
    case film_process_kind::three_strip: return Process::three_strip;
    case film_process_kind::dye_filter: return Process::dye_filter;
    case film_process_kind::cheap: return Process::cheap;
  }
  // Unlike kind_of(), an unknown value falls back to three_strip here instead of throwing.
  return Process::three_strip;
}

// Copies without checking ranges; film_look_of() is the direction that checks. A new look setting
// has to be added to both, or it is lost on one of the ways into a Film.
Look look_of(const film_look &l) {
  Look look;
  look.process = process_of(l.process);
  look.balance_white = l.balance_white;
  look.strength = l.strength;
  look.exposure = l.exposure;
  look.log_adjust = l.log_adjust;
  look.fit_range = l.fit_range;
  return look;
}

film_look film_look_of(const Look &look) {
  // Written as "not inside" because NaN fails every comparison: it is refused here, where a test
  // for below 0 or above 1 would let it through.
  if (!(look.strength >= 0.0 && look.strength <= 1.0))
    throw Error("look: strength " + std::to_string(look.strength) + " is outside 0 .. 1");
  // The same form refuses a NaN exposure.
  if (!(std::fabs(look.exposure) <= film_exposure_limit))
    throw Error("look: exposure " + std::to_string(look.exposure) + " is outside -10 .. 10 stops");
  film_look l;
  l.process = kind_of(look.process);
  l.balance_white = look.balance_white;
  l.strength = look.strength;
  l.exposure = look.exposure;
  l.log_adjust = look.log_adjust;
  l.fit_range = look.fit_range;
  return l;
}

int bits_of(SampleType type) { return sample_bytes(type) * 8; }

// 0 is accepted and passed on to the run as it is.
void check_threads(int threads) {
  if (threads < 0) throw Error("threads: " + std::to_string(threads) + " is below 0");
}

// The packed row length of `b` in bytes, after checking that `b` is a buffer
// the process can run over; `name` says which argument it is.
size_t checked_row_bytes(const Buffer &b, const char *name) {
  // The order of the checks matters: the size is known to be positive and to fit before any row
  // length is computed, and the row length is known before the stride is compared with it.
  const std::string n = name;
  if (!b.data) throw Error(n + ": no pixels (data is null)");
  if (b.width <= 0 || b.height <= 0)
    throw Error(n + ": " + std::to_string(b.width) + " x " + std::to_string(b.height) +
                " is not an image size");
  if (b.channels < 1 || b.channels > 4)
    throw Error(n + ": " + std::to_string(b.channels) + " channels (1 to 4 are taken)");
  const int bits = bits_of(b.type);
  if (!pixmapSizeFits(b.width, b.height, b.channels, bits))
    throw Error(n + ": " + std::to_string(b.width) + " x " + std::to_string(b.height) +
                " pixels is too large");
  // The size_t cast comes first so that the product is not made in int. For 10 pixels of 3
  // channels of uint16 it is 10 * 3 * 2 = 60 bytes.
  const size_t row = static_cast<size_t>(b.width) * b.channels * (bits / 8);
  // A stride of 0 stands for packed rows. With rows of 60 bytes, 64 passes and 59 is refused.
  // Negative strides are refused before the cast, which would turn them into huge positive ones.
  if (b.row_stride != 0 && (b.row_stride < 0 || static_cast<size_t>(b.row_stride) < row))
    throw Error(n + ": row stride " + std::to_string(b.row_stride) + " is shorter than a row (" +
                std::to_string(row) + " bytes)");
  return row;
}

// Call it only after checked_row_bytes() has accepted the buffer: a negative stride would become a
// huge one here.
size_t stride_of(const Buffer &b, size_t row) {
  return b.row_stride == 0 ? row : static_cast<size_t>(b.row_stride);
}

// Frees a pixmap on every way out of a scope.
struct PixmapGuard {
  // A reference, so the guard frees what the variable holds at the end of the scope, not what it
  // held when the guard was made. The variable has to be declared before its guard.
  TovuPixmap &p;
  ~PixmapGuard() {
    // A null data pointer means there is nothing to free, so a guard may be set up before the
    // allocation has been checked.
    if (p.data) destroyPixmap(p);
    p.data = nullptr;
  }
};

// All bytes zero makes data null, which is how this code tells that there are no pixels.
TovuPixmap empty_pixmap() {
  TovuPixmap p;
  std::memset(&p, 0, sizeof p);
  return p;
}

}  // namespace

// The one table of sample sizes here; bits_of() and through it the row lengths and allocations
// follow from it.
int sample_bytes(SampleType type) {
  switch (type) {
    case SampleType::uint8: return 1;
    case SampleType::uint16: return 2;
    case SampleType::float32: return 4;
  }
  // Only a number cast to SampleType gets here.
  throw Error("sample type: unknown");
}

// Gathers every candidate first and then takes the first that is a directory, so the order of the
// pushes is the order of preference and the error can name them all.
std::string default_curve_dir() {
  std::vector<std::string> tried;
  // The prefix of the library file: <prefix>/lib, <prefix>/lib/<arch>, or
  // <prefix>/lib/python3.N/dist-packages for the Python module.
  std::string dir = own_directory();
  // Goes up at most four levels. From /usr/lib/python3.N/dist-packages the third step reaches /usr
  // and tries /usr/share/three-strip/curves. An empty own_directory() skips the loop, and so does
  // the root.
  for (int up = 0; up < 4 && dir.size() > 1; ++up) {
    // From "/usr" this leaves an empty string, which gives the candidate /share/three-strip/curves
    // and ends the loop.
    dir = dir.substr(0, dir.rfind('/'));
    tried.push_back((dir.empty() ? "" : dir) + "/share/three-strip/curves");
  }
  const std::string program = installed_curve_dir();
  if (!program.empty()) tried.push_back(program);
  tried.push_back(THREE_STRIP_BUILT_CURVES);
  // Only the directory is tested here; whether its curve files can be used shows when open() reads
  // them.
  for (const std::string &t : tried)
    if (is_directory(t)) return t;
  std::string list;
  for (const std::string &t : tried) list += (list.empty() ? "" : ", ") + t;
  throw Error("no curve set installed (looked in " + list + "); name a curve directory");
}

// ---------------------------------------------------------------------------
// Image

struct Image::State {
  // Starts without pixels, so the destructor has nothing to free until a pixmap is stored.
  TovuPixmap pixmap = empty_pixmap();
  ImageMetadata metadata;
  ~State() {
    if (pixmap.data) destroyPixmap(pixmap);
  }
};

Image::Image() : state_(new State) {}

Image::Image(int width, int height, int channels, SampleType type) : state_(new State) {
  Buffer b;
  // Any pointer that is not null gets past the data check; it is not read through.
  b.data = this;  // only the layout is checked
  b.width = width;
  b.height = height;
  b.channels = channels;
  b.type = type;
  checked_row_bytes(b, "image");
  state_->pixmap = tryNewPixmap(width, height, channels, bits_of(type));
  // state_ is already constructed, so this throw still releases it.
  if (!state_->pixmap.data) throw std::bad_alloc();
}

// Defaulted here rather than in the class because destroying the state needs the full definition
// of Image::State, which stands above.
Image::~Image() = default;
Image::Image(Image &&) noexcept = default;
Image &Image::operator=(Image &&) noexcept = default;

Image Image::load(const std::string &path) {
  Image img;
  std::vector<std::string> lines;
  {
    // The hold lasts only for this block, so it has ended before the lines are read below.
    ReportHold hold(&lines);
    img.state_->pixmap = loadPixmap(path.c_str(), &img.state_->metadata);
  }
  // Missing pixels are the sign of failure. Messages from a load that succeeded are dropped with
  // lines.
  if (!img.state_->pixmap.data) throw Error(held_text(lines, path + ": cannot be read"));
  return img;
}

void Image::save(const std::string &path) const {
  if (!state_->pixmap.data) throw Error(path + ": the image has no pixels to write");
  SaveOptions opts;
  // Points at this image's own metadata, which outlives the call.
  opts.metadata = &state_->metadata;
  std::vector<std::string> lines;
  bool saved;
  {
    ReportHold hold(&lines);
    saved = savePixmap(state_->pixmap, path.c_str(), opts);
  }
  if (!saved) throw Error(held_text(lines, path + ": cannot be written"));
}

// Replaces the pixels and keeps the metadata, so a result can be given the metadata of its source.
void Image::assign(const Buffer &pixels) {
  const size_t row = checked_row_bytes(pixels, "pixels");
  TovuPixmap p = tryNewPixmap(pixels.width, pixels.height, pixels.channels, bits_of(pixels.type));
  if (!p.data) throw std::bad_alloc();
  const size_t stride = stride_of(pixels, row);
  const uint8_t *src = static_cast<const uint8_t *>(pixels.data);
  // Copies only the pixel bytes of each row; padding from a longer stride is left behind and the
  // pixmap's rows lie close together.
  for (int y = 0; y < pixels.height; ++y) std::memcpy(p.data + y * row, src + y * stride, row);
  // The old pixels go only after the copy is complete. An exception before this leaves the image
  // as it was, and the source buffer may be a view of this same image.
  if (state_->pixmap.data) destroyPixmap(state_->pixmap);
  state_->pixmap = p;
}

// Copies the metadata without the cost of the pixels; the new image can then take pixels through
// assign().
Image Image::metadata_only() const {
  Image img;
  img.state_->metadata = state_->metadata;
  return img;
}

// A view, not a copy: its pointer is good only until the image's pixels are replaced or freed. An
// image without pixels gives a default Buffer.
Buffer Image::pixels() const {
  Buffer b;
  const TovuPixmap &p = state_->pixmap;
  if (!p.data) return b;
  b.data = p.data;
  b.width = p.width;
  b.height = p.height;
  b.channels = p.spp;
  // Any depth other than 8 or 16 bits is reported as float32.
  b.type = p.bps == 8 ? SampleType::uint8 : p.bps == 16 ? SampleType::uint16 : SampleType::float32;
  return b;
}

// Whatever the caller leaves in this pixmap stays owned by the image, which frees it at the end.
TovuPixmap_t &Image::pixmap() { return state_->pixmap; }

// ---------------------------------------------------------------------------
// Film

// The curves and the look made ready once (film_look_run): every image a
// Film processes, and every copy of it, runs through the same steps.
struct Film::State {
  std::string dir;
  // The same settings as film below, in the public form that look() returns; both have to describe
  // one look.
  Look look;
  film_look film;
  film_curves curves;
  // Empty until make_ready() has run. Declared after film and curves, so it is destroyed before
  // them.
  std::unique_ptr<film_look_run> run;

  State(const std::string &d, const Look &l, const film_look &f) : dir(d), look(l), film(f) {}
  // Call it once the curves are filled in, since the run is built from them.
  void make_ready() { run.reset(new film_look_run(curves, film)); }
};

// film_look_of() runs first, so a look out of range is reported before any curve file is read. The
// state is handed out as const, and after this nothing changes it.
std::shared_ptr<const Film::State> Film::open(const std::string &dir, const Look &look) {
  auto s = std::make_shared<State>(dir, look, film_look_of(look));
  film_curve_failure failure;
  if (!read_film_curves(dir, s->curves, failure)) throw Error(failure.file + ": " + failure.reason);
  s->make_ready();
  return s;
}

// Skips film_look_of() and its range checks: the caller answers for the look and for having read
// the curves. The public Look is derived only so that look() can report it.
Film film_access::over(film_curves curves, const std::string &dir, const film_look &look) {
  auto s = std::make_shared<Film::State>(dir, look_of(look), look);
  // Has to come before make_ready(), which would otherwise build the run from empty curves.
  s->curves = std::move(curves);
  s->make_ready();
  return Film(std::move(s));
}

Film::Film(std::shared_ptr<const State> state) : state_(std::move(state)) {}
Film::Film(const Look &look) : state_(open(default_curve_dir(), look)) {}
// An empty directory name asks for the default search, as the constructor without a name does.
Film::Film(const std::string &curve_dir, const Look &look)
    : state_(open(curve_dir.empty() ? default_curve_dir() : curve_dir, look)) {}
Film::~Film() = default;
// Copies share one state, so copying a Film neither reads the curves nor builds the run again.
Film::Film(const Film &) = default;
Film &Film::operator=(const Film &) = default;

const std::string &Film::curve_dir() const { return state_->dir; }
const Look &Film::look() const { return state_->look; }

void Film::process(Image &image, int threads) const { process(image.pixmap(), threads); }

void Film::process(TovuPixmap_t &pixmap, int threads) const { process(pixmap, threads, nullptr); }

// The other in-place forms end here. The checks throw before the pixmap is touched.
void Film::process(TovuPixmap_t &pixmap, int threads, long long *non_finite) const {
  check_threads(threads);
  if (!pixmap.data) throw Error("pixmap: no pixels (data is null)");
  if (!sampleLayoutSupported(pixmap.bps, pixmap.spp))
    throw Error("pixmap: " + std::to_string(pixmap.spp) + " samples of " +
                std::to_string(pixmap.bps) + " bits is not a layout the process takes");
  if (pixmap.width <= 0 || pixmap.height <= 0 ||
      !pixmapSizeFits(pixmap.width, pixmap.height, pixmap.spp, pixmap.bps))
    throw Error("pixmap: " + std::to_string(pixmap.width) + " x " + std::to_string(pixmap.height) +
                " is not an image size");
  // The pixmap variable is overwritten with the result, so a pixel pointer the caller took from it
  // earlier should not be used afterwards.
  pixmap = state_->run->process(pixmap, threads, non_finite);
}

// The input is copied in full before the run and the output is written only after it, so both
// buffers may be the same memory, and an exception leaves the output untouched.
void Film::process(const Buffer &in, const Buffer &out, int threads) const {
  check_threads(threads);
  const size_t row = checked_row_bytes(in, "input buffer");
  checked_row_bytes(out, "output buffer");
  // Equal layouts let the one row length, taken from the input, serve both buffers. Their strides
  // may still differ.
  if (out.width != in.width || out.height != in.height || out.channels != in.channels ||
      out.type != in.type)
    throw Error("output buffer: its size, channels or sample type differ from the input's");
  TovuPixmap p = tryNewPixmap(in.width, in.height, in.channels, bits_of(in.type));
  PixmapGuard guard_in{p};
  if (!p.data) throw std::bad_alloc();
  const size_t in_stride = stride_of(in, row), out_stride = stride_of(out, row);
  const uint8_t *src = static_cast<const uint8_t *>(in.data);
  for (int y = 0; y < in.height; ++y) std::memcpy(p.data + y * row, src + y * in_stride, row);
  TovuPixmap r = state_->run->process(p, threads);
  // Result and working copy have a guard each; guard_in acts only if p still holds pixels at the
  // end.
  PixmapGuard guard_out{r};
  uint8_t *dst = static_cast<uint8_t *>(out.data);
  // Bytes between the end of a row and the next stride are not written, so whatever the caller
  // keeps there stays.
  for (int y = 0; y < out.height; ++y) std::memcpy(dst + y * out_stride, r.data + y * row, row);
}

namespace {

void check_export_name(const std::string &file) {
  if (file.empty()) throw Error("export: no file name");
}

}  // namespace

// All arguments are checked before the lattice is processed, so a bad size or name costs no film
// run.
void Film::export_cube(const std::string &file, int size, int threads) const {
  check_threads(threads);
  check_export_name(file);
  if (size < 2 || size > 256)
    throw Error(file + ": a cube of " + std::to_string(size) + " points per axis (2 to 256)");
  // Puts the result back into the pixmap it was given, so the lattice code gets its points back
  // processed.
  const film_runner run = [&](TovuPixmap &p) { p = state_->run->process(p, threads); };
  // A size of 33 passes 33 and 33 * 33 = 1089, together 35937 points; the largest, 256, gives 256
  // * 65536 = 16777216, which still fits an int.
  TovuPixmap lattice = processed_lattice16(size, size * size, run);
  PixmapGuard guard{lattice};
  std::vector<std::string> lines;
  bool saved;
  {
    ReportHold hold(&lines);
    saved = saveAtomically(lattice, file.c_str(), saveCube);
  }
  if (!saved) throw Error(held_text(lines, file + ": cannot be written"));
}

// A Hald of level L has L * L points per axis: level 8 has 64, and level 16 has 256, one for each
// 8-bit value.
void Film::export_hald(const std::string &file, int level, int threads) const {
  check_threads(threads);
  check_export_name(file);
  if (level < 2 || level > 16)
    throw Error(file + ": a Hald CLUT of level " + std::to_string(level) + " (2 to 16)");
  // Tested before the image is made, since a level 16 image has 4096 x 4096 pixels to process.
  if (!hald_name_supported(file.c_str()))
    throw Error(file + ": a Hald CLUT is written with 16 bits per sample; name it " +
                hald_name_list());
  const film_runner run = [&](TovuPixmap &p) { p = state_->run->process(p, threads); };
  hald_entries h = hald_image(level, run);
  PixmapGuard guard{h.image};
  std::vector<std::string> lines;
  bool saved;
  {
    ReportHold hold(&lines);
    // Written with the default save options and without metadata from here, unlike Image::save().
    saved = savePixmap(h.image, file.c_str());
  }
  if (!saved) throw Error(held_text(lines, file + ": cannot be written"));
}

}  // namespace three_strip
