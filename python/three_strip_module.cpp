// The Python module three_strip: the film process over NumPy arrays, the
// program's image readers and writers, and the LUT exports, through the
// film library's one-call interface (three_strip_film.h).
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>

#include "three_strip_film.h"

namespace py = pybind11;
using three_strip::Buffer;
using three_strip::Film;
using three_strip::Image;
using three_strip::Look;
using three_strip::SampleType;

namespace {

// Takes the hyphen and the underscore spelling alike. The match is exact, so a name in capitals
// raises ValueError in Python.
three_strip::Process process_named(const std::string &name) {
  if (name == "three-strip" || name == "three_strip") return three_strip::Process::three_strip;
  if (name == "dye-filter" || name == "dye_filter") return three_strip::Process::dye_filter;
  if (name == "cheap") return three_strip::Process::cheap;
  throw py::value_error("process: '" + name +
                        "' is not a process (three-strip, dye-filter or cheap)");
}

// Only the process name is checked here; the numbers pass into the Look as given.
Look look_of(const std::string &process, bool balance_white, double strength, double exposure,
             bool log_adjust, bool fit_range) {
  Look l;
  l.process = process_named(process);
  l.balance_white = balance_white;
  l.strength = strength;
  l.exposure = exposure;
  l.log_adjust = log_adjust;
  l.fit_range = fit_range;
  return l;
}

// Films already opened, by curve directory and look: a call of process()
// reads the curve files once, not once per image.
const Film &cached_film(const std::optional<std::string> &curves, const Look &look) {
  using Key = std::tuple<std::string, int, bool, double, double, bool, bool>;
  static std::mutex lock;
  // Lives as long as the process and nothing here removes entries, so each new mix of directory
  // and look adds a Film, and curve files changed after the first call are not read again for the
  // same key.
  static std::map<Key, Film> films;
  // The key must hold every Look field that look_of() sets. A field left out would make two
  // different looks share one Film.
  const Key key{curves.value_or(""), static_cast<int>(look.process),
                look.balance_white,  look.strength,
                look.exposure,       look.log_adjust,
                look.fit_range};
  // Held while a new Film is opened too, so two callers with the same new key do not both open it;
  // callers with other keys wait as well.
  std::lock_guard<std::mutex> hold(lock);
  auto it = films.find(key);
  if (it == films.end()) {
    // An unusable set or look throws here and is not kept.
    Film f = curves ? Film(*curves, look) : Film(look);
    it = films.emplace(key, f).first;
  }
  // The reference outlives the lock: a std::map does not move its elements when others are
  // inserted.
  return it->second;
}

SampleType type_of(const py::array &a) {
  const py::dtype d = a.dtype();
  // Asked of NumPy because kind and item size are the same for both byte orders: a big-endian
  // uint16 array on a little-endian machine would otherwise pass and be read with its bytes
  // swapped.
  const bool native = d.attr("isnative").cast<bool>();
  if (native && d.kind() == 'u' && d.itemsize() == 1) return SampleType::uint8;
  if (native && d.kind() == 'u' && d.itemsize() == 2) return SampleType::uint16;
  if (native && d.kind() == 'f' && d.itemsize() == 4) return SampleType::float32;
  throw py::type_error("array: samples of type " + d.attr("name").cast<std::string>() +
                       (native ? "" : " in the other byte order") +
                       " (uint8, uint16 or float32 in the machine's byte order are taken)");
}

// The array as a buffer of the interface, after checking its shape: H x W
// (grey) or H x W x C with C from 1 to 4. `a` must be C-contiguous.
Buffer buffer_of(py::array &a) {
  // The type is checked before the shape, so a float64 array raises TypeError whatever its
  // dimensions.
  const SampleType type = type_of(a);
  if (a.ndim() != 2 && a.ndim() != 3)
    throw py::value_error("array: " + std::to_string(a.ndim()) +
                          " dimensions (H x W, or H x W x C with C 1 to 4)");
  // A grey H x W array has no third dimension to ask for and counts as one channel.
  const py::ssize_t channels = a.ndim() == 3 ? a.shape(2) : 1;
  if (channels < 1 || channels > 4)
    throw py::value_error("array: " + std::to_string(channels) +
                          " channels in the last dimension (1 to 4 are taken)");
  // Height and width are stored as int below, so larger sizes are refused before the casts could
  // cut them. An array with no rows or no columns is refused too.
  if (a.shape(0) < 1 || a.shape(1) < 1 || a.shape(0) > INT32_MAX || a.shape(1) > INT32_MAX)
    throw py::value_error("array: " + std::to_string(a.shape(0)) + " x " +
                          std::to_string(a.shape(1)) + " is not an image size");
  Buffer b;
  // The Buffer only points into the array's memory, so the array must outlive every use of it.
  b.data = a.mutable_data();
  b.height = static_cast<int>(a.shape(0));
  b.width = static_cast<int>(a.shape(1));
  b.channels = static_cast<int>(channels);
  b.type = type;
  return b;
}

// Made from dtype and shape alone, without strides, so NumPy lays it out C-contiguous, as
// buffer_of() needs.
py::array new_array_like(const py::array &a) {
  std::vector<py::ssize_t> shape(a.shape(), a.shape() + a.ndim());
  return py::array(a.dtype(), shape);
}

// NumPy hands back the same data when it is already contiguous and copies only otherwise, such as
// for a slice with a step.
py::array contiguous(const py::array &a) {
  return py::module_::import("numpy").attr("ascontiguousarray")(a).cast<py::array>();
}

py::array process_with(const Film &film, const py::array &array, int threads) {
  py::array in = contiguous(array);
  const Buffer src = buffer_of(in);
  py::array out = new_array_like(in);
  // Copying src gives the output the same size, channels and type; only the data pointer has to
  // change.
  Buffer dst = src;
  dst.data = out.mutable_data();
  {
    // Other Python threads run while the film works on the raw buffers. The arrays in and out are
    // held by this function, so their memory stays, and the inner block ends first because Python
    // objects may be touched only with the GIL held.
    py::gil_scoped_release release;
    film.process(src, dst, threads);
  }
  return out;
}

// An image's pixels as a new array: H x W for one channel, else H x W x C.
py::array array_of(const Image &img) {
  const Buffer b = img.pixels();
  if (!b.data) throw three_strip::Error("the image has no pixels");
  py::dtype d = b.type == SampleType::uint8    ? py::dtype::of<uint8_t>()
                : b.type == SampleType::uint16 ? py::dtype::of<uint16_t>()
                                               : py::dtype::of<float>();
  std::vector<py::ssize_t> shape{b.height, b.width};
  if (b.channels > 1) shape.push_back(b.channels);
  py::array a(d, shape);
  // Copies the whole array in one piece, which relies on the image's rows lying packed one after
  // another. The copy makes the array independent of the image.
  std::memcpy(a.mutable_data(), b.data, static_cast<size_t>(a.nbytes()));
  return a;
}

// The array passes the same checks as one given to process(), so a wrong type or shape raises
// before the image is changed.
void assign_array(Image &img, const py::array &array) {
  py::array in = contiguous(array);
  img.assign(buffer_of(in));
}

// Shared by Film and process() so that their defaults stay the same. pybind11 pairs these names
// with the parameters of the bound function by position, so their order must match both lambdas.
#define LOOK_ARGS                                                                                  \
  py::arg("process") = "three-strip", py::arg("balance_white") = false, py::arg("strength") = 1.0, \
  py::arg("exposure") = 0.0, py::arg("log_adjust") = false, py::arg("fit_range") = false

}  // namespace

