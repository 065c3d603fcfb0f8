#ifndef COLOUR_CONVERT_H
#define COLOUR_CONVERT_H

// Colours of a pixmap converted from one ICC profile to another (LittleCMS 2),
// and the few profiles the program names.

#include <string>

#include "TovuPixmap.h"

enum class ColourIntent { perceptual = 0, relative = 1, saturation = 2, absolute = 3 };

// The spaces the command line names, each as a matrix-and-curve profile with
// the D65 white point (AP1: the ACES white, adapted to D65 as every profile's
// white is).
enum class NamedSpace {
  srgb,       // Rec.709 primaries, the sRGB curve
  displayP3,  // P3 primaries, the sRGB curve
  adobeRgb,   // Adobe RGB (1998) primaries, gamma 563/256
  linear,     // Rec.709 primaries, no curve: scene-linear values
  rec709,     // Rec.709 primaries, gamma 2.4: video as a BT.1886 display shows it
  rec2020,    // Rec.2020 primaries, gamma 2.4, as rec709
  ap1Linear,  // ACES AP1 primaries and white, no curve: the values under ACEScct's curve
};

// The bytes of the profile of `space`, made by LittleCMS (the same bytes on
// every call).
const std::string &namedSpaceProfile(NamedSpace space);

// The profile of grey samples without one: the sRGB curve, or linear values
// (float samples).
const std::string &greyConventionProfile(bool linear);

// Why `icc` cannot describe samples of `colourChannels` colour channels (3:
// RGB, 1: grey) as an input (asInput) or an output profile: it cannot be
// read, it is of other colours (CMYK on RGB), or it cannot be used that way.
// Empty when it can.
std::string iccProfileProblem(const std::string &icc, int colourChannels, bool asInput);

// Whether `icc` gives the colours the sRGB curve and primaries give, so that
// samples under it need no conversion to or from sRGB (for a grey profile:
// the sRGB curve). False for a profile that cannot be read.
bool iccProfileIsSrgb(const std::string &icc);

// The profile's own description ("Adobe RGB (1998)"), or a word for it when
// it has none.
std::string iccProfileName(const std::string &icc);

// A colour conversion made ready once and applied to any number of pixmaps,
// from several threads at once. The source may be grey or RGB, with alpha or
// without; the result is RGB with the source's alpha, in samples of
// `outBps` bits. Float samples go through unclipped wherever both profiles
// are matrix-and-curve ones, so that values above 1.0 survive.
class ColourConversion {
public:
  ColourConversion() = default;
  ~ColourConversion();
  ColourConversion(const ColourConversion &) = delete;
  ColourConversion &operator=(const ColourConversion &) = delete;

  // False with the reason in `why` when LittleCMS cannot make it.
  bool prepare(const std::string &fromIcc, int inSpp, int inBps, const std::string &toIcc,
               int outBps, ColourIntent intent, std::string &why);

  // The converted pixmap, or the empty one when memory is short; its rows
  // shared among up to `threads` threads.
  TovuPixmap convert(const TovuPixmap &in, int threads = 1) const;

private:
  void *transform_ = nullptr;
  int inSpp_ = 0, inBps_ = 0, outBps_ = 0;
};

#endif
