// Reading OpenEXR files through the OpenEXR library: the R, G, B and A
// channels (Y for grey, Y and A for grey with alpha) of half or float
// samples, scanline or tiled, in any compression the library reads, into a
// float pixmap: values above 1.0 and below 0.0 stay as they are. The
// pixmap is the display window, 0 where the data window does not cover it,
// and its colour is divided by alpha (the file's is premultiplied). Other
// layouts (chroma channels, layers without a main R, G, B or Y, deep data,
// subsampled or integer channels) are refused by name.
//
// The library reports every problem by throwing; every throw is caught here
// and becomes one line naming the file.
#include "PixFormats.h"

#include <ImfChannelList.h>
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfIO.h>
#include <ImfInputFile.h>
#include <ImfPartType.h>
#include <ImfTileDescriptionAttribute.h>
#include <ImfVersion.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "ExrInternal.h"
#include "FailureReport.h"
#include "InputFile.h"
#include "RasterChecks.h"

using exrfile::initialiseLibrary;
using exrfile::oneLine;
using exrfile::systemWords;

namespace {

// An open stdio stream as the library's input.
class FileInput : public Imf::IStream {
public:
  FileInput(FILE *fp, const char *name) : Imf::IStream(name), fp_(fp) {}
  bool read(char c[], int n) override {
    if (n < 0 || std::fread(c, 1, static_cast<size_t>(n), fp_) != static_cast<size_t>(n))
      throw std::runtime_error(std::ferror(fp_) ? "cannot read: " + systemWords(errno)
                                                : std::string("the file ends early"));
    return true;
  }
  uint64_t tellg() override {
    off_t at = ftello(fp_);
    if (at < 0) throw std::runtime_error("cannot tell the read position");
    return static_cast<uint64_t>(at);
  }
  void seekg(uint64_t pos) override {
    if (pos > static_cast<uint64_t>(INT64_MAX) || fseeko(fp_, static_cast<off_t>(pos), SEEK_SET))
      throw std::runtime_error("the file ends early");
  }
  void clear() override { std::clearerr(fp_); }

private:
  FILE *fp_;
};

// Names of a file's channels, comma-separated, for messages.
std::string channelNames(const Imf::ChannelList &channels) {
  std::string names;
  for (auto c = channels.begin(); c != channels.end(); ++c) {
    if (!names.empty()) names += ", ";
    names += c.name();
  }
  return names.empty() ? "none" : names;
}

// The channels a pixmap is filled from, in sample order; empty when the file
// has no layout that is read, and then `why` says what it has.
std::vector<std::string> pixmapChannels(const Imf::Header &header, std::string &why) {
  const Imf::ChannelList &channels = header.channels();
  auto has = [&](const char *name) { return channels.findChannel(name) != nullptr; };
  std::vector<std::string> order;
  if (has("R") && has("G") && has("B"))
    order = {"R", "G", "B"};
  else if (has("Y") && !has("RY") && !has("BY"))
    order = {"Y"};
  if (order.empty()) {
    if (has("RY") || has("BY"))
      why = "EXR luminance and chroma channels (" + channelNames(channels) + ") are not read";
    else
      why = "EXR channels " + channelNames(channels) +
            " are not read (only R, G, B or Y, each with an optional A)";
    return order;
  }
  if (has("A")) order.push_back("A");
  for (const std::string &name : order) {
    const Imf::Channel *c = channels.findChannel(name);
    if (c->xSampling != 1 || c->ySampling != 1) {
      why = "EXR channel " + name + " is subsampled, which is not read";
      return {};
    }
    if (c->type != Imf::HALF && c->type != Imf::FLOAT) {
      why = "EXR channel " + name + " holds integers, which are not read (only half or float)";
      return {};
    }
  }
  return order;
}

long long boxWidth(const Imath::Box2i &box) {
  return static_cast<long long>(box.max.x) - box.min.x + 1;
}
long long boxHeight(const Imath::Box2i &box) {
  return static_cast<long long>(box.max.y) - box.min.y + 1;
}

// Rows of a scanline file that one chunk holds, by compression (at least
// the largest for a compression this code does not know).
int rowsPerChunk(Imf::Compression c) {
  switch (c) {
    case Imf::NO_COMPRESSION:
    case Imf::RLE_COMPRESSION:
    case Imf::ZIPS_COMPRESSION: return 1;
    case Imf::ZIP_COMPRESSION:
    case Imf::PXR24_COMPRESSION: return 16;
    case Imf::PIZ_COMPRESSION:
    case Imf::B44_COMPRESSION:
    case Imf::B44A_COMPRESSION:
    case Imf::DWAA_COMPRESSION: return 32;
    default: return 256;
  }
}

// The most pixels a display window may have beyond 64 times its data
// window's: an 8192 x 8192 frame.
constexpr long long kLargestEmptyFrame = 1ll << 26;

// What the header announces, checked before the library sets aside any
// memory for it: empty when it can be read into a pixmap, else the reason.
std::string headerProblem(const Imf::Header &header, size_t channelCount) {
  const Imath::Box2i &box = header.dataWindow();
  const long long w = boxWidth(box), h = boxHeight(box);
  if (w < 1 || h < 1 || w > INT32_MAX || h > INT32_MAX ||
      !pixmapSizeFits(w, h, static_cast<long long>(channelCount), 32))
    return "EXR image of " + std::to_string(w) + " x " + std::to_string(h) +
           " pixels is too large or empty";
  // The picture is the display window; where the data window does not
  // cover it, it is 0. A frame far larger than the pixels the file holds is
  // refused, so that a few bytes cannot announce gigabytes of empty frame.
  const Imath::Box2i &frame = header.displayWindow();
  const long long fw = boxWidth(frame), fh = boxHeight(frame);
  if (fw < 1 || fh < 1 || fw > INT32_MAX || fh > INT32_MAX ||
      !pixmapSizeFits(fw, fh, static_cast<long long>(std::min<size_t>(channelCount, 4)), 32) ||
      (fw * fh > kLargestEmptyFrame && fw * fh / 64 > w * h))
    return "EXR display window of " + std::to_string(fw) + " x " + std::to_string(fh) +
           " pixels is too large for its data window of " + std::to_string(w) + " x " +
           std::to_string(h);
  // The library decodes a chunk (a block of rows or a tile) at a time, into
  // buffers of a few times the chunk's samples of every channel in the file:
  // four chunks must fit where a picture fits, so that a short or narrow
  // picture cannot make the library take far more memory than the picture.
  const long long channels = static_cast<long long>(channelCount);
  if (header.hasTileDescription()) {
    const Imf::TileDescription &t = header.tileDescription();
    if (t.xSize < 1 || t.ySize < 1 || !pixmapSizeFits(t.xSize, 4ll * t.ySize, channels, 32))
      return "EXR tiles of " + std::to_string(t.xSize) + " x " + std::to_string(t.ySize) +
             " pixels are too large";
  } else if (!pixmapSizeFits(w, 4ll * rowsPerChunk(header.compression()), channels, 32)) {
    return "EXR rows of " + std::to_string(w) + " pixels are too large";
  }
  return "";
}

size_t countChannels(const Imf::ChannelList &channels) {
  size_t n = 0;
  for (auto c = channels.begin(); c != channels.end(); ++c) ++n;
  return n;
}

// The fewest chunks (row blocks or full-resolution tiles) that can hold the
// image the header announces. Each one has an 8-byte entry in the table of
// offsets after the header and at least 8 bytes of its own in a single-part
// file, so a small file that announces a huge picture is refused before the
// picture's memory is taken.
long long fewestChunks(const Imf::Header &header) {
  const Imath::Box2i &box = header.dataWindow();
  const long long w = boxWidth(box), h = boxHeight(box);
  if (header.hasTileDescription()) {
    const Imf::TileDescription &t = header.tileDescription();
    return ((w + t.xSize - 1) / t.xSize) * ((h + t.ySize - 1) / t.ySize);
  }
  const int rows = rowsPerChunk(header.compression());
  return (h + rows - 1) / rows;
}

// The value size of each attribute type the library reads a fixed number of
// bytes of, whatever size the file gives; -1 for types of variable size.
int fixedAttributeSize(const std::string &type) {
  static const struct {
    const char *type;
    int size;
  } sizes[] = {
      {"box2i", 16},
      {"box2f", 16},
      {"chromaticities", 32},
      {"compression", 1},
      {"deepImageState", 1},
      {"double", 8},
      {"envmap", 1},
      {"float", 4},
      {"int", 4},
      {"keycode", 28},
      {"lineOrder", 1},
      {"m33f", 36},
      {"m33d", 72},
      {"m44f", 64},
      {"m44d", 128},
      {"rational", 8},
      {"tiledesc", 9},
      {"timecode", 8},
      {"v2i", 8},
      {"v2f", 8},
      {"v2d", 16},
      {"v3i", 12},
      {"v3f", 12},
      {"v3d", 24},
  };
  for (const auto &s : sizes)
    if (type == s.type) return s.size;
  return -1;
}

// Reads the headers of the file (after the magic number and version field,
// at the current position) as the library will, without keeping them, and
// throws unless every attribute's value takes exactly the bytes it claims
// and those lie inside the file: the library sets aside the memory an
// attribute announces before it reads the bytes, and reads some types
// without looking at the size. Leaves the position where it was and returns
// the number of parts (headers) the file has.
int checkAttributeSizes(FILE *fp, long long fileSize, int version) {
  const off_t start = ftello(fp);
  const size_t longestName = (version & Imf::LONG_NAMES_FLAG) ? 255 : 31;
  auto fail = [](const char *what) { throw std::runtime_error(what); };
  auto readInt = [&](uint32_t &v) {
    unsigned char b[4];
    if (std::fread(b, 1, 4, fp) != 4) fail("the file ends early");
    v = b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<uint32_t>(b[3]) << 24);
  };
  auto skip = [&](long long n) {
    if (fseeko(fp, static_cast<off_t>(n), SEEK_CUR)) fail("the file ends early");
  };
  // A name; empty for the null byte that ends a list.
  auto readName = [&]() {
    std::string name;
    for (int c; (c = std::fgetc(fp)) != 0;) {
      if (c == EOF) fail("the file ends early");
      if (name.size() == longestName) fail("EXR attribute or channel name too long");
      name += static_cast<char>(c);
    }
    return name;
  };
  const bool multiPart = Imf::isMultiPart(version);
  int parts = 1;
  for (;;) {
    std::string name = readName();
    if (name.empty()) {
      // A single-part header ends here; a multi-part file has one header per
      // part and an empty one after them.
      if (!multiPart) break;
      const int c = std::fgetc(fp);
      if (c == 0 || c == EOF) break;
      std::ungetc(c, fp);
      ++parts;
      continue;
    }
    const std::string type = readName();
    if (type.empty()) fail("EXR attribute without a type");
    uint32_t size;
    readInt(size);
    const long long at = ftello(fp);
    if (size > 0x7fffffffu || static_cast<long long>(size) > fileSize - at)
      fail("an EXR attribute claims more bytes than the file has");
    const int fixed = fixedAttributeSize(type);
    if (fixed >= 0 && size != static_cast<uint32_t>(fixed))
      fail("an EXR attribute has the wrong size for its type");
    if (type == "chlist") {
      // Channels: a name, then 16 bytes, until an empty name.
      while (!readName().empty()) skip(16);
    } else if (type == "preview") {
      uint32_t w, h;
      if (size < 8) fail("EXR preview image of the wrong size");
      readInt(w);
      readInt(h);
      // w x h pixels of 4 bytes, compared without overflow.
      if ((w != 0 && h > (size - 8) / 4 / w) || 8 + 4ull * w * h != size)
        fail("EXR preview image of the wrong size");
    } else if (type == "stringvector") {
      for (uint32_t used = 0; used < size;) {
        uint32_t length;
        if (size - used < 4) fail("EXR string list of the wrong size");
        readInt(length);
        used += 4;
        if (length > size - used) fail("EXR string list of the wrong size");
        skip(length);
        used += length;
      }
    } else if (type == "floatvector" && size % 4 != 0) {
      fail("an EXR attribute has the wrong size for its type");
    }
    if (type == "chlist" && ftello(fp) != at + size) fail("an EXR channel list has the wrong size");
    if (fseeko(fp, at + size, SEEK_SET)) fail("the file ends early");
  }
  if (fseeko(fp, start, SEEK_SET)) fail("cannot seek in the file");
  return parts;
}

