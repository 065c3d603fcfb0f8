// Writes the seed corpora of the fuzz targets: tiny valid files of every kind
// the readers take, in the layouts worth starting from (sample widths, grey
// and colour, alpha, compression, tiles, palettes). Run as
//   make_fuzz_seeds tests/fuzz/seeds
// It writes OUT/ppm, OUT/pgm, OUT/pam, OUT/pix, OUT/tif, OUT/jpg, OUT/png, OUT/exr,
// OUT/webp and OUT/curve.
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <ImfChannelList.h>
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfMultiPartOutputFile.h>
#include <ImfOutputFile.h>
#include <ImfOutputPart.h>
#include <ImfPartType.h>
#include <ImfTiledOutputFile.h>
#include <png.h>
#include <tiffio.h>
#include <webp/encode.h>
#include <webp/mux.h>
extern "C" {
#include <jpeglib.h>
}

namespace {

// Set by main before the first seed function runs, since dir() builds each path from it.
std::string outDir;

std::string dir(const char *kind) {
  std::string d = outDir + "/" + kind;
  // The result is ignored so that a second run can reuse an existing directory. If the directory
  // could not be made, the first writeBytes into it fails and ends the run.
  mkdir(d.c_str(), 0777);
  return d;
}

void writeBytes(const std::string &path, const std::string &bytes) {
  FILE *f = std::fopen(path.c_str(), "wb");
  // The tests run left to right, so nothing is written to a null handle. The fclose result counts
  // too, because buffered bytes may reach the disk only there and a full disk would otherwise
  // leave a short seed unnoticed.
  if (!f || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() || std::fclose(f)) {
    std::perror(path.c_str());
    std::exit(1);
  }
}

// A small ramp so neighbouring samples differ.
std::vector<uint8_t> ramp(size_t n, int step = 37) {
  std::vector<uint8_t> v(n);
  // The cast wraps modulo 256: with step 37 the values run 11, 48, 85, 122, 159, 196, 233 and then
  // 270, stored as 14.
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i * step + 11);
  return v;
}

// Copies by iterator range, so zero bytes in the samples are kept and do not end the string.
std::string asString(const std::vector<uint8_t> &v) { return std::string(v.begin(), v.end()); }

// The sample bytes after each header must match its width, height, depth and sample width. Samples
// with a maxval above 255 take two bytes, so deep.ppm needs 2 x 1 x 3 x 2 = 12. Binary literals
// are given an explicit length wherever they contain a zero byte, which would otherwise cut them
// short.
void pnmSeeds() {
  std::string ppm = dir("ppm"), pgm = dir("pgm");
  writeBytes(ppm + "/rgb_2x2.ppm", "P6\n2\n2\n255\n" + asString(ramp(12)));
  writeBytes(ppm + "/one_line.ppm",
             "P6 3 1 15 " + std::string("\x00\x01\x08\x0f\x05\x0a\x02\x03\x04", 9));
  writeBytes(ppm + "/comment.ppm", "P6\n# made here\n2 1\n255\n" + asString(ramp(6)));
  writeBytes(ppm + "/deep.ppm", "P6\n2 1\n65535\n" + asString(ramp(12)));
  writeBytes(pgm + "/grey_4x2.pgm", "P5\n4\n2\n255\n" + asString(ramp(8)));
  writeBytes(pgm + "/maxval100.pgm", "P5 3 1 100\n" + std::string("\x01\x32\x64", 3));
  writeBytes(pgm + "/deep.pgm", "P5\n# deep\n2 2\n65535\n" + asString(ramp(8)));

  // PAM files and streams of several images of mixed kinds.
  std::string pam = dir("pam");
  // The two headers are kept apart from their samples because the stream seed below uses them
  // again.
  const std::string rgba =
      "P7\nWIDTH 2\nHEIGHT 1\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n";
  const std::string ga16 =
      "P7\n# deep\nWIDTH 1\nHEIGHT 2\nDEPTH 2\nMAXVAL 65535\nTUPLTYPE GRAYSCALE_ALPHA\nENDHDR\n";
  writeBytes(pam + "/rgba_2x1.pam", rgba + asString(ramp(8)));
  writeBytes(pam + "/greya16_1x2.pam", ga16 + asString(ramp(8)));
  writeBytes(pam + "/no_type.pam", "P7\nWIDTH 1\nHEIGHT 1\nDEPTH 3\nMAXVAL 15\nENDHDR\n" +
                                       std::string("\x00\x08\x0f", 3));
  // Four images back to back: 3 bytes of 8-bit RGB, 4 bytes of 16-bit grey, then the two PAM
  // images with 8 bytes each. A line feed stands between the second and the third image, so the
  // stream also has white space between images.
  writeBytes(pam + "/stream.pam", "P6 1 1 255\n" + asString(ramp(3)) + "P5\n2 1\n65535\n" +
                                      asString(ramp(4)) + "\n" + rgba + asString(ramp(8)) + ga16 +
                                      asString(ramp(8)));

  // The plain kinds, bitmaps, the black-and-white PAM and PFM.
  writeBytes(ppm + "/plain.ppm", "P3\n# plain\n2 1\n1000\n0 500 1000\n1 2 3\n");
  // The first row separates its digits and the second does not; plain bitmaps allow both forms.
  writeBytes(ppm + "/plain_bitmap.pbm", "P1\n3 2\n1 0 1\n010\n");
  // Rows of a raw bitmap start on a byte boundary: 10 pixels take 2 bytes with 6 bits to spare, so
  // two rows take 4 bytes.
  writeBytes(ppm + "/bitmap.pbm", "P4\n# raw\n10 2\n" + std::string("\xA5\xC0\x5A\x40", 4));
  // Values below 0 and above 1 are included because PFM samples are not bound to that range. The
  // floats are written in the byte order of the machine, which has to be little-endian to agree
  // with the negative scale in the header below.
  const float colour[] = {0.0f, 0.5f, 1.0f, 2.0f, -1.0f, 0.25f};
  writeBytes(ppm + "/little.pfm",
             "PF\n2 1\n-1.0\n" + std::string(reinterpret_cast<const char *>(colour), 24));
  writeBytes(pgm + "/plain.pgm", "P2 3 1 15 0 7 15\n");
  // A positive scale means big-endian samples, so these 8 bytes are the two floats 0.25 and 2.0.
  // They are spelled out to be independent of the machine's byte order.
  writeBytes(pgm + "/big.pfm", "Pf\n1 2\n1.0\n" + std::string("\x3E\x80\0\0\x40\0\0\0", 8));
  writeBytes(pam + "/bw_alpha.pam",
             "P7\nWIDTH 2\nHEIGHT 1\nDEPTH 2\nMAXVAL 1\nTUPLTYPE BLACKANDWHITE_ALPHA\nENDHDR\n" +
                 std::string("\x01\x01\x00\x01", 4));
  // Plain and raw images in turn, where the end of one image has to be found from its own header
  // and samples. The P4 image has a single data byte, the @ character, directly followed by the P2
  // image.
  writeBytes(pam + "/mixed_stream.pam", "P1 2 1 10\nP4 2 1\n@P2 1 1 9 9\nPf 1 1 -1\n" +
                                            std::string("\0\0\x80\x3F", 4) + "P3 1 1 255 1 2 3\n");
}

