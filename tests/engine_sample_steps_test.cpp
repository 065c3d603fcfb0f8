// The step tables against the sample conversions they are made from.
#include <gtest/gtest.h>

#include <cmath>

#include "PixelSamples.h"
#include "sample_steps.h"

TEST(SampleSteps, EachStepIsTheFirstValueStoredAtOrAboveItsSample) {
  for (int bps : {8, 16}) {
    const sample_steps &s = sample_steps_for(bps);
    // The channel path narrows to float and clamps before it quantises, while the grey path below
    // hands the double straight over, so the two tables need separate steps.
    auto channel = [bps](double v) {
      float c = clampUnit(static_cast<float>(v));
      return bps == 8 ? int(floatToSample8(c)) : int(floatToSample16(c));
    };
    auto grey = [bps](double w) {
      return bps == 8 ? int(floatToSample8(w)) : int(floatToSample16(w));
    };
    ASSERT_EQ(s.levels, bps == 8 ? 255 : 65535);
    EXPECT_EQ(s.channel[0], -INFINITY);
    EXPECT_EQ(s.grey[s.levels + 1], INFINITY);
    // The stride of 97 thins the 16-bit table to 676 steps, from 1 to 65476.
    for (int k = 1; k <= s.levels; k += bps == 8 ? 1 : 97) {
      EXPECT_EQ(channel(s.channel[k]), k);
      // The neighbouring double towards zero must already give the sample below.
      EXPECT_EQ(channel(std::nextafter(s.channel[k], 0.0)), k - 1);
      EXPECT_EQ(grey(s.grey[k]), k);
      EXPECT_EQ(grey(std::nextafter(s.grey[k], 0.0)), k - 1);
    }
  }
}
