// TIFF files through libtiff. The reader copies the decoded rows (or tiles)
// of the first image into the sample buffer, as they are where the pixmap
// holds them so, otherwise through the conversions of TiffSamples.h (fewer
// bits, palettes, CMYK, min-is-white, premultiplied alpha, other sample
// formats, separate planes); the writer hands the buffer's rows to the
// library, one strip-organised image with contiguous samples, uncompressed
// unless the save options ask for a compression.
#include "PixFormats.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "FailureReport.h"
#include "InputFile.h"
#include "OutputStream.h"
#include "RasterChecks.h"
#include "TiffMetadata.h"
#include "TiffSamples.h"
#include "TiffStripStreams.h"

// ---- reading ------------------------------------------------------------

namespace {

// What the library may take in one allocation beyond the file's own size
// (a raw strip is at most the file): one decoded strip or tile, tables.
constexpr long long kSingleAllocationMargin = 32ll << 20;

// What one load learns from the library's messages: its first error, which
// becomes the reason when the load fails, and its warnings, shown when the
// load succeeds.
struct TiffLoad {
  const char *filename;
  std::string firstError;
  std::vector<std::string> warnings;
};

int onLibraryError(TIFF *, void *user, const char *, const char *fmt, va_list ap) {
  TiffLoad *load = static_cast<TiffLoad *>(user);
  if (load->firstError.empty()) {
    char message[512];
    std::vsnprintf(message, sizeof message, fmt, ap);
    load->firstError = message;
  }
  return 1;
}

// Warnings (an unknown tag and the like) leave the picture whole and the
// load goes on.
int onLibraryWarning(TIFF *, void *user, const char *, const char *fmt, va_list ap) {
  char message[512];
  std::vsnprintf(message, sizeof message, fmt, ap);
  static_cast<TiffLoad *>(user)->warnings.push_back(message);
  return 1;
}

// The library's reason for a failure, or `fallback` when it gave none.
const char *reasonOf(const TiffLoad &load, const char *fallback) {
  return load.firstError.empty() ? fallback : load.firstError.c_str();
}

// Why the file cannot be read as planned: reported, unless `filename` is null
// (a band reader trying the file quietly: the whole reader then says it).
void planFault(const char *filename, const char *format, ...) __attribute__((format(printf, 2, 3)));
void planFault(const char *filename, const char *format, ...) {
  if (!filename) return;
  char text[2048];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  reportFailure(filename, "%s", text);
}

struct TiffLayout {
  uint16_t samplesperpixel = 1;
  uint16_t bitspersample = 1;
  uint16_t config = PLANARCONFIG_CONTIG;
  uint32_t w = 0;
  uint32_t h = 0;
  uint16_t photometric = PHOTOMETRIC_MINISBLACK;
  uint16_t sampleFormat = SAMPLEFORMAT_UINT;
  bool sampleFormatTagged = false;
  uint16_t extraSamples = 0;     // samples after the colour samples
  bool associatedAlpha = false;  // the first of them is premultiplied alpha
};

// Reads the size and sample tags, using the TIFF defaults for the sample
// tags a file leaves out.
bool readLayout(TIFF *tif, const char *filename, TiffLayout *l) {
  if (!TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &l->samplesperpixel) ||
      !TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &l->bitspersample) ||
      !TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &l->w) ||
      !TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &l->h) ||
      !TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &l->config)) {
    planFault(filename, "TIFF file lacks its size or sample tags");
    return false;
  }
  if (!TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &l->photometric))
    l->photometric = l->samplesperpixel > 2 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK;
  l->sampleFormatTagged = TIFFGetField(tif, TIFFTAG_SAMPLEFORMAT, &l->sampleFormat);
  if (!l->sampleFormatTagged) l->sampleFormat = SAMPLEFORMAT_UINT;
  uint16_t extraCount = 0;
  uint16_t *extraTypes = nullptr;
  if (TIFFGetField(tif, TIFFTAG_EXTRASAMPLES, &extraCount, &extraTypes) && extraCount > 0) {
    l->extraSamples = extraCount;
    l->associatedAlpha = extraTypes[0] == EXTRASAMPLE_ASSOCALPHA;
  }
  return true;
}

// JPEG-compressed YCbCr (the usual JPEG in TIFF) with contiguous samples is
// decoded to RGB by the library; the rows then hold RGB pixels. Must come
// before any size is asked for.
void decodeJpegAsRgb(TIFF *tif) {
  uint16_t compression = COMPRESSION_NONE, photometric = PHOTOMETRIC_MINISBLACK;
  uint16_t config = PLANARCONFIG_CONTIG;
  TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
  TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &config);
  if (compression == COMPRESSION_JPEG && config == PLANARCONFIG_CONTIG &&
      TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric) && photometric == PHOTOMETRIC_YCBCR)
    TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
}

bool isJpegAsRgb(TIFF *tif) {
  int mode = JPEGCOLORMODE_RAW;
  uint16_t compression = COMPRESSION_NONE;
  TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
  return compression == COMPRESSION_JPEG && TIFFGetField(tif, TIFFTAG_JPEGCOLORMODE, &mode) &&
         mode == JPEGCOLORMODE_RGB;
}

// How the decoded samples become the pixmap's: first each stored sample on
// its own (SampleKind), into a stage buffer of stageSpp samples per pixel at
// the pixmap's bps, then the colour steps on the stage buffer in place.
enum class SampleKind { Copy, Bits, Words, Signed, SignedWords, Halves, Doubles, Palette };

struct Decode {
  SampleKind kind = SampleKind::Copy;
  int fileBps = 8;             // of the stored samples
  int fileSpp = 1;             // stored samples per pixel
  int planes = 1;              // 1, or fileSpp for separate planes
  int stageSpp = 1;            // samples per pixel after the first step
  int bps = 8;                 // of the pixmap: 8, 16 or 32 (float)
  int spp = 1;                 // of the pixmap, after the colour steps
  bool untaggedWords = false;  // 32-bit samples of no stated format
  bool minIsWhite = false;
  bool dropExtras = false;  // extra samples after the first dropped
  bool cmyk = false;
  bool unpremultiply = false;
  bool throughRgba = false;  // the library converts the colour (readRgba)
  PaletteTable palette;
};

const char *colourSpaceName(uint16_t photometric) {
  switch (photometric) {
    case PHOTOMETRIC_MASK: return "transparency mask";
    case PHOTOMETRIC_YCBCR: return "YCbCr";
    case PHOTOMETRIC_CIELAB:
    case PHOTOMETRIC_ICCLAB:
    case PHOTOMETRIC_ITULAB: return "L*a*b*";
    case PHOTOMETRIC_CFA: return "colour filter array";
    case PHOTOMETRIC_LOGL:
    case PHOTOMETRIC_LOGLUV: return "log luminance";
    default: return "unknown";
  }
}

