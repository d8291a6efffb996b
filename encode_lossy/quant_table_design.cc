// SPDX-License-Identifier: BSD-3-Clause
// The radial band design of the encoder's explicit quantization tables.
#include "encode_lossy/quant_table_design.h"

#include <math.h>

#include <algorithm>

namespace vog {

namespace {

constexpr double kSqrt2 = 1.4142135623730951;

// The spatial frequency of band position `radius` (in bands) of a block.
double BandFrequency(double radius, size_t count, size_t rows, size_t columns) {
  // Along each axis the last coefficient sits at (n - 1) / n of Nyquist; the
  // two axes' ratios differ a little for oblong blocks: take their mean.
  const double edge = 0.5 * (static_cast<double>(rows - 1) / static_cast<double>(rows) +
                             static_cast<double>(columns - 1) / static_cast<double>(columns));
  return radius / static_cast<double>(count - 1) * kSqrt2 * edge;
}

}  // namespace

double BandWeight(const DctBandParameters& bands, size_t c, size_t i) {
  double w = bands.values[c][0];
  for (size_t j = 1; j <= i; ++j) w *= BandStepRatio(bands.values[c][j]);
  return w;
}

double BandStepRatio(float step) {
  const double v = step;
  return v > 0 ? 1.0 + v : 1.0 / (1.0 - v);
}

float RelativeStep(double from, double to) {
  const double ratio = to / from;
  return static_cast<float>(ratio >= 1.0 ? ratio - 1.0 : 1.0 - 1.0 / ratio);
}

const QuantTableDesign& DefaultQuantTableDesign() {
  static const QuantTableDesign design;
  return design;
}

QuantTableDesign DesignAtDistance(const QuantTableDesign& design, float distance) {
  QuantTableDesign at = design;
  if (distance > 2.0f) {
    at.support_exponent[1] += design.luma_rise_per_octave * log2f(distance / 2.0f);
  }
  return at;
}

double Dct8WeightAtFrequency(size_t c, double u) {
  const DctBandParameters& bands = LibraryQuantEncoding(0).bands;
  const size_t count = bands.count;
  // The inverse of BandFrequency for an 8 x 8 block.
  const double radius = u / (kSqrt2 * 7.0 / 8.0) * static_cast<double>(count - 1);
  const size_t i = std::min(static_cast<size_t>(std::max(radius, 0.0)), count - 2);
  const double low = BandWeight(bands, c, i), high = BandWeight(bands, c, i + 1);
  return low * pow(high / low, radius - static_cast<double>(i));
}

void DesignBands(const QuantTableDesign& design, size_t rows, size_t columns,
                 DctBandParameters* bands) {
  const size_t count = bands->count;
  const double area_ratio = static_cast<double>(rows * columns) / 64.0;
  for (size_t c = 0; c < 3; ++c) {
    const double gain = pow(area_ratio, 0.5 * design.support_exponent[c]);
    const double first = bands->values[c][0];
    const double lift = first / (gain * Dct8WeightAtFrequency(c, 0.0));
    double previous = first;
    for (size_t i = 1; i < count; ++i) {
      const double u = BandFrequency(static_cast<double>(i), count, rows, columns);
      const double fade = std::max(0.0, 1.0 - u / static_cast<double>(design.boost_reach));
      const double weight = Dct8WeightAtFrequency(c, u) * gain * pow(lift, fade);
      bands->values[c][i] = RelativeStep(previous, weight);
      // The next step starts from what this one gives once written.
      previous = BandWeight(*bands, c, i);
    }
  }
}

}  // namespace vog
