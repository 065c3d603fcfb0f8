// The table of formats by their magic bytes.
#include "FileContent.h"

#include <cstring>

namespace {

// The length is tested before memcmp, so a file shorter than the magic fails to match and no byte
// past `size` is read.
bool startsWith(const unsigned char *head, size_t size, const char *magic, size_t length) {
  return size >= length && std::memcmp(head, magic, length) == 0;
}

// Takes the length from the literal's array type, N - 1 leaving out the closing NUL, so a magic
// may hold zero bytes: "MM\0*" is compared over 4 bytes, where strlen would stop at 2.
template <size_t N>
bool startsWith(const unsigned char *head, size_t size, const char (&magic)[N]) {
  return startsWith(head, size, magic, N - 1);
}

// '#' counts as well, so "P6#" passes the PNM test just as "P6\n" does.
bool isHeaderSpace(unsigned char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f' || c == '#';
}

// ---- formats read -----------------------------------------------------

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

// ---- formats known but not read ------------------------------------------

bool isExr(const unsigned char *h, size_t n) { return startsWith(h, n, "\x76\x2F\x31\x01"); }

bool isWebp(const unsigned char *h, size_t n) {
  // Bytes 4 to 7 hold the RIFF chunk's size, which differs from file to file, so they are skipped.
  // "RIFF" alone would also take WAV and AVI files.
  return startsWith(h, n, "RIFF") && n >= 12 && std::memcmp(h + 8, "WEBP", 4) == 0;
}

bool isGif(const unsigned char *h, size_t n) {
  return startsWith(h, n, "GIF87a") || startsWith(h, n, "GIF89a");
}

// "BM", then the size of the information header that follows the 14-byte
// file header is one of the sizes the format's versions use.
bool isBmp(const unsigned char *h, size_t n) {
  // 18 is the 14-byte file header plus the 4 bytes of the size read below.
  if (!startsWith(h, n, "BM") || n < 18) return false;
  // Little-endian: 28 00 00 00 (hex) gives 40. The upper two bytes are widened before the shift,
  // since a byte of 128 or more shifted by 24 does not fit an int.
  const unsigned long info =
      h[14] | h[15] << 8 | (unsigned long)h[16] << 16 | (unsigned long)h[17] << 24;
  // Two letters are a weak magic: text beginning with "BM" would pass without this second test.
  for (unsigned long size : {12ul, 16ul, 40ul, 52ul, 56ul, 64ul, 108ul, 124ul})
    if (info == size) return true;
  return false;
}

// The brand of an ISO media file ("....ftypBRND"), or null.
const unsigned char *isoBrand(const unsigned char *h, size_t n) {
  // Bytes 0 to 3 are the box's size and are not tested. A non-null result has 4 readable bytes
  // behind it, as n is at least 12.
  return n >= 12 && std::memcmp(h + 4, "ftyp", 4) == 0 ? h + 8 : nullptr;
}

// `brands` must end with a null pointer, which stops the loop. Only the brand at byte 8 is
// compared, not the compatible brands a file may list after it.
bool brandIs(const unsigned char *h, size_t n, const char *const *brands) {
  const unsigned char *brand = isoBrand(h, n);
  if (!brand) return false;
  for (; *brands; ++brands)
    if (std::memcmp(brand, *brands, 4) == 0) return true;
  return false;
}

// This row and HEIF's must stand before isIsoMedia's in the table, because that test accepts every
// brand.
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
  // Either the 12-byte signature box of a JP2 file or the two markers that begin a bare
  // codestream.
  return startsWith(h, n, "\0\0\0\x0CjP  \r\n\x87\n") || startsWith(h, n, "\xFF\x4F\xFF\x51");
}

bool isJpegXl(const unsigned char *h, size_t n) {
  // The bare codestream has a magic of two bytes only; the second form is the 12-byte signature
  // box of the container.
  return startsWith(h, n, "\xFF\x0A") || startsWith(h, n, "\0\0\0\x0CJXL \r\n\x87\n");
}

bool isPsd(const unsigned char *h, size_t n) { return startsWith(h, n, "8BPS"); }

// Icons and cursors: reserved 0, type 1 or 2, at least one image.
bool isIco(const unsigned char *h, size_t n) {
  // The type and the image count are little-endian 16-bit numbers. OR-ing the count's two bytes
  // tells whether it is zero without putting it together.
  return n >= 6 && h[0] == 0 && h[1] == 0 && (h[2] == 1 || h[2] == 2) && h[3] == 0 &&
         (h[4] | h[5]) != 0;
}

bool isQoi(const unsigned char *h, size_t n) { return startsWith(h, n, "qoif"); }

bool isFarbfeld(const unsigned char *h, size_t n) { return startsWith(h, n, "farbfeld"); }

bool isDpx(const unsigned char *h, size_t n) {
  // The same four letters in either byte order, as the writing machine stored them.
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

// One row per format, tested in this order; the first that matches decides.
const ContentFormat formats[] = {
    {"a PNM file", isPnm, loadPNM},
    {"a PFM file", isPfm, loadPNM},
    {"a TIFF file", isTiff, loadTIFF},
    {"a JPEG file", isJpeg, loadJPG},
    {"a PNG file", isPng, loadPNG},
    {"an OpenEXR file", isExr, loadEXR},
    {"a WebP file", isWebp, loadWEBP},
    {"a GIF file", isGif, nullptr},
    {"a BMP file", isBmp, nullptr},
    {"an AVIF file", isAvif, nullptr},
    {"a HEIF file", isHeif, nullptr},
    {"a JPEG 2000 file", isJpeg2000, nullptr},
    {"a JPEG XL file", isJpegXl, nullptr},
    {"a video or sound file (ISO media)", isIsoMedia, nullptr},
    {"a Photoshop document", isPsd, nullptr},
    {"an icon file", isIco, nullptr},
    {"a QOI file", isQoi, nullptr},
    {"a farbfeld file", isFarbfeld, nullptr},
    {"a DPX file", isDpx, nullptr},
    {"a Cineon file", isCineon, nullptr},
    {"a Radiance HDR file", isRadiance, nullptr},
    {"a GIMP XCF file", isXcf, nullptr},
    {"a gzip-compressed file", isGzip, nullptr},
    {"a PDF document", isPdf, nullptr},
};

}  // namespace

// The result points into the constant table, so it stays valid and is not freed. A row with a null
// reader is returned too, so the caller must check `reader` before calling it. An empty head
// matches no row.
const ContentFormat *formatOfContent(const unsigned char *head, size_t size) {
  for (const ContentFormat &f : formats)
    if (f.matches(head, size)) return &f;
  return nullptr;
}
