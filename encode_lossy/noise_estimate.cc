// SPDX-License-Identifier: BSD-3-Clause
// Noise estimation: block texture scores, the flat-block threshold, the
// Laplacian noise samples and the curve fit.
#include "encode_lossy/noise_estimate.h"

#include <math.h>
#include <string.h>

#include <algorithm>

namespace vog {
namespace {

constexpr size_t kBlock = 8;
constexpr size_t kHistogramBins = 256;
// Blocks whose texture threshold lies above this are too busy to measure.
constexpr float kMaxTextureThreshold = 0.15f;
// A fit whose mean squared miss exceeds this is not trusted.
constexpr double kMaxMeanLoss = 0.001;
constexpr double kSmoothness = 0.005;
// Misses where the curve is above the sample weigh this much more.
constexpr double kOverestimateWeight = 1.1;

// v = (X + Y) / 2 of one full block, or false when a sample is not finite.
bool LoadBlock(const ThreePlaneImage& xyb, size_t bx, size_t by, float v[kBlock][kBlock]) {
  bool finite = true;
  for (size_t y = 0; y < kBlock; ++y) {
    const float* row_x = xyb.Row<float>(0, by * kBlock + y) + bx * kBlock;
    const float* row_y = xyb.Row<float>(1, by * kBlock + y) + bx * kBlock;
    for (size_t x = 0; x < kBlock; ++x) {
      v[y][x] = (row_x[x] + row_y[x]) * 0.5f;
      finite &= std::isfinite(v[y][x]);
    }
  }
  return finite;
}

// How much the block's centre differs from shifted copies of itself: the
// mean of the 10 smallest of the 20 sums of absolute differences between
// the 4×3 centre at (2, 2) and the 4×3 windows at (0..4, 0..3).
float TextureScore(const float v[kBlock][kBlock]) {
  constexpr size_t kRows = 4, kColumns = 3, kCentre = 2;
  float sums[20];
  size_t n = 0;
  for (size_t x_bl = 0; x_bl < 5; ++x_bl) {
    for (size_t y_bl = 0; y_bl < 4; ++y_bl) {
      float sum = 0.0f;
      for (size_t y = 0; y < kRows; ++y) {
        for (size_t x = 0; x < kColumns; ++x) {
          sum += fabsf(v[kCentre + y][kCentre + x] - v[y_bl + y][x_bl + x]);
        }
      }
      sums[n++] = sum;
    }
  }
  // The sums are finite (the block is), so the order is well defined.
  std::sort(sums, sums + n);
  float total = 0.0f;
  for (size_t i = 0; i < 10; ++i) total += sums[i];
  return total / 10.0f;
}

// Mean |Laplacian| over the block; a tap outside the block takes the sample
// at the opposite offset from the current pixel.
float MeanAbsLaplacian(const float v[kBlock][kBlock]) {
  static constexpr float kKernel[3][3] = {
      {-0.25f, -1.0f, -0.25f}, {-1.0f, 5.0f, -1.0f}, {-0.25f, -1.0f, -0.25f}};
  float sum = 0.0f;
  for (int y = 0; y < static_cast<int>(kBlock); ++y) {
    for (int x = 0; x < static_cast<int>(kBlock); ++x) {
      float laplacian = 0.0f;
      for (int dy = -1; dy <= 1; ++dy) {
        int sy = y + dy;
        if (sy < 0 || sy >= static_cast<int>(kBlock)) sy = y - dy;
        for (int dx = -1; dx <= 1; ++dx) {
          int sx = x + dx;
          if (sx < 0 || sx >= static_cast<int>(kBlock)) sx = x - dx;
          laplacian += kKernel[dy + 1][dx + 1] * v[sy][sx];
        }
      }
      sum += fabsf(laplacian);
    }
  }
  return sum * (1.0f / 64.0f);
}

double Dot(const double a[kNoiseCurveSize], const double b[kNoiseCurveSize]) {
  double sum = 0.0;
  for (size_t i = 0; i < kNoiseCurveSize; ++i) sum += a[i] * b[i];
  return sum;
}

}  // namespace

std::vector<NoiseSample> CollectNoiseSamples(const ThreePlaneImage& xyb, float* threshold) {
  *threshold = -1.0f;
  std::vector<NoiseSample> samples;
  const size_t blocks_x = xyb.xsize() / kBlock;
  const size_t blocks_y = xyb.ysize() / kBlock;
  if (blocks_x == 0 || blocks_y == 0) return samples;
  std::vector<float> scores(blocks_x * blocks_y);
  uint64_t histogram[kHistogramBins] = {};
  float v[kBlock][kBlock];
  for (size_t by = 0; by < blocks_y; ++by) {
    for (size_t bx = 0; bx < blocks_x; ++bx) {
      // A NaN or infinite sample has no texture or noise level: such an
      // image is not measured at all.
      if (!LoadBlock(xyb, bx, by, v)) return samples;
      const float score = TextureScore(v);
      scores[by * blocks_x + bx] = score;
      // Scores are finite and not negative; the clamp keeps the bin in range
      // before the conversion.
      const float bin = std::min(truncf(score * kHistogramBins), kHistogramBins - 1.0f);
      ++histogram[static_cast<size_t>(bin)];
    }
  }
  size_t mode = 0;
  for (size_t i = 1; i < kHistogramBins; ++i) {
    if (histogram[i] > histogram[mode]) mode = i;
  }
  const float limit = static_cast<float>(mode) / kHistogramBins;
  if (limit > kMaxTextureThreshold || !(limit > 0.0f)) return samples;
  *threshold = limit;
  for (size_t by = 0; by < blocks_y; ++by) {
    for (size_t bx = 0; bx < blocks_x; ++bx) {
      if (scores[by * blocks_x + bx] > limit) continue;
      LoadBlock(xyb, bx, by, v);
      float intensity = 0.0f;
      for (size_t y = 0; y < kBlock; ++y) {
        for (size_t x = 0; x < kBlock; ++x) intensity = fmaf(v[y][x], 1.0f / 64.0f, intensity);
      }
      samples.push_back({MeanAbsLaplacian(v), intensity});
    }
  }
  return samples;
}

double FitNoiseLut(const std::vector<NoiseSample>& samples, const double w[kNoiseCurveSize],
                   double gradient_out[kNoiseCurveSize], bool skip_regularisation) {
  double loss = 0.0;
  double unused[kNoiseCurveSize];
  double* out = gradient_out != nullptr ? gradient_out : unused;
  for (size_t i = 0; i < kNoiseCurveSize; ++i) out[i] = 0.0;
  for (const NoiseSample& sample : samples) {
    // Intensities are finite (the samples come from finite blocks); the
    // comparison with 7 comes before any conversion.
    const double s = std::max(static_cast<double>(sample.intensity) * 6.0, 0.0);
    size_t i = 6;
    double f = 1.0;
    if (s < 7.0) {
      const double whole = floor(s);
      i = static_cast<size_t>(whole);  // 0 to 6
      f = s - whole;
    }
    const double g = w[i] * (1.0 - f) + w[i + 1] * f - sample.noise_level;
    const double weight = g > 0.0 ? kOverestimateWeight : 1.0;
    loss += weight * g * g;
    out[i] -= weight * (1.0 - f) * g;
    out[i + 1] -= weight * f * g;
  }
  if (!skip_regularisation) {
    const double n = static_cast<double>(samples.size());
    for (size_t j = 0; j + 1 < kNoiseCurveSize; ++j) {
      const double d = w[j] - w[j + 1];
      loss += n * kSmoothness * d * d;
      out[j] -= kSmoothness * d * n;
      out[j + 1] += kSmoothness * d * n;
    }
  }
  return loss;
}

void MinimiseNoiseFit(const std::vector<NoiseSample>& samples, double w[kNoiseCurveSize],
                      size_t max_iterations) {
  constexpr size_t n = kNoiseCurveSize;
  double r[n], r_old[n], p[n], r_sigma[n], trial[n], r_trial[n];
  double loss = FitNoiseLut(samples, w, r, false);
  memcpy(p, r, sizeof(p));
  // Already at the minimum: the step sizes below would divide by zero.
  if (!(Dot(r, r) > 1e-16)) return;
  double lambda = 1.0;
  bool success = true;
  size_t successes = 0;
  double mu = 0.0, kappa = 0.0, delta = 0.0;
  for (size_t iteration = 0; iteration < max_iterations; ++iteration) {
    if (success) {
      mu = Dot(p, r);
      if (mu <= 0.0) {
        memcpy(p, r, sizeof(p));
        mu = Dot(p, r);
      }
      kappa = Dot(p, p);
      if (!(kappa > 0.0) || !std::isfinite(kappa)) return;
      const double sigma = 1e-4 / sqrt(kappa);
      for (size_t i = 0; i < n; ++i) trial[i] = w[i] + sigma * p[i];
      FitNoiseLut(samples, trial, r_sigma, false);
      double curvature = 0.0;
      for (size_t i = 0; i < n; ++i) curvature += p[i] * (r[i] - r_sigma[i]);
      delta = curvature / sigma;
    }
    const double d = delta + lambda * kappa;
    double lambda_bar = lambda;
    double alpha;
    if (d <= 0.0) {
      lambda_bar = lambda - delta / kappa;
      alpha = mu / (lambda * kappa);
    } else {
      alpha = mu / d;
    }
    for (size_t i = 0; i < n; ++i) trial[i] = w[i] + alpha * p[i];
    const double trial_loss = FitNoiseLut(samples, trial, r_trial, false);
    const double comparison = 2.0 * (loss - trial_loss) / (mu * alpha);
    const bool accepted = comparison >= 0.0;
    if (accepted) {
      memcpy(r_old, r, sizeof(r));
      memcpy(w, trial, sizeof(trial));
      memcpy(r, r_trial, sizeof(r));
      loss = trial_loss;
      if (Dot(r, r) <= 1e-16) return;
      ++successes;
      success = true;
    } else {
      success = false;
    }
    lambda = lambda_bar;
    if (comparison < 0.25) lambda = std::min(4.0 * lambda, 1e15);
    if (comparison > 0.75) lambda = std::max(lambda / 4.0, 1e-15);
    if (successes % 8 == 0) {
      memcpy(p, r, sizeof(p));
      lambda = 1.0;
    } else if (accepted) {
      const double beta = (Dot(r, r) - Dot(r_old, r)) / mu;
      for (size_t i = 0; i < n; ++i) p[i] = beta * p[i] + r[i];
    }
  }
}

bool EstimateNoiseCurve(const ThreePlaneImage& xyb, float strength, NoiseCurve* curve) {
  for (float& value : curve->lut) value = 0.0f;
  float threshold;
  const std::vector<NoiseSample> samples = CollectNoiseSamples(xyb, &threshold);
  if (samples.empty()) return true;

  double mean = 0.0;
  for (const NoiseSample& sample : samples) mean += sample.noise_level;
  mean /= static_cast<double>(samples.size());
  double w[kNoiseCurveSize];
  for (double& value : w) value = mean;
  MinimiseNoiseFit(samples, w, 40);

  const double loss = FitNoiseLut(samples, w, nullptr, true);
  // Written so that a NaN loss refuses as well.
  if (!(loss / static_cast<double>(samples.size()) <= kMaxMeanLoss)) return true;
  const double scale = static_cast<double>(strength) * 1.4;
  bool any = false;
  for (size_t i = 0; i < kNoiseCurveSize; ++i) {
    const double value = (w[i] > 0.0 ? w[i] : 0.0) * scale;
    if (!std::isfinite(value)) {
      for (float& v : curve->lut) v = 0.0f;
      return true;
    }
    curve->lut[i] = static_cast<float>(value);
    any |= fabsf(curve->lut[i]) > 0.001f;
  }
  return !any;
}

}  // namespace vog
