// SPDX-License-Identifier: BSD-3-Clause
// Dot detection: the energy of the picture strip by strip, its components,
// their scores and the Gaussian fit that accepts or drops each.
#include "encode_lossy/dot_detection.h"

#include <math.h>
#include <string.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "core/image_ops.h"
#include "encode_lossy/convolve5x5.h"
#include "render/feature_list.h"

namespace vog {
namespace {

// A component starts only above kSeedEnergy and grows only through pixels
// above kGrowEnergy.
constexpr float kSeedEnergy = 0.04f;
constexpr float kGrowEnergy = 0.02f;
// Component boxes must be smaller than this each way.
constexpr int64_t kMaxWindow = 5;
constexpr size_t kMaxComponentPixels = 1000;
constexpr double kMaxL2Loss = 0.005;
constexpr double kMaxCustomLoss = 300.0;
constexpr double kMinIntensity = 0.12;
constexpr double kMaxMeanModeDistance = 1.0;
constexpr size_t kMaxNegativePixels = 0;
constexpr float kMinScore = 12.0f;
constexpr size_t kMaxDots = 100;
constexpr double kPi = 3.14159265358979323846;

// A component that passed its score, with what the fit needs.
struct DotComponent {
  int64_t x = 0, y = 0, width = 0, height = 0;
  float score = 0.0f;
  int64_t mode_x = 0, mode_y = 0;
};

// The smoothing weights: two wide passes make the background, one narrow
// pass the fine image.
constexpr float kWide[3] = {0.222338f, 0.210431f, 0.1784f};
constexpr float kNarrow[3] = {0.558311f, 0.210395f, 0.010449f};

// Rows of the picture the energy of a row reads beyond it each way: the
// two wide passes reach 2 rows each, the narrow one 2.
constexpr uint64_t kEnergyReach = 4;

// The energy of one pixel from its fine and background values.
inline float EnergyOf(float fine, float background) {
  const float d = fine - background;
  return 10.0f * d * d;
}

// Energy rows [y0, y1) of the rectangle (rectangle coordinates), made from
// the rows of Y they reach and kEnergyReach more each way. A pixel of a 5×5
// convolution depends on its 25 taps alone, and the rows kept are at least
// that far from the cut edges (which the convolutions mirror, as they
// mirror the rectangle's own edges), so every value is the one the
// convolutions over the whole rectangle give, bit for bit.
struct EnergyStrip {
  uint64_t y0 = 0, y1 = 0;
  // The rectangle row of the plane's row 0.
  uint64_t first = 0;
  ImagePlane energy;