// The samples before the extra (alpha) sample, and the samples of a pixmap
// pixel, for the file's colour space; false for a colour space not read.
bool planColour(TIFF *tif, const char *filename, const TiffLayout &l, Decode *d) {
  switch (l.photometric) {
    case PHOTOMETRIC_MINISWHITE:
    case PHOTOMETRIC_MINISBLACK:
    case PHOTOMETRIC_RGB: {
      d->minIsWhite = l.photometric == PHOTOMETRIC_MINISWHITE;
      d->stageSpp = d->spp = l.samplesperpixel;
      // Of several extra samples (an editor's further masks and channels)
      // the first is the alpha and the others are left out.
      const int colour = l.photometric == PHOTOMETRIC_RGB ? 3 : 1;
      if (l.extraSamples > 1 && l.samplesperpixel > colour + 1) {
        d->spp = colour + 1;
        d->dropExtras = true;
      }
      return true;
    }
    case PHOTOMETRIC_PALETTE: {
      uint16_t *r = nullptr, *g = nullptr, *b = nullptr;
      if (l.samplesperpixel != 1 || l.bitspersample > 16 || l.sampleFormat != SAMPLEFORMAT_UINT) {
        planFault(filename, "TIFF palette images of %u bits, %u per pixel, are not supported",
                  l.bitspersample, l.samplesperpixel);
        return false;
      }
      if (!TIFFGetField(tif, TIFFTAG_COLORMAP, &r, &g, &b)) {
        planFault(filename, "TIFF palette image has no colour map");
        return false;
      }
      d->kind = SampleKind::Palette;
      d->palette = paletteTable(r, g, b, size_t{1} << l.bitspersample);
      d->stageSpp = d->spp = 3;
      return true;
    }
    case PHOTOMETRIC_SEPARATED: {
      uint16_t inks = INKSET_CMYK;
      TIFFGetFieldDefaulted(tif, TIFFTAG_INKSET, &inks);
      if (inks != INKSET_CMYK || l.samplesperpixel < 4) {
        planFault(filename, "TIFF separations of other inks than CMYK are not supported");
        return false;
      }
      d->cmyk = true;
      d->stageSpp = l.samplesperpixel;
      d->spp = l.samplesperpixel - 1;
      return true;
    }
    default:
      // JPEG-compressed YCbCr arrives as RGB (decodeJpegAsRgb).
      if (l.photometric == PHOTOMETRIC_YCBCR && isJpegAsRgb(tif)) {
        d->stageSpp = d->spp = l.samplesperpixel;
        return true;
      }
      // Other YCbCr (uncompressed or of other schemes, subsampled or not)
      // the library converts itself, to 8-bit RGB, with alpha when the
      // file has an extra sample. (Its L*a*b* conversion is only
      // approximate: such files are refused.)
      char why[1024] = "not read by this program";
      if (l.photometric == PHOTOMETRIC_YCBCR && TIFFRGBAImageOK(tif, why)) {
        d->throughRgba = true;
        d->stageSpp = 4;
        d->spp = l.extraSamples > 0 ? 4 : 3;
        return true;
      }
      planFault(filename, "TIFF colour space %u (%s) is not supported: %s", l.photometric,
                colourSpaceName(l.photometric), why);
      return false;
  }
}

// The first step and the pixmap's bps for the stored sample format: 1- to
// 4-bit samples to 8 bits, 32-bit integers to 16 bits, signed integers moved
// up by half their range, half floats and doubles to floats. 32-bit samples of no stated format are
// floats when they look like floats (this program wrote its floats so once) and integers otherwise
// (as other programs write integers).
bool planSamples(const char *filename, const TiffLayout &l, Decode *d) {
  const unsigned bits = l.bitspersample;
  const bool floats = l.sampleFormat == SAMPLEFORMAT_IEEEFP;
  if (d->throughRgba) {
    d->bps = 8;
    return true;
  }
  if (d->kind == SampleKind::Palette) {
    d->bps = d->palette.bps;
    if (bits == 1 || bits == 2 || bits == 4 || bits == 8 || bits == 16) return true;
  } else if (floats) {
    d->bps = 32;
    if (bits == 16) d->kind = SampleKind::Halves;
    if (bits == 64) d->kind = SampleKind::Doubles;
    if (bits == 16 || bits == 32 || bits == 64) return true;
  } else if (l.sampleFormat == SAMPLEFORMAT_INT) {
    // Signed integers, as scientific and elevation data hold them.
    d->kind = bits == 32 ? SampleKind::SignedWords : SampleKind::Signed;
    d->bps = bits == 32 ? 16 : static_cast<int>(bits);
    if (bits == 8 || bits == 16 || bits == 32) return true;
  } else if (bits < 8 && l.samplesperpixel == 1) {
    d->bps = 8;
    if (bits == 1 || bits == 2 || bits == 4) {
      d->kind = SampleKind::Bits;
      return true;
    }
  } else if (bits == 32 && l.sampleFormatTagged) {
    d->kind = SampleKind::Words;
    d->bps = 16;
    return true;
  } else {
    d->bps = bits;
    d->untaggedWords = bits == 32;
    if (bits == 8 || bits == 16 || bits == 32) return true;
  }
  planFault(filename, "TIFF samples of %u bits, %u per pixel, are not supported", bits,
            l.samplesperpixel);
  return false;
}

// What reading the file takes, or false (with the reason given) for a file
// this reader cannot read.
bool planDecode(TIFF *tif, const char *filename, const TiffLayout &l, Decode *d) {
  d->fileBps = l.bitspersample;
  d->fileSpp = l.samplesperpixel;
  d->planes = l.config == PLANARCONFIG_SEPARATE ? l.samplesperpixel : 1;
  if (!planColour(tif, filename, l, d) || !planSamples(filename, l, d)) return false;
  // The library's RGBA pixels are premultiplied whatever the file's alpha.
  d->unpremultiply = (l.associatedAlpha || d->throughRgba) && (d->spp == 2 || d->spp == 4);
  if (!sampleLayoutSupported(d->bps, d->spp)) {
    planFault(filename, "TIFF samples of %u bits, %u per pixel, are not supported", l.bitspersample,
              l.samplesperpixel);
    return false;
  }
  if (l.w == 0 || l.h == 0 || !pixmapSizeFits(l.w, l.h, d->stageSpp, d->bps)) {
    planFault(filename, "TIFF image of %u x %u pixels is too large or empty", l.w, l.h);
    return false;
  }
  return true;
}

// Whether the decoded rows can go to the stage buffer as they are.
bool readsDirectly(const Decode &d) {
  return d.kind == SampleKind::Copy && d.planes == 1 && !d.throughRgba;
}

// Bytes of one decoded row of `pixels` pixels of one plane.
size_t planeRowBytes(const Decode &d, size_t pixels) {
  const size_t samples = pixels * (d.planes == 1 ? d.fileSpp : 1);
  return (samples * d.fileBps + 7) / 8;
}

// The rows the library decodes must be exactly the rows of the pixmap (they
// are not, for instance, for subsampled colour).
bool rowsMatch(TIFF *tif, const char *filename, size_t bytesPerLine) {
  if (TIFFScanlineSize64(tif) == bytesPerLine) return true;
  planFault(filename, "TIFF rows of %llu bytes do not hold %zu-byte pixmap rows",
            static_cast<unsigned long long>(TIFFScanlineSize64(tif)), bytesPerLine);
  return false;
}

// The most decoded bytes one stored byte can give with a compression
// scheme, or 0 when there is no useful bound.
uint64_t largestExpansion(TIFF *tif) {
  uint16_t compression = COMPRESSION_NONE;
  TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
  switch (compression) {
    case COMPRESSION_NONE: return 1;
    case COMPRESSION_PACKBITS: return 64;  // 128 bytes from a 2-byte run
    case COMPRESSION_DEFLATE:
    case COMPRESSION_ADOBE_DEFLATE: return 1032;  // 258 bytes from 2 bits
    case COMPRESSION_LZW: return 3641;            // at most 4096 bytes from a 9-bit code
    default: return 0;
  }
}

