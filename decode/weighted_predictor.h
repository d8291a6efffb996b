// SPDX-License-Identifier: BSD-3-Clause
// The self-correcting weighted predictor of modular coding: four
// sub-predictions mixed by weights derived from their recent errors.
#ifndef DECODE_WEIGHTED_PREDICTOR_H_
#define DECODE_WEIGHTED_PREDICTOR_H_

#include <stddef.h>
#include <stdint.h>

#include <array>

#include <vog/memory_manager.h>

#include "core/aligned_buffer.h"
#include "core/fields.h"
#include "core/status.h"

namespace vog {

// The coded defaults of the weighted predictor's parameters.
struct WeightedPredictorDefaults {
  static constexpr uint32_t p1 = 16;
  static constexpr uint32_t p2 = 10;
  static constexpr uint32_t p3a = 7, p3b = 7, p3c = 7, p3d = 0, p3e = 0;
  static constexpr uint32_t w0 = 13, w1 = 12, w2 = 12, w3 = 12;
};

// Parameters of the weighted predictor, as a stream header carries them.
// Member initialisers hold the coded defaults.
struct WeightedPredictorHeader : public HeaderBundle {
  Status VisitFields(FieldVisitor* visitor) override;

  bool all_default = true;
  uint32_t p1 = WeightedPredictorDefaults::p1;
  uint32_t p2 = WeightedPredictorDefaults::p2;
  uint32_t p3a = WeightedPredictorDefaults::p3a, p3b = WeightedPredictorDefaults::p3b,
           p3c = WeightedPredictorDefaults::p3c, p3d = WeightedPredictorDefaults::p3d,
           p3e = WeightedPredictorDefaults::p3e;
  std::array<uint32_t, 4> w = {WeightedPredictorDefaults::w0, WeightedPredictorDefaults::w1,
                               WeightedPredictorDefaults::w2, WeightedPredictorDefaults::w3};
};

// Samples around the predicted one (edge rules already applied).
struct Neighbourhood {
  int32_t n, w, nw, ne, nn, ww, nee;
};

// The error rows and last predictions of one channel being decoded.
// Arithmetic has fixed widths: error sums are 32-bit unsigned and wrap, the
// final product is 64-bit and wraps, so hostile samples cannot cause
// undefined behaviour; valid streams never reach the wrap.
class WeightedPredictorState {
 public:
  // Starts a channel of rows of w samples: the error rows (two rows of 2w + 4
  // entries for each sub-predictor and for the true error, all zero) come
  // from `manager`, so a failure is an allocation failure.
  Status Init(const VogMemoryManager* manager, const WeightedPredictorHeader& header, size_t w);

  // The weighted prediction in eighths of a sample. With `property15` set,
  // also writes the largest neighbouring true error there.
  int64_t Predict(size_t x, size_t y, size_t w, const Neighbourhood& nb, int32_t* property15);
  // Records the errors of the last prediction against the decoded sample v.
  void UpdateErrors(int32_t v, size_t x, size_t y, size_t w);

  int64_t prediction() const { return prediction_; }

 private:
  std::array<int64_t, 4> predictions_ = {};
  int64_t prediction_ = 0;
  // One block for the four sub-predictor error rows and the true-error row.
  AlignedBuffer errors_;
  std::array<uint32_t*, 4> predictor_errors_ = {};
  int32_t* true_errors_ = nullptr;
  WeightedPredictorHeader header_;
};

// Entry i = 2^24 / (i + 1), truncated.
const uint32_t* WeightedPredictorDivisionTable();

}  // namespace vog

#endif  // DECODE_WEIGHTED_PREDICTOR_H_