PYBIND11_MODULE(three_strip, m) {
  m.doc() = "The three-strip film process over NumPy arrays (uint8, uint16 or float32; H x W, "
            "H x W x 3, H x W x 4), with the bytes the program writes.";
  // Derived from RuntimeError, so Python code can catch the library's errors under either name.
  py::register_exception<three_strip::Error>(m, "Error", PyExc_RuntimeError);

  py::class_<Film>(m, "Film",
                   "A curve set and a look, opened once; process() may be called from several "
                   "threads at once.")
      .def(py::init([](std::optional<std::string> curves, const std::string &process,
                       bool balance_white, double strength, double exposure, bool log_adjust,
                       bool fit_range) {
             const Look l =
                 look_of(process, balance_white, strength, exposure, log_adjust, fit_range);
             // None from Python arrives as an empty optional and picks the constructor that takes
             // no directory.
             return curves ? Film(*curves, l) : Film(l);
           }),
           py::arg("curves") = py::none(), py::kw_only(), LOOK_ARGS)
      .def_property_readonly("curves", &Film::curve_dir)
      .def(
          "process",
          [](const Film &f, const py::array &a, int threads) {
            return process_with(f, a, threads);
          },
          py::arg("array"), py::kw_only(), py::arg("threads") = 0,
          "The film process over `array`: a new array of its shape and type.")
      .def(
          "export_cube",
          [](const Film &f, const std::string &path, int size, int threads) {
            // The arguments are already C++ values at this point, so no Python object is used
            // while the GIL is released. It is taken again when the lambda ends, also by an
            // exception.
            py::gil_scoped_release release;
            f.export_cube(path, size, threads);
          },
          py::arg("path"), py::arg("size") = 33, py::kw_only(), py::arg("threads") = 0)
      .def(
          "export_hald",
          [](const Film &f, const std::string &path, int level, int threads) {
            py::gil_scoped_release release;
            f.export_hald(path, level, threads);
          },
          py::arg("path"), py::arg("level") = 8, py::kw_only(), py::arg("threads") = 0);

  m.def(
      "process",
      [](const py::array &array, std::optional<std::string> curves, const std::string &process,
         bool balance_white, double strength, double exposure, bool log_adjust, bool fit_range,
         int threads) {
        // Built first, so that an unknown process name raises before the cache is locked or
        // searched.
        const Look l = look_of(process, balance_white, strength, exposure, log_adjust, fit_range);
        return process_with(cached_film(curves, l), array, threads);
      },
      py::arg("array"), py::arg("curves") = py::none(), py::kw_only(), LOOK_ARGS,
      py::arg("threads") = 0,
      "The film process over `array` (the curve set installed with the module unless `curves` "
      "names a directory): a new array of its shape and type. The GIL is released while the "
      "engine runs on `threads` threads (0: every core from a megapixel on).");

  py::class_<Image>(m, "Image",
                    "An image file's pixels and what it carries besides them (profile, EXIF, "
                    "XMP, resolution, orientation).")
      .def(py::init([](const py::array &a) {
             Image img;
             assign_array(img, a);
             return img;
           }),
           py::arg("array"))
      .def_static(
          "load", [](const std::string &path) { return Image::load(path); }, py::arg("path"))
      .def("save", &Image::save, py::arg("path"), "Writes the pixels with the metadata loaded.")
      .def_property(
          "array", [](const Image &img) { return array_of(img); }, &assign_array,
          "The pixels as a new array; assigning one keeps the metadata.");

  // The loaded Image is a temporary that lives until array_of() has copied its pixels.
  m.def(
      "load", [](const std::string &path) { return array_of(Image::load(path)); }, py::arg("path"),
      "An image file's pixels, read as the program reads them.");
  m.def(
      "save",
      [](const std::string &path, const py::array &array, const Image *like) {
        // None from Python arrives as a null pointer, and the image then starts without metadata.
        // The pixels are assigned afterwards, before the file is written.
        Image img = like ? like->metadata_only() : Image();
        assign_array(img, array);
        img.save(path);
      },
      py::arg("path"), py::arg("array"), py::arg("like") = py::none(),
      "Writes `array` to `path`, the format chosen by its extension, with the metadata of the "
      "Image `like` when given.");
}