// Stores v little-endian whatever the machine's byte order. The cast to unsigned makes the shifts
// of a negative number plain bit moves: -9 is stored as F7 FF FF FF. The string must already reach
// at least to at + 4.
void put32(std::string &h, int at, int32_t v) {
  for (int i = 0; i < 4; ++i)
    h[at + i] = static_cast<char>((static_cast<uint32_t>(v) >> (8 * i)) & 0xff);
}

// Writes a 256-byte header, zero except for the fields set here, and then the samples. The fields
// at 10 and 14 directly follow the two single bytes and so are not aligned, which is why put32
// stores byte by byte.
void pixSeed(const std::string &path, int w, int h, int bps, int spp, int xd, int yd) {
  std::string head(256, '\0');
  put32(head, 0, w);
  put32(head, 4, h);
  head[8] = static_cast<char>(bps);
  head[9] = static_cast<char>(spp);
  put32(head, 10, xd);
  put32(head, 14, yd);
  // Widening w first makes the whole product size_t. The 3 x 1 image of one 16-bit sample gives 3
  // x 1 x 16 x 1 / 8 = 6 bytes.
  writeBytes(path, head + asString(ramp(static_cast<size_t>(w) * h * bps * spp / 8)));
}

void pixSeeds() {
  std::string d = dir("pix");
  pixSeed(d + "/rgb8_2x2.pix", 2, 2, 8, 3, -1, -1);
  pixSeed(d + "/grey16_3x1.pix", 3, 1, 16, 1, 7, -9);
  pixSeed(d + "/greya8_2x1.pix", 2, 1, 8, 2, 0, 0);
  // Float samples: write real floats so the ramp is not NaN soup.
  std::string head(256, '\0');
  put32(head, 0, 1);
  put32(head, 4, 2);
  head[8] = 32;
  head[9] = 4;
  // Two pixels of four samples, 32 bytes in all, with values below 0 and above 1 among them.
  float px[8] = {0.f, 0.25f, 1.5f, 1.f, -0.5f, 0.75f, 0.125f, 0.5f};
  writeBytes(d + "/rgba32_1x2.pix", head + std::string(reinterpret_cast<char *>(px), sizeof px));
}

// One row of the table in tiffSeeds, which fills the fields by position. A new field therefore
// belongs at the end with a default value; put elsewhere, it would shift the meaning of the
// existing rows.
struct TiffLayout {
  const char *name;
  uint32_t w, h;
  uint16_t spp, bps, photometric, compression, planar, sampleFormat;
  uint32_t tile;  // 0: strips
  uint16_t predictor = 1;
  uint16_t extra = EXTRASAMPLE_UNASSALPHA;  // the kind of the alpha sample, if any
  uint32_t rowsPerStrip = 2;
  int pages = 1;
};

// Samples before the alpha sample in the layout's colour space.
int colourSamples(const TiffLayout &l) {
  if (l.photometric == PHOTOMETRIC_RGB || l.photometric == PHOTOMETRIC_YCBCR) return 3;
  if (l.photometric == PHOTOMETRIC_SEPARATED) return 4;
  return 1;
}

// Declared ahead because tiffSeed, which loops over the pages, comes before the definition.
void tiffPage(TIFF *t, const TiffLayout &l);

void tiffSeed(const std::string &d, const TiffLayout &l) {
  std::string path = d + "/" + l.name + ".tif";
  TIFF *t = TIFFOpen(path.c_str(), "w");
  if (!t) std::exit(1);
  for (int page = 0; page < l.pages; ++page) {
    tiffPage(t, l);
    // Ends the current page and starts an empty directory, so tiffPage has to set every tag again
    // for the next one.
    TIFFWriteDirectory(t);
  }
  TIFFClose(t);
}

