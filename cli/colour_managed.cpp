/*
 * Runs an image through the film, with a colour conversion before and after it when the run is
 * colour managed. make_colour_setup settles the output space ahead of the images;
 * colour_film_image then prepares a managed_image for each one, brings the pixels to sRGB, runs
 * the film, converts to the output profile and tags the metadata with it. Conversions that would
 * change nothing are skipped for colour images already in sRGB. A failure gives a reason in `why`
 * and an empty pixmap, with the input's buffer released.
 */
#include "colour_managed.h"

#include <cstdio>
#include <fstream>
#include <iterator>

#include "FormatTable.h"
#include "IccProfile.h"
#include "available_cpus.h"
#include "three_strip_film.h"
#include "usage.h"

namespace cli {

bool named_space(const std::string &name, NamedSpace &space) {
  const struct {
    const char *name;
    NamedSpace space;
  } names[] = {{"srgb", NamedSpace::srgb},          {"display-p3", NamedSpace::displayP3},
               {"adobe-rgb", NamedSpace::adobeRgb}, {"linear", NamedSpace::linear},
               {"rec709", NamedSpace::rec709},      {"rec2020", NamedSpace::rec2020}};
  for (const auto &n : names)
    if (name == n.name) {
      space = n.space;
      return true;
    }
  return false;
}

// "acescct" is valid here only: named_space doesn't know it, so as an output space it would be
// taken for a file name.
bool lut_input_space(const std::string &name) {
  NamedSpace space;
  return name == "acescct" || named_space(name, space);
}

bool named_intent(const std::string &name, ColourIntent &intent) {
  const struct {
    const char *name;
    ColourIntent intent;
  } names[] = {{"perceptual", ColourIntent::perceptual},
               {"relative", ColourIntent::relative},
               {"saturation", ColourIntent::saturation},
               {"absolute", ColourIntent::absolute}};
  for (const auto &n : names)
    if (name == n.name) {
      intent = n.intent;
      return true;
    }
  return false;
}

bool resolve_output_space(const colour_choice &choice, output_space &space, std::string &why) {
  space = output_space();
  if (choice.output_space.empty()) return true;
  space.given = true;
  NamedSpace named;
  // Names come before files: a profile file called "srgb" has to be given as "./srgb".
  if (named_space(choice.output_space, named)) {
    space.linear = named == NamedSpace::linear;
    space.icc = namedSpaceProfile(named);
    return true;
  }
  std::ifstream file(choice.output_space, std::ios::binary);
  space.icc.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  why = !file.is_open() || file.bad() ? "cannot be read" : iccProfileProblem(space.icc, 3, false);
  if (why.empty()) return true;
  // These reasons are worded to follow an image's name. After the option's name the leading "its "
  // is cut off.
  if (why.rfind("its ", 0) == 0) why = why.substr(4);
  why = "--output-profile " + choice.output_space + ": " + why;
  return false;
}

bool make_colour_setup(const colour_choice &choice, colour_setup &setup) {
  setup.choice = choice;
  std::string why;
  // Without colour management the output space isn't even looked at, so a bad one raises no error.
  if (!choice.managed || resolve_output_space(choice, setup.space, why)) return true;
  std::fprintf(stderr, "%s: %s\n", program_name(), why.c_str());
  return false;
}

// keepsHalf is absent, so with these depths prepare picks linear by default only for 32-bit input.
unsigned stream_depths() { return keeps8Bit | keeps16Bit | keepsFloat; }

bool managed_image::prepare(const colour_choice &choice, const output_space &space,
                            const std::string &icc, int spp, int bps, unsigned depths,
                            std::string &why) {
  // One or two samples are grey, three or four colour; the even counts include alpha.
  const int colours = spp >= 3 ? 3 : 1;
  const bool alpha = spp == 2 || spp == 4;
  const std::string &srgb = namedSpaceProfile(NamedSpace::srgb);
  std::string from = icc;
  // Without a profile, 32-bit colour is taken as linear and other depths as sRGB.
  if (from.empty()) {
    if (colours == 1)
      from = greyConventionProfile(bps == 32);
    else
      from = bps == 32 ? namedSpaceProfile(NamedSpace::linear) : srgb;
  } else {
    why = iccProfileProblem(from, colours, true);
    if (!why.empty()) return false;
  }
  // The working space keeps the input's samples: 8-bit stays 8-bit, so that
  // an sRGB file runs exactly as it does unmanaged.
  in_as_is_ = colours == 3 && iccProfileIsSrgb(from);
  // Grey is converted whatever its profile, since the film works on three colours; hence out_spp_
  // is 3 or 4 even for grey input.
  if (!in_as_is_ && !in_.prepare(from, spp, bps, srgb, bps, choice.intent, why)) return false;

  // An 8-bit input to a format with half floats defaults to linear; to one with only full floats
  // it stays sRGB, and 32-bit input there becomes linear.
  const bool linear_default =
      (depths & keepsHalf) != 0 || ((depths & keepsFloat) != 0 && bps == 32);
  const bool linear = space.given ? space.linear : linear_default;
  out_icc_ =
      space.given ? space.icc : namedSpaceProfile(linear ? NamedSpace::linear : NamedSpace::srgb);
  out_spp_ = alpha ? 4 : 3;
  // Linear output is widened to 32 bits only where the format holds floats. Linear asked for in an
  // 8- and 16-bit format keeps the input's depth.
  out_bps_ = linear && (depths & (keepsHalf | keepsFloat)) != 0 ? 32 : bps;
  out_as_is_ = out_bps_ == bps && iccProfileIsSrgb(out_icc_);
  if (!out_as_is_ && !out_.prepare(srgb, out_spp_, bps, out_icc_, out_bps_, choice.intent, why))
    return false;
  return true;
}

namespace {

// The old buffer is freed even when the conversion fails, so `p` is then empty and the caller has
// nothing to release.
bool replace_by(const ColourConversion &c, TovuPixmap &p, int threads) {
  TovuPixmap next = c.convert(p, threads);
  destroyPixmap(p);
  p = next;
  return p.data != nullptr;
}

}  // namespace

bool managed_image::to_working(TovuPixmap &p, int threads) const {
  return in_as_is_ || replace_by(in_, p, threads);
}

bool managed_image::to_output(TovuPixmap &p, int threads) const {
  return out_as_is_ || replace_by(out_, p, threads);
}

namespace {

// The threads of a conversion: those of the run, or as the engine has it,
// every CPU from a megapixel on.
int conversion_threads(const TovuPixmap &p, int threads) {
  if (threads > 0) return threads;
  // Widened before multiplying, so that large sizes don't overflow int. 1024 by 1024 is just
  // enough for every CPU.
  return static_cast<long long>(p.width) * p.height >= (1LL << 20) ? available_cpus() : 1;
}

}  // namespace

// The profile is set after the emptying, so stripped output still carries it. Gamma,
// chromaticities and rendering intent described the input's colours and would contradict the new
// profile.
void managed_image::tag(ImageMetadata &meta, bool strip) const {
  if (strip) meta = ImageMetadata();
  meta.icc = out_icc_;
  meta.gamma = 0;
  meta.hasChromaticities = false;
  meta.srgbIntent = -1;
}

unsigned output_depths(const std::string &output) {
  const ImageFormat *f = formatWritingName(output.c_str());
  return (f ? *f : unclaimedNameFormat()).holds.depths;
}

void note_unmanaged_profile(const std::string &input, const ImageMetadata &meta, int spp) {
  // Silent where there is no profile, an unusable one, or one that is sRGB anyway.
  if (meta.icc.empty() || !iccProfileProblem(meta.icc, spp >= 3 ? 3 : 1, true).empty() ||
      iccProfileIsSrgb(meta.icc))
    return;
  std::fprintf(stderr,
               "%s: its colours are taken as sRGB, not as its ICC profile %s gives them; "
               "--colour-managed converts them\n",
               input.c_str(), iccProfileName(meta.icc).c_str());
}

namespace {

// `in` through the film, handed over as the result (`in` left without a
// buffer). A fault the film reports becomes `why`, with the empty pixmap.
TovuPixmap processed(const three_strip::Film &film, TovuPixmap &in, int threads,
                     long long *non_finite, std::string &why) {
  TovuPixmap out = {};
  try {
    film.process(in, threads, non_finite);
    out = in;
  } catch (const three_strip::Error &e) {
    why = e.what();
    // The film may fail with or without a buffer left in `in`.
    if (in.data) destroyPixmap(in);
  }
  // `out` shares this buffer; clearing the pointer leaves it one owner.
  in.data = nullptr;
  return out;
}

}  // namespace

// `why` must be empty on entry, because after the film step its text alone tells failure from
// success.
TovuPixmap colour_film_image(const three_strip::Film &film, TovuPixmap &in, int threads,
                             const colour_setup &colour, unsigned depths, const std::string &input,
                             ImageMetadata &meta, bool strip, bool note, std::string &why,
                             long long *non_finite) {
  if (!colour.choice.managed) {
    if (note) note_unmanaged_profile(input, meta, in.spp);
    return processed(film, in, threads, non_finite, why);
  }
  managed_image m;
  TovuPixmap none = {};
  if (!m.prepare(colour.choice, colour.space, meta.icc, in.spp, in.bps, depths, why)) {
    destroyPixmap(in);
    in = none;
    return none;
  }
  // Settled from the input's size and used for both conversions; the film gets `threads`
  // unchanged.
  const int convert_threads = conversion_threads(in, threads);
  if (!m.to_working(in, convert_threads)) {
    why = "no memory to convert its colours";
    return none;
  }
  TovuPixmap out = processed(film, in, threads, non_finite, why);
  if (!why.empty()) return none;
  if (!m.to_output(out, convert_threads)) {
    why = "no memory to convert its colours";
    return none;
  }
  // Tagged last: prepare needs the input's own profile from `meta`, which this replaces.
  m.tag(meta, strip);
  return out;
}

}  // namespace cli