  const float* Row(uint64_t y) const { return energy.Row<float>(y - first); }
};

// The planes a strip's energy is made in, kept from strip to strip.
struct EnergyScratch {
  ImagePlane once, background;
};

// A plane of at least rows × xsize floats at its current size, made anew
// only when the one there is too small.
Status SizeFloatPlane(const VogMemoryManager* manager, uint64_t xsize, uint64_t rows,
                      uint64_t room, ImagePlane* plane) {
  if (plane->allocated_xsize() < xsize || plane->allocated_ysize() < rows) {
    VOG_ASSIGN_OR_RETURN(*plane, CreateFloatPlane(manager, xsize, std::max(rows, room)));
  }
  return plane->ShrinkTo(static_cast<uint32_t>(xsize), static_cast<uint32_t>(rows));
}

// `strip_rows` is the height of the strips the caller asks for, the room
// the planes are made with.
Status ComputeEnergyStrip(const ThreePlaneImage& image, const Rect& rect, uint64_t y0,
                          uint64_t y1, uint64_t strip_rows, const ParallelRunnerHandle& runner,
                          EnergyScratch* scratch, EnergyStrip* out) {
  const SeparableWeights5 wide = MakeSeparableWeights5(kWide, kWide);
  const SeparableWeights5 narrow = MakeSeparableWeights5(kNarrow, kNarrow);
  const VogMemoryManager* manager = image.Plane(1).manager();
  const uint64_t first = y0 >= kEnergyReach ? y0 - kEnergyReach : 0;
  const uint64_t end = std::min(y1 + kEnergyReach, rect.ysize);
  const uint64_t rows = end - first, room = strip_rows + 2 * kEnergyReach;
  VOG_RETURN_IF_ERROR(SizeFloatPlane(manager, rect.xsize, rows, room, &scratch->once));
  VOG_RETURN_IF_ERROR(SizeFloatPlane(manager, rect.xsize, rows, room, &scratch->background));
  VOG_RETURN_IF_ERROR(SizeFloatPlane(manager, rect.xsize, rows, room, &out->energy));
  const Rect read = {rect.x0, rect.y0 + first, rect.xsize, rows};
  const Rect whole = {0, 0, rect.xsize, rows};
  VOG_RETURN_IF_ERROR(Convolve5x5Separable(image.Plane(1), read, wide, runner, &scratch->once));
  VOG_RETURN_IF_ERROR(
      Convolve5x5Separable(scratch->once, whole, wide, runner, &scratch->background));
  // X and B weigh 0 in the energy: only Y's fine copy is made, and the
  // energy replaces it.
  VOG_RETURN_IF_ERROR(Convolve5x5Separable(image.Plane(1), read, narrow, runner, &out->energy));
  VOG_RETURN_IF_ERROR(
      RunTasks(runner, static_cast<uint32_t>(y1 - y0), [&](uint32_t task, size_t) -> Status {
        const uint64_t row = y0 + task - first;
        float* energy = out->energy.Row<float>(row);
        const float* background = scratch->background.Row<float>(row);
        for (uint64_t x = 0; x < rect.xsize; ++x) energy[x] = EnergyOf(energy[x], background[x]);
        return STATUS_OK;
      }));
  out->y0 = y0;
  out->y1 = y1;
  out->first = first;
  return STATUS_OK;
}

// What the detection keeps of the rectangle: one bit a pixel, eight to a
// byte, never the energy of more than a strip of rows.
struct DotPlanes {
  const ThreePlaneImage* image = nullptr;
  Rect rect;
  uint64_t strip_rows = 0;
  // Energy above kSeedEnergy.
  ImagePlane seeds;
  // Energy above kGrowEnergy, cleared as components take the pixels: the
  // pixels a component may still take.
  ImagePlane open;
  // One byte per row: 1 when some pixel of the row has seed energy.
  ImagePlane row_seeds;

  float Image(size_t c, int64_t x, int64_t y) const {
    return image->Row<float>(c, rect.y0 + y)[rect.x0 + x];
  }
  static bool Bit(const ImagePlane& bits, int64_t x, int64_t y) {
    return (bits.Row<uint8_t>(y)[x >> 3] >> (x & 7) & 1) != 0;
  }
  bool IsSeed(int64_t x, int64_t y) const { return Bit(seeds, x, y); }
  bool IsOpen(int64_t x, int64_t y) const { return Bit(open, x, y); }
  void Take(int64_t x, int64_t y) {
    open.Row<uint8_t>(y)[x >> 3] &= static_cast<uint8_t>(~(1u << (x & 7)));
  }
};

// The seed and open bits of every pixel, a strip of energy rows at a time.
Status MarkEnergy(const ThreePlaneImage& image, const Rect& rect, uint64_t strip_rows,
                  const ParallelRunnerHandle& runner, DotPlanes* planes) {
  const VogMemoryManager* manager = image.Plane(1).manager();
  planes->image = &image;
  planes->rect = rect;
  planes->strip_rows = strip_rows;
  const uint64_t bytes = (rect.xsize + 7) / 8;
  VOG_ASSIGN_OR_RETURN(planes->seeds, CreateBytePlane(manager, bytes, rect.ysize));
  VOG_ASSIGN_OR_RETURN(planes->open, CreateBytePlane(manager, bytes, rect.ysize));
  VOG_ASSIGN_OR_RETURN(planes->row_seeds, CreateBytePlane(manager, rect.ysize, 1));
  uint8_t* row_seeds = planes->row_seeds.Row<uint8_t>(0);
  EnergyScratch scratch;
  EnergyStrip strip;
  for (uint64_t y0 = 0; y0 < rect.ysize; y0 += strip_rows) {
    const uint64_t y1 = std::min(y0 + strip_rows, rect.ysize);
    VOG_RETURN_IF_ERROR(
        ComputeEnergyStrip(image, rect, y0, y1, strip_rows, runner, &scratch, &strip));
    VOG_RETURN_IF_ERROR(
        RunTasks(runner, static_cast<uint32_t>(y1 - y0), [&](uint32_t task, size_t) -> Status {
          const uint64_t y = y0 + task;
          const float* energy = strip.Row(y);
          uint8_t* seed_bits = planes->seeds.Row<uint8_t>(y);
          uint8_t* open_bits = planes->open.Row<uint8_t>(y);
          memset(seed_bits, 0, bytes);
          memset(open_bits, 0, bytes);
          bool any = false;
          for (uint64_t x = 0; x < rect.xsize; ++x) {
            const uint8_t bit = static_cast<uint8_t>(1u << (x & 7));
            if (energy[x] > kSeedEnergy) {
              seed_bits[x >> 3] |= bit;
              any = true;
            }
            if (energy[x] > kGrowEnergy) open_bits[x >> 3] |= bit;
          }
          row_seeds[y] = any ? 1 : 0;
          return STATUS_OK;
        }));
  }
  return STATUS_OK;
}

// The energy strips around the row the component search has reached, made
// again on demand (the search never goes back more than a few rows) for the
// scores, which read the energy itself.
class ScoringStrips {
 public:
  ScoringStrips(const DotPlanes& planes, const ParallelRunnerHandle& runner)
      : planes_(planes), runner_(runner) {}