void tiffPage(TIFF *t, const TiffLayout &l) {
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, l.w);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, l.h);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, l.spp);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, l.bps);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, l.photometric);
  TIFFSetField(t, TIFFTAG_COMPRESSION, l.compression);
  TIFFSetField(t, TIFFTAG_PLANARCONFIG, l.planar);
  // A layout with sampleFormat 0 leaves the tag out, so that a file without it is among the seeds
  // (untagged_words).
  if (l.sampleFormat) TIFFSetField(t, TIFFTAG_SAMPLEFORMAT, l.sampleFormat);
  // The predictor tag belongs to the codec, so it can be set only after the compression has been
  // chosen above. The same holds for the JPEG colour mode below.
  if (l.predictor != 1) TIFFSetField(t, TIFFTAG_PREDICTOR, l.predictor);
  if (l.compression == COMPRESSION_JPEG && l.photometric == PHOTOMETRIC_YCBCR)
    TIFFSetField(t, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
  if (l.photometric == PHOTOMETRIC_PALETTE) {
    // The library reads 2 to the power of bps entries from each of the three maps, so the size has
    // to follow the bit depth: 2 entries for 1 bit, 256 for 8. The values wrap at 16 bits, entry
    // 16 being 65584 - 65536 = 48. One map serves red, green and blue, which makes the palette
    // grey.
    std::vector<uint16_t> map(size_t(1) << l.bps);
    for (size_t i = 0; i < map.size(); ++i) map[i] = static_cast<uint16_t>(i * 4099);
    TIFFSetField(t, TIFFTAG_COLORMAP, map.data(), map.data(), map.data());
  }
  // Exactly one sample beyond the colour samples is tagged as alpha. RGB with 4 samples and CMYK
  // with 5 get the tag; five_samples, with 5 where grey has 1, does not and leaves its extra
  // samples undeclared.
  if (l.spp == colourSamples(l) + 1) TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, &l.extra);
  // Bits of one pixel in one written row: all samples when they are interleaved, a single sample
  // when each plane is stored by itself.
  size_t pixelBits = static_cast<size_t>(l.bps) * (l.planar == PLANARCONFIG_CONTIG ? l.spp : 1);
  if (l.tile) {
    TIFFSetField(t, TIFFTAG_TILEWIDTH, l.tile);
    TIFFSetField(t, TIFFTAG_TILELENGTH, l.tile);
    // The tile size can be asked for only once both tile dimensions are set. It covers one plane
    // when the planes are separate, so this one buffer serves every tile of every plane: 16 x 16 x
    // 3 = 768 bytes for tiled_rgb8.
    std::vector<uint8_t> tile = ramp(static_cast<size_t>(TIFFTileSize(t)));
    uint16_t planes = l.planar == PLANARCONFIG_CONTIG ? 1 : l.spp;
    for (uint16_t s = 0; s < planes; ++s)
      for (uint32_t y = 0; y < l.h; y += l.tile)
        for (uint32_t x = 0; x < l.w; x += l.tile) TIFFWriteTile(t, tile.data(), x, y, 0, s);
  } else if (l.photometric == PHOTOMETRIC_YCBCR && l.compression == COMPRESSION_NONE) {
    // Subsampled YCbCr as stored: whole strips of 2 x 2 blocks.
    TIFFSetField(t, TIFFTAG_YCBCRSUBSAMPLING, 2, 2);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, l.rowsPerStrip);
    // The strip size takes the subsampling and the rows per strip into account, so both are set
    // first. For the 6 x 4 layout a strip of 2 rows has 3 blocks, each of 4 luma and 2 chroma
    // bytes, which makes 18 bytes, and the image has 2 strips.
    std::vector<uint8_t> strip = ramp(static_cast<size_t>(TIFFStripSize(t)));
    for (uint32_t s = 0; s < TIFFNumberOfStrips(t); ++s)
      TIFFWriteEncodedStrip(t, s, strip.data(), static_cast<tmsize_t>(strip.size()));
  } else {
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, l.rowsPerStrip);
    // JPEG takes the RGB pixels of YCbCr (the library converts them).
    if (l.compression == COMPRESSION_JPEG) pixelBits = 8 * l.spp;
    // Rounded up to whole bytes: 13 pixels of 1 bit take (13 + 7) / 8 = 2 bytes.
    std::vector<uint8_t> row = ramp((l.w * pixelBits + 7) / 8);
    uint16_t planes = l.planar == PLANARCONFIG_CONTIG ? 1 : l.spp;
    // The plane is the outer loop so that the rows of each strip arrive in order, as a compressed
    // strip needs. The five planes of cmyka16_planes with 2 rows each make 10 calls.
    for (uint16_t s = 0; s < planes; ++s)
      for (uint32_t y = 0; y < l.h; ++y) TIFFWriteScanline(t, row.data(), y, s);
  }
}

