// SPDX-License-Identifier: BSD-3-Clause
// The coding of VarDCT frames in the image's own colours: tables, DC steps,
// chroma-from-luma bases and error weights per colour transform.
#include "encode_lossy/own_colour_coding.h"

#include <math.h>

#include <algorithm>

#include "encode_lossy/encoder_quant_encodings.h"
#include "encode_lossy/linear_to_xyb.h"

namespace vog {
namespace {

// A coded channel's AC table: the shape of XYB channel `from`, moved by
// `mix` (0 to 1) toward that of channel `toward` (a geometric blend of their
// weights, `toward`'s brought to `from`'s level first), and the factor on
// the weights.
struct ChannelTable {
  size_t from;
  size_t toward;
  float mix;
  float scale;
};

// What a frame of one colour transform codes with. The values were tuned
// on pictures the benchmarks do not report (six photos of Debian's
// mate-backgrounds, Aqua, Dune, Garden, LadyBird, Storm and Wood, and small
// synthetic ones), for files that at distance 1 look about as good as XYB's
// by the perceptual metric and come closer to the input by PSNR, at about
// one and a quarter of XYB's bytes.
struct Layout {
  ChannelTable ac[3];
  // DC weights: the inverses of the DC steps.
  float dc[3];
  // How much an error of each channel counts against one of XYB's Y.
  float error_scales[3];
  // The chroma-from-luma map's base correlations of channels 0 and 2.
  float base_x, base_b;
  // The factor on the adaptive quant field.
  float field_scale;
};

const Layout& LayoutOf(ColourTransform transform) {
  // YCbCr (Cb, Y, Cr): luma takes Y's tables; the chroma channels B's,
  // which fall off steeply with the frequency, a quarter of the way toward
  // Y's. Cb and Cr depend little on Y: no base correlation. The error
  // scales follow how far a step of each channel moves XYB on average.
  static constexpr Layout kYCbCr = {
      {{2, 1, 0.25f, 0.85f}, {1, 1, 0.0f, 1.0f}, {2, 1, 0.25f, 0.85f}},
      {340.0f, 1024.0f, 340.0f},
      {0.73f, 0.69f, 0.6f},
      0.0f,
      0.0f,
      0.9f};
  // RGB as it is: G takes Y's tables; R and B, predicted from G (base
  // correlation 1), what remains of them is chroma: R takes X's shape, B
  // B's. Less dense than YCbCr, since the prediction is per tile.
  static constexpr Layout kNone = {
      {{0, 1, 0.0f, 0.092f}, {1, 1, 0.0f, 0.874f}, {2, 1, 0.0f, 0.662f}},
      {276.0f, 707.0f, 276.0f},
      {0.4f, 0.6f, 0.35f},
      1.0f,
      1.0f,
      0.9f};
  return transform == ColourTransform::kYCbCr ? kYCbCr : kNone;
}

// The weighted geometric mean a^(1 - t) b^t of two positive weights.
double Blend(double a, double b, double t) {
  if (t == 0.0 || a == b) return a;
  return exp((1.0 - t) * log(a) + t * log(b));
}

// The factor that brings the weights of channel `toward` to the level of
// channel `from`'s (their first 8x8 DCT bands), so that a blend changes the
// shape of `from`'s table, not its level.
double LevelRatio(const ChannelTable& table) {
  const DctBandParameters& dct8 = LibraryQuantEncoding(0).bands;
  return static_cast<double>(dct8.values[table.from][0]) / dct8.values[table.toward][0];
}

// Band list `to` of `out` from lists `from` and `toward` of `in`: each
// band's weight blended, times `scale`, and written back as a first weight
// and relative steps.
void BlendBands(const DctBandParameters& in, const ChannelTable& table, size_t to,
                DctBandParameters* out) {
  if (table.mix == 0.0f) {
    // The shape as it is: the relative steps kept, the first weight scaled.
    for (size_t i = 0; i < in.count; ++i) out->values[to][i] = in.values[table.from][i];
    out->values[to][0] = static_cast<float>(table.scale * in.values[table.from][0]);
    return;
  }
  const double level = LevelRatio(table);
  double previous = 0.0;
  for (size_t i = 0; i < in.count; ++i) {
    const double weight = table.scale * Blend(BandWeight(in, table.from, i),
                                              level * BandWeight(in, table.toward, i), table.mix);
    out->values[to][i] = i == 0 ? static_cast<float>(weight) : RelativeStep(previous, weight);
    // The next step starts from what this one gives once written.
    previous = BandWeight(*out, to, i);
  }
}

// Channel `to` of `out` from the XYB channels of `in` that `table` names:
// the weights of the encoding's mode blended and scaled, its multipliers
// blended.
void MakeChannel(const QuantTableEncoding& in, const ChannelTable& table, size_t to,
                 QuantTableEncoding* out) {
  const size_t a = table.from, b = table.toward;
  const double t = table.mix, scale = table.scale, level = LevelRatio(table);
  switch (in.mode) {
    case QUANT_MODE_IDENTITY:
      for (size_t i = 0; i < 3; ++i) {
        out->identity[to][i] =
            static_cast<float>(scale * Blend(in.identity[a][i], level * in.identity[b][i], t));
      }
      break;
    case QUANT_MODE_DCT2:
      for (size_t i = 0; i < 6; ++i) {
        out->dct2[to][i] =
            static_cast<float>(scale * Blend(in.dct2[a][i], level * in.dct2[b][i], t));
      }
      break;
    case QUANT_MODE_DCT4:
      BlendBands(in.bands, table, to, &out->bands);
      for (size_t i = 0; i < 2; ++i) {
        out->dct4_multipliers[to][i] =
            Blend(in.dct4_multipliers[a][i], in.dct4_multipliers[b][i], t);
      }
      break;
    case QUANT_MODE_DCT4X8:
      BlendBands(in.bands, table, to, &out->bands);
      out->dct4x8_multipliers[to] = Blend(in.dct4x8_multipliers[a], in.dct4x8_multipliers[b], t);
      break;
    case QUANT_MODE_AFV: {
      BlendBands(in.bands, table, to, &out->bands);
      BlendBands(in.afv_bands_4x4, table, to, &out->afv_bands_4x4);
      // Five weights of the corner and the first of its four bands, then
      // the bands' three relative steps.
      double previous = 0.0;
      for (size_t i = 0; i < 9; ++i) {
        if (i < 6) {
          out->afv[to][i] =
              static_cast<float>(scale * Blend(in.afv[a][i], level * in.afv[b][i], t));
          previous = out->afv[to][i];
        } else if (t == 0.0) {
          out->afv[to][i] = in.afv[a][i];
        } else {
          const double weight =
              previous * Blend(BandStepRatio(in.afv[a][i]), BandStepRatio(in.afv[b][i]), t);
          out->afv[to][i] = RelativeStep(previous, weight);
          previous *= BandStepRatio(out->afv[to][i]);
        }
      }
      break;
    }
    default:  // QUANT_MODE_DCT
      BlendBands(in.bands, table, to, &out->bands);
      break;
  }
}

// The strength a decoder takes from `curve` at intensity `sum` (the sum of
// channels 0 and 1): linear between the entries at sum × 3.
float CurveStrength(const NoiseCurve& curve, float sum) {
  const float s = std::max(sum * 3.0f, 0.0f);
  const size_t i = s >= 7.0f ? 6 : static_cast<size_t>(s);
  const float f = s >= 7.0f ? 1.0f : s - static_cast<float>(i);
  const float v = curve.lut[i] + f * (curve.lut[i + 1] - curve.lut[i]);
  return std::min(std::max(v, 0.0f), 1.0f);
}

}  // namespace

void RgbToYCbCrRows(float* r, float* g, float* b, size_t count) {
  // The JPEG luma weights (0.299, 0.587, 0.114), of which the decoder's
  // constants (1.402, 1.772 and those of G) are the inverse. Y is G moved
  // by the other two channels' differences to it, so that grey has a Y of
  // exactly its value and no chroma at all.
  for (size_t i = 0; i < count; ++i) {
    const float vr = r[i], vg = g[i], vb = b[i];
    const float y = vg + 0.299f * (vr - vg) + 0.114f * (vb - vg);
    r[i] = (vb - y) * (1.0f / 1.772f);
    g[i] = y - 0.5019608f;
    b[i] = (vr - y) * (1.0f / 1.402f);
  }
}

Status ConvertRgbToYCbCr(ThreePlaneImage* image, const ParallelRunnerHandle& runner) {
  const size_t xsize = image->xsize(), ysize = image->ysize();
  for (size_t c = 1; c < 3; ++c) {
    if (image->Plane(c).xsize() != xsize || image->Plane(c).ysize() != ysize) {
      return VOG_FAILURE("colour planes of different sizes");
    }
  }
  if (ysize > UINT32_MAX) return VOG_FAILURE("%zu rows", ysize);
  return RunTasks(runner, static_cast<uint32_t>(ysize), [&](uint32_t y, size_t) -> Status {
    RgbToYCbCrRows(image->Row<float>(0, y), image->Row<float>(1, y), image->Row<float>(2, y),
                   xsize);
    return STATUS_OK;
  });
}

std::vector<QuantTableEncoding> OwnColourQuantEncodings(ColourTransform transform,
                                                        const QuantTableDesign& design,
                                                        float distance) {
  ChannelTable tables[3];
  for (size_t c = 0; c < 3; ++c) tables[c] = LayoutOf(transform).ac[c];
  // Below distance 1 the shapes flatten toward luma's, wholly at 0.1 and
  // below: close to the source, the fine detail of every channel counts.
  const float flat = distance <= 0.1f   ? 1.0f
                     : distance >= 1.0f ? 0.0f
                                        : logf(1.0f / distance) / logf(10.0f);
  for (ChannelTable& t : tables) t.mix += (1.0f - t.mix) * flat;
  const std::vector<QuantTableEncoding> designed = EncoderQuantEncodings(design);
  std::vector<QuantTableEncoding> encodings(kNumQuantKinds);
  for (size_t k = 0; k < kNumQuantKinds; ++k) {
    const QuantTableEncoding& xyb =
        LibraryEncodingAvailable(k) ? LibraryQuantEncoding(k) : designed[k];
    encodings[k] = xyb;
    for (size_t c = 0; c < 3; ++c) MakeChannel(xyb, tables[c], c, &encodings[k]);
  }
  return encodings;
}

void OwnColourDcWeights(ColourTransform transform, float weights[3]) {
  for (size_t c = 0; c < 3; ++c) weights[c] = LayoutOf(transform).dc[c];
}

void OwnColourErrorScales(ColourTransform transform, float scales[3]) {
  for (size_t c = 0; c < 3; ++c) scales[c] = LayoutOf(transform).error_scales[c];
}

void OwnColourCorrelations(ColourTransform transform, float* base_x, float* base_b) {
  *base_x = LayoutOf(transform).base_x;
  *base_b = LayoutOf(transform).base_b;
}

float OwnColourAdaptiveFieldScale(ColourTransform transform) {
  return LayoutOf(transform).field_scale;
}

ValueOrStatus<NoiseCurve> OwnColourNoiseCurve(const NoiseCurve& xyb, ColourTransform transform,
                                              const ColourEncoding& encoding,
                                              const VogCmsInterface& cms, float intensity_target,
                                              const VogMemoryManager* manager) {
  // The grey level each entry is read at, and a level a little below it:
  // XYB's Y of both gives the slope.
  constexpr float kOffset = 128.0f / 255.0f;
  constexpr float kStep = 1.0f / 256.0f;
  VOG_ASSIGN_OR_RETURN(ThreePlaneImage greys,
                       CreateThreePlaneImage(manager, 2 * kNoiseCurveSize, 1));
  float levels[kNoiseCurveSize];
  for (size_t i = 0; i < kNoiseCurveSize; ++i) {
    const float level = transform == ColourTransform::kYCbCr
                            ? kOffset + static_cast<float>(i) / 3.0f
                            : static_cast<float>(i) / 6.0f;
    levels[i] = std::min(std::max(level, kStep), 1.0f);
    for (size_t c = 0; c < 3; ++c) {
      greys.Row<float>(c, 0)[2 * i] = levels[i];
      greys.Row<float>(c, 0)[2 * i + 1] = levels[i] - kStep;
    }
  }
  VOG_RETURN_IF_ERROR(ConvertLinearToXyb(encoding, nullptr, ParallelRunnerHandle(), &greys, cms,
                                         nullptr, intensity_target));
  float wanted[kNoiseCurveSize];
  for (size_t i = 0; i < kNoiseCurveSize; ++i) {
    const float x = greys.Row<float>(0, 0)[2 * i], y = greys.Row<float>(1, 0)[2 * i];
    const float slope = y - greys.Row<float>(1, 0)[2 * i + 1];
    wanted[i] = slope > 0.0f ? CurveStrength(xyb, x + y) * (kStep / slope) : 0.0f;
  }
  NoiseCurve out;
  for (size_t i = 0; i < kNoiseCurveSize; ++i) {
    // Channel 1's grain is the sum of two strengths, read at the sum of
    // channels 0 and 1 and at their difference: in YCbCr both at Cb + Y, in
    // a frame without a transform at R + G and at G − R, 0 for grey. There
    // the first entry carries the black's grain and the others what grey's
    // needs beside it (R, predicted from G, takes twice the first strength:
    // its grain is stronger).
    float value = wanted[i];
    if (transform == ColourTransform::kNone && i > 0) value = 2.0f * wanted[i] - wanted[0];
    // The largest value the curve's fields hold.
    out.lut[i] = std::min(std::max(value, 0.0f), 1023.0f / 1024.0f);
  }
  return out;
}

}  // namespace vog
