/*
 * Copies picture metadata from libpng's info struct into ImageMetadata, and turns ImageMetadata
 * back into raw PNG chunk data. On loading, readPngMetadata passes one `meta` through a helper per
 * group of chunks, with EXIF read before the resolution that may fall back on it. On saving,
 * pngMetadataChunks builds the chunk bytes itself, without libpng, and skips what `meta` does not
 * hold. The caller adds lengths and CRCs when it writes the list.
 */
#include "PngMetadata.h"

#include <zlib.h>

#include <cmath>
#include <cstdint>
#include <cstring>

#include "ExifBlock.h"
#include "IccProfile.h"

namespace {

const char kXmpKeyword[] = "XML:com.adobe.xmp";
// pHYs counts pixels per metre.
constexpr double kCentimetresPerMetre = 100;
constexpr double kInchesPerMetre = 1 / 0.0254;

void readProfile(png_structp png, png_infop info, ImageMetadata *meta) {
  png_charp name = nullptr;
  int compression = 0;
  png_bytep profile = nullptr;
  png_uint_32 size = 0;
  // libpng owns the profile buffer and frees it with the info struct, so the bytes are copied out
  // here.
  if (png_get_iCCP(png, info, &name, &compression, &profile, &size) && profile)
    meta->icc.assign(reinterpret_cast<const char *>(profile), size);
}

void readExif(png_structp png, png_infop info, ImageMetadata *meta) {
  png_uint_32 size = 0;
  png_bytep exif = nullptr;
  if (png_get_eXIf_1(png, info, &size, &exif) && exif) meta->exif = exifBlockFrom(exif, size);
  // Must follow the assignment above, since the orientation is taken from the stored block; it is
  // set even when the file has no eXIf chunk.
  meta->orientation = exifOrientation(meta->exif);
}

void readXmp(png_structp png, png_infop info, ImageMetadata *meta) {
  png_textp text = nullptr;
  int count = 0;
  png_get_text(png, info, &text, &count);
  for (int i = 0; i < count; i++) {
    if (std::strcmp(text[i].key, kXmpKeyword) != 0 || !text[i].text) continue;
    // libpng keeps the length of iTXt text in itxt_length and that of tEXt and zTXt in
    // text_length; the compression value tells which kind this entry is.
    const size_t size = text[i].compression >= PNG_ITXT_COMPRESSION_NONE ? text[i].itxt_length
                                                                         : text[i].text_length;
    meta->xmp.assign(text[i].text, size);
    return;
  }
}

void readResolution(png_structp png, png_infop info, ImageMetadata *meta) {
  png_uint_32 x = 0, y = 0;
  int unit = PNG_RESOLUTION_UNKNOWN;
  // A zero on either axis counts as no resolution: `meta` stays untouched, which leaves room for
  // the EXIF fallback in readPngMetadata.
  if (!png_get_pHYs(png, info, &x, &y, &unit) || x == 0 || y == 0) return;
  const bool metres = unit == PNG_RESOLUTION_METER;
  // For example, 2835 pixels per metre become 28.35 per centimetre. Without a metre unit the
  // numbers give only the pixel's aspect ratio and are kept as they are.
  meta->xResolution = metres ? x / kCentimetresPerMetre : x;
  meta->yResolution = metres ? y / kCentimetresPerMetre : y;
  meta->resolutionUnit = metres ? ResolutionUnit::centimetre : ResolutionUnit::none;
}

void readColourChunks(png_structp png, png_infop info, ImageMetadata *meta) {
  double gamma = 0;
  if (png_get_gAMA(png, info, &gamma) && gamma > 0) meta->gamma = gamma;
  // Order: white, red, green, blue, each x then y. The cHRM chunk uses the same order, so
  // pngMetadataChunks can write the array straight through.
  double *c = meta->chromaticities;
  meta->hasChromaticities =
      png_get_cHRM(png, info, &c[0], &c[1], &c[2], &c[3], &c[4], &c[5], &c[6], &c[7]) != 0;
  int intent = 0;
  if (png_get_sRGB(png, info, &intent)) meta->srgbIntent = intent;
}

void putUint32(std::string &out, uint32_t v) {
  const char bytes[4] = {static_cast<char>(v >> 24), static_cast<char>(v >> 16),
                         static_cast<char>(v >> 8), static_cast<char>(v)};
  out.append(bytes, 4);
}

// A PNG fixed-point value: 100000 times the number.
uint32_t fixedPoint(double v) {
  // Written as a negation so that NaN gives 0 too, as negative values do.
  if (!(v > 0)) return 0;
  // 42949 * 100000 still fits 32 bits but 42950 * 100000 does not, so larger values saturate. A
  // gamma of 0.45455 becomes 45455.
  return v >= 42949 ? 0xFFFFFFFFu : static_cast<uint32_t>(std::lround(v * 100000));
}

// Rounds to a whole count within 1..2^31-1, the largest integer PNG allows; NaN and anything below
// 1 give 1. At 72 per inch: 72 / 0.0254 = 2834.6, stored as 2835.
uint32_t pixelsPerUnit(double v, double factor) {
  const double ppu = v * factor;
  if (!(ppu >= 1)) return 1;
  return ppu >= 2147483647.0 ? 2147483647u : static_cast<uint32_t>(std::lround(ppu));
}

void addChunk(std::vector<PngChunk> &chunks, const char *type, std::string data) {
  PngChunk c;
  // Five bytes take the NUL along, so `type` must be a four-letter string.
  std::memcpy(c.type, type, 5);
  c.data = std::move(data);
  chunks.push_back(std::move(c));
}

// iCCP: a profile name, its NUL, compression method 0, the zlib stream.
bool profileChunk(const std::string &icc, std::string &data) {
  uLongf size = compressBound(static_cast<uLong>(icc.size()));
  std::string packed(size, '\0');
  if (compress2(reinterpret_cast<Bytef *>(&packed[0]), &size,
                reinterpret_cast<const Bytef *>(icc.data()), static_cast<uLong>(icc.size()),
                Z_BEST_COMPRESSION) != Z_OK)
    return false;
  data.assign("ICC profile\0\0", 13);
  // compress2 has lowered `size` from the upper bound to the real length; the unused tail of
  // `packed` must stay out.
  data.append(packed, 0, size);
  return true;
}

std::string resolutionChunk(const ImageMetadata &meta) {
  const double factor = meta.resolutionUnit == ResolutionUnit::inch         ? kInchesPerMetre
                        : meta.resolutionUnit == ResolutionUnit::centimetre ? kCentimetresPerMetre
                                                                            : 1;
  std::string data;
  putUint32(data, pixelsPerUnit(meta.xResolution, factor));
  putUint32(data, pixelsPerUnit(meta.yResolution, factor));
  data += meta.resolutionUnit == ResolutionUnit::none ? '\0' : '\1';
  return data;
}

// iTXt: keyword, NUL, uncompressed (0, 0), empty language and translated
// keyword (each a NUL), the text.
std::string xmpChunk(const std::string &xmp) {
  // sizeof counts the terminating NUL, which doubles as the keyword's separator.
  std::string data(kXmpKeyword, sizeof kXmpKeyword);
  data.append("\0\0\0\0", 4);
  return data + xmp;
}

}  // namespace

