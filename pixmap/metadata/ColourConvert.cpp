/*
 * Builds, examines and applies ICC colour profiles through LittleCMS, with profiles passed around
 * as strings of their bytes. The built-in profiles are made once, on first use, and kept for the
 * life of the program. The inspection functions open a profile just for the call and answer with a
 * phrase or a yes or no. A pixmap is converted in two steps: prepare builds the transform and
 * remembers the sample layout, then convert, which depends on both, runs it over the rows on
 * several threads. The text LittleCMS logs is kept per thread, so a reason is read on the thread
 * whose call failed.
 */
#include "ColourConvert.h"

#include <lcms2.h>

#include <algorithm>
#include <cmath>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include "PixelSamples.h"

namespace {

// LittleCMS speaks through a logger; its last words on this thread become the
// reason of a failure.
thread_local std::string lcms_message;

void keep_message(cmsContext, cmsUInt32Number, const char *text) { lcms_message = text; }

// The handler is set for the whole process, so once is enough; the text it stores still goes to
// the thread that caused it.
void quiet_logger() {
  static std::once_flag once;
  std::call_once(once, [] { cmsSetLogErrorHandler(keep_message); });
}

// Sole owner of an open profile, closed on destruction. A null h means the profile could not be
// opened, so users test it first.
struct profile_handle {
  cmsHPROFILE h = nullptr;
  // The old message is cleared so that a failure here is not explained by an earlier one. Empty
  // bytes leave h null with no message at all.
  explicit profile_handle(const std::string &icc) {
    quiet_logger();
    lcms_message.clear();
    if (!icc.empty())
      h = cmsOpenProfileFromMem(icc.data(), static_cast<cmsUInt32Number>(icc.size()));
  }
  explicit profile_handle(cmsHPROFILE p) : h(p) {}
  ~profile_handle() {
    if (h) cmsCloseProfile(h);
  }
  // A copy would close the same handle twice.
  profile_handle(const profile_handle &) = delete;
  profile_handle &operator=(const profile_handle &) = delete;
};

// The profile's bytes, with a fixed creation date in place of the moment it
// was made, so that the files written carry the same bytes on every run.
std::string saved_profile(cmsHPROFILE h) {
  std::string bytes;
  cmsUInt32Number size = 0;
  // The first call, without a buffer, only asks for the size; the second fills the string. If
  // either fails the result is empty.
  if (h && cmsSaveProfileToMem(h, nullptr, &size) && size > 0) {
    bytes.resize(size);
    if (!cmsSaveProfileToMem(h, &bytes[0], &size)) bytes.clear();
  }
  // The handle is used up here: callers must not touch or close it afterwards.
  if (h) cmsCloseProfile(h);
  // dateTimeNumber at byte 24: 2024-01-01 00:00:00, big-endian 16-bit fields.
  const unsigned char date[12] = {0x07, 0xe8, 0, 1, 0, 1, 0, 0, 0, 0, 0, 0};
  // An ICC header is 128 bytes long, so anything shorter, such as the empty string of a failure,
  // is left alone. 0x07e8 is 2024.
  if (bytes.size() >= 128) bytes.replace(24, 12, reinterpret_cast<const char *>(date), 12);
  return bytes;
}

// cmsWriteTag stores its own copy of the text, which is why it can be freed at once.
// iccProfileName asks for the same "en", "US" entry.
void describe(cmsHPROFILE h, const char *text) {
  cmsMLU *mlu = cmsMLUalloc(nullptr, 1);
  cmsMLUsetASCII(mlu, "en", "US", text);
  cmsWriteTag(h, cmsSigProfileDescriptionTag, mlu);
  cmsMLUfree(mlu);
}

// The cases name only what differs from the defaults, Rec.709 primaries and a D65 white. sRGB
// returns early with the library's own profile. An empty string means the profile could not be
// made.
std::string make_named_profile(NamedSpace space) {
  quiet_logger();
  const cmsCIExyY d65 = {0.3127, 0.3290, 1.0};
  struct primaries {
    double rx, ry, gx, gy, bx, by;
  };
  const primaries rec709 = {0.64, 0.33, 0.30, 0.60, 0.15, 0.06};
  const primaries p3 = {0.680, 0.320, 0.265, 0.690, 0.150, 0.060};
  const primaries adobe = {0.64, 0.33, 0.21, 0.71, 0.15, 0.06};
  const primaries rec2020 = {0.708, 0.292, 0.170, 0.797, 0.131, 0.046};
  const primaries ap1 = {0.713, 0.293, 0.165, 0.830, 0.128, 0.044};
  const cmsCIExyY aces_white = {0.32168, 0.33767, 1.0};
  const cmsCIExyY *white = &d65;
  // The sRGB curve as the standard writes it: a power of 2.4 with a linear
  // foot.
  const double srgb_params[5] = {2.4, 1.0 / 1.055, 0.055 / 1.055, 1.0 / 12.92, 0.04045};
  const primaries *pr = &rec709;
  cmsToneCurve *curve = nullptr;
  const char *name = "";
  switch (space) {
    case NamedSpace::srgb: return saved_profile(cmsCreate_sRGBProfile());
    case NamedSpace::displayP3:
      pr = &p3;
      // Type 4 takes the parameters as g, a, b, c, d: (a*x + b)^g from d upwards and c*x below. So
      // 0.5 gives (0.555 / 1.055)^2.4, about 0.214, and 0.02 gives 0.02 / 12.92, about 0.0015.
      curve = cmsBuildParametricToneCurve(nullptr, 4, srgb_params);
      name = "Display P3";
      break;
    case NamedSpace::adobeRgb:
      pr = &adobe;
      curve = cmsBuildGamma(nullptr, 563.0 / 256.0);
      name = "Adobe RGB (1998) compatible";
      break;
    case NamedSpace::linear:
      curve = cmsBuildGamma(nullptr, 1.0);
      name = "Linear Rec.709 (sRGB primaries)";
      break;
    case NamedSpace::rec709:
      curve = cmsBuildGamma(nullptr, 2.4);
      name = "Rec.709, gamma 2.4";
      break;
    case NamedSpace::rec2020:
      pr = &rec2020;
      curve = cmsBuildGamma(nullptr, 2.4);
      name = "Rec.2020, gamma 2.4";
      break;
    case NamedSpace::ap1Linear:
      pr = &ap1;
      white = &aces_white;
      curve = cmsBuildGamma(nullptr, 1.0);
      name = "Linear ACES AP1";
      break;
  }
  const cmsCIExyYTRIPLE tri = {{pr->rx, pr->ry, 1.0}, {pr->gx, pr->gy, 1.0}, {pr->bx, pr->by, 1.0}};
  // All three channels point to one curve, so it is freed once, after the profile has taken its
  // copy.
  cmsToneCurve *curves[3] = {curve, curve, curve};
  cmsHPROFILE h = cmsCreateRGBProfile(white, &tri, curves);
  cmsFreeToneCurve(curve);
  if (h) describe(h, name);
  return saved_profile(h);
}

const char *colours_of(cmsColorSpaceSignature space) {
  switch (space) {
    case cmsSigRgbData: return "RGB";
    case cmsSigGrayData: return "grey";
    case cmsSigCmykData: return "CMYK";
    case cmsSigCmyData: return "CMY";
    case cmsSigLabData: return "Lab";
    case cmsSigXYZData: return "XYZ";
    case cmsSigYCbCrData: return "YCbCr";
    default: return "other";
  }
}

// Whether two tone curves give the same values to within `tol`.
bool same_curve(const cmsToneCurve *a, const cmsToneCurve *b, double tol) {
  // A missing curve matches nothing. The 65 samples include both ends, 0 and 1.
  if (!a || !b) return false;
  for (int i = 0; i <= 64; ++i) {
    const float x = static_cast<float>(i / 64.0);
    if (std::fabs(cmsEvalToneCurveFloat(a, x) - cmsEvalToneCurveFloat(b, x)) > tol) return false;
  }
  return true;
}

// Takes untyped pointers so that results of cmsReadTag can be passed straight in; a missing tag is
// null and never matches.
bool same_xyz(const void *a, const void *b, double tol) {
  if (!a || !b) return false;
  const cmsCIEXYZ *p = static_cast<const cmsCIEXYZ *>(a), *q = static_cast<const cmsCIEXYZ *>(b);
  return std::fabs(p->X - q->X) <= tol && std::fabs(p->Y - q->Y) <= tol &&
         std::fabs(p->Z - q->Z) <= tol;
}

// Packs the sample layout into a LittleCMS format word. Three colours with alpha at 16 bits become
// RGB, 3 channels, 1 extra, 2 bytes each: 8 bytes a pixel. 32 bits means float samples.
cmsUInt32Number lcms_format(int colours, bool alpha, int bps) {
  const cmsUInt32Number space = colours == 3 ? PT_RGB : PT_GRAY;
  const cmsUInt32Number bytes = bps == 32 ? 4 : static_cast<cmsUInt32Number>(bps / 8);
  return COLORSPACE_SH(space) | CHANNELS_SH(colours) | EXTRA_SH(alpha ? 1 : 0) | BYTES_SH(bytes) |
         FLOAT_SH(bps == 32 ? 1 : 0);
}

}  // namespace

