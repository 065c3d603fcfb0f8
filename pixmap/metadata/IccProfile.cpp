/*
 * Matches the colour space field of an ICC header against a file's channel count, to decide
 * whether the profile is written.
 */
#include "IccProfile.h"

#include <cstdio>

#include "FailureReport.h"

namespace {

constexpr size_t kHeaderSize = 128;
constexpr size_t kColourSpaceAt = 16;

}  // namespace

bool iccProfileSuits(const std::string &icc, int colourChannels) {
  if (icc.size() < kHeaderSize) return false;
  const std::string space = icc.substr(kColourSpaceAt, 4);
  // The header pads its signature to four bytes, hence "RGB " with a space; counts other than 3
  // and 1 give false.
  return colourChannels == 3 ? space == "RGB " : colourChannels == 1 && space == "GRAY";
}

const std::string *iccProfileToWrite(const ImageMetadata &meta, int colourChannels,
                                     const char *shownName) {
  if (meta.icc.empty()) return nullptr;
  if (iccProfileSuits(meta.icc, colourChannels)) return &meta.icc;
  reportLine("%s: the input's ICC profile is not one of %s samples; left out\n", shownName,
             colourChannels == 3 ? "RGB" : "grey");
  return nullptr;
}
