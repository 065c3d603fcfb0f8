#ifndef CLI_CARRIED_METADATA_H
#define CLI_CARRIED_METADATA_H

// What travels from an input file to its output (profile, EXIF, XMP,
// resolution, orientation): loaded beside the pixels, kept by the driver,
// handed to the save. The film process never sees it.

#include <string>

#include "ImageMetadata.h"
#include "SaveOptions.h"
#include "TovuPixmap.h"

namespace cli {

// --strip and --auto-orient.
struct metadata_choice {
  bool strip = false;         // write no metadata
  bool auto_orient = false;   // pixels turned as the Orientation says, written as 1
  bool read_profile = false;  // --colour-managed: the profile is read even when
                              // stripped, and the output's written
};

// Loads `file` (the empty pixmap on failure, reported by the reader) and,
// unless stripped, what it carries into `meta`. With auto_orient the pixels
// come upright and meta's orientation is 1.
TovuPixmap load_with_metadata(const std::string &file, const metadata_choice &choice,
                              ImageMetadata &meta);

// The same from `fd`, already open on `file` (loadPixmapFrom): the
// descriptor is closed when the load ends.
TovuPixmap load_with_metadata(const std::string &file, int fd, const metadata_choice &choice,
                              ImageMetadata &meta);

// `save` with `meta` to be written, or with none when stripped.
SaveOptions save_with_metadata(const SaveOptions &save, const metadata_choice &choice,
                               const ImageMetadata &meta);

}  // namespace cli

#endif
