// The help, the version and the usage-error texts.
#include "usage.h"

#include <cstdarg>
#include <cstdio>
#include <string>

#include "hald_image.h"
#include "output_formats.h"

#ifndef THREE_STRIP_VERSION
// Builds the texts the program prints about itself and keeps the name that begins its messages.
// The help is a printf template with three gaps: help() fills them with lists taken from the image
// format code, sizes the buffer to fit, and print_help() writes the result. The name is shared
// state: it starts as "main", set_program_name() may replace it, and program_name() hands it out,
// so it has to be set before the first message that should carry it. The printing functions return
// an exit status and leave ending the program to their caller.
#define THREE_STRIP_VERSION "unknown"
#endif

namespace cli {

namespace {

// Kept in step with the man page main.1 (a test compares the options both
// list). The lists of formats in it come from the format table, filled in
// by help().
const char help_text[] =
    "Usage: main [OPTION]... IMAGE_IN IMAGE_OUT\n"
    "  or:  main [OPTION]... -o DIR IMAGE...\n"
    "  or:  main [OPTION]... --export-cube FILE [--cube-size N]\n"
    "  or:  main [OPTION]... --export-hald FILE [--hald-level L]\n"
    "  or:  main [OPTION]... --export-rawtherapee FILE.pp3\n"
    "  or:  main [OPTION]... --export-darktable FILE.dtstyle\n"
    "  or:  main [OPTION]... --export-ocio DIR [--cube-size N]\n"
    "%s\n"  // the formats read and written (help())
    "\n"
    "IMAGE_IN \"-\" reads standard input and IMAGE_OUT \"-\" writes standard\n"
    "output: a stream of binary PNM images (P5, P6, or P7 with tuple type\n"
    "GRAYSCALE, RGB, GRAYSCALE_ALPHA or RGB_ALPHA; 8 or 16 bits), one after\n"
    "another until the end of the input, each written out in its own kind.\n"
    "\n"
    "  -h, --help              show this help and exit\n"
    "      --version           show the name and version and exit\n"
    "  -q, --quiet             do not print the start-up line\n"
    "  -j, --threads=N         use N threads (1 to 1024; default: every CPU the\n"
    "                          process may run on, by its affinity and CPU quota,\n"
    "                          one per 64 K of pixels times bytes per sample, one\n"
    "                          below 512 K: an 8-bit PAL frame)\n"
    "      --curves=DIR        read the curve files from DIR (default: the data\n"
    "                          set installed next to the program,\n"
    "                          ../share/three-strip/curves, if there is one, else\n"
    "                          curves/ in the working directory)\n"
    "  -o, --output-dir=DIR    process every IMAGE into DIR under its own name\n"
    "  -r, --recursive         with -o: walk the directories among the IMAGEs and\n"
    "                          write the same tree under DIR\n"
    "      --format=EXT        %s\n"  // with -o: write the outputs as EXT (...)
    "      --progress          show a progress line on standard error\n"
    "      --no-progress       show no progress line (default: only when standard\n"
    "                          error is a terminal)\n"
    "      --strip             write no metadata (by default the input's ICC\n"
    "                          profile, EXIF, XMP, resolution and orientation go\n"
    "                          to the output where its format holds them)\n"
    "      --auto-orient       turn the pixels upright as the input's\n"
    "                          Orientation says and write Orientation 1\n"
    "      --export-cube=FILE  write the film process as a 3D LUT (.cube)\n"
    "      --cube-size=N       points per axis of the cube (also --export-ocio's),\n"
    "                          2 to 256 (default 33)\n"
    "      --export-hald=FILE  %s\n"  // write the film process as a 16-bit Hald ...
    "      --hald-level=L      level of the Hald image, 2 to 16 (default 8; level\n"
    "                          16 holds every 8-bit colour exactly)\n"
    "      --lut-input=S       the cube and the Hald take and give values in S:\n"
    "                          srgb (default), display-p3, adobe-rgb, rec709,\n"
    "                          rec2020, linear or acescct (linear and acescct:\n"
    "                          65 points per axis unless --cube-size)\n"
    "      --export-rawtherapee=FILE.pp3\n"
    "                          write a RawTherapee profile whose Film Simulation\n"
    "                          takes a Hald CLUT of the look written beside it,\n"
    "                          FILE_hald.png (level 16 unless --hald-level)\n"
    "      --export-darktable=FILE.dtstyle\n"
    "                          write a darktable style of the lut 3D module with\n"
    "                          a Hald CLUT of the look written beside it,\n"
    "                          FILE_hald.png, named relative to darktable's\n"
    "                          folder of LUT files (level 16 unless --hald-level)\n"
    "      --export-ocio=DIR   write an OpenColorIO config, DIR/config.ocio, with\n"
    "                          the look three-strip (DIR/three_strip.cube on sRGB\n"
    "                          values) and views of it for linear and sRGB images\n"
    "\n"
    "The look (every form; the exports carry it):\n"
    "      --process=P         three-strip (default): the described process;\n"
    "                          dye-filter: each pixel's spectrum built from the\n"
    "                          dye curves instead of the colour-matching\n"
    "                          functions; cheap: the per-pixel approximation,\n"
    "                          no spectra\n"
    "      --balance=B         white: every channel scaled, before the image is\n"
    "                          written, so that white comes out white and greys\n"
    "                          grey (red and blue raised); none (default)\n"
    "      --exposure=EV       the film colour times 2^EV, -10 to 10 (default 0)\n"
    "      --log-adjust        the logarithmic remapping of each pixel's channels\n"
    "                          that keeps their sum\n"
    "      --fit-range         each channel rescaled by the input's range (not\n"
    "                          with --export-cube or --export-hald)\n"
    "      --strength=S        mix of input and film result, 0 (the input) to 1\n"
    "                          (the film result; default), made in the image's\n"
    "                          own sample values\n"
    "\n"
    "Colour (images, streams and batches):\n"
    "      --colour-managed    convert the input from its ICC profile (without one:\n"
    "                          sRGB for 8 and 16-bit samples, linear Rec.709 for\n"
    "                          floats) into sRGB for the process, and the result\n"
    "                          into the output space, whose profile it carries\n"
    "      --output-profile=P  the output space: srgb, display-p3, adobe-rgb,\n"
    "                          rec709, rec2020, linear or an ICC profile file\n"
    "                          (default: linear for OpenEXR and float samples,\n"
    "                          else srgb)\n"
    "      --intent=I          perceptual, relative (default), saturation or\n"
    "                          absolute\n"
    "\n"
    "How output images are written (ignored by formats they do not concern):\n"
    "      --quality=Q         JPEG quality, 1 to 100 (default 100); for WebP, lossy\n"
    "                          at that quality (default: lossless)\n"
    "      --subsampling=S     JPEG chroma subsampling: 444, 422 or 420 (default:\n"
    "                          444 at quality 90 and above, else 420)\n"
    "      --compression=C     TIFF compression: none (default), lzw, deflate (or\n"
    "                          zip) or jpeg (8-bit images only; with --quality\n"
    "                          and --subsampling as for JPEG files)\n"
    "      --png-level=L       PNG zlib level, 0 (fastest) to 9 (smallest;\n"
    "                          default 6)\n"
    "      --exr-float         write OpenEXR files with 32-bit float samples\n"
    "                          (default: 16-bit half floats)\n"
    "\n"
    "Exit status: 0 done, 1 failed, 2 usage error. The form with exactly two image\n"
    "arguments and no option keeps its historical statuses: 1 for a wrong\n"
    "argument count or a missing curve file, 255 for an input that cannot be\n"
    "loaded.\n";

// The width of the help's option column.
constexpr size_t kOptionColumn = 26;

// Fills the three %s of help_text in their order there: the format paragraph, the --format text
// and the --export-hald text. Adding, dropping or moving a %s means changing the snprintf
// arguments to match, and a literal percent sign in the template has to be written as %%.
std::string help() {
  // This paragraph starts at the left margin under the usage lines, hence the two zeros, where the
  // option texts below pass the option column.
  const std::string paragraph = wrapped(
      "Re-render images as if shot through a three-strip colour-separation film process. The "
      "format of each image file follows its extension (" +
          image_format_summary() +
          "). WebP holds 8-bit samples: 16-bit and float images are written scaled to 8 bits.",
      0, 0);
  // The template already puts this text at column 26: six spaces, the 12 characters of
  // --format=EXT and eight spaces. A change to the layout of the options has to change
  // kOptionColumn too.
  const std::string format =
      wrapped("with -o: write the outputs as EXT (" + output_format_list() + ")", kOptionColumn,
              kOptionColumn);
  // Its place in the template is also column 26: six spaces, the 18 characters of
  // --export-hald=FILE and two spaces.
  const std::string hald =
      wrapped("write the film process as a 16-bit Hald CLUT image (" + hald_name_list() + ")",
              kOptionColumn, kOptionColumn);
  // An upper bound on the result: sizeof counts the template with its closing null, and each
  // inserted text is added in full while its %s goes away. Three markers of two characters leave 6
  // bytes over, so snprintf has no need to cut anything.
  std::string text(sizeof help_text + paragraph.size() + format.size() + hald.size(), '\0');
  // snprintf returns the length without the closing null.
  const int n = std::snprintf(&text[0], text.size(), help_text, paragraph.c_str(), format.c_str(),
                              hald.c_str());
  // Cuts off the unused null bytes, which would otherwise count as part of the string. A negative
  // n, a formatting error, gives an empty text, as casting it to size_t would ask for a huge one.
  text.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return text;
}

}  // namespace

// Standard output may be buffered, so a failed write can show up only at the flush; a flush that
// fails gives status 1.
int print_help() {
  std::fputs(help().c_str(), stdout);
  return std::fflush(stdout) == 0 ? 0 : 1;
}

// Prints the fixed name "main (three-strip)", whatever name the program was started under, and the
// version the build defined, or "unknown" without one. As with the help, a failed flush gives 1.
int print_version() {
  std::printf("main (three-strip) %s\n", THREE_STRIP_VERSION);
  return std::fflush(stdout) == 0 ? 0 : 1;
}

namespace {
// One name for the whole process, with no lock around it: set it before other threads may print
// messages.
std::string invoked_name = "main";
}  // namespace

// Keeps what follows the last slash: "/usr/bin/three-strip" has it at index 8, so 9 characters go
// and "three-strip" is left. A name without a slash is taken whole. A null or empty argv0, or one
// that ends in a slash, leaves the name as it was, so messages never begin with an empty one.
void set_program_name(const char *argv0) {
  std::string name = argv0 ? argv0 : "";
  const size_t slash = name.rfind('/');
  if (slash != std::string::npos) name.erase(0, slash + 1);
  if (!name.empty()) invoked_name = name;
}

// The pointer leads into invoked_name and may dangle after the next set_program_name(), so use it
// at once or copy it.
const char *program_name() { return invoked_name.c_str(); }

// Under the name three-strip, the format "bad size %d" with 1 prints "three-strip: bad size 1" and
// then the --help line. The format needs no newline of its own, since the last fprintf begins with
// one. Text from the user belongs in an argument for %s, not in the format, where a percent sign
// would be read as a conversion.
int usage_error(const char *fmt, ...) {
  std::fprintf(stderr, "%s: ", program_name());
  va_list args;
  va_start(args, fmt);
  // The arguments can be walked only once; printing them a second time would need a va_copy made
  // before this call.
  std::vfprintf(stderr, fmt, args);
  va_end(args);
  std::fprintf(stderr, "\nTry '%s --help' for more information.\n", program_name());
  return 2;
}

}  // namespace cli