// Rows of the data window read per call when the frame holds only some of
// their columns: a band of them is read aside and the columns inside the
// frame copied.
constexpr int kAsideRows = 64;

// The samples of the data window that lie inside the display window, into
// `p`, the display window's frame (cleared to 0, which stays where the file
// has no pixels).
void readIntoFrame(Imf::InputFile &file, const std::vector<std::string> &order, TovuPixmap p) {
  const Imath::Box2i data = file.header().dataWindow();
  const Imath::Box2i shown = file.header().displayWindow();
  const Imath::Box2i both(
      Imath::V2i(std::max(data.min.x, shown.min.x), std::max(data.min.y, shown.min.y)),
      Imath::V2i(std::min(data.max.x, shown.max.x), std::min(data.max.y, shown.max.y)));
  if (both.isEmpty()) return;
  const int spp = p.spp;
  const size_t xStride = sizeof(float) * spp, yStride = xStride * static_cast<size_t>(p.width);
  // Pixel (x, y) of the file's coordinates in the frame.
  auto inFrame = [&](int x, int y) {
    return p.data + (static_cast<long long>(y) - shown.min.y) * static_cast<long long>(yStride) +
           (static_cast<long long>(x) - shown.min.x) * static_cast<long long>(xStride);
  };
  if (both.min.x == data.min.x && both.max.x == data.max.x) {
    // Every column of the rows read lies in the frame: read straight into it.
    Imf::FrameBuffer frame;
    for (int i = 0; i < spp; ++i)
      frame.insert(order[i],
                   Imf::Slice::Make(Imf::FLOAT, inFrame(both.min.x, both.min.y) + 4 * i, both.min,
                                    boxWidth(both), boxHeight(both), xStride, yStride));
    file.setFrameBuffer(frame);
    file.readPixels(both.min.y, both.max.y);
    return;
  }
  const long long dataWidth = boxWidth(data);
  const size_t asideStride = xStride * static_cast<size_t>(dataWidth);
  // No more rows aside than the frame takes: a wide data window of few rows
  // costs no more than its own samples.
  const long long asideRows = std::min<long long>(kAsideRows, boxHeight(both));
  std::vector<float> aside(static_cast<size_t>(dataWidth) * spp * static_cast<size_t>(asideRows));
  for (int y0 = both.min.y; y0 <= both.max.y;) {
    const int rows = static_cast<int>(std::min<long long>(asideRows, 1ll + both.max.y - y0));
    Imf::FrameBuffer frame;
    for (int i = 0; i < spp; ++i)
      frame.insert(order[i],
                   Imf::Slice::Make(Imf::FLOAT, aside.data() + i, Imath::V2i(data.min.x, y0),
                                    dataWidth, rows, xStride, asideStride));
    file.setFrameBuffer(frame);
    file.readPixels(y0, y0 + rows - 1);
    const size_t skip = static_cast<size_t>(both.min.x - data.min.x) * spp;
    const size_t bytes = static_cast<size_t>(boxWidth(both)) * xStride;
    for (int r = 0; r < rows; ++r)
      std::memcpy(inFrame(both.min.x, y0 + r),
                  aside.data() + static_cast<size_t>(r) * dataWidth * spp + skip, bytes);
    y0 += rows;
  }
}