// Decoded bytes of strip or tile s. With separate planes each plane has
// its strips, one after the other.
uint64_t decodedSize(TIFF *tif, uint32_t s, uint32_t height) {
  if (TIFFIsTiled(tif)) return TIFFTileSize64(tif);
  uint32_t rowsPerStrip = height;
  TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
  if (rowsPerStrip == 0 || rowsPerStrip > height) rowsPerStrip = height;
  const uint32_t stripsPerPlane = height / rowsPerStrip + (height % rowsPerStrip != 0);
  uint64_t first = static_cast<uint64_t>(s % stripsPerPlane) * rowsPerStrip;
  uint64_t rows = first >= height ? 0 : std::min<uint64_t>(rowsPerStrip, height - first);
  return TIFFVStripSize64(tif, static_cast<uint32_t>(rows));
}

// Before the sample buffer is taken: every strip or tile must lie inside the
// file and hold at least the smallest data its compression can give its
// pixels from, so that a few bytes announcing a huge picture cost nothing.
// Only a regular file has a size to check against.
bool dataCanHoldImage(TIFF *tif, const char *filename, long long fileSize, uint32_t height) {
  if (fileSize < 0) return true;
  const char *what = TIFFIsTiled(tif) ? "tile" : "strip";
  const uint64_t expansion = largestExpansion(tif);
  const uint32_t count = TIFFIsTiled(tif) ? TIFFNumberOfTiles(tif) : TIFFNumberOfStrips(tif);
  for (uint32_t s = 0; s < count; s++) {
    const uint64_t offset = TIFFGetStrileOffset(tif, s);
    const uint64_t bytes = TIFFGetStrileByteCount(tif, s);
    if (bytes == 0) {
      planFault(filename, "TIFF %s %u holds no data", what, s);
      return false;
    }
    if (offset > static_cast<uint64_t>(fileSize) || bytes > fileSize - offset) {
      planFault(filename, "TIFF %s %u lies past the end of the file", what, s);
      return false;
    }
    const uint64_t needed = decodedSize(tif, s, height);
    if (expansion && bytes < (needed + expansion - 1) / expansion) {
      planFault(filename, "TIFF %s %u of %llu bytes cannot hold its %llu bytes of pixels", what, s,
                static_cast<unsigned long long>(bytes), static_cast<unsigned long long>(needed));
      return false;
    }
  }
  return true;
}

// Strip-organised file: row by row straight into the buffer. The first row
// the library cannot decode ends the load.
bool readStrips(TIFF *tif, const TiffLoad &load, TovuPixmap newPix, size_t bytesPerLine) {
  for (uint32_t row = 0; row < static_cast<uint32_t>(newPix.height); row++) {
    uint8_t *dest = newPix.data + row * bytesPerLine;
    if (TIFFReadScanline(tif, dest, row, 0) < 0) {
      reportFailure(load.filename, "TIFF row %u cannot be decoded: %s", row,
                    reasonOf(load, "damaged data"));
      return false;
    }
  }
  return true;
}

// The tile size, which must give tiles of a size a picture may have (a tile
// is a picture of its own: the same limit holds).
bool readTileSize(TIFF *tif, const char *filename, int spp, int bps, uint32_t *tw, uint32_t *tl) {
  if (!TIFFGetField(tif, TIFFTAG_TILEWIDTH, tw) || !TIFFGetField(tif, TIFFTAG_TILELENGTH, tl) ||
      *tw == 0 || *tl == 0) {
    reportFailure(filename, "TIFF file has no usable tile size");
    return false;
  }
  if (!pixmapSizeFits(*tw, *tl, spp, bps)) {
    reportFailure(filename, "TIFF tiles of %u x %u pixels are too large", *tw, *tl);
    return false;
  }
  return true;
}

// A buffer for one decoded tile, which must be `tl` rows of `rowBytes`
// bytes.
bool newTileBuffer(TIFF *tif, const char *filename, size_t rowBytes, uint32_t tw, uint32_t tl,
                   std::vector<uint8_t> *buf) {
  const tmsize_t bufSize = TIFFTileSize(tif);
  if (bufSize <= 0 || static_cast<uint64_t>(bufSize) != static_cast<uint64_t>(rowBytes) * tl) {
    reportFailure(filename, "TIFF tiles of %lld bytes do not hold %u x %u pixels",
                  static_cast<long long>(bufSize), tw, tl);
    return false;
  }
  try {
    buf->resize(static_cast<size_t>(bufSize));
  } catch (const std::bad_alloc &) {
    reportFailure(filename, "no memory for a TIFF tile of %lld bytes",
                  static_cast<long long>(bufSize));
    return false;
  }
  return true;
}

// Tile-organised file: tile by tile through a tile buffer, the part of each
// tile row that lies inside the image copied to its place (edge tiles reach
// past the right and bottom edges). The first tile the library cannot
// decode ends the load.
bool readTiles(TIFF *tif, const TiffLoad &load, TovuPixmap newPix, size_t bytesPerLine) {
  const char *filename = load.filename;
  uint32_t tw = 0, tl = 0;
  if (!readTileSize(tif, filename, newPix.spp, newPix.bps, &tw, &tl)) return false;
  const size_t bytesPerPixel = static_cast<size_t>(newPix.spp) * newPix.bps / 8;
  const size_t bytesPerTileLine = bytesPerPixel * tw;
  std::vector<uint8_t> buf;
  if (!newTileBuffer(tif, filename, bytesPerTileLine, tw, tl, &buf)) return false;
  const uint32_t width = static_cast<uint32_t>(newPix.width);
  const uint32_t height = static_cast<uint32_t>(newPix.height);
  for (uint32_t row = 0; row < height; row += tl) {
    for (uint32_t col = 0; col < width; col += tw) {
      if (TIFFReadTile(tif, buf.data(), col, row, 0, 0) < 0) {
        reportFailure(filename, "TIFF tile at %u, %u cannot be decoded: %s", col, row,
                      reasonOf(load, "damaged data"));
        return false;
      }
      const uint32_t rows = std::min(tl, height - row);
      const size_t bytes = bytesPerPixel * std::min(tw, width - col);
      for (uint32_t tr = 0; tr < rows; tr++)
        std::memcpy(newPix.data + (row + tr) * bytesPerLine + col * bytesPerPixel,
                    buf.data() + tr * bytesPerTileLine, bytes);
    }
  }
  return true;
}

// The first step on `count` decoded samples (pixels, for a palette) of one
// plane, to `out`, `stride` samples apart.
void convertRun(const Decode &d, const uint8_t *in, uint8_t *out, size_t count, size_t stride) {
  switch (d.kind) {
    case SampleKind::Copy: copySamples(in, d.bps / 8, out, count, stride); break;
    case SampleKind::Bits: unpackBitsTo8(in, d.fileBps, out, count, stride); break;
    case SampleKind::Words: wordsTo16(in, out, count, stride); break;
    case SampleKind::Signed: signedToUnsigned(in, d.bps / 8, out, count, stride); break;
    case SampleKind::SignedWords: signedWordsTo16(in, out, count, stride); break;
    case SampleKind::Halves: halvesToFloat(in, out, count, stride); break;
    case SampleKind::Doubles: doublesToFloat(in, out, count, stride); break;
    case SampleKind::Palette: expandPalette(in, d.fileBps, d.palette, out, count); break;
  }
}

// Where plane `plane` of pixel (x, y) goes in the stage buffer, and how far
// apart its samples lie there.
uint8_t *stageAt(const Decode &d, TovuPixmap stage, uint32_t x, uint32_t y, int plane) {
  const size_t sampleBytes = d.bps / 8;
  return stage.data +
         ((static_cast<size_t>(y) * stage.width + x) * d.stageSpp + plane) * sampleBytes;
}

size_t stageStride(const Decode &d) { return d.planes == 1 ? 1 : d.stageSpp; }

// Samples (pixels, for a palette) in `pixels` pixels of one plane.
size_t runLength(const Decode &d, size_t pixels) {
  return d.kind == SampleKind::Palette || d.planes > 1 ? pixels : pixels * d.fileSpp;
}

