// SPDX-License-Identifier: BSD-3-Clause
// Noise curves: photon-noise values computed by hand, the choice of source,
// the 10-bit fields read back by the decoder, and the estimate on pictures
// of known noise.
#include "encode_lossy/noise_curve.h"

#include <math.h>

#include <random>
#include <vector>

#include <gtest/gtest.h>
#include "core/bit_reader.h"
#include "encode_lossy/noise_estimate.h"
#include "frame_decode/feature_readers.h"
#include "testing/bundle_bits.h"

namespace vog {
namespace {

using testing::Heap;

TEST(PhotonNoiseTest, Iso3200AtOneMegapixelMatchesHandValues) {
  // From the formula in double precision: E18 = (10 / 3200) · 2252 · 864,
  // then per i the sensor noise of the linear value at XYB intensity i / 6,
  // times the slope of the cube root there.
  const float expected[8] = {0.003462024f, 0.01616f,    0.007739141f, 0.006924877f,
                             0.007345486f, 0.008308926f, 0.009536929f, 0.01090183f};
  const NoiseCurve curve = MakePhotonNoiseCurve(1000, 1000, 3200.0f);
  for (size_t i = 0; i < 8; ++i) EXPECT_NEAR(curve.lut[i], expected[i], 2e-6f) << i;
}

TEST(PhotonNoiseTest, ValuesStayInRangeAndGrowWithIso) {
  for (uint64_t side : {1u, 64u, 4000u}) {
    NoiseCurve previous = MakePhotonNoiseCurve(side, side, 50.0f);
    for (float iso : {100.0f, 400.0f, 1600.0f, 6400.0f, 1e5f, 1e9f, INFINITY}) {
      SCOPED_TRACE(::testing::Message() << side << " px, ISO " << iso);
      const NoiseCurve curve = MakePhotonNoiseCurve(side, side, iso);
      for (size_t i = 0; i < 8; ++i) {
        EXPECT_GE(curve.lut[i], 0.0f);
        // The top of the 10-bit field, not 1: 1 rounds to 1024, which the
        // field cannot hold.
        EXPECT_LE(curve.lut[i], 1023.0f / 1024.0f);
        EXPECT_GE(curve.lut[i], previous.lut[i]);
      }
      previous = curve;
      // Every curve the ISO option can ask for can be written: a high ISO
      // saturates at the strongest noise instead of failing the frame.
      BitWriter writer(Heap());
      EXPECT_TRUE(WriteNoiseCurve(curve, &writer, 0, nullptr).ok() || NoiseCurveIsEmpty(curve));
    }
  }
  // No pixels: the formula has no number, the curve is 0.
  const NoiseCurve none = MakePhotonNoiseCurve(0, 10, 100.0f);
  for (float v : none.lut) EXPECT_EQ(v, 0.0f);
}

TEST(NoiseChoiceTest, IsoThenManualThenEstimate) {
  NoiseOptions options;
  NoiseCurve curve;
  curve.lut[3] = 0.25f;
  // Nothing set: the curve and the flag stay.
  EXPECT_TRUE(ChooseNoiseCurve(options, 64, 64, true, nullptr, &curve));
  EXPECT_EQ(curve.lut[3], 0.25f);

  options.manual_noise = {0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f, 0.7f, 0.8f};
  EXPECT_TRUE(ChooseNoiseCurve(options, 64, 64, true, nullptr, &curve));
  EXPECT_EQ(curve.lut[7], 0.8f);
  ASSERT_TRUE(ManualNoiseCurve(options.manual_noise).ok());
  EXPECT_FALSE(ManualNoiseCurve({0.1f}).ok());

  options.photon_noise_iso = 3200.0f;
  EXPECT_TRUE(ChooseNoiseCurve(options, 1000, 1000, true, nullptr, &curve));
  EXPECT_NEAR(curve.lut[1], 0.01616f, 2e-6f);

  // A flat picture estimates no noise: the frame drops its flag.
  options = NoiseOptions();
  ThreePlaneImage flat = CreateThreePlaneImage(Heap(), 64, 64).value();
  for (size_t c = 0; c < 3; ++c) {
    for (size_t y = 0; y < 64; ++y) std::fill_n(flat.Row<float>(c, y), 64, 0.3f);
  }
  EXPECT_FALSE(ChooseNoiseCurve(options, 64, 64, true, &flat, &curve));
  EXPECT_TRUE(NoiseCurveIsEmpty(curve));
  // Not allowed to estimate: flag kept.
  EXPECT_TRUE(ChooseNoiseCurve(options, 64, 64, false, &flat, &curve));

  EXPECT_EQ(NoiseEstimateStrength(0.5f), 1.0f);
  EXPECT_EQ(NoiseEstimateStrength(1.0f), 0.25f);
  EXPECT_NEAR(NoiseEstimateStrength(1.3f), 0.625f, 1e-6f);
  EXPECT_EQ(NoiseEstimateStrength(1.6f), 1.0f);
}

struct WrittenCurve {
  Status status = STATUS_OK;
  uint64_t bits = 0;
  uint64_t charged = 0;
  std::vector<uint8_t> bytes;
};

WrittenCurve Write(const NoiseCurve& curve) {
  BitWriter writer(Heap());
  EncoderStats stats;
  WrittenCurve out;
  out.status = WriteNoiseCurve(curve, &writer, 5, &stats);
  out.bits = writer.BitsWritten();
  out.charged = stats.layers[5].total_bits;
  if (out.status.ok()) {
    PaddedBytes bytes = std::move(writer).TakeBytes();
    out.bytes.assign(bytes.data(), bytes.data() + out.bits / 8 + (out.bits % 8 != 0));
  }
  return out;
}

TEST(NoiseCurveWriterTest, TenBitFieldsReadBackByTheDecoder) {
  // round(v · 1024): 0, 1, 512, 1023 (0.9995 · 1024 = 1023.49), 1023 again,
  // 3, 0, 2 (0.0015 · 1024 = 1.536).
  NoiseCurve curve;
  const float values[8] = {0.0f, 1.0f / 1024, 0.5f, 0.9995f, 1023.0f / 1024, 3.0f / 1024,
                           0.0004f, 0.0015f};
  for (size_t i = 0; i < 8; ++i) curve.lut[i] = values[i];
  const WrittenCurve out = Write(curve);
  ASSERT_TRUE(out.status.ok());
  EXPECT_EQ(out.bits, 80u);
  EXPECT_EQ(out.charged, 80u);
  // The fields least significant bit first: 1 << 10 (byte 1: 0x04),
  // 512 << 20 and 1023 << 30 (byte 3: bit 29 and bits 30, 31: 0xE0; bytes 4
  // and 5 full), 1023 << 40 and 3 << 50 (byte 6: bits 48 to 51: 0x0F) and
  // 2 << 70 (byte 8: bit 71: 0x80).
  const std::vector<uint8_t> expected = {0x00, 0x04, 0x00, 0xE0, 0xFF, 0xFF, 0x0F,
                                         0x00, 0x80, 0x00};
  EXPECT_EQ(out.bytes, expected);

  std::vector<uint8_t> padded = out.bytes;
  padded.resize(padded.size() + 8, 0);
  BitReader reader(padded.data(), padded.size());
  NoiseCurve read;
  ASSERT_TRUE(ReadNoiseCurve(&reader, &read).ok());
  EXPECT_EQ(reader.TotalBitsConsumed(), 80u);
  const float decoded[8] = {0.0f, 1.0f / 1024, 0.5f, 1023.0f / 1024, 1023.0f / 1024,
                            3.0f / 1024, 0.0f, 2.0f / 1024};
  for (size_t i = 0; i < 8; ++i) EXPECT_EQ(read.lut[i], decoded[i]) << i;
  ASSERT_TRUE(reader.Close().ok());
}

TEST(NoiseCurveWriterTest, RefusesWhatTheFieldsCannotHold) {
  struct Case {
    const char* what;
    float value;  // at index 2; the others 0.5
  };
  const Case cases[] = {
      {"negative", -0.01f},
      {"NaN: a test written value >= 0 would let it through", NAN},
      {"0.99952 rounds to 1024", 0.99952f},
      {"one", 1.0f},
      {"infinite", INFINITY},
      {"huge, kept away from lroundf", 3e38f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    NoiseCurve curve;
    for (float& v : curve.lut) v = 0.5f;
    curve.lut[2] = c.value;
    const WrittenCurve out = Write(curve);
    EXPECT_EQ(out.status.code(), STATUS_ERROR);
    EXPECT_EQ(out.bits, 0u);
  }
  // Every value within 0.001 of 0: not coded at all.
  NoiseCurve empty;
  empty.lut[4] = 0.001f;
  EXPECT_TRUE(NoiseCurveIsEmpty(empty));
  EXPECT_EQ(Write(empty).status.code(), STATUS_ERROR);
}

// X = 0, Y = 2·base + 2·n, B = 0.4, n Gaussian of deviation sigma: v = (X + Y) / 2
// is base + n.
ThreePlaneImage NoisyPicture(size_t size, float base, float sigma, float gradient, uint32_t seed) {
  ThreePlaneImage image = CreateThreePlaneImage(Heap(), size, size).value();
  std::mt19937 rng(seed);
  std::normal_distribution<float> noise(0.0f, sigma);
  for (size_t y = 0; y < size; ++y) {
    for (size_t x = 0; x < size; ++x) {
      const float n = sigma > 0.0f ? noise(rng) : 0.0f;
      image.Row<float>(0, y)[x] = 0.0f;
      image.Row<float>(1, y)[x] = 2.0f * (base + gradient * x + n);
      image.Row<float>(2, y)[x] = 0.4f;
    }
  }
  return image;
}

TEST(NoiseEstimateTest, GaussianNoiseOfKnownLevel) {
  // The mean |Laplacian| of independent noise of deviation s over an 8×8
  // block (36 inner pixels of variance 29.25 s², 24 edge pixels of 31.5 s²
  // and 4 corners of 34 s², the outside taps mirrored) is sqrt(2 / pi) ·
  // 5.511 s = 4.397 s, and at strength 1 the curve is 1.4 times that. Only
  // the blocks at or below the most common texture score are sampled, the
  // quieter ones, and a curve above a sample costs more than one below it:
  // both pull the estimate a little low (by about 8%).
  for (float sigma : {0.003f, 0.006f}) {
    SCOPED_TRACE(sigma);
    const ThreePlaneImage image = NoisyPicture(256, 0.25f, sigma, 0.0f, 5);
    NoiseCurve curve;
    ASSERT_FALSE(EstimateNoiseCurve(image, 1.0f, &curve));
    const float expected = 1.4f * 4.397f * sigma;
    // Every entry: the samples all lie at v = 0.25 and the fit favours a
    // flat curve.
    for (float v : curve.lut) {
      EXPECT_NEAR(v, expected, 0.12f * expected);
      EXPECT_LT(v, expected);
    }
    // Strength scales the curve.
    NoiseCurve half;
    ASSERT_FALSE(EstimateNoiseCurve(image, 0.5f, &half));
    EXPECT_NEAR(half.lut[1], 0.5f * curve.lut[1], 1e-6f);
  }
}

TEST(NoiseEstimateTest, CleanPicturesHaveNone) {
  NoiseCurve curve;
  for (float& v : curve.lut) v = 0.7f;
  // Flat: every texture score 0, threshold 0.
  EXPECT_TRUE(EstimateNoiseCurve(NoisyPicture(64, 0.3f, 0.0f, 0.0f, 1), 1.0f, &curve));
  for (float v : curve.lut) EXPECT_EQ(v, 0.0f);
  // Smooth gradients of several slopes.
  for (float gradient : {0.0005f, 0.001f, 0.002f, 0.004f}) {
    SCOPED_TRACE(gradient);
    EXPECT_TRUE(EstimateNoiseCurve(NoisyPicture(128, 0.1f, 0.0f, gradient, 1), 1.0f, &curve));
  }
  // Too small for one block.
  EXPECT_TRUE(EstimateNoiseCurve(NoisyPicture(7, 0.3f, 0.01f, 0.0f, 1), 1.0f, &curve));
}

TEST(NoiseEstimateTest, NanAndInfiniteSamplesGiveNoNoise) {
  for (float bad : {NAN, INFINITY, -INFINITY}) {
    ThreePlaneImage image = NoisyPicture(64, 0.25f, 0.004f, 0.0f, 9);
    NoiseCurve curve;
    ASSERT_FALSE(EstimateNoiseCurve(image, 1.0f, &curve));
    // In the last row of a block, outside the texture windows but inside the
    // intensity and Laplacian sums.
    image.Row<float>(1, 15)[13] = bad;
    EXPECT_TRUE(EstimateNoiseCurve(image, 1.0f, &curve));
    for (float v : curve.lut) EXPECT_EQ(v, 0.0f);
  }
}

TEST(NoiseFitTest, GradientIsMinusHalfTheLossGradient) {
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> u(0.0f, 1.3f);
  std::vector<NoiseSample> samples;
  for (int i = 0; i < 200; ++i) samples.push_back({u(rng) * 0.02f, u(rng)});
  samples.push_back({0.01f, -0.5f});  // below 0: entry 0
  samples.push_back({0.01f, 9.0f});   // past 7/6: entry 7 alone
  const double w[8] = {0.01, 0.012, 0.008, 0.02, 0.015, 0.011, 0.013, 0.009};
  for (bool skip : {false, true}) {
    double gradient[8];
    FitNoiseLut(samples, w, gradient, skip);
    for (size_t i = 0; i < 8; ++i) {
      double up[8], down[8];
      std::copy(w, w + 8, up);
      std::copy(w, w + 8, down);
      up[i] += 1e-7;
      down[i] -= 1e-7;
      const double numeric =
          (FitNoiseLut(samples, up, nullptr, skip) - FitNoiseLut(samples, down, nullptr, skip)) /
          2e-7;
      EXPECT_NEAR(gradient[i], -0.5 * numeric, 1e-6 + 1e-4 * fabs(numeric)) << i;
    }
  }
  // The minimisation lowers the loss.
  double fitted[8];
  std::copy(w, w + 8, fitted);
  MinimiseNoiseFit(samples, fitted, 40);
  EXPECT_LT(FitNoiseLut(samples, fitted, nullptr, false), FitNoiseLut(samples, w, nullptr, false));
}

}  // namespace
}  // namespace vog
