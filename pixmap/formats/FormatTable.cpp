// The format table: every format's row, and the lookups that read it.
#include "FormatTable.h"

#include <strings.h>

#include <cstring>
#include <iterator>

namespace {

// ---- magic tests ------------------------------------------------------------

bool startsWith(const unsigned char *head, size_t size, const char *magic, size_t length) {
  return size >= length && std::memcmp(head, magic, length) == 0;
}

template <size_t N>
bool startsWith(const unsigned char *head, size_t size, const char (&magic)[N]) {
  return startsWith(head, size, magic, N - 1);
}

bool isHeaderSpace(unsigned char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f' || c == '#';
}

// Formats read.

// "P1" to "P7" and then whitespace or a comment.
bool isPnm(const unsigned char *h, size_t n) {
  return n >= 3 && h[0] == 'P' && h[1] >= '1' && h[1] <= '7' && isHeaderSpace(h[2]);
}

// "PF" (colour) or "Pf" (grey) and then whitespace.
bool isPfm(const unsigned char *h, size_t n) {
  return n >= 3 && h[0] == 'P' && (h[1] == 'F' || h[1] == 'f') && isHeaderSpace(h[2]);
}

// Little- and big-endian TIFF, and BigTIFF.
bool isTiff(const unsigned char *h, size_t n) {
  return startsWith(h, n, "II*\0") || startsWith(h, n, "MM\0*") || startsWith(h, n, "II+\0") ||
         startsWith(h, n, "MM\0+");
}

bool isJpeg(const unsigned char *h, size_t n) { return startsWith(h, n, "\xFF\xD8\xFF"); }

bool isPng(const unsigned char *h, size_t n) { return startsWith(h, n, "\x89PNG\r\n\x1A\n"); }

bool isExr(const unsigned char *h, size_t n) { return startsWith(h, n, "\x76\x2F\x31\x01"); }

bool isWebp(const unsigned char *h, size_t n) {
  return startsWith(h, n, "RIFF") && n >= 12 && std::memcmp(h + 8, "WEBP", 4) == 0;
}

// Formats known but not read.

bool isGif(const unsigned char *h, size_t n) {
  return startsWith(h, n, "GIF87a") || startsWith(h, n, "GIF89a");
}

// "BM", then the size of the information header that follows the 14-byte
// file header is one of the sizes the format's versions use.
bool isBmp(const unsigned char *h, size_t n) {
  if (!startsWith(h, n, "BM") || n < 18) return false;
  const unsigned long info =
      h[14] | h[15] << 8 | (unsigned long)h[16] << 16 | (unsigned long)h[17] << 24;
  for (unsigned long size : {12ul, 16ul, 40ul, 52ul, 56ul, 64ul, 108ul, 124ul})
    if (info == size) return true;
  return false;
}

// The brand of an ISO media file ("....ftypBRND"), or null.
const unsigned char *isoBrand(const unsigned char *h, size_t n) {
  return n >= 12 && std::memcmp(h + 4, "ftyp", 4) == 0 ? h + 8 : nullptr;
}

bool brandIs(const unsigned char *h, size_t n, const char *const *brands) {
  const unsigned char *brand = isoBrand(h, n);
  if (!brand) return false;
  for (; *brands; ++brands)
    if (std::memcmp(brand, *brands, 4) == 0) return true;
  return false;
}

bool isAvif(const unsigned char *h, size_t n) {
  static const char *const brands[] = {"avif", "avis", nullptr};
  return brandIs(h, n, brands);
}

bool isHeif(const unsigned char *h, size_t n) {
  static const char *const brands[] = {"heic", "heix", "hevc", "hevx", "heim",
                                       "heis", "mif1", "msf1", nullptr};
  return brandIs(h, n, brands);
}

// Any other ISO media file: a video or a sound.
bool isIsoMedia(const unsigned char *h, size_t n) { return isoBrand(h, n) != nullptr; }

bool isJpeg2000(const unsigned char *h, size_t n) {
  return startsWith(h, n, "\0\0\0\x0CjP  \r\n\x87\n") || startsWith(h, n, "\xFF\x4F\xFF\x51");
}

bool isJpegXl(const unsigned char *h, size_t n) {
  return startsWith(h, n, "\xFF\x0A") || startsWith(h, n, "\0\0\0\x0CJXL \r\n\x87\n");
}

bool isPsd(const unsigned char *h, size_t n) { return startsWith(h, n, "8BPS"); }

// Icons and cursors: reserved 0, type 1 or 2, at least one image.
bool isIco(const unsigned char *h, size_t n) {
  return n >= 6 && h[0] == 0 && h[1] == 0 && (h[2] == 1 || h[2] == 2) && h[3] == 0 &&
         (h[4] | h[5]) != 0;
}

bool isQoi(const unsigned char *h, size_t n) { return startsWith(h, n, "qoif"); }

bool isFarbfeld(const unsigned char *h, size_t n) { return startsWith(h, n, "farbfeld"); }

bool isDpx(const unsigned char *h, size_t n) {
  return startsWith(h, n, "SDPX") || startsWith(h, n, "XPDS");
}

bool isCineon(const unsigned char *h, size_t n) {
  return startsWith(h, n, "\x80\x2A\x5F\xD7") || startsWith(h, n, "\xD7\x5F\x2A\x80");
}

bool isRadiance(const unsigned char *h, size_t n) {
  return startsWith(h, n, "#?RADIANCE") || startsWith(h, n, "#?RGBE");
}

bool isXcf(const unsigned char *h, size_t n) { return startsWith(h, n, "gimp xcf"); }

bool isGzip(const unsigned char *h, size_t n) { return startsWith(h, n, "\x1F\x8B"); }

bool isPdf(const unsigned char *h, size_t n) { return startsWith(h, n, "%PDF-"); }

// A row for a format known by its magic only, so that a refusal can say
// what the file is.
constexpr ImageFormat knownNotRead(const char *name, const char *what,
                                   bool (*matches)(const unsigned char *, size_t)) {
  ImageFormat f{};
  f.name = name;
  f.what = what;
  f.matches = matches;
  return f;
}

constexpr unsigned kAllMetadata =
    carriesIcc | carriesExif | carriesXmp | carriesResolution | carriesOrientation;

// One row per format. The magic tests are tried in the order of the rows and
// the first that matches decides, so:
// - The formats read come first and their magics are disjoint (no file
//   begins with two of them), so their order among themselves is free; it is
//   the order --format lists their names in. They come before every format
//   known but not read, so that a file a reader claims is read whatever a
//   looser test below (the icon's) would say of it.
// - AVIF and HEIF, ISO media files of a known brand, come before any other
//   ISO media file ("....ftyp"), which comes before the icon test: that test
//   (0, 0, 1 or 2, 0, a count) also holds for an ISO box of 256 or 512 bytes.
// - PAM has no magic of its own (PNM's "P7" is its), PIX none at all: its
//   name decides before its content is looked at (nameFirst).
// Read names of different rows never overlap, so their order does not
// matter either; nor does that of the write names.
//
// Columns: name, what a refusal calls the file, magic, nameFirst,
// writesUnclaimedNames, read names, write names, {reader, band reader,
// writer, row writer}, {depths kept, alpha kept, metadata carried, own
// format}, the README's notes {read, write, bit depths, alpha, metadata}.
constexpr ImageFormat formats[] = {
    {"PNM",
     "a PNM file",
     isPnm,
     false,
     true,
     {{".pnm"}, {".pgm", NameMatch::whole, loadPGM}, {".ppm", NameMatch::whole, loadPPM}, {".pbm"}},
     {{".ppm"}, {".pgm", NameClaim::grey}, {".pnm"}, {".pbm", NameClaim::bitmap}},
     {loadPNM, openPNMBands, savePGM, savePGMRows},
     {keeps8Bit | keeps16Bit, false, 0, false},
     {"P1 to P6, plain and binary, and P7", "P5 (grey), P6 (colour)",
      "read 1 to 16 (any maxval up to 65535); written 8, 16 (float as 16)",
      "read from P7; not written", "none"}},
    {"PAM",
     "a PAM file",
     nullptr,
     false,
     false,
     {{".pam"}},
     {{".pam"}},
     {loadPAM, openPNMBands, savePAM, savePAMRows},
     {keeps8Bit | keeps16Bit, true, 0, false},
     {"yes", "yes", "8, 16 (float written as 16)", "kept", "none"}},
    {"PFM",
     "a PFM file",
     isPfm,
     false,
     false,
     {{".pfm"}},
     {{".pfm"}},
     {loadPNM, openPNMBands, savePFM, nullptr},
     {keepsFloat, false, 0, false},
     {"grey and RGB", "yes", "32-bit float", "not held", "none"}},
    {"PNG",
     "a PNG file",
     isPng,
     false,
     false,
     {{".png"}},
     {{".png"}},
     {loadPNG, openPNGBands, savePNG, savePNGRows},
     {keeps8Bit | keeps16Bit, true, kAllMetadata | carriesColourChunks, false},
     {"every colour type and depth", "yes; `--png-level`",
      "read 1 to 16 (below 8 widened to 8); written 8, 16 (float as 16)", "kept",
      "ICC profile (iCCP), EXIF with its Orientation (eXIf), XMP (iTXt), resolution (pHYs), "
      "gAMA, cHRM, sRGB"}},
    {"TIFF",
     "a TIFF file",
     isTiff,
     false,
     false,
     // Any extension beginning with ".tif" is read, ".tiff" included.
     {{".tif", NameMatch::prefix}, {".mip"}},
     {{".tif"}, {".tiff"}},
     {loadTIFF, openTIFFBands, saveTIFF, saveTIFFRows},
     {keeps8Bit | keeps16Bit | keepsFloat, true,
      carriesIcc | carriesXmp | carriesResolution | carriesOrientation, false},
     {"strips or tiles, contiguous or separate planes; grey, RGB, palette, CMYK, YCbCr",
      "strips, RGB or grey; `--compression`",
      "read 1 to 32 bits, integer and float; written 8, 16, 32-bit float", "kept",
      "ICC profile (tag 34675), XMP (tag 700), resolution and unit, Orientation; EXIF read, "
      "not written"}},
    {"JPEG",
     "a JPEG file",
     isJpeg,
     false,
     false,
     {{".jpg"}, {".jpeg"}},
     {{".jpg"}, {".jpeg"}},
     {loadJPG, openJPGBands, saveJPG, saveJPGRows},
     {keeps8Bit, false, kAllMetadata, false},
     {"baseline and progressive; grey, RGB, CMYK and YCCK (read as RGB)",
      "yes; `--quality`, `--subsampling`", "8 (others rounded to 8)", "not held (dropped)",
      "ICC profile (APP2), EXIF with its Orientation (APP1), XMP (APP1), resolution (JFIF "
      "density)"}},
    {"PIX",
     "a PIX file",
     nullptr,
     true,
     false,
     {{".pix"}},
     {{".pix"}},
     {loadPIX, nullptr, savePIX, nullptr},
     {keeps8Bit | keeps16Bit | keepsFloat, true, 0, true},
     {"yes", "yes", "8, 16, 32-bit float as stored", "kept", "none"}},
    {"PIC",
     "a PIC file",
     nullptr,
     false,
     false,
     {},
     {{".pic"}},
     {nullptr, nullptr, savePIC, nullptr},
     {keeps8Bit | keeps16Bit | keepsFloat, true, 0, true},
     {"no", "yes", "as stored", "as stored", "none"}},
    {"OpenEXR",
     "an OpenEXR file",
     isExr,
     false,
     false,
     {{".exr"}},
     {{".exr"}},
     {loadEXR, nullptr, saveEXR, nullptr},
     {keepsHalf | keepsFloat, true, 0, false},
     {"half and float R, G, B, A or Y (with A); scanline or tiled, any compression; the display "
      "window, 0 where the data window does not cover it; of several parts the first, with a "
      "note; other layouts (chroma, layers only, deep, integer) refused by name",
      "half floats, ZIP; `--exr-float` for 32-bit", "read as float; written 16 or 32-bit float",
      "kept; premultiplied in the file: read divided by alpha (under alpha 0 as stored), "
      "written multiplied by it",
      "display and data windows (EXR to EXR)"}},
    {"WebP",
     "a WebP file",
     isWebp,
     false,
     false,
     {{".webp"}},
     {{".webp"}},
     {loadWEBP, nullptr, saveWEBP, nullptr},
     {keeps8Bit, true, carriesIcc | carriesExif | carriesXmp | carriesOrientation, false},
     {"lossy and lossless, RGB or RGBA; of an animation the first frame, with a note",
      "lossless; lossy with `--quality`; grey as RGB", "8 (16-bit and float scaled to 8)",
      "kept (the colour under transparent pixels too)",
      "ICC profile (ICCP), EXIF with its Orientation (EXIF), XMP (XMP)"}},
    knownNotRead("GIF", "a GIF file", isGif),
    knownNotRead("BMP", "a BMP file", isBmp),
    knownNotRead("AVIF", "an AVIF file", isAvif),
    knownNotRead("HEIF", "a HEIF file", isHeif),
    knownNotRead("JPEG 2000", "a JPEG 2000 file", isJpeg2000),
    knownNotRead("JPEG XL", "a JPEG XL file", isJpegXl),
    knownNotRead("ISO media", "a video or sound file (ISO media)", isIsoMedia),
    knownNotRead("Photoshop", "a Photoshop document", isPsd),
    knownNotRead("icon", "an icon file", isIco),
    knownNotRead("QOI", "a QOI file", isQoi),
    knownNotRead("farbfeld", "a farbfeld file", isFarbfeld),
    knownNotRead("DPX", "a DPX file", isDpx),
    knownNotRead("Cineon", "a Cineon file", isCineon),
    knownNotRead("Radiance HDR", "a Radiance HDR file", isRadiance),
    knownNotRead("GIMP XCF", "a GIMP XCF file", isXcf),
    knownNotRead("gzip", "a gzip-compressed file", isGzip),
    knownNotRead("PDF", "a PDF document", isPdf),
};

bool nameMatches(const char *ext, const char *name, NameMatch match) {
  return match == NameMatch::prefix ? strncasecmp(ext, name, std::strlen(name)) == 0
                                    : strcasecmp(ext, name) == 0;
}

}  // namespace