// Strip-organised file whose samples need the first step: row by row (plane
// by plane, each read from its first row to its last) through a row
// buffer. The first row the library cannot decode ends the load.
bool readConvertedStrips(TIFF *tif, const TiffLoad &load, const Decode &d, TovuPixmap stage) {
  const size_t rowBytes = planeRowBytes(d, stage.width);
  std::vector<uint8_t> row;
  try {
    row.resize(rowBytes);
  } catch (const std::bad_alloc &) {
    reportFailure(load.filename, "no memory for a TIFF row of %zu bytes", rowBytes);
    return false;
  }
  for (int plane = 0; plane < d.planes; plane++) {
    for (uint32_t y = 0; y < static_cast<uint32_t>(stage.height); y++) {
      if (TIFFReadScanline(tif, row.data(), y, static_cast<uint16_t>(plane)) < 0) {
        reportFailure(load.filename, "TIFF row %u cannot be decoded: %s", y,
                      reasonOf(load, "damaged data"));
        return false;
      }
      convertRun(d, row.data(), stageAt(d, stage, 0, y, plane), runLength(d, stage.width),
                 stageStride(d));
    }
  }
  return true;
}

// Tile-organised file whose samples need the first step: tile by tile (and
// plane by plane) through a tile buffer, the part of each tile row inside
// the image converted to its place.
bool readConvertedTiles(TIFF *tif, const TiffLoad &load, const Decode &d, TovuPixmap stage) {
  const char *filename = load.filename;
  uint32_t tw = 0, tl = 0;
  if (!readTileSize(tif, filename, d.planes == 1 ? d.fileSpp : 1, d.fileBps, &tw, &tl))
    return false;
  const size_t tileRowBytes = planeRowBytes(d, tw);
  std::vector<uint8_t> buf;
  if (!newTileBuffer(tif, filename, tileRowBytes, tw, tl, &buf)) return false;
  const uint32_t width = static_cast<uint32_t>(stage.width);
  const uint32_t height = static_cast<uint32_t>(stage.height);
  for (uint32_t row = 0; row < height; row += tl) {
    for (uint32_t col = 0; col < width; col += tw) {
      for (int plane = 0; plane < d.planes; plane++) {
        if (TIFFReadTile(tif, buf.data(), col, row, 0, static_cast<uint16_t>(plane)) < 0) {
          reportFailure(filename, "TIFF tile at %u, %u cannot be decoded: %s", col, row,
                        reasonOf(load, "damaged data"));
          return false;
        }
        const uint32_t rows = std::min(tl, height - row);
        const size_t count = runLength(d, std::min(tw, width - col));
        for (uint32_t tr = 0; tr < rows; tr++)
          convertRun(d, buf.data() + tr * tileRowBytes, stageAt(d, stage, col, row + tr, plane),
                     count, stageStride(d));
      }
    }
  }
  return true;
}

// A colour space the library converts: the whole image through its RGBA
// interface into the 8-bit RGBA stage buffer, rows in the file's order as
// on every other path (asked for in the file's own orientation, the
// library turns nothing).
bool readRgba(TIFF *tif, const TiffLoad &load, TovuPixmap stage) {
  uint16_t orientation = ORIENTATION_TOPLEFT;
  TIFFGetFieldDefaulted(tif, TIFFTAG_ORIENTATION, &orientation);
  uint32_t *raster = reinterpret_cast<uint32_t *>(stage.data);
  if (!TIFFReadRGBAImageOriented(tif, static_cast<uint32_t>(stage.width),
                                 static_cast<uint32_t>(stage.height), raster, orientation, 1)) {
    reportFailure(load.filename, "TIFF image cannot be decoded: %s",
                  reasonOf(load, "damaged data"));
    return false;
  }
  // The library packs a pixel into one word; the pixmap holds its bytes.
  const size_t pixels = static_cast<size_t>(stage.width) * stage.height;
  for (size_t i = 0; i < pixels; i++) {
    const uint32_t v = raster[i];
    const uint8_t rgba[4] = {static_cast<uint8_t>(TIFFGetR(v)), static_cast<uint8_t>(TIFFGetG(v)),
                             static_cast<uint8_t>(TIFFGetB(v)), static_cast<uint8_t>(TIFFGetA(v))};
    std::memcpy(stage.data + 4 * i, rgba, 4);
  }
  return true;
}

// The buffer cut down to the pixmap's new shape (the colour steps and the
// 32-bit integers shrink the pixels in place). A buffer the system will not
// shrink stays as it is: it is only larger than needed.
void shrinkTo(TovuPixmap *p, int spp, int bps) {
  p->spp = spp;
  p->bps = bps;
  const size_t bytes = static_cast<size_t>(pixmapByteCount(p->width, p->height, spp, bps));
  if (void *smaller = std::realloc(p->data, bytes ? bytes : 1))
    p->data = static_cast<uint8_t *>(smaller);
}

// The colour steps on `pixels` pixels of `spp` samples in place: extra
// samples after the first left out (the pixels shrink to d.spp samples at
// the start), premultiplied colour divided by alpha (before any colour change: the
// stored samples are the premultiplied ones), min-is-white to min-is-black,
// CMYK to RGB (the pixels then shrink to d.spp samples at the start).
void finishPixelColour(const Decode &d, uint8_t *data, int bps, size_t pixels, int spp) {
  if (d.dropExtras) {
    keepFirstSamples(data, bps, pixels, spp, d.spp);
    spp = d.spp;
  }
  if (d.unpremultiply) unpremultiply(data, bps, pixels, spp);
  if (d.minIsWhite) invertGrey(data, bps, pixels, spp);
  if (d.cmyk) cmykToRgb(data, bps, pixels, d.spp == 4);
}

// The steps after the samples are in: untagged 32-bit words that are not
// floats to 16-bit integers, premultiplied colour divided by alpha (before
// any colour change: the stored samples are the premultiplied ones),
// min-is-white to min-is-black, CMYK to RGB, the library's RGBA to RGB
// where the file has no alpha.
void finishColour(const Decode &d, TovuPixmap *p) {
  const size_t pixels = static_cast<size_t>(p->width) * p->height;
  if (d.untaggedWords && !wordsLookLikeFloats(p->data, pixels * p->spp)) {
    wordsTo16(p->data, p->data, pixels * p->spp, 1);
    shrinkTo(p, p->spp, 16);
  }
  finishPixelColour(d, p->data, p->bps, pixels, p->spp);
  if (d.cmyk || d.dropExtras) shrinkTo(p, d.spp, p->bps);
  if (d.throughRgba && d.spp == 3) {
    keepFirstSamples(p->data, p->bps, pixels, 4, 3);
    shrinkTo(p, 3, p->bps);
  }
}

TovuPixmap readImage(TIFF *tif, const TiffLoad &load, long long fileSize) {
  const char *filename = load.filename;
  decodeJpegAsRgb(tif);
  TiffLayout l;
  Decode d;
  if (!readLayout(tif, filename, &l) || !planDecode(tif, filename, l, &d)) return emptyPixmap();
  const bool direct = readsDirectly(d);
  const size_t bytesPerLine = static_cast<size_t>(d.bps) * l.w * d.stageSpp / 8;
  const bool tiled = TIFFIsTiled(tif);
  if (!tiled && !d.throughRgba &&
      !rowsMatch(tif, filename, direct ? bytesPerLine : planeRowBytes(d, l.w)))
    return emptyPixmap();
  if (!dataCanHoldImage(tif, filename, fileSize, l.h)) return emptyPixmap();

  TovuPixmap newPix = tryNewPixmap(l.w, l.h, d.stageSpp, d.bps);
  if (!newPix.data) {
    reportFailure(filename, "no memory for a TIFF raster of %llu bytes",
                  static_cast<unsigned long long>(bytesPerLine) * l.h);
    return emptyPixmap();
  }
  newPix.xdisplace = newPix.ydisplace = 0;
  bool read;
  if (d.throughRgba)
    read = readRgba(tif, load, newPix);
  else if (direct)
    read = tiled ? readTiles(tif, load, newPix, bytesPerLine)
                 : readStrips(tif, load, newPix, bytesPerLine);
  else
    read = tiled ? readConvertedTiles(tif, load, d, newPix)
                 : readConvertedStrips(tif, load, d, newPix);
  if (!read) {
    destroyPixmap(newPix);
    return emptyPixmap();
  }
  finishColour(d, &newPix);
  return newPix;
}

