// SPDX-License-Identifier: BSD-3-Clause
// Estimation of the per-tile chroma-from-luma factors of a VarDCT frame: for
// each 64 x 64 tile the Y-to-X and Y-to-B factors that leave the smallest
// quantized residuals of X and B once Y times the factor is taken away.
#ifndef ENCODE_LOSSY_CHROMA_FROM_LUMA_ESTIMATE_H_
#define ENCODE_LOSSY_CHROMA_FROM_LUMA_ESTIMATE_H_

#include <stddef.h>
#include <stdint.h>

#include <vog/memory_manager.h>

#include "core/aligned_buffer.h"
#include "core/image_plane.h"
#include "core/rect.h"
#include "core/status.h"
#include "decode/chroma_from_luma.h"
#include "decode/dequant_tables.h"
#include "decode/quantizer.h"
#include "decode/transform_type.h"
#include "decode/varblock_transform.h"

namespace vog {

// Per-thread scratch of the tile estimate, allocated once for the runner's
// thread count (from the init step of the per-tile loop) and sliced by
// thread index.
class ChromaFromLumaScratch {
 public:
  // Coefficients of the largest varblock per channel.
  static constexpr size_t kBlockFloats = 256 * 256;
  // One value per AC coefficient of a tile of at most 64 blocks.
  static constexpr size_t kListFloats = 64 * 64;
  // Three coefficient blocks (Y, X, B), four coefficient lists (Y and X
  // scaled for X, Y and B scaled for B), then the transform scratch.
  static constexpr size_t kThreadFloats =
      3 * kBlockFloats + 4 * kListFloats + kVarblockScratchFloats;

  explicit ChromaFromLumaScratch(const VogMemoryManager* manager) : manager_(manager) {}

  // Makes room for `num_threads` threads (at least 1); a smaller count than
  // before keeps what is there.
  Status PrepareThreads(size_t num_threads);
  size_t num_threads() const { return num_threads_; }
  // The slice of `thread`, which must be below num_threads().
  float* ThreadSlice(size_t thread) const {
    return buffer_.As<float>() + thread * kThreadFloats;
  }

 private:
  const VogMemoryManager* manager_;
  AlignedBuffer buffer_;
  size_t num_threads_ = 0;
};

// Fills the Y-to-X and Y-to-B samples of the map tile holding `tile_blocks`
// (a rectangle of frame blocks) from the pixels of `image` inside
// `frame_rect` (the frame's pixels; block (x, y) of the frame starts at
// frame_rect.x0 + 8x, frame_rect.y0 + 8y).
//
// Without `types` every block counts as an 8 x 8 DCT and the coefficients
// are scaled by the quantization weights alone. With `types`, each varblock
// whose first block is in the tile counts with its own type, and its
// coefficients are also scaled by its raw quant field value (1 without a
// field) and by `quantizer`'s scale (required then); varblocks larger than
// the tile count for nothing. `fast` takes the least-squares factor instead
// of the robust search. The DC part of the map is never changed.
//
// Fails when the tile or a varblock's pixels lie outside the frame or the
// image, when a type's tables are not computed, or when the tile's
// varblocks hold more coefficients than the 64 blocks of a tile (possible
// only with varblocks that reach past the tile).
Status EstimateChromaFromLumaTile(const Rect& tile_blocks, const ThreePlaneImage& image,
                                  const Rect& frame_rect, const DequantizationTables& tables,
                                  const TransformTypeImage* types,
                                  const ImagePlane* raw_quant_field, const Quantizer* quantizer,
                                  bool fast, size_t thread, const ChromaFromLumaScratch& scratch,
                                  ChromaFromLumaMap* map);

// The factor in [-128, 127] (in units of 1/84) that makes the residuals
// s_i - (base + factor / 84) m_i small, over n pairs (m_i, s_i). The search
// penalises the factor's square by `distance_multiplier` per value; a result
// within 2.6 of 0 becomes 0 and others move 2.6 towards it. NaN or infinite
// inputs give a factor in range too (0 when the search ends in NaN).
int32_t FindBestCflFactor(const float* m, const float* s, size_t n, float base,
                          float distance_multiplier, bool fast);

}  // namespace vog

#endif  // ENCODE_LOSSY_CHROMA_FROM_LUMA_ESTIMATE_H_
