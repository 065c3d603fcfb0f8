// WebP files through libwebp. Reading gives an 8-bit RGB pixmap, RGBA when
// the file has alpha, from lossy and lossless files alike; of an animation
// the first frame is read (as the canvas shows it), with a note saying so.
// The ICC profile, EXIF and XMP chunks fill the metadata record.
//
// Writing is lossless unless a quality is given (then lossy at that
// quality); the colour under fully transparent pixels is kept. WebP holds
// 8-bit RGB or RGBA: grey is written as RGB, and 16-bit and float samples
// are scaled to 8 bits (floats clamped to 0..1 first).
#include "PixFormats.h"

#include <webp/decode.h>
#include <webp/demux.h>
#include <webp/encode.h>
#include <webp/mux.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "ExifBlock.h"
#include "FailureReport.h"
#include "IccProfile.h"
#include "InputFile.h"
#include "PixelSamples.h"
#include "RasterChecks.h"
#include "TovuAssert.h"

namespace {

// A RIFF chunk's size field is 32 bits: no WebP file is larger.
constexpr long long kLargestWebpFile = 0xffffffffll + 8;

// The most pixels a WebP file may announce per byte it holds. Lossless
// prefix codes of one symbol cost no bits at all, so a few dozen bytes can
// announce a flat 16383 x 16383 picture (a gigabyte to decode); the encoder
// itself needs a byte per 25 000 pixels or so even for a flat picture (a
// flat 8000 x 8000 picture takes 2.5 kB). Of an animation the canvas
// counts, which its frames need not cover.
constexpr long long kMostPixelsPerByte = 1 << 16;

// The whole file; false after reporting why it cannot be read. Only a
// regular file is read: its size is known before its bytes are taken, and a
// pipe could hand over up to 4 GB first.
bool readWholeFile(FILE *fp, const char *filename, std::vector<uint8_t> &bytes) {
  const long long size = regularFileSize(fileno(fp));
  if (size < 0) {
    reportFailure(filename, "a WebP file is read only from a regular file");
    return false;
  }
  if (size > kLargestWebpFile) {
    reportFailure(filename, "too large for a WebP file");
    return false;
  }
  bytes.reserve(static_cast<size_t>(size));
  uint8_t block[1 << 16];
  for (size_t got; (got = std::fread(block, 1, sizeof block, fp)) > 0;) {
    // A file that grows while it is read is read no further than its size.
    got = std::min(got, static_cast<size_t>(size) - bytes.size());
    if (got == 0) break;
    bytes.insert(bytes.end(), block, block + got);
  }
  if (std::ferror(fp)) {
    reportSystemFailure(filename, "cannot read", errno);
    return false;
  }
  return true;
}

const char *statusWords(VP8StatusCode status) {
  switch (status) {
    case VP8_STATUS_OUT_OF_MEMORY: return "no memory to decode the WebP image";
    case VP8_STATUS_UNSUPPORTED_FEATURE: return "the WebP file uses a feature not supported";
    case VP8_STATUS_NOT_ENOUGH_DATA: return "the WebP file ends early";
    default: return "the WebP image data is damaged";
  }
}

// The chunk `fourcc` of the file as a string; empty when it has none.
std::string chunkOf(const WebPDemuxer *demux, const char *fourcc) {
  WebPChunkIterator it;
  std::string data;
  if (WebPDemuxGetChunk(demux, fourcc, 1, &it))
    data.assign(reinterpret_cast<const char *>(it.chunk.bytes), it.chunk.size);
  WebPDemuxReleaseChunkIterator(&it);
  return data;
}

void readMetadata(const WebPDemuxer *demux, ImageMetadata *meta) {
  if (!(WebPDemuxGetI(demux, WEBP_FF_FORMAT_FLAGS) & (ICCP_FLAG | EXIF_FLAG | XMP_FLAG))) return;
  meta->icc = chunkOf(demux, "ICCP");
  const std::string exif = chunkOf(demux, "EXIF");
  if (!exif.empty()) {
    meta->exif = exifBlockFrom(exif.data(), exif.size());
    meta->orientation = exifOrientation(meta->exif);
  }
  meta->xmp = chunkOf(demux, "XMP ");
}

TovuPixmap newWebpPixmap(int w, int h, bool alpha, const char *filename) {
  const int spp = alpha ? 4 : 3;
  if (!pixmapSizeFits(w, h, spp, 8)) {
    reportFailure(filename, "WebP image of %d x %d pixels is too large", w, h);
    return emptyPixmap();
  }
  TovuPixmap p = tryNewPixmap(w, h, spp, 8);
  if (!p.data) reportFailure(filename, "no memory for a WebP image of %d x %d pixels", w, h);
  return p;
}

TovuPixmap decodeStill(const std::vector<uint8_t> &bytes, const WebPBitstreamFeatures &f,
                       const char *filename) {
  TovuPixmap p = newWebpPixmap(f.width, f.height, f.has_alpha, filename);
  if (!p.data) return p;
  WebPDecoderConfig config;
  WebPInitDecoderConfig(&config);
  config.output.colorspace = f.has_alpha ? MODE_RGBA : MODE_RGB;
  config.output.is_external_memory = 1;
  config.output.u.RGBA.rgba = p.data;
  config.output.u.RGBA.stride = p.width * p.spp;
  config.output.u.RGBA.size = static_cast<size_t>(pixmapByteCount(p.width, p.height, p.spp, 8));
  const VP8StatusCode status = WebPDecode(bytes.data(), bytes.size(), &config);
  WebPFreeDecBuffer(&config.output);
  if (status != VP8_STATUS_OK) {
    reportFailure(filename, "%s", statusWords(status));
    destroyPixmap(p);
    return emptyPixmap();
  }
  return p;
}

// The first frame of an animation as the canvas shows it: the frame at its
// offset on a canvas of transparent black (the first frame is never blended
// with anything). The frame is decoded straight into the one canvas held.
TovuPixmap decodeFirstFrame(const std::vector<uint8_t> &bytes, const WebPBitstreamFeatures &f,
                            const char *filename) {
  WebPData data = {bytes.data(), bytes.size()};
  WebPDemuxer *demux = WebPDemux(&data);
  WebPIterator frame;
  if (!demux || !WebPDemuxGetFrame(demux, 1, &frame)) {
    reportFailure(filename, "the WebP animation is damaged");
    WebPDemuxDelete(demux);
    return emptyPixmap();
  }
  const int width = static_cast<int>(WebPDemuxGetI(demux, WEBP_FF_CANVAS_WIDTH));
  const int height = static_cast<int>(WebPDemuxGetI(demux, WEBP_FF_CANVAS_HEIGHT));
  const uint32_t frames = WebPDemuxGetI(demux, WEBP_FF_FRAME_COUNT);
  TovuPixmap p = newWebpPixmap(width, height, f.has_alpha, filename);
  bool ok = p.data != nullptr;
  if (ok) {
    std::memset(p.data, 0, static_cast<size_t>(pixmapByteCount(width, height, p.spp, 8)));
    // The demuxer has checked that the frame lies within the canvas.
    const size_t stride = static_cast<size_t>(width) * p.spp;
    WebPDecoderConfig config;
    WebPInitDecoderConfig(&config);
    config.output.colorspace = p.spp == 4 ? MODE_RGBA : MODE_RGB;
    config.output.is_external_memory = 1;
    config.output.u.RGBA.rgba =
        p.data + static_cast<size_t>(frame.y_offset) * stride + frame.x_offset * p.spp;
    config.output.u.RGBA.stride = static_cast<int>(stride);
    config.output.u.RGBA.size =
        stride * (frame.height - 1) + static_cast<size_t>(frame.width) * p.spp;
    const VP8StatusCode status = WebPDecode(frame.fragment.bytes, frame.fragment.size, &config);
    WebPFreeDecBuffer(&config.output);
    ok = status == VP8_STATUS_OK;
    if (!ok) {
      reportFailure(filename, "the first frame of the WebP animation cannot be decoded");
      destroyPixmap(p);
      p = emptyPixmap();
    }
  }
  if (ok && frames > 1)
    reportLine("%s: animated WebP of %u frames: only the first is read\n", filename, frames);
  WebPDemuxReleaseIterator(&frame);
  WebPDemuxDelete(demux);
  return p;
}

TovuPixmap readWebp(const std::vector<uint8_t> &bytes, const char *filename, ImageMetadata *meta) {
  WebPBitstreamFeatures f;
  const VP8StatusCode status = WebPGetFeatures(bytes.data(), bytes.size(), &f);
  if (status != VP8_STATUS_OK) {
    reportFailure(filename, "%s",
                  status == VP8_STATUS_BITSTREAM_ERROR ? "not a WebP file" : statusWords(status));
    return emptyPixmap();
  }
  const long long pixels = static_cast<long long>(f.width) * f.height;
  if (pixels / kMostPixelsPerByte >= static_cast<long long>(bytes.size())) {
    reportFailure(filename,
                  "WebP file of %zu bytes is too small to hold the %d x %d image it announces",
                  bytes.size(), f.width, f.height);
    return emptyPixmap();
  }
  TovuPixmap p =
      f.has_animation ? decodeFirstFrame(bytes, f, filename) : decodeStill(bytes, f, filename);
  if (p.data && meta) {
    WebPData data = {bytes.data(), bytes.size()};
    WebPDemuxer *demux = WebPDemux(&data);
    if (demux) readMetadata(demux, meta);
    WebPDemuxDelete(demux);
  }
  return p;
}

}  // namespace