// The library's handle on the descriptor, its messages going to `load`;
// null when the file is no TIFF file it reads (the descriptor still open).
TIFF *openForReading(int fd, TiffLoad *load, long long fileSize) {
  TIFFOpenOptions *opts = TIFFOpenOptionsAlloc();
  TIFFOpenOptionsSetErrorHandlerExtR(opts, onLibraryError, load);
  TIFFOpenOptionsSetWarningHandlerExtR(opts, onLibraryWarning, load);
  if (fileSize >= 0) TIFFOpenOptionsSetMaxSingleMemAlloc(opts, fileSize + kSingleAllocationMargin);
  // "m": the file is read, not mapped. A mapped file's pages count towards
  // the process's memory as they are touched, so that an uncompressed file
  // would be held twice over (mapped and decoded) until the load ends.
  TIFF *tif = TIFFFdOpenExt(fd, load->filename, "rm", opts);
  TIFFOpenOptionsFree(opts);
  return tif;
}

// The library's warnings of a load that succeeded, a line each.
void reportWarnings(const char *filename, const std::vector<std::string> &warnings) {
  for (const std::string &w : warnings) reportLine("%s: TIFF warning: %s\n", filename, w.c_str());
}

// One line when the file holds more images than the first, which is the
// one read.
void reportIgnoredImages(TIFF *tif, const char *filename) {
  const tdir_t images = TIFFNumberOfDirectories(tif);
  if (images > 1)
    reportLine("%s: the file holds %u images; only the first is read\n", filename,
               static_cast<unsigned>(images));
}

}  // namespace

TovuPixmap loadTIFF(const char *filename, ImageMetadata *meta) {
  int fd = openImageInput(filename);
  if (fd < 0) return emptyPixmap();
  const long long fileSize = regularFileSize(fd);
  TiffLoad load{filename, "", {}};
  TIFF *tif = openForReading(fd, &load, fileSize);
  if (!tif) {
    reportFailure(filename, "TIFF: %s", reasonOf(load, "not a TIFF file"));
    close(fd);
    return emptyPixmap();
  }
  TovuPixmap p = readImage(tif, load, fileSize);
  if (p.data && meta) readTiffMetadata(tif, meta);
  if (p.data) reportIgnoredImages(tif, filename);
  TIFFClose(tif);  // closes fd
  if (p.data) reportWarnings(filename, load.warnings);
  return p;
}

// ---- reading in bands -----------------------------------------------------

namespace {

// A strip-organised file read row by row as the whole reader reads it (the
// same calls to the library in the same order, so the same samples, warnings
// and failures), each row converted on its own: the layouts whose steps work
// on one row at a time. Memory: a row or two, and what the library holds of
// one strip (a large strip it reads in parts).
class TiffBands : public PixmapBandReader {
public:
  explicit TiffBands(const char *filename) : name_(filename) { load_.filename = name_.c_str(); }
  ~TiffBands() override {
    if (tif_) TIFFClose(tif_);  // closes the descriptor
  }
  TiffBands(const TiffBands &) = delete;
  TiffBands &operator=(const TiffBands &) = delete;

  // Takes the descriptor of a regular file of `fileSize` bytes; false, with
  // nothing reported, when the file is not read in bands.
  bool open(int fd, long long fileSize, ImageMetadata *meta);

  bool readRows(uint8_t *dst, int rows) override {
    if (failed_ || rows < 0 || rows > shape_.height - static_cast<int>(row_)) return false;
    const size_t rowBytes = pixmapRowBytes(shape_);
    // Stored rows that are the pixmap's: as many at once as their strip
    // holds, straight into place.
    const bool inPlace = rawRows_ && direct_ && stage_.empty();
    for (int i = 0; i < rows;) {
      uint8_t *to = dst + i * rowBytes;
      const uint32_t n = inPlace ? rowsStoredInOnePiece(static_cast<uint32_t>(rows - i)) : 1;
      if (!(inPlace ? readStoredRows(to, n) : readRow(to))) {
        failed_ = true;
        return false;
      }
      if (inPlace)
        finishPixelColour(d_, to, d_.bps, static_cast<size_t>(shape_.width) * n, d_.stageSpp);
      i += n;
      row_ += n;
    }
    return true;
  }

  // The warnings in the order the whole reader gives them: the library's
  // while the file was opened and read, then those of counting its images.
  bool finish() override {
    if (failed_ || row_ != static_cast<uint32_t>(shape_.height)) return false;
    reportWarnings(name_.c_str(), load_.warnings);
    reportWarnings(name_.c_str(), countingWarnings_);
    return true;
  }

private:
  bool readRow(uint8_t *out);
  bool decodeRow(uint8_t *to);
  bool streamsStrip(uint32_t strip) const;
  bool streamRow(uint8_t *to);
  bool handStripToLibrary(uint32_t strip, uint8_t *to);
  bool readScanline(uint32_t row, uint8_t *to);
  bool readStoredRows(uint8_t *to, uint32_t rows);
  uint32_t rowsStoredInOnePiece(uint32_t most) const;
  void noteIgnoredImages();

  std::string name_;
  TiffLoad load_;
  TIFF *tif_ = nullptr;
  Decode d_;
  bool direct_ = false;
  std::vector<uint8_t> decoded_;  // a row as the library decodes it
  std::vector<uint8_t> stage_;    // a row of stageSpp samples, for CMYK
  std::vector<std::string> countingWarnings_;
  // Uncompressed rows are read from the file here, not through the library,
  // which would hold each strip whole.
  bool rawRows_ = false;
  // Large deflate strips are decoded here as the rows are asked
  // for, not held whole by the library: the decoder, the horizontal
  // predictor's stride (0: none), the strip being decoded, and the strip
  // handed back to the library, which decodes the rest of it.
  std::unique_ptr<TiffStripStream> stream_;
  int predictor_ = 0;
  uint32_t streamingStrip_ = UINT32_MAX;
  uint32_t libraryStrip_ = UINT32_MAX;
  uint32_t rowsPerStrip_ = 1;
  uint32_t row_ = 0;
  bool failed_ = false;
};

// Uncompressed rows in the machine's bit order: the stored bytes are the
// decoded row (with the bytes of each sample swapped when the file's order
// is not the machine's, as the library swaps them).
bool readsStoredRows(TIFF *tif) {
  uint16_t compression = COMPRESSION_NONE, fillOrder = FILLORDER_MSB2LSB;
  TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
  TIFFGetFieldDefaulted(tif, TIFFTAG_FILLORDER, &fillOrder);
  return compression == COMPRESSION_NONE && fillOrder == FILLORDER_MSB2LSB;
}

// Strips of more compressed bytes than this are decoded row by row here.
constexpr uint64_t kLargeStripBytes = 1 << 20;

// The decoder of the strips whose rows this reader decodes itself, and
// undoes the predictor of, as the library does: deflate, with no
// predictor or horizontal differencing of 8- or 16-bit samples, the bits in
// the machine's order; null for other strips. `predictor` is then 0 or the
// stride of the differences (the samples of a pixel).
std::unique_ptr<TiffStripStream> stripStreamFor(TIFF *tif, const Decode &d, int *predictor) {
  uint16_t compression = COMPRESSION_NONE, fillOrder = FILLORDER_MSB2LSB, scheme = PREDICTOR_NONE;
  TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
  TIFFGetFieldDefaulted(tif, TIFFTAG_FILLORDER, &fillOrder);
  if ((compression != COMPRESSION_ADOBE_DEFLATE && compression != COMPRESSION_DEFLATE) ||
      fillOrder != FILLORDER_MSB2LSB)
    return nullptr;
  TIFFGetFieldDefaulted(tif, TIFFTAG_PREDICTOR, &scheme);
  *predictor = scheme == PREDICTOR_HORIZONTAL ? d.fileSpp : 0;
  if (scheme != PREDICTOR_NONE &&
      !(scheme == PREDICTOR_HORIZONTAL && (d.fileBps == 8 || d.fileBps == 16)))
    return nullptr;
  return std::unique_ptr<TiffStripStream>(new TiffStripInflater);
}

// The rows per strip, as the library reads them (a single uncompressed
// strip it reads as strips of a few rows).
uint32_t rowsPerStripOf(TIFF *tif, uint32_t height) {
  uint32_t rows = height;
  TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rows);
  return rows == 0 || rows > height ? height : rows;
}

