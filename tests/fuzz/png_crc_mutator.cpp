// Mutator for the PNG target. Every PNG chunk ends in a CRC of its type and
// data, and the PNG library refuses a chunk whose CRC is wrong, so nearly
// every plain mutation would end in the same CRC error before the reader
// sees a header. This mutator lets libFuzzer mutate as usual and then
// rewrites the CRC of every whole chunk, so that changed sizes, bit depths,
// colour types, palettes and transparency reach the reader.
#include <cstddef>
#include <cstdint>

extern "C" size_t LLVMFuzzerMutate(uint8_t *data, size_t size, size_t maxSize);

namespace {

uint32_t crcTable[256];

void makeCrcTable() {
  for (uint32_t n = 0; n < 256; ++n) {
    uint32_t c = n;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xedb88320u ^ (c >> 1) : c >> 1;
    crcTable[n] = c;
  }
}

uint32_t crc(const uint8_t *p, size_t n) {
  uint32_t c = 0xffffffffu;
  for (size_t i = 0; i < n; ++i) c = crcTable[(c ^ p[i]) & 0xff] ^ (c >> 8);
  return c ^ 0xffffffffu;
}

uint32_t get32(const uint8_t *p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

void put32(uint8_t *p, uint32_t v) {
  p[0] = uint8_t(v >> 24);
  p[1] = uint8_t(v >> 16);
  p[2] = uint8_t(v >> 8);
  p[3] = uint8_t(v);
}

// Chunks follow the 8-byte signature: length, type, data, CRC.
void fixChunkCrcs(uint8_t *data, size_t size) {
  size_t at = 8;
  while (at + 12 <= size) {
    uint32_t length = get32(data + at);
    if (length > size - at - 12) break;
    put32(data + at + 8 + length, crc(data + at + 4, 4 + size_t(length)));
    at += 12 + size_t(length);
  }
}

}  // namespace

extern "C" size_t LLVMFuzzerCustomMutator(uint8_t *data, size_t size, size_t maxSize,
                                          unsigned int) {
  if (!crcTable[1]) makeCrcTable();
  size = LLVMFuzzerMutate(data, size, maxSize);
  fixChunkCrcs(data, size);
  return size;
}