// The enumerator's value is the index, so the entries must stay in the order of NamedSpace. The
// returned reference stays valid until the program ends.
const std::string &namedSpaceProfile(NamedSpace space) {
  static const std::string profiles[7] = {
      make_named_profile(NamedSpace::srgb),     make_named_profile(NamedSpace::displayP3),
      make_named_profile(NamedSpace::adobeRgb), make_named_profile(NamedSpace::linear),
      make_named_profile(NamedSpace::rec709),   make_named_profile(NamedSpace::rec2020),
      make_named_profile(NamedSpace::ap1Linear)};
  return profiles[static_cast<int>(space)];
}

// Entry 0 has the sRGB curve and entry 1 is linear. The white is D50, the white of the ICC
// connection space.
const std::string &greyConventionProfile(bool linear) {
  static const std::string profiles[2] = {
      [] {
        quiet_logger();
        const double srgb_params[5] = {2.4, 1.0 / 1.055, 0.055 / 1.055, 1.0 / 12.92, 0.04045};
        cmsToneCurve *curve = cmsBuildParametricToneCurve(nullptr, 4, srgb_params);
        cmsHPROFILE h = cmsCreateGrayProfile(cmsD50_xyY(), curve);
        cmsFreeToneCurve(curve);
        return saved_profile(h);
      }(),
      [] {
        quiet_logger();
        cmsToneCurve *curve = cmsBuildGamma(nullptr, 1.0);
        cmsHPROFILE h = cmsCreateGrayProfile(cmsD50_xyY(), curve);
        cmsFreeToneCurve(curve);
        return saved_profile(h);
      }()};
  return profiles[linear ? 1 : 0];
}

