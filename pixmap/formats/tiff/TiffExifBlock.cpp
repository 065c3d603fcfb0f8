#include "TiffExifBlock.h"

#include <unistd.h>

#include <cstdint>
#include <vector>

namespace {

constexpr uint16_t kExifPointerTag = 0x8769;
constexpr uint16_t kInteropPointerTag = 0xA005;  // its directory is not copied
constexpr uint16_t kTypeAscii = 2;
constexpr uint16_t kTypeLong = 4;
// A directory of more entries, or of more value bytes, is not EXIF.
constexpr uint16_t kMostEntries = 1000;
constexpr uint64_t kMostValueBytes = 1u << 20;

// The bytes of one value of TIFF field type `type`, 0 for an unknown type.
uint32_t typeSize(uint16_t type) {
  static const uint8_t sizes[] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8};
  return type < sizeof sizes ? sizes[type] : 0;
}

// Numbers in the file's byte order, read from and written to a block.
struct ByteOrder {
  bool big;
  uint16_t get16(const uint8_t *p) const {
    return big ? static_cast<uint16_t>(p[0] << 8 | p[1]) : static_cast<uint16_t>(p[1] << 8 | p[0]);
  }
  uint32_t get32(const uint8_t *p) const {
    return big ? uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]
               : uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
  }
  void put16(std::string &s, uint16_t v) const {
    const char b[2] = {static_cast<char>(big ? v >> 8 : v), static_cast<char>(big ? v : v >> 8)};
    s.append(b, 2);
  }
  void put32(std::string &s, uint32_t v) const {
    for (int i = 0; i < 4; i++) s += static_cast<char>(v >> (big ? 24 - 8 * i : 8 * i));
  }
};

bool readAt(int fd, uint64_t offset, void *buf, size_t size) {
  size_t done = 0;
  while (done < size) {
    ssize_t n =
        pread(fd, static_cast<char *>(buf) + done, size - done, static_cast<off_t>(offset + done));
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// One directory entry: tag, type, count and its value bytes.
struct Entry {
  uint16_t tag, type;
  uint32_t count;
  std::string value;
};

// The entries of the directory at `offset`, values read from wherever
// they lie; false when it cannot be read whole.
bool readDirectory(int fd, uint64_t offset, const ByteOrder &order, std::vector<Entry> &entries) {
  uint64_t valueBytes = 0;
  uint8_t countBytes[2];
  if (!readAt(fd, offset, countBytes, 2)) return false;
  const uint16_t n = order.get16(countBytes);
  if (n == 0 || n > kMostEntries) return false;
  std::vector<uint8_t> raw(static_cast<size_t>(n) * 12);
  if (!readAt(fd, offset + 2, raw.data(), raw.size())) return false;
  for (uint16_t i = 0; i < n; i++) {
    const uint8_t *e = raw.data() + 12 * i;
    Entry entry{order.get16(e), order.get16(e + 2), order.get32(e + 4), std::string()};
    const uint64_t size = static_cast<uint64_t>(typeSize(entry.type)) * entry.count;
    if (size == 0 || entry.tag == kInteropPointerTag) continue;
    valueBytes += size;
    if (valueBytes > kMostValueBytes) return false;
    entry.value.resize(size);
    if (size <= 4)
      entry.value.assign(reinterpret_cast<const char *>(e + 8), size);
    else if (!readAt(fd, order.get32(e + 8), &entry.value[0], size))
      return false;
    entries.push_back(std::move(entry));
  }
  return !entries.empty();
}

// Appends a directory of `entries` (sorted by tag) at the block's end, its
// large values after it; `pointerAt` receives the block offset of the
// value field of the entry tagged `pointerTag`, if any.
void writeDirectory(std::string &block, const std::vector<Entry> &entries, const ByteOrder &order,
                    uint16_t pointerTag, size_t *pointerAt) {
  const size_t start = block.size();
  size_t dataAt = start + 2 + 12 * entries.size() + 4;
  std::string data;
  order.put16(block, static_cast<uint16_t>(entries.size()));
  for (const Entry &e : entries) {
    order.put16(block, e.tag);
    order.put16(block, e.type);
    order.put32(block, e.count);
    if (e.tag == pointerTag && pointerAt) *pointerAt = block.size();
    if (e.value.size() <= 4) {
      block += e.value + std::string(4 - e.value.size(), '\0');
    } else {
      order.put32(block, static_cast<uint32_t>(dataAt + data.size()));
      data += e.value;
      if (data.size() % 2) data += '\0';  // values start on a word boundary
    }
  }
  order.put32(block, 0);  // no next directory
  block += data;
}

// The descriptive text tags of the current directory, as EXIF's first
// directory holds them.
std::vector<Entry> textTags(TIFF *tif) {
  static const uint16_t tags[] = {TIFFTAG_IMAGEDESCRIPTION, TIFFTAG_MAKE,     TIFFTAG_MODEL,
                                  TIFFTAG_SOFTWARE,         TIFFTAG_DATETIME, TIFFTAG_ARTIST,
                                  TIFFTAG_COPYRIGHT};
  std::vector<Entry> entries;
  for (uint16_t tag : tags) {
    const char *text = nullptr;
    if (!TIFFGetField(tif, tag, &text) || !text) continue;
    std::string value(text);
    value += '\0';
    entries.push_back({tag, kTypeAscii, static_cast<uint32_t>(value.size()), value});
  }
  return entries;
}

}  // namespace

std::string tiffExifBlock(TIFF *tif) {
  uint64_t exifOffset = 0;
  if (TIFFIsBigTIFF(tif) || !TIFFGetField(tif, TIFFTAG_EXIFIFD, &exifOffset) || exifOffset == 0)
    return std::string();
  const int fd = TIFFFileno(tif);
  uint8_t mark[2];
  if (fd < 0 || !readAt(fd, 0, mark, 2)) return std::string();
  const ByteOrder order{mark[0] == 'M'};
  std::vector<Entry> exif;
  if (!readDirectory(fd, exifOffset, order, exif)) return std::string();

  std::vector<Entry> first = textTags(tif);
  first.push_back({kExifPointerTag, kTypeLong, 1, std::string(4, '\0')});
  std::string block = order.big ? std::string("MM\0*", 4) : std::string("II*\0", 4);
  order.put32(block, 8);
  size_t pointerAt = 0;
  writeDirectory(block, first, order, kExifPointerTag, &pointerAt);
  if (block.size() % 2) block += '\0';
  std::string pointer;
  order.put32(pointer, static_cast<uint32_t>(block.size()));
  block.replace(pointerAt, 4, pointer);
  writeDirectory(block, exif, order, 0, nullptr);
  return block;
}
