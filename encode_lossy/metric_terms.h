// SPDX-License-Identifier: BSD-3-Clause
// The terms the perceptual metric adds into its per-channel difference
// planes: the six line-sum terms of the finer bands, in the order they are
// added, and the weights of the squared-difference terms. The whole-image
// map and the one computed a few rows at a time share them.
#ifndef ENCODE_LOSSY_METRIC_TERMS_H_
#define ENCODE_LOSSY_METRIC_TERMS_H_

#include <math.h>
#include <stddef.h>

#include "encode_lossy/malta_diff_map.h"
#include "encode_lossy/psycho_image.h"

namespace vog {

enum class MetricBand { kUhf, kHf, kMf };
// How hf_asymmetry enters a line-sum term's weights.
enum class MetricAsymmetry { kLinear, kSquareRoot, kNone };

struct MaltaTerm {
  MetricBand band;
  size_t channel;
  double weight;
  MetricAsymmetry asymmetry;
  double norm;
  MaltaLineSet lines;
};

inline constexpr MaltaTerm kMaltaTerms[6] = {
    {MetricBand::kUhf, 1, 1.10039032555, MetricAsymmetry::kLinear, 71.7800275169,
     MaltaLineSet::kNineSamples},
    {MetricBand::kUhf, 0, 173.5, MetricAsymmetry::kLinear, 5.0, MaltaLineSet::kNineSamples},
    {MetricBand::kHf, 1, 18.7237414387, MetricAsymmetry::kSquareRoot, 4498534.45232,
     MaltaLineSet::kFiveSamples},
    {MetricBand::kHf, 0, 6923.99476109, MetricAsymmetry::kSquareRoot, 8051.15833247,
     MaltaLineSet::kFiveSamples},
    {MetricBand::kMf, 1, 37.0819870399, MetricAsymmetry::kNone, 130262059.556,
     MaltaLineSet::kFiveSamples},
    {MetricBand::kMf, 0, 8246.75321353, MetricAsymmetry::kNone, 1009002.70582,
     MaltaLineSet::kFiveSamples},
};

// Weights of the squared-difference terms: high band X, Y, B (B has none),
// medium band X, Y, B, low band X, Y, B.
inline constexpr double kL2Weights[9] = {400.0,         1.50815703118,  0,
                                         2150.0,        10.6195433239,  16.2176043152,
                                         29.2353797994, 0.844626970982, 0.703646627719};

// The float weights of a line-sum term's difference for `hf_asymmetry`.
inline MaltaScales MaltaTermScales(const MaltaTerm& term, float hf_asymmetry) {
  const double a = hf_asymmetry;
  const double sqrt_a = sqrtf(hf_asymmetry);
  const double scale = term.asymmetry == MetricAsymmetry::kLinear
                           ? a
                           : (term.asymmetry == MetricAsymmetry::kSquareRoot ? sqrt_a : 1.0);
  const double kNineFactor = 0.39905817637;
  const double kFiveFactor = 0.611612573796;
  const double factor = term.lines == MaltaLineSet::kNineSamples ? kNineFactor : kFiveFactor;
  return MaltaScalesOf(term.weight * scale, term.weight / scale, term.norm, factor);
}

// The plane of `band` and `channel` among an image's bands.
inline const ImagePlane& MetricBandPlane(const PsychoImage& image, MetricBand band,
                                         size_t channel) {
  switch (band) {
    case MetricBand::kUhf:
      return image.uhf[channel];
    case MetricBand::kHf:
      return image.hf[channel];
    default:
      return image.mf[channel];
  }
}

}  // namespace vog

#endif  // ENCODE_LOSSY_METRIC_TERMS_H_
