#ifndef IMAGE_METADATA_H
#define IMAGE_METADATA_H

// What a file says about its picture besides the samples: filled by a reader
// when the caller asks for it, handed to a writer through SaveOptions. The
// pixmap record does not carry it, so the film process never sees it.

#include <string>

struct ImageMetadata {
  std::string icc;  // ICC profile, as its bytes
};

#endif
