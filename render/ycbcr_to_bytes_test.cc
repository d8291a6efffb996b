// SPDX-License-Identifier: BSD-3-Clause
// The fused YCbCr-to-bytes kernel against the chain of kernels the float
// pipeline runs for the same pixels (the vertical chroma upsampling, the
// YCbCr stage, the output stage's 8-bit conversion and interleaving), on
// every compiled target: the bytes must be the same, since the direct
// output takes this kernel's place in decoding.
#include "render/ycbcr_to_bytes.h"

#include <math.h>
#include <stdint.h>

#include <limits>
#include <random>
#include <vector>

#include <gtest/gtest.h>
#include <hwy/targets.h>

#include "render/chroma_upsampling_stage.h"
#include "render/pixel_conversion.h"
#include "render/xyb_ycbcr_stages.h"

namespace vog {
namespace {

// The pipeline's bytes for `count` pixels: the vertical upsampling's top
// row when mixing, the YCbCr stage in place, then the output stage's
// conversion of the RGB rows (and of an opaque alpha row).
std::vector<uint8_t> PipelineBytes(std::vector<float> cb, std::vector<float> y,
                                   std::vector<float> cr, const std::vector<float>* cb_mix,
                                   const std::vector<float>* cr_mix, size_t count,
                                   const float* dither, size_t phase, size_t channels) {
  // The stages' kernels work on multiples of 4 samples.
  const size_t padded = (count + 3) & ~size_t{3};
  cb.resize(padded, 0.0f);
  y.resize(padded, 0.0f);
  cr.resize(padded, 0.0f);
  if (cb_mix != nullptr) {
    std::vector<float> a = *cb_mix, b = *cr_mix, bottom(padded);
    a.resize(padded, 0.0f);
    b.resize(padded, 0.0f);
    std::vector<float> top(padded);
    UpsampleChromaVertically(a.data(), cb.data(), a.data(), padded, top.data(), bottom.data());
    cb = top;
    UpsampleChromaVertically(b.data(), cr.data(), b.data(), padded, top.data(), bottom.data());
    cr = top;
  }
  YCbCrToRgbRows(cb.data(), y.data(), cr.data(), padded);
  const std::vector<float> opaque(padded, 1.0f);
  std::vector<uint8_t> out(count * channels);
  if (channels >= 3) {
    const float* rows[4] = {cb.data(), y.data(), cr.data(), opaque.data()};
    ConvertInterleaveBytes(rows, channels, count, 255.0f, dither, phase, out.data());
    return out;
  }
  std::vector<uint8_t> planes[2] = {std::vector<uint8_t>(count), std::vector<uint8_t>(count)};
  ConvertSamples(cb.data(), count, VOG_DATA_TYPE_UINT8, 255.0f, dither, phase, planes[0].data());
  ConvertSamples(opaque.data(), count, VOG_DATA_TYPE_UINT8, 255.0f, dither, phase,
                 planes[1].data());
  const uint8_t* from[2] = {planes[0].data(), planes[1].data()};
  InterleaveSamples(from, channels, count, 1, out.data());
  return out;
}

TEST(YCbCrToBytesTest, EveryTargetGivesThePipelinesBytes) {
  std::mt19937 rng(77);
  // Samples around the nominal range and past it (the clamp), with a few
  // NaNs and infinities (the pipeline turns NaN into 0).
  std::uniform_real_distribution<float> sample(-0.7f, 0.7f);
  auto draw = [&](size_t n) {
    std::vector<float> v(n);
    for (float& s : v) {
      const uint32_t r = rng() % 200;
      s = r == 0 ? std::numeric_limits<float>::quiet_NaN()
          : r == 1 ? std::numeric_limits<float>::infinity()
          : r == 2 ? -std::numeric_limits<float>::infinity()
                   : sample(rng);
    }
    return v;
  };
  const size_t counts[] = {1, 3, 7, 8, 9, 16, 17, 31, 256};
  for (int64_t target : hwy::SupportedAndGeneratedTargets()) {
    hwy::SetSupportedTargetsForTest(target);
    SCOPED_TRACE(hwy::TargetName(target));
    for (size_t count : counts) {
      for (size_t channels = 1; channels <= 4; ++channels) {
        for (int mix = 0; mix < 2; ++mix) {
          SCOPED_TRACE(::testing::Message() << count << " pixels, " << channels
                                            << " channels" << (mix ? ", mixed" : ""));
          const std::vector<float> cb = draw(count), y = draw(count), cr = draw(count);
          const std::vector<float> cb_mix = draw(count), cr_mix = draw(count);
          const std::vector<float>* mixes[2] = {mix ? &cb_mix : nullptr, mix ? &cr_mix : nullptr};
          // A row at each phase.
          for (size_t phase = 0; phase < 8; ++phase) {
            const float* dither = DitherRow(phase + count);
            std::vector<uint8_t> got(count * channels, 0x88);
            YCbCrToBytes(cb.data(), y.data(), cr.data(), mix ? cb_mix.data() : nullptr,
                         mix ? cr_mix.data() : nullptr, count, ByteDither{dither, phase, false},
                         channels, got.data());
            ASSERT_EQ(got, PipelineBytes(cb, y, cr, mixes[0], mixes[1], count, dither, phase,
                                         channels))
                << "phase " << phase;
          }
          // A column: pixel i on row i, at column 5.
          std::vector<float> column_dither(count);
          for (size_t i = 0; i < count; ++i) column_dither[i] = DitherRow(i)[5];
          std::vector<uint8_t> got(count * channels, 0x88);
          YCbCrToBytes(cb.data(), y.data(), cr.data(), mix ? cb_mix.data() : nullptr,
                       mix ? cr_mix.data() : nullptr, count,
                       ByteDither{column_dither.data(), 0, true}, channels, got.data());
          for (size_t i = 0; i < count; ++i) {
            auto one = [&](const std::vector<float>& v) { return std::vector<float>{v[i]}; };
            const std::vector<float> one_cb_mix = one(cb_mix), one_cr_mix = one(cr_mix);
            const std::vector<uint8_t> expected =
                PipelineBytes(one(cb), one(y), one(cr), mix ? &one_cb_mix : nullptr,
                              mix ? &one_cr_mix : nullptr, 1, DitherRow(i), 5, channels);
            ASSERT_EQ(std::vector<uint8_t>(got.begin() + i * channels,
                                           got.begin() + (i + 1) * channels),
                      expected)
                << "column pixel " << i;
          }
        }
      }
    }
  }
  hwy::SetSupportedTargetsForTest(0);
}

}  // namespace
}  // namespace vog