// EXR colour is premultiplied by alpha; the pixmap's is not. Each colour
// sample is divided by its pixel's alpha, except under an alpha of 0 or one
// that is not finite, where the colour stays as stored (0 in a file whose
// colour is only what the alpha lets through). A division by 1 leaves the
// colour as it is, so the loop has no branch.
template <int Spp>
void unpremultiplyPixels(float *px, long long pixels) {
  for (long long i = 0; i < pixels; ++i, px += Spp) {
    const float a = px[Spp - 1];
    const float by = a != 0 && std::isfinite(a) ? a : 1.0f;
    for (int c = 0; c < Spp - 1; ++c) px[c] /= by;
  }
}

void unpremultiply(TovuPixmap p) {
  float *px = reinterpret_cast<float *>(p.data);
  const long long pixels = static_cast<long long>(p.width) * p.height;
  if (p.spp == 4)
    unpremultiplyPixels<4>(px, pixels);
  else
    unpremultiplyPixels<2>(px, pixels);
}

// Reads the image; throws (the library, or here) with the reason on failure.
TovuPixmap readExr(FILE *fp, long long fileSize, const char *filename, int &parts,
                   ImageMetadata *meta) {
  FileInput in(fp, filename);
  // The header first, on its own: the library's reader sets up its line and
  // tile buffers from it, so a size that does not fit is refused before.
  char start[8];
  in.read(start, 8);
  if (!Imf::isImfMagic(start)) throw std::runtime_error("not an EXR file");
  // The version field, stored least significant byte first.
  int version = 0;
  for (int i = 7; i >= 4; --i) version = (version << 8) | static_cast<unsigned char>(start[i]);
  if (Imf::getVersion(version) != Imf::EXR_VERSION || !Imf::supportsFlags(Imf::getFlags(version)))
    throw std::runtime_error("EXR file of an unknown version");
  // The library seeks in the file, so only a regular file is read.
  if (fileSize < 0) throw std::runtime_error("an EXR file is read only from a regular file");
  parts = checkAttributeSizes(fp, fileSize, version);
  Imf::Header peek;
  peek.readFrom(in, version);
  if (Imf::isNonImage(version) || (peek.hasType() && Imf::isDeepData(peek.type())))
    throw std::runtime_error("EXR deep data is not read");
  peek.sanityCheck(Imf::isTiled(version) || (peek.hasType() && Imf::isTiled(peek.type())),
                   Imf::isMultiPart(version));
  std::string why = headerProblem(peek, countChannels(peek.channels()));
  if (!why.empty()) throw std::runtime_error(why);
  std::vector<std::string> order = pixmapChannels(peek, why);
  if (order.empty()) throw std::runtime_error(why);
  const long long headerEnd = static_cast<long long>(in.tellg());
  if (fileSize >= 0 && !Imf::isMultiPart(version) && fileSize - headerEnd < 16 * fewestChunks(peek))
    throw std::runtime_error("the file is too small to hold the EXR image it announces");

  in.seekg(0);
  in.clear();
  Imf::InputFile file(in);
  const Imath::Box2i data = file.header().dataWindow();
  const Imath::Box2i shown = file.header().displayWindow();
  // The header read again must be the one checked.
  if (data != peek.dataWindow() || shown != peek.displayWindow())
    throw std::runtime_error("EXR header changed while read");
  const int w = static_cast<int>(boxWidth(shown)), h = static_cast<int>(boxHeight(shown));
  const int spp = static_cast<int>(order.size());
  TovuPixmap p = tryNewPixmap(w, h, spp, 32);
  if (!p.data) throw std::runtime_error("no memory for the image");
  try {
    readIntoFrame(file, order, p);
  } catch (...) {
    destroyPixmap(p);
    throw;
  }
  if (order.back() == "A") unpremultiply(p);
  if (meta) {
    meta->hasExrWindows = true;
    const int windows[8] = {shown.min.x, shown.min.y, shown.max.x, shown.max.y,
                            data.min.x,  data.min.y,  data.max.x,  data.max.y};
    std::copy(windows, windows + 4, meta->exrDisplayWindow);
    std::copy(windows + 4, windows + 8, meta->exrDataWindow);
  }
  return p;
}

}  // namespace

TovuPixmap loadEXR(const char *filename, ImageMetadata *meta) {
  FILE *fp = openImageStream(filename);
  if (!fp) return emptyPixmap();
  initialiseLibrary();
  TovuPixmap p = emptyPixmap();
  try {
    int parts = 1;
    p = readExr(fp, regularFileSize(fileno(fp)), filename, parts, meta);
    // Of a file of several parts (views, layers) the first one is read.
    if (parts > 1)
      reportLine("%s: EXR file of %d parts: only the first is read\n", filename, parts);
  } catch (const std::bad_alloc &) {
    reportFailure(filename, "no memory to read the EXR file");
  } catch (const std::exception &e) {
    reportFailure(filename, "%s", oneLine(e.what()).c_str());
  } catch (...) {
    reportFailure(filename, "the EXR file cannot be read");
  }
  std::fclose(fp);
  return p;
}