TovuPixmap loadWEBP(const char *filename, ImageMetadata *meta) {
  FILE *fp = openImageStream(filename);
  if (!fp) return emptyPixmap();
  std::vector<uint8_t> bytes;
  const bool read = readWholeFile(fp, filename, bytes);
  std::fclose(fp);
  return read ? readWebp(bytes, filename, meta) : emptyPixmap();
}

namespace {

const char *encodeWords(WebPEncodingError error) {
  switch (error) {
    case VP8_ENC_ERROR_OUT_OF_MEMORY:
    case VP8_ENC_ERROR_BITSTREAM_OUT_OF_MEMORY: return "no memory to encode the WebP image";
    case VP8_ENC_ERROR_BAD_DIMENSION: return "WebP holds at most 16383 x 16383 pixels";
    case VP8_ENC_ERROR_FILE_TOO_BIG: return "the image is too large for a WebP file";
    default: return "the WebP encoder failed";
  }
}

// The pixmap as 8-bit RGB or RGBA samples, as the pixel access reads it.
std::vector<uint8_t> rgbSamples(TovuPixmap p, bool alpha) {
  const int n = alpha ? 4 : 3;
  std::vector<uint8_t> out(static_cast<size_t>(p.width) * p.height * n);
  size_t i = 0;
  for (int y = 0; y < p.height; ++y)
    for (int x = 0; x < p.width; ++x) {
      const TovuPixel c = getPixel(p, x, y);
      out[i++] = floatToSample8(c.r);
      out[i++] = floatToSample8(c.g);
      out[i++] = floatToSample8(c.b);
      if (alpha) out[i++] = floatToSample8(c.a);
    }
  return out;
}

// Encodes the image; false after reporting why not.
bool encodeWebp(TovuPixmap p, const SaveOptions &opts, const char *shownName,
                WebPMemoryWriter &encoded) {
  WebPConfig config;
  if (!WebPConfigInit(&config)) {
    reportFailure(shownName, "the WebP library does not match its headers");
    return false;
  }
  if (opts.quality > 0) {
    config.quality = static_cast<float>(opts.quality);
  } else {
    config.lossless = 1;
  }
  // The colour under transparent pixels is part of the image too.
  config.exact = 1;
  WebPPicture picture;
  WebPPictureInit(&picture);
  picture.width = p.width;
  picture.height = p.height;
  picture.use_argb = config.lossless;
  picture.writer = WebPMemoryWrite;
  picture.custom_ptr = &encoded;
  const bool alpha = p.spp == 2 || p.spp == 4;
  const std::vector<uint8_t> samples = rgbSamples(p, alpha);
  const int stride = p.width * (alpha ? 4 : 3);
  const int imported = alpha ? WebPPictureImportRGBA(&picture, samples.data(), stride)
                             : WebPPictureImportRGB(&picture, samples.data(), stride);
  const bool ok = imported && WebPEncode(&config, &picture);
  if (!ok) reportFailure(shownName, "%s", encodeWords(picture.error_code));
  WebPPictureFree(&picture);
  return ok;
}

// The encoded image with the metadata chunks added; false after reporting.
bool addMetadata(const WebPMemoryWriter &encoded, const ImageMetadata &meta, const char *shownName,
                 WebPData &assembled) {
  const std::string exif = exifForOutput(meta);
  // WebP holds RGB samples: a grey or CMYK profile is left out.
  const std::string *icc = iccProfileToWrite(meta, 3, shownName);
  const std::string none;
  struct {
    const char *fourcc;
    const std::string &data;
  } chunks[] = {{"ICCP", icc ? *icc : none}, {"EXIF", exif}, {"XMP ", meta.xmp}};
  WebPData image = {encoded.mem, encoded.size};
  WebPMux *mux = WebPMuxCreate(&image, 0);
  bool ok = mux != nullptr;
  for (const auto &c : chunks) {
    if (!ok || c.data.empty()) continue;
    WebPData d = {reinterpret_cast<const uint8_t *>(c.data.data()), c.data.size()};
    ok = WebPMuxSetChunk(mux, c.fourcc, &d, 1) == WEBP_MUX_OK;
  }
  ok = ok && WebPMuxAssemble(mux, &assembled) == WEBP_MUX_OK;
  if (!ok) reportFailure(shownName, "the metadata cannot be put in the WebP file");
  WebPMuxDelete(mux);
  return ok;
}

bool hasWebpMetadata(const ImageMetadata *meta) {
  return meta &&
         (!meta->icc.empty() || !meta->exif.empty() || !meta->xmp.empty() || meta->orientation > 1);
}

}  // namespace

