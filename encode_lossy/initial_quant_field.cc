// SPDX-License-Identifier: BSD-3-Clause
// The initial quant field: per-tile masking (pixel-level contrast, its
// pre-erosion on 4 x 4 cells, the fuzzy erosion), the per-block terms, and
// the blur of the pixel-level mask.
#include "encode_lossy/initial_quant_field.h"

#include <float.h>
#include <math.h>
#include <string.h>

#include <algorithm>
#include <limits>
#include <utility>

#include "encode_entropy/fast_log2.h"
#include "encode_lossy/convolve5x5.h"
#include "encode_lossy/masking_rows.h"

namespace vog {

namespace {

constexpr uint64_t kTileBlocks = 8;
constexpr uint64_t kTilePixels = 64;
// Pre-erosion cells are 4 x 4 pixels; one cell more on each side of a tile
// where the image continues.
constexpr uint64_t kCellPixels = 4;
// Pixel-level mask rows and columns outside the rectangle that its blur reads.
constexpr uint64_t kMaskBorder = 2;

// a < cap ? a : cap, so that a NaN takes the cap.
inline float CapNaNHigh(float a, float cap) { return a < cap ? a : cap; }

// Keeps m[0] <= m[1] <= m[2] <= m[3] the four smallest values seen.
// Comparisons and selects only: defined for any input.
inline void InsertSmallest(float v, float m[4]) {
  for (int k = 0; k < 3; ++k) {
    const float lower = v < m[k] ? v : m[k];
    v = v < m[k] ? m[k] : v;
    m[k] = lower;
  }
  m[3] = v < m[3] ? v : m[3];
}

struct ErosionWeights {
  float w[4];
};

ErosionWeights ErosionWeightsForDistance(float distance) {
  const float j = distance < 2.0f ? (2.0f - distance) * 0.5f : 0.0f;
  ErosionWeights weights = {{0.125f, 0.1f - 0.1f * j, 0.09f - 0.09f * j, 0.06f - 0.06f * j}};
  const float norm =
      0.29959705f / (weights.w[0] + weights.w[1] + weights.w[2] + weights.w[3]);
  for (float& w : weights.w) w *= norm;
  return weights;
}

// The quant field value of the block whose top-left pixel is (px, py), from
// its eroded masking sum and its gamma sum (GammaRow over its pixels).
float BlockQuantValue(const ThreePlaneImage& xyb, uint64_t px, uint64_t py, float masking_sum,
                      float gamma_sum, float scale, float distance_factor) {
  const float u = fmaxf(0.80061764f * masking_sum, 0.001f);
  const float u2 = u * u;
  const float masking_term = -0.7647f + 6.794325f / (u2 + 3.7179635f) +
                             17.350365f / (u + 302.59589f) + 9.470874f / (u2 + 0.92949086f);

  constexpr float kStepCap = 0.0206f;
  constexpr float kBlueThreshold = 0.08438164f;
  constexpr float kBlueCap = 0.027121074f;
  float high_frequency = 0.0f, blue = 0.0f;
  for (uint64_t dy = 0; dy < 8; ++dy) {
    const float* y_row = xyb.Row<float>(1, py + dy) + px;
    // The last row has no step below it (compared with itself it would
    // add 0, or the cap for a non-finite sample).
    const float* y_below = xyb.Row<float>(1, py + (dy < 7 ? dy + 1 : dy)) + px;
    const bool has_below = dy < 7;
    const float* x_row = xyb.Row<float>(0, py + dy) + px;
    const float* b_row = xyb.Row<float>(2, py + dy) + px;
    for (uint64_t dx = 0; dx < 8; ++dx) {
      const float luma = y_row[dx];
      if (dx < 7) high_frequency += CapNaNHigh(fabsf(luma - y_row[dx + 1]), kStepCap);
      if (has_below) high_frequency += CapNaNHigh(fabsf(luma - y_below[dx]), kStepCap);
      const float threshold = fabsf(x_row[dx]) + luma + kBlueThreshold;
      if (b_row[dx] > threshold) blue += CapNaNHigh(b_row[dx] - threshold, kBlueCap);
    }
  }
  // The gamma sum lies in [0, 160]; FastLog2 of 0 is about -127, finite.
  const float gamma_term = 0.100561336f * FastLog2(gamma_sum / 128.0f);
  if (blue >= 0.8678744f) blue = 1.7357488f - blue;
  const float blue_term = 0.14207001f * fminf(blue, 0.41763169f);
  const float exponent = masking_term + (0.42f - 0.38f * high_frequency) + gamma_term + blue_term;
  return FastPow2(exponent * 1.442695f) * (scale * distance_factor) +
         scale * 0.48f * (1.0f - distance_factor);
}

// Copies n samples of `row` from column x0 into out[0, n), repeating the
// last of the row's xsize samples past its end.
void CopyClamped(const float* row, uint64_t xsize, uint64_t x0, uint64_t n, float* out) {
  const uint64_t inside = std::min(n, xsize - x0);
  memcpy(out, row + x0, inside * sizeof(float));
  for (uint64_t i = inside; i < n; ++i) out[i] = row[xsize - 1];
}

bool MultipleOf8(uint64_t v) { return (v & 7) == 0; }

bool ImageHasThreeEqualPlanes(const ThreePlaneImage& xyb) {
  for (size_t c = 1; c < 3; ++c) {
    if (xyb.Plane(c).xsize() != xyb.xsize() || xyb.Plane(c).ysize() != xyb.ysize()) return false;
  }
  return xyb.Plane(0).element_size() == sizeof(float) &&
         xyb.Plane(1).element_size() == sizeof(float) &&
         xyb.Plane(2).element_size() == sizeof(float);
}

Status CheckFrameRect(const ThreePlaneImage& xyb, const Rect& rect) {
  if (!ImageHasThreeEqualPlanes(xyb)) return VOG_FAILURE("working image planes differ");
  if (!MultipleOf8(rect.xsize) || !MultipleOf8(rect.ysize) || rect.empty()) {
    return VOG_FAILURE("frame rectangle of %llu x %llu is not whole blocks",
                       static_cast<unsigned long long>(rect.xsize),
                       static_cast<unsigned long long>(rect.ysize));
  }
  if (!MultipleOf8(rect.x0) || !MultipleOf8(rect.y0)) {
    return VOG_FAILURE("frame rectangle at %llu, %llu is not on the block grid",
                       static_cast<unsigned long long>(rect.x0),
                       static_cast<unsigned long long>(rect.y0));
  }
  if (!rect.FitsIn(xyb.xsize(), xyb.ysize())) {
    return VOG_FAILURE("frame rectangle outside the working image");
  }
  return STATUS_OK;
}

uint64_t TileCount(uint64_t blocks) { return (blocks + kTileBlocks - 1) / kTileBlocks; }

}  // namespace

float DcQuantFromDistance(float distance) {
  float v = 0.3f * powf(3.3333333f * distance, 0.83f);
  v = fminf(v, distance);
  return fminf(50.0f, 1.095924f / fmaxf(0.5f * distance, v));
}

Status AllocateMaskingScratch(size_t num_threads, MaskingScratch* scratch) {
  if (num_threads == 0) num_threads = 1;
  if (num_threads <= scratch->num_threads_) return STATUS_OK;
  constexpr size_t kThreadBytes = MaskingScratch::kThreadFloats * sizeof(float);
  if (num_threads > std::numeric_limits<size_t>::max() / kThreadBytes) {
    return VOG_FAILURE("masking scratch for %zu threads", num_threads);
  }
  VOG_ASSIGN_OR_RETURN(scratch->buffer_,
                       AllocateAlignedBuffer(scratch->manager_, num_threads * kThreadBytes, 0));
  scratch->num_threads_ = num_threads;
  return STATUS_OK;
}

Rect PixelMaskRect(const Rect& rect, uint64_t xsize, uint64_t ysize) {
  Rect out;
  out.x0 = rect.x0 > kMaskBorder ? rect.x0 - kMaskBorder : 0;
  out.y0 = rect.y0 > kMaskBorder ? rect.y0 - kMaskBorder : 0;
  const uint64_t x1 = rect.x0 + rect.xsize, y1 = rect.y0 + rect.ysize;
  out.xsize = (xsize - x1 > kMaskBorder ? x1 + kMaskBorder : xsize) - out.x0;
  out.ysize = (ysize - y1 > kMaskBorder ? y1 + kMaskBorder : ysize) - out.y0;
  return out;
}

Status ComputeMaskingTile(const MaskingTileJob& job, uint32_t tile, size_t thread) {
  if (job.xyb == nullptr || job.quant_field == nullptr || job.masking == nullptr ||
      job.pixel_mask == nullptr || job.scratch == nullptr) {
    return VOG_FAILURE("masking tile without its planes");
  }
  const ThreePlaneImage& xyb = *job.xyb;
  const Rect& rect = job.rect;
  VOG_RETURN_IF_ERROR(CheckFrameRect(xyb, rect));
  const uint64_t xsize = xyb.xsize(), ysize = xyb.ysize();
  const uint64_t block_cols = rect.xsize / 8, block_rows = rect.ysize / 8;
  const uint64_t tile_cols = TileCount(block_cols), tile_rows = TileCount(block_rows);
  if (tile >= tile_cols * tile_rows) return VOG_FAILURE("masking tile %u outside the frame", tile);
  if (job.quant_field->xsize() < block_cols || job.quant_field->ysize() < block_rows ||
      job.masking->xsize() < block_cols || job.masking->ysize() < block_rows) {
    return VOG_FAILURE("quant field smaller than the frame's blocks");
  }
  const Rect mask_rect = PixelMaskRect(rect, xsize, ysize);
  if (job.pixel_mask->xsize() != mask_rect.xsize || job.pixel_mask->ysize() != mask_rect.ysize) {
    return VOG_FAILURE("pixel mask of %u x %u for a frame with borders of %llu x %llu",
                       job.pixel_mask->xsize(), job.pixel_mask->ysize(),
                       static_cast<unsigned long long>(mask_rect.xsize),
                       static_cast<unsigned long long>(mask_rect.ysize));
  }
  if (thread >= job.scratch->num_threads()) {
    return VOG_FAILURE("thread %zu has no masking scratch", thread);
  }

  const uint64_t tile_x = tile % tile_cols, tile_y = tile / tile_cols;
  const uint64_t block_x0 = tile_x * kTileBlocks, block_y0 = tile_y * kTileBlocks;
  const uint64_t tile_block_cols = std::min(kTileBlocks, block_cols - block_x0);
  const uint64_t tile_block_rows = std::min(kTileBlocks, block_rows - block_y0);
  // The tile's pixels in the working image.
  const uint64_t tx0 = rect.x0 + tile_x * kTilePixels, ty0 = rect.y0 + tile_y * kTilePixels;
  const uint64_t tx1 = tx0 + 8 * tile_block_cols, ty1 = ty0 + 8 * tile_block_rows;

  // The pixels whose mask this tile owns: its own, and the border outside
  // the rectangle next to it.
  const uint64_t mx0 = tile_x == 0 ? mask_rect.x0 : tx0;
  const uint64_t my0 = tile_y == 0 ? mask_rect.y0 : ty0;
  const uint64_t mx1 = tile_x + 1 == tile_cols ? mask_rect.x0 + mask_rect.xsize : tx1;
  const uint64_t my1 = tile_y + 1 == tile_rows ? mask_rect.y0 + mask_rect.ysize : ty1;

  // The pre-erosion cells: the tile's, and one more on each side where the
  // image continues. tx0 and ty0 are multiples of 8, so the cells stay on
  // the image's grid of 4; a cell that reaches past the image's last
  // column or row repeats that column's or row's contrast there.
  const uint64_t pad_left = tx0 > 0 ? 1 : 0, pad_top = ty0 > 0 ? 1 : 0;
  const uint64_t pad_right = tx1 < xsize ? 1 : 0, pad_bottom = ty1 < ysize ? 1 : 0;
  const uint64_t ex0 = tx0 - kCellPixels * pad_left, ey0 = ty0 - kCellPixels * pad_top;
  const uint64_t cell_cols = 2 * tile_block_cols + pad_left + pad_right;
  const uint64_t cell_rows = 2 * tile_block_rows + pad_top + pad_bottom;
  if (cell_cols > MaskingScratch::kSampleSide || cell_rows > MaskingScratch::kSampleSide) {
    return VOG_FAILURE("masking tile needs %llu x %llu samples",
                       static_cast<unsigned long long>(cell_cols),
                       static_cast<unsigned long long>(cell_rows));
  }
  // Pixels of [ex0, ex_image) lie in the image; the rest of the last cell
  // (at most 3 columns) repeats the last column's value. The kernels run
  // over n pixels, whole groups of 8 (at most 72, within the row buffers).
  const uint64_t ex1 = ex0 + kCellPixels * cell_cols;
  const uint64_t ex_image = std::min(ex1, xsize);
  const uint64_t n = (ex1 - ex0 + kMaskingRowGroup - 1) / kMaskingRowGroup * kMaskingRowGroup;
  static_assert(MaskingScratch::kSampleSide * kCellPixels <= MaskingScratch::kRowPixels,
                "row buffers hold a tile's pixels and its border cells");
  static_assert(MaskingScratch::kRowPixels % kMaskingRowGroup == 0, "whole groups");

  const MaskingScratch& scratch = *job.scratch;
  float* up = scratch.Buffer(thread, MaskingScratch::kUp);
  float* mid = scratch.Buffer(thread, MaskingScratch::kMid);
  float* down = scratch.Buffer(thread, MaskingScratch::kDown);
  float* pre_erosion = scratch.Buffer(thread, MaskingScratch::kPreErosion);
  float* mask = scratch.Buffer(thread, MaskingScratch::kMask);
  float* samples = scratch.Samples(thread);
  constexpr size_t kSide = MaskingScratch::kSampleSide;
  const ImagePlane& luma = xyb.Plane(1);
  for (uint64_t cy = 0; cy < cell_rows; ++cy) {
    float* sample_row = samples + cy * kSide;
    for (uint64_t cx = 0; cx < cell_cols; ++cx) sample_row[cx] = 0.0f;
    for (uint64_t ry = 0; ry < kCellPixels; ++ry) {
      const uint64_t y = ey0 + cy * kCellPixels + ry;
      // Rows past the image's last (in a last cell that reaches past it)
      // repeat it; neighbours repeat the edge pixel.
      const uint64_t image_y = std::min(y, ysize - 1);
      const float* row = luma.Row<float>(image_y);
      CopyClamped(luma.Row<float>(image_y > 0 ? image_y - 1 : 0), xsize, ex0, n, up);
      CopyClamped(luma.Row<float>(std::min(image_y + 1, ysize - 1)), xsize, ex0, n, down);
      mid[0] = row[ex0 > 0 ? ex0 - 1 : 0];
      CopyClamped(row, xsize, ex0, n, mid + 1);
      mid[n + 1] = row[std::min(ex0 + n, xsize - 1)];
      MaskingRow(up, mid, down, n, pre_erosion, mask);
      for (uint64_t x = ex_image; x < ex1; ++x) {
        pre_erosion[x - ex0] = pre_erosion[ex_image - 1 - ex0];
      }
      if (y >= my0 && y < my1) {
        memcpy(job.pixel_mask->Row<float>(y - mask_rect.y0) + (mx0 - mask_rect.x0),
               mask + (mx0 - ex0), (mx1 - mx0) * sizeof(float));
      }
      for (uint64_t cx = 0; cx < cell_cols; ++cx) {
        const float* t = pre_erosion + cx * kCellPixels;
        sample_row[cx] += (t[0] + t[1]) + (t[2] + t[3]);
      }
    }
    for (uint64_t cx = 0; cx < cell_cols; ++cx) sample_row[cx] *= 1.0f / 16.0f;
  }

  // Fuzzy erosion of the tile's own cells into block sums.
  const ErosionWeights weights = ErosionWeightsForDistance(job.distance);
  float block_sums[kTileBlocks * kTileBlocks] = {};
  for (uint64_t cy = 0; cy < 2 * tile_block_rows; ++cy) {
    const uint64_t sy = cy + pad_top;
    const uint64_t rows[3] = {sy > 0 ? sy - 1 : 0, sy, sy + 1 < cell_rows ? sy + 1 : sy};
    for (uint64_t cx = 0; cx < 2 * tile_block_cols; ++cx) {
      const uint64_t sx = cx + pad_left;
      const uint64_t cols[3] = {sx > 0 ? sx - 1 : 0, sx, sx + 1 < cell_cols ? sx + 1 : sx};
      float m[4] = {INFINITY, INFINITY, INFINITY, INFINITY};
      for (uint64_t r : rows) {
        for (uint64_t c : cols) InsertSmallest(samples[r * kSide + c], m);
      }
      const float v = weights.w[0] * m[0] + weights.w[1] * m[1] + weights.w[2] * m[2] +
                      weights.w[3] * m[3];
      block_sums[(cy / 2) * kTileBlocks + cx / 2] += v;
    }
  }

  const float distance_factor =
      job.distance < 2.0f ? 1.0f : fmaxf(0.0f, 1.0f - (job.distance - 2.0f) / 12.0f);
  float* gamma = scratch.Buffer(thread, MaskingScratch::kGamma);
  const uint64_t tile_width = tx1 - tx0;  // a multiple of 8
  for (uint64_t by = 0; by < tile_block_rows; ++by) {
    float gamma_sums[kTileBlocks] = {};
    for (uint64_t dy = 0; dy < 8; ++dy) {
      const uint64_t y = ty0 + 8 * by + dy;
      GammaRow(xyb.Row<float>(1, y) + tx0, xyb.Row<float>(0, y) + tx0, tile_width, gamma);
      for (uint64_t bx = 0; bx < tile_block_cols; ++bx) {
        for (uint64_t dx = 0; dx < 8; ++dx) gamma_sums[bx] += gamma[8 * bx + dx];
      }
    }
    float* quant_row = job.quant_field->Row<float>(block_y0 + by) + block_x0;
    float* masking_row = job.masking->Row<float>(block_y0 + by) + block_x0;
    for (uint64_t bx = 0; bx < tile_block_cols; ++bx) {
      const float sum = block_sums[by * kTileBlocks + bx];
      masking_row[bx] = 1.0f / (sum + 0.001f);
      quant_row[bx] = BlockQuantValue(xyb, tx0 + 8 * bx, ty0 + 8 * by, sum, gamma_sums[bx],
                                      job.scale, distance_factor);
    }
  }
  return STATUS_OK;
}

Status BlurPixelMask(const Rect& rect, const Rect& mask_rect, const ParallelRunnerHandle& runner,
                     ImagePlane* pixel_mask) {
  if (pixel_mask->xsize() != mask_rect.xsize || pixel_mask->ysize() != mask_rect.ysize ||
      rect.x0 < mask_rect.x0 || rect.y0 < mask_rect.y0 ||
      !Rect{rect.x0 - mask_rect.x0, rect.y0 - mask_rect.y0, rect.xsize, rect.ysize}.FitsIn(
          mask_rect.xsize, mask_rect.ysize)) {
    return VOG_FAILURE("pixel mask does not cover the frame rectangle");
  }
  static const SymmetricWeights5 kWeights = MakeSymmetricWeights5(
      0.231518999f, 0.0593778342f, 0.0356729217f, 0.047462713f, 0.0118711395f, 0.0188678186f);
  // The blurred frame rectangle is written from the plane's origin, over
  // the rows the blur has finished reading, and the plane becomes it: no
  // second plane of the frame's size.
  const Rect in_rect = {rect.x0 - mask_rect.x0, rect.y0 - mask_rect.y0, rect.xsize, rect.ysize};
  VOG_RETURN_IF_ERROR(Convolve5x5SymmetricInPlace(pixel_mask, in_rect, kWeights, runner,
                                                  Rect{0, 0, rect.xsize, rect.ysize}));
  return pixel_mask->ShrinkTo(static_cast<uint32_t>(rect.xsize),
                              static_cast<uint32_t>(rect.ysize));
}

ValueOrStatus<ImagePlane> InitialQuantField(const VogMemoryManager* manager,
                                            const ThreePlaneImage& xyb, const Rect& rect,
                                            const ParallelRunnerHandle& runner, float distance,
                                            float rescale, ImagePlane* masking,
                                            ImagePlane* pixel_masking) {
  if (masking == nullptr || pixel_masking == nullptr) {
    return VOG_FAILURE("quant field without its masking planes");
  }
  if (!(distance > 0.0f && distance <= FLT_MAX) || !(rescale > 0.0f && rescale <= FLT_MAX)) {
    return VOG_FAILURE("quant field for distance %g, rescale %g", distance, rescale);
  }
  VOG_RETURN_IF_ERROR(CheckFrameRect(xyb, rect));
  const uint64_t block_cols = rect.xsize / 8, block_rows = rect.ysize / 8;
  const uint64_t tiles = TileCount(block_cols) * TileCount(block_rows);
  if (tiles > UINT32_MAX) return VOG_FAILURE("%llu masking tiles", (unsigned long long)tiles);

  const Rect mask_rect = PixelMaskRect(rect, xyb.xsize(), xyb.ysize());
  VOG_ASSIGN_OR_RETURN(ImagePlane quant_field, CreateFloatPlane(manager, block_cols, block_rows));
  VOG_ASSIGN_OR_RETURN(ImagePlane block_masking, CreateFloatPlane(manager, block_cols, block_rows));
  VOG_ASSIGN_OR_RETURN(ImagePlane pixel_mask,
                       CreateFloatPlane(manager, mask_rect.xsize, mask_rect.ysize));
  MaskingScratch scratch(manager);
  MaskingTileJob job;
  job.xyb = &xyb;
  job.rect = rect;
  job.distance = distance;
  job.scale = 0.725f / distance * rescale;
  job.quant_field = &quant_field;
  job.masking = &block_masking;
  job.pixel_mask = &pixel_mask;
  job.scratch = &scratch;
  VOG_RETURN_IF_ERROR(RunTasksWithInit(
      runner, static_cast<uint32_t>(tiles),
      [&scratch](size_t num_threads) { return AllocateMaskingScratch(num_threads, &scratch); },
      [&job](uint32_t tile, size_t thread) { return ComputeMaskingTile(job, tile, thread); }));
  VOG_RETURN_IF_ERROR(BlurPixelMask(rect, mask_rect, runner, &pixel_mask));
  *masking = std::move(block_masking);
  *pixel_masking = std::move(pixel_mask);
  return quant_field;
}

}  // namespace vog
