// The block loops' own forms of the sample conversions against PixelSamples.h.
#include <gtest/gtest.h>

#include <cstring>

#include "PixelSamples.h"
#include "pixel_rows.h"

TEST(PixelRows, Sample8ValueIsTheReadOfEverySample) {
  for (int s = 0; s < 256; ++s) {
    const float want = sample8ToFloat(static_cast<uint8_t>(s)), got = sample8_value(s);
    EXPECT_EQ(std::memcmp(&want, &got, sizeof want), 0) << "sample " << s;
  }
}