void tiffSeeds() {
  std::string d = dir("tif");
  // The last number that each row must give is the tile size, 0 for strips. The predictor, alpha
  // kind, rows per strip and page count follow with defaults, and a row that changes a later one
  // has to spell out those before it: three_pages repeats 1, the alpha kind and 2 to reach its 3.
  // The jpeg_ycbcr row asks for 16 rows per strip because JPEG strips hold whole blocks of the
  // subsampled image.
  const TiffLayout layouts[] = {
      {"rgb8", 4, 3, 3, 8, PHOTOMETRIC_RGB, COMPRESSION_NONE, PLANARCONFIG_CONTIG,
       SAMPLEFORMAT_UINT, 0},
      {"grey16", 3, 2, 1, 16, PHOTOMETRIC_MINISBLACK, COMPRESSION_NONE, PLANARCONFIG_CONTIG,
       SAMPLEFORMAT_UINT, 0},
      {"rgba8_lzw", 5, 4, 4, 8, PHOTOMETRIC_RGB, COMPRESSION_LZW, PLANARCONFIG_CONTIG,
       SAMPLEFORMAT_UINT, 0},
      {"greya8_packbits", 4, 4, 2, 8, PHOTOMETRIC_MINISBLACK, COMPRESSION_PACKBITS,
       PLANARCONFIG_CONTIG, SAMPLEFORMAT_UINT, 0},
      {"float_grey", 2, 2, 1, 32, PHOTOMETRIC_MINISBLACK, COMPRESSION_NONE, PLANARCONFIG_CONTIG,
       SAMPLEFORMAT_IEEEFP, 0},
      {"rgb16_deflate", 3, 3, 3, 16, PHOTOMETRIC_RGB, COMPRESSION_ADOBE_DEFLATE,
       PLANARCONFIG_CONTIG, SAMPLEFORMAT_UINT, 0},
      {"tiled_rgb8", 32, 16, 3, 8, PHOTOMETRIC_RGB, COMPRESSION_NONE, PLANARCONFIG_CONTIG,
       SAMPLEFORMAT_UINT, 16},
      {"planes_grey", 3, 2, 1, 8, PHOTOMETRIC_MINISBLACK, COMPRESSION_NONE, PLANARCONFIG_SEPARATE,
       SAMPLEFORMAT_UINT, 0},
      {"planes_rgb", 3, 2, 3, 8, PHOTOMETRIC_RGB, COMPRESSION_NONE, PLANARCONFIG_SEPARATE,
       SAMPLEFORMAT_UINT, 0},
      // Layouts the reader refuses or must take apart carefully.
      {"bilevel", 13, 3, 1, 1, PHOTOMETRIC_MINISBLACK, COMPRESSION_PACKBITS, PLANARCONFIG_CONTIG,
       SAMPLEFORMAT_UINT, 0},
      {"grey4", 5, 2, 1, 4, PHOTOMETRIC_MINISBLACK, COMPRESSION_NONE, PLANARCONFIG_CONTIG,
       SAMPLEFORMAT_UINT, 0},
      {"palette8", 4, 2, 1, 8, PHOTOMETRIC_PALETTE, COMPRESSION_NONE, PLANARCONFIG_CONTIG,
       SAMPLEFORMAT_UINT, 0},
      {"five_samples", 3, 2, 5, 8, PHOTOMETRIC_MINISBLACK, COMPRESSION_NONE, PLANARCONFIG_CONTIG,
       SAMPLEFORMAT_UINT, 0},
      {"double_grey", 2, 2, 1, 64, PHOTOMETRIC_MINISBLACK, COMPRESSION_NONE, PLANARCONFIG_CONTIG,
       SAMPLEFORMAT_IEEEFP, 0},
      {"rgb16_lzw_predictor", 4, 3, 3, 16, PHOTOMETRIC_RGB, COMPRESSION_LZW, PLANARCONFIG_CONTIG,
       SAMPLEFORMAT_UINT, 0, 2},
      {"float_deflate_predictor", 4, 2, 1, 32, PHOTOMETRIC_MINISBLACK, COMPRESSION_ADOBE_DEFLATE,
       PLANARCONFIG_CONTIG, SAMPLEFORMAT_IEEEFP, 0, 3},
      {"tiled_grey16_lzw", 16, 32, 1, 16, PHOTOMETRIC_MINISBLACK, COMPRESSION_LZW,
       PLANARCONFIG_CONTIG, SAMPLEFORMAT_UINT, 16},
      {"tiled_bilevel", 16, 16, 1, 1, PHOTOMETRIC_MINISBLACK, COMPRESSION_NONE, PLANARCONFIG_CONTIG,
       SAMPLEFORMAT_UINT, 16},
      // Colour spaces and sample formats the reader converts.
      {"miniswhite8", 4, 3, 1, 8, PHOTOMETRIC_MINISWHITE, COMPRESSION_NONE, PLANARCONFIG_CONTIG,
       SAMPLEFORMAT_UINT, 0},
      {"fax_g4", 40, 6, 1, 1, PHOTOMETRIC_MINISWHITE, COMPRESSION_CCITTFAX4, PLANARCONFIG_CONTIG,
       SAMPLEFORMAT_UINT, 0},
      {"fax_g3", 40, 6, 1, 1, PHOTOMETRIC_MINISWHITE, COMPRESSION_CCITTFAX3, PLANARCONFIG_CONTIG,
       SAMPLEFORMAT_UINT, 0},
      {"grey2", 7, 3, 1, 2, PHOTOMETRIC_MINISBLACK, COMPRESSION_NONE, PLANARCONFIG_CONTIG,
       SAMPLEFORMAT_UINT, 0},
      {"palette1", 11, 2, 1, 1, PHOTOMETRIC_PALETTE, COMPRESSION_NONE, PLANARCONFIG_CONTIG,
       SAMPLEFORMAT_UINT, 0},
      {"palette4_lzw", 9, 3, 1, 4, PHOTOMETRIC_PALETTE, COMPRESSION_LZW, PLANARCONFIG_CONTIG,
       SAMPLEFORMAT_UINT, 0},
      {"tiled_palette2", 16, 16, 1, 2, PHOTOMETRIC_PALETTE, COMPRESSION_NONE, PLANARCONFIG_CONTIG,
       SAMPLEFORMAT_UINT, 16},
      {"cmyk8", 4, 3, 4, 8, PHOTOMETRIC_SEPARATED, COMPRESSION_NONE, PLANARCONFIG_CONTIG,
       SAMPLEFORMAT_UINT, 0},
      {"cmyka16_planes", 3, 2, 5, 16, PHOTOMETRIC_SEPARATED, COMPRESSION_LZW, PLANARCONFIG_SEPARATE,
       SAMPLEFORMAT_UINT, 0},
      {"rgba8_premultiplied", 4, 2, 4, 8, PHOTOMETRIC_RGB, COMPRESSION_NONE, PLANARCONFIG_CONTIG,
       SAMPLEFORMAT_UINT, 0, 1, EXTRASAMPLE_ASSOCALPHA},
      {"greya16_premultiplied", 3, 2, 2, 16, PHOTOMETRIC_MINISBLACK, COMPRESSION_NONE,
       PLANARCONFIG_CONTIG, SAMPLEFORMAT_UINT, 0, 1, EXTRASAMPLE_ASSOCALPHA},
      {"half_rgb", 3, 2, 3, 16, PHOTOMETRIC_RGB, COMPRESSION_NONE, PLANARCONFIG_CONTIG,
       SAMPLEFORMAT_IEEEFP, 0},
      {"words_grey", 3, 2, 1, 32, PHOTOMETRIC_MINISBLACK, COMPRESSION_NONE, PLANARCONFIG_CONTIG,
       SAMPLEFORMAT_UINT, 0},
      {"untagged_words", 3, 2, 1, 32, PHOTOMETRIC_MINISBLACK, COMPRESSION_NONE, PLANARCONFIG_CONTIG,
       0, 0},
      {"planes_rgb16_lzw", 5, 3, 3, 16, PHOTOMETRIC_RGB, COMPRESSION_LZW, PLANARCONFIG_SEPARATE,
       SAMPLEFORMAT_UINT, 0},
      {"tiled_planes_rgba8", 16, 16, 4, 8, PHOTOMETRIC_RGB, COMPRESSION_NONE, PLANARCONFIG_SEPARATE,
       SAMPLEFORMAT_UINT, 16},
      {"jpeg_ycbcr", 16, 16, 3, 8, PHOTOMETRIC_YCBCR, COMPRESSION_JPEG, PLANARCONFIG_CONTIG,
       SAMPLEFORMAT_UINT, 0, 1, EXTRASAMPLE_UNASSALPHA, 16},
      {"ycbcr_subsampled", 6, 4, 3, 8, PHOTOMETRIC_YCBCR, COMPRESSION_NONE, PLANARCONFIG_CONTIG,
       SAMPLEFORMAT_UINT, 0},
      {"three_pages", 3, 2, 3, 8, PHOTOMETRIC_RGB, COMPRESSION_NONE, PLANARCONFIG_CONTIG,
       SAMPLEFORMAT_UINT, 0, 1, EXTRASAMPLE_UNASSALPHA, 2, 3},
  };
  for (const TiffLayout &l : layouts) tiffSeed(d, l);
}

