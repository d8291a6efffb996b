// SPDX-License-Identifier: BSD-3-Clause
// Photon-noise and manual noise curves, the choice among the curve's
// sources, and the curve's 10-bit fields.
#include "encode_lossy/noise_curve.h"

#include <math.h>

#include "encode_lossy/noise_estimate.h"

namespace vog {
namespace {

// The bias the XYB transform adds before its cube root.
constexpr float kXybBias = 0.0037930734f;

// The largest noise value the curve's 10-bit fields hold: round(v × 1024)
// must stay below 1024.
constexpr float kMaxNoiseValue = 1023.0f / 1024.0f;

// Clamped into [0, kMaxNoiseValue], NaN to 0. The curve is meant to top out
// at 1; the field's top value stands in for it, so that a very high ISO
// (or a tiny picture) gives the strongest noise that can be written instead
// of a curve the frame cannot carry.
float ClampNoiseValue(float v) {
  return v > 0.0f ? (v < kMaxNoiseValue ? v : kMaxNoiseValue) : 0.0f;
}

}  // namespace

NoiseCurve MakePhotonNoiseCurve(uint64_t xsize, uint64_t ysize, float iso) {
  // Electrons a pixel collects at 18% grey: a full-frame sensor of 2252
  // electrons at ISO 10 over its 36 × 24 mm, spread over the image's pixels.
  const float pixels = static_cast<float>(xsize) * static_cast<float>(ysize);
  const float e18 = (10.0f / iso) * 2252.0f * (864000000.0f / pixels);
  const float k = 0.18f / e18;
  const float bias_root = cbrtf(kXybBias);
  NoiseCurve curve;
  for (size_t i = 0; i < kNoiseCurveSize; ++i) {
    const float t = (static_cast<float>(i) / 6.0f) * 2.0f - bias_root;
    const float cubed = t * t * t + kXybBias;
    const float linear = cubed > 0.0f ? cubed : 0.0f;
    const float electrons = e18 * (linear / 0.18f);
    const float read_and_gain = 0.005f * electrons;
    const float noise = sqrtf(electrons + 9.0f + read_and_gain * read_and_gain);
    // d(linear)/d(XYB) turns the linear noise into the noise of the XYB value.
    const float root = cbrtf(linear - kXybBias);
    const float derivative = (1.0f / 3.0f) / (root * root);
    curve.lut[i] = ClampNoiseValue(k * noise * derivative / 0.3515735f);
  }
  return curve;
}

ValueOrStatus<NoiseCurve> ManualNoiseCurve(const std::vector<float>& values) {
  if (values.size() != kNoiseCurveSize) {
    return VOG_FAILURE("%zu manual noise values, not 8", values.size());
  }
  NoiseCurve curve;
  for (size_t i = 0; i < kNoiseCurveSize; ++i) curve.lut[i] = values[i];
  return curve;
}

float NoiseEstimateStrength(float distance) {
  const float e = (distance - 1.0f) / 0.6f;
  return e >= 0.0f && e < 1.0f ? 0.25f + 0.75f * e : 1.0f;
}

bool ChooseNoiseCurve(const NoiseOptions& options, uint64_t xsize, uint64_t ysize,
                      bool may_estimate, const ThreePlaneImage* xyb, NoiseCurve* curve) {
  if (options.photon_noise_iso > 0.0f) {
    *curve = MakePhotonNoiseCurve(xsize, ysize, options.photon_noise_iso);
    return true;
  }
  if (options.manual_noise.size() == kNoiseCurveSize) {
    for (size_t i = 0; i < kNoiseCurveSize; ++i) curve->lut[i] = options.manual_noise[i];
    return true;
  }
  if (may_estimate && xyb != nullptr) {
    return !EstimateNoiseCurve(*xyb, NoiseEstimateStrength(options.distance), curve);
  }
  return true;
}

bool NoiseCurveIsEmpty(const NoiseCurve& curve) {
  for (float value : curve.lut) {
    if (!(fabsf(value) <= 0.001f)) return false;
  }
  return true;
}

Status WriteNoiseCurve(const NoiseCurve& curve, BitWriter* writer, size_t layer,
                       EncoderStats* stats) {
  if (NoiseCurveIsEmpty(curve)) return VOG_FAILURE("empty noise curve");
  uint32_t fields[kNoiseCurveSize];
  for (size_t i = 0; i < kNoiseCurveSize; ++i) {
    const float value = curve.lut[i];
    // Written so that NaN fails too.
    if (!(value >= 0.0f)) return VOG_FAILURE("noise value %g below 0", value);
    const float scaled = value * 1024.0f;
    // Checked before rounding, so that huge values never reach lroundf.
    if (!(scaled < 1024.0f)) return VOG_FAILURE("noise value %g too large", value);
    const long q = lroundf(scaled);
    if (q >= 1024) return VOG_FAILURE("noise value %g rounds to %ld", value, q);
    fields[i] = static_cast<uint32_t>(q);
  }
  return writer->WriteBounded(128, layer, stats, [&]() -> Status {
    for (uint32_t field : fields) writer->Write(10, field);
    return STATUS_OK;
  });
}

}  // namespace vog
