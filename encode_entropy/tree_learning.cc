// Greedy MA tree growth over de-duplicated samples, and tree tokens.
#include "encode_entropy/tree_learning.h"

#include <algorithm>
#include <array>
#include <deque>
#include <limits>
#include <utility>

#include "core/zigzag.h"
#include "encode_entropy/split_cost.h"

namespace vog {
namespace {

constexpr size_t kMaxListedProperties = 64;
constexpr size_t kMaxTokens = 256;
// The decoder refuses trees deeper than 2048; learned trees stay below that
// with room for the splits that join the trees of several stream ranges.
constexpr uint32_t kMaxLearnedDepth = 2000;
constexpr uint32_t kMaxMultiplierExponent = 30;

struct WorkItem {
  uint32_t node;
  size_t begin, end;
  uint64_t used_properties;
  StaticPropertyRange range;
  uint32_t depth;
};

struct Candidate {
  float cost = std::numeric_limits<float>::infinity();
  bool valid = false;
  size_t property = 0;
  // Samples whose quantised value is at most this go right.
  uint32_t split_q = 0;
  uint32_t left_predictor = 0;
  uint32_t right_predictor = 0;

  void Offer(float c, size_t i, uint32_t q, uint32_t left, uint32_t right) {
    if (valid && !(c < cost)) return;
    cost = c;
    valid = true;
    property = i;
    split_q = q;
    left_predictor = left;
    right_predictor = right;
  }
};

size_t RoundUp(size_t v, size_t m) { return (v + m - 1) / m * m; }

// Scratch buffers of one growth, reused across nodes.
// Tokens and property values that do not occur in a node are left out of
// its histograms: an absent token adds exactly 0 to every cost, and a value
// that does not occur gives no split of its own.
struct SplitScratch {
  std::vector<int32_t> node_counts;     // [predictor][token]
  std::vector<uint64_t> node_raw;       // [predictor]
  // Per predictor: the tokens present in the node, in increasing order, and
  // each token's dense index.
  std::vector<std::vector<int32_t>> present_counts;
  std::vector<std::array<uint16_t, 256>> token_index;
  std::vector<int32_t> counts;          // [dense token][dense value] of one predictor
  std::vector<int32_t> totals;          // [dense value]
  std::vector<uint64_t> raw;            // [dense value]
  std::vector<float> cost_right;        // [predictor][dense value]
  std::vector<float> cost_left;
  std::array<int32_t, 256> value_index;  // quantised value -> dense index, -1 absent
  std::vector<uint32_t> values;          // dense index -> quantised value
};

}  // namespace

ValueOrStatus<MaTree> LearnMaTree(TreeSampleStore* store, uint64_t pixel_total,
                                  const ModularEncodingSettings& settings,
                                  const std::vector<MultiplierRecord>& records,
                                  const StaticPropertyRange& ranges, const TreeLimits& limits) {
  if (store->predictors().empty()) return VOG_FAILURE("no candidate predictor");
  MaTree tree;
  if (store->NumSamples() == 0) {
    MaTreeNode leaf;
    leaf.predictor = store->predictors()[0];
    tree.push_back(leaf);
    return tree;
  }
  store->ReleaseHashTable();
  const float share = static_cast<float>(store->AddedCount()) /
                      static_cast<float>(std::max<uint64_t>(pixel_total, 1));
  const float threshold =
      settings.split_threshold * static_cast<float>(0.9 * static_cast<double>(share) + 0.1);
  VOG_RETURN_IF_ERROR(GrowMaTree(*store, records, ranges, threshold,
                                 settings.fast_decode_multiplier, limits, &tree));
  return tree;
}

Status GrowMaTree(const TreeSampleStore& store, const std::vector<MultiplierRecord>& records,
                  const StaticPropertyRange& ranges, float threshold,
                  float fast_decode_multiplier, const TreeLimits& limits, MaTree* tree) {
  const std::vector<uint32_t>& predictors = store.predictors();
  const std::vector<uint32_t>& properties = store.properties();
  if (predictors.empty()) return VOG_FAILURE("no candidate predictor");
  tree->clear();
  MaTreeNode root;
  root.predictor = predictors[0];
  tree->push_back(root);
  if (properties.size() >= kMaxListedProperties) {
    return VOG_FAILURE("%zu properties to split on", properties.size());
  }
  const size_t num_samples = store.NumSamples();
  // Histogram counts are 32-bit: the weighted total must fit.
  if (num_samples > UINT32_MAX || store.AddedCount() > static_cast<uint64_t>(INT32_MAX)) {
    return VOG_FAILURE("too many samples");
  }
  if (num_samples == 0) return STATUS_OK;
  const size_t num_predictors = predictors.size();
  std::vector<uint32_t> order(num_samples);
  for (size_t i = 0; i < num_samples; ++i) order[i] = static_cast<uint32_t>(i);
  auto predictor_index = [&](uint32_t predictor) {
    return static_cast<size_t>(std::find(predictors.begin(), predictors.end(), predictor) -
                               predictors.begin());
  };
  auto listed_index = [&](uint32_t property) {
    return static_cast<size_t>(std::find(properties.begin(), properties.end(), property) -
                               properties.begin());
  };
  const float switch_penalty = 800.0f / (threshold + 100.0f);

  SplitScratch s;
  s.node_counts.resize(num_predictors * kMaxTokens);
  s.node_raw.resize(num_predictors);
  s.present_counts.resize(num_predictors);
  s.token_index.resize(num_predictors);

  std::vector<WorkItem> stack;
  stack.push_back({0, 0, num_samples, 0, ranges, 0});
  while (!stack.empty()) {
    const WorkItem item = stack.back();
    stack.pop_back();
    if (item.begin == item.end) continue;
    const uint32_t node_predictor = (*tree)[item.node].predictor;
    const size_t node_k = predictor_index(node_predictor);

    // Token histograms of the node under every candidate predictor.
    std::fill(s.node_counts.begin(), s.node_counts.end(), 0);
    std::fill(s.node_raw.begin(), s.node_raw.end(), 0);
    int32_t node_total = 0;
    for (size_t p = item.begin; p < item.end; ++p) {
      const uint32_t sample = order[p];
      const int32_t weight = store.Count(sample);
      node_total += weight;
      for (size_t k = 0; k < num_predictors; ++k) {
        const uint16_t entry = store.Residual(k, sample);
        s.node_counts[k * kMaxTokens + (entry & 0xFF)] += weight;
        s.node_raw[k] += static_cast<uint64_t>(weight) * (entry >> 8);
      }
    }
    for (size_t k = 0; k < num_predictors; ++k) {
      std::vector<int32_t>& present = s.present_counts[k];
      present.clear();
      for (size_t t = 0; t < kMaxTokens; ++t) {
        const int32_t count = s.node_counts[k * kMaxTokens + t];
        if (count == 0) continue;
        s.token_index[k][t] = static_cast<uint16_t>(present.size());
        present.push_back(count);
      }
    }
    float node_cost = static_cast<float>(s.node_raw[node_k]);
    {
      float entropy = 0;
      for (int32_t count : s.present_counts[node_k]) entropy += TokenCost(count, node_total);
      node_cost = entropy + node_cost;
    }
    const bool room = tree->size() + 2 <= limits.max_nodes && item.depth < kMaxLearnedDepth;

    auto make_split = [&](size_t i, int32_t value, uint32_t split_q, uint32_t left_predictor,
                          uint32_t right_predictor) {
      const uint32_t property = properties[i];
      auto middle = std::partition(order.begin() + item.begin, order.begin() + item.end,
                                   [&](uint32_t sample) { return store.Property(i, sample) <= split_q; });
      const size_t split_at = static_cast<size_t>(middle - order.begin());
      MaTreeNode& node = (*tree)[item.node];
      node.property = static_cast<int16_t>(property);
      node.splitval = value;
      node.lchild = static_cast<uint32_t>(tree->size());
      node.rchild = node.lchild + 1;
      node.predictor = 0;
      node.offset = 0;
      node.multiplier = 1;
      MaTreeNode left, right;
      left.predictor = left_predictor;
      right.predictor = right_predictor;
      const uint32_t left_index = static_cast<uint32_t>(tree->size());
      tree->push_back(left);
      tree->push_back(right);
      WorkItem left_item{left_index, split_at, item.end, item.used_properties, item.range,
                         item.depth + 1};
      WorkItem right_item{left_index + 1, item.begin, split_at, item.used_properties, item.range,
                          item.depth + 1};
      if (property < 2) {
        const uint32_t bound = static_cast<uint32_t>(static_cast<int64_t>(value) + 1);
        right_item.range.upper[property] = bound;
        left_item.range.lower[property] = bound;
      } else {
        left_item.used_properties |= uint64_t{1} << i;
        right_item.used_properties |= uint64_t{1} << i;
      }
      stack.push_back(right_item);
      stack.push_back(left_item);
    };

    // Multiplier records: a record that cuts the node's static ranges forces
    // a split at its bound; one that contains the node sets its multiplier.
    bool forced = false;
    for (const MultiplierRecord& record : records) {
      const StaticPropertyRange& r = item.range;
      const uint32_t lo[2] = {record.channel_begin, record.stream_begin};
      const uint32_t hi[2] = {record.channel_end, record.stream_end};
      if (hi[0] <= r.lower[0] || lo[0] >= r.upper[0] || hi[1] <= r.lower[1] ||
          lo[1] >= r.upper[1]) {
        continue;
      }
      int64_t cut[2] = {-1, -1};
      for (size_t p = 0; p < 2; ++p) {
        if (lo[p] > r.lower[p]) {
          cut[p] = lo[p];
        } else if (hi[p] < r.upper[p]) {
          cut[p] = hi[p];
        }
      }
      if (cut[0] < 0 && cut[1] < 0) {
        (*tree)[item.node].multiplier = record.multiplier;
        break;
      }
      const uint32_t property = cut[1] >= 0 ? 1 : 0;
      const size_t i = listed_index(property);
      // Without a column for the property the node cannot be cut; its
      // leaf keeps multiplier 1, which codes any residual.
      if (i >= properties.size()) continue;
      if (threshold > 0 && room) {
        const int32_t value = static_cast<int32_t>(cut[property] - 1);
        make_split(i, value, store.Quantize(i, value), node_predictor, node_predictor);
      }
      forced = true;
      break;
    }
    if (forced || !(node_cost > threshold) || properties.empty() || !room) continue;

    Candidate zero_static, other_static, weighted, plain;
    for (size_t i = 0; i < properties.size(); ++i) {
      // The quantised values present, in increasing order.
      s.value_index.fill(-1);
      for (size_t p = item.begin; p < item.end; ++p) s.value_index[store.Property(i, order[p])] = 0;
      s.values.clear();
      for (uint32_t q = 0; q < 256; ++q) {
        if (s.value_index[q] < 0) continue;
        s.value_index[q] = static_cast<int32_t>(s.values.size());
        s.values.push_back(q);
      }
      const size_t values = s.values.size();
      if (values < 2) continue;
      const size_t splits = values - 1;
      const size_t stride = RoundUp(values, kSplitCostPadding);
      s.cost_right.assign(num_predictors * stride, 0.0f);
      s.cost_left.assign(num_predictors * stride, 0.0f);
      for (size_t k = 0; k < num_predictors; ++k) {
        const size_t tokens = s.present_counts[k].size();
        s.counts.assign(tokens * stride, 0);
        s.totals.assign(stride, 0);
        s.raw.assign(stride, 0);
        for (size_t p = item.begin; p < item.end; ++p) {
          const uint32_t sample = order[p];
          const size_t q = static_cast<size_t>(s.value_index[store.Property(i, sample)]);
          const int32_t weight = store.Count(sample);
          const uint16_t entry = store.Residual(k, sample);
          s.counts[s.token_index[k][entry & 0xFF] * stride + q] += weight;
          s.totals[q] += weight;
          s.raw[q] += static_cast<uint64_t>(weight) * (entry >> 8);
        }
        // Cumulative: entry q then covers every value up to values[q].
        for (size_t t = 0; t < tokens; ++t) {
          int32_t* row = &s.counts[t * stride];
          for (size_t q = 1; q < values; ++q) row[q] += row[q - 1];
        }
        for (size_t q = 1; q < values; ++q) {
          s.totals[q] += s.totals[q - 1];
          s.raw[q] += s.raw[q - 1];
        }
        float* right = &s.cost_right[k * stride];
        float* left = &s.cost_left[k * stride];
        AccumulateSplitCosts(s.counts.data(), stride, s.present_counts[k].data(), tokens,
                             s.totals.data(), node_total, splits, right, left);
        for (size_t q = 0; q < splits; ++q) {
          right[q] = right[q] + static_cast<float>(s.raw[q]);
          left[q] = left[q] + static_cast<float>(s.node_raw[k] - s.raw[q]);
        }
      }
      const uint32_t property = properties[i];
      for (size_t q = 0; q < splits; ++q) {
        // Each side takes its cheapest predictor; leaving the node's
        // predictor costs a penalty, the weighted one a hair more.
        size_t best_r = 0, best_l = 0;
        float score_r = std::numeric_limits<float>::infinity(), score_l = score_r;
        for (size_t k = 0; k < num_predictors; ++k) {
          float penalty =
              node_predictor == kPredictWeighted || node_predictor == predictors[k] ? 0.0f
                                                                                    : switch_penalty;
          if (predictors[k] == kPredictWeighted) penalty += 1e-8f;
          if (predictors[k] == kPredictZero) penalty -= 1e-8f;
          const float r = s.cost_right[k * stride + q] + penalty;
          const float l = s.cost_left[k * stride + q] + penalty;
          if (r < score_r) {
            score_r = r;
            best_r = k;
          }
          if (l < score_l) {
            score_l = l;
            best_l = k;
          }
        }
        const float cost_r = s.cost_right[best_r * stride + q];
        const float cost_l = s.cost_left[best_l * stride + q];
        const float cost = cost_l + cost_r;
        const uint32_t split_q = s.values[q];
        const uint32_t pl = predictors[best_l], pr = predictors[best_r];
        if (property < 2) {
          (cost_l == 0 || cost_r == 0 ? zero_static : other_static).Offer(cost, i, split_q, pl, pr);
        } else if ((property == static_cast<uint32_t>(kWeightedErrorProperty) &&
                    !((item.used_properties >> i) & 1)) ||
                   ((pl == kPredictWeighted || pr == kPredictWeighted) &&
                    node_predictor != kPredictWeighted)) {
          weighted.Offer(cost, i, split_q, pl, pr);
        } else {
          plain.Offer(cost, i, split_q, pl, pr);
        }
      }
    }
    const float m = fast_decode_multiplier;
    Candidate best = weighted;
    if (plain.valid && node_cost > threshold + plain.cost && plain.cost <= m * best.cost) {
      best = plain;
    }
    if (other_static.valid && node_cost > threshold + other_static.cost &&
        other_static.cost <= m * best.cost) {
      best = other_static;
    }
    if (zero_static.valid && threshold + zero_static.cost < node_cost) best = zero_static;
    if (best.valid && node_cost > threshold + best.cost) {
      const int32_t value = store.Thresholds(best.property)[best.split_q];
      make_split(best.property, value, best.split_q, best.left_predictor, best.right_predictor);
    }
  }
  return STATUS_OK;
}

Status MakeTreeTokens(const MaTree& tree, size_t max_nodes, TokenStream* tokens,
                      MaTree* decoded) {
  const size_t limit = std::min(max_nodes, size_t{1} << 22);
  if (tree.empty()) return VOG_FAILURE("empty tree");
  if (tree.size() > limit) return VOG_FAILURE("tree of %zu nodes above %zu", tree.size(), limit);
  decoded->clear();
  std::deque<size_t> queue = {0};
  uint32_t leaves = 0;
  while (!queue.empty()) {
    const size_t index = queue.front();
    queue.pop_front();
    if (index >= tree.size()) return VOG_FAILURE("child index %zu", index);
    const MaTreeNode& node = tree[index];
    MaTreeNode out;
    if (node.property < 0) {
      if (node.property != -1) return VOG_FAILURE("property %d", node.property);
      if (node.predictor >= kNumModularPredictors) return VOG_FAILURE("predictor %u", node.predictor);
      if (node.multiplier == 0) return VOG_FAILURE("multiplier 0");
      if (node.offset < INT32_MIN || node.offset > INT32_MAX) return VOG_FAILURE("leaf offset");
      const uint32_t shift = static_cast<uint32_t>(__builtin_ctz(node.multiplier));
      const uint32_t mantissa = (node.multiplier >> shift) - 1;
      if (shift > kMaxMultiplierExponent || mantissa >= (0x80000000u >> shift) - 1) {
        return VOG_FAILURE("multiplier %u", node.multiplier);
      }
      tokens->emplace_back(1, 0);
      tokens->emplace_back(2, node.predictor);
      tokens->emplace_back(3, PackSigned(static_cast<int32_t>(node.offset)));
      tokens->emplace_back(4, shift);
      tokens->emplace_back(5, mantissa);
      out.property = -1;
      out.predictor = node.predictor;
      out.offset = node.offset;
      out.multiplier = node.multiplier;
      out.lchild = leaves++;
      out.rchild = 0;
    } else {
      if (node.property > 255) return VOG_FAILURE("property %d", node.property);
      tokens->emplace_back(1, static_cast<uint32_t>(node.property) + 1);
      tokens->emplace_back(0, PackSigned(node.splitval));
      out.property = node.property;
      out.splitval = node.splitval;
      out.lchild = static_cast<uint32_t>(decoded->size() + queue.size() + 1);
      out.rchild = out.lchild + 1;
      out.predictor = 0;
      queue.push_back(node.lchild);
      queue.push_back(node.rchild);
      if (decoded->size() + queue.size() > limit) return VOG_FAILURE("tree above %zu nodes", limit);
    }
    decoded->push_back(out);
  }
  if (decoded->size() != tree.size()) return VOG_FAILURE("tree nodes shared or unreachable");
  return ValidateMaTree(*decoded);
}

}  // namespace vog
