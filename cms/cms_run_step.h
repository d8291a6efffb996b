// SPDX-License-Identifier: BSD-3-Clause
// Row kernels of the colour transform: the transfer curves applied around
// Little CMS and the ink scaling of CMYK input, one version per SIMD target.
#ifndef CMS_CMS_RUN_STEP_H_
#define CMS_CMS_RUN_STEP_H_

#include <stddef.h>
#include <stdint.h>

namespace vog {

// Curve applied before or after Little CMS (CmsTransformState::pre_step and
// post_step).
enum CmsCurveStep : int32_t {
  CMS_STEP_NONE = 0,
  CMS_STEP_PQ = 1,
  CMS_STEP_HLG = 2,
  CMS_STEP_SRGB = 3,
};

// Decodes `count` values from `in` into `out` (which may be `in`), each on |x|
// with the sign of x carried over:
//   CMS_STEP_PQ: the PQ EOTF (1.0 = 10000 cd/m2) times `pq_scale`;
//   CMS_STEP_HLG: the HLG inverse OETF (no OOTF);
//   CMS_STEP_SRGB: the sRGB EOTF.
// CMS_STEP_NONE copies. Any count and alignment; no padding is read or written.
void LineariseValues(int32_t step, const float* in, float* out, size_t count, float pq_scale);

// Encodes `count` values in place, sign carried over:
//   CMS_STEP_PQ: the inverse PQ EOTF of |y| * `pq_scale` (1.0 = 10000 cd/m2);
//   CMS_STEP_HLG: the HLG OETF (no OOTF);
//   CMS_STEP_SRGB: the sRGB inverse EOTF.
// CMS_STEP_NONE leaves the values. Any count and alignment.
void EncodeValues(int32_t step, float* values, size_t count, float pq_scale);

// out[i] = 100 - 100 * in[i]: ink amounts of 0..1 on Little CMS's 0..100 scale,
// with 0 for full ink. `out` may be `in`.
void ScaleInkValues(const float* in, float* out, size_t count);

// Plain scalar versions in double precision, the oracle of the tests.
void LineariseValuesScalar(int32_t step, const float* in, float* out, size_t count, float pq_scale);
void EncodeValuesScalar(int32_t step, float* values, size_t count, float pq_scale);
void ScaleInkValuesScalar(const float* in, float* out, size_t count);

// The HLG OETF (scene linear -> code value) in double precision: 0 for 0,
// sqrt(3|x|) up to |x| = 1/12, the logarithmic segment above; odd in x.
double HlgOetf(double x);

}  // namespace vog

#endif  // CMS_CMS_RUN_STEP_H_