bool saveWEBP(TovuPixmap p, FILE *out, const char *shownName, const SaveOptions &opts) {
  TOVU_ASSERT(p.bps == 8 || p.bps == 16 || p.bps == 32);
  TOVU_ASSERT(p.spp >= 1 && p.spp <= 4);
  if (!out) {
    reportLine("File open error:%s\n", shownName);
    return false;
  }
  if (p.width > WEBP_MAX_DIMENSION || p.height > WEBP_MAX_DIMENSION) {
    reportFailure(shownName, "WebP holds at most %d x %d pixels, not %d x %d", WEBP_MAX_DIMENSION,
                  WEBP_MAX_DIMENSION, p.width, p.height);
    return false;
  }
  WebPMemoryWriter encoded;
  WebPMemoryWriterInit(&encoded);
  WebPData assembled = {nullptr, 0};
  bool ok = encodeWebp(p, opts, shownName, encoded);
  if (ok && hasWebpMetadata(opts.metadata))
    ok = addMetadata(encoded, *opts.metadata, shownName, assembled);
  if (ok) {
    const uint8_t *bytes = assembled.bytes ? assembled.bytes : encoded.mem;
    const size_t size = assembled.bytes ? assembled.size : encoded.size;
    errno = 0;
    if (std::fwrite(bytes, 1, size, out) != size || std::fflush(out) != 0) {
      reportSystemFailure(shownName, "cannot write", errno);
      ok = false;
    }
  }
  WebPDataClear(&assembled);
  WebPMemoryWriterClear(&encoded);
  return ok;
}
