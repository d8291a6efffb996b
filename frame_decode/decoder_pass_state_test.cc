// SPDX-License-Identifier: BSD-3-Clause
// Frames decoded through the pipelines the pass state assembles: layered
// frames composed onto a reference frame against a per-pixel blend written
// here, and an upsampled frame against the plain upsampling loop over
// mirrored borders.
#include "frame_decode/decoder_pass_state.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "frame_decode/frame_decoder.h"
#include "render/pipeline_geometry.h"
#include "render/upsampling_stage.h"
#include "testing/modular_test_frame.h"
#include "testing/upsampling_rows.h"

namespace vog {
namespace {

using testing::Heap;
using testing::OutRows;
using testing::Rows5;

// Two frames: a full frame kept in slot 1, then a cropped layer blended onto
// it in every mode, with alpha. The expectation is the per-pixel blend
// computed here in double precision.
TEST(DecoderPassStateTest, LayeredFramesMatchAPerPixelBlend) {
  CodestreamMetadata metadata;
  ASSERT_TRUE(metadata.size.Set(40, 30).ok());
  ImageMetadata& image = metadata.image_metadata;
  image.xyb_encoded = false;
  image.num_extra_channels = 1;
  image.extra_channel_info.resize(1);
  image.extra_channel_info[0].type = ExtraChannelType::kAlpha;
  image.extra_channel_info[0].bit_depth.bits_per_sample = 8;
  // Filters are off and nothing is upsampled, so blending is what makes the output differ from the
  // decoded samples.
  auto header_of = [&](bool last) {
    FrameHeader header(&metadata);
    header.encoding = FrameEncoding::kModular;
    header.restoration_filter.gab = false;
    header.restoration_filter.epf_iters = 0;
    header.extra_channel_upsampling.assign(1, 1);
    header.extra_channel_blending_info.resize(1);
    header.is_last = last;
    return header;
  };
  const BlendMode modes[] = {BlendMode::kReplace, BlendMode::kAdd, BlendMode::kBlend,
                             BlendMode::kAlphaWeightedAdd, BlendMode::kMultiply};
  for (BlendMode mode : modes) {
    SCOPED_TRACE(static_cast<int>(mode));
    // Each mode gets a new state, but both frames of a mode share it: the reference slot filled by
    // the first is read by the second.
    DecoderPassState state;
    ASSERT_TRUE(ConstructDecoderPassState(&state, Heap()).ok());
    FrameHeader first = header_of(false);
    first.save_as_reference = 1;
    testing::TestFrameOptions options;
    options.zero_predictor = true;
    options.max_residual = 60;
    testing::TestFrame base;
    ASSERT_TRUE(testing::MakeModularTestFrame(first, options, &base));
    ImagePack output(Heap(), &image);
    ASSERT_TRUE(DecodeFrameFromBuffer(&state, nullptr, base.bytes.data(), base.bytes.size(),
                                      nullptr, &output, &metadata, false)
                    .ok());

    FrameHeader layer = header_of(true);
    // The layer sticks out on the left and at the bottom. It covers canvas columns 0 to 21 and
    // rows 7 to 29, leaving rows 0 to 6 and columns 22 to 39 to show the reference alone.
    layer.custom_size_or_origin = true;
    layer.x0 = -3;
    layer.y0 = 7;
    layer.frame_xsize = 25;
    layer.frame_ysize = 30;
    layer.blending_info.mode = mode;
    // Slot 1 is where the first frame was saved; colour and alpha name their source separately.
    layer.blending_info.source = 1;
    layer.extra_channel_blending_info[0].mode = mode;
    layer.extra_channel_blending_info[0].source = 1;
    // Another seed gives the layer samples of its own, so that a mix-up of the two frames shows.
    options.seed = 5;
    testing::TestFrame top;
    ASSERT_TRUE(testing::MakeModularTestFrame(layer, options, &top));
    ImagePack composed(Heap(), &image);
    ASSERT_TRUE(DecodeFrameFromBuffer(&state, nullptr, top.bytes.data(), top.bytes.size(),
                                      nullptr, &composed, &metadata, false)
                    .ok());
    // The output has the size of the canvas, not the 25 × 30 of the layer.
    ASSERT_EQ(composed.colour().xsize(), 40u);
    ASSERT_EQ(composed.colour().ysize(), 30u);
    for (size_t y = 0; y < 30; ++y) {
      for (size_t x = 0; x < 40; ++x) {
        const size_t b = y * 40 + x;
        // Moves a canvas position into the layer: (0, 7) becomes (3, 0), index 3, and (21, 29)
        // becomes (24, 22), index 22 * 25 + 24 = 574. Signed types are needed because rows above 7
        // give negative values.
        const int64_t fx = static_cast<int64_t>(x) + 3, fy = static_cast<int64_t>(y) - 7;
        const bool inside = fx >= 0 && fx < 25 && fy >= 0 && fy < 30;
        // The 0 outside the layer is a filler; the layer's samples are read only where inside
        // holds.
        const size_t f = inside ? static_cast<size_t>(fy * 25 + fx) : 0;
        const double ba = base.expected[3][b];
        const double fa = inside ? top.expected[3][f] : 0;
        double alpha = ba;
        if (inside) {
          switch (mode) {
            case BlendMode::kReplace: alpha = fa; break;
            case BlendMode::kAdd: alpha = ba + fa; break;
            // Two half-transparent samples combine to 1 - 0.5 * 0.5 = 0.75.
            case BlendMode::kBlend: alpha = 1 - (1 - fa) * (1 - ba); break;
            // This mode uses the layer's alpha as a weight for colour only and leaves the canvas
            // alpha as it was.
            case BlendMode::kAlphaWeightedAdd: alpha = ba; break;
            case BlendMode::kMultiply: alpha = ba * fa; break;
          }
        }
        EXPECT_NEAR(composed.extra_channels()[0].Row<float>(y)[x], alpha, 1e-5) << x << "," << y;
        for (size_t c = 0; c < 3; ++c) {
          const double bg = base.expected[c][b];
          double expected = bg;
          // Rounding in single precision grows as the combined alpha of the
          // straight blend nears 0.
          double tolerance = 1e-5;
          if (inside) {
            const double fg = top.expected[c][f];
            switch (mode) {
              case BlendMode::kReplace: expected = fg; break;
              case BlendMode::kAdd: expected = bg + fg; break;
              case BlendMode::kBlend: {
                const double na = 1 - (1 - fa) * (1 - ba);
                // Colour is not premultiplied, so the weighted sum is divided by the combined
                // alpha. With both alphas 0.5, a foreground of 1 over 0 gives 0.5 / 0.75, about
                // 0.667.
                expected = na > 0 ? (fg * fa + (1 - fa) * ba * bg) / na : 0;
                // The allowance grows with the inverse square of the combined alpha: at 0.1, with
                // both colours 0.5, it adds 2e-4.
                tolerance += 1e-6 * (std::fabs(fg) + std::fabs(bg) + 1) / (na * na);
                break;
              }
              case BlendMode::kAlphaWeightedAdd: expected = bg + fg * fa; break;
              case BlendMode::kMultiply: expected = bg * fg; break;
            }
          }
          const float got = composed.colour().Row<float>(c, y)[x];
          // The relative part allows for single-precision rounding of sums and products larger
          // than 1.
          EXPECT_NEAR(got, expected, tolerance + 1e-5 * std::fabs(expected))
              << "channel " << c << " at " << x << "," << y;
        }
      }
    }
  }
}

// A 2× upsampled frame: each colour channel is the plain loop over the
// decoded samples with mirrored borders.
TEST(DecoderPassStateTest, UpsampledFrameDecodes) {
  CodestreamMetadata metadata;
  ASSERT_TRUE(metadata.size.Set(40, 30).ok());
  metadata.image_metadata.xyb_encoded = false;
  FrameHeader header(&metadata);
  header.encoding = FrameEncoding::kModular;
  header.restoration_filter.gab = false;
  header.restoration_filter.epf_iters = 0;
  // The image size is that of the upsampled result, so the frame codes 20 × 15 samples for a 40 ×
  // 30 image.
  header.upsampling = 2;
  testing::TestFrame frame;
  ASSERT_TRUE(testing::MakeModularTestFrame(header, {}, &frame));
  DecoderPassState state;
  ASSERT_TRUE(ConstructDecoderPassState(&state, Heap()).ok());
  ImagePack output(Heap(), &metadata.image_metadata);
  ASSERT_TRUE(DecodeFrameFromBuffer(&state, nullptr, frame.bytes.data(), frame.bytes.size(),
                                    nullptr, &output, &metadata, false)
                  .ok());
  ASSERT_EQ(output.colour().xsize(), 40u);
  ASSERT_EQ(output.colour().ysize(), 30u);
  UpsamplingKernels kernels;
  // The argument 1 is the base-2 logarithm of the factor 2. The default weights apply since the
  // metadata sets none of its own.
  ExpandUpsamplingWeights(DefaultUpsampling2Weights(), 1, &kernels);
  const int64_t w = 20, h = 15;
  for (size_t c = 0; c < 3; ++c) {
    for (int64_t y = 0; y < h; ++y) {
      // Holds the five input rows around row y; r = 2 is row y itself.
      Rows5 in(w);
      for (int64_t r = 0; r < 5; ++r) {
        const int64_t sy = MirrorIntoRange(y + r - 2, h);
        // Two samples beyond each end are filled in for the kernel's reach. Sample 0 sits at index
        // 4, so indices 2 to 25 are written.
        for (int64_t x = -2; x < w + 2; ++x) {
          in.data[r][x + 4] = frame.expected[c][sy * w + MirrorIntoRange(x, w)];
        }
      }
      // Each input row yields two output rows: row 14, the last, gives rows 28 and 29.
      OutRows out(2, w);
      UpsampleRowScalar(kernels, in.pointers, w, out.pointers);
      for (size_t py = 0; py < 2; ++py) {
        for (size_t x = 0; x < 40; ++x) {
          ASSERT_NEAR(output.colour().Row<float>(c, 2 * y + py)[x], out.data[py][x], 1e-5f)
              << c << " " << x << "," << 2 * y + py;
        }
      }
    }
  }
}

}  // namespace
}  // namespace vog