  // Makes rows [y0, y1) readable, and lets go of the strips wholly above
  // row `keep_from`, which no later call asks for.
  Status Hold(uint64_t y0, uint64_t y1, uint64_t keep_from) {
    const uint64_t s = planes_.strip_rows;
    const size_t count = static_cast<size_t>((planes_.rect.ysize + s - 1) / s);
    if (strips_.size() != count) strips_.resize(count);
    for (size_t k = 0; k < count && (k + 1) * s <= keep_from; ++k) strips_[k] = EnergyStrip();
    for (uint64_t k = y0 / s; k * s < y1; ++k) {
      EnergyStrip& strip = strips_[k];
      if (strip.energy.HasStorage()) continue;
      VOG_RETURN_IF_ERROR(ComputeEnergyStrip(*planes_.image, planes_.rect, k * s,
                                             std::min((k + 1) * s, planes_.rect.ysize), s,
                                             runner_, &scratch_, &strip));
    }
    return STATUS_OK;
  }

  // Row y must be held.
  float Energy(int64_t x, int64_t y) const {
    return strips_[static_cast<size_t>(y) / planes_.strip_rows].Row(y)[x];
  }

 private:
  const DotPlanes& planes_;
  const ParallelRunnerHandle& runner_;
  std::vector<EnergyStrip> strips_;
  EnergyScratch scratch_;
};

// The wide background of all three channels over `region` (rectangle
// coordinates), computed over the region alone, to the same values the two
// wide passes over the whole rectangle would give.
struct LocalBackground {
  Rect region;
  ImagePlane planes[3];

