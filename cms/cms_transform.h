// SPDX-License-Identifier: BSD-3-Clause
// The transform members of the default colour-management module: Little CMS
// between two ICC profiles, with PQ, HLG and sRGB curves applied around it.
#ifndef CMS_CMS_TRANSFORM_H_
#define CMS_CMS_TRANSFORM_H_

#include <stddef.h>
#include <stdint.h>
#include <vog/cms_interface.h>
#include <vog/color_encoding.h>

#include <memory>

#include "cms/cms_context.h"
#include "cms/icc_analysis.h"
#include "core/status.h"

namespace vog {

struct FloatArrayDeleter {
  void operator()(float* p) const { delete[] p; }
};

// One colour conversion for a fixed number of threads and pixels per row.
struct CmsTransformState {
  // The context the transform lives in, kept alive as long as the transform
  // even when the thread that made it ends first. Declared before the
  // transform so that it is released after it.
  CmsContextReference context;
  CmsTransform transform;
  // Exactly one side is HLG: the scene-to-display OOTF is applied on that side.
  bool apply_hlg_ootf = false;
  // 1 when the HLG side is grey, 3 otherwise.
  size_t hlg_channels = 3;
  // Luminances of the red, green and blue primaries of the HLG side.
  float hlg_luminances[3] = {0, 0, 0};
  // 4 (CMYK), 1 (grey) or 3 values per input pixel; 1 or 3 per output pixel.
  size_t channels_in = 3;
  size_t channels_out = 3;
  size_t num_threads = 0;
  size_t pixels_per_thread = 0;
  std::unique_ptr<float[], FloatArrayDeleter> input_storage;
  std::unique_ptr<float*[]> input_buffers;
  std::unique_ptr<float[], FloatArrayDeleter> output_storage;
  std::unique_ptr<float*[]> output_buffers;
  // Display peak luminance in cd/m2.
  float intensity_target = 0;
  // The two sides are the same colour with the same channels: rows are copied.
  bool skip = false;
  // CmsCurveStep before and after Little CMS.
  int32_t pre_step = 0;
  int32_t post_step = 0;
};

// init_transform: `opaque` is the VogCmsInterface whose parse member
// describes the profiles. Returns an owned CmsTransformState, or null when a
// profile cannot be used, the channel counts do not fit the profiles, or
// memory runs out.
void* InitTransform(void* opaque, size_t num_threads, size_t pixels_per_thread,
                    const VogColorProfile* input_profile, const VogColorProfile* output_profile,
                    float intensity_target);

// The thread's input and output buffers (null for a thread index out of range).
float* GetInputBuffer(void* state, size_t thread);
float* GetOutputBuffer(void* state, size_t thread);

// Converts `num_pixels` interleaved pixels from `input` into `output`; false
// for a thread or pixel count beyond what the state was made for.
VogBool RunTransform(void* state, size_t thread, const float* input, float* output,
                     size_t num_pixels);

// Frees the state; null is allowed.
void DestroyTransform(void* state);

// The HLG OOTF over `num_pixels` pixels of `values`: forward maps scene light
// to display light, otherwise back.
Status ApplyHlgOotf(const CmsTransformState& state, float* values, size_t num_pixels, bool forward);

// Luminances (Y of white-normalised XYZ) of the three primaries of `c`.
Status ComputePrimaryLuminances(const VogColorEncoding& c, float luminances[3]);

// Inverts a row-major 3x3 matrix in place; fails, leaving it unchanged, when
// the determinant is below 1e-10 in magnitude.
Status InvertDoubleMatrix3(double m[9]);

}  // namespace vog

#endif  // CMS_CMS_TRANSFORM_H_
