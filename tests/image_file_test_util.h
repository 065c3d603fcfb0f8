#ifndef IMAGE_FILE_TEST_UTIL_H
#define IMAGE_FILE_TEST_UTIL_H

// Helpers shared by the tests of the image file readers and writers.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "PixFormats.h"

namespace imgtest {

// Releases a pixmap's buffer when it goes out of scope.
struct Owned {
  TovuPixmap p;
  explicit Owned(TovuPixmap pixmap) : p(pixmap) {}
  ~Owned() { destroyPixmap(p); }
  Owned(const Owned &) = delete;
  Owned &operator=(const Owned &) = delete;
};

inline size_t rasterSize(const TovuPixmap &p) {
  return static_cast<size_t>(p.width) * p.height * p.spp * p.bps / 8;
}

inline std::string rasterBytes(const TovuPixmap &p) {
  return std::string(reinterpret_cast<const char *>(p.data), rasterSize(p));
}

// A pixmap whose bytes follow a fixed pattern, every byte value occurring.
inline TovuPixmap patternPixmap(int w, int h, int spp, int bps) {
  TovuPixmap p = newPixmap(w, h, spp, bps);
  for (size_t i = 0; i < rasterSize(p); i++) p.data[i] = static_cast<uint8_t>(i * 37 + 11);
  return p;
}

// Stores sample i of a pixmap (8-bit, 16-bit or float) from a value given in
// the sample's own units (0..255, 0..65535, or the float itself).
inline void putSample(TovuPixmap p, size_t i, double v) {
  if (p.bps == 8) {
    p.data[i] = static_cast<uint8_t>(v);
  } else if (p.bps == 16) {
    uint16_t s = static_cast<uint16_t>(v);
    std::memcpy(p.data + 2 * i, &s, 2);
  } else {
    float f = static_cast<float>(v);
    std::memcpy(p.data + 4 * i, &f, 4);
  }
}

inline double sampleAt(const TovuPixmap &p, size_t i) {
  if (p.bps == 8) return p.data[i];
  if (p.bps == 16) {
    uint16_t s;
    std::memcpy(&s, p.data + 2 * i, 2);
    return s;
  }
  float f;
  std::memcpy(&f, p.data + 4 * i, 4);
  return f;
}

// For EXPECT_TRUE(contains(text, part)): shows the text when it fails.
inline testing::AssertionResult contains(const std::string &text, const std::string &part) {
  if (text.find(part) != std::string::npos) return testing::AssertionSuccess();
  return testing::AssertionFailure() << "\"" << text << "\" does not contain \"" << part << "\"";
}

// Runs a format writer on the file at `path`, opened as a save would open it
// (a null stream when the path is null or cannot be opened), and closes it:
// true when the writer and the close succeeded.
inline bool writeWith(PixWriter writer, TovuPixmap p, const char *path, const char *shownName) {
  FILE *out = path ? std::fopen(path, "wb") : nullptr;
  bool ok = writer(p, out, shownName, SaveOptions());
  if (out && std::fclose(out) != 0) ok = false;
  return ok;
}

inline void expectEmpty(const TovuPixmap &p) {
  EXPECT_EQ(p.data, nullptr);
  EXPECT_EQ(p.width, 0);
  EXPECT_EQ(p.height, 0);
  EXPECT_EQ(p.bps, 0);
  EXPECT_EQ(p.spp, 0);
  EXPECT_EQ(p.xdisplace, 0);
  EXPECT_EQ(p.ydisplace, 0);
}

}  // namespace imgtest

#endif