// A 34-byte EXIF block whose first directory holds one entry, of tag 0 (an
// 8-byte text): a tag a new entry has before it is set.
std::string exifWithTagZero() {
  // The length is explicit because the block is full of zero bytes. It adds up as 8 for the
  // header, 2 for the entry count, 12 for the entry, 4 for the next directory and 8 for the text,
  // which therefore starts at 26 (1A).
  return std::string("II*\0\x08\0\0\0"                 // little-endian, first directory at 8
                     "\x01\0"                          // one entry:
                     "\0\0\x02\0\x08\0\0\0\x1A\0\0\0"  // tag 0, 8 characters at 26
                     "\0\0\0\0"                        // no further directory
                     "tagzero\0",
                     34);
}

// comps 4: CMYK stored as `inkSpace` (JCS_CMYK or JCS_YCCK), with the
// Adobe marker. A non-empty `exif` goes into an APP1 marker.
void jpegSeed(const std::string &path, int w, int h, int comps, bool progressive, bool subsample,
              J_COLOR_SPACE inkSpace = JCS_CMYK, const std::string &exif = "") {
  jpeg_compress_struct c;
  jpeg_error_mgr err;
  // The error manager has to be in place before the compressor is created, since creating it can
  // already report an error. The standard manager ends the process on a fatal one.
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  FILE *f = std::fopen(path.c_str(), "wb");
  if (!f) std::exit(1);
  jpeg_stdio_dest(&c, f);
  c.image_width = w;
  c.image_height = h;
  c.input_components = comps;
  c.in_color_space = comps == 1 ? JCS_GRAYSCALE : comps == 4 ? JCS_CMYK : JCS_RGB;
  // The defaults are derived from the input colour space and component count, so those are set
  // first. This call also fills in the component table and the stored colour space that the lines
  // below change.
  jpeg_set_defaults(&c);
  if (comps == 4) jpeg_set_colorspace(&c, inkSpace);
  jpeg_set_quality(&c, 75, TRUE);
  // The scan script depends on the stored colour space and the number of components, so it is made
  // after both are settled.
  if (progressive) jpeg_simple_progression(&c);
  // The defaults subsample the chroma of colour images, and a factor of 1 for each component turns
  // that off. The subsample flag has an effect for three components only; for CMYK and YCCK the
  // library's own factors stay.
  if (comps == 3 && !subsample) {
    for (int i = 0; i < 3; ++i) c.comp_info[i].h_samp_factor = c.comp_info[i].v_samp_factor = 1;
  }
  jpeg_start_compress(&c, TRUE);
  if (!exif.empty()) {
    // The EXIF block in a JPEG file follows a 6-byte identifier that ends in two zero bytes, hence
    // the explicit length. With the 34-byte block the marker holds 40 bytes. It has to be written
    // after the compressor is started and before the first row.
    const std::string app1 = std::string("Exif\0\0", 6) + exif;
    jpeg_write_marker(&c, JPEG_APP0 + 1, reinterpret_cast<const JOCTET *>(app1.data()),
                      static_cast<unsigned>(app1.size()));
  }
  std::vector<uint8_t> row = ramp(static_cast<size_t>(w) * comps, 13);
  // The library advances next_scanline with each row it takes, which ends the loop. The same row
  // is written every time, so the picture varies only from left to right.
  while (c.next_scanline < c.image_height) {
    JSAMPROW r = row.data();
    jpeg_write_scanlines(&c, &r, 1);
  }
  // Finishing flushes the remaining compressed data through the stdio destination, so it has to
  // come before fclose.
  jpeg_finish_compress(&c);
  std::fclose(f);
  jpeg_destroy_compress(&c);
}

void jpegSeeds() {
  std::string d = dir("jpg");
  jpegSeed(d + "/rgb_8x8.jpg", 8, 8, 3, false, false);
  jpegSeed(d + "/rgb_420_16x16.jpg", 16, 16, 3, false, true);
  jpegSeed(d + "/grey_9x5.jpg", 9, 5, 1, false, false);
  jpegSeed(d + "/progressive_8x8.jpg", 8, 8, 3, true, true);
  jpegSeed(d + "/cmyk_8x8.jpg", 8, 8, 4, false, false, JCS_CMYK);
  // The two inks seeds differ in how the library stores them: this one has it convert CMYK to
  // YCCK, the one above keeps CMYK as it is.
  jpegSeed(d + "/ycck_16x8.jpg", 16, 8, 4, false, true, JCS_YCCK);
  jpegSeed(d + "/exif_tag_zero.jpg", 9, 5, 1, false, false, JCS_CMYK, exifWithTagZero());
}

