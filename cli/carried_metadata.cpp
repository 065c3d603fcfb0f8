/*
 * Loading fills the metadata beside the pixels and, on request, turns the picture upright; saving
 * then points the options at that same metadata, or at none.
 */
#include "carried_metadata.h"

#include "ExifBlock.h"
#include "FailureReport.h"
#include "PixFileIO.h"
#include "PixmapOrientation.h"

TovuPixmap load_with_metadata(const std::string &file, const metadata_choice &choice,
                              ImageMetadata &meta) {
  meta = ImageMetadata();
  // Stripped output still needs the orientation to turn the pixels.
  const bool wanted = !choice.strip || choice.auto_orient;
  TovuPixmap p = loadPixmap(file.c_str(), wanted ? &meta : nullptr);
  // Orientation 1 or less needs no turning, so the loaded pixmap goes back as it is.
  if (!p.data || !choice.auto_orient || meta.orientation <= 1) return p;
  TovuPixmap upright = orientedPixmap(p, meta.orientation);
  if (!upright.data) {
    reportFailure(file.c_str(), "no memory to turn the picture upright");
    destroyPixmap(p);
    return upright;
  }
  destroyPixmap(p);
  // Needs the old orientation, so it comes before the reset to 1.
  meta.exif = exifTurnedUpright(meta.exif, meta.orientation);
  meta.orientation = 1;
  return upright;
}

SaveOptions save_with_metadata(const SaveOptions &save, const metadata_choice &choice,
                               const ImageMetadata &meta) {
  SaveOptions s = save;
  // Only a pointer is kept: meta must outlive the returned options.
  s.metadata = choice.strip ? nullptr : &meta;
  return s;
}
