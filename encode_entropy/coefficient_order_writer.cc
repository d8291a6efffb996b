// SPDX-License-Identifier: BSD-3-Clause
// Coefficient orders on the encoder side.
#include "encode_entropy/coefficient_order_writer.h"

#include <math.h>

#include <algorithm>
#include <vector>

#include "decode/permutation.h"
#include "encode_entropy/entropy_encode.h"
#include "encode_entropy/permutation_writer.h"

namespace vog {


// Chooses, derives and writes the coefficient scan orders of a frame. A scan of the block types
// yields bit masks of order buckets; zero counts are then gathered per bucket and channel, and
// positions are sorted so that those seldom zero come first. The custom mask ties the steps
// together: it decides whether counting happens at all, loses buckets whose sorted order turns out
// natural, and then tells the writer which permutations to code. Counting therefore has to finish
// before orders are derived, and writing must use the mask as derivation left it.
UsedOrderBuckets FindUsedOrderKinds(int speed_tier, const TransformTypeImage& types,
                                    const Rect& rect) {
  UsedOrderBuckets result;
  // Above tier 6 the blocks are not scanned: the value 1 sets bit 0, so only bucket 0 is reported.
  if (speed_tier > 6) {
    result.used = result.custom = 1;
    return result;
  }
  for (size_t y = rect.y0; y < rect.y0 + rect.ysize; ++y) {
    const uint8_t* row = types.Row(y);
    for (size_t x = rect.x0; x < rect.x0 + rect.xsize; ++x) {
      const size_t bucket = kOrderBucket[CellType(row[x])];
      result.used |= 1u << bucket;
      if (bucket <= 6) result.custom |= 1u << bucket;
    }
  }
  // This looks at the whole type image, not at `rect`, and both sides must be short: 4x4 blocks
  // drop custom orders, 4x5 keeps them.
  if (types.xsize() < 5 && types.ysize() < 5) result.custom = 0;
  return result;
}

CoefficientZeroCounts::CoefficientZeroCounts(int speed_tier, uint32_t custom) {
  if (custom == 0) return;
  zeros_.assign(kCoefficientOrderSize, 0);
  // Sampling needs the mask to be exactly 1, meaning bucket 0 alone; with any other bucket
  // customised, every block is counted.
  sampling_ = speed_tier >= 3 && custom == 1;
}

bool CoefficientZeroCounts::DrawBlock() {
  if (!sampling_) return true;
  const uint64_t s1 = s0_;
  const uint64_t s0 = s1_;
  const uint64_t draw = s0 + s1;
  const uint64_t t = s1 ^ (s1 << 23);
  s0_ = s0;
  s1_ = t ^ s0 ^ (t >> 18) ^ (s0 >> 5);
  // The top bit of the sum decides, so about half the blocks are counted. The state advances on
  // every sampled call, so an extra or missing call changes the choice for all later blocks.
  return (draw >> 63) == 0;
}

void CoefficientZeroCounts::AddCounts(uint8_t type, size_t c, const int32_t* counts,
                                      bool any_counted) {
  if (zeros_.empty()) return;
  int32_t* zeros = zeros_.data() + CoefficientOrderOffset(kOrderBucket[type], c);
  const size_t n = CoefficientCount(type);
  // Counts are added, not stored, because different transform types can share a bucket.
  for (size_t p = 0; p < n; ++p) zeros[p] += counts[p];
  // AddGroup marks the lowest-frequency corner after every counted block:
  // it ends marked once any block was counted, whatever was added there.
  if (!any_counted) return;
  const size_t cx = LayoutBlocksX(type), cy = LayoutBlocksY(type);
  for (size_t iy = 0; iy < cy; ++iy) {
    // Rows of the coefficient layout are 8 * cx wide, so a type with cx = cy = 2 marks positions
    // 0, 1, 16 and 17.
    for (size_t ix = 0; ix < cx; ++ix) zeros[iy * 8 * cx + ix] = -1;
  }
}

void CoefficientZeroCounts::AddGroup(const TransformTypeImage& types, const Rect& rect,
                                     const void* const rows[3], bool wide) {
  if (zeros_.empty()) return;
  size_t offset = 0;
  for (size_t by = rect.y0; by < rect.y0 + rect.ysize; ++by) {
    for (size_t bx = rect.x0; bx < rect.x0 + rect.xsize; ++bx) {
      const uint8_t cell = types.Row(by)[bx];
      // Only a block's first cell owns coefficients; other cells neither draw nor move the offset.
      if (!IsFirstBlock(cell)) continue;
      const uint8_t type = CellType(cell);
      const size_t n = CoefficientCount(type);
      if (DrawBlock()) {
        const size_t bucket = kOrderBucket[type];
        for (size_t c = 0; c < 3; ++c) {
          int32_t* counts = zeros_.data() + CoefficientOrderOffset(bucket, c);
          if (wide) {
            const int32_t* values = static_cast<const int32_t*>(rows[c]) + offset;
            for (size_t p = 0; p < n; ++p) counts[p] += values[p] == 0;
          } else {
            const int16_t* values = static_cast<const int16_t*>(rows[c]) + offset;
            for (size_t p = 0; p < n; ++p) counts[p] += values[p] == 0;
          }
          const size_t cx = LayoutBlocksX(type), cy = LayoutBlocksY(type);
          for (size_t iy = 0; iy < cy; ++iy) {
            // Set again after each counted block, since the loop above may just have raised a mark
            // from -1 to 0.
            for (size_t ix = 0; ix < cx; ++ix) counts[iy * 8 * cx + ix] = -1;
          }
        }
      }
      // The offset advances for blocks left out by the draw too, because their coefficients are
      // still present in the rows.
      offset += n;
    }
  }
}

Status DeriveCoefficientOrders(int speed_tier, const AcCoefficientImage& coefficients,
                               const TransformTypeImage& types, size_t group_dim_blocks,
                               uint32_t* all_used, uint32_t previous, uint32_t current,
                               uint32_t* custom, uint32_t* orders) {
  CoefficientZeroCounts counts(speed_tier, *custom);
  if (counts.counting()) {
    const size_t groups_x = (types.xsize() + group_dim_blocks - 1) / group_dim_blocks;
    const size_t groups_y = (types.ysize() + group_dim_blocks - 1) / group_dim_blocks;
    const bool wide = coefficients.SampleType() == AcCoefficientImage::kInt32Samples;
    for (size_t g = 0; g < groups_x * groups_y; ++g) {
      Rect rect;
      rect.x0 = (g % groups_x) * group_dim_blocks;
      rect.y0 = (g / groups_x) * group_dim_blocks;
      // Groups at the right and bottom edges are clipped: with 40 blocks across and groups of 32,
      // group 1 starts at 32 and is 8 wide.
      rect.xsize = std::min<size_t>(rect.x0 + group_dim_blocks, types.xsize()) - rect.x0;
      rect.ysize = std::min<size_t>(rect.y0 + group_dim_blocks, types.ysize()) - rect.y0;
      const void* rows[3] = {coefficients.ConstRow(0, g, 0), coefficients.ConstRow(1, g, 0),
                             coefficients.ConstRow(2, g, 0)};
      counts.AddGroup(types, rect, rows, wide);
    }
  }
  return CoefficientOrdersFromZeroCounts(counts, all_used, previous, current, custom, orders);
}

Status CoefficientOrdersFromZeroCounts(const CoefficientZeroCounts& zero_counts,
                                       uint32_t* all_used, uint32_t previous, uint32_t current,
                                       uint32_t* custom, uint32_t* orders) {
  if (*custom != 0 && !zero_counts.counting()) return VOG_FAILURE("custom orders without counts");
  uint32_t handled = 0;
  std::vector<uint32_t> natural;
  std::vector<std::pair<uint32_t, uint32_t>> keyed;
  for (uint8_t type = 0; type < kNumTransformTypes; ++type) {
    const size_t bucket = kOrderBucket[type];
    // Types sharing a bucket share its orders, so the first type met supplies the size and natural
    // order for all of them.
    if ((handled >> bucket) & 1) continue;
    handled |= 1u << bucket;
    const uint32_t bit = 1u << bucket;
    // Orders of buckets skipped here are left untouched in `orders`.
    if ((current & bit) == 0 || (previous & bit) != 0 || (*all_used & bit) != 0) continue;
    const size_t n = CoefficientCount(type);
    natural.resize(n);
    NaturalCoefficientOrder(type, natural.data());
    if ((*custom & bit) == 0) {
      for (size_t c = 0; c < 3; ++c) {
        std::copy(natural.begin(), natural.end(), orders + CoefficientOrderOffset(bucket, c));
      }
      continue;
    }
    bool all_natural = true;
    const float weight = static_cast<float>(1.0 / sqrt(static_cast<double>(n)));
    for (size_t c = 0; c < 3; ++c) {
      const int32_t* counts = zero_counts.zeros() + CoefficientOrderOffset(bucket, c);
      keyed.resize(n);
      for (size_t i = 0; i < n; ++i) {
        // Scaling by 1/sqrt(n) puts similar counts into one key: for n = 64 the weight is 0.125,
        // so counts 16 to 23 all give key 2 and 24 gives 3. The mark -1 gives -0.025, and the test
        // below turns that into 0 instead of converting a negative float to unsigned.
        const float key = fmaf(static_cast<float>(counts[natural[i]]), weight, 0.1f);
        keyed[i] = {key > 0 ? static_cast<uint32_t>(key) : 0u, natural[i]};
      }
      // Stability matters: positions with equal keys stay in natural order, which limits how far
      // the result departs from it. Marked positions share key 0 with small counts and stay ahead
      // only by coming earlier in the natural order.
      std::stable_sort(keyed.begin(), keyed.end(),
                       [](const auto& a, const auto& b) { return a.first < b.first; });
      uint32_t* order = orders + CoefficientOrderOffset(bucket, c);
      for (size_t i = 0; i < n; ++i) {
        order[i] = keyed[i].second;
        all_natural &= order[i] == natural[i];
      }
    }
    // The bucket is dropped only if all three channels came out natural; its orders have been
    // written either way.
    if (all_natural) *custom &= ~bit;
  }
  *all_used |= *custom;
  return STATUS_OK;
}

Status WriteCoefficientOrders(uint32_t custom, const uint32_t* orders, BitWriter* writer,
                              size_t layer, EncoderStats* stats) {
  if (custom == 0) return STATUS_OK;
  std::vector<TokenStream> streams(1);
  uint32_t handled = 0;
  std::vector<uint32_t> lut, mapped;
  for (uint8_t type = 0; type < kNumTransformTypes; ++type) {
    const size_t bucket = kOrderBucket[type];
    if ((handled >> bucket) & 1) continue;
    handled |= 1u << bucket;
    // Buckets are visited by ascending type, the same walk as in derivation, which fixes the
    // sequence of permutations in the stream.
    if (((custom >> bucket) & 1) == 0) continue;
    const size_t n = CoefficientCount(type);
    lut.resize(n);
    mapped.resize(n);
    NaturalCoefficientOrderLut(type, lut.data());
    for (size_t c = 0; c < 3; ++c) {
      const uint32_t* order = orders + CoefficientOrderOffset(bucket, c);
      for (size_t i = 0; i < n; ++i) {
        // The check protects the table lookup on the next line, as lut has just n entries.
        if (order[i] >= n) return VOG_FAILURE("order entry %u of %zu", order[i], n);
        mapped[i] = lut[order[i]];
      }
      // All buckets and channels append to a single stream, so they share one entropy code.
      VOG_RETURN_IF_ERROR(MakeLehmerTokens(mapped.data(), CoveredBlocks(type), n, &streams[0]));
    }
  }
  EntropyEncodingOptions options;
  EntropyEncodingTables tables;
  std::vector<uint8_t> context_map;
  // The code has to be built from the complete stream first, because emitting the tokens needs its
  // tables and context map.
  auto cost = BuildEntropyCode(writer->manager(), options, 8, &streams, &tables, &context_map,
                               writer, layer, stats);
  VOG_RETURN_IF_ERROR(cost.status());
  return EmitTokenStream(streams[0], tables, context_map, 0, writer, layer, stats);
}

}  // namespace vog
