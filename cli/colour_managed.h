#ifndef CLI_COLOUR_MANAGED_H
#define CLI_COLOUR_MANAGED_H

// --colour-managed: the input's colours converted from its profile (or its
// format's convention) into the working space the film process takes,
// sRGB-encoded values with the Rec.709 primaries, and the result converted
// into the output's space, whose profile the output carries.
//
// Conventions for a file without a profile: 8 and 16-bit samples are sRGB;
// float samples (OpenEXR, PFM, float TIFF) are scene-linear with the Rec.709
// primaries. The output's space is --output-profile, or else linear for an
// OpenEXR file and for float samples in a format that keeps them (PFM, TIFF),
// and sRGB for every other.

#include <string>

#include "ColourConvert.h"
#include "ImageMetadata.h"
#include "TovuPixmap.h"
#include "film_run.h"
#include "three_strip_film.h"

namespace cli {

struct colour_choice {
  bool managed = false;                          // --colour-managed
  std::string output_space;                      // --output-profile; empty: the convention
  ColourIntent intent = ColourIntent::relative;  // --intent
};

// The names --output-profile takes besides a file, and --intent's.
bool named_space(const std::string &name, NamedSpace &space);
// The names --lut-input takes: named_space's and "acescct".
bool lut_input_space(const std::string &name);
bool named_intent(const std::string &name, ColourIntent &intent);

// The output space of a run, its profile read once.
struct output_space {
  bool given = false;   // --output-profile was given
  bool linear = false;  // scene-linear values (the "linear" name)
  std::string icc;
};

// The output space `choice` names; false with the reason in `why`
// ("--output-profile FILE: reason") for a file that cannot be read or used.
bool resolve_output_space(const colour_choice &choice, output_space &space, std::string &why);

// What every image of a run is converted with.
struct colour_setup {
  colour_choice choice;
  output_space space;
};

// The setup of a run; false after the reason on standard error.
bool make_colour_setup(const colour_choice &choice, colour_setup &setup);

// The keeps* flags of a PNM stream's writer: 8 and 16 bits, and floats (PFM).
unsigned stream_depths();

// What one image goes through: made for the image's layout and profile, then
// used on the whole image or on its bands (from several threads at once).
class managed_image {
public:
  // `depths`: the keeps* flags (FormatTable.h) of the output's writer.
  // False with the reason in `why` when the input's profile cannot be used.
  bool prepare(const colour_choice &choice, const output_space &space, const std::string &icc,
               int spp, int bps, unsigned depths, std::string &why);

  // The working-space image in place of `p` (destroyed); false when memory
  // is short (p then empty). `threads` share the rows.
  bool to_working(TovuPixmap &p, int threads = 1) const;
  // The output's image in place of `p`, the same way.
  bool to_output(TovuPixmap &p, int threads = 1) const;

  // The layout to_output gives.
  int out_spp() const { return out_spp_; }
  int out_bps() const { return out_bps_; }

  // `meta` with the output's profile in place of the input's and without
  // the PNG colour chunks, which would contradict it; with `strip` nothing
  // else.
  void tag(ImageMetadata &meta, bool strip) const;

private:
  bool in_as_is_ = false, out_as_is_ = false;
  int out_spp_ = 3, out_bps_ = 8;
  ColourConversion in_, out_;
  std::string out_icc_;
};

// One loaded image through the film process as `choice` asks: managed, or
// else with a note (when `note`) that colours under a profile other than
// sRGB are taken as sRGB. `in` is left without a buffer. The empty pixmap
// with `why` set when the input's profile cannot be used or memory is short.
// The count of samples that were not finite goes to `non_finite` when it is
// not null (Film::process).
TovuPixmap colour_film_image(const three_strip::Film &film, TovuPixmap &in, int threads,
                             const colour_setup &colour, unsigned depths, const std::string &input,
                             ImageMetadata &meta, bool strip, bool note, std::string &why,
                             long long *non_finite = nullptr);

// The keeps* flags of the writer of the file name `output`.
unsigned output_depths(const std::string &output);

// The note for an input of `spp` samples per pixel whose profile gives other
// colours than sRGB, when not managed; none for sRGB, for no profile, and for
// a profile that could not convert the samples anyway.
void note_unmanaged_profile(const std::string &input, const ImageMetadata &meta, int spp);

}  // namespace cli

#endif