// Returns an empty string when the profile fits, otherwise a phrase for a message. colourChannels
// leaves alpha out: 3 asks for an RGB profile, any other count for a grey one.
std::string iccProfileProblem(const std::string &icc, int colourChannels, bool asInput) {
  profile_handle p(icc);
  if (!p.h) {
    std::string why = "its ICC profile cannot be read";
    if (!lcms_message.empty()) why += " (" + lcms_message + ")";
    return why;
  }
  const cmsColorSpaceSignature space = cmsGetColorSpace(p.h);
  const cmsColorSpaceSignature want = colourChannels == 3 ? cmsSigRgbData : cmsSigGrayData;
  if (space != want)
    return std::string("its ICC profile is for ") + colours_of(space) + " colours, not the " +
           colours_of(want) + " samples of the image";
  const cmsUInt32Number direction = asInput ? LCMS_USED_AS_INPUT : LCMS_USED_AS_OUTPUT;
  // One of the two intents is enough. A profile holding only tables from device to connection
  // space can pass as an input and fail as an output.
  if (!cmsIsIntentSupported(p.h, INTENT_RELATIVE_COLORIMETRIC, direction) &&
      !cmsIsIntentSupported(p.h, INTENT_PERCEPTUAL, direction))
    return std::string("its ICC profile cannot be used for ") +
           (asInput ? "an input" : "an output");
  return "";
}

// Judges by curves and colorants, not by name or bytes, so differently written sRGB profiles are
// recognised. A grey profile has no colorants and is judged by its curve alone.
bool iccProfileIsSrgb(const std::string &icc) {
  profile_handle p(icc);
  if (!p.h) return false;
  profile_handle srgb(cmsCreate_sRGBProfile());
  // The curve tolerance is half an 8-bit step, about 0.002.
  const double curve_tol = 0.5 / 255.0, colorant_tol = 0.002;
  const cmsColorSpaceSignature space = cmsGetColorSpace(p.h);
  if (space == cmsSigGrayData) {
    return same_curve(static_cast<const cmsToneCurve *>(cmsReadTag(p.h, cmsSigGrayTRCTag)),
                      static_cast<const cmsToneCurve *>(cmsReadTag(srgb.h, cmsSigRedTRCTag)),
                      curve_tol);
  }
  if (space != cmsSigRgbData) return false;
  const cmsTagSignature colorants[3] = {cmsSigRedColorantTag, cmsSigGreenColorantTag,
                                        cmsSigBlueColorantTag};
  const cmsTagSignature curves[3] = {cmsSigRedTRCTag, cmsSigGreenTRCTag, cmsSigBlueTRCTag};
  // The tags read belong to the open profiles and are not freed here. An RGB profile lacking any
  // of these tags is not taken for sRGB.
  for (int c = 0; c < 3; ++c) {
    if (!same_xyz(cmsReadTag(p.h, colorants[c]), cmsReadTag(srgb.h, colorants[c]), colorant_tol))
      return false;
    if (!same_curve(static_cast<const cmsToneCurve *>(cmsReadTag(p.h, curves[c])),
                    static_cast<const cmsToneCurve *>(cmsReadTag(srgb.h, curves[c])), curve_tol))
      return false;
  }
  return true;
}