const ImageFormat *imageFormatsBegin() { return std::begin(formats); }
const ImageFormat *imageFormatsEnd() { return std::end(formats); }

const char *extensionOf(const char *filename) {
  const char *dot = std::strrchr(filename, '.');
  return dot ? dot : "";
}

const ImageFormat *formatOfContent(const unsigned char *head, size_t size) {
  for (const ImageFormat &f : formats)
    if (f.matches && f.matches(head, size)) return &f;
  return nullptr;
}

const ImageFormat *formatReadingName(const char *filename, PixReader *reader) {
  const char *ext = extensionOf(filename);
  for (const ImageFormat &f : formats)
    for (const ReadName &n : f.readNames)
      if (n.ext && nameMatches(ext, n.ext, n.match)) {
        if (reader) *reader = n.reader ? n.reader : f.code.reader;
        return &f;
      }
  return nullptr;
}

const ImageFormat *formatWritingName(const char *filename, NameClaim *claim) {
  const char *ext = extensionOf(filename);
  for (const ImageFormat &f : formats)
    for (const WriteName &n : f.writeNames)
      if (n.ext && nameMatches(ext, n.ext, NameMatch::whole)) {
        if (claim) *claim = n.claims;
        return &f;
      }
  return nullptr;
}

const ImageFormat &unclaimedNameFormat() {
  for (const ImageFormat &f : formats)
    if (f.writesUnclaimedNames) return f;
  return formats[0];
}
