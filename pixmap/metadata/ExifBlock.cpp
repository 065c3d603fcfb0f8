// EXIF blocks through libexif, loaded and saved only when the Orientation
// must change, with the options that keep unknown tags and maker notes.
#include "ExifBlock.h"

#include <libexif/exif-data.h>

#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

// JPEG's APP1 prefix, which libexif expects in front of the TIFF structure
// and puts in front of what it saves.
const char kExifPrefix[] = "Exif\0\0";
constexpr size_t kExifPrefixSize = 6;

struct ExifDataRelease {
  void operator()(ExifData *d) const { exif_data_unref(d); }
};
using ExifDataPtr = std::unique_ptr<ExifData, ExifDataRelease>;

// The block as libexif's record, unchanged as far as the library allows:
// unknown tags are kept and no field the standard asks for is added.
ExifDataPtr loadBlock(const std::string &exif) {
  ExifDataPtr data(exif_data_new());
  if (!data) return data;
  exif_data_unset_option(data.get(), EXIF_DATA_OPTION_IGNORE_UNKNOWN_TAGS);
  exif_data_unset_option(data.get(), EXIF_DATA_OPTION_FOLLOW_SPECIFICATION);
  exif_data_set_option(data.get(), EXIF_DATA_OPTION_DONT_CHANGE_MAKER_NOTE);
  if (exif.empty()) {
    exif_data_set_byte_order(data.get(), EXIF_BYTE_ORDER_INTEL);
    return data;
  }
  std::string withPrefix(kExifPrefix, kExifPrefixSize);
  withPrefix += exif;
  exif_data_load_data(data.get(), reinterpret_cast<const unsigned char *>(withPrefix.data()),
                      static_cast<unsigned int>(withPrefix.size()));
  return data;
}

bool isTiffStructure(const std::string &exif) {
  return exif.size() >= 8 &&
         (exif.compare(0, 4, "II*\0", 4) == 0 || exif.compare(0, 4, "MM\0*", 4) == 0);
}

}  // namespace

std::string exifBlockFrom(const void *stored, size_t size) {
  const char *bytes = static_cast<const char *>(stored);
  if (size >= kExifPrefixSize && std::memcmp(bytes, kExifPrefix, kExifPrefixSize) == 0)
    return std::string(bytes + kExifPrefixSize, size - kExifPrefixSize);
  return std::string(bytes, size);
}

int exifOrientation(const std::string &exif) {
  if (!isTiffStructure(exif)) return 0;
  ExifDataPtr data = loadBlock(exif);
  if (!data) return 0;
  ExifEntry *e = exif_content_get_entry(data->ifd[EXIF_IFD_0], EXIF_TAG_ORIENTATION);
  if (!e || e->format != EXIF_FORMAT_SHORT || e->components < 1 || e->size < 2) return 0;
  const int v = exif_get_short(e->data, exif_data_get_byte_order(data.get()));
  return v >= 1 && v <= 8 ? v : 0;
}

void readExifResolution(const std::string &exif, ImageMetadata *meta) {
  if (!isTiffStructure(exif)) return;
  ExifDataPtr data = loadBlock(exif);
  if (!data) return;
  const ExifByteOrder order = exif_data_get_byte_order(data.get());
  double values[2] = {0, 0};
  const ExifTag tags[2] = {EXIF_TAG_X_RESOLUTION, EXIF_TAG_Y_RESOLUTION};
  for (int i = 0; i < 2; i++) {
    ExifEntry *e = exif_content_get_entry(data->ifd[EXIF_IFD_0], tags[i]);
    if (!e || e->format != EXIF_FORMAT_RATIONAL || e->size < 8) return;
    const ExifRational r = exif_get_rational(e->data, order);
    if (r.denominator == 0 || r.numerator == 0) return;
    values[i] = static_cast<double>(r.numerator) / r.denominator;
  }
  int unit = 2;  // inches when the block does not say
  ExifEntry *u = exif_content_get_entry(data->ifd[EXIF_IFD_0], EXIF_TAG_RESOLUTION_UNIT);
  if (u && u->format == EXIF_FORMAT_SHORT && u->size >= 2) unit = exif_get_short(u->data, order);
  meta->xResolution = values[0];
  meta->yResolution = values[1];
  meta->resolutionUnit = unit == 2   ? ResolutionUnit::inch
                         : unit == 3 ? ResolutionUnit::centimetre
                                     : ResolutionUnit::none;
}

std::string exifWithOrientation(const std::string &exif, int orientation) {
  if (!exif.empty() && !isTiffStructure(exif)) return std::string();
  ExifDataPtr data = loadBlock(exif);
  if (!data) return std::string();
  ExifContent *ifd0 = data->ifd[EXIF_IFD_0];
  ExifEntry *e = exif_content_get_entry(ifd0, EXIF_TAG_ORIENTATION);
  if (e && (e->format != EXIF_FORMAT_SHORT || e->size < 2)) {
    exif_content_remove_entry(ifd0, e);
    e = nullptr;
  }
  if (!e) {
    e = exif_entry_new();
    if (!e) return std::string();
    // The directory refuses an entry whose tag it already holds; a new
    // entry's tag is 0 until it is set, which a block may hold too.
    e->tag = EXIF_TAG_ORIENTATION;
    exif_content_add_entry(ifd0, e);
    const bool added = e->parent == ifd0;
    if (added) exif_entry_initialize(e, EXIF_TAG_ORIENTATION);
    exif_entry_unref(e);  // the directory holds it now, or it is gone
    if (!added || !e->data || e->size < 2) return std::string();
  }
  exif_set_short(e->data, exif_data_get_byte_order(data.get()),
                 static_cast<ExifShort>(orientation));
  unsigned char *saved = nullptr;
  unsigned int size = 0;
  exif_data_save_data(data.get(), &saved, &size);
  std::string result;
  if (saved && size > kExifPrefixSize)
    result.assign(reinterpret_cast<const char *>(saved) + kExifPrefixSize, size - kExifPrefixSize);
  std::free(saved);
  return result;
}

std::string exifTurnedUpright(const std::string &exif, int orientation) {
  if (orientation < 5 || orientation > 8 || !isTiffStructure(exif)) return exif;
  ExifDataPtr data = loadBlock(exif);
  if (!data) return exif;
  // A quarter turn exchanges width and height: the two fields change tags.
  ExifContent *sub = data->ifd[EXIF_IFD_EXIF];
  ExifEntry *x = exif_content_get_entry(sub, EXIF_TAG_PIXEL_X_DIMENSION);
  ExifEntry *y = exif_content_get_entry(sub, EXIF_TAG_PIXEL_Y_DIMENSION);
  if (!x && !y) return exif;
  if (x) x->tag = EXIF_TAG_PIXEL_Y_DIMENSION;
  if (y) y->tag = EXIF_TAG_PIXEL_X_DIMENSION;
  unsigned char *saved = nullptr;
  unsigned int size = 0;
  exif_data_save_data(data.get(), &saved, &size);
  std::string result = exif;
  if (saved && size > kExifPrefixSize)
    result.assign(reinterpret_cast<const char *>(saved) + kExifPrefixSize, size - kExifPrefixSize);
  std::free(saved);
  return result;
}

std::string exifForOutput(const ImageMetadata &meta) {
  const int wanted = meta.orientation;
  if (wanted < 1 || wanted > 8) return meta.exif;
  const int named = exifOrientation(meta.exif);
  if (named == wanted || (named == 0 && wanted == 1)) return meta.exif;
  return exifWithOrientation(meta.exif, wanted);
}
