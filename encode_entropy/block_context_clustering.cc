// SPDX-License-Identifier: BSD-3-Clause
// Block context clustering: quant-field thresholds from the distribution of
// quant values, then Y contexts merged by block count.
#include "encode_entropy/block_context_clustering.h"

#include <stddef.h>

#include <algorithm>
#include <numeric>
#include <vector>

namespace vog {
namespace {

// The decoder's limit on DC classes x quant classes.
constexpr size_t kMaxBlockClasses = 64;

uint64_t TruncateToUnsigned(double v) {
  if (!(v > 0)) return 0;
  if (v >= 4294967295.0) return 4294967295u;
  return static_cast<uint64_t>(v);
}

size_t DcClasses(const BlockContextMap& map) {
  size_t classes = 1;
  for (const auto& t : map.dc_thresholds) classes *= t.size() + 1;
  return classes;
}

// Installs `per_class`, one entry per (channel slot, order kind, quant
// class), repeated for every DC class of the map.
void SetContextMap(const std::vector<uint8_t>& per_class, BlockContextMap* map) {
  const size_t dc_classes = DcClasses(*map);
  map->num_dc_classes = dc_classes;
  map->context_map.assign(per_class.size() * dc_classes, 0);
  for (size_t i = 0; i < per_class.size(); ++i) {
    std::fill_n(map->context_map.begin() + static_cast<ptrdiff_t>(i * dc_classes), dc_classes,
                per_class[i]);
  }
  map->num_contexts = *std::max_element(per_class.begin(), per_class.end()) + size_t{1};
}

}  // namespace

void ClusterBlockContexts(const BlockContextClusteringSettings& settings,
                          const ImagePlane& raw_quant_field, const TransformTypeImage& types,
                          BlockContextMap* map) {
  if (settings.decoding_speed >= 1) {
    // Y in one context, X and B in the other.
    const size_t quant_classes = map->quant_thresholds.size() + 1;
    std::vector<uint8_t> per_class(3 * kNumOrderBuckets * quant_classes, 1);
    std::fill_n(per_class.begin(), kNumOrderBuckets * quant_classes, 0);
    SetContextMap(per_class, map);
    return;
  }
  if (settings.speed_tier > 6) return;
  const size_t xsize = std::min<size_t>(raw_quant_field.xsize(), types.xsize());
  const size_t ysize = std::min<size_t>(raw_quant_field.ysize(), types.ysize());
  const uint64_t total = static_cast<uint64_t>(xsize) * ysize;
  const uint64_t blocks_per_context =
      TruncateToUnsigned(static_cast<double>(settings.distance) * 1024);
  if (total < blocks_per_context) return;

  // Blocks per quant value (at value - 1), and per order kind and value.
  std::vector<uint64_t> value_counts(256, 0);
  std::vector<uint64_t> kind_value_counts(kNumOrderBuckets * 256, 0);
  for (size_t y = 0; y < ysize; ++y) {
    const int32_t* quant = raw_quant_field.Row<int32_t>(y);
    const uint8_t* cells = types.Row(y);
    for (size_t x = 0; x < xsize; ++x) {
      const size_t value = static_cast<size_t>(std::min(256, std::max(1, quant[x])) - 1);
      const uint8_t type = CellType(cells[x]);
      const size_t kind = type < kNumTransformTypes ? kOrderBucket[type] : 0;
      ++value_counts[value];
      ++kind_value_counts[kind * 256 + value];
    }
  }

  // Two quant classes, split at the median, for frames of enough blocks
  // (and DC classes that leave room for them).
  const uint64_t segments =
      total < TruncateToUnsigned(static_cast<double>(settings.distance) * 8192) ||
              2 * DcClasses(*map) > kMaxBlockClasses
          ? 1
          : 2;
  std::vector<uint32_t>& thresholds = map->quant_thresholds;
  thresholds.clear();
  uint64_t sum = 0, next = 1, last_cut = 256;
  uint64_t cut = total * next / segments;
  for (uint32_t j = 0; j < 256; ++j) {
    sum += value_counts[j];
    if (sum > cut) {
      if (j != 0) thresholds.push_back(j);
      last_cut = j;
      while (cut < sum) {
        ++next;
        cut = total * next / segments;
      }
    } else if (next > thresholds.size() + 1 && j > 0 && j - 1 == last_cut) {
      thresholds.push_back(j);
    }
  }

  // Blocks per (order kind, quant class); a value's class is the number of
  // thresholds at or below it (value - 1 here, as counted).
  const size_t quant_classes = thresholds.size() + 1;
  const size_t n = kNumOrderBuckets * quant_classes;
  std::vector<uint64_t> counts(n, 0);
  for (size_t kind = 0; kind < kNumOrderBuckets; ++kind) {
    for (uint32_t j = 0; j < 256; ++j) {
      size_t segment = 0;
      for (uint32_t t : thresholds) segment += t <= j;
      counts[segment + kind * quant_classes] += kind_value_counts[kind * 256 + j];
    }
  }

  // Merge the smallest cluster into the next smallest until `wanted` are
  // left. The stable sort keeps clusters of equal count in their order.
  const uint64_t per_target = blocks_per_context == 0 ? 0 : total / blocks_per_context;
  const size_t wanted = static_cast<size_t>(std::min<uint64_t>(9, std::max<uint64_t>(2, per_target / 2)));
  const size_t chroma_contexts =
      static_cast<size_t>(std::min<uint64_t>(5, std::max<uint64_t>(1, per_target / 3)));
  std::vector<size_t> remap(n), clusters(n);
  std::iota(remap.begin(), remap.end(), size_t{0});
  std::iota(clusters.begin(), clusters.end(), size_t{0});
  while (clusters.size() > wanted) {
    std::stable_sort(clusters.begin(), clusters.end(),
                     [&](size_t a, size_t b) { return counts[a] > counts[b]; });
    const size_t last = clusters.back();
    const size_t into = clusters[clusters.size() - 2];
    counts[into] += counts[last];
    counts[last] = 0;
    remap[last] = into;
    clusters.pop_back();
  }
  for (size_t i = 0; i < n; ++i) {
    size_t target = i;
    while (remap[target] != target) target = remap[target];
    remap[i] = target;
  }
  // Labels in order of first appearance.
  std::vector<size_t> label_of(n, n), labels(n);
  size_t num_labels = 0;
  for (size_t i = 0; i < n; ++i) {
    if (label_of[remap[i]] == n) label_of[remap[i]] = num_labels++;
    labels[i] = label_of[remap[i]];
  }

  // Y first, then X and B, which share contexts after Y's.
  std::vector<uint8_t> per_class(3 * n);
  for (size_t i = 0; i < n; ++i) per_class[i] = static_cast<uint8_t>(labels[i]);
  for (size_t i = 0; i < 2 * n; ++i) {
    per_class[n + i] =
        static_cast<uint8_t>(num_labels + std::min(labels[i % n], chroma_contexts - 1));
  }
  SetContextMap(per_class, map);
}

}  // namespace vog
