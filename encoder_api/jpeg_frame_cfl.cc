// SPDX-License-Identifier: BSD-3-Clause
// Choice of the chroma-from-luma factors of a recompressed JPEG file: per
// 64×64 tile the factor that predicts the most chroma coefficients from
// luma within half a step.
#include "encoder_api/jpeg_frame_cfl.h"

#include <math.h>
#include <stdlib.h>

#include <algorithm>
#include <vector>

#include "encoder_api/jpeg_frame_encoder.h"

namespace vog {
namespace {

// Just under half the colour factor 84: a factor counts for a coefficient
// when it brings the prediction within half a quantization step.
constexpr float kTolerance = 41.9958f;
// Candidates v stand for the factors v − 127. The largest candidate kept is
// 254 (factor 127): the tile plane holds signed bytes.
constexpr int kLargestCandidate = 254;

// Whether every residual of the tile's blocks with `factor` fits 32 bits
// (16-bit quantization tables give ratios up to 2^27).
bool ResidualsFit(const int16_t* const* luma_blocks, const int16_t* const* chroma_blocks,
                  size_t num_blocks, const int64_t ratios[64], int32_t factor) {
  for (size_t b = 0; b < num_blocks; ++b) {
    for (size_t i = 1; i < 64; ++i) {
      const size_t position = 8 * (i % 8) + i / 8;
      const int64_t v =
          JpegChromaResidual(chroma_blocks[b][i], luma_blocks[b][i], factor, ratios[position]);
      if (v < INT32_MIN / 2 || v > INT32_MAX / 2) return false;
    }
  }
  return true;
}

}  // namespace

int32_t ChooseJpegTileFactor(const int16_t* const* luma_blocks,
                             const int16_t* const* chroma_blocks, size_t num_blocks,
                             const int64_t ratios[64], float base) {
  int32_t counters[kLargestCandidate + 2] = {};
  for (size_t b = 0; b < num_blocks; ++b) {
    for (size_t i = 1; i < 64; ++i) {
      // Most luma coefficients are zero, and predict nothing.
      if (luma_blocks[b][i] == 0) continue;
      // The ratio of the coefficient's own position in the frame's
      // transposed layout.
      const size_t position = 8 * (i % 8) + i / 8;
      const float scaled = static_cast<float>(int64_t{luma_blocks[b][i]} * ratios[position]) /
                           2048.0f;
      if (fabsf(scaled) <= 1e-8f) continue;
      const float v = 84.0f * static_cast<float>(chroma_blocks[b][i]) +
                      (127.0f - 84.0f * base) * scaled;
      const float d = scaled > 0 ? -kTolerance : kTolerance;
      const float lo = std::max((v + d) / scaled, 0.0f);
      const float hi = std::min((v - d) / scaled, static_cast<float>(kLargestCandidate));
      if (!(lo <= hi)) continue;
      ++counters[static_cast<int>(ceilf(lo))];
      --counters[static_cast<int>(floorf(hi + 1.0f))];
    }
  }
  int32_t running = 0, best = 0, best_count = -1, count_at_zero = 0;
  for (int v = 0; v <= kLargestCandidate; ++v) {
    running += counters[v];
    if (v == 127) count_at_zero = running;
    if (running > best_count) {
      best_count = running;
      best = v;
    }
  }
  return count_at_zero + 1 < best_count ? best - 127 : 0;
}

Status ChooseJpegChromaFromLuma(const JpegData& jpeg, const size_t component_of[3],
                                const int64_t ratios[3][64], const ParallelRunnerHandle* runner,
                                ChromaFromLumaMap* cmap) {
  const JpegComponent& luma = jpeg.components[component_of[1]];
  const size_t bw = luma.width_in_blocks, bh = luma.height_in_blocks;
  const size_t tiles_y = cmap->ytox.ysize(), tiles_x = cmap->ytox.xsize();
  for (size_t c : {size_t{0}, size_t{2}}) {
    const JpegComponent& chroma = jpeg.components[component_of[c]];
    if (chroma.width_in_blocks != bw || chroma.height_in_blocks != bh) {
      return VOG_FAILURE("chroma from luma needs components of one size");
    }
    ImagePlane* plane = c == 0 ? &cmap->ytox : &cmap->ytob;
    const float base = c == 0 ? cmap->base_correlation_x : cmap->base_correlation_b;
    VOG_RETURN_IF_ERROR(RunTasksOrInline(
        runner, static_cast<uint32_t>(tiles_y), [](size_t) -> Status { return STATUS_OK; },
        [&](uint32_t ty, size_t) -> Status {
          std::vector<const int16_t*> luma_blocks, chroma_blocks;
          luma_blocks.reserve(64);
          chroma_blocks.reserve(64);
          int8_t* row = plane->Row<int8_t>(ty);
          for (size_t tx = 0; tx < tiles_x; ++tx) {
            luma_blocks.clear();
            chroma_blocks.clear();
            for (size_t by = 8 * ty; by < std::min<size_t>(bh, 8 * ty + 8); ++by) {
              for (size_t bx = 8 * tx; bx < std::min<size_t>(bw, 8 * tx + 8); ++bx) {
                const size_t block = 64 * (by * bw + bx);
                luma_blocks.push_back(luma.coefficients() + block);
                chroma_blocks.push_back(chroma.coefficients() + block);
              }
            }
            int32_t factor = ChooseJpegTileFactor(luma_blocks.data(), chroma_blocks.data(),
                                                  luma_blocks.size(), ratios[c], base);
            if (factor != 0 && !ResidualsFit(luma_blocks.data(), chroma_blocks.data(),
                                             luma_blocks.size(), ratios[c], factor)) {
              factor = 0;
            }
            row[tx] = static_cast<int8_t>(factor);
          }
          return STATUS_OK;
        }));
  }
  return STATUS_OK;
}

}  // namespace vog