// The library's byte swapping of decoded samples of `bits` bits.
void swapSampleBytes(uint8_t *data, size_t bytes, int bits) {
  if (bits == 16) TIFFSwabArrayOfShort(reinterpret_cast<uint16_t *>(data), bytes / 2);
  if (bits == 32) TIFFSwabArrayOfLong(reinterpret_cast<uint32_t *>(data), bytes / 4);
  if (bits == 64) TIFFSwabArrayOfLong8(reinterpret_cast<uint64_t *>(data), bytes / 8);
}

// The layouts read in bands: strips, one plane, every step per row (no
// library RGBA conversion, which takes the whole image, and no untagged
// 32-bit words, whose kind the whole image decides).
bool stepsWorkOnRows(TIFF *tif, const Decode &d) {
  return !TIFFIsTiled(tif) && !d.throughRgba && d.planes == 1 && !d.untaggedWords;
}

bool TiffBands::open(int fd, long long fileSize, ImageMetadata *meta) {
  tif_ = openForReading(fd, &load_, fileSize);
  if (!tif_) {
    close(fd);
    return false;
  }
  decodeJpegAsRgb(tif_);
  TiffLayout l;
  if (!readLayout(tif_, nullptr, &l) || !planDecode(tif_, nullptr, l, &d_) ||
      !stepsWorkOnRows(tif_, d_))
    return false;
  direct_ = readsDirectly(d_);
  const size_t stageRowBytes = static_cast<size_t>(d_.bps) * l.w * d_.stageSpp / 8;
  if (!rowsMatch(tif_, nullptr, direct_ ? stageRowBytes : planeRowBytes(d_, l.w)) ||
      !dataCanHoldImage(tif_, nullptr, fileSize, l.h))
    return false;
  try {
    if (!direct_) decoded_.resize(planeRowBytes(d_, l.w));
    if (d_.stageSpp != d_.spp) stage_.resize(stageRowBytes);
  } catch (const std::bad_alloc &) {
    return false;
  }
  rawRows_ = readsStoredRows(tif_);
  stream_ = stripStreamFor(tif_, d_, &predictor_);
  rowsPerStrip_ = rowsPerStripOf(tif_, l.h);
  shape_ = emptyPixmap();
  shape_.width = static_cast<int>(l.w);
  shape_.height = static_cast<int>(l.h);
  shape_.spp = d_.spp;
  shape_.bps = d_.bps;
  if (meta) readTiffMetadata(tif_, meta);
  noteIgnoredImages();
  return true;
}

// The note the whole reader gives after the image, given at the open: the
// library's messages while the images are counted come after the rows' in
// the whole reader, and none of them is a row's reason for failing there.
void TiffBands::noteIgnoredImages() {
  const size_t warnings = load_.warnings.size();
  const bool hadError = !load_.firstError.empty();
  reportIgnoredImages(tif_, name_.c_str());
  countingWarnings_.assign(load_.warnings.begin() + warnings, load_.warnings.end());
  load_.warnings.resize(warnings);
  if (!hadError) load_.firstError.clear();
}

// Row row_ into `out`: decoded into place where the stored samples are the
// pixmap's, else decoded aside and converted, then the colour steps.
bool TiffBands::readRow(uint8_t *out) {
  uint8_t *stage = stage_.empty() ? out : stage_.data();
  uint8_t *decoded = direct_ ? stage : decoded_.data();
  if (!decodeRow(decoded)) return false;
  const size_t width = static_cast<size_t>(shape_.width);
  if (!direct_) convertRun(d_, decoded, stage, runLength(d_, width), 1);
  finishPixelColour(d_, stage, d_.bps, width, d_.stageSpp);
  if (stage != out) std::memcpy(out, stage, pixmapRowBytes(shape_));
  return true;
}

// How many of the next `most` rows lie one after the other in the file:
// those left in row_'s strip, and those of the strips that follow it
// directly.
uint32_t TiffBands::rowsStoredInOnePiece(uint32_t most) const {
  const uint64_t rowBytes = planeRowBytes(d_, static_cast<size_t>(shape_.width));
  uint32_t strip = row_ / rowsPerStrip_;
  uint32_t rows = std::min(most, rowsPerStrip_ - row_ % rowsPerStrip_);
  uint64_t end = TIFFGetStrileOffset(tif_, strip) + (row_ % rowsPerStrip_ + rows) * rowBytes;
  while (rows < most && (row_ + rows) % rowsPerStrip_ == 0 &&
         TIFFGetStrileOffset(tif_, ++strip) == end) {
    const uint32_t more = std::min(most - rows, rowsPerStrip_);
    rows += more;
    end += more * rowBytes;
  }
  return rows;
}

// A large strip of more than one row. (The library decodes a deflate strip
// of one row whole, with another inflater, which also checks the data's
// checksum: such strips stay with it.)
bool TiffBands::streamsStrip(uint32_t strip) const {
  const uint32_t first = strip * rowsPerStrip_;
  const uint32_t rows = std::min(rowsPerStrip_, static_cast<uint32_t>(shape_.height) - first);
  return rows > 1 && TIFFGetStrileByteCount(tif_, strip) > kLargeStripBytes;
}

// Row row_ as the library decodes it.
bool TiffBands::decodeRow(uint8_t *to) {
  if (rawRows_) return readStoredRows(to, 1);
  const uint32_t strip = row_ / rowsPerStrip_;
  if (stream_ && strip != libraryStrip_ && streamsStrip(strip)) return streamRow(to);
  return readScanline(row_, to);
}

// A row decoded by the library; a failure reported as the whole reader
// reports it.
bool TiffBands::readScanline(uint32_t row, uint8_t *to) {
  if (TIFFReadScanline(tif_, to, row, 0) >= 0) return true;
  reportFailure(name_.c_str(), "TIFF row %u cannot be decoded: %s", row,
                reasonOf(load_, "damaged data"));
  return false;
}