// loadPixmap on any bytes: one small file of each kind, the formats it
// names without reading them, and bytes of no format.
void anySeeds() {
  // The names have no extension, so the kind of each file can be told from its content alone.
  std::string d = dir("any");
  writeBytes(d + "/p6", "P6\n2 1\n255\n" + asString(ramp(6)));
  writeBytes(d + "/p2", "P2 2 1 255 1 2\n");
  writeBytes(d + "/pf", "Pf 1 1 -1\n" + std::string("\0\0\x80\x3F", 4));
  // A little-endian header pointing to a directory at offset 8 that has a count of zero entries,
  // so there is no image in it.
  writeBytes(d + "/tiff", std::string("II*\0\x08\0\0\0\0\0", 10));
  // Ends inside its first segment: the APP0 marker announces 16 bytes and the file stops after the
  // JFIF identifier.
  writeBytes(d + "/jpeg", std::string("\xFF\xD8\xFF\xE0\0\x10JFIF\0", 11));
  // The 8-byte signature, then the length and the name of the header chunk. The 13 bytes that the
  // chunk announces are absent.
  writeBytes(d + "/png", std::string("\x89PNG\r\n\x1A\n\0\0\0\x0DIHDR", 16));
  writeBytes(d + "/gif", "GIF89a\x01\0\x01\0");
  writeBytes(d + "/webp_head", "RIFF\x1A\0\0\0WEBPVP8L");
  // The literal is split after 18 because the f of ftyp is a hexadecimal digit and would be read
  // as part of the escape. The box announces 24 bytes, and the file ends after 20.
  writeBytes(d + "/heif_head", std::string("\0\0\0\x18"
                                           "ftypheic\0\0\0\0mif1",
                                           20));
  writeBytes(d + "/bmp_head", std::string("BM\x3E\0\0\0\0\0\0\0\x3E\0\0\0\x28\0\0\0", 18));
  writeBytes(d + "/text", "a few words\n");
  jpegSeed(d + "/jpeg_exif_tag_zero", 9, 5, 1, false, false, JCS_CMYK, exifWithTagZero());
}

