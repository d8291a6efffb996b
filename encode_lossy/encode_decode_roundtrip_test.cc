// SPDX-License-Identifier: BSD-3-Clause
// The encoder's trial decode: the frame comes back close to its input, at
// the frame's size, the same on any number of threads, and leaves the pass
// state's special frames as they were.
#include "encode_lossy/encode_decode_roundtrip.h"

#include <gtest/gtest.h>

#include <math.h>
#include <string.h>

#include <vog/cms.h>

#include "core/colour_maths.h"
#include "testing/planned_vardct_frame.h"
#include "testing/thread_runner.h"

namespace vog {
namespace {

float SrgbToLinear(float v) {
  return v <= 0.04045f ? v / 12.92f : powf((v + 0.055f) / 1.055f, 2.4f);
}

// PSNR of the decoded sRGB pack against the linear picture, in sRGB.
double PsnrAgainstLinear(const ImagePack& decoded, const ThreePlaneImage& linear) {
  double sum = 0;
  size_t n = 0;
  for (size_t c = 0; c < 3; ++c) {
    for (size_t y = 0; y < linear.ysize(); ++y) {
      const float* in = linear.Row<float>(c, y);
      const float* out = decoded.colour().Row<float>(c, y);
      for (size_t x = 0; x < linear.xsize(); ++x) {
        const double diff = SrgbToLinear(out[x]) - in[x];
        sum += diff * diff;
        ++n;
      }
    }
  }
  return 10 * log10(1.0 / (sum / static_cast<double>(n) + 1e-20));
}

TEST(EncodeDecodeRoundtripTest, DecodedFrameIsCloseToTheInputOnAnyThreadCount) {
  auto picture = testing::TestPicture(100, 76, /*photo=*/true, 1);
  ASSERT_TRUE(picture.ok());
  ImagePack single(testing::Heap(), nullptr);
  for (size_t threads : {0, 4}) {
    SCOPED_TRACE(::testing::Message() << threads << " threads");
    testing::ThreadRunner runner(threads);
    testing::PlannedFrame frame;
    testing::PlannedFrameOptions options;
    options.epf_iters = 2;
    options.gab = true;
    ASSERT_TRUE(testing::PlanVarDctFrame(picture.value(), options, runner.handle, &frame).ok());
    // A frame encoded ahead of this one stays; none is added.
    frame.state.special_frames.emplace_back(testing::Heap());
    auto decoded = EncodeDecodeRoundtrip(frame.header, frame.xyb, &frame.state,
                                         *VogGetDefaultCms(), runner.handle);
    ASSERT_TRUE(decoded.ok());
    EXPECT_EQ(frame.state.special_frames.size(), 1u);
    const ImagePack& pack = decoded.value();
    ASSERT_EQ(pack.xsize(), 100u);
    ASSERT_EQ(pack.ysize(), 76u);
    const double psnr = PsnrAgainstLinear(pack, frame.linear);
    // Measured: 35.0 dB at distance 1.
    EXPECT_GT(psnr, 33.0);
    if (threads == 0) {
      single = std::move(decoded).value();
      continue;
    }
    for (size_t c = 0; c < 3; ++c) {
      for (size_t y = 0; y < 76; ++y) {
        ASSERT_EQ(memcmp(single.colour().Row<float>(c, y), pack.colour().Row<float>(c, y),
                         100 * sizeof(float)),
                  0)
            << "channel " << c << " row " << y;
      }
    }
  }
}

TEST(EncodeDecodeRoundtripTest, RefusesAWorkingImageOfPartialBlockRows) {
  auto picture = testing::TestPicture(64, 64, /*photo=*/false, 2);
  ASSERT_TRUE(picture.ok());
  testing::PlannedFrame frame;
  ASSERT_TRUE(testing::PlanVarDctFrame(picture.value(), testing::PlannedFrameOptions(),
                                       ParallelRunnerHandle(), &frame)
                  .ok());
  auto short_image = CreateThreePlaneImage(testing::Heap(), 64, 60);
  ASSERT_TRUE(short_image.ok());
  EXPECT_FALSE(EncodeDecodeRoundtrip(frame.header, short_image.value(), &frame.state,
                                     *VogGetDefaultCms(), ParallelRunnerHandle())
                   .ok());
}

}  // namespace
}  // namespace vog
