/*
 * Carries ICC profile, EXIF, XMP and resolution between a JPEG's markers and ImageMetadata. When
 * loading, the markers must be asked for before jpeg_read_header, because the library drops APP1
 * and APP2 bodies it was not told to save; the saved list is then read once the header is parsed.
 * When saving, the density has to be set after jpeg_set_defaults, which resets it, and before
 * jpeg_start_compress, which writes the JFIF header. The other markers go out after that start and
 * before the first scanline.
 */
#include "JpegMetadata.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "ExifBlock.h"
#include "FailureReport.h"
#include "IccProfile.h"

namespace {

constexpr int kExifMarker = JPEG_APP0 + 1;  // EXIF and XMP both use APP1
constexpr int kIccMarker = JPEG_APP0 + 2;

const char kExifPrefix[] = "Exif\0\0";
// Four letters and two NULs; sizeof would give 7, as it counts the literal's own terminator too.
constexpr size_t kExifPrefixSize = 6;
// The XMP namespace, ending in its NUL, heads an APP1 marker of XMP.
const char kXmpPrefix[] = "http://ns.adobe.com/xap/1.0/";
constexpr size_t kXmpPrefixSize = sizeof kXmpPrefix;  // with the NUL

// The most data one marker holds: its 16-bit length counts itself.
constexpr size_t kMarkerCapacity = 65533;
// A profile goes in at most 255 chunks of 65519 bytes (each chunk's marker
// also holds "ICC_PROFILE\0" and its number and count).
constexpr size_t kIccCapacity = 255 * static_cast<size_t>(65519);

bool startsWith(const jpeg_saved_marker_ptr m, const char *prefix, size_t size) {
  // The length is tested first so that memcmp stays inside a marker shorter than the prefix.
  return m->data_length >= size && std::memcmp(m->data, prefix, size) == 0;
}

void readResolution(j_decompress_ptr cinfo, ImageMetadata *meta) {
  if (!cinfo->saw_JFIF_marker || cinfo->X_density == 0 || cinfo->Y_density == 0) return;
  // Unit 0 with equal values is the JFIF default and says nothing.
  if (cinfo->density_unit == 0 && cinfo->X_density == cinfo->Y_density) return;
  meta->xResolution = cinfo->X_density;
  meta->yResolution = cinfo->Y_density;
  meta->resolutionUnit = cinfo->density_unit == 1   ? ResolutionUnit::inch
                         : cinfo->density_unit == 2 ? ResolutionUnit::centimetre
                                                    : ResolutionUnit::none;
}

UINT16 densityValue(double v) {
  // Written as a negation so that NaN also gives 1; 0.4 gives 1, 72.5 rounds to 73 and 70000 is
  // held at 65535.
  if (!(v >= 1)) return 1;
  return v >= 65535 ? 65535 : static_cast<UINT16>(std::lround(v));
}

void writeMarker(j_compress_ptr cinfo, const char *prefix, size_t prefixSize,
                 const std::string &body, const char *what, const char *shownName) {
  if (body.empty()) return;
  // With the 6-byte EXIF prefix, a body of up to 65527 bytes fits.
  if (prefixSize + body.size() > kMarkerCapacity) {
    reportLine("%s: %s of %zu bytes is too large for a JPEG marker; left out\n", shownName, what,
               body.size());
    return;
  }
  // Built with an explicit length because the prefixes contain NULs, at which a plain C string
  // would stop.
  std::string data(prefix, prefixSize);
  data += body;
  jpeg_write_marker(cinfo, kExifMarker, reinterpret_cast<const JOCTET *>(data.data()),
                    static_cast<unsigned int>(data.size()));
}

}  // namespace

void keepJpegMetadataMarkers(j_decompress_ptr cinfo) {
  jpeg_save_markers(cinfo, kExifMarker, 0xFFFF);
  jpeg_save_markers(cinfo, kIccMarker, 0xFFFF);
}

void readJpegMetadata(j_decompress_ptr cinfo, ImageMetadata *meta) {
  JOCTET *icc = nullptr;
  unsigned int iccSize = 0;
  // The library allocates the joined profile with malloc, so it is copied and then freed here.
  if (jpeg_read_icc_profile(cinfo, &icc, &iccSize) && icc)
    meta->icc.assign(reinterpret_cast<const char *>(icc), iccSize);
  std::free(icc);
  for (jpeg_saved_marker_ptr m = cinfo->marker_list; m; m = m->next) {
    if (m->marker != kExifMarker) continue;
    // The first non-empty block of each kind wins. EXIF is handed over with its prefix, while XMP
    // is stored without it.
    if (meta->exif.empty() && startsWith(m, kExifPrefix, kExifPrefixSize))
      meta->exif = exifBlockFrom(m->data, m->data_length);
    else if (meta->xmp.empty() && startsWith(m, kXmpPrefix, kXmpPrefixSize))
      meta->xmp.assign(reinterpret_cast<const char *>(m->data) + kXmpPrefixSize,
                       m->data_length - kXmpPrefixSize);
  }
  readResolution(cinfo, meta);
  // EXIF resolution is only a fallback, so the JFIF density must be read first.
  if (!meta->hasResolution()) readExifResolution(meta->exif, meta);
  meta->orientation = exifOrientation(meta->exif);
}

void setJpegDensity(j_compress_ptr cinfo, const ImageMetadata &meta) {
  // Without a resolution the library's default stays, unit 0 at 1 x 1, which readResolution takes
  // as saying nothing.
  if (!meta.hasResolution()) return;
  cinfo->density_unit = meta.resolutionUnit == ResolutionUnit::inch         ? 1
                        : meta.resolutionUnit == ResolutionUnit::centimetre ? 2
                                                                            : 0;
  cinfo->X_density = densityValue(meta.xResolution);
  cinfo->Y_density = densityValue(meta.yResolution);
}

void writeJpegMetadata(j_compress_ptr cinfo, const ImageMetadata &meta, const char *shownName) {
  writeMarker(cinfo, kExifPrefix, kExifPrefixSize, exifForOutput(meta), "EXIF block", shownName);
  writeMarker(cinfo, kXmpPrefix, kXmpPrefixSize, meta.xmp, "XMP packet", shownName);
  const std::string *icc = iccProfileToWrite(meta, cinfo->input_components, shownName);
  if (icc && icc->size() > kIccCapacity)
    reportLine("%s: ICC profile of %zu bytes is too large for a JPEG file; left out\n", shownName,
               icc->size());
  else if (icc)
    jpeg_write_icc_profile(cinfo, reinterpret_cast<const JOCTET *>(icc->data()),
                           static_cast<unsigned int>(icc->size()));
}
