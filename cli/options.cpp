// Parsing the command line with getopt_long: options may come before, after
// or between the arguments, and "--" ends them.
#include "options.h"

#include <getopt.h>
#include <strings.h>
#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "output_formats.h"
#include "output_target.h"
#include "usage.h"

namespace cli {

namespace {

// Values getopt_long returns for the options that have no short form.
enum long_only {
  // Numbering starts at 256, above every character code, so a long-only option can never be
  // mistaken for a short letter. option_name relies on the same boundary to decide whether there
  // is a short form to print.
  opt_version = 256,
  opt_curves,
  opt_format,
  opt_progress,
  opt_no_progress,
  opt_export_cube,
  opt_cube_size,
  opt_export_hald,
  opt_hald_level,
  opt_strip,
  opt_auto_orient,
  opt_quality,
  opt_subsampling,
  opt_compression,
  opt_png_level,
  opt_exr_float,
  opt_balance,
  opt_strength,
  opt_exposure,
  opt_process,
  opt_log_adjust,
  opt_fit_range,
  opt_export_rawtherapee,
  opt_export_darktable,
  opt_colour_managed,
  opt_output_profile,
  opt_intent,
  opt_lut_input,
  opt_export_ocio,
};

// The null third field makes getopt_long return the last one, so an option with a short letter
// reaches the same case in read_options in either spelling. The all-null entry ends getopt_long's
// search and also the loops in option_name and matching_long_options, so it must stay last.
const option long_options[] = {
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, opt_version},
    {"quiet", no_argument, nullptr, 'q'},
    {"threads", required_argument, nullptr, 'j'},
    {"curves", required_argument, nullptr, opt_curves},
    {"output-dir", required_argument, nullptr, 'o'},
    {"recursive", no_argument, nullptr, 'r'},
    {"format", required_argument, nullptr, opt_format},
    {"progress", no_argument, nullptr, opt_progress},
    {"no-progress", no_argument, nullptr, opt_no_progress},
    {"export-cube", required_argument, nullptr, opt_export_cube},
    {"cube-size", required_argument, nullptr, opt_cube_size},
    {"export-hald", required_argument, nullptr, opt_export_hald},
    {"hald-level", required_argument, nullptr, opt_hald_level},
    {"strip", no_argument, nullptr, opt_strip},
    {"auto-orient", no_argument, nullptr, opt_auto_orient},
    {"quality", required_argument, nullptr, opt_quality},
    {"subsampling", required_argument, nullptr, opt_subsampling},
    {"compression", required_argument, nullptr, opt_compression},
    {"png-level", required_argument, nullptr, opt_png_level},
    {"exr-float", no_argument, nullptr, opt_exr_float},
    {"balance", required_argument, nullptr, opt_balance},
    {"strength", required_argument, nullptr, opt_strength},
    {"exposure", required_argument, nullptr, opt_exposure},
    {"process", required_argument, nullptr, opt_process},
    {"log-adjust", no_argument, nullptr, opt_log_adjust},
    {"fit-range", no_argument, nullptr, opt_fit_range},
    {"export-rawtherapee", required_argument, nullptr, opt_export_rawtherapee},
    {"export-darktable", required_argument, nullptr, opt_export_darktable},
    {"colour-managed", no_argument, nullptr, opt_colour_managed},
    {"output-profile", required_argument, nullptr, opt_output_profile},
    {"intent", required_argument, nullptr, opt_intent},
    {"lut-input", required_argument, nullptr, opt_lut_input},
    {"export-ocio", required_argument, nullptr, opt_export_ocio},
    {nullptr, 0, nullptr, 0},
};

// Leading ':' makes a missing argument come back as ':' instead of '?'.
const char short_options[] = ":hqj:o:r";

// The spelling of option `val` for messages: "-j/--threads" or "--curves".
std::string option_name(int val) {
  for (const option *o = long_options; o->name; ++o) {
    if (o->val != val) continue;
    std::string name = std::string("--") + o->name;
    // Below 256 the value is itself the short letter: 'j' gives "-j/--threads", while opt_curves
    // gives just "--curves".
    return val < 256 ? std::string("-") + static_cast<char>(val) + "/" + name : name;
  }
  return "?";
}

// A whole decimal number from lo to hi, nothing else.
bool parse_int(const char *text, int lo, int hi, int &value) {
  // strtol on an empty string converts nothing, returns 0 and leaves `end` on the terminator,
  // which would pass for a valid 0 wherever the range includes it, as for --png-level.
  if (!*text) return false;
  char *end = nullptr;
  // strtol sets errno on overflow but never clears it, so an error left by an earlier call would
  // reject a good number.
  errno = 0;
  long v = std::strtol(text, &end, 10);
  // A stop before the terminator means trailing text: "12x" leaves `end` on the x. On failure
  // `value` is left as it was, so callers can pass a field of the options directly.
  if (errno != 0 || *end != 0 || v < lo || v > hi) return false;
  // The cast cannot lose anything, since v already lies between two ints.
  value = static_cast<int>(v);
  return true;
}

// A finite decimal number from lo to hi, nothing else.
bool parse_number(const char *text, double lo, double hi, double &value) {
  if (!*text) return false;
  char *end = nullptr;
  errno = 0;
  const double v = std::strtod(text, &end);
  // strtod also accepts "nan" and "inf". A NaN compares false with both bounds and would slip
  // through the range test, hence the separate isfinite check.
  if (errno != 0 || *end != 0 || !std::isfinite(v) || v < lo || v > hi) return false;
  value = v == 0.0 ? 0.0 : v;  // -0 is 0
  return true;
}

// The options of the look (film_look); false after a usage error, with
// `status` set.
bool read_look_option(int c, const char *arg, film_look &look, int &status) {
  switch (c) {
    case opt_balance:
      if (std::strcmp(arg, "white") == 0 || std::strcmp(arg, "none") == 0) {
        // Only "white" and "none" get this far, so the first letter is enough to tell them apart.
        look.balance_white = arg[0] == 'w';
        return true;
      }
      status = usage_error("invalid balance '%s' for --balance (white or none)", arg);
      return false;
    case opt_strength:
      // parse_number writes the field only when the text is valid, so a rejected strength leaves
      // the earlier value in place.
      if (parse_number(arg, 0.0, 1.0, look.strength)) return true;
      status = usage_error("invalid strength '%s' for --strength (a number from 0 to 1)", arg);
      return false;
    case opt_exposure:
      if (parse_number(arg, -film_exposure_limit, film_exposure_limit, look.exposure)) return true;
      status = usage_error("invalid exposure '%s' for --exposure (a number of stops from %g to %g)",
                           arg, -film_exposure_limit, film_exposure_limit);
      return false;
    // read_options sends four options here and the other three have their own cases, so this is
    // --process. An option added to that group needs a case of its own, or its argument would be
    // looked up as a process name.
    default: {
      const struct {
        const char *name;
        film_process_kind kind;
      } kinds[] = {{"three-strip", film_process_kind::three_strip},
                   {"dye-filter", film_process_kind::dye_filter},
                   {"cheap", film_process_kind::cheap}};
      // The match is exact and case-sensitive, unlike the names of --compression.
      for (const auto &k : kinds)
        if (std::strcmp(arg, k.name) == 0) {
          look.process = k.kind;
          return true;
        }
      status =
          usage_error("invalid process '%s' for --process (three-strip, dye-filter or cheap)", arg);
      return false;
    }
  }
}

// How many long options begin with `given` (up to an "=").
int matching_long_options(const char *given) {
  // Only the part before "=" is compared. For "cu=5" that is two characters, which fit both curves
  // and cube-size, so the count is 2.
  size_t n = std::strcspn(given, "=");
  int count = 0;
  for (const option *o = long_options; o->name; ++o)
    if (std::strncmp(o->name, given, n) == 0) ++count;
  return count;
}

// The reason getopt_long gave up on argv[optind - 1] (or on the short option
// optopt), as a usage error.
int report_bad_option(int c, char **argv) {
  // For a long option getopt_long has already stepped past the faulty element, so the element
  // before optind is the one to quote, with any "=value" still attached.
  const char *arg = argv[optind - 1];
  bool long_form = std::strncmp(arg, "--", 2) == 0;
  // ':' is returned only because short_options starts with a colon. This case comes first, since
  // everything below it deals with '?'.
  if (c == ':') {
    if (long_form) return usage_error("option '%s' requires an argument", arg);
    return usage_error("option requires an argument -- '%c'", optopt);
  }
  // For a long option that was recognised but given an unwanted value, getopt_long leaves the
  // option's own value in optopt; for an unknown or ambiguous name it leaves 0. "--quiet=1"
  // therefore ends up here, and the precision cuts it to "--quiet" in the message.
  if (optopt != 0 && long_form)
    return usage_error("option '%.*s' doesn't allow an argument",
                       static_cast<int>(std::strcspn(arg, "=")), arg);
  if (optopt != 0) return usage_error("invalid option -- '%c'", optopt);
  // Unknown and ambiguous names look the same to the caller, so the prefixes are counted again,
  // past the two dashes. "--export" fits five options and is ambiguous; "--foo" fits none and
  // falls through to the last message.
  if (long_form && matching_long_options(arg + 2) > 1)
    return usage_error("option '%.*s' is ambiguous", static_cast<int>(std::strcspn(arg, "=")), arg);
  return usage_error("unrecognized option '%s'", arg);
}

// --subsampling: "444", "422" or "420" (or "4:4:4" and so on).
bool parse_subsampling(const char *text, int &value) {
  for (int kind : {444, 422, 420}) {
    // Exactly three digits plus the terminator, and five characters plus the terminator. For 420
    // the two spellings built are "420" and "4:2:0".
    char plain[4], colons[6];
    std::snprintf(plain, sizeof plain, "%d", kind);
    std::snprintf(colons, sizeof colons, "%c:%c:%c", plain[0], plain[1], plain[2]);
    if (std::strcmp(text, plain) == 0 || std::strcmp(text, colons) == 0) {
      // The number itself is stored, so 4:2:2 becomes 422.
      value = kind;
      return true;
    }
  }
  return false;
}

// --compression: none, lzw, deflate (or zip, its name elsewhere) or jpeg, in
// any case.
bool parse_compression(const char *text, TiffCompression &value) {
  // "deflate" and "zip" lead to the same value, so nothing after this point can tell which one was
  // typed.
  const struct {
    const char *name;
    TiffCompression value;
  } names[] = {{"none", TiffCompression::none},
               {"lzw", TiffCompression::lzw},
               {"deflate", TiffCompression::deflate},
               {"zip", TiffCompression::deflate},
               {"jpeg", TiffCompression::jpeg}};
  for (const auto &n : names) {
    if (strcasecmp(text, n.name) == 0) {
      value = n.value;
      return true;
    }
  }
  return false;
}

// The options of how output images are written (SaveOptions); false after a
// usage error, with `status` set.
bool read_save_option(int c, const char *arg, SaveOptions &save, int &status) {
  switch (c) {
    case opt_quality:
      // As with the look options, the field changes only when the text is valid.
      if (parse_int(arg, 1, 100, save.quality)) return true;
      status = usage_error("invalid quality '%s' for --quality (1 to 100)", arg);
      return false;
    case opt_subsampling:
      if (parse_subsampling(arg, save.jpegSubsampling)) return true;
      status = usage_error("invalid subsampling '%s' for --subsampling (444, 422 or 420)", arg);
      return false;
    case opt_compression:
      if (parse_compression(arg, save.tiffCompression)) return true;
      status = usage_error(
          "invalid compression '%s' for --compression (none, lzw, deflate, zip or jpeg)", arg);
      return false;
    // Only --png-level is left for this branch, given the group of cases in read_options that
    // calls this function. A new save option needs its own case above.
    default:
      if (parse_int(arg, 0, 9, save.pngLevel)) return true;
      status = usage_error("invalid PNG level '%s' for --png-level (0 to 9)", arg);
      return false;
  }
}

// Reads every option into opts; the arguments left over go to `args`.
bool read_options(int argc, char **argv, cli_options &opts, std::vector<std::string> &args,
                  bool &size_given, bool &level_given, bool &intent_given, int &status) {
  // Stops getopt_long from printing its own messages; report_bad_option words them instead,
  // through usage_error.
  opterr = 0;
  optind = 0;  // a full restart of getopt's state, for repeated parses
  int c;
  // Options are applied in the order they appear, so a repeated or opposite one overrides the
  // earlier: "--progress --no-progress" ends as off. Checks that involve several options wait for
  // choose_mode, which makes their order on the line irrelevant.
  while ((c = getopt_long(argc, argv, short_options, long_options, nullptr)) != -1) {
    switch (c) {
      // The loop goes on after --help and --version, so a malformed option later on the line is
      // still reported as a usage error.
      case 'h': opts.mode = cli_mode::help; break;
      case opt_version: opts.mode = cli_mode::version; break;
      case 'q': opts.quiet = true; break;
      case 'r': opts.recursive = true; break;
      case 'j':
        // 0 is refused here because in opts.threads it means that no count was given.
        if (!parse_int(optarg, 1, 1024, opts.threads)) {
          status = usage_error("invalid thread count '%s' for %s (a whole number from 1 to 1024)",
                               optarg, option_name(c).c_str());
          return false;
        }
        break;
      case opt_curves:
        // "--curves=" delivers an empty string. Stored, it would be the same as not giving the
        // option, so it is refused rather than silently ignored.
        if (!*optarg) {
          status = usage_error("%s needs a directory", option_name(c).c_str());
          return false;
        }
        opts.curves_dir = optarg;
        break;
      case 'o':
        // An empty output_dir is how choose_mode recognises that there is no batch, so an empty
        // argument must not get through.
        if (!*optarg) {
          status = usage_error("%s needs a directory", option_name(c).c_str());
          return false;
        }
        opts.output_dir = optarg;
        break;
      case opt_format: {
        // ".png" and "png" are both accepted and stored without the dot; the error message quotes
        // the argument as it was typed.
        const char *ext = optarg[0] == '.' ? optarg + 1 : optarg;
        if (!is_output_format(ext)) {
          status = usage_error("unknown output format '%s' for --format (one of %s)", optarg,
                               output_format_list().c_str());
          return false;
        }
        opts.format = ext;
        break;
      }
      case opt_exr_float: opts.save.exrFloat = true; break;
      case opt_progress: opts.progress = progress_mode::on; break;
      case opt_no_progress: opts.progress = progress_mode::off; break;
      case opt_strip: opts.metadata.strip = true; break;
      case opt_auto_orient: opts.metadata.auto_orient = true; break;
      case opt_export_cube:
      case opt_export_hald:
        // choose_mode takes an empty name to mean that this export was not requested.
        if (!*optarg) {
          status = usage_error("%s needs a file name", option_name(c).c_str());
          return false;
        }
        (c == opt_export_cube ? opts.cube_file : opts.hald_file) = optarg;
        break;
      case opt_cube_size:
        if (!parse_int(optarg, 2, 256, opts.cube_size)) {
          status = usage_error("invalid cube size '%s' for --cube-size (2 to 256)", optarg);
          return false;
        }
        // The value alone cannot show whether it was typed, since 33 is also the default.
        // choose_mode needs to know, both to refuse a size without a matching export and to leave
        // an explicit size alone for linear and acescct.
        size_given = true;
        break;
      case opt_hald_level:
        if (!parse_int(optarg, 2, 16, opts.hald_level)) {
          status = usage_error("invalid Hald level '%s' for --hald-level (2 to 16)", optarg);
          return false;
        }
        level_given = true;
        // level_given lasts only as long as the parse; this copy in opts stays available to the
        // code that runs afterwards.
        opts.hald_level_given = true;
        break;
      case opt_export_rawtherapee:
      case opt_export_darktable: {
        const bool rt = c == opt_export_rawtherapee;
        const char *ext = rt ? ".pp3" : ".dtstyle";
        const size_t n = std::strlen(optarg), e = std::strlen(ext);
        // The name must have something before the extension. "film.pp3" passes (8 characters
        // against 4), ".pp3" fails the length test, and "dir/.pp3" fails because a slash comes
        // right before the extension. The length test must come first, as it keeps the unsigned
        // subtractions from wrapping round.
        if (n <= e || strcasecmp(optarg + n - e, ext) != 0 || optarg[n - e - 1] == '/') {
          status = usage_error("%s '%s': name the %s FILE%s", option_name(c).c_str(), optarg,
                               rt ? "profile" : "style", ext);
          return false;
        }
        (rt ? opts.rawtherapee_file : opts.darktable_file) = optarg;
        break;
      }
      case opt_balance:
      case opt_strength:
      case opt_exposure:
      case opt_process:
        if (!read_look_option(c, optarg, opts.look, status)) return false;
        break;
      case opt_colour_managed:
        opts.colour.managed = true;
        // Set together with colour.managed, so neither is ever switched on without the other here.
        opts.metadata.read_profile = true;
        break;
      case opt_output_profile: {
        NamedSpace named;
        struct stat st;
        // The built-in names are tried first, and the file system is asked only when none fits. A
        // file merely has to exist at this point; its content is not looked at.
        if (!named_space(optarg, named) && stat(optarg, &st) != 0) {
          status = usage_error(
              "unknown space '%s' for --output-profile (srgb, display-p3, adobe-rgb, rec709, "
              "rec2020, linear or an ICC profile file)",
              optarg);
          return false;
        }
        // The text is kept rather than the parsed `named`, because it may equally be a path.
        opts.colour.output_space = optarg;
        break;
      }
      case opt_export_ocio:
        if (!*optarg) {
          status = usage_error("%s needs a directory", option_name(c).c_str());
          return false;
        }
        opts.ocio_dir = optarg;
        break;
      case opt_lut_input: {
        if (!lut_input_space(optarg)) {
          status = usage_error(
              "unknown space '%s' for --lut-input (srgb, display-p3, adobe-rgb, rec709, rec2020, "
              "linear or acescct)",
              optarg);
          return false;
        }
        // The lookup above only validates; the name itself is stored, and choose_mode compares it
        // as text.
        opts.lut_input = optarg;
        break;
      }
      case opt_intent:
        if (!named_intent(optarg, opts.colour.intent)) {
          status = usage_error(
              "invalid intent '%s' for --intent (perceptual, relative, saturation or absolute)",
              optarg);
          return false;
        }
        // Recorded separately so that even an intent equal to the default counts as given when
        // --colour-managed is absent.
        intent_given = true;
        break;
      case opt_log_adjust: opts.look.log_adjust = true; break;
      case opt_fit_range: opts.look.fit_range = true; break;
      case opt_quality:
      case opt_subsampling:
      case opt_compression:
      case opt_png_level:
        if (!read_save_option(c, optarg, opts.save, status)) return false;
        break;
      // Both '?' and ':' end up here, and the first bad option ends the parse.
      default: status = report_bad_option(c, argv); return false;
    }
  }
  // By now getopt_long has moved the plain arguments behind the options, so they run from optind
  // to the end in their original order, including those after "--" and a lone "-".
  for (int i = optind; i < argc; ++i) args.push_back(argv[i]);
  return true;
}

// Which mode the options ask for, and whether the arguments fit it.
bool choose_mode(cli_options &opts, std::vector<std::string> &args, bool size_given,
                 bool level_given, bool intent_given, int &status) {
  // Help and version skip every combination check, so "--help -r" is accepted although -r alone
  // needs an output directory.
  if (opts.mode == cli_mode::help || opts.mode == cli_mode::version) return true;
  if (!opts.colour.managed && (intent_given || !opts.colour.output_space.empty())) {
    // When both options were given without --colour-managed, the message names --intent.
    status =
        usage_error("%s needs --colour-managed", intent_given ? "--intent" : "--output-profile");
    return false;
  }
  const bool exporting = !opts.cube_file.empty() || !opts.hald_file.empty() ||
                         !opts.rawtherapee_file.empty() || !opts.darktable_file.empty() ||
                         !opts.ocio_dir.empty();
  // With several exports at once the messages name the first in this order. The final
  // "--export-ocio" is also what comes out when there is no export at all, so the name is
  // meaningful only where `exporting` holds.
  const char *export_name = !opts.cube_file.empty()          ? "--export-cube"
                            : !opts.hald_file.empty()        ? "--export-hald"
                            : !opts.rawtherapee_file.empty() ? "--export-rawtherapee"
                            : !opts.darktable_file.empty()   ? "--export-darktable"
                                                             : "--export-ocio";
  const bool batch = !opts.output_dir.empty();
  // The size applies to the cube file and to the OCIO directory, so either one justifies the
  // option.
  if (size_given && opts.cube_file.empty() && opts.ocio_dir.empty()) {
    status = usage_error("--cube-size needs --export-cube or --export-ocio");
    return false;
  }
  if (level_given && opts.hald_file.empty() && opts.rawtherapee_file.empty() &&
      opts.darktable_file.empty()) {
    status =
        usage_error("--hald-level needs --export-hald, --export-rawtherapee or --export-darktable");
    return false;
  }
  if (opts.recursive && !batch) {
    status = usage_error("-r/--recursive needs -o/--output-dir");
    return false;
  }
  if (!opts.format.empty() && !batch) {
    status = usage_error("--format needs -o/--output-dir");
    return false;
  }
  // --export-ocio does not count here, unlike for --cube-size: only the cube and the Hald image
  // accept an input space.
  if (!opts.lut_input.empty() && opts.cube_file.empty() && opts.hald_file.empty()) {
    status = usage_error("--lut-input needs --export-cube or --export-hald");
    return false;
  }
  // Linear values crowd the dark colours into the first grid cells, and a
  // log input's grid cells each span a wide range of colours: a finer grid
  // unless one was asked for.
  if ((opts.lut_input == "linear" || opts.lut_input == "acescct") && !size_given)
    opts.cube_size = 65;
  // Past this check at most one of `exporting` and `batch` is true, so the export branch below
  // cannot swallow a batch request.
  if (exporting && batch) {
    status = usage_error("-o/--output-dir cannot be combined with %s", export_name);
    return false;
  }
  if (exporting) {
    if (opts.colour.managed) {
      status = usage_error("--colour-managed cannot be combined with %s", export_name);
      return false;
    }
    if (opts.look.fit_range) {
      status = usage_error(
          "--fit-range cannot be written into %s: it rescales by the range of each image",
          export_name);
      return false;
    }
    if (!args.empty()) {
      status = usage_error("%s takes no image argument ('%s')", export_name, args[0].c_str());
      return false;
    }
    // The mode is set only after all the export checks have passed.
    opts.mode = cli_mode::export_lut;
    return true;
  }
  if (batch) {
    if (args.empty()) {
      status = usage_error("-o/--output-dir needs at least one input image");
      return false;
    }
    opts.mode = cli_mode::batch;
    // The arguments are moved rather than copied, so `args` must not be read after this.
    opts.inputs = std::move(args);
    return true;
  }
  // With neither an export nor a batch, one image is converted: "-q a.png" is refused with "got
  // 1". A "-" counts as an argument like any other.
  if (args.size() != 2) {
    status =
        usage_error("expected two image arguments, image_in and image_out (got %zu)", args.size());
    return false;
  }
  // `bare` stays false on this path, so output_name_usable goes on to check the output name.
  opts.mode = cli_mode::image;
  opts.input = args[0];
  opts.output = args[1];
  return true;
}

// A lone "-" stands for a stream and is no option, whereas "--" is one, as is a file name such as
// "-a.png". An empty argument stops at the first comparison.
bool is_option(const char *arg) { return arg[0] == '-' && arg[1] != 0; }

// The option forms write an image only under a name whose format a writer
// claims; the bare form writes binary PNM for any other name, with a note.
bool output_name_usable(const cli_options &opts, int &status) {
  // Nothing is checked when there is no single output name (the other modes), in the bare form, or
  // for standard output, which has no name to judge by.
  if (opts.mode != cli_mode::image || opts.bare || opts.output == "-" ||
      output_name_claimed(opts.output))
    return true;
  // A dot before the last slash belongs to a directory: in "out.d/picture" the dot is at 3 and the
  // slash at 5, so the name has no extension. "picture.xyz" takes the other branch, and its
  // message quotes ".xyz".
  const size_t slash = opts.output.rfind('/'), dot = opts.output.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
    status = usage_error("the output name %s has no extension to tell its image format (one of %s)",
                         opts.output.c_str(), output_format_list().c_str());
  else
    status =
        usage_error("no image format is written to files ending in \"%s\" (%s; one of %s)",
                    opts.output.c_str() + dot, opts.output.c_str(), output_format_list().c_str());
  return false;
}

}  // namespace