std::string iccProfileName(const std::string &icc) {
  profile_handle p(icc);
  if (!p.h) return "an unreadable profile";
  char text[256] = "";
  cmsGetProfileInfoASCII(p.h, cmsInfoDescription, "en", "US", text, sizeof text);
  std::string name = text;
  // Control characters become spaces to keep the name on one line. Without the cast, bytes from
  // 0x80 up would be negative where char is signed, and be blanked too.
  for (char &ch : name)
    if (static_cast<unsigned char>(ch) < 0x20) ch = ' ';
  if (name.empty())
    return std::string("an unnamed ") + colours_of(cmsGetColorSpace(p.h)) + " profile";
  return "\"" + name + "\"";
}

ColourConversion::~ColourConversion() {
  if (transform_) cmsDeleteTransform(static_cast<cmsHTRANSFORM>(transform_));
}

bool ColourConversion::prepare(const std::string &fromIcc, int inSpp, int inBps,
                               const std::string &toIcc, int outBps, ColourIntent intent,
                               std::string &why) {
  // Both profiles are closed on return; the finished transform no longer needs them.
  profile_handle from(fromIcc), to(toIcc);
  if (!from.h || !to.h) {
    why = "a colour profile cannot be read";
    return false;
  }
  inSpp_ = inSpp;
  inBps_ = inBps;
  outBps_ = outBps;
  // Samples per pixel are 1 grey, 2 grey with alpha, 3 RGB, 4 RGBA. The output is always RGB, so 2
  // samples in become 4 out.
  const bool alpha = inSpp == 2 || inSpp == 4;
  const int colours = inSpp >= 3 ? 3 : 1;
  // No cache: the transform is used by several threads at once.
  transform_ = cmsCreateTransform(from.h, lcms_format(colours, alpha, inBps), to.h,
                                  lcms_format(3, alpha, outBps),
                                  static_cast<cmsUInt32Number>(intent), cmsFLAGS_NOCACHE);
  if (!transform_) {
    why = "no colour conversion between its profile and the working space";
    if (!lcms_message.empty()) why += " (" + lcms_message + ")";
    return false;
  }
  return true;
}

// The input must have the layout given to prepare, since the transform reads its pixels that way.
// The result has null data when there is no memory for it.
TovuPixmap ColourConversion::convert(const TovuPixmap &in, int threads) const {
  TovuPixmap out = tryNewPixmap(in.width, in.height, inSpp_ == 2 || inSpp_ == 4 ? 4 : 3, outBps_);
  if (!out.data) return out;
  out.xdisplace = in.xdisplace;
  out.ydisplace = in.ydisplace;
  const size_t in_row = static_cast<size_t>(in.width) * in.spp * (in.bps / 8);
  const size_t out_row = static_cast<size_t>(out.width) * out.spp * (out.bps / 8);
  // Each row is read and written apart from the others, so the threads need no lock.
  const auto rows = [&](int from, int to) {
    for (int y = from; y < to; ++y)
      cmsDoTransform(static_cast<cmsHTRANSFORM>(transform_), in.data + in_row * y,
                     out.data + out_row * y, static_cast<cmsUInt32Number>(in.width));
  };
  // A part gets at least 16 rows unless there is only one part. With 100 rows and 8 threads, 100 /
  // 16 allows 6 parts, starting at rows 0, 16, 33, 50, 66 and 83.
  const int parts = std::max(1, std::min(threads, in.height / 16));
  std::vector<std::thread> pool;
  for (int t = 1; t < parts; ++t) {
    try {
      // Each part ends where the next begins, and the last ends at the full height. The product is
      // taken in 64 bits so that it cannot overflow.
      pool.emplace_back(rows, static_cast<int>(static_cast<long long>(in.height) * t / parts),
                        static_cast<int>(static_cast<long long>(in.height) * (t + 1) / parts));
    } catch (const std::exception &) {
      // No thread to be had: the calling thread converts those rows.
      rows(static_cast<int>(static_cast<long long>(in.height) * t / parts),
           static_cast<int>(static_cast<long long>(in.height) * (t + 1) / parts));
    }
  }
  // The calling thread takes the first part itself.
  rows(0, static_cast<int>(in.height / parts));
  // The workers refer to local variables of this call, so all must finish before it returns.
  for (std::thread &t : pool) t.join();
  if (out.spp == 4) {
    // Alpha is not a colour: it is carried over, in the output's samples.
    const int64_t pixels = static_cast<int64_t>(in.width) * in.height;
    // The transform skips the extra sample, so alpha is written here from the last sample of each
    // input pixel. For grey with alpha, pixel 2 goes from sample 5 to sample 11.
    for (int64_t i = 0; i < pixels; ++i)
      writeSample(out.data, out.bps, i * 4 + 3,
                  readSample(in.data, in.bps, i * in.spp + in.spp - 1));
  }
  return out;
}
