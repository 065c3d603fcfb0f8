#ifndef IMAGE_METADATA_H
#define IMAGE_METADATA_H

// What a file says about its picture besides the samples: filled by a reader
// when the caller asks for it, handed to a writer through SaveOptions. The
// pixmap record does not carry it, so the film process never sees it.
// Every field's default means "the file said nothing": a writer writes only
// what is set, and only where its format has a place for it.

#include <string>

enum class ResolutionUnit {
  none,        // the two values give only the pixels' aspect ratio
  inch,        // pixels per inch
  centimetre,  // pixels per centimetre (a PNG's pixels per metre / 100)
};

struct ImageMetadata {
  // ICC profile, as its bytes (never converted: the samples stay as stored).
  // Writers write it through iccProfileToWrite (IccProfile.h), which leaves
  // out a profile of other samples than the file's.
  std::string icc;
  // EXIF as a TIFF-structured block: it starts with the byte-order mark
  // ("II*\0" or "MM\0*"), without JPEG's "Exif\0\0" prefix. This is the
  // content of a PNG eXIf or WebP EXIF chunk as it stands.
  std::string exif;
  // XMP packet, its UTF-8 XML text as the file holds it.
  std::string xmp;

  // Resolution: samples per unit across and down; 0: not given.
  double xResolution = 0;
  double yResolution = 0;
  ResolutionUnit resolutionUnit = ResolutionUnit::none;

  // Orientation 1..8 as EXIF and TIFF number it (1: rows top to bottom,
  // columns left to right; 6: shown turned 90 degrees clockwise); 0: not
  // given. Readers take it from a TIFF's own tag or else from the EXIF
  // block; writers that write EXIF write this value into it.
  int orientation = 0;

  // PNG colour chunks. gamma: the gAMA value (e.g. 0.45455); 0: none.
  double gamma = 0;
  // cHRM: white x, y, red x, y, green x, y, blue x, y.
  bool hasChromaticities = false;
  double chromaticities[8] = {0, 0, 0, 0, 0, 0, 0, 0};
  // sRGB rendering intent 0..3; -1: no sRGB chunk.
  int srgbIntent = -1;

  // OpenEXR windows, each as min x, min y, max x, max y (inclusive): the
  // display window, the frame the picture was read into, and the data
  // window, where the file held pixels. The EXR writer writes them back when
  // the picture still has the display window's size.
  bool hasExrWindows = false;
  int exrDisplayWindow[4] = {0, 0, 0, 0};
  int exrDataWindow[4] = {0, 0, 0, 0};

  bool hasResolution() const { return xResolution > 0 && yResolution > 0; }
};

#endif