  float At(size_t c, int64_t x, int64_t y) const {
    return planes[c].Row<float>(y - region.y0)[x - region.x0];
  }
};

Status MakeLocalBackground(const DotPlanes& planes, const Rect& region, LocalBackground* out) {
  const SeparableWeights5 wide = MakeSeparableWeights5(kWide, kWide);
  const VogMemoryManager* manager = planes.open.manager();
  const uint64_t xsize = planes.rect.xsize, ysize = planes.rect.ysize;
  // The first pass over the region grown by the second pass's reach.
  const uint64_t x0 = region.x0 >= 2 ? region.x0 - 2 : 0;
  const uint64_t y0 = region.y0 >= 2 ? region.y0 - 2 : 0;
  const Rect once_region = {x0, y0, std::min(region.x0 + region.xsize + 2, xsize) - x0,
                            std::min(region.y0 + region.ysize + 2, ysize) - y0};
  out->region = region;
  VOG_ASSIGN_OR_RETURN(ImagePlane once,
                       CreateFloatPlane(manager, once_region.xsize, once_region.ysize));
  for (size_t c = 0; c < 3; ++c) {
    VOG_RETURN_IF_ERROR(Convolve5x5SeparableWindow(
        planes.image->Plane(c), static_cast<int64_t>(planes.rect.x0),
        static_cast<int64_t>(planes.rect.y0), xsize, ysize, once_region, wide, &once));
    ImagePlane& background = out->planes[c];
    VOG_ASSIGN_OR_RETURN(background, CreateFloatPlane(manager, region.xsize, region.ysize));
    VOG_RETURN_IF_ERROR(Convolve5x5SeparableWindow(
        once, -static_cast<int64_t>(once_region.x0), -static_cast<int64_t>(once_region.y0), xsize,
        ysize, region, wide, &background));
  }
  return STATUS_OK;
}

// Score of a component with box (x, y, width, height): how far the energy
// inside stands above the energy around it, in standard deviations of the
// latter. Also finds the mode, the window's first pixel of the strictly
// largest energy.
Status ScoreComponent(const DotPlanes& planes, uint64_t seed_row, ScoringStrips* strips,
                      DotComponent* component) {
  const int64_t xsize = planes.rect.xsize, ysize = planes.rect.ysize;
  const int64_t x0 = std::max<int64_t>(component->x - 4, 0);
  const int64_t y0 = std::max<int64_t>(component->y - 4, 0);
  const int64_t x1 = std::min(component->x + component->width + 4, xsize);
  const int64_t y1 = std::min(component->y + component->height + 4, ysize);
  // A later component's box starts at most 3 rows above its seed, which
  // lies on this seed's row or below.
  const uint64_t keep_from = seed_row >= 7 ? seed_row - 7 : 0;
  VOG_RETURN_IF_ERROR(strips->Hold(static_cast<uint64_t>(y0), static_cast<uint64_t>(y1),
                                   keep_from));
  float max_energy = -INFINITY;
  component->mode_x = x0;
  component->mode_y = y0;
  float sum_in = 0.0f, sum_out = 0.0f, sum_out_squares = 0.0f;
  size_t n_in = 0, n_out = 0;
  for (int64_t y = y0; y < y1; ++y) {
    for (int64_t x = x0; x < x1; ++x) {
      const float e = strips->Energy(x, y);
      if (e > max_energy) {
        max_energy = e;
        component->mode_x = x;
        component->mode_y = y;
      }
      const bool inside = x >= component->x && x < component->x + component->width &&
                          y >= component->y && y < component->y + component->height;
      if (inside) {
        sum_in += e;
        ++n_in;
      } else {
        sum_out += e;
        sum_out_squares += e * e;
        ++n_out;
      }
    }
  }
  if (n_in == 0 || n_out == 0) {
    component->score = NAN;
    return STATUS_OK;
  }
  const float mean_in = sum_in / n_in;
  const float mean_out = sum_out / n_out;
  // Rounding can take E[e²] − E[e]² a little below 0; a NaN stays NaN and
  // fails the score test.
  float variance_out = sum_out_squares / n_out - mean_out * mean_out;
  if (variance_out < 0.0f) variance_out = 0.0f;
  component->score = (mean_in - mean_out) / sqrtf(variance_out);
  return STATUS_OK;
}

// The components of the energy above the seed level, scored; those that
// pass their score, in raster order of their seeds.
Status FindDotComponents(DotPlanes* planes, const ParallelRunnerHandle& runner,
                         std::vector<DotComponent>* out) {
  const int64_t xsize = planes->rect.xsize, ysize = planes->rect.ysize;
  const VogMemoryManager* manager = planes->open.manager();
  // The pixels taken so far neither seed nor join another component, as if
  // their energy were 0. Rows without seed energy start no component.
  const uint8_t* row_seeds = planes->row_seeds.Row<uint8_t>(0);
  ScoringStrips strips(*planes, runner);
  struct Pixel {
    int32_t x, y;
  };
  FeatureList<Pixel> stack(manager);
  size_t taken = 0;
  for (int64_t sy = 0; sy < ysize; ++sy) {
    if (row_seeds[sy] == 0) continue;
    for (int64_t sx = 0; sx < xsize; ++sx) {
      if (!planes->IsOpen(sx, sy) || !planes->IsSeed(sx, sy)) continue;
      planes->Take(sx, sy);
      stack.Clear();
      VOG_RETURN_IF_ERROR(stack.PushBack({static_cast<int32_t>(sx), static_cast<int32_t>(sy)}));
      taken = 0;
      int64_t min_x = sx, max_x = sx, min_y = sy, max_y = sy;
      bool abandoned = false;
      while (!stack.empty()) {
        const Pixel p = stack.back();
        stack.PopBack();
        ++taken;
        min_x = std::min<int64_t>(min_x, p.x), max_x = std::max<int64_t>(max_x, p.x);
        min_y = std::min<int64_t>(min_y, p.y), max_y = std::max<int64_t>(max_y, p.y);
        if (taken > kMaxComponentPixels) {
          abandoned = true;
          break;
        }
        for (int64_t dy = -1; dy <= 1; ++dy) {
          for (int64_t dx = -1; dx <= 1; ++dx) {
            const int64_t nx = p.x + dx, ny = p.y + dy;
            if ((dx == 0 && dy == 0) || nx < 0 || ny < 0 || nx >= xsize || ny >= ysize) continue;
            if (!planes->IsOpen(nx, ny)) continue;
            planes->Take(nx, ny);
            VOG_RETURN_IF_ERROR(
                stack.PushBack({static_cast<int32_t>(nx), static_cast<int32_t>(ny)}));
          }
        }
      }
      if (abandoned) continue;
      DotComponent component;
      component.x = min_x;
      component.y = min_y;
      component.width = max_x - min_x + 1;
      component.height = max_y - min_y + 1;
      if (component.width >= kMaxWindow || component.height >= kMaxWindow) continue;
      VOG_RETURN_IF_ERROR(
          ScoreComponent(*planes, static_cast<uint64_t>(sy), &strips, &component));
      // Written so that a NaN score is dropped as well.
      if (!(component.score >= kMinScore)) continue;
      out->push_back(component);
    }
  }
  return STATUS_OK;
}

// Fits the component and, when the fit is good, appends its candidate.
Status FitDot(const DotPlanes& planes, const DotComponent& component,
              std::vector<PatchCandidate>* candidates) {
  const int64_t xsize = planes.rect.xsize, ysize = planes.rect.ysize;
  const int64_t mx = component.mode_x, my = component.mode_y;
  const int64_t wx0 = std::max<int64_t>(mx - 2, 0), wx1 = std::min<int64_t>(mx + 3, xsize);
  const int64_t wy0 = std::max<int64_t>(my - 2, 0), wy1 = std::min<int64_t>(my + 3, ysize);
  // The background is read over the mode's window and the box.
  const int64_t rx0 = std::min(wx0, component.x), ry0 = std::min(wy0, component.y);
  const int64_t rx1 = std::max(wx1, component.x + component.width);
  const int64_t ry1 = std::max(wy1, component.y + component.height);
  LocalBackground local;
  VOG_RETURN_IF_ERROR(MakeLocalBackground(
      planes,
      Rect{static_cast<uint64_t>(rx0), static_cast<uint64_t>(ry0), static_cast<uint64_t>(rx1 - rx0),
           static_cast<uint64_t>(ry1 - ry0)},
      &local));
  const auto background_at = [&](size_t c, int64_t x, int64_t y) { return local.At(c, x, y); };
  const double sign = planes.Image(1, mx, my) - background_at(1, mx, my) > 0.0f ? 1.0 : -1.0;

  double background[3] = {};
  double sum_w = 0, sum_wx = 0, sum_wy = 0, sum_wxx = 0, sum_wxy = 0, sum_wyy = 0;
  size_t count = 0;
  for (int64_t y = wy0; y < wy1; ++y) {
    for (int64_t x = wx0; x < wx1; ++x) {
      for (size_t c = 0; c < 3; ++c) background[c] += background_at(c, x, y);
      ++count;
      const double v = sign * (planes.Image(1, x, y) - background_at(1, x, y));
      // Written so that NaN takes the floor weight.
      const double w = v > 1e-6 ? v : 1e-6;
      sum_w += w;
      sum_wx += w * x;
      sum_wy += w * y;
      sum_wxx += w * x * x;
      sum_wxy += w * x * y;
      sum_wyy += w * y * y;
    }
  }
  for (double& b : background) b /= static_cast<double>(count);
  const double mean_x = sum_wx / sum_w, mean_y = sum_wy / sum_w;
  const double cov_xx = sum_wxx / sum_w - mean_x * mean_x;
  const double cov_xy = sum_wxy / sum_w - mean_x * mean_y;
  const double cov_yy = sum_wyy / sum_w - mean_y * mean_y;
  const Eigen2x2 eigen = EigenSymmetric2x2(cov_xx, cov_xy, cov_xy, cov_yy);
  double major, minor, angle;
  if (eigen.values[0] > eigen.values[1]) {
    major = eigen.values[0], minor = eigen.values[1];
    angle = atan2(eigen.vectors[0][1], eigen.vectors[0][0]);
  } else if (eigen.values[1] > eigen.values[0]) {
    major = eigen.values[1], minor = eigen.values[0];
    angle = atan2(eigen.vectors[1][1], eigen.vectors[1][0]);
  } else {
    // Equal (or NaN): the Gaussian is round and any angle serves.
    major = minor = eigen.values[0];
    angle = atan2(eigen.vectors[0][0], eigen.vectors[0][1]);
  }
  if (angle < 0.0) angle += kPi;
  if (angle >= kPi) angle -= kPi;
  if (fabs(angle) < 1e-6 || fabs(angle - kPi) < 1e-6) angle = 0.0;
  // Only NaN gets here: such a blob is dropped, not the whole search.
  if (!(angle >= 0.0 && angle <= kPi) || !(major >= minor)) return STATUS_OK;
  const double cos_a = cos(angle), sin_a = sin(angle);
  const auto gaussian = [&](int64_t x, int64_t y) {
    const double dx = x - mean_x, dy = y - mean_y;
    const double u = cos_a * dx + sin_a * dy;
    const double v = cos_a * dy - sin_a * dx;
    return exp(-0.5 * (u * u / major + v * v / minor));
  };

  double intensity[3] = {};
  double sum_g2 = 0.0;
  for (int64_t y = wy0; y < wy1; ++y) {
    for (int64_t x = wx0; x < wx1; ++x) {
      const double g = gaussian(x, y);
      sum_g2 += g * g;
      for (size_t c = 0; c < 3; ++c) {
        intensity[c] += g * (planes.Image(c, x, y) - background_at(c, x, y));
      }
    }
  }
  for (double& i : intensity) i /= sum_g2 + 1e-6;

  const int64_t lx0 = std::max<int64_t>(component.x - 2, 0);
  const int64_t ly0 = std::max<int64_t>(component.y - 2, 0);
  const int64_t lx1 = std::min(component.x + component.width + 2, xsize);
  const int64_t ly1 = std::min(component.y + component.height + 2, ysize);
  size_t negative = 0, terms = 0;
  double excess[3] = {};
  double l2_sum = 0.0, custom_sum = 0.0;
  for (int64_t y = ly0; y < ly1; ++y) {
    for (int64_t x = lx0; x < lx1; ++x) {
      const double g = gaussian(x, y);
      const double dx = static_cast<double>(x - mx), dy = static_cast<double>(y - my);
      const double falloff = exp(-0.5 * (dx * dx / (major + 1) + dy * dy / (minor + 1)));
      for (size_t c = 0; c < 3; ++c) {
        const double sample = planes.Image(c, x, y);
        const double model = intensity[c] * g;
        if (model > sample + 0.1) {
          ++negative;
          excess[c] += model - sample;
        }
        const double r = sample - (model + background[c]);
        l2_sum += r * r;
        custom_sum += r * r * falloff;
        ++terms;
      }
    }
  }
  const double l2 = l2_sum / terms;
  const double off_x = mx - mean_x, off_y = my - mean_y;
  const double custom = custom_sum / terms + 20.0 * (off_x * off_x + off_y * off_y) + excess[1];
  const double brightness = 0.21 * intensity[0] + 0.72 * intensity[1] + 0.07 * intensity[2];
  // Each test is written to fail on NaN.
  const bool accepted =
      mean_x >= 0.0 && ceil(mean_x) < static_cast<double>(xsize) && mean_y >= 0.0 &&
      ceil(mean_y) < static_cast<double>(ysize) && negative <= kMaxNegativePixels &&
      l2 < kMaxL2Loss && custom < kMaxCustomLoss &&
      brightness * brightness > kMinIntensity * kMinIntensity &&
      (mean_x - mx) * (mean_x - mx) + (mean_y - my) * (mean_y - my) <
          kMaxMeanModeDistance * kMaxMeanModeDistance;
  if (!accepted) return STATUS_OK;

  PatchCandidate candidate;
  candidate.Reset(component.width, component.height);
  for (size_t c = 0; c < 3; ++c) {
    for (int64_t row = 0; row < component.height; ++row) {
      for (int64_t col = 0; col < component.width; ++col) {
        const int64_t x = component.x + col, y = component.y + row;
        candidate.fpixels[c][row * component.width + col] =
            planes.Image(c, x, y) - background_at(c, x, y);
      }
    }
  }
  candidate.positions.push_back({static_cast<uint32_t>(planes.rect.x0 + component.x),
                                 static_cast<uint32_t>(planes.rect.y0 + component.y)});
  candidates->push_back(std::move(candidate));
  return STATUS_OK;
}

}  // namespace

Eigen2x2 EigenSymmetric2x2(double a, double b, double b_transposed, double c) {
  Eigen2x2 out;
  const double discriminant = fma(a + c, a + c, -4.0 * (a * c - b * b_transposed));
  if (fabs(b) < 1e-10 || discriminant < 0.0) {
    out.values[0] = a;
    out.values[1] = c;
    out.vectors[0][0] = 1.0, out.vectors[0][1] = 0.0;
    out.vectors[1][0] = 0.0, out.vectors[1][1] = 1.0;
    return out;
  }
  const double e = sqrt(discriminant);
  out.values[0] = (a + c - e) / 2;
  out.values[1] = (a + c + e) / 2;
  const double h = hypot(a - out.values[0], b_transposed);
  out.vectors[0][0] = b_transposed / h, out.vectors[0][1] = -(a - out.values[0]) / h;
  out.vectors[1][0] = (a - out.values[0]) / h, out.vectors[1][1] = b_transposed / h;
  return out;
}

ValueOrStatus<std::vector<PatchCandidate>> DetectDots(int32_t dots, float distance,
                                                      const ThreePlaneImage& image,
                                                      const Rect& rect,
                                                      const ParallelRunnerHandle& runner) {
  return DetectDotsInStrips(dots, distance, image, rect, runner, kDotStripRows);
}

ValueOrStatus<std::vector<PatchCandidate>> DetectDotsInStrips(
    int32_t dots, float distance, const ThreePlaneImage& image, const Rect& rect,
    const ParallelRunnerHandle& runner, uint64_t strip_rows) {
  std::vector<PatchCandidate> candidates;
  if (strip_rows == 0) return VOG_FAILURE("energy strips of no rows");
  if (dots == 0 || (dots != 1 && !(distance >= 3.0f))) return candidates;
  if (rect.empty()) return candidates;
  if (!rect.FitsIn(image.xsize(), image.ysize())) {
    return VOG_FAILURE("dot rectangle outside the image");
  }
  DotPlanes planes;
  VOG_RETURN_IF_ERROR(MarkEnergy(image, rect, std::min(strip_rows, rect.ysize), runner, &planes));
  std::vector<DotComponent> components;
  VOG_RETURN_IF_ERROR(FindDotComponents(&planes, runner, &components));
  if (components.size() > kMaxDots) {
    // Scores here are at least 12, never NaN; the order is total.
    std::stable_sort(components.begin(), components.end(),
                     [](const DotComponent& a, const DotComponent& b) { return a.score > b.score; });
    components.resize(kMaxDots);
  }
  for (const DotComponent& component : components) {
    VOG_RETURN_IF_ERROR(FitDot(planes, component, &candidates));
  }
  return candidates;
}

}  // namespace vog
