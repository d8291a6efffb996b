// SPDX-License-Identifier: BSD-3-Clause
// The perceptual metric's per-varblock distances of a trial encode, made a
// group row at a time: the quant-field refinement's measure of how visible
// the current field's errors are, without the whole render, the whole
// coefficients or the metric's planes of the whole image.
#ifndef ENCODE_LOSSY_TRIAL_METRIC_DISTANCES_H_
#define ENCODE_LOSSY_TRIAL_METRIC_DISTANCES_H_

#include <stdint.h>

#include <functional>
#include <memory>

#include <vog/cms_interface.h>

#include "core/frame_header.h"
#include "core/image_plane.h"
#include "core/parallel_tasks.h"
#include "core/rect.h"
#include "core/status.h"
#include "encode_lossy/encoder_pass_state.h"
#include "encode_lossy/perceptual_metric.h"

namespace vog {

// The pixels of `rect` of the picture the metric compares with, in linear
// RGB (1.0 the metric's intensity target), an image at least of the
// rectangle's size made with `manager` (as is whatever else the reading
// makes); each trial asks for bands of columns from the top down.
using LinearRowReader =
    std::function<ValueOrStatus<ThreePlaneImage>(const VogMemoryManager* manager,
                                                 const Rect& rect)>;

// The pixels of `image` (which must outlive the reader), copied from it.
LinearRowReader RowsOfImage(const ThreePlaneImage& image);

// The quant-field refinement's trials: each Distances call gives
// TileDistanceMap (tiles of `tile_side`) of the metric's map (`params`) of
// the frame as a decoder of the written file would render it with the
// state's quant field as it stands, against the picture `reference` reads:
// the frame's coefficients computed from `xyb` as EncodeDecodeRoundtrip
// computes them, decoded as DecodeEncodedFrame decodes them, converted to
// linear light as MetricComparator::Compare converts a pack, and measured
// against the reference (the map's sign, which a comparator that scores
// similarity flips, leaves the distances as they are). The distances are
// those of the whole images, bit for bit, whatever the thread count; but
// the frame is rendered and measured a group row at a time, in bands of
// columns one after the other, and only about a group row of a band's
// render, each thread's group of coefficients, the metric's rows and a few
// rows of the reference are held. Each trial leaves in `state` the DC and
// the raw quant field its encode made (not the coefficients), and its
// special-frame list as long as it was. The frame's (upsampled) sides must
// be at least kMetricMinSide. The buffers serve from one trial to the next:
// the arguments must outlive the object, and the frame's transforms must
// stay as they are.
class TrialMetric {
 public:
  TrialMetric(const FrameHeader& header, const ThreePlaneImage& xyb, EncoderPassState* state,
              const LinearRowReader& reference, const MetricParams& params, uint64_t tile_side,
              const VogCmsInterface& cms);
  ~TrialMetric();
  TrialMetric(const TrialMetric&) = delete;
  TrialMetric& operator=(const TrialMetric&) = delete;

  ValueOrStatus<ImagePlane> Distances(const ParallelRunnerHandle& pool);

 private:
  struct Buffers;
  class PageReleasingManager;
  const FrameHeader& header_;
  const ThreePlaneImage& xyb_;
  EncoderPassState* state_;
  const LinearRowReader& reference_;
  const MetricParams params_;
  const uint64_t tile_side_;
  const VogCmsInterface cms_;
  // Before the buffers, which it outlives.
  std::unique_ptr<PageReleasingManager> manager_;
  std::unique_ptr<Buffers> buffers_;
};

// One trial of a TrialMetric of its own.
ValueOrStatus<ImagePlane> TrialMetricDistances(const FrameHeader& header,
                                               const ThreePlaneImage& xyb,
                                               EncoderPassState* state,
                                               const LinearRowReader& reference,
                                               const MetricParams& params, uint64_t tile_side,
                                               const VogCmsInterface& cms,
                                               const ParallelRunnerHandle& pool);

}  // namespace vog

#endif  // ENCODE_LOSSY_TRIAL_METRIC_DISTANCES_H_