void readPngMetadata(png_structp png, png_infop info, ImageMetadata *meta) {
  readProfile(png, info, meta);
  readExif(png, info, meta);
  readXmp(png, info, meta);
  readResolution(png, info, meta);
  if (!meta->hasResolution()) readExifResolution(meta->exif, meta);
  readColourChunks(png, info, meta);
}

std::vector<PngChunk> pngMetadataChunks(const ImageMetadata &meta, int colourChannels,
                                        const char *shownName) {
  std::vector<PngChunk> chunks;
  if (meta.gamma > 0) {
    std::string data;
    putUint32(data, fixedPoint(meta.gamma));
    addChunk(chunks, "gAMA", std::move(data));
  }
  if (meta.hasChromaticities) {
    std::string data;
    for (double c : meta.chromaticities) putUint32(data, fixedPoint(c));
    addChunk(chunks, "cHRM", std::move(data));
  }
  // A file holds a profile or the sRGB chunk, not both: the profile wins.
  std::string profile;
  const std::string *icc = iccProfileToWrite(meta, colourChannels, shownName);
  // A profile that fails to compress is dropped, and the sRGB chunk then gets its chance.
  if (icc && profileChunk(*icc, profile))
    addChunk(chunks, "iCCP", std::move(profile));
  else if (meta.srgbIntent >= 0 && meta.srgbIntent <= 3)
    addChunk(chunks, "sRGB", std::string(1, static_cast<char>(meta.srgbIntent)));
  if (meta.hasResolution()) addChunk(chunks, "pHYs", resolutionChunk(meta));
  std::string exif = exifForOutput(meta);
  if (!exif.empty()) addChunk(chunks, "eXIf", std::move(exif));
  if (!meta.xmp.empty()) addChunk(chunks, "iTXt", xmpChunk(meta.xmp));
  return chunks;
}