// Row row_ of a large strip, decoded here: the library's steps after the
// decoding are the byte swapping, then the predictor.
bool TiffBands::streamRow(uint8_t *to) {
  const uint32_t strip = row_ / rowsPerStrip_;
  if (strip != streamingStrip_) {
    streamingStrip_ = strip;
    if (!stream_->start(TIFFFileno(tif_), TIFFGetStrileOffset(tif_, strip),
                        TIFFGetStrileByteCount(tif_, strip)))
      return handStripToLibrary(strip, to);
  }
  const size_t bytes = planeRowBytes(d_, static_cast<size_t>(shape_.width));
  if (!stream_->next(to, bytes)) return handStripToLibrary(strip, to);
  if (TIFFIsByteSwapped(tif_)) swapSampleBytes(to, bytes, d_.fileBps);
  if (predictor_) undoHorizontalDifferences(to, bytes, d_.fileBps, predictor_);
  return true;
}

// A strip the decoder here gives up on at row row_ (damaged, cut short):
// the library decodes it from its first row again, and goes
// on with it, so that its rows and its failure, if any, are the library's
// own (this once, the library holds the strip whole).
bool TiffBands::handStripToLibrary(uint32_t strip, uint8_t *to) {
  libraryStrip_ = strip;
  std::vector<uint8_t> row(static_cast<size_t>(TIFFScanlineSize64(tif_)));
  for (uint32_t r = strip * rowsPerStrip_; r < row_; r++)
    if (!readScanline(r, row.data())) return false;
  return readScanline(row_, to);
}

// `rows` uncompressed rows from row_ on, stored one after the other, as the
// library would decode them.
bool TiffBands::readStoredRows(uint8_t *to, uint32_t rows) {
  const size_t rowBytes = planeRowBytes(d_, static_cast<size_t>(shape_.width));
  const size_t bytes = rowBytes * rows;
  const uint64_t at = TIFFGetStrileOffset(tif_, row_ / rowsPerStrip_) +
                      static_cast<uint64_t>(row_ % rowsPerStrip_) * rowBytes;
  size_t got = 0;
  while (got < bytes) {
    const ssize_t n = pread(TIFFFileno(tif_), to + got, bytes - got, static_cast<off_t>(at + got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      reportFailure(name_.c_str(), "TIFF row %u cannot be decoded: %s",
                    row_ + static_cast<uint32_t>(got / rowBytes),
                    n < 0 ? std::strerror(errno) : "the file ends within its strip");
      return false;
    }
    got += static_cast<size_t>(n);
  }
  if (TIFFIsByteSwapped(tif_)) swapSampleBytes(to, bytes, d_.fileBps);
  return true;
}

}  // namespace

// A regular file only, opened by its name and read without mapping, as
// loadTIFF reads it; null, with nothing reported, for what loadTIFF would
// refuse or reads only whole.
std::unique_ptr<PixmapBandReader> openTIFFBands(const char *filename, ImageMetadata *meta) {
  const int fd = open(filename, O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return nullptr;
  const long long fileSize = regularFileSize(fd);
  if (fileSize < 0) {
    close(fd);
    return nullptr;
  }
  std::unique_ptr<TiffBands> bands(new TiffBands(filename));
  if (!bands->open(fd, fileSize, meta)) return nullptr;
  return bands;
}

// ---- writing ------------------------------------------------------------

namespace {

// The output behind the library's client procedures: the descriptor of the
// stream the save opened, written directly (the stream itself buffers
// nothing of this file). What the library writes in order is gathered into
// writes of whole blocks at block-aligned offsets (a write call for each
// strip of a big picture costs more than the copy); a seek, a read or a
// question of the size first hands over what is gathered. A failed write is
// remembered with its error number, so that the save can say why. The
// library's close procedure leaves the descriptor open: it belongs to the
// stream, which the save closes.
class OutputFile {
public:
  explicit OutputFile(int fd) : fd_(fd) {
    const off_t at = lseek(fd, 0, SEEK_CUR);
    pos_ = fdPos_ = at < 0 ? 0 : static_cast<uint64_t>(at);
  }

  tmsize_t write(const void *buf, tmsize_t size) {
    if (size <= 0 || writeError) return 0;
    if (!pending_.empty() && pos_ != pendingEnd() && !flush()) return 0;
    if (pending_.empty()) pendingAt_ = pos_;
    const uint8_t *from = static_cast<const uint8_t *>(buf);
    size_t left = static_cast<size_t>(size);
    while (left > 0) {
      const uint64_t end = pendingAt_ + pending_.size();
      const size_t room = kBlock - static_cast<size_t>(end % kBlock);
      const size_t n = std::min(room, left);
      pending_.insert(pending_.end(), from, from + n);
      from += n;
      left -= n;
      pos_ += n;
      if (n == room && !flush()) return 0;
    }
    return size;
  }

  tmsize_t read(void *buf, tmsize_t size) {
    if (!flush() || !seekDescriptor(pos_)) return 0;
    tmsize_t done = 0;
    while (done < size) {
      ssize_t n = ::read(fd_, static_cast<char *>(buf) + done, size - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      done += n;
    }
    pos_ = fdPos_ = fdPos_ + done;
    return done;
  }

  toff_t seek(toff_t off, int whence) {
    int64_t base = 0;
    if (whence == SEEK_CUR) base = static_cast<int64_t>(pos_);
    if (whence == SEEK_END) base = static_cast<int64_t>(std::max(fileSize(), pendingEnd()));
    const int64_t to = base + static_cast<int64_t>(off);
    if (to < 0) return static_cast<toff_t>(-1);
    pos_ = static_cast<uint64_t>(to);
    return pos_;
  }

  toff_t size() {
    flush();
    return fileSize();
  }

  // Writes what is gathered; false (the error remembered) when it fails.
  bool flush() {
    if (pending_.empty()) return writeError == 0;
    const bool ok = writeError == 0 && seekDescriptor(pendingAt_) && writeAll();
    pendingAt_ += pending_.size();
    pending_.clear();
    return ok;
  }

  int writeError = 0;

private:
  static constexpr size_t kBlock = 64 << 10;

  uint64_t pendingEnd() const { return pendingAt_ + pending_.size(); }

  uint64_t fileSize() const {
    struct stat st;
    if (fstat(fd_, &st) != 0) return 0;
    return static_cast<uint64_t>(st.st_size);
  }

  bool seekDescriptor(uint64_t at) {
    if (at == fdPos_) return true;
    if (lseek(fd_, static_cast<off_t>(at), SEEK_SET) < 0) {
      if (writeError == 0) writeError = errno;
      return false;
    }
    fdPos_ = at;
    return true;
  }

  bool writeAll() {
    size_t done = 0;
    while (done < pending_.size()) {
      ssize_t n = ::write(fd_, pending_.data() + done, pending_.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        if (writeError == 0) writeError = n < 0 ? errno : ENOSPC;
        fdPos_ += done;
        return false;
      }
      done += static_cast<size_t>(n);
    }
    fdPos_ += done;
    return true;
  }

  int fd_;
  uint64_t pos_ = 0;    // where the library's next write or read goes
  uint64_t fdPos_ = 0;  // the descriptor's offset
  uint64_t pendingAt_ = 0;
  std::vector<uint8_t> pending_;
};

tmsize_t readOutput(thandle_t h, void *buf, tmsize_t size) {
  return static_cast<OutputFile *>(h)->read(buf, size);
}

tmsize_t writeOutput(thandle_t h, void *buf, tmsize_t size) {
  return static_cast<OutputFile *>(h)->write(buf, size);
}

toff_t seekOutput(thandle_t h, toff_t off, int whence) {
  return static_cast<OutputFile *>(h)->seek(off, whence);
}

int leaveOutputOpen(thandle_t) { return 0; }

toff_t sizeOfOutput(thandle_t h) { return static_cast<OutputFile *>(h)->size(); }

// The library's messages while it writes, in the words and form of its own
// default handlers, but through the failure report (a line the banded run
// may hold, or drop with the save it redoes).
void reportLibraryLine(const char *module, const char *kind, const char *fmt, va_list ap) {
  char text[1024];
  std::vsnprintf(text, sizeof text, fmt, ap);
  if (module)
    reportLine("%s: %s%s.\n", module, kind, text);
  else
    reportLine("%s%s.\n", kind, text);
}

int onWriteError(TIFF *, void *, const char *module, const char *fmt, va_list ap) {
  reportLibraryLine(module, "", fmt, ap);
  return 1;
}

int onWriteWarning(TIFF *, void *, const char *module, const char *fmt, va_list ap) {
  reportLibraryLine(module, "Warning, ", fmt, ap);
  return 1;
}

// Nothing could be opened for the file: the library's own line for that.
void reportCannotOpen(const char *shownName) {
  reportLine("TIFFOpen: %s: Cannot open.\n", shownName);
}

int mapNothing(thandle_t, void **, toff_t *) { return 0; }
void unmapNothing(thandle_t, void *, toff_t) {}

void setTags(TIFF *tif, TovuPixmap p) {
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(p.width));
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(p.height));
  TIFFSetField(tif, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, p.spp);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, p.bps);
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, p.spp > 2 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK);
  TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(tif, static_cast<uint32_t>(-1)));
  // Float samples and the alpha channel, so that other programs read the
  // file as meant. The reader here takes the samples as they are either way.
  if (p.bps == 32) TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_IEEEFP);
  if (p.spp == 2 || p.spp == 4) {
    uint16_t extra = EXTRASAMPLE_UNASSALPHA;
    TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, &extra);
  }
}

