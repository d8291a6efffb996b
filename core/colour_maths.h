// SPDX-License-Identifier: BSD-3-Clause
// Colour maths shared by ICC synthesis and rendering: named chromaticities,
// 3×3 matrices, primaries to XYZ, Bradford adaptation to D50, the PQ and HLG
// curves and the luminance tone mapper.
#ifndef CORE_COLOUR_MATHS_H_
#define CORE_COLOUR_MATHS_H_

#include <stdint.h>

#include "core/status.h"

namespace vog {

// The white of the profile connection space (the ICC D50) as synthesised
// profiles declare it in "wtpt": the values whose s15Fixed16 forms are the
// header's illuminant 0xF6D6, 0x10000, 0xD32D. RGB profiles adapt their
// colorants to exactly this white, so that they sum to it.
inline constexpr float kProfileConnectionWhite[3] = {0.9642030000686646f, 1.0f,
                                                     0.8249049782752991f};

// Chromaticities of the named white points (1 D65, 10 E, 11 DCI) and primaries
// (1 sRGB, 9 BT.2100, 11 P3), by their codestream numbers: white x, y and
// red, green, blue x, y pairs. False, with nothing written, for any other
// number (custom included).
bool NamedWhitePointXy(uint32_t white_point, double xy[2]);
bool NamedPrimariesXy(uint32_t primaries, double xy[6]);

// Matrices are nine floats, row-major.

// out = a · b; each sum is formed with fused multiply-adds in double
// precision. `out` may alias neither input.
void MultiplyMatrix3(const float* a, const float* b, float* out);
// Inverts `m` in place (cofactors and determinant in double precision);
// STATUS_ERROR when |determinant| < 1e-10.
Status InvertMatrix3(float* m);

// The matrix taking linear RGB of the given primaries to XYZ with the given
// white point (white maps to Y = 1). STATUS_ERROR unless 0 <= wx <= 1 and
// 0 < wy <= 1, or when the primaries are degenerate.
Status PrimariesToXyzMatrix(float rx, float ry, float gx, float gy, float bx, float by, float wx,
                            float wy, float* out);
// Bradford adaptation from white point (x, y) to the XYZ white `d50` (Y = 1;
// normally the white synthesised profiles declare). STATUS_ERROR unless
// 0 <= wx <= 1 and 0 < wy <= 1, or when a gain is not finite.
Status AdaptationToD50Matrix(float wx, float wy, float* out,
                             const float* d50 = kProfileConnectionWhite);
// PrimariesToXyzMatrix followed by the adaptation to `d50`.
Status RgbToXyzD50Matrix(float rx, float ry, float gx, float gy, float bx, float by, float wx,
                         float wy, float* out, const float* d50 = kProfileConnectionWhite);

// SMPTE ST 2084: signal 0..1 to linear light where 1 is 10000 cd/m², and back.
double PqEotf(double signal);
double PqInverseEotf(double linear);
// The HLG inverse OETF on |x|, rounded to single precision, sign carried over.
float HlgInverseOetf(float x);

// Luminance tone mapping on the PQ-encoded luminance (the BT.2408 EETF).
struct ToneMapper {
  float luminances[3];
  float source_max;
  float target_max;
  float e;
  float range;
  float min_lum;
  float max_lum;
  float ks;
  float inv;
  float scale;
  float inv_target;
};
// Luminances of the three primaries; ranges in cd/m².
void InitToneMapper(const float luminances[3], float source_min, float source_max,
                    float target_min, float target_max, ToneMapper* mapper);
// Maps one linear RGB triple (1 = source_max) to 1 = target_max.
void ApplyToneMapper(const ToneMapper& mapper, float* rgb);

}  // namespace vog

#endif  // CORE_COLOUR_MATHS_H_
