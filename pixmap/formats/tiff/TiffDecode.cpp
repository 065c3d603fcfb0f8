// The plan shared by the TIFF readers: the file's layout and sample tags
// read, how the decoded samples become the pixmap's, and what is checked
// before a raster is taken; the library's messages gathered per load.
#include "TiffDecode.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>

#include "FailureReport.h"
#include "RasterChecks.h"
#include "TovuPixmap.h"

namespace tiffread {

namespace {

// What the library may take in one allocation beyond the file's own size
// (a raw strip is at most the file): one decoded strip or tile, tables.
constexpr long long kSingleAllocationMargin = 32ll << 20;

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

}  // namespace

const char *reasonOf(const TiffLoad &load, const char *fallback) {
  return load.firstError.empty() ? fallback : load.firstError.c_str();
}

namespace {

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

}  // namespace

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

void decodeJpegAsRgb(TIFF *tif) {
  uint16_t compression = COMPRESSION_NONE, photometric = PHOTOMETRIC_MINISBLACK;
  uint16_t config = PLANARCONFIG_CONTIG;
  TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
  TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &config);
  if (compression == COMPRESSION_JPEG && config == PLANARCONFIG_CONTIG &&
      TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric) && photometric == PHOTOMETRIC_YCBCR)
    TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
}

namespace {

bool isJpegAsRgb(TIFF *tif) {
  int mode = JPEGCOLORMODE_RAW;
  uint16_t compression = COMPRESSION_NONE;
  TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
  return compression == COMPRESSION_JPEG && TIFFGetField(tif, TIFFTAG_JPEGCOLORMODE, &mode) &&
         mode == JPEGCOLORMODE_RGB;
}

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
// up by half their range, half floats and doubles to floats. 32-bit samples
// of no stated format are decided on once the whole image is in
// (readingOfWords): floats when they look like floats (this program wrote
// its floats so once), integers otherwise (as other programs write them).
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

}  // namespace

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

bool readsDirectly(const Decode &d) {
  return d.kind == SampleKind::Copy && d.planes == 1 && !d.throughRgba;
}

size_t planeRowBytes(const Decode &d, size_t pixels) {
  const size_t samples = pixels * (d.planes == 1 ? d.fileSpp : 1);
  return (samples * d.fileBps + 7) / 8;
}

bool rowsMatch(TIFF *tif, const char *filename, size_t bytesPerLine) {
  if (TIFFScanlineSize64(tif) == bytesPerLine) return true;
  planFault(filename, "TIFF rows of %llu bytes do not hold %zu-byte pixmap rows",
            static_cast<unsigned long long>(TIFFScanlineSize64(tif)), bytesPerLine);
  return false;
}

namespace {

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

}  // namespace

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

size_t runLength(const Decode &d, size_t pixels) {
  return d.kind == SampleKind::Palette || d.planes > 1 ? pixels : pixels * d.fileSpp;
}

void finishPixelColour(const Decode &d, uint8_t *data, int bps, size_t pixels, int spp) {
  if (d.dropExtras) {
    keepFirstSamples(data, bps, pixels, spp, d.spp);
    spp = d.spp;
  }
  if (d.unpremultiply) unpremultiply(data, bps, pixels, spp);
  if (d.minIsWhite) invertGrey(data, bps, pixels, spp);
  if (d.cmyk) cmykToRgb(data, bps, pixels, d.spp == 4);
}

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

void reportWarnings(const char *filename, const std::vector<std::string> &warnings) {
  for (const std::string &w : warnings) reportLine("%s: TIFF warning: %s\n", filename, w.c_str());
}

void reportIgnoredImages(TIFF *tif, const char *filename) {
  const tdir_t images = TIFFNumberOfDirectories(tif);
  if (images > 1)
    reportLine("%s: the file holds %u images; only the first is read\n", filename,
               static_cast<unsigned>(images));
}

}  // namespace tiffread
