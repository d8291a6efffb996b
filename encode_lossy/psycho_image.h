// SPDX-License-Identifier: BSD-3-Clause
// The first stages of the perceptual metric: a photoreceptor-like mix with
// local sensitivity, and the split of its three channels into four
// frequency bands.
#ifndef ENCODE_LOSSY_PSYCHO_IMAGE_H_
#define ENCODE_LOSSY_PSYCHO_IMAGE_H_

#include <stddef.h>

#include <atomic>

#include "core/image_plane.h"
#include "core/status.h"
#include "encode_lossy/metric_blur.h"

namespace vog {

// Blur widths of the stages: the blurred copy that sets the sensitivity of
// the mix, then the splits into the low, medium and high bands.
inline constexpr float kOpsinBlurSigma = 1.2f;
inline constexpr float kLowBandSigma = 7.1559334f;
inline constexpr float kMediumBandSigma = 3.2248991f;
inline constexpr float kHighBandSigma = 1.5641633f;

// The bands of one image, each a float plane of the image's size: ultra-high
// and high frequencies of X and Y, medium and low frequencies of X, Y and B.
struct PsychoImage {
  ImagePlane uhf[2];
  ImagePlane hf[2];
  ImagePlane mf[3];
  ImagePlane lf[3];
};

// Takes a busy flag with a test-and-set and gives it back however the
// holder leaves; taken() says whether the flag was free.
class BusyFlagLease {
 public:
  explicit BusyFlagLease(std::atomic_flag* busy)
      : busy_(busy), taken_(!busy->test_and_set(std::memory_order_acquire)) {}
  ~BusyFlagLease() {
    if (taken_) busy_->clear(std::memory_order_release);
  }
  BusyFlagLease(const BusyFlagLease&) = delete;
  BusyFlagLease& operator=(const BusyFlagLease&) = delete;
  bool taken() const { return taken_; }

 private:
  std::atomic_flag* busy_;
  bool taken_;
};

// What one metric reuses between its calls: the blurred copy of the input
// of OpsinDynamics, with the flag that says it is in use, and the
// transposed plane of the blurs.
struct MetricScratch {
  ThreePlaneImage blurred;
  std::atomic_flag busy = ATOMIC_FLAG_INIT;
  ImagePlane transposed;
};

// X, Y and B planes (kept when `xyb` already has the input's size, else
// made here) from linear RGB
// (1.0 = the intensity target): each channel is blurred into the scratch,
// and the blurred mix sets the sensitivity with which the sharp mix is
// taken. Holds the scratch's busy flag for the call and gives it back on
// every way out; fails when the flag is already taken, when a sample is
// NaN or infinite, or when a plane cannot be made.
Status OpsinDynamics(const MetricContext& context, const ThreePlaneImage& rgb,
                     float intensity_target, MetricScratch* scratch, ThreePlaneImage* xyb);

// The four bands of `xyb`, whose planes it takes over (they become the
// ultra-high bands and the B medium band). Planes that `bands` already holds
// at the right size are reused for the others.
Status SeparateFrequencies(const MetricContext& context, ThreePlaneImage&& xyb,
                           ImagePlane* transposed, PsychoImage* bands);

// Row kernels of the two stages, for rows [y_begin, y_end); each has a
// plain twin. The sizes of all planes are equal.
//
// xyb from the sharp and the blurred RGB.
void OpsinDynamicsRows(const ThreePlaneImage& rgb, const ThreePlaneImage& blurred,
                       float intensity_target, size_t y_begin, size_t y_end, ThreePlaneImage* xyb);
void OpsinDynamicsRowsScalar(const ThreePlaneImage& rgb, const ThreePlaneImage& blurred,
                             float intensity_target, size_t y_begin, size_t y_end,
                             ThreePlaneImage* xyb);
// channel → channel − blurred (the medium band); blurred → the scaled low
// band.
void LowFrequencyRows(ThreePlaneImage* channel_to_mf, ThreePlaneImage* blurred_to_lf,
                      size_t y_begin, size_t y_end);
void LowFrequencyRowsScalar(ThreePlaneImage* channel_to_mf, ThreePlaneImage* blurred_to_lf,
                            size_t y_begin, size_t y_end);
// For X and Y (index 0 and 1): mf → mf − blurred (the high band, X then
// suppressed by Y); blurred → the medium band.
void MediumFrequencyRows(ImagePlane* mf_to_hf, ImagePlane* blurred_to_mf, size_t y_begin,
                         size_t y_end);
void MediumFrequencyRowsScalar(ImagePlane* mf_to_hf, ImagePlane* blurred_to_mf, size_t y_begin,
                               size_t y_end);
// For X and Y: hf → the ultra-high band; blurred → the high band.
void HighFrequencyRows(ImagePlane* hf_to_uhf, ImagePlane* blurred_to_hf, size_t y_begin,
                       size_t y_end);
void HighFrequencyRowsScalar(ImagePlane* hf_to_uhf, ImagePlane* blurred_to_hf, size_t y_begin,
                             size_t y_end);

// The same kernels on one row given by pointers (each row `width` floats),
// for callers that hold only a few rows of an image: the plane kernels run
// these row by row, so the results are the same bit for bit.
void OpsinDynamicsRow(const float* const rgb[3], const float* const blurred[3], size_t width,
                      float intensity_target, float* const xyb[3]);
void LowFrequencyRow(float* const channel_to_mf[3], float* const blurred_to_lf[3], size_t width);
void MediumFrequencyRow(float* mf_to_hf_x, float* mf_to_hf_y, float* blurred_to_mf_x,
                        float* blurred_to_mf_y, size_t width);
void HighFrequencyRow(float* hf_to_uhf_x, float* hf_to_uhf_y, float* blurred_to_hf_x,
                      float* blurred_to_hf_y, size_t width);

// Whether every sample of the row is finite: an exponent of all ones is an
// infinity or a NaN.
bool RowIsFinite(const float* row, size_t width);

}  // namespace vog

#endif  // ENCODE_LOSSY_PSYCHO_IMAGE_H_
