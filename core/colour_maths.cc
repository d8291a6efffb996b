// SPDX-License-Identifier: BSD-3-Clause
// Named chromaticities, 3×3 matrix maths, white-point adaptation, transfer
// curves and tone mapping.
#include "core/colour_maths.h"

#include <math.h>

#include <algorithm>

namespace vog {

// Supplies the numbers behind colour conversion: named chromaticities, 3×3 matrices, the PQ and
// HLG curves, and a luminance tone mapper. RgbToXyzD50Matrix combines the matrix helpers: it
// builds the matrix from primaries to XYZ, builds the white-point adaptation, and multiplies the
// two. Failures such as a bad white point or a singular matrix are passed up as a Status.
// InitToneMapper must fill a ToneMapper before ApplyToneMapper uses it, and both work on the PQ
// scale through PqInverseEotf. The functions keep no state between calls.
bool NamedWhitePointXy(uint32_t white_point, double xy[2]) {
  switch (white_point) {
    case 1:  // D65
      xy[0] = 0.3127;
      xy[1] = 0.329;
      return true;
    case 10:  // E
      xy[0] = 1.0 / 3;
      xy[1] = 1.0 / 3;
      return true;
    case 11:  // DCI
      xy[0] = 0.314;
      xy[1] = 0.351;
      return true;
    default:
      return false;
  }
}

bool NamedPrimariesXy(uint32_t primaries, double xy[6]) {
  // sRGB's are the BT.709 primaries with the few-millionths offsets that every
  // profile of this library has been made with; changing them would change
  // every synthesised sRGB profile.
  static constexpr double kSrgb[6] = {0.639998686, 0.330010138, 0.300003784,
                                      0.600003357, 0.150002046, 0.059997204};
  static constexpr double k2100[6] = {0.708, 0.292, 0.17, 0.797, 0.131, 0.046};
  static constexpr double kP3[6] = {0.68, 0.32, 0.265, 0.69, 0.15, 0.06};
  const double* values;
  switch (primaries) {
    case 1:
      values = kSrgb;
      break;
    case 9:
      values = k2100;
      break;
    case 11:
      values = kP3;
      break;
    default:
      return false;
  }
  // Copied only once a set has been found, so an unknown number leaves xy as it was.
  for (int i = 0; i < 6; ++i) xy[i] = values[i];
  return true;
}

void MultiplyMatrix3(const float* a, const float* b, float* out) {
  for (int row = 0; row < 3; ++row) {
    for (int col = 0; col < 3; ++col) {
      double sum = 0.0;
      for (int k = 0; k < 3; ++k) {
        // A product of two floats is exact in double (24 + 24 bits fit in 53), so only the
        // additions round before the sum is narrowed to float.
        sum = fma(static_cast<double>(a[row * 3 + k]), static_cast<double>(b[k * 3 + col]), sum);
      }
      // Results are stored while later entries still read a and b, which is why out must not
      // overlap them.
      out[row * 3 + col] = static_cast<float>(sum);
    }
  }
}

Status InvertMatrix3(float* m) {
  double d[9];
  // Works from a copy in double, since m is overwritten below while its old values are still
  // needed.
  for (int i = 0; i < 9; ++i) d[i] = m[i];
  // Cofactors of the first row. They give the determinant and, divided by it, the first column of
  // the inverse. For a diagonal of 2, 4, 5, c00 is 20 and det is 40, so m[0] becomes 0.5.
  const double c00 = d[4] * d[8] - d[5] * d[7];
  const double c01 = d[5] * d[6] - d[3] * d[8];
  const double c02 = d[3] * d[7] - d[4] * d[6];
  const double det = d[0] * c00 + d[1] * c01 + d[2] * c02;
  // Written as a negated comparison so that a NaN determinant is refused too.
  if (!(fabs(det) >= 1e-10)) return VOG_FAILURE("singular matrix");
  const double inv = 1.0 / det;
  m[0] = static_cast<float>(c00 * inv);
  m[1] = static_cast<float>((d[2] * d[7] - d[1] * d[8]) * inv);
  m[2] = static_cast<float>((d[1] * d[5] - d[2] * d[4]) * inv);
  m[3] = static_cast<float>(c01 * inv);
  m[4] = static_cast<float>((d[0] * d[8] - d[2] * d[6]) * inv);
  m[5] = static_cast<float>((d[2] * d[3] - d[0] * d[5]) * inv);
  m[6] = static_cast<float>(c02 * inv);
  m[7] = static_cast<float>((d[1] * d[6] - d[0] * d[7]) * inv);
  m[8] = static_cast<float>((d[0] * d[4] - d[1] * d[3]) * inv);
  return STATUS_OK;
}

namespace {

// XYZ of a white point with Y = 1, in single precision.
Status WhiteXyz(float wx, float wy, float* xyz) {
  // The negated form also turns away NaN; wy must be above zero because it is the divisor below.
  if (!(wx >= 0.0f && wx <= 1.0f && wy > 0.0f && wy <= 1.0f)) {
    return VOG_FAILURE("white point (%g, %g)", wx, wy);
  }
  // For D65 (0.3127, 0.329) this gives about 0.9505, 1, 1.0891.
  xyz[0] = wx / wy;
  xyz[1] = 1.0f;
  xyz[2] = (1.0f - wx - wy) / wy;
  // A tiny but positive wy passes the range check and can still overflow the division.
  if (!isfinite(xyz[0]) || !isfinite(xyz[2])) return VOG_FAILURE("white point not finite");
  return STATUS_OK;
}

void MultiplyVector3(const float* m, const float* v, float* out) {
  for (int row = 0; row < 3; ++row) {
    double sum = 0.0;
    for (int k = 0; k < 3; ++k) sum += static_cast<double>(m[row * 3 + k]) * v[k];
    out[row] = static_cast<float>(sum);
  }
}

}  // namespace

Status PrimariesToXyzMatrix(float rx, float ry, float gx, float gy, float bx, float by, float wx,
                            float wy, float* out) {
  float white[3];
  VOG_RETURN_IF_ERROR(WhiteXyz(wx, wy, white));
  // Each column is one primary and the rows are x, y and z, with z = 1 - x - y.
  const float primaries[9] = {rx, gx, bx, ry, gy, by, 1.0f - rx - ry, 1.0f - gx - gy,
                              1.0f - bx - by};
  float inverse[9];
  for (int i = 0; i < 9; ++i) inverse[i] = primaries[i];
  VOG_RETURN_IF_ERROR(InvertMatrix3(inverse));
  float s[3];
  // Solves for the amount of each primary that together make the white, so that RGB (1, 1, 1)
  // lands exactly on it apart from rounding.
  MultiplyVector3(inverse, white, s);
  for (int row = 0; row < 3; ++row) {
    for (int col = 0; col < 3; ++col) out[row * 3 + col] = primaries[row * 3 + col] * s[col];
  }
  return STATUS_OK;
}

Status AdaptationToD50Matrix(float wx, float wy, float* out, const float* d50) {
  static constexpr float kBradford[9] = {0.8951f,  0.2664f, -0.1614f, -0.7502f, 1.7135f,
                                         0.0367f,  0.0389f, -0.0685f, 1.0296f};
  static constexpr float kBradfordInverse[9] = {
      0.9869928956031799f,   -0.1470542997121811f, 0.1599626988172531f,
      0.43230530619621277f,  0.5183603167533875f,  0.04929120093584061f,
      -0.008528700098395348f, 0.04004279896616936f, 0.9684867262840271f};
  float white[3];
  VOG_RETURN_IF_ERROR(WhiteXyz(wx, wy, white));
  float source[3];
  float target[3];
  // Both whites are taken to cone responses, where adaptation is one gain per channel. The result
  // is the inverse Bradford matrix times the gains times the Bradford matrix; equal whites give
  // gains of 1 and almost the identity.
  MultiplyVector3(kBradford, white, source);
  MultiplyVector3(kBradford, d50, target);
  float scaled[9];
  for (int row = 0; row < 3; ++row) {
    if (source[row] == 0.0f) return VOG_FAILURE("white point has a zero cone response");
    const float gain = target[row] / source[row];
    if (!isfinite(gain)) return VOG_FAILURE("adaptation gain not finite");
    for (int col = 0; col < 3; ++col) scaled[row * 3 + col] = gain * kBradford[row * 3 + col];
  }
  MultiplyMatrix3(kBradfordInverse, scaled, out);
  return STATUS_OK;
}

Status RgbToXyzD50Matrix(float rx, float ry, float gx, float gy, float bx, float by, float wx,
                         float wy, float* out, const float* d50) {
  float to_xyz[9];
  float adapt[9];
  VOG_RETURN_IF_ERROR(PrimariesToXyzMatrix(rx, ry, gx, gy, bx, by, wx, wy, to_xyz));
  VOG_RETURN_IF_ERROR(AdaptationToD50Matrix(wx, wy, adapt, d50));
  // Vectors are columns, so the matrix applied first, to_xyz, stands on the right.
  MultiplyMatrix3(adapt, to_xyz, out);
  return STATUS_OK;
}

namespace {
// The constants satisfy C1 = C3 - C2 + 1, so signal 1 maps to linear 1: numerator and denominator
// are both 0.1640625.
constexpr double kPqM1 = 2610.0 / 16384;
constexpr double kPqM2 = 2523.0 / 4096 * 128;
constexpr double kPqC1 = 3424.0 / 4096;
constexpr double kPqC2 = 2413.0 / 4096 * 32;
constexpr double kPqC3 = 2392.0 / 4096 * 32;
}  // namespace

double PqEotf(double signal) {
  if (signal <= 0.0) return 0.0;
  const double p = pow(signal, 1.0 / kPqM2);
  // Small positive signals give p below kPqC1; without the clamp, pow would get a negative base
  // and return NaN.
  const double numerator = std::max(p - kPqC1, 0.0);
  return pow(numerator / (kPqC2 - kPqC3 * p), 1.0 / kPqM1);
}

double PqInverseEotf(double linear) {
  // The formula itself gives about 7e-7 at zero, so black is returned early as an exact 0.
  // Negative input would make pow return NaN.
  if (linear <= 0.0) return 0.0;
  const double p = pow(linear, kPqM1);
  return pow((kPqC1 + kPqC2 * p) / (1.0 + kPqC3 * p), kPqM2);
}

float HlgInverseOetf(float x) {
  if (x == 0.0f) return 0.0f;
  const double a = fabs(static_cast<double>(x));
  // The two branches meet at 0.5, where both give 1/12.
  const double y = a <= 0.5 ? a * a / 3.0
                            : (exp((a - 0.5599107295) * 5.591816309728916) + 0.28466892) / 12.0;
  const float magnitude = static_cast<float>(y);
  return x < 0.0f ? -magnitude : magnitude;
}

void InitToneMapper(const float luminances[3], float source_min, float source_max,
                    float target_min, float target_max, ToneMapper* mapper) {
  for (int c = 0; c < 3; ++c) mapper->luminances[c] = luminances[c];
  mapper->source_max = source_max;
  mapper->target_max = target_max;
  const float e = static_cast<float>(PqInverseEotf(source_min / 10000.0));
  const float f = static_cast<float>(PqInverseEotf(source_max / 10000.0));
  mapper->e = e;
  // Must not be zero, because the next lines divide by it: source_max has to lie above source_min.
  mapper->range = f - e;
  // Target limits are placed on a scale where 0 is the source black and 1 the source peak, both
  // PQ-encoded.
  mapper->min_lum = (static_cast<float>(PqInverseEotf(target_min / 10000.0)) - e) / mapper->range;
  mapper->max_lum = (static_cast<float>(PqInverseEotf(target_max / 10000.0)) - e) / mapper->range;
  // Start of the roll-off: a max_lum of 0.8 puts it at 0.7, and below it the curve leaves values
  // alone.
  mapper->ks = 1.5f * mapper->max_lum - 0.5f;
  // When target and source peaks match, ks is 1 and the plain divisor would be 0; the floor keeps
  // inv finite.
  mapper->inv = 1.0f / std::max(1.0f - mapper->ks, 1e-6f);
  mapper->scale = source_max / target_max;
  mapper->inv_target = 1.0f / target_max;
}

void ApplyToneMapper(const ToneMapper& m, float* rgb) {
  const float y = m.source_max * (m.luminances[0] * rgb[0] + m.luminances[1] * rgb[1] +
                                  m.luminances[2] * rgb[2]);
  const float p = static_cast<float>(PqInverseEotf(y / 10000.0));
  // Input brighter than the source peak is held at 1, the end of the curve.
  float t = std::min((p - m.e) / m.range, 1.0f);
  if (t >= m.ks) {
    const float u = (t - m.ks) * m.inv;
    const float u2 = u * u;
    const float u3 = u2 * u;
    // A Hermite spline from ks to max_lum: it starts with slope 1, so it joins the straight part
    // smoothly, and flattens out at the target peak.
    t = (2 * u3 - 3 * u2 + 1) * m.ks + (u3 - 2 * u2 + u) * (1 - m.ks) +
        (-2 * u3 + 3 * u2) * m.max_lum;
  }
  const float one_minus = 1.0f - t;
  // Raises the blacks: t = 0 gains the whole of min_lum, and the fourth power fades the lift to
  // nothing at t = 1.
  t = t + m.min_lum * (one_minus * one_minus) * (one_minus * one_minus);
  t = t * m.range + m.e;
  const float n =
      std::min(std::max(static_cast<float>(PqEotf(t)) * 10000.0f, 0.0f), m.target_max);
  if (y <= 1e-6f) {
    // Near black there is no usable ratio between the channels and dividing by y would blow up, so
    // all three get the same target level.
    for (int c = 0; c < 3; ++c) rgb[c] = n * m.inv_target;
  } else {
    // One gain for the three channels keeps their ratios. From 1000 to 100 cd/m², with y = 500
    // mapped to n = 80, the gain is 10 * 80 / 500 = 1.6, taking relative luminance from 0.5 to
    // 0.8.
    const float gain = m.scale * n / std::max(y, 1e-6f);
    for (int c = 0; c < 3; ++c) rgb[c] *= gain;
  }
}

}  // namespace vog
