// SPDX-License-Identifier: BSD-3-Clause
// Transfer-function kernels and stages: every target against the plain
// loops, the fast functions and curves against their closed forms, inverse
// pairs, the hand-picked values of each curve and the choice of curve.
#include "render/transfer_functions.h"

#include <math.h>

#include <random>
#include <vector>

#include <gtest/gtest.h>
#include <hwy/targets.h>

#include "core/colour_maths.h"
#include "render/stage_factories.h"
#include "render/transfer_stages.h"
#include "testing/colour_stage_info.h"

namespace vog {
namespace {

using testing::EncodingOf;
using testing::OutputColourInfoFor;

// Rows with room for the 3 samples the vector kernels may touch past the
// end.
struct Rows {
  explicit Rows(const std::vector<float>& r, const std::vector<float>& g,
                const std::vector<float>& b)
      : count(r.size()) {
    for (size_t c = 0; c < 3; ++c) planes[c].assign(count + 4, 0.0f);
    std::copy(r.begin(), r.end(), planes[0].begin());
    std::copy(g.begin(), g.end(), planes[1].begin());
    std::copy(b.begin(), b.end(), planes[2].begin());
  }
  float* row(size_t c) { return planes[c].data(); }
  size_t count;
  std::vector<float> planes[3];
};

// One sample through the encode or decode kernel (the same value in all
// three channels).
float Encode(const TransferParams& p, float v) {
  Rows rows({v}, {v}, {v});
  EncodeTransferRows(p, rows.row(0), rows.row(1), rows.row(2), 1);
  return rows.planes[0][0];
}
float Decode(const TransferParams& p, float v) {
  Rows rows({v}, {v}, {v});
  DecodeTransferRows(p, rows.row(0), rows.row(1), rows.row(2), 1);
  return rows.planes[0][0];
}

TransferParams Kind(TransferKind kind, float pq_scale = 1.0f, float gamma = 1.0f) {
  TransferParams p;
  p.kind = kind;
  p.pq_scale = pq_scale;
  p.gamma = gamma;
  return p;
}

TransferParams Hlg(float exponent) {
  TransferParams p = Kind(TransferKind::kHlg);
  p.hlg_exponent = exponent;
  p.hlg_apply_ootf = fabsf(exponent) > 0.01f;
  return p;
}

std::vector<TransferParams> EveryKind() {
  return {Kind(TransferKind::kLinear),
          Kind(TransferKind::kSrgb),
          Kind(TransferKind::kPq, 1.0f),
          Kind(TransferKind::kPq, 0.0255f),
          Hlg(0.0f),
          Hlg(-0.1666667f),
          Hlg(0.2f),
          Kind(TransferKind::kBt709),
          Kind(TransferKind::kGamma, 1.0f, 1 / 2.2f),
          Kind(TransferKind::kGamma, 1.0f, 2.6f)};
}

// Targets differ from the plain loops only where they lack fused
// multiply-adds (SSE4 and below round the product and the sum apart), which
// moves the rational fits by a few units in the last place; the fast power
// turns such a change of its input into a relative one of the same order,
// and the PQ decoding denominator, which cancels about 30-fold near full
// signal, amplifies it to some 1e-5.
void ExpectClose(float expected, float actual, const char* what, size_t i) {
  const float tolerance = 2e-6f + 3e-5f * fabsf(expected);
  ASSERT_NEAR(expected, actual, tolerance) << what << " sample " << i;
}

TEST(TransferFunctionsTest, EveryTargetMatchesScalar) {
  std::mt19937 rng(11);
  // Linear samples may exceed 1; encoded ones stay within −1..1.
  std::uniform_real_distribution<float> linear(-0.25f, 1.5f), encoded(-0.25f, 1.0f);
  for (int64_t target : hwy::SupportedAndGeneratedTargets()) {
    hwy::SetSupportedTargetsForTest(target);
    SCOPED_TRACE(hwy::TargetName(target));
    for (const TransferParams& p : EveryKind()) {
      SCOPED_TRACE(static_cast<int>(p.kind));
      for (size_t count : {1, 3, 4, 7, 64, 101}) {
        for (bool decode : {false, true}) {
          std::vector<float> in[3];
          for (auto& v : in) {
            v.resize(count);
            for (float& s : v) s = decode ? encoded(rng) : linear(rng);
          }
          Rows vector(in[0], in[1], in[2]), scalar(in[0], in[1], in[2]);
          if (decode) {
            DecodeTransferRows(p, vector.row(0), vector.row(1), vector.row(2), count);
            DecodeTransferRowsScalar(p, scalar.row(0), scalar.row(1), scalar.row(2), count);
          } else {
            EncodeTransferRows(p, vector.row(0), vector.row(1), vector.row(2), count);
            EncodeTransferRowsScalar(p, scalar.row(0), scalar.row(1), scalar.row(2), count);
          }
          for (size_t c = 0; c < 3; ++c) {
            for (size_t i = 0; i < count; ++i) {
              ExpectClose(scalar.planes[c][i], vector.planes[c][i], decode ? "decode" : "encode",
                          i);
            }
          }
        }
      }
    }
  }
  hwy::SetSupportedTargetsForTest(0);
}

// The fits against the maths library over a wide range: the logarithm to
// 1e-5 absolute, the exponential and power to 2e-5 relative.
TEST(TransferFunctionsTest, QuickFunctionsFollowTheMathsLibrary) {
  for (float x = 1e-6f; x < 1e6f; x *= 1.37f) {
    EXPECT_NEAR(log2(x), QuickLog2Scalar(x), 1e-5) << x;
  }
  for (float y = -20.0f; y < 20.0f; y += 0.173f) {
    EXPECT_NEAR(exp2(y), QuickExp2Scalar(y), 2e-5 * exp2(y)) << y;
  }
  for (float x = 0.001f; x < 4.0f; x *= 1.21f) {
    for (float p : {0.45f, 1 / 2.4f, 2.2222223f, 2.6f}) {
      EXPECT_NEAR(pow(x, p), QuickPowScalar(x, p), 3e-5 * pow(x, p)) << x << "^" << p;
    }
  }
}

double SrgbOetf(double x) { return x <= 0.0031308 ? 12.92 * x : 1.055 * pow(x, 1 / 2.4) - 0.055; }
double HlgOetf(double x) {
  return x <= 1.0 / 12 ? sqrt(3 * x) : 0.17883277 * log(12 * x - 0.28466892) + 0.55991073;
}
double Bt709Oetf(double x) { return x < 0.018 ? 4.5 * x : 1.099 * pow(x, 0.45) - 0.099; }

// Each curve against its defining formula over 0..1 (PQ over its whole
// range of luminances); the fits stay within about 1e-4 of the curves.
TEST(TransferFunctionsTest, CurvesFollowTheirClosedForms) {
  for (int i = 0; i <= 1000; ++i) {
    const float v = i / 1000.0f;
    SCOPED_TRACE(v);
    EXPECT_NEAR(SrgbOetf(v), Encode(Kind(TransferKind::kSrgb), v), 5e-5);
    EXPECT_NEAR(PqInverseEotf(v), Encode(Kind(TransferKind::kPq, 1.0f), v), 1e-4);
    EXPECT_NEAR(HlgOetf(v), Encode(Hlg(0.0f), v), 1e-4);
    EXPECT_NEAR(Bt709Oetf(v), Encode(Kind(TransferKind::kBt709), v), 1e-4);
    EXPECT_NEAR(v <= 1e-5f ? 0.0 : pow(v, 1 / 2.2),
                Encode(Kind(TransferKind::kGamma, 1, 1 / 2.2f), v), 1e-4);
    // Decoding the curves' own values gives the linear value back.
    EXPECT_NEAR(v, Decode(Kind(TransferKind::kSrgb), SrgbOetf(v)), 5e-5);
    EXPECT_NEAR(PqEotf(v), Decode(Kind(TransferKind::kPq, 1.0f), v), 2e-5 + 1e-4 * PqEotf(v));
    EXPECT_NEAR(v, Decode(Hlg(0.0f), HlgOetf(v)), 1e-5);
  }
}

// Encoding then decoding with the same parameters returns the sample within
// the fits' precision, for every kind and both signs where the curve is odd.
TEST(TransferFunctionsTest, InversePairsRoundTrip) {
  struct Pair {
    TransferParams encode, decode;
    bool odd;
  };
  const Pair pairs[] = {
      {Kind(TransferKind::kSrgb), Kind(TransferKind::kSrgb), true},
      // PQ at intensity target 4000: scales 0.4 and 2.5.
      {Kind(TransferKind::kPq, 0.4f), Kind(TransferKind::kPq, 2.5f), true},
      {Hlg(0.0f), Hlg(0.0f), true},
      // The system gamma of a 1000-nit HLG image is e = 0.2, whose inverse
      // for the same display is 1/1.2 − 1.
      {Hlg(1.0f / 1.2f - 1.0f), Hlg(0.2f), false},
      {Kind(TransferKind::kBt709), Kind(TransferKind::kBt709), false},
      {Kind(TransferKind::kGamma, 1, 1 / 2.2f), Kind(TransferKind::kGamma, 1, 2.2f), false},
  };
  for (const Pair& pair : pairs) {
    SCOPED_TRACE(static_cast<int>(pair.encode.kind));
    for (int i = 1; i <= 200; ++i) {
      for (float sign : {1.0f, -1.0f}) {
        if (sign < 0 && !pair.odd) continue;
        const float v = sign * i / 200.0f;
        Rows rows({v}, {v * 0.5f}, {v * 0.25f});
        EncodeTransferRows(pair.encode, rows.row(0), rows.row(1), rows.row(2), 1);
        DecodeTransferRows(pair.decode, rows.row(0), rows.row(1), rows.row(2), 1);
        EXPECT_NEAR(v, rows.planes[0][0], 2e-4 + 1e-3 * fabsf(v)) << v;
        EXPECT_NEAR(v * 0.5f, rows.planes[1][0], 2e-4 + 1e-3 * fabsf(v)) << v;
        EXPECT_NEAR(v * 0.25f, rows.planes[2][0], 2e-4 + 1e-3 * fabsf(v)) << v;
      }
    }
  }
}

TEST(TransferFunctionsTest, HandPickedValues) {
  const TransferParams srgb = Kind(TransferKind::kSrgb);
  EXPECT_NEAR(1.0f, Encode(srgb, 1.0f), 1e-4);
  // The linear branch ends at 0.0031308 inclusive.
  EXPECT_FLOAT_EQ(12.92f * 0.0031308f, Encode(srgb, 0.0031308f));
  EXPECT_EQ(-Encode(srgb, 0.5f), Encode(srgb, -0.5f));
  EXPECT_FLOAT_EQ(0.04045f * 0.07739938f, Decode(srgb, 0.04045f));
  EXPECT_NEAR(1.0f, Decode(srgb, 1.0f), 1e-4);
  EXPECT_NEAR(-1.0f, Decode(srgb, -1.0f), 1e-4);

  // PQ: at intensity target 10000 the scale is 1; at 255, 1.0 is 25.5 nits.
  EXPECT_NEAR(1.0f, Encode(Kind(TransferKind::kPq, 1.0f), 1.0f), 1e-4);
  EXPECT_NEAR(PqInverseEotf(0.0255), Encode(Kind(TransferKind::kPq, 0.0255f), 1.0f), 1e-4);
  EXPECT_NEAR(1.0f, Decode(Kind(TransferKind::kPq, 1.0f), 1.0f), 1e-4);
  // Intensity target 1000: full signal is ten times the target.
  EXPECT_NEAR(10.0f, Decode(Kind(TransferKind::kPq, 10.0f), 1.0f), 1e-3);

  // HLG without system gamma: 1/12 is the knee at 0.5, and 1 maps to 1.
  EXPECT_NEAR(0.5f, Encode(Hlg(0.0f), 1.0f / 12), 1e-4);
  EXPECT_NEAR(1.0f, Encode(Hlg(0.0f), 1.0f), 1e-4);
  EXPECT_FLOAT_EQ(1.0f / 12, Decode(Hlg(0.0f), 0.5f));

  const TransferParams bt709 = Kind(TransferKind::kBt709);
  EXPECT_FLOAT_EQ(0.081f, Encode(bt709, 0.018f));
  EXPECT_NEAR(1.0f, Encode(bt709, 1.0f), 1e-4);
  // No sign handling: negative values take the linear branch.
  EXPECT_FLOAT_EQ(-0.45f, Encode(bt709, -0.1f));
  EXPECT_NEAR(0.0179, Decode(bt709, 0.081f), 1e-4);
  EXPECT_FLOAT_EQ(0.08f * 0.22222222f, Decode(bt709, 0.08f));
  EXPECT_NEAR(1.0f, Decode(bt709, 1.0f), 1e-4);

  for (float g : {1 / 2.2f, 2.2f, 2.6f}) {
    const TransferParams gamma = Kind(TransferKind::kGamma, 1.0f, g);
    for (float v : {1e-5f, 0.0f, -0.5f, -1e-3f}) EXPECT_EQ(0.0f, Encode(gamma, v)) << v;
    EXPECT_NEAR(1.0f, Encode(gamma, 1.0f), 1e-4);
  }
  EXPECT_NEAR(0.2176, Decode(Kind(TransferKind::kGamma, 1.0f, 2.2f), 0.5f), 1e-4);
}

// The HLG system gamma mixes the channels by luminance: a grey pixel of
// luminance Y is multiplied by Y^e before the curve.
TEST(TransferFunctionsTest, HlgSystemGammaScalesByLuminance) {
  const TransferParams p = Hlg(-0.1666667f);
  const float v = 0.25f;
  const float gained = v * powf(v, -0.1666667f);
  EXPECT_NEAR(Encode(Hlg(0.0f), gained), Encode(p, v), 1e-4);
  Rows rows({0.25f}, {0.0f}, {0.0f});
  EncodeTransferRows(p, rows.row(0), rows.row(1), rows.row(2), 1);
  const float y = 0.2126f * 0.25f;
  EXPECT_NEAR(Encode(Hlg(0.0f), 0.25f * powf(y, -0.1666667f)), rows.planes[0][0], 1e-4);
}

struct KindCase {
  const char* name;
  ColourEncoding output;
  TransferKind from, to;
};

// The curve follows the output's transfer description, a gamma value first;
// DCI is a gamma of 2.6.
TEST(TransferStagesTest, CurveFollowsTheOutputEncoding) {
  ColourEncoding gamma = EncodingOf(Primaries::kSrgb, TransferFunctionType::kSrgb);
  ASSERT_TRUE(gamma.tf.SetGamma(1 / 2.2).ok());
  ColourEncoding unknown = EncodingOf(Primaries::kSrgb, TransferFunctionType::kSrgb);
  unknown.tf.transfer_function = TransferFunctionType::kUnknown;
  const KindCase cases[] = {
      {"linear", EncodingOf(Primaries::kSrgb, TransferFunctionType::kLinear), TransferKind::kLinear,
       TransferKind::kLinear},
      {"sRGB", EncodingOf(Primaries::kSrgb, TransferFunctionType::kSrgb), TransferKind::kSrgb,
       TransferKind::kSrgb},
      {"PQ", EncodingOf(Primaries::k2100, TransferFunctionType::kPq), TransferKind::kPq,
       TransferKind::kPq},
      {"HLG", EncodingOf(Primaries::k2100, TransferFunctionType::kHlg), TransferKind::kHlg,
       TransferKind::kHlg},
      {"709", EncodingOf(Primaries::kSrgb, TransferFunctionType::k709), TransferKind::kBt709,
       TransferKind::kBt709},
      {"DCI", EncodingOf(Primaries::kP3, TransferFunctionType::kDci), TransferKind::kGamma,
       TransferKind::kGamma},
      {"gamma", gamma, TransferKind::kGamma, TransferKind::kGamma},
      {"unknown", unknown, TransferKind::kUnsupported, TransferKind::kUnsupported},
  };
  for (const KindCase& test : cases) {
    SCOPED_TRACE(test.name);
    const OutputColourInfo info = OutputColourInfoFor(test.output, test.output, 255.0f);
    EXPECT_EQ(test.from, FromLinearParams(info).kind);
    EXPECT_EQ(test.to, ToLinearParams(info).kind);
  }
  // The DCI exponent is 1/2.6 one way and 2.6 the other.
  const OutputColourInfo dci = OutputColourInfoFor(cases[5].output, cases[5].output, 255.0f);
  EXPECT_FLOAT_EQ(1 / 2.6f, FromLinearParams(dci).gamma);
  EXPECT_FLOAT_EQ(2.6f, ToLinearParams(dci).gamma);
}

// PQ scales by the image's intensity target; HLG's system gamma follows the
// display peak when encoding and the image's peak when decoding.
TEST(TransferStagesTest, ParametersFromIntensityTargets) {
  const ColourEncoding pq = EncodingOf(Primaries::k2100, TransferFunctionType::kPq);
  OutputColourInfo info = OutputColourInfoFor(pq, pq, 4000.0f);
  EXPECT_FLOAT_EQ(0.4f, FromLinearParams(info).pq_scale);
  EXPECT_FLOAT_EQ(2.5f, ToLinearParams(info).pq_scale);

  const ColourEncoding hlg = EncodingOf(Primaries::k2100, TransferFunctionType::kHlg);
  info = OutputColourInfoFor(hlg, hlg, 1000.0f);
  TransferParams from = FromLinearParams(info), to = ToLinearParams(info);
  EXPECT_FLOAT_EQ(0.8333333f - 1.0f, from.hlg_exponent);
  EXPECT_TRUE(from.hlg_apply_ootf);
  EXPECT_NEAR(0.2f, to.hlg_exponent, 1e-6);
  EXPECT_TRUE(to.hlg_apply_ootf);
  // Near 301 nits the system gamma is within 0.01 of 1 and is skipped.
  info = OutputColourInfoFor(hlg, hlg, 301.0f);
  from = FromLinearParams(info);
  to = ToLinearParams(info);
  EXPECT_LE(fabsf(from.hlg_exponent), 0.01f);
  EXPECT_FALSE(from.hlg_apply_ootf);
  EXPECT_LE(fabsf(to.hlg_exponent), 0.01f);
  EXPECT_FALSE(to.hlg_apply_ootf);
  // Luminances come with the parameters.
  info = OutputColourInfoFor(hlg, hlg, 1000.0f);
  EXPECT_FLOAT_EQ(info.luminances[1], from.luminances[1]);
  EXPECT_NE(0.7152f, from.luminances[1]);
}

TEST(TransferStagesTest, UnsupportedTransferFunctionGivesNoUsableStage) {
  ColourEncoding unknown = EncodingOf(Primaries::kSrgb, TransferFunctionType::kSrgb);
  unknown.tf.transfer_function = TransferFunctionType::kUnknown;
  const OutputColourInfo info = OutputColourInfoFor(unknown, unknown, 255.0f);
  StageOrStatus from = CreateFromLinearStage(info);
  ASSERT_TRUE(from.ok());
  EXPECT_EQ(nullptr, from.value());
  StageOrStatus to = CreateToLinearStage(info);
  ASSERT_TRUE(to.ok());
  ASSERT_NE(nullptr, to.value());
  EXPECT_FALSE(to.value()->IsInitialized().ok());

  const ColourEncoding srgb = EncodingOf(Primaries::kSrgb, TransferFunctionType::kSrgb);
  const OutputColourInfo good = OutputColourInfoFor(srgb, srgb, 255.0f);
  StageOrStatus ok = CreateToLinearStage(good);
  ASSERT_TRUE(ok.ok());
  EXPECT_TRUE(ok.value()->IsInitialized().ok());
  EXPECT_STREQ("ToLinear", ok.value()->GetName());
  StageOrStatus ok_from = CreateFromLinearStage(good);
  ASSERT_TRUE(ok_from.ok());
  EXPECT_STREQ("FromLinear", ok_from.value()->GetName());
}

// The stages change channels 0..2 in place over −xextra … xsize + xextra − 1
// and leave extra channels alone.
TEST(TransferStagesTest, StagesWorkInPlaceOnColourChannels) {
  const ColourEncoding srgb = EncodingOf(Primaries::kSrgb, TransferFunctionType::kSrgb);
  const OutputColourInfo info = OutputColourInfoFor(srgb, srgb, 255.0f);
  StageOrStatus from = CreateFromLinearStage(info);
  ASSERT_TRUE(from.ok());
  RenderStage& stage = *from.value();
  EXPECT_EQ(CHANNEL_IN_PLACE, stage.ChannelMode(2));
  EXPECT_EQ(CHANNEL_IGNORED, stage.ChannelMode(3));
  std::vector<float> planes[3];
  float* rows[3];
  for (size_t c = 0; c < 3; ++c) {
    planes[c].assign(kRowXOffset + 16, 0.25f);
    rows[c] = planes[c].data();
  }
  ASSERT_TRUE(stage.ProcessRow(StageRows(rows, 1), StageRows(), 2, 5, 0, 0, 0).ok());
  const float encoded = Encode(Kind(TransferKind::kSrgb), 0.25f);
  for (size_t c = 0; c < 3; ++c) {
    EXPECT_EQ(0.25f, planes[c][kRowXOffset - 3]);
    for (int x = -2; x < 7; ++x) EXPECT_EQ(encoded, planes[c][kRowXOffset + x]) << x;
  }
}

}  // namespace
}  // namespace vog
