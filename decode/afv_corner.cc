// SPDX-License-Identifier: BSD-3-Clause
// AFV corner kernels: the 16 x 16 basis product in vectors of up to 16
// lanes (one lane per output), and the plain loops.
#include "decode/afv_corner.h"

#include <math.h>
#include <stddef.h>

#include "core/sizeless_vectors.h"

// Once, although every target's pass includes this file again.
#ifndef DECODE_AFV_CORNER_SHARED_
#define DECODE_AFV_CORNER_SHARED_
namespace vog {

const float kAfvBasis[16][16] = {
    {0.25f, 0.25f, 0.25f, 0.25f, 0.25f, 0.25f, 0.25f, 0.25f, 0.25f, 0.25f, 0.25f, 0.25f, 0.25f,
     0.25f, 0.25f, 0.25f},
    {0.876902938f, 0.220651805f, -0.101400502f, -0.101400502f, 0.220651805f, -0.101400502f,
     -0.101400502f, -0.101400502f, -0.101400502f, -0.101400502f, -0.101400502f, -0.101400502f,
     -0.101400502f, -0.101400502f, -0.101400502f, -0.101400502f},
    {0, 0, 0.40670076f, 0.444448173f, 0, 0, 0.195743993f, 0.29291001f, -0.40670076f,
     -0.195743993f, 0, 0.113790743f, -0.444448173f, -0.29291001f, -0.113790743f, 0},
    {0, 0, -0.21255748f, 0.308549702f, 0, 0.470670223f, -0.162120521f, 0, -0.21255748f,
     -0.162120521f, -0.470670223f, -0.146429181f, 0.308549702f, 0, -0.146429181f, 0.425114959f},
    {0, -0.707106769f, 0, 0, 0.707106769f, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    {-0.41053775f, 0.623548508f, -0.0643507168f, -0.0643507168f, 0.623548508f, -0.0643507168f,
     -0.0643507168f, -0.0643507168f, -0.0643507168f, -0.0643507168f, -0.0643507168f,
     -0.0643507168f, -0.0643507168f, -0.0643507168f, -0.0643507168f, -0.0643507168f},
    {0, 0, -0.451755673f, 0.158545032f, 0, -0.0403851531f, 0.00741822645f, 0.393510342f,
     -0.451755673f, 0.00741822645f, 0.11074166f, 0.0829816312f, 0.158545032f, 0.393510342f,
     0.0829816312f, -0.451755673f},
    {0, 0, -0.304684758f, 0.511261642f, 0, 0, -0.290480137f, -0.0657870173f, 0.304684758f,
     0.290480137f, 0, -0.238897741f, -0.511261642f, 0.0657870173f, 0.238897741f, 0},
    {0, 0, 0.301792949f, 0.257923633f, 0, 0.162723407f, 0.0952002257f, 0, 0.301792949f,
     0.0952002257f, -0.162723407f, -0.353123844f, 0.257923633f, 0, -0.353123844f, -0.603585899f},
    {0, 0, 0.408248305f, 0, 0, 0, 0, -0.408248305f, -0.408248305f, 0, 0, -0.408248305f, 0,
     0.408248305f, 0.408248305f, 0},
    {0, 0, 0.174786702f, 0.0812611207f, 0, 0, -0.367539793f, -0.30788222f, -0.174786702f,
     0.367539793f, 0, 0.482668906f, -0.0812611207f, 0.30788222f, -0.482668906f, 0},
    {0, 0, -0.211056009f, 0.185671806f, 0, 0, 0.492158592f, -0.385250151f, 0.211056009f,
     -0.492158592f, 0, 0.174194127f, -0.185671806f, 0.385250151f, -0.174194127f, 0},
    {0, 0, -0.142660841f, -0.341644675f, 0, 0.736749768f, 0.246271074f, -0.0857401937f,
     -0.142660841f, 0.246271074f, 0.14883399f, -0.0476868041f, -0.341644675f, -0.0857401937f,
     -0.0476868041f, -0.142660841f},
    {0, 0, -0.138135403f, 0.330228269f, 0, 0.0875511467f, -0.0794670656f, -0.461337477f,
     -0.138135403f, -0.0794670656f, 0.497246474f, 0.125380591f, 0.330228269f, -0.461337477f,
     0.125380591f, -0.138135403f},
    {0, 0, -0.174376026f, 0.0702790692f, 0, -0.292102665f, 0.362381727f, 0, -0.174376026f,
     0.362381727f, 0.292102665f, -0.432660788f, 0.0702790692f, 0, -0.432660788f, 0.348752052f},
    {0, 0, 0.113549873f, -0.0741750449f, 0, 0.194028929f, -0.435190499f, 0.219186842f,
     0.113549873f, -0.435190499f, 0.555044353f, -0.254682779f, -0.0741750449f, 0.219186842f,
     -0.254682779f, 0.113549873f},
};

namespace afv_internal {

// The basis with rows and columns swapped: row n holds sample n of every
// pattern, so that the forward product reads vectors along m.
struct TransposedBasis {
  float values[16][16];
  TransposedBasis() {
    for (size_t m = 0; m < 16; ++m) {
      for (size_t n = 0; n < 16; ++n) values[n][m] = kAfvBasis[m][n];
    }
  }
};
const TransposedBasis kTransposedBasis;

}  // namespace afv_internal
}  // namespace vog
#endif  // DECODE_AFV_CORNER_SHARED_

// The kernels hold their 16 sums in an array of vectors sized at compile
// time, which sizeless vectors can neither form nor fill by their maximum
// lane count: the SVE targets are left out of this file, and on processors
// with SVE the dispatcher takes the NEON kernels.
#undef HWY_DISABLED_TARGETS
#define HWY_DISABLED_TARGETS (VOG_HWY_DISABLED_TARGETS | VOG_SIZELESS_TARGETS)

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "decode/afv_corner.cc"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>

HWY_BEFORE_NAMESPACE();
namespace vog {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

static void AfvCornerToPixels(const float* HWY_RESTRICT coefficients,
                              float* HWY_RESTRICT pixels) {
#if HWY_NATIVE_FMA
  // Lane n accumulates pixel n; a fused multiply-add of the hardware rounds
  // as fmaf does.
  const hn::CappedTag<float, 16> d;
  constexpr size_t kLanes = hn::MaxLanes(decltype(d)());
  constexpr size_t kVectors = 16 / kLanes;
  hn::Vec<decltype(d)> sums[kVectors];
  for (size_t k = 0; k < kVectors; ++k) sums[k] = hn::Zero(d);
  for (size_t m = 0; m < 16; ++m) {
    const auto c = hn::Set(d, coefficients[m]);
    for (size_t k = 0; k < kVectors; ++k) {
      sums[k] = hn::MulAdd(c, hn::LoadU(d, kAfvBasis[m] + k * kLanes), sums[k]);
    }
  }
  for (size_t k = 0; k < kVectors; ++k) hn::StoreU(sums[k], d, pixels + k * kLanes);
#else
  // Without a fused multiply-add in the target, libm's fmaf keeps the bits.
  AfvCornerToPixelsScalar(coefficients, pixels);
#endif
}

static void AfvCornerFromPixels(const float* HWY_RESTRICT pixels,
                                float* HWY_RESTRICT coefficients) {
  // Lane m accumulates coefficient m.
  const hn::CappedTag<float, 16> d;
  constexpr size_t kLanes = hn::MaxLanes(decltype(d)());
  constexpr size_t kVectors = 16 / kLanes;
  hn::Vec<decltype(d)> sums[kVectors];
  for (size_t k = 0; k < kVectors; ++k) sums[k] = hn::Zero(d);
  for (size_t n = 0; n < 16; ++n) {
    const auto p = hn::Set(d, pixels[n]);
    const float* row = afv_internal::kTransposedBasis.values[n];
    for (size_t k = 0; k < kVectors; ++k) {
      sums[k] = hn::Add(sums[k], hn::Mul(hn::LoadU(d, row + k * kLanes), p));
    }
  }
  for (size_t k = 0; k < kVectors; ++k) hn::StoreU(sums[k], d, coefficients + k * kLanes);
}

}  // namespace HWY_NAMESPACE
}  // namespace vog
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace vog {

HWY_EXPORT(AfvCornerToPixels);
HWY_EXPORT(AfvCornerFromPixels);

void AfvCornerToPixels(const float* coefficients, float* pixels) {
  HWY_DYNAMIC_DISPATCH(AfvCornerToPixels)(coefficients, pixels);
}

void AfvCornerFromPixels(const float* pixels, float* coefficients) {
  HWY_DYNAMIC_DISPATCH(AfvCornerFromPixels)(pixels, coefficients);
}

void AfvCornerToPixelsScalar(const float* coefficients, float* pixels) {
  for (size_t n = 0; n < 16; ++n) {
    float sum = 0;
    for (size_t m = 0; m < 16; ++m) sum = fmaf(coefficients[m], kAfvBasis[m][n], sum);
    pixels[n] = sum;
  }
}

void AfvCornerFromPixelsScalar(const float* pixels, float* coefficients) {
  for (size_t m = 0; m < 16; ++m) {
    float sum = 0;
    for (size_t n = 0; n < 16; ++n) sum += kAfvBasis[m][n] * pixels[n];
    coefficients[m] = sum;
  }
}

}  // namespace vog
#endif  // HWY_ONCE