// A compressed strip of about this size: large enough that the compressor
// finds repeats across rows, small enough for readers that hold one whole.
constexpr size_t kCompressedStripBytes = 256 << 10;

// The compression the save options ask for, set over the uncompressed
// file's tags (setTags): lzw and deflate with the predictor that suits the
// samples, jpeg in YCbCr for colour images (the usual form of JPEG in TIFF:
// the library converts the RGB rows) with the quality and subsampling of a
// JPEG file.
void setCompression(TIFF *tif, TovuPixmap p, const SaveOptions &opts) {
  const size_t linebytes = static_cast<size_t>(p.width) * p.spp * p.bps / 8;
  switch (opts.tiffCompression) {
    case TiffCompression::none: return;
    case TiffCompression::lzw:
    case TiffCompression::deflate:
      TIFFSetField(tif, TIFFTAG_COMPRESSION,
                   opts.tiffCompression == TiffCompression::lzw ? COMPRESSION_LZW
                                                                : COMPRESSION_ADOBE_DEFLATE);
      TIFFSetField(tif, TIFFTAG_PREDICTOR,
                   p.bps == 32 ? PREDICTOR_FLOATINGPOINT : PREDICTOR_HORIZONTAL);
      break;
    case TiffCompression::jpeg:
      TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_JPEG);
      if (p.spp == 3) {
        const int subsampling = jpegSubsamplingOf(opts);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_YCBCR);
        TIFFSetField(tif, TIFFTAG_YCBCRSUBSAMPLING, subsampling == 444 ? 1 : 2,
                     subsampling == 420 ? 2 : 1);
        TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
      }
      TIFFSetField(tif, TIFFTAG_JPEGQUALITY, jpegQualityOf(opts));
      break;
  }
  const size_t rows = std::max<size_t>(1, kCompressedStripBytes / std::max<size_t>(1, linebytes));
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP,
               TIFFDefaultStripSize(tif, static_cast<uint32_t>(std::min<size_t>(rows, 1u << 30))));
}

// The rows as they come, each handed to the library before the next is
// asked for. The library's predictor differences the row it is given in
// place: with one, each row goes through a copy, so that the rows stay as
// they were (without one, and with no byte swapping, as the file has the
// machine's byte order, the library only reads the row). False when a row
// fails to go out (said here) or the rows stop (`stopped` set, nothing
// said).
bool writeRows(TIFF *tif, PixmapRowSource &rows, bool predicted, bool *stopped) {
  const TovuPixmap p = rows.shape();
  const size_t linebytes = pixmapRowBytes(p);
  std::vector<uint8_t> copy(predicted ? linebytes : 0);
  for (uint32_t row = 0; row < static_cast<uint32_t>(p.height); row++) {
    const uint8_t *in = rows.row(static_cast<int>(row));
    if (!in) {
      *stopped = true;
      return false;
    }
    uint8_t *data = predicted ? static_cast<uint8_t *>(std::memcpy(copy.data(), in, linebytes))
                              : const_cast<uint8_t *>(in);
    const int written = TIFFWriteScanline(tif, data, row, 0);
    rows.rowsDone(static_cast<int>(row) + 1);
    if (written < 0) {
      reportLine("failed a scanline write (%d)\n", static_cast<int>(row));
      return false;
    }
  }
  return true;
}

}  // namespace

bool saveTIFF(TovuPixmap p, FILE *stream, const char *shownName, const SaveOptions &opts) {
  WholePixmapRows rows(p);
  return saveTIFFRows(rows, stream, shownName, opts);
}

bool saveTIFFRows(PixmapRowSource &rows, FILE *stream, const char *shownName,
                  const SaveOptions &opts) {
  const TovuPixmap p = rows.shape();
  if (!stream) {
    reportCannotOpen(shownName);
    return false;
  }
  if (opts.tiffCompression == TiffCompression::jpeg && p.bps != 8) {
    reportFailure(shownName,
                  "TIFF JPEG compression takes 8-bit images only, not %d-bit%s (use lzw or "
                  "deflate)",
                  p.bps, p.bps == 32 ? " float" : "");
    return false;
  }
  // Anything the stream holds goes out first; from here on the library
  // writes through the descriptor.
  if (!flushOutput(stream, shownName)) return false;
  OutputFile out(fileno(stream));
  TIFFOpenOptions *libraryOptions = TIFFOpenOptionsAlloc();
  TIFFOpenOptionsSetErrorHandlerExtR(libraryOptions, onWriteError, nullptr);
  TIFFOpenOptionsSetWarningHandlerExtR(libraryOptions, onWriteWarning, nullptr);
  TIFF *tif =
      TIFFClientOpenExt(shownName, "w", &out, readOutput, writeOutput, seekOutput, leaveOutputOpen,
                        sizeOfOutput, mapNothing, unmapNothing, libraryOptions);
  TIFFOpenOptionsFree(libraryOptions);
  if (!tif) {
    if (out.writeError)
      reportWriteFailure(shownName, out.writeError);
    else
      reportFailure(shownName, "TIFF: cannot start the file");
    return false;
  }
  setTags(tif, p);
  setCompression(tif, p, opts);
  if (opts.metadata) setTiffMetadataTags(tif, *opts.metadata, p.spp > 2 ? 3 : 1, shownName);
  // After a failed row the file is dropped by the save: no directory is
  // written for it, and the handle is released without a further flush.
  const bool predicted = opts.tiffCompression == TiffCompression::lzw ||
                         opts.tiffCompression == TiffCompression::deflate;
  bool stopped = false;
  bool ok = writeRows(tif, rows, predicted, &stopped) && TIFFFlush(tif) == 1;
  TIFFCleanup(tif);
  if (stopped) return false;
  ok = out.flush() && ok;
  if (out.writeError) {
    reportWriteFailure(shownName, out.writeError);
    return false;
  }
  if (!ok) reportFailure(shownName, "TIFF: the library could not write the image");
  return ok;
}