void pngSeed(const std::string &path, int w, int h, int colourType, int depth, bool interlaced) {
  FILE *f = std::fopen(path.c_str(), "wb");
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // On an error libpng jumps back to this setjmp, which then returns non-zero and ends the run. It
  // has to stand before the first call that writes.
  if (!f || !png || !info || setjmp(png_jmpbuf(png))) std::exit(1);
  png_init_io(png, f);
  png_set_IHDR(png, info, w, h, depth, colourType,
               interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  if (colourType == PNG_COLOR_TYPE_PALETTE) {
    // Four colours are just what a 2-bit index can address, so each bit pattern of a palette2 row
    // is a valid index.
    png_color palette[4] = {{0, 0, 0}, {255, 0, 0}, {0, 200, 0}, {10, 20, 250}};
    png_set_PLTE(png, info, palette, 4);
    // Alpha for the first two entries, one transparent and one about half; the entries beyond the
    // list are opaque.
    png_byte alpha[2] = {0, 128};
    png_set_tRNS(png, info, alpha, 2, nullptr);
  }
  png_write_info(png, info);
  int channels = colourType == PNG_COLOR_TYPE_GRAY || colourType == PNG_COLOR_TYPE_PALETTE ? 1
                 : colourType == PNG_COLOR_TYPE_GRAY_ALPHA                                 ? 2
                 : colourType == PNG_COLOR_TYPE_RGB                                        ? 3
                                                                                           : 4;
  // Rounded up to whole bytes: 9 grey pixels of 1 bit take 2 bytes, and 6 palette pixels of 2 bits
  // take 12 bits, also 2 bytes.
  size_t rowBytes = (static_cast<size_t>(w) * channels * depth + 7) / 8;
  std::vector<uint8_t> row = ramp(rowBytes, 29);
  if (colourType == PNG_COLOR_TYPE_PALETTE)
    for (auto &b : row) b &= depth == 8 ? 3 : 0xff;  // indices inside the palette
  // Adam7 gives 7 passes. Each pass is handed all the full rows and the library picks out the
  // pixels that belong to it, so the 5 x 5 seed makes 35 row calls.
  int passes = interlaced ? png_set_interlace_handling(png) : 1;
  for (int p = 0; p < passes; ++p)
    for (int y = 0; y < h; ++y) png_write_row(png, row.data());
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  std::fclose(f);
}

void pngSeeds() {
  std::string d = dir("png");
  pngSeed(d + "/grey8.png", 4, 3, PNG_COLOR_TYPE_GRAY, 8, false);
  pngSeed(d + "/grey1.png", 9, 2, PNG_COLOR_TYPE_GRAY, 1, false);
  pngSeed(d + "/greya8.png", 3, 3, PNG_COLOR_TYPE_GRAY_ALPHA, 8, false);
  pngSeed(d + "/rgb8_interlaced.png", 5, 5, PNG_COLOR_TYPE_RGB, 8, true);
  pngSeed(d + "/rgba16.png", 2, 3, PNG_COLOR_TYPE_RGB_ALPHA, 16, false);
  pngSeed(d + "/palette2.png", 6, 2, PNG_COLOR_TYPE_PALETTE, 2, false);
}

// An EXR file of the named channels, every sample of one type, values
// above 1 among them; tiled when tileSize is not 0; the display window the
// data window grown by `margin` pixels on every side (cut when negative).
void exrSeed(const std::string &path, int w, int h, const std::vector<const char *> &channels,
             Imf::PixelType type, Imf::Compression compression, int tileSize = 0, int originX = 0,
             int margin = 0) {
  // Both corners belong to the window, hence the - 1. With width 6, height 5, origin 16 and margin
  // 3 the data window runs from (16, 0) to (21, 4) and the display window from (13, -3) to (24,
  // 7).
  Imath::Box2i box(Imath::V2i(originX, 0), Imath::V2i(originX + w - 1, h - 1));
  Imf::Header header(
      Imath::Box2i(box.min - Imath::V2i(margin, margin), box.max + Imath::V2i(margin, margin)),
      box);
  header.compression() = compression;
  const size_t n = channels.size(), bytes = type == Imf::HALF ? 2 : 4;
  std::vector<char> samples(static_cast<size_t>(w) * h * n * bytes);
  for (size_t i = 0; i < samples.size() / bytes; ++i) {
    // The values go from 0 to 22 / 5 = 4.4 in steps of 0.2 and then start again.
    const float v = (i % 23) / 5.0f;
    if (type == Imf::HALF) {
      Imath::half hv(v);
      std::memcpy(&samples[i * 2], &hv, 2);
    } else {
      std::memcpy(&samples[i * 4], &v, 4);
    }
  }
  Imf::FrameBuffer frame;
  for (size_t c = 0; c < n; ++c) {
    // The header must list the channels before the file is opened with it. The frame buffer is
    // matched to it by name, so the order of the list only sets how the samples are interleaved in
    // memory.
    header.channels().insert(channels[c], Imf::Channel(type));
    // Make shifts the base pointer for the window's origin, so that the first sample belongs to
    // the window's top left pixel even when that is not at (0, 0). The stride of n * bytes steps
    // over the other channels of a pixel.
    frame.insert(channels[c], Imf::Slice::Make(type, &samples[c * bytes], box, n * bytes));
  }
  if (tileSize) {
    // The tile description is part of the header, so it has to be set before the tiled file is
    // created from it.
    header.setTileDescription(Imf::TileDescription(tileSize, tileSize, Imf::ONE_LEVEL));
    Imf::TiledOutputFile file(path.c_str(), header);
    file.setFrameBuffer(frame);
    // The tile ranges include their last index: 9 x 7 pixels in tiles of 4 make 3 x 2 tiles,
    // numbered 0 to 2 and 0 to 1.
    file.writeTiles(0, file.numXTiles() - 1, 0, file.numYTiles() - 1);
  } else {
    Imf::OutputFile file(path.c_str(), header);
    file.setFrameBuffer(frame);
    file.writePixels(h);
  }
}

// Two scanline parts of 3 x 2 RGB half pixels.
void exrMultiPartSeed(const std::string &path) {
  Imf::Header headers[2];
  std::vector<Imath::half> samples(3 * 2 * 3, Imath::half(1.5f));
  for (int i = 0; i < 2; ++i) {
    headers[i] = Imf::Header(3, 2);
    // The parts of a file are told apart by name, so each needs its own, and each must state its
    // type.
    headers[i].setName(i ? "right" : "left");
    headers[i].setType(Imf::SCANLINEIMAGE);
    headers[i].compression() = Imf::ZIPS_COMPRESSION;
    for (const char *c : {"R", "G", "B"}) headers[i].channels().insert(c, Imf::Channel(Imf::HALF));
  }
  Imf::MultiPartOutputFile file(path.c_str(), headers, 2);
  for (int i = 0; i < 2; ++i) {
    Imf::OutputPart part(file, i);
    Imf::FrameBuffer frame;
    // Half samples take 2 bytes, so a pixel of three is 6 bytes and a row of three pixels 18. Both
    // parts are written from the same samples, all of them 1.5.
    for (int c = 0; c < 3; ++c)
      frame.insert(std::string(1, "RGB"[c]),
                   Imf::Slice(Imf::HALF, reinterpret_cast<char *>(&samples[c]), 6, 18));
    part.setFrameBuffer(frame);
    part.writePixels(2);
  }
}

void exrSeeds() {
  std::string d = dir("exr");
  // ZIP packs 16 rows to a block, so 18 rows give a full block and a short one of 2 rows.
  exrSeed(d + "/rgb_half_zip.exr", 5, 18, {"R", "G", "B"}, Imf::HALF, Imf::ZIP_COMPRESSION);
  // Neither side is a multiple of the tile size, so the last column of tiles is 1 pixel wide and
  // the last row 3 high.
  exrSeed(d + "/rgba_float_piz_tiled.exr", 9, 7, {"R", "G", "B", "A"}, Imf::FLOAT,
          Imf::PIZ_COMPRESSION, 4);
  exrSeed(d + "/y_half_rle.exr", 4, 3, {"Y"}, Imf::HALF, Imf::RLE_COMPRESSION);
  // The 0 keeps the file in scanlines, and -7 puts the data window at negative x, from -7 to -5.
  exrSeed(d + "/ya_float_none_offset.exr", 3, 2, {"Y", "A"}, Imf::FLOAT, Imf::NO_COMPRESSION, 0,
          -7);
  exrSeed(d + "/rgb_half_b44.exr", 8, 8, {"R", "G", "B"}, Imf::HALF, Imf::B44_COMPRESSION);
  exrSeed(d + "/rgba_half_pxr24.exr", 6, 4, {"R", "G", "B", "A"}, Imf::HALF,
          Imf::PXR24_COMPRESSION);
  exrSeed(d + "/rgb_half_dwaa_tiled.exr", 12, 10, {"R", "G", "B"}, Imf::HALF, Imf::DWAA_COMPRESSION,
          8);
  exrSeed(d + "/rgba_half_zip_framed.exr", 6, 5, {"R", "G", "B", "A"}, Imf::HALF,
          Imf::ZIP_COMPRESSION, 0, 16, 3);
  // The negative margin makes the display window smaller than the data: data from (-2, 0) to (7,
  // 8), display from (0, 2) to (5, 6).
  exrSeed(d + "/rgb_float_tiled_overscan.exr", 10, 9, {"R", "G", "B"}, Imf::FLOAT,
          Imf::ZIPS_COMPRESSION, 4, -2, -2);
  exrMultiPartSeed(d + "/two_parts.exr");
}

// A WebP file of a w x h ramp: lossless or lossy at quality 60, with alpha
// or without; with an ICC and an EXIF chunk when `chunks` is set.
void webpSeed(const std::string &path, int w, int h, bool alpha, bool lossless,
              bool chunks = false) {
  const int n = alpha ? 4 : 3;
  std::vector<uint8_t> rgba = ramp(static_cast<size_t>(w) * h * n);
  uint8_t *out = nullptr;
  size_t size = alpha ? (lossless ? WebPEncodeLosslessRGBA(rgba.data(), w, h, w * n, &out)
                                  : WebPEncodeRGBA(rgba.data(), w, h, w * n, 60, &out))
                      : (lossless ? WebPEncodeLosslessRGB(rgba.data(), w, h, w * n, &out)
                                  : WebPEncodeRGB(rgba.data(), w, h, w * n, 60, &out));
  // The encoder's buffer is copied and then given back with the library's own free function.
  std::string bytes(reinterpret_cast<const char *>(out), size);
  WebPFree(out);
  if (chunks) {
    WebPData image = {reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size()}, assembled;
    // The 1 makes the mux copy the image, as it does for the chunks below, so bytes can be
    // overwritten while the mux still exists.
    WebPMux *mux = WebPMuxCreate(&image, 1);
    // The profile is 64 filler characters, not a real one. The EXIF block is a header followed by
    // a directory of no entries: 8 + 2 + 4 = 14 bytes, with an explicit length for its zeros.
    const std::string icc(64, 'i'), exif("II*\0\x08\0\0\0\0\0\0\0\0\0", 14);
    WebPData iccData = {reinterpret_cast<const uint8_t *>(icc.data()), icc.size()};
    WebPData exifData = {reinterpret_cast<const uint8_t *>(exif.data()), exif.size()};
    WebPMuxSetChunk(mux, "ICCP", &iccData, 1);
    WebPMuxSetChunk(mux, "EXIF", &exifData, 1);
    WebPMuxAssemble(mux, &assembled);
    bytes.assign(reinterpret_cast<const char *>(assembled.bytes), assembled.size);
    WebPDataClear(&assembled);
    WebPMuxDelete(mux);
  }
  writeBytes(path, bytes);
}

// An animation of three small frames, the second one offset on the canvas.
void webpAnimationSeed(const std::string &path) {
  WebPAnimEncoderOptions options;
  WebPAnimEncoderOptionsInit(&options);
  WebPAnimEncoder *enc = WebPAnimEncoderNew(8, 6, &options);
  WebPConfig config;
  WebPConfigInit(&config);
  for (int frame = 0; frame < 3; ++frame) {
    WebPPicture pic;
    WebPPictureInit(&pic);
    // The import below reads the size from the picture, so it has to be set first.
    pic.width = 8;
    pic.height = 6;
    // The step of 37, 38 or 39 makes the three frames differ from one another.
    std::vector<uint8_t> rgba = ramp(8 * 6 * 4, 37 + frame);
    WebPPictureImportRGBA(&pic, rgba.data(), 8 * 4);
    WebPAnimEncoderAdd(enc, &pic, frame * 100, &config);
    WebPPictureFree(&pic);
  }
  // The call without a picture marks the end of the animation. The frames start at 0, 100 and 200
  // ms, and the 300 here gives the last one its duration.
  WebPAnimEncoderAdd(enc, nullptr, 300, nullptr);
  WebPData data;
  WebPDataInit(&data);
  // The assembled file belongs to data and is released after it has been written out.
  WebPAnimEncoderAssemble(enc, &data);
  writeBytes(path, std::string(reinterpret_cast<const char *>(data.bytes), data.size));
  WebPDataClear(&data);
  WebPAnimEncoderDelete(enc);
}

void webpSeeds() {
  std::string d = dir("webp");
  webpSeed(d + "/lossless_rgb.webp", 5, 4, false, true);
  webpSeed(d + "/lossless_rgba.webp", 3, 3, true, true);
  webpSeed(d + "/lossy_rgb.webp", 17, 9, false, false);
  webpSeed(d + "/lossy_rgba_chunks.webp", 6, 5, true, false, true);
  webpAnimationSeed(d + "/animation.webp");
}

void curveSeeds() {
  std::string d = dir("curve");
  writeBytes(d + "/pairs.cv", "380\t0.1\n390\t0.2\n400\t0.35\n");
  // The text ends right after a digit, so the last number is closed by the end of the file and not
  // by white space.
  writeBytes(d + "/no_final_newline.cv", "380 0.1\n390 0.2");
  // The last x value has no y value to go with it.
  writeBytes(d + "/odd_count.cv", "380 0.1 390\n");
  // Signs, both cases of the exponent letter, a carriage return, leading and trailing blanks and a
  // double tab, all around numbers that are themselves well formed.
  writeBytes(d + "/exponents.cv", "3.8e2 -1.5E-3\r\n  +390\t\t2e+0 \n");
  // The word that is not a number stands between good pairs, so there is still text to read after
  // it.
  writeBytes(d + "/bad_token.cv", "380 0.1\n390 abc\n400 0.3\n");
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_fuzz_seeds OUTDIR\n");
    return 1;
  }
  outDir = argv[1];
  // Makes one level only, so the parent directory must exist. An existing output directory is
  // kept, and seeds of the same name in it are overwritten.
  mkdir(outDir.c_str(), 0777);
  // Each of these functions makes its own directories, so their order does not matter and a new
  // one can be added at any place after outDir is set.
  pnmSeeds();
  pixSeeds();
  tiffSeeds();
  jpegSeeds();
  anySeeds();
  pngSeeds();
  exrSeeds();
  webpSeeds();
  curveSeeds();
  return 0;
}