// A first scan picks the form. Without any option the arguments are taken by position and
// getopt_long is never called; otherwise read_options gathers the settings, choose_mode checks how
// they combine and settles the mode, and output_name_usable judges the result. `status` is set
// only when the answer is false.
bool parse_command_line(int argc, char **argv, cli_options &opts, int &status) {
  // Starts again from the defaults, so nothing from an earlier parse into the same object
  // survives.
  opts = cli_options();
  bool any_option = false, any_dash = false;
  for (int i = 1; i < argc; ++i) {
    any_option = any_option || is_option(argv[i]);
    any_dash = any_dash || std::strcmp(argv[i], "-") == 0;
  }
  if (!any_option) {
    // The historical form: exactly two image arguments.
    if (argc != 3) {
      // Written directly, not through usage_error, to keep the old text and its status 1. A run
      // with no arguments at all also ends here.
      std::fputs("error : incorrect number of arguments\n\nmain image_in image_out\n", stderr);
      status = 1;
      return false;
    }
    opts.mode = cli_mode::image;
    // "main - out.png" has no option but does have a dash, so it is not bare: it gets the program
    // name for its messages and the check of its output name.
    opts.bare = !any_dash;
    if (!opts.bare) set_program_name(argv[0]);
    opts.input = argv[1];
    opts.output = argv[2];
    return output_name_usable(opts, status);
  }
  // Must come before read_options, the first step here that can report a usage error.
  set_program_name(argv[0]);
  std::vector<std::string> args;
  bool size_given = false, level_given = false, intent_given = false;
  if (!read_options(argc, argv, opts, args, size_given, level_given, intent_given, status))
    return false;
  // The order matters: output_name_usable reads the mode and output name that choose_mode fills
  // in, and it is skipped when choose_mode has already failed.
  return choose_mode(opts, args, size_given, level_given, intent_given, status) &&
         output_name_usable(opts, status);
}

}  // namespace cli
