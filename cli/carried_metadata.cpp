/*
 * Loads pixels together with their metadata, and points the save options at that metadata again.
 * Both loaders empty `meta` first and end in the same step, which turns the picture if asked and
 * makes the metadata agree.
 */
#include "carried_metadata.h"

#include "ExifBlock.h"
#include "FailureReport.h"
#include "PixFileIO.h"
#include "PixmapOrientation.h"

namespace cli {

namespace {

// Turns the pixels upright when asked and the file says how.
TovuPixmap upright_as_chosen(const std::string &file, TovuPixmap p, const metadata_choice &choice,
                             ImageMetadata &meta) {
  if (!p.data || !choice.auto_orient || meta.orientation <= 1) return p;
  TovuPixmap upright = orientedPixmap(p, meta.orientation);
  if (!upright.data) {
    reportFailure(file.c_str(), "no memory to turn the picture upright");
    destroyPixmap(p);
    return upright;
  }
  destroyPixmap(p);
  // The EXIF is rewritten from the old orientation, so this comes before the reset to 1; otherwise
  // viewers could turn the picture twice.
  meta.exif = exifTurnedUpright(meta.exif, meta.orientation);
  meta.orientation = 1;
  return upright;
}

// Stripped output still needs the orientation to turn the pixels.
bool metadata_wanted(const metadata_choice &choice) {
  return !choice.strip || choice.auto_orient || choice.read_profile;
}

}  // namespace

TovuPixmap load_with_metadata(const std::string &file, const metadata_choice &choice,
                              ImageMetadata &meta) {
  meta = ImageMetadata();
  TovuPixmap p = loadPixmap(file.c_str(), metadata_wanted(choice) ? &meta : nullptr);
  return upright_as_chosen(file, p, choice, meta);
}

TovuPixmap load_with_metadata(const std::string &file, int fd, const metadata_choice &choice,
                              ImageMetadata &meta) {
  meta = ImageMetadata();
  TovuPixmap p = loadPixmapFrom(fd, file.c_str(), metadata_wanted(choice) ? &meta : nullptr);
  return upright_as_chosen(file, p, choice, meta);
}

SaveOptions save_with_metadata(const SaveOptions &save, const metadata_choice &choice,
                               const ImageMetadata &meta) {
  SaveOptions s = save;
  // Only a pointer is stored: `meta` must outlive the save. With read_profile it is passed even
  // when stripping, because managed_image::tag has by then emptied it down to the output's
  // profile.
  s.metadata = choice.strip && !choice.read_profile ? nullptr : &meta;
  return s;
}

}  // namespace cli
