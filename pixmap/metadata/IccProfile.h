#ifndef ICC_PROFILE_H
#define ICC_PROFILE_H

// Which ICC profile a writer may put in its file.

#include <string>

#include "ImageMetadata.h"

// Whether `icc` describes samples of `colourChannels` colour channels (3:
// RGB, 1: grey), by the colour space its header names.
bool iccProfileSuits(const std::string &icc, int colourChannels);

// meta.icc when it suits the file's `colourChannels`, else nothing, with a
// note naming `shownName`: a viewer would read the samples through the wrong
// profile (a CMYK profile of a file read as RGB, a grey profile over the
// film process's colour output).
const std::string *iccProfileToWrite(const ImageMetadata &meta, int colourChannels,
                                     const char *shownName);

#endif
