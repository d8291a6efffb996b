// SPDX-License-Identifier: BSD-3-Clause
// The adaptive quant field of a VarDCT frame before any trial encode: how
// finely each 8 x 8 block is quantised, from a masking estimate of the XYB
// working image (local contrast eroded over a small neighbourhood, with
// terms for fine detail, local gamma and strong blue), together with the
// per-block and per-pixel masking planes that the transform selection reads.
#ifndef ENCODE_LOSSY_INITIAL_QUANT_FIELD_H_
#define ENCODE_LOSSY_INITIAL_QUANT_FIELD_H_

#include <stddef.h>
#include <stdint.h>

#include <vog/memory_manager.h>

#include "core/aligned_buffer.h"
#include "core/image_plane.h"
#include "core/parallel_tasks.h"
#include "core/rect.h"
#include "core/status.h"

namespace vog {

// The DC quantisation value of a distance d >= 0 (50 at d = 0, falling as d
// grows).
float DcQuantFromDistance(float distance);

// How fast the perceived intensity changes at XYB value v, relative to the
// linear response; negative v counts as 0. Positive for every v >= 0 (at
// least about 0.8); NaN for NaN, and NaN or +infinity once the cube of v
// overflows.
inline float GammaDerivativeRatio(float v) {
  if (v < 0.0f) v = 0.0f;
  const float v2 = v * v;
  return (157.18648f * v2 * v + 5.4044867f) / (119.90658f * v2 + 0.01f);
}

// Per-thread scratch of the masking tiles: rows of one tile's pixels plus a
// cell of 4 on each side (the luma rows above, at and below a pixel row, its
// pre-erosion values and pixel mask), one row of gamma sums, and the 18 x 18
// pre-erosion samples of a tile of 16 x 16 cells with one more around it.
class MaskingScratch {
 public:
  static constexpr size_t kRowPixels = 72;
  // Room for the two neighbours of the middle row, in whole groups of 8.
  static constexpr size_t kRowFloats = kRowPixels + 8;
  enum RowBuffer { kUp, kMid, kDown, kPreErosion, kMask, kGamma, kNumRowBuffers };
  static constexpr size_t kSampleSide = 18;
  // One thread's buffers, padded to whole 128-byte lines so that threads
  // never share one.
  static constexpr size_t kThreadFloats =
      (kNumRowBuffers * kRowFloats + kSampleSide * kSampleSide + 31) / 32 * 32;

  explicit MaskingScratch(const VogMemoryManager* manager) : manager_(manager) {}

  size_t num_threads() const { return num_threads_; }
  float* Buffer(size_t thread, RowBuffer which) const {
    return buffer_.As<float>() + thread * kThreadFloats + which * kRowFloats;
  }
  // Row r of the samples starts at Samples(thread) + r * kSampleSide.
  float* Samples(size_t thread) const {
    return buffer_.As<float>() + thread * kThreadFloats + kNumRowBuffers * kRowFloats;
  }

 private:
  friend Status AllocateMaskingScratch(size_t num_threads, MaskingScratch* scratch);
  const VogMemoryManager* manager_;
  AlignedBuffer buffer_;
  size_t num_threads_ = 0;
};

// Makes room for `num_threads` threads (at least 1): the init step of the
// tile loop. A count not above the present one keeps what is there. Fails
// when the allocation fails.
Status AllocateMaskingScratch(size_t num_threads, MaskingScratch* scratch);

// Everything one masking tile reads and writes. Tiles are 8 x 8 blocks of the
// frame rectangle (the last column and row of tiles may be smaller); tile t
// is tile column t mod tile columns, tile row t div tile columns.
struct MaskingTileJob {
  // The working image; the frame's pixels are at `rect`, whose origin and
  // sizes are multiples of 8.
  const ThreePlaneImage* xyb = nullptr;
  Rect rect;
  float distance = 1.0f;
  // 0.725 / distance times the rescale factor.
  float scale = 1.0f;
  // One value per block of the rectangle.
  ImagePlane* quant_field = nullptr;
  ImagePlane* masking = nullptr;
  // The pixel-level mask before the blur, of PixelMaskRect(rect, image
  // size)'s size: `rect` grown by up to 2 pixels on each side, as far as the
  // image reaches.
  ImagePlane* pixel_mask = nullptr;
  const MaskingScratch* scratch = nullptr;
};

// `rect` (inside an image of xsize x ysize) grown by 2 pixels on each side,
// clipped to the image: the pixels whose mask the blur of the rectangle
// reads.
Rect PixelMaskRect(const Rect& rect, uint64_t xsize, uint64_t ysize);

// Computes tile `tile` with the scratch of `thread`: the quant field and
// masking of the tile's blocks, and the pixel-level mask of its pixels; the
// tiles along the rectangle's edges also own the pixels of the mask's
// border outside the rectangle next to them (the corner tiles its
// corners), so no pixel is written by two tiles. Reads the working image up
// to 5 pixels outside the tile, never past the image (edge pixels repeat).
// Fails when the rectangle's origin or size is not a multiple of 8, the
// rectangle does not lie in the image, the tile lies outside the rectangle,
// a plane is missing or too small, or the thread has no scratch.
Status ComputeMaskingTile(const MaskingTileJob& job, uint32_t tile, size_t thread);

// Replaces the pixel-level mask (covering `mask_rect` of the working image)
// by its 5 x 5 blur over `rect`, mirrored at the mask's edges, which are the
// working image's wherever the rectangle comes within 2 pixels of them when
// `mask_rect` is PixelMaskRect's; the result has the rectangle's size and
// lies in the plane's own memory. Fails when the rectangle is not inside
// `mask_rect` or the plane does not have `mask_rect`'s size.
Status BlurPixelMask(const Rect& rect, const Rect& mask_rect, const ParallelRunnerHandle& runner,
                     ImagePlane* pixel_mask);

// The quant field of the blocks of `rect` (larger values quantise more
// finely), from the XYB working image `xyb`; fills `masking` (one value per
// block, 1 / (block masking + 0.001)) and `pixel_masking` (one value per
// pixel of the rectangle). The rectangle's origin and sizes must be
// multiples of 8 and it must lie in the image; `distance` and `rescale`
// must be finite and positive. Tiles of 64 x 64 pixels run as tasks on
// `runner`; the result does not depend on the thread count.
//
// Every output is finite, whatever the samples hold: a NaN contrast counts
// as the largest contrast (as an infinite one does), and so does a NaN
// difference between neighbours in the fine-detail term; a pixel whose
// gamma ratio is NaN (NaN or infinite samples, or samples beyond about 1e12)
// adds 0 to the block's gamma sum, the limit of ever larger samples; the
// per-pixel mask is 0 where it would be NaN, as where the contrast is
// infinite. On failure `masking` and `pixel_masking` are left as they were.
ValueOrStatus<ImagePlane> InitialQuantField(const VogMemoryManager* manager,
                                            const ThreePlaneImage& xyb, const Rect& rect,
                                            const ParallelRunnerHandle& runner, float distance,
                                            float rescale, ImagePlane* masking,
                                            ImagePlane* pixel_masking);

}  // namespace vog

#endif  // ENCODE_LOSSY_INITIAL_QUANT_FIELD_H_
